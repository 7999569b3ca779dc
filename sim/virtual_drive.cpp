#include "sim/virtual_drive.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "sim/frame.h"
#include "sim/sim_tlv.h"
#include "tlv/crc.h"
#include "tlv/dictionary.h"

namespace fnstand::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using In = std::span<const std::uint8_t>;

constexpr std::size_t kMaxBlock = 1024;
constexpr std::size_t kMaxElement = 1024;         // a stored top-level element, header included
constexpr std::size_t kReceiptDataLimit = 51200;  // receipts, corrections, current-state report
constexpr std::size_t kOtherDataLimit = 10240;
constexpr std::int64_t kShiftSeconds = 86400;
constexpr std::int64_t kOfflineSeconds = 2592000;
constexpr std::int64_t kOfdLateSeconds = 5 * 86400;

Answer ok(Bytes data = {}) {
  return {status::Ok, std::move(data)};
}
Answer fail(std::uint8_t s) {
  return {s, {}};
}
Answer fail_tag(std::uint8_t s, std::uint16_t tag) {
  return {s, {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8)}};
}

void put8(Bytes& b, std::uint8_t v) {
  b.push_back(v);
}
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <std::size_t N>
void put(Bytes& b, const std::array<std::uint8_t, N>& a) {
  b.insert(b.end(), a.begin(), a.end());
}
// A fixed text field: cut or padded with spaces.
void put_text(Bytes& b, const std::string& s, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : ' ');
}
std::uint32_t le32(In d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
DateTime dt_at(In d, std::size_t at) {
  DateTime dt;
  std::copy_n(d.begin() + at, 5, dt.begin());
  return dt;
}
std::string text_at(In d, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(d.data() + at), n);
}

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
int month_days(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}
// Days since 1970-01-01 of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
std::int64_t days_of(const Date& d) {
  return days_from_civil(2000 + d[0], d[1], d[2]);
}
Date date_of(const DateTime& dt) {
  return {dt[0], dt[1], dt[2]};
}
Date date_from_seconds(std::int64_t s) {
  std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const int year = std::clamp(tm.tm_year + 1900 - 2000, 0, 255);
  return {static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday)};
}
Date add_months(Date d, int months) {
  int m = d[1] - 1 + months;
  int y = d[0] + m / 12;
  m = m % 12 + 1;
  const int day = std::min<int>(d[2], month_days(2000 + y, m));
  return {static_cast<std::uint8_t>(std::min(y, 255)), static_cast<std::uint8_t>(m),
          static_cast<std::uint8_t>(day)};
}

// The commands this drive answers: from which profile on, whether only a query (no change to
// keep, so no save), and whether only the debug firmware has it.
struct CommandRow {
  std::uint8_t code;
  Profile from;
  bool query;
  bool debug_only;
};

constexpr Profile kAll = Profile::Fn105;
constexpr CommandRow kCommands[] = {
    // Document-forming sequences.
    {0x02, kAll, false, false},
    {0x03, kAll, false, false},
    {0x04, kAll, false, false},
    {0x05, kAll, false, false},
    {0x06, kAll, false, false},
    {0x07, kAll, false, false},
    {0x11, kAll, false, false},
    {0x12, kAll, false, false},
    {0x13, kAll, false, false},
    {0x14, kAll, false, false},
    {0x15, kAll, false, false},
    {0x16, kAll, false, false},
    {0x17, kAll, false, false},
    {0x18, kAll, false, false},
    {0x19, kAll, false, false},
    {0xA2, Profile::Fn11, false, false},
    {0xA3, Profile::Fn11, false, false},
    {0xB7, Profile::Fn12, false, false},
    // State and identity queries.
    {0x10, kAll, true, false},
    {0x30, kAll, true, false},
    {0x31, kAll, true, false},
    {0x32, kAll, true, false},
    {0x33, kAll, true, false},
    {0x3B, kAll, true, false},
    {0x3D, kAll, true, false},
    {0x66, kAll, true, false},
    {0x7A, kAll, true, false},
    {0x7B, kAll, true, false},
    {0x7E, kAll, true, false},
    {0x3A, Profile::Fn11, true, false},
    {0x3F, Profile::Fn11, true, false},
    {0x6C, Profile::Fn11, true, false},
    {0xBA, Profile::Fn12, true, false},
    {0xD7, Profile::Fn12, true, false},
    // Archive, registration data and counters; the read cursors are working memory.
    {0x40, kAll, true, false},
    {0x41, kAll, true, false},
    {0x43, kAll, true, false},
    {0x44, kAll, true, false},
    {0x45, kAll, true, false},
    {0x46, kAll, true, false},
    {0x47, kAll, true, false},
    {0x36, Profile::Fn11, true, false},
    {0x37, Profile::Fn11, true, false},
    {0x38, Profile::Fn11, true, false},
    {0x39, Profile::Fn11, true, false},
    // Messages for the OFD; 23h reads the image fixed by 22h.
    {0x20, kAll, true, false},
    {0x21, kAll, false, false},
    {0x22, kAll, false, false},
    {0x23, kAll, true, false},
    {0x24, kAll, false, false},
    {0x25, kAll, false, false},
    {0x26, kAll, false, false},
    // Service.
    {0x35, kAll, true, false},
    {0x60, kAll, false, true},
    {0xF0, kAll, false, true},
};

const CommandRow* command_row(std::uint8_t c) {
  for (const auto& r : kCommands)
    if (r.code == c) return &r;
  return nullptr;
}

// The 30h "current document" code of an open document.
std::uint8_t document_code(const OpenDocument& d, bool bso) {
  switch (d.kind) {
    case DocKind::Registration:
      return d.reg_kind == 0 ? 0x01 : d.reg_kind == 1 ? 0x12 : 0x13;
    case DocKind::OpenShift:
      return 0x02;
    case DocKind::CloseShift:
      return 0x08;
    case DocKind::Receipt:
      return bso ? 0x11 : 0x04;
    case DocKind::Correction:
      return bso ? 0x15 : 0x14;
    case DocKind::CloseFiscal:
      return 0x10;
    case DocKind::CurrentState:
      return 0x17;
    case DocKind::None:
      break;
  }
  return 0;
}

// Whether an element's length fits its dictionary type; STLVs are checked down to the leaves.
bool element_fits(const Element& e, int depth = 0) {
  const TagInfo& info = tag_info(e.tag);
  const std::size_t n = e.value.size();
  switch (info.type) {
    case TlvType::BYTE:
      return n == 1;
    case TlvType::INT16:
      return n == 2;
    case TlvType::INT32:
    case TlvType::TIME:
      return n == 4;
    case TlvType::VLN:
      return n <= 8;
    case TlvType::FVLN:
      return n >= 1 && n <= 9;
    case TlvType::STLV: {
      if (depth > 8) return false;
      std::vector<Element> children;
      if (!split_elements(e.value, children)) return false;
      for (const auto& c : children)
        if (!element_fits(c, depth + 1)) return false;
      return true;
    }
    default:
      return true;
  }
}

const Element* find(const std::vector<Element>& elements, std::uint16_t tag) {
  for (const auto& e : elements)
    if (e.tag == tag) return &e;
  return nullptr;
}
std::uint64_t value_of(const std::vector<Element>& elements, std::uint16_t tag) {
  const Element* e = find(elements, tag);
  if (!e) return 0;
  return le_value(e->value).value_or(0);
}

// The top-level element at `offset` of stored TLV, or nothing at the end (or at a damaged tail).
bool element_at(const std::vector<std::uint8_t>& tlv, std::size_t offset, std::size_t& size) {
  if (offset > tlv.size() || tlv.size() - offset < 4) return false;
  size = 4 + (tlv[offset + 2] | (tlv[offset + 3] << 8));
  return tlv.size() - offset >= size;
}

void put_sum(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

constexpr std::uint16_t kPaymentTags[5] = {1031, 1081, 1215, 1216, 1217};
constexpr std::uint16_t kVatTags[6] = {1102, 1103, 1104, 1105, 1106, 1107};

}  // namespace

WallClock local_wall_clock() {
  return [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<std::int64_t>(now) + tm.tm_gmtoff;
  };
}

bool valid_date_time(const DateTime& dt) {
  if (dt[1] < 1 || dt[1] > 12) return false;
  if (dt[2] < 1 || dt[2] > month_days(2000 + dt[0], dt[1])) return false;
  return dt[3] <= 23 && dt[4] <= 59;
}

std::int64_t seconds_of(const DateTime& dt) {
  return days_from_civil(2000 + dt[0], dt[1], dt[2]) * 86400 + dt[3] * 3600 + dt[4] * 60;
}

std::uint32_t fiscal_sign(const DriveIdentity& id, std::uint8_t type, std::uint32_t fd, const DateTime& dt,
                          std::span<const std::uint8_t> tlv) {
  std::uint32_t reg = 0xFFFFFFFFu;
  reg = crc32_update(reg, id.secret.data(), id.secret.size());
  reg = crc32_update(reg, id.factory_number.data(), id.factory_number.size());
  const std::uint8_t head[10] = {static_cast<std::uint8_t>(fd),
                                 static_cast<std::uint8_t>(fd >> 8),
                                 static_cast<std::uint8_t>(fd >> 16),
                                 static_cast<std::uint8_t>(fd >> 24),
                                 dt[0],
                                 dt[1],
                                 dt[2],
                                 dt[3],
                                 dt[4],
                                 type};
  reg = crc32_update(reg, head, sizeof head);
  reg = crc32_update(reg, tlv.data(), tlv.size());
  return reg ^ 0xFFFFFFFFu;
}

std::array<std::uint8_t, 18> ofd_fiscal_sign(const std::string& factory_number, std::uint32_t fd,
                                             std::uint32_t fp) {
  std::array<std::uint8_t, 20> all{};
  for (std::uint8_t i = 0; i < 5; ++i) {
    Bytes in = {'F', 'P', 'O'};
    in.insert(in.end(), factory_number.begin(), factory_number.end());
    put32(in, fd);
    put32(in, fp);
    in.push_back(i);
    const std::uint32_t v = crc32(in.data(), in.size());
    for (int k = 0; k < 4; ++k) all[i * 4 + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  std::array<std::uint8_t, 18> out{};
  std::copy_n(all.begin(), 18, out.begin());
  return out;
}

std::uint16_t message_crc(std::span<const std::uint8_t> m) {
  if (m.size() < 4) return 0;
  return crc16_update(crc16(m.data(), 2), m.data() + 4, m.size() - 4);
}

std::vector<std::uint8_t> message_image(const std::string& factory_number, std::uint8_t message_type,
                                        std::uint8_t document_type, std::uint32_t number,
                                        std::span<const std::uint8_t> container_value) {
  Bytes m(32, 0);
  m[4] = message_type;
  m[5] = document_type;
  m[6] = 1;  // crypto-protocol version; nothing is encrypted
  // The drive number as packed BCD: the dump prints the 16 digits byte by byte.
  for (std::size_t i = 0; i < 8; ++i) {
    const auto digit = [&](std::size_t k) {
      const char c = k < factory_number.size() ? factory_number[k] : '0';
      return static_cast<std::uint8_t>(c >= '0' && c <= '9' ? c - '0' : 0);
    };
    m[9 + i] = static_cast<std::uint8_t>(digit(2 * i) << 4 | digit(2 * i + 1));
  }
  m[17] = static_cast<std::uint8_t>(number >> 16);
  m[18] = static_cast<std::uint8_t>(number >> 8);
  m[19] = static_cast<std::uint8_t>(number);
  TlvOut(m).raw(document_type, container_value);
  m[0] = static_cast<std::uint8_t>(m.size());
  m[1] = static_cast<std::uint8_t>(m.size() >> 8);
  const std::uint16_t crc = message_crc(m);
  m[2] = static_cast<std::uint8_t>(crc);
  m[3] = static_cast<std::uint8_t>(crc >> 8);
  return m;
}

VirtualDrive::VirtualDrive(DriveState state, WallClock wall)
    : state_(std::move(state)), wall_(std::move(wall)) {
  if (!wall_) wall_ = local_wall_clock();
}

DriveState VirtualDrive::factory_state(DriveIdentity identity, std::int64_t now_wall) {
  DriveState s;
  const Date today = date_from_seconds(now_wall);
  if (identity.validity_end == Date{}) identity.validity_end = add_months(today, 36);
  if (identity.secret == std::array<std::uint8_t, 16>{}) {
    std::size_t got = 0;
    while (got < identity.secret.size()) {
      const ssize_t n = getrandom(identity.secret.data() + got, identity.secret.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < identity.secret.size()) {
      // No entropy source: still a per-drive value, derived from the factory number and time.
      std::uint32_t r = crc32(identity.factory_number.data(), identity.factory_number.size()) ^
                        static_cast<std::uint32_t>(now_wall);
      for (auto& b : identity.secret) b = static_cast<std::uint8_t>(r = r * 1103515245u + 12345u);
    }
  }
  s.identity = std::move(identity);
  s.key_updated = today;
  return s;
}

bool VirtualDrive::known(std::uint8_t c) const {
  const CommandRow* r = command_row(c);
  if (!r || static_cast<int>(state_.identity.profile) < static_cast<int>(r->from)) return false;
  return !r->debug_only || state_.identity.firmware_kind == 0;
}

std::vector<std::uint8_t> VirtualDrive::handle_frame(std::span<const std::uint8_t> frame) {
  if (check_request_frame(frame).check != FrameCheck::Complete ||
      check_request_frame(frame).size != frame.size())
    return {};
  const Request r = request_of(frame);
  const Answer a = execute(r.command, r.data);
  return build_frame(a.status, a.data);
}

Answer VirtualDrive::execute(std::uint8_t command, std::span<const std::uint8_t> data) {
  Answer a = known(command) ? run(command, data) : fail(status::UnknownCommand);
  // A refused command leaves the state as it was, except for its entry in the error history;
  // of the accepted commands only the non-queries change it.
  if (a.status != status::Ok && a.status != status::NoData) {
    record_error(command, a.status, data);
    changed_ = true;
  } else if (a.status == status::Ok && !command_row(command)->query) {
    changed_ = true;
  }
  return a;
}

void VirtualDrive::record_error(std::uint8_t command, std::uint8_t st, std::span<const std::uint8_t> data) {
  ErrorEntry e;
  e.status = st;
  e.command = command;
  e.time = static_cast<std::uint32_t>(drive_clock());
  e.fd = static_cast<std::uint32_t>(state_.documents.size());
  e.shift = state_.shift.number;
  e.length = static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF));
  e.data.assign(data.begin(),
                data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 1024)));
  ++state_.error_count;
  state_.errors.push_back(std::move(e));
  if (state_.errors.size() > kErrorHistoryKept) state_.errors.erase(state_.errors.begin());
}

Answer VirtualDrive::run(std::uint8_t c, std::span<const std::uint8_t> d) {
  switch (c) {
    case 0x30:
      return status30(d);
    case 0x02:
    case 0xA2:
      return begin_registration(c, d);
    case 0x03:
    case 0xA3:
      return end_registration(c, d);
    case 0x04:
      return begin_close_fiscal(d);
    case 0x05:
      return end_close_fiscal(d);
    case 0x06:
      return cancel_document(d);
    case 0x07:
      return document_data(d);
    case 0x11:
    case 0x13:
    case 0x15:
    case 0x17:
    case 0x18:
      return begin_dated(c, d);
    case 0x12:
      return end_open_shift(d);
    case 0x14:
      return end_close_shift(d);
    case 0x16:
      return end_receipt(d);
    case 0x19:
      return end_current_state(d);
    case 0xB7:
      return marking_data(d);
    case 0x40:
    case 0x41:
    case 0x45:
    case 0x46:
      return archive(c, d);
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
      return ofd(c, d);
    case 0x26:
      return ofd_receipt(d);
    case 0x43:
    case 0x44:
    case 0x47:
      return registration_data(c, d);
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x39:
      return counters(c, d);
    case 0x35:
      return error_history(d);
    case 0x60:
    case 0xF0:
      return service(c, d);
    default:
      return query(c, d);
  }
}

// ---------------------------------------------------------------------------------------------
// Queries

const Registration* VirtualDrive::registration() const {
  return state_.registrations.empty() ? nullptr : &state_.registrations.back();
}

bool VirtualDrive::autonomous() const {
  const Registration* r = registration();
  return r && (r->work_mode & 0x02);
}

Date VirtualDrive::clock_date() const {
  return date_from_seconds(drive_clock());
}

std::uint16_t VirtualDrive::key_days(const Date& from) const {
  const std::int64_t days = days_of(state_.identity.validity_end) - days_of(from);
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(days, 0, 0xFFFF));
}

VirtualDrive::Unconfirmed VirtualDrive::unconfirmed() const {
  Unconfirmed u;
  for (const auto& doc : state_.documents) {
    if (!doc.queued || doc.confirmed) continue;
    if (!u.first) u.first = &doc;
    ++u.count;
    u.bytes += doc.tlv.size() + 4;
  }
  return u;
}

std::uint8_t VirtualDrive::warnings(const Date& today) const {
  std::uint8_t w = state_.warnings_forced;
  const std::uint16_t days = key_days(today);
  if (days < 3) w |= 0x01;
  if (days < 30) w |= 0x02;
  if (state_.identity.archive_capacity != 0 &&
      state_.documents.size() * 100 >= static_cast<std::uint64_t>(state_.identity.archive_capacity) * 99)
    w |= 0x04;
  const Unconfirmed u = unconfirmed();
  if (u.first && !state_.documents.empty() &&
      seconds_of(state_.documents.back().date_time) - seconds_of(u.first->date_time) > kOfdLateSeconds)
    w |= 0x08;
  // The operator's messages of the last receipt: format-logic error, set-up required, cancelled.
  if (state_.ofd_bits & 0x01) w |= 0x10;
  if (state_.ofd_bits & 0x20) w |= 0x20;
  if (state_.ofd_bits & 0x40) w |= 0x40;
  return w;
}

Answer VirtualDrive::status30(std::span<const std::uint8_t> d) {
  if (!d.empty()) return fail(status::BadParameters);
  const Registration* reg = registration();
  const bool bso = reg && (reg->work_mode & 0x10);
  Bytes a;
  put8(a, state_.phase);
  put8(a, document_code(state_.open, bso));
  put8(a, state_.open.data_received ? 1 : 0);
  put8(a, state_.shift.open ? 1 : 0);
  put8(a, warnings(clock_date()));
  if (state_.documents.empty()) {
    put(a, DateTime{});
  } else {
    put(a, state_.documents.back().date_time);
  }
  put_text(a, state_.identity.factory_number, 16);
  put32(a, static_cast<std::uint32_t>(state_.documents.size()));
  return ok(std::move(a));
}

Answer VirtualDrive::query(std::uint8_t c, std::span<const std::uint8_t> d) {
  const DriveIdentity& id = state_.identity;
  const bool takes_data = c == 0x3B || c == 0xD7;
  if (!takes_data && !d.empty()) return fail(status::BadParameters);
  Bytes a;
  switch (c) {
    case 0x10:
      put8(a, state_.shift.open ? 1 : 0);
      put16(a, state_.shift.number);
      put16(a, state_.shift.receipt);
      break;
    case 0x20: {
      const Unconfirmed u = unconfirmed();
      std::uint8_t flags = 0;
      if (state_.transport_connected) flags |= 0x01;
      if (u.count) flags |= 0x02;
      if (state_.receipt_awaited) flags |= 0x04;
      put8(a, flags);
      put8(a, state_.message_reading ? 1 : 0);
      put16(a, static_cast<std::uint16_t>(std::min<std::uint32_t>(u.count, 0xFFFF)));
      put32(a, u.first ? u.first->fd : 0);
      put(a, u.first ? u.first->date_time : DateTime{});
      break;
    }
    case 0x31:
      put_text(a, id.factory_number, 16);
      break;
    case 0x32: {
      put(a, id.validity_end);
      const std::size_t done = state_.registrations.size();
      put8(a,
           static_cast<std::uint8_t>(done >= id.registrations_allowed ? 0 : id.registrations_allowed - done));
      put8(a, static_cast<std::uint8_t>(done));
      break;
    }
    case 0x33:
    case 0x6C:
      put_text(a, id.firmware_version, 16);
      put8(a, id.firmware_kind);
      if (c == 0x6C) put8(a, id.release_number);
      break;
    case 0x3A:
      put8(a, state_.ffd_mode);
      put8(a, static_cast<std::uint8_t>(id.profile));
      break;
    case 0x3B: {
      if (d.size() != 5) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      const DateTime dt = dt_at(d, 0);
      if (!valid_date_time(dt)) return fail(status::BadDateTime);
      put16(a, key_days(date_of(dt)));
      break;
    }
    case 0x3D: {
      const std::uint64_t used = state_.documents.size();
      put32(a, static_cast<std::uint32_t>(used >= id.archive_capacity ? 0 : id.archive_capacity - used));
      const std::uint64_t cap = static_cast<std::uint64_t>(id.buffer_kib) * 1024;
      const std::uint64_t busy = unconfirmed().bytes;
      put32(a, static_cast<std::uint32_t>(busy >= cap ? 0 : (cap - busy) / 1024));
      put16(a, 0);
      break;
    }
    case 0x3F:
      a.assign(id.release_text.begin(),
               id.release_text.begin() + std::min<std::size_t>(id.release_text.size(), 48));
      break;
    case 0x66:
      put32(a, static_cast<std::uint32_t>(drive_clock()));
      break;
    case 0x7A:
      if (state_.documents.empty()) {
        put32(a, 0);
        put32(a, 0);
      } else {
        put32(a, state_.documents.back().fd);
        put32(a, state_.documents.back().fp);
      }
      break;
    case 0x7B:
      put16(a, state_.shift.number);
      put8(a, 0);
      break;
    case 0x7E: {
      const Registration* r = registration();
      if (!r) return fail(status::NoData);
      put(a, r->date_time);
      put_text(a, r->user_inn, 12);
      put_text(a, r->ofd_inn, 12);
      put_text(a, r->rn, 20);
      break;
    }
    case 0xBA:
      // Notifications are formed only by marked-goods receipts; none is queued yet.
      a.assign(13, 0);
      break;
    case 0xD7: {
      if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (d[0] == 0) {
        const std::int64_t days = days_of(clock_date()) - days_of(state_.key_updated);
        put8(a, days <= 30 ? 0 : days <= 60 ? 1 : 2);
      } else if (d[0] == 1) {
        a.assign(id.okp_address.begin(),
                 id.okp_address.begin() + std::min<std::size_t>(id.okp_address.size(), 128));
      } else {
        return fail(status::BadParameters);
      }
      break;
    }
    default:
      return fail(status::UnknownCommand);
  }
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Begin commands

std::uint8_t VirtualDrive::resources(std::uint8_t c, const DateTime& dt) const {
  const DriveIdentity& id = state_.identity;
  if (c != 0x04 && c != 0x13 && days_of(date_of(dt)) > days_of(id.validity_end)) return status::KeyExpired;
  if (state_.documents.size() >= id.archive_capacity) return status::ArchiveFull;
  const Unconfirmed u = unconfirmed();
  if (c != 0x04 && u.bytes >= static_cast<std::uint64_t>(id.buffer_kib) * 1024) return status::StorageFull;
  if ((c == 0x11 || c == 0x15 || c == 0x17) && u.first && !autonomous() &&
      seconds_of(dt) - seconds_of(u.first->date_time) > kOfflineSeconds)
    return status::OfflineExpired;
  return status::Ok;
}

Answer VirtualDrive::begin_registration(std::uint8_t c, std::span<const std::uint8_t> d) {
  const bool later = c == 0xA2;
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 1 && !(later && d.size() == 2)) return fail(status::BadParameters);
  const std::uint8_t kind = d[0];
  if (kind > 2) return fail(status::BadParameters);
  std::uint8_t mode = 1;
  if (later) {
    mode = 3;
    if (d.size() == 2) {
      if (d[1] != 4 || state_.identity.profile != Profile::Fn12) return fail(status::BadParameters);
      mode = 4;
    }
  }
  if (state_.open.kind != DocKind::None) return fail(status::WrongState);
  if (kind == 2) {
    if (state_.phase != phase::Fiscal || state_.shift.open) return fail(status::WrongState);
    // A change of parameters never takes the drive back to an earlier format.
    if (mode < state_.ffd_mode) return fail(status::NotInThisMode);
  } else if (state_.phase != phase::Ready) {
    return fail(status::WrongState);
  }
  if (state_.registrations.size() >= state_.identity.registrations_allowed) return fail(status::StorageFull);
  if (state_.documents.size() >= state_.identity.archive_capacity) return fail(status::ArchiveFull);
  state_.open = OpenDocument{};
  state_.open.kind = DocKind::Registration;
  state_.open.reg_kind = kind;
  state_.open.later_generation = later;
  state_.open.ffd_mode = mode;
  return ok();
}

Answer VirtualDrive::begin_close_fiscal(std::span<const std::uint8_t> d) {
  if (!d.empty()) return fail(status::BadParameters);
  if (state_.phase != phase::Fiscal || state_.shift.open || state_.open.kind != DocKind::None)
    return fail(status::WrongState);
  if (state_.documents.size() >= state_.identity.archive_capacity) return fail(status::ArchiveFull);
  state_.open = OpenDocument{};
  state_.open.kind = DocKind::CloseFiscal;
  state_.open.ffd_mode = state_.ffd_mode;
  return ok();
}

Answer VirtualDrive::begin_dated(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 5) return fail(status::BadParameters);
  const bool shift_needed = c == 0x13 || c == 0x15 || c == 0x17;
  if (state_.phase != phase::Fiscal || state_.open.kind != DocKind::None) return fail(status::WrongState);
  if (c == 0x11 && state_.shift.open) return fail(status::WrongState);
  if (shift_needed && !state_.shift.open) return fail(status::WrongState);
  const DateTime dt = dt_at(d, 0);
  if (!valid_date_time(dt)) return fail(status::BadDateTime);
  if (!state_.documents.empty() && dt < state_.documents.back().date_time) return fail(status::BadDateTime);
  if ((c == 0x15 || c == 0x17) && seconds_of(dt) - seconds_of(state_.shift.opened) > kShiftSeconds)
    return fail(status::ShiftOver24h);
  if (const std::uint8_t r = resources(c, dt); r != status::Ok) return fail(r);
  state_.open = OpenDocument{};
  state_.open.kind = c == 0x11   ? DocKind::OpenShift
                     : c == 0x13 ? DocKind::CloseShift
                     : c == 0x15 ? DocKind::Receipt
                     : c == 0x17 ? DocKind::Correction
                                 : DocKind::CurrentState;
  state_.open.ffd_mode = state_.ffd_mode;
  state_.open.begin = dt;
  return ok();
}

Answer VirtualDrive::cancel_document(std::span<const std::uint8_t> d) {
  if (!d.empty()) return fail(status::BadParameters);
  state_.open = OpenDocument{};
  state_.marked_pending = -1;
  state_.marked_used.clear();
  state_.marked_extra.clear();
  state_.marked_extra_sent = false;
  return ok();
}

// ---------------------------------------------------------------------------------------------
// Register data

bool VirtualDrive::drive_adds(std::uint16_t tag) const {
  const OpenDocument& o = state_.open;
  const int mode = o.ffd_mode;
  std::set<std::uint16_t> t = {1012, 1018, 1037, 1040, 1041, 1077};
  auto add = [&](std::initializer_list<std::uint16_t> tags) { t.insert(tags); };
  switch (o.kind) {
    case DocKind::Registration:
      add({1062, 1056, 1002, 1001, 1190, 1213});
      if (mode == 1 || mode == 3) add({1109, 1110, 1108});
      if (o.later_generation && mode == 3) add({1207, 1193, 1126, 1221});
      if (mode == 4) add({1290});
      if (o.later_generation) add({1017, 1209});
      if (!o.later_generation && o.reg_kind != 0) add({1101});
      if (o.later_generation && o.reg_kind != 0) add({1205});
      if (o.reg_kind != 0 && mode >= 3) add({1157});
      break;
    case DocKind::OpenShift:
      add({1038, 1206});
      break;
    case DocKind::CloseShift:
      add({1038, 1111, 1118, 1097, 1098, 1050, 1051, 1052, 1053, 1213, 1206});
      if (mode >= 3) add({1194, 1157});
      if (mode == 4) add({2104});
      break;
    case DocKind::Receipt:
    case DocKind::Correction:
      add({1038, 1042, 1054, 1020});
      break;
    case DocKind::CurrentState:
      add({1002, 1097, 1116, 1098, 1213});
      if (mode != 1) add({1038});
      if (mode >= 3) add({1157, 1158});
      if (mode == 4) add({2104});
      break;
    case DocKind::CloseFiscal:
      if (mode != 1) add({1038});
      if (mode >= 3) add({1157});
      break;
    case DocKind::None:
      break;
  }
  // In the 1.05 format the register writes the format version itself.
  if (mode >= 3) add({1209});
  return t.count(tag) != 0;
}

Answer VirtualDrive::accept_block(std::span<const std::uint8_t> block, bool marked_item) {
  std::vector<Element> elements;
  if (!split_elements(block, elements)) return fail(status::BadParameters);
  std::vector<Element> earlier;
  split_elements(state_.open.tlv, earlier);
  std::set<std::uint16_t> seen;
  for (const auto& e : earlier) seen.insert(e.tag);
  for (const auto& e : elements) {
    if (!element_fits(e)) return fail_tag(status::BadElement, e.tag);
    if (e.size() > kMaxElement) return fail_tag(status::TlvTooLarge, e.tag);
    if (!marked_item && drive_adds(e.tag)) return fail_tag(status::DriveTag, e.tag);
    if (e.tag != 1059 && !seen.insert(e.tag).second) return fail_tag(status::Duplicate, e.tag);
  }
  const bool big = state_.open.kind == DocKind::Receipt || state_.open.kind == DocKind::Correction ||
                   state_.open.kind == DocKind::CurrentState;
  if (state_.open.tlv.size() + block.size() > (big ? kReceiptDataLimit : kOtherDataLimit))
    return fail(status::TlvTooLarge);
  state_.open.tlv.insert(state_.open.tlv.end(), block.begin(), block.end());
  state_.open.data_received = true;
  return ok();
}

Answer VirtualDrive::document_data(std::span<const std::uint8_t> d) {
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() > kMaxBlock) return fail(status::BadParameters);
  if (state_.open.kind == DocKind::None) return fail(status::WrongState);
  // Marked items go through B7h; plain 07h data must not cut in between a code and its item.
  if (state_.marked_pending >= 0) return fail(status::MarkingSequence);
  return accept_block(d, false);
}

Answer VirtualDrive::marking_data(std::span<const std::uint8_t> d) {
  if (d.size() <= 1) return fail(status::NoCommandData);
  const std::uint8_t parameter = d[0];
  if (parameter < 1 || parameter > 3) return fail(status::BadParameters);
  const In tlv = d.subspan(1);
  if (tlv.size() > 1023) return fail(status::TlvTooLarge);
  if (state_.phase != phase::Fiscal) return fail(status::WrongState);
  if (state_.ffd_mode != 4) return fail(status::NotInThisMode);
  const Registration* reg = registration();
  if (!reg || !(reg->extra_mode & 0x10)) return fail(status::MarkingForbidden);
  if (state_.open.kind != DocKind::Receipt && state_.open.kind != DocKind::Correction)
    return fail(status::WrongState);
  std::vector<Element> elements;
  if (!split_elements(tlv, elements) || elements.size() != 1) return fail(status::BadParameters);
  const Element& e = elements[0];
  if (!element_fits(e)) return fail_tag(status::BadElement, e.tag);
  std::vector<Element> children;
  split_elements(e.value, children);
  switch (parameter) {
    case 1: {
      if (state_.marked_pending >= 0 || state_.marked_extra_sent) return fail(status::MarkingSequence);
      if (e.tag != 2007) return fail(status::BadParameters);
      const Element* code = find(children, 2000);
      if (!code) return fail(status::MissingTags);
      for (std::size_t i = 0; i < state_.marking_table.size(); ++i) {
        const auto& entry = state_.marking_table[i];
        if (std::find(state_.marked_used.begin(), state_.marked_used.end(), static_cast<int>(i)) !=
            state_.marked_used.end())
          continue;
        if (std::equal(entry.code.begin(), entry.code.end(), code->value.begin(), code->value.end())) {
          state_.marked_pending = static_cast<int>(i);
          return ok();
        }
      }
      return fail(status::CodeNotChecked);
    }
    case 2: {
      if (state_.marked_pending < 0) return fail(status::MarkingSequence);
      if (e.tag != 1059) return fail(status::BadParameters);
      // The drive appends its verdict on the code as the item's last child.
      Bytes item;
      TlvOut out(item);
      const std::size_t at = out.begin(1059);
      item.insert(item.end(), e.value.begin(), e.value.end());
      out.byte(2106, state_.marking_table[static_cast<std::size_t>(state_.marked_pending)].result);
      out.end(at);
      if (item.size() > kMaxElement) return fail(status::TlvTooLarge);
      Answer a = accept_block(item, true);
      if (a.status != status::Ok) return a;
      state_.marked_used.push_back(state_.marked_pending);
      state_.marked_pending = -1;
      return a;
    }
    default: {
      if (state_.marked_used.empty() || state_.marked_extra_sent || state_.marked_pending >= 0)
        return fail(status::MarkingSequence);
      state_.marked_extra.assign(tlv.begin(), tlv.end());
      state_.marked_extra_sent = true;
      state_.open.data_received = true;
      return ok();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// End commands

StoredDocument& VirtualDrive::store(std::uint8_t type, const DateTime& dt, std::span<const std::uint8_t> tail,
                                    bool queue) {
  StoredDocument doc;
  doc.type = type;
  doc.date_time = dt;
  doc.fd = static_cast<std::uint32_t>(state_.documents.size() + 1);
  TlvOut out(doc.tlv);
  out.int32(1012, static_cast<std::uint32_t>(seconds_of(dt)));
  out.int32(1040, doc.fd);
  doc.tlv.insert(doc.tlv.end(), state_.open.tlv.begin(), state_.open.tlv.end());
  doc.tlv.insert(doc.tlv.end(), tail.begin(), tail.end());
  doc.fp = fiscal_sign(state_.identity, type, doc.fd, dt, doc.tlv);
  const std::uint8_t sign[6] = {0,
                                0,
                                static_cast<std::uint8_t>(doc.fp >> 24),
                                static_cast<std::uint8_t>(doc.fp >> 16),
                                static_cast<std::uint8_t>(doc.fp >> 8),
                                static_cast<std::uint8_t>(doc.fp)};
  out.raw(1077, sign);
  doc.queued = queue;
  state_.documents.push_back(std::move(doc));
  if (state_.shift.open) ++state_.shift.documents;
  state_.open = OpenDocument{};
  return state_.documents.back();
}

void VirtualDrive::counters_stlv(std::vector<std::uint8_t>& out, std::uint16_t tag, const Counters& c) const {
  TlvOut t(out);
  const std::size_t at = t.begin(tag);
  t.int32(1134, c.receipts);
  const std::uint16_t op_tags[4] = {1129, 1130, 1131, 1132};
  // VAT tags of the counters in the order of the receipt's 1102..1107.
  const std::uint16_t vat_tags[6] = {1139, 1140, 1143, 1183, 1141, 1142};
  for (int i = 0; i < 4; ++i) {
    const OperationTotals& o = c.operations[i];
    const std::size_t op = t.begin(op_tags[i]);
    t.int32(1135, o.count);
    t.vln(1136, o.cash);
    t.vln(1138, o.electronic);
    t.vln(1218, o.prepayment);
    t.vln(1219, o.postpayment);
    t.vln(1220, o.other);
    t.vln(1201, o.total);
    for (int v : {3, 2, 1, 5, 0, 4}) t.vln(vat_tags[v], o.vat[v]);
    t.end(op);
  }
  const std::size_t corr = t.begin(1133);
  t.int32(1144, c.corrections);
  const std::uint16_t corr_tags[4] = {1145, 1232, 1146, 1233};
  for (int i = 0; i < 4; ++i) {
    const std::size_t op = t.begin(corr_tags[i]);
    t.int32(1135, c.correction_operations[i].count);
    t.vln(1201, c.correction_operations[i].total);
    t.end(op);
  }
  t.end(corr);
  t.end(at);
}

void VirtualDrive::unconfirmed_stlv(std::vector<std::uint8_t>& out) const {
  std::array<CorrectionTotals, 4> ops{};
  std::uint32_t count = 0;
  for (const auto& doc : state_.documents) {
    if (!doc.queued || doc.confirmed) continue;
    if (doc.type != 3 && doc.type != 4 && doc.type != 31 && doc.type != 41) continue;
    ++count;
    if (doc.operation >= 1 && doc.operation <= 4) {
      ++ops[doc.operation - 1].count;
      ops[doc.operation - 1].total += doc.total;
    }
  }
  TlvOut t(out);
  const std::size_t at = t.begin(1158);
  t.int32(1144, count);
  const std::uint16_t tags[4] = {1145, 1232, 1146, 1233};
  for (int i = 0; i < 4; ++i) {
    const std::size_t op = t.begin(tags[i]);
    t.int32(1135, ops[i].count);
    t.vln(1201, ops[i].total);
    t.end(op);
  }
  t.end(at);
}

Answer VirtualDrive::end_registration(std::uint8_t c, std::span<const std::uint8_t> d) {
  const bool later = c == 0xA3;
  OpenDocument& o = state_.open;
  if (o.kind != DocKind::Registration || o.later_generation != later) return fail(status::WrongState);
  const std::size_t want = later ? (o.reg_kind == 0 ? 52 : 56) : (o.reg_kind == 2 ? 40 : 39);
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != want) return fail(status::BadParameters);
  Registration r;
  r.kind = o.reg_kind;
  r.later_generation = later;
  r.date_time = dt_at(d, 0);
  r.user_inn = text_at(d, 5, 12);
  r.rn = text_at(d, 17, 20);
  r.taxation = d[37];
  r.work_mode = d[38];
  r.ffd_mode = o.ffd_mode;
  if (!valid_date_time(r.date_time)) return fail(status::BadDateTime);
  if (!state_.documents.empty() && r.date_time < state_.documents.back().date_time)
    return fail(status::BadDateTime);
  if (r.taxation == 0) return fail(status::BadParameters);
  std::vector<Element> sent;
  split_elements(o.tlv, sent);
  if (later) {
    r.extra_mode = d[39];
    r.ofd_inn = text_at(d, 40, 12);
    if (r.kind != 0) r.reasons = le32(d, 52);
  } else {
    if (r.kind == 2) {
      r.reason = d[39];
      if (r.reason < 1 || r.reason > 4) return fail(status::BadParameters);
    }
    // The first generation carries the extra modes and the OFD INN in the register's TLV.
    const std::uint16_t extra_tags[4] = {1207, 1193, 1126, 1221};
    for (int i = 0; i < 4; ++i)
      if (value_of(sent, extra_tags[i])) r.extra_mode |= static_cast<std::uint8_t>(1 << i);
    if (const Element* inn = find(sent, 1017)) r.ofd_inn.assign(inn->value.begin(), inn->value.end());
  }
  if (days_of(date_of(r.date_time)) > days_of(state_.identity.validity_end)) return fail(status::KeyExpired);

  const int mode = r.ffd_mode;
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, r.user_inn);
  t.ascii(1037, r.rn);
  t.byte(1062, r.taxation);
  t.byte(1056, r.work_mode & 0x01 ? 1 : 0);
  t.byte(1002, r.work_mode & 0x02 ? 1 : 0);
  t.byte(1001, r.work_mode & 0x04 ? 1 : 0);
  if (mode == 1 || mode == 3) {
    t.byte(1109, r.work_mode & 0x08 ? 1 : 0);
    t.byte(1110, r.work_mode & 0x10 ? 1 : 0);
    t.byte(1108, r.work_mode & 0x20 ? 1 : 0);
  }
  if (later && mode == 3) {
    t.byte(1207, r.extra_mode & 0x01 ? 1 : 0);
    t.byte(1193, r.extra_mode & 0x02 ? 1 : 0);
    t.byte(1126, r.extra_mode & 0x04 ? 1 : 0);
    t.byte(1221, r.extra_mode & 0x08 ? 1 : 0);
  }
  if (mode == 4) {
    const std::uint8_t w = r.work_mode, x = r.extra_mode;
    std::uint32_t bits = 0;
    auto set = [&](bool on, int bit) {
      if (on) bits |= 1u << bit;
    };
    set(x & 0x08, 1);
    set(w & 0x10, 2);
    set(w & 0x20, 5);
    set(x & 0x01, 6);
    set(x & 0x10, 8);
    set(w & 0x08, 9);
    set(x & 0x02, 10);
    set(x & 0x04, 11);
    set(x & 0x20, 12);
    set(x & 0x40, 13);
    t.int32(1290, bits);
  }
  if (later) t.ascii(1017, r.ofd_inn);
  if (!later && r.kind == 1) t.byte(1101, 1);
  if (!later && r.kind == 2) t.byte(1101, r.reason);
  if (later && r.kind != 0) t.int32(1205, r.reasons);
  if (later) t.byte(1209, static_cast<std::uint8_t>(mode));
  t.byte(1190, static_cast<std::uint8_t>(mode));
  t.int16(1213, key_days(date_of(r.date_time)));
  if (r.kind != 0 && mode >= 3) counters_stlv(tail, 1157, state_.drive_counters);
  t.ascii(1041, state_.identity.factory_number);

  const bool queue = !(r.work_mode & 0x02);
  StoredDocument& doc = store(r.kind == 0 ? 1 : 11, r.date_time, tail, queue);
  r.fd = doc.fd;
  r.fp = doc.fp;
  doc.registration = static_cast<std::uint32_t>(state_.registrations.size() + 1);
  state_.registrations.push_back(r);
  state_.ffd_mode = static_cast<std::uint8_t>(mode);
  state_.phase = phase::Fiscal;
  Bytes a;
  put32(a, r.fd);
  put32(a, r.fp);
  return ok(std::move(a));
}

Answer VirtualDrive::end_close_fiscal(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::CloseFiscal) return fail(status::WrongState);
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 25) return fail(status::BadParameters);
  const DateTime dt = dt_at(d, 0);
  if (!valid_date_time(dt) || (!state_.documents.empty() && dt < state_.documents.back().date_time))
    return fail(status::BadDateTime);
  const Registration* reg = registration();
  if (!reg || text_at(d, 5, 20) != reg->rn) return fail(status::BadParameters);
  const int mode = state_.ffd_mode;
  std::vector<Element> sent;
  split_elements(state_.open.tlv, sent);
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  if (mode != 1) t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  if (mode >= 3) {
    t.byte(1209, static_cast<std::uint8_t>(mode));
    counters_stlv(tail, 1157, state_.drive_counters);
  }
  StoredDocument& doc = store(6, dt, tail, !autonomous());
  Bytes a;
  put32(a, doc.fd);
  put32(a, doc.fp);
  state_.phase = unconfirmed().count ? phase::Closed : phase::ArchiveOnly;
  return ok(std::move(a));
}

Answer VirtualDrive::end_open_shift(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::OpenShift) return fail(status::WrongState);
  if (!d.empty()) return fail(status::BadParameters);
  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const int mode = state_.ffd_mode;
  const std::uint16_t number = static_cast<std::uint16_t>(state_.shift.number + 1);
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  t.int32(1038, number);
  t.ascii(1041, state_.identity.factory_number);
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  if (state_.operator_bits) t.byte(1206, state_.operator_bits);
  const DateTime opened = state_.open.begin;
  state_.shift.open = false;
  StoredDocument& doc = store(2, opened, tail, !autonomous());
  doc.shift = number;
  state_.operator_bits = 0;
  state_.shift.number = number;
  state_.shift.open = true;
  state_.shift.opened = opened;
  state_.shift.receipt = 0;
  state_.shift.documents = 1;
  state_.shift.receipts_in_shift = 0;
  state_.shift_counters = Counters{};
  Bytes a;
  put16(a, number);
  put32(a, doc.fd);
  put32(a, doc.fp);
  put8(a, 0);
  return ok(std::move(a));
}

Answer VirtualDrive::end_close_shift(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::CloseShift) return fail(status::WrongState);
  if (!d.empty()) return fail(status::BadParameters);
  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const int mode = state_.ffd_mode;
  const DateTime dt = state_.open.begin;
  const Unconfirmed u = unconfirmed();
  const std::uint8_t w = warnings(date_of(dt));
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  t.int32(1111, state_.shift.documents + 1);
  t.int32(1118, state_.shift.receipts_in_shift);
  t.int32(1097, u.count);
  if (u.first) t.int32(1098, static_cast<std::uint32_t>(seconds_of(u.first->date_time)));
  t.byte(1051, w & 0x01 ? 1 : 0);
  t.byte(1050, w & 0x02 ? 1 : 0);
  t.byte(1052, w & 0x04 ? 1 : 0);
  t.byte(1053, w & 0x08 ? 1 : 0);
  t.int16(1213, key_days(date_of(dt)));
  if (state_.operator_bits) t.byte(1206, state_.operator_bits);
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  if (mode == 4) t.int32(2104, 0);
  if (mode >= 3) {
    counters_stlv(tail, 1194, state_.shift_counters);
    counters_stlv(tail, 1157, state_.drive_counters);
  }
  StoredDocument& doc = store(5, dt, tail, !autonomous());
  doc.shift = state_.shift.number;
  state_.operator_bits = 0;
  state_.shift.open = false;
  Bytes a;
  put16(a, state_.shift.number);
  put32(a, doc.fd);
  put32(a, doc.fp);
  put8(a, 0);
  return ok(std::move(a));
}

Answer VirtualDrive::end_receipt(std::span<const std::uint8_t> d) {
  const OpenDocument& o = state_.open;
  if (o.kind != DocKind::Receipt && o.kind != DocKind::Correction) return fail(status::WrongState);
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 11) return fail(status::BadParameters);
  const DateTime dt = dt_at(d, 0);
  if (!valid_date_time(dt) || (!state_.documents.empty() && dt < state_.documents.back().date_time))
    return fail(status::BadDateTime);
  if (dt < o.begin) return fail(status::TimeDifference);
  const std::uint8_t operation = d[5];
  if (operation < 1 || operation > 4) return fail(status::BadParameters);
  std::uint64_t total = 0;
  for (int i = 4; i >= 0; --i) total = (total << 8) | d[6 + i];
  if (state_.marked_pending >= 0) return fail(status::MarkingSequence);

  std::vector<Element> sent;
  split_elements(o.tlv, sent);
  std::uint8_t present = 0;
  for (int i = 0; i < 5; ++i)
    if (find(sent, kPaymentTags[i])) present |= static_cast<std::uint8_t>(1 << i);
  if (present != 0x1F) return {status::MissingPayment, {present}};
  const bool correction = o.kind == DocKind::Correction;
  if (correction && (!find(sent, 1173) || !find(sent, 1174))) return fail(status::MissingTags);
  std::uint64_t items = 0;
  bool any_item = false;
  for (const auto& e : sent) {
    if (e.tag != 1059) continue;
    any_item = true;
    std::vector<Element> children;
    split_elements(e.value, children);
    items += value_of(children, 1043);
  }
  // The register may take up to 99 kopecks off the items' sum when it rounds the total.
  if (any_item && (total > items || items - total > 99)) return fail(status::BadParameters);
  std::uint64_t paid = 0;
  for (std::uint16_t tag : kPaymentTags) paid += value_of(sent, tag);
  if (paid != total) return fail(status::BadParameters);

  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const bool bso = reg->work_mode & 0x10;
  const std::uint8_t type = correction ? (bso ? 41 : 31) : (bso ? 4 : 3);
  const std::uint16_t number = static_cast<std::uint16_t>(state_.shift.receipt + 1);
  const int mode = state_.ffd_mode;

  for (Counters* c : {&state_.shift_counters, &state_.drive_counters}) {
    if (correction) {
      ++c->corrections;
      ++c->correction_operations[operation - 1].count;
      c->correction_operations[operation - 1].total += total;
      continue;
    }
    ++c->receipts;
    OperationTotals& op = c->operations[operation - 1];
    ++op.count;
    op.total += total;
    op.cash += value_of(sent, 1031);
    op.electronic += value_of(sent, 1081);
    op.prepayment += value_of(sent, 1215);
    op.postpayment += value_of(sent, 1216);
    op.other += value_of(sent, 1217);
    for (int v = 0; v < 6; ++v) op.vat[v] += value_of(sent, kVatTags[v]);
  }

  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  t.int32(1042, number);
  t.byte(1054, operation);
  t.vln(1020, total);
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  StoredDocument& doc = store(type, dt, tail, !autonomous());
  doc.operation = operation;
  doc.total = total;
  state_.shift.receipt = number;
  ++state_.shift.receipts_in_shift;
  // The codes sold leave the table of checked codes.
  std::vector<int> used = state_.marked_used;
  std::sort(used.rbegin(), used.rend());
  for (int i : used) state_.marking_table.erase(state_.marking_table.begin() + i);
  state_.marked_used.clear();
  state_.marked_extra.clear();
  state_.marked_extra_sent = false;
  Bytes a;
  put16(a, number);
  put32(a, doc.fd);
  put32(a, doc.fp);
  return ok(std::move(a));
}

Answer VirtualDrive::end_current_state(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::CurrentState) return fail(status::WrongState);
  if (!d.empty()) return fail(status::BadParameters);
  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const int mode = state_.ffd_mode;
  const DateTime dt = state_.open.begin;
  std::vector<Element> sent;
  split_elements(state_.open.tlv, sent);
  const Unconfirmed u = unconfirmed();
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  if (!find(sent, 1038)) t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  t.byte(1002, autonomous() ? 1 : 0);
  t.int32(1097, u.count);
  if (u.first) {
    t.int32(1116, u.first->fd);
    t.int32(1098, static_cast<std::uint32_t>(seconds_of(u.first->date_time)));
  }
  t.int16(1213, key_days(date_of(dt)));
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  if (mode == 4) t.int32(2104, 0);
  if (mode >= 3) {
    counters_stlv(tail, 1157, state_.drive_counters);
    unconfirmed_stlv(tail);
  }
  const DateTime first = u.first ? u.first->date_time : DateTime{};
  StoredDocument& doc = store(21, dt, tail, !autonomous());
  doc.unconfirmed = u.count;
  doc.first_unconfirmed = first;
  Bytes a;
  put32(a, doc.fd);
  put32(a, doc.fp);
  put32(a, u.count);
  a.insert(a.end(), first.begin(), first.begin() + 3);
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Archive

const StoredDocument* VirtualDrive::document(std::span<const std::uint8_t> number) const {
  const std::uint32_t fd = le32(number, 0);
  if (fd == 0 || fd > state_.documents.size()) return nullptr;
  return &state_.documents[fd - 1];
}

Answer VirtualDrive::archive(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (c == 0x46) {
    if (!d.empty()) return fail(status::BadParameters);
    if (tlv_document_ == 0 || tlv_document_ > state_.documents.size()) return fail(status::NoData);
    const Bytes& tlv = state_.documents[tlv_document_ - 1].tlv;
    std::size_t n = 0;
    if (!element_at(tlv, tlv_offset_, n)) return fail(status::NoData);
    Bytes a(tlv.begin() + static_cast<std::ptrdiff_t>(tlv_offset_),
            tlv.begin() + static_cast<std::ptrdiff_t>(tlv_offset_ + n));
    tlv_offset_ += n;
    return ok(std::move(a));
  }
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 4) return fail(status::BadParameters);
  const StoredDocument* doc = document(d);
  if (!doc) return fail(status::NoData);
  Bytes a;
  if (c == 0x45) {
    tlv_document_ = doc->fd;
    tlv_offset_ = 0;
    put16(a, doc->type);
    put16(a, static_cast<std::uint16_t>(doc->tlv.size()));
    return ok(std::move(a));
  }
  if (c == 0x41) {
    if (!doc->confirmed) return fail(status::NoData);
    put(a, doc->confirmed_at);
    put32(a, doc->fd);
    put(a, doc->fpo);
    return ok(std::move(a));
  }
  // 40h: the compact form; the short layouts belong to drives of format 1.05.
  const bool long_form = state_.identity.profile != Profile::Fn105;
  put8(a, doc->type);
  put8(a, doc->confirmed ? 1 : 0);
  put(a, doc->date_time);
  put32(a, doc->fd);
  put32(a, doc->fp);
  switch (doc->type) {
    case 1:
    case 11: {
      if (doc->registration == 0 || doc->registration > state_.registrations.size())
        return fail(status::NoData);
      const Registration& r = state_.registrations[doc->registration - 1];
      put_text(a, r.user_inn, 12);
      put_text(a, r.rn, 20);
      put8(a, r.taxation);
      put8(a, r.work_mode);
      if (long_form) {
        put8(a, r.extra_mode);
        put_text(a, r.ofd_inn, 12);
        if (doc->type == 11) put32(a, r.later_generation ? r.reasons : 0);
      } else if (doc->type == 11) {
        put8(a, r.reason);
      }
      break;
    }
    case 2:
    case 5:
      put16(a, doc->shift);
      break;
    case 3:
    case 4:
    case 31:
    case 41:
      put8(a, doc->operation);
      for (int i = 0; i < 5; ++i) put8(a, static_cast<std::uint8_t>(doc->total >> (8 * i)));
      break;
    case 21:
      put32(a, doc->unconfirmed);
      put(a, doc->first_unconfirmed);
      break;
    case 6: {
      if (state_.registrations.empty()) return fail(status::NoData);
      const Registration& r = state_.registrations.back();
      put_text(a, r.user_inn, 12);
      put_text(a, r.rn, 20);
      break;
    }
    default:
      break;
  }
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Messages for the OFD

Answer VirtualDrive::ofd(std::uint8_t c, std::span<const std::uint8_t> d) {
  const bool takes_data = c == 0x21 || c == 0x23;
  if (!takes_data && !d.empty()) return fail(status::BadParameters);
  switch (c) {
    case 0x21:
      if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (d[0] > 1) return fail(status::BadParameters);
      state_.transport_connected = d[0] == 1;
      return ok();
    case 0x22: {
      const Unconfirmed u = unconfirmed();
      if (!u.first) return fail(status::NoData);
      if (!state_.transport_connected) return fail(0x11);
      if (state_.message_reading) return fail(status::WrongState);
      const Bytes m =
          message_image(state_.identity.factory_number, 0xA5, u.first->type, u.first->fd, u.first->tlv);
      state_.reading_fd = u.first->fd;
      state_.message_reading = true;
      state_.receipt_awaited = false;
      Bytes a;
      put16(a, static_cast<std::uint16_t>(m.size()));
      return ok(std::move(a));
    }
    case 0x23: {
      if (d.size() != 4) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (!state_.message_reading || state_.reading_fd == 0) return fail(status::WrongState);
      const StoredDocument& doc = state_.documents[state_.reading_fd - 1];
      const Bytes m = message_image(state_.identity.factory_number, 0xA5, doc.type, doc.fd, doc.tlv);
      const std::size_t offset = d[0] | (d[1] << 8), count = d[2] | (d[3] << 8);
      if (count < 1 || count > 1024 || offset + count > m.size()) return fail(status::BadParameters);
      return ok(Bytes(m.begin() + static_cast<std::ptrdiff_t>(offset),
                      m.begin() + static_cast<std::ptrdiff_t>(offset + count)));
    }
    case 0x24:
      state_.message_reading = false;
      return ok();
    default:  // 25h
      if (!state_.message_reading) return fail(status::WrongState);
      state_.message_reading = false;
      state_.receipt_awaited = true;
      return ok();
  }
}

Answer VirtualDrive::ofd_receipt(std::span<const std::uint8_t> body) {
  if (!state_.receipt_awaited) return fail(status::WrongState);
  auto refuse = [](std::uint8_t code) { return Answer{0x20, {code}}; };
  // Checks in the drive's order: length, CRC, format, drive number, document number, sign, INN.
  if (body.size() < 32 || static_cast<std::size_t>(body[0] | (body[1] << 8)) != body.size()) return refuse(7);
  if (message_crc(body) != (body[2] | (body[3] << 8))) return refuse(5);
  std::vector<Element> top;
  if (body[4] != 0x5A || !split_elements(body.subspan(32), top) || top.size() != 1 || top[0].tag != 7)
    return refuse(2);
  std::vector<Element> fields;
  if (!split_elements(top[0].value, fields)) return refuse(2);
  const Element* when = find(fields, 1012);
  const Element* fpo = find(fields, 1078);
  const Element* code = find(fields, 1022);
  if (!when || when->value.size() != 4 || !fpo || fpo->value.size() != 18 || !code || code->value.size() != 1)
    return refuse(2);
  const Bytes expected_number = message_image(state_.identity.factory_number, 0, 0, 0, {});
  if (!std::equal(body.begin() + 9, body.begin() + 17, expected_number.begin() + 9)) return refuse(4);
  const std::uint32_t fd = static_cast<std::uint32_t>(body[17] << 16 | body[18] << 8 | body[19]);
  if (state_.reading_fd == 0 || fd != (state_.reading_fd & 0xFFFFFF)) return refuse(3);
  StoredDocument& doc = state_.documents[state_.reading_fd - 1];
  const auto sign = ofd_fiscal_sign(state_.identity.factory_number, doc.fd, doc.fp);
  if (!std::equal(sign.begin(), sign.end(), fpo->value.begin())) return refuse(1);
  if (const Element* inn = find(fields, 1017)) {
    auto trimmed = [](std::string s) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
      return s;
    };
    const Registration* reg = registration();
    if (!reg || trimmed(std::string(inn->value.begin(), inn->value.end())) != trimmed(reg->ofd_inn))
      return refuse(6);
  }
  Bytes a = {code->value[0]};
  std::vector<Element> message;
  if (const Element* text = find(fields, 1067); text && split_elements(text->value, message)) {
    if (const Element* t = find(message, 1019)) {
      Bytes inner;
      TlvOut(inner).raw(1019, t->value.subspan(0, std::min<std::size_t>(t->value.size(), 1019)));
      TlvOut(a).raw(1067, inner);
    }
  }
  std::vector<Element> bits;
  if (const Element* b = find(fields, 1068); b && split_elements(b->value, bits)) {
    if (const Element* v = find(bits, 1206); v && v->value.size() == 1) {
      state_.operator_bits |= v->value[0];
      state_.ofd_bits = v->value[0];
    }
  }
  // Any answer code confirms the document: the OFD has it.
  doc.confirmed = true;
  const std::int64_t at = static_cast<std::int64_t>(le32(when->value, 0));
  const Date day = date_from_seconds(at);
  const std::int64_t in_day = ((at % 86400) + 86400) % 86400;
  doc.confirmed_at = {day[0], day[1], day[2], static_cast<std::uint8_t>(in_day / 3600),
                      static_cast<std::uint8_t>(in_day / 60 % 60)};
  std::copy(sign.begin(), sign.end(), doc.fpo.begin());
  state_.receipt_awaited = false;
  if (state_.phase == phase::Closed && unconfirmed().count == 0) state_.phase = phase::ArchiveOnly;
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Registration data and counters

Answer VirtualDrive::registration_data(std::uint8_t c, std::span<const std::uint8_t> d) {
  const std::size_t count = state_.registrations.size();
  const bool long_form = state_.identity.profile != Profile::Fn105;
  if (c == 0x47) {
    if (!d.empty()) return fail(status::BadParameters);
    if (param_document_ == 0 || param_document_ > state_.documents.size()) return fail(status::NoData);
    const Bytes& tlv = state_.documents[param_document_ - 1].tlv;
    std::size_t n = 0;
    if (!element_at(tlv, param_offset_, n)) return fail(status::NoData);
    Bytes a(tlv.begin() + static_cast<std::ptrdiff_t>(param_offset_),
            tlv.begin() + static_cast<std::ptrdiff_t>(param_offset_ + n));
    param_offset_ += n;
    return ok(std::move(a));
  }
  if (c == 0x43) {
    if (d.size() > 1) return fail(status::BadParameters);
    const bool by_number = d.size() == 1;
    const std::size_t n = by_number ? d[0] : count;
    if (n == 0 || n > count) return fail(status::NoData);
    const Registration& r = state_.registrations[n - 1];
    Bytes a;
    put(a, r.date_time);
    put_text(a, r.user_inn, 12);
    put_text(a, r.rn, 20);
    put8(a, r.taxation);
    put8(a, r.work_mode);
    if (long_form) {
      put8(a, r.extra_mode);
      put_text(a, r.ofd_inn, 12);
      if (by_number) put32(a, r.later_generation ? r.reasons : r.reason);
    } else if (by_number) {
      put8(a, r.reason);
    }
    put32(a, r.fd);
    put32(a, r.fp);
    return ok(std::move(a));
  }
  // 44h: a parameter of the current registration (tag) or of registration N (N, tag); the tag
  // FFFFh starts reading the whole report with 47h.
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 2 && d.size() != 3) return fail(status::BadParameters);
  const std::size_t n = d.size() == 3 ? d[0] : count;
  const std::uint16_t tag = static_cast<std::uint16_t>(d[d.size() - 2] | (d[d.size() - 1] << 8));
  if (n == 0 || n > count) return fail(status::NoData);
  const std::uint32_t fd = state_.registrations[n - 1].fd;
  if (fd == 0 || fd > state_.documents.size()) return fail(status::NoData);
  if (tag == 0xFFFF) {
    param_document_ = fd;
    param_offset_ = 0;
    return ok();
  }
  std::vector<Element> elements;
  split_elements(state_.documents[fd - 1].tlv, elements);
  const Element* e = find(elements, tag);
  if (!e || e->value.size() > 1020) return fail(status::NoData);
  Bytes a;
  put16(a, tag);
  put16(a, static_cast<std::uint16_t>(e->value.size()));
  a.insert(a.end(), e->value.begin(), e->value.end());
  return ok(std::move(a));
}

Answer VirtualDrive::counters(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (c == 0x39) {
    if (!d.empty()) return fail(status::BadParameters);
    std::array<CorrectionTotals, 4> ops{};
    std::uint32_t receipts = 0;
    for (const auto& doc : state_.documents) {
      if (!doc.queued || doc.confirmed) continue;
      if (doc.type != 3 && doc.type != 4 && doc.type != 31 && doc.type != 41) continue;
      ++receipts;
      if (doc.operation >= 1 && doc.operation <= 4) {
        ++ops[doc.operation - 1].count;
        ops[doc.operation - 1].total += doc.total;
      }
    }
    Bytes a;
    put32(a, receipts);
    for (const auto& o : ops) {
      put32(a, o.count);
      put_sum(a, o.total);
    }
    return ok(std::move(a));
  }
  const std::size_t want = c == 0x38 ? 2 : 1;
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != want || d[0] > 1) return fail(status::BadParameters);
  if (c == 0x38 && (d[1] < 1 || d[1] > 4)) return fail(status::BadParameters);
  const Counters& k = d[0] == 0 ? state_.shift_counters : state_.drive_counters;
  auto block = [](Bytes& a, const OperationTotals& o) {
    put32(a, o.count);
    for (std::uint64_t v : {o.total, o.cash, o.electronic, o.prepayment, o.postpayment, o.other})
      put_sum(a, v);
    for (std::uint64_t v : o.vat) put_sum(a, v);
  };
  Bytes a;
  switch (c) {
    case 0x36:
      put16(a, state_.shift.number);
      put32(a, k.receipts);
      for (const auto& o : k.operations) block(a, o);
      put32(a, k.corrections);
      for (const auto& o : k.correction_operations) {
        put32(a, o.count);
        put_sum(a, o.total);
      }
      break;
    case 0x37:
      put16(a, state_.shift.number);
      put32(a, k.receipts);
      for (const auto& o : k.operations) put32(a, o.count);
      put32(a, k.corrections);
      for (const auto& o : k.correction_operations) put32(a, o.count);
      break;
    default:  // 38h
      block(a, k.operations[d[1] - 1]);
      put32(a, k.correction_operations[d[1] - 1].count);
      put_sum(a, k.correction_operations[d[1] - 1].total);
      break;
  }
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Error history and the debug firmware's service commands

Answer VirtualDrive::error_history(std::span<const std::uint8_t> d) {
  Bytes a;
  if (d.empty()) {
    a = {0x41, 0x4D, 0x4F, 0x52};
    put16(a, static_cast<std::uint16_t>(std::min<std::uint32_t>(state_.error_count, 0xFFFF)));
    Bytes release(11, 0);
    std::copy_n(state_.identity.release_text.begin(),
                std::min<std::size_t>(state_.identity.release_text.size(), 10), release.begin());
    a.insert(a.end(), release.begin(), release.end());
    a.push_back(0x01);  // crypto applet version, big-endian
    a.push_back(0x00);
    put8(a, 0x96);  // TA1
    put32(a, state_.errors.empty() ? 0 : 0x0100u + state_.errors.back().status);
    const std::int64_t now = drive_clock();
    const Date day = date_from_seconds(now);
    const std::int64_t in_day = ((now % 86400) + 86400) % 86400;
    a.insert(a.end(), {day[0], day[1], day[2], static_cast<std::uint8_t>(in_day / 3600),
                       static_cast<std::uint8_t>(in_day / 60 % 60)});
    put16(a, 3000);                                     // battery, mV
    put32(a, 0);                                        // bad memory pages
    put32(a, state_.identity.secret[0] | 0x5A5A0000u);  // FPA: any constant of the drive
    return ok(std::move(a));
  }
  if (d.size() != 3) return fail(status::BadParameters);
  const std::uint32_t index = d[0] | (d[1] << 8);
  if (d[2] > 1) return fail(status::BadParameters);
  const std::uint32_t first = state_.error_count - static_cast<std::uint32_t>(state_.errors.size()) + 1;
  if (index < first || index > state_.error_count) return fail(status::NoData);
  const ErrorEntry& e = state_.errors[index - first];
  if (d[2] == 1) return ok(e.data);
  put32(a, 0);
  put16(a, static_cast<std::uint16_t>(index));
  put32(a, 0x0100u + e.status);
  put8(a, e.status);
  put32(a, 0);
  put32(a, e.time);
  put32(a, e.fd);
  put16(a, e.shift);
  put16(a, e.length);
  put8(a, e.command);
  return ok(std::move(a));
}

Answer VirtualDrive::service(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (c == 0x60) {
    // Back to the factory: only the identity and the clock survive.
    if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
    DriveState fresh;
    fresh.identity = state_.identity;
    fresh.clock_offset = state_.clock_offset;
    fresh.key_updated = clock_date();
    state_ = std::move(fresh);
    tlv_document_ = param_document_ = 0;
    return ok();
  }
  if (d.size() != 9) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
  const DateTime dt = dt_at(d, 4);
  if (!valid_date_time(dt)) return fail(status::BadDateTime);
  state_.clock_offset = seconds_of(dt) - wall_();
  return ok();
}

}  // namespace fnstand::sim

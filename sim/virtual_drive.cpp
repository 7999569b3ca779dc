/*
 * Takes a request from frame to answer. handle_frame accepts one whole frame, execute looks the
 * command up in kCommands, run passes it to a handler, and the answer is framed again. Refusals go
 * into the error history, and changed_ marks that the state has something to keep. The free
 * functions compute the fiscal signs and build the message image for the OFD. The queries read
 * state_ and share running sums of the documents the OFD has not confirmed, which unconfirmed()
 * extends as the archive grows and note_confirmed() reduces.
 */
#include "sim/virtual_drive.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "sim/drive_util.h"
#include "sim/frame.h"
#include "sim/sim_tlv.h"
#include "tlv/crc.h"

namespace fnstand::sim {

using namespace detail;

namespace {

// The commands this drive answers: from which profile on, whether only a query (no change to
// keep, so no save), and whether only the debug firmware has it.
struct CommandRow {
  std::uint8_t code;
  // Compared as an integer with the drive's profile in known(), so the Profile values must ascend
  // from the oldest to the newest.
  Profile from;
  // A command that alters the state must have false here: after an accepted query execute leaves
  // changed_ alone, so the alteration would not be reported.
  bool query;
  bool debug_only;
};

// Means every profile only while no Profile has a smaller value than Fn105.
constexpr Profile kAll = Profile::Fn105;
// A code without a row is refused before run sees it, so a new command needs a row here as well as
// a case in run or query.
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
    // Marking codes and notifications for the ISM.
    {0xB0, Profile::Fn12, true, false},
    {0xB1, Profile::Fn12, false, false},
    {0xB2, Profile::Fn12, false, false},
    {0xB3, Profile::Fn12, false, false},
    {0xB5, Profile::Fn12, false, false},
    {0xB6, Profile::Fn12, false, false},
    {0xB7, Profile::Fn12, false, false},
    {0xBB, Profile::Fn12, false, false},
    {0xBC, Profile::Fn12, true, false},
    {0xBD, Profile::Fn12, false, false},
    {0xBE, Profile::Fn12, false, false},
    {0xBF, Profile::Fn12, false, false},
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
    {0x50, Profile::Fn11, true, false},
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
    // Unloading notifications to a file.
    {0xD3, Profile::Fn12, false, false},
    {0xD4, Profile::Fn12, false, false},
    {0xD5, Profile::Fn12, true, false},
    {0xD6, Profile::Fn12, false, false},
    // Key update through the OKP.
    {0xD0, Profile::Fn12, true, false},
    {0xD1, Profile::Fn12, false, false},
    // Service.
    {0x35, kAll, true, false},
    {0x60, kAll, false, true},
    {0xF0, kAll, false, true},
};

// Null for a code without a row. Codes must be unique, since the first match wins.
const CommandRow* command_row(std::uint8_t c) {
  for (const auto& r : kCommands)
    if (r.code == c) return &r;
  return nullptr;
}

// The 30h "current document" code of an open document.
std::uint8_t document_code(const OpenDocument& d, bool bso) {
  // There is no default branch, so a compiler that warns about switches can point out a DocKind
  // added later without a code.
  switch (d.kind) {
    case DocKind::Registration:
      // Registration kind 0 gives 01h, kind 1 gives 12h and any other kind gives 13h.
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

}  // namespace

// The clock returns Unix seconds shifted by the zone's offset, so plain division by 86400 yields
// the local date. In a zone three hours ahead of UTC it adds 10800. The offset is read anew on
// each call, so a change to or from summer time is followed.
WallClock local_wall_clock() {
  return [] {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<std::int64_t>(now) + tm.tm_gmtoff;
  };
}

// The bytes are year minus 2000, month, day, hour and minute. The month is checked first because
// month_days is then called with it.
bool valid_date_time(const DateTime& dt) {
  if (dt[1] < 1 || dt[1] > 12) return false;
  if (dt[2] < 1 || dt[2] > month_days(2000 + dt[0], dt[1])) return false;
  return dt[3] <= 23 && dt[4] <= 59;
}

// Works to the minute, as DateTime has no seconds: 01:30 adds 3600 + 1800 = 5400 to the start of
// its day. Expects a date that has passed valid_date_time.
std::int64_t seconds_of(const DateTime& dt) {
  return days_from_civil(2000 + dt[0], dt[1], dt[2]) * 86400 + dt[3] * 3600 + dt[4] * 60;
}

// One CRC-32 run on over the secret, the factory number, a ten-byte head and the document's TLV
// data. The order and the little-endian number in the head are part of the result: changing either
// gives a different sign for the same document, so signs already stored could no longer be
// reproduced.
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
  // The final inversion belongs at the very end; applied between the pieces it would break the
  // running CRC.
  return reg ^ 0xFFFFFFFFu;
}

// Stretches a 32-bit CRC to 18 bytes: five CRCs over the same input, differing only in the last
// byte i, give 20 bytes, and the first 18 are kept. Of the fifth CRC, at positions 16 to 19, only
// the two low bytes remain.
std::array<std::uint8_t, 18> ofd_fiscal_sign(const std::string& key, const std::string& factory_number,
                                             std::uint32_t fd, std::uint32_t fp) {
  std::array<std::uint8_t, 20> all{};
  for (std::uint8_t i = 0; i < 5; ++i) {
    Bytes in(key.begin(), key.end());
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

// Leaves out bytes 2 and 3, where the CRC itself is stored, so the result is the same before and
// after it is written. Fewer than four bytes give 0.
std::uint16_t message_crc(std::span<const std::uint8_t> m) {
  if (m.size() < 4) return 0;
  return crc16_update(crc16(m.data(), 2), m.data() + 4, m.size() - 4);
}

std::vector<std::uint8_t> message_image(const std::string& factory_number, std::uint8_t message_type,
                                        std::uint8_t document_type, std::uint32_t number,
                                        std::span<const std::uint8_t> container_value) {
  // The 32-byte header starts as zeros, and bytes 7, 8 and 20 to 31 stay so. Length and CRC at the
  // front are filled in last, when the container is in place.
  Bytes m(32, 0);
  m[4] = message_type;
  m[5] = document_type;
  m[6] = 1;  // crypto-protocol version; nothing is encrypted
  // The drive number as packed BCD: the dump prints the 16 digits byte by byte.
  for (std::size_t i = 0; i < 8; ++i) {
    // A missing or non-digit character counts as 0, so a short number is filled with zeros on the
    // right. The characters '4' and '7' become the byte 47h.
    const auto digit = [&](std::size_t k) {
      const char c = k < factory_number.size() ? factory_number[k] : '0';
      return static_cast<std::uint8_t>(c >= '0' && c <= '9' ? c - '0' : 0);
    };
    m[9 + i] = static_cast<std::uint8_t>(digit(2 * i) << 4 | digit(2 * i + 1));
  }
  // High byte first, unlike the length and the CRC: 300 is stored as 00 01 2C. Three bytes hold
  // numbers up to 16777215.
  m[17] = static_cast<std::uint8_t>(number >> 16);
  m[18] = static_cast<std::uint8_t>(number >> 8);
  m[19] = static_cast<std::uint8_t>(number);
  TlvOut(m).raw(document_type, container_value);
  // The length counts header and container and must be written before the CRC, which covers it. It
  // has two bytes, so the whole message must stay within 65535.
  m[0] = static_cast<std::uint8_t>(m.size());
  m[1] = static_cast<std::uint8_t>(m.size() >> 8);
  const std::uint16_t crc = message_crc(m);
  m[2] = static_cast<std::uint8_t>(crc);
  m[3] = static_cast<std::uint8_t>(crc >> 8);
  return m;
}

VirtualDrive::VirtualDrive(DriveState state, WallClock wall)
    : state_(std::move(state)), wall_(std::move(wall)) {
  // An empty clock function would throw when called, so the host's local time takes its place.
  if (!wall_) wall_ = local_wall_clock();
}

// Completes the identity of a new drive and starts it with default state. now_wall is in local
// seconds, as local_wall_clock returns them, because the dates are taken from it directly.
DriveState VirtualDrive::factory_state(DriveIdentity identity, std::int64_t now_wall) {
  DriveState s;
  const Date today = date_from_seconds(now_wall);
  // An end date the caller has set is kept; only a default Date is replaced, by today plus 36
  // months.
  if (identity.validity_end == Date{}) identity.validity_end = add_months(today, 36);
  if (identity.secret == std::array<std::uint8_t, 16>{}) {
    std::size_t got = 0;
    while (got < identity.secret.size()) {
      // getrandom may return fewer bytes than asked for, so each round goes on from got until the
      // array is full.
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
  // Query D7h counts the key's age from this date, so a new drive reports 0 for its first 30 days.
  s.key_updated = today;
  return s;
}

// True only if the command has a row, the drive's profile is not older than the row's, and a debug
// command meets firmware kind 0. execute relies on this check when it uses the row without testing
// for null.
bool VirtualDrive::known(std::uint8_t c) const {
  const CommandRow* r = command_row(c);
  if (!r || static_cast<int>(state_.identity.profile) < static_cast<int>(r->from)) return false;
  return !r->debug_only || state_.identity.firmware_kind == 0;
}

std::vector<std::uint8_t> VirtualDrive::handle_frame(std::span<const std::uint8_t> frame) {
  // The buffer must hold exactly one complete frame. With a byte missing or one too many the
  // result is empty and no command runs, so nothing enters the error history either.
  if (check_request_frame(frame).check != FrameCheck::Complete ||
      check_request_frame(frame).size != frame.size())
    return {};
  const Request r = request_of(frame);
  const Answer a = execute(r.command, r.data);
  return build_frame(a.status, a.data);
}

Answer VirtualDrive::execute(std::uint8_t command, std::span<const std::uint8_t> data) {
  // Cleared before every command, even a refused one, so that documents touched by the previous
  // command are not reported again.
  touched_.clear();
  Answer a = known(command) ? run(command, data) : fail(status::UnknownCommand);
  // A refused command leaves the state as it was, except for its entry in the error history;
  // of the accepted commands only the non-queries change it.
  if (a.status != status::Ok && a.status != status::NoData) {
    // The history is part of the state, so even a refused query sets changed_. NoData is not
    // treated as a refusal: it leaves no entry and no change.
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
  // Documents are numbered from 1 without gaps, so the archive's size is also the number of the
  // last document at the time of the error.
  e.fd = static_cast<std::uint32_t>(state_.documents.size());
  e.shift = state_.shift.number;
  // The length tells how much was sent, up to 65535, while at most 1024 bytes are kept: a request
  // of 3000 bytes is stored with length 3000 and its first 1024 bytes.
  e.length = static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF));
  e.data.assign(data.begin(),
                data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 1024)));
  // The count of every error since manufacture stops at its end: wrapped, it would fall below
  // the entries kept, and the state file refuses a history longer than its count.
  if (state_.error_count != UINT32_MAX) ++state_.error_count;
  state_.errors.push_back(std::move(e));
  // Each call adds one entry, so dropping the oldest one is enough to stay within the limit.
  if (state_.errors.size() > kErrorHistoryKept) state_.errors.erase(state_.errors.begin());
}

// Expects a code that known() has accepted, since neither profile nor firmware kind is checked
// here. Codes that share a handler are passed on with c so that it can tell them apart.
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
    case 0x50:
      return document_ex(d);
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB5:
    case 0xB6:
      return marking(c, d);
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
      return notification(c, d);
    case 0xBF:
      return notification_receipt(d);
    case 0xD3:
    case 0xD4:
    case 0xD5:
    case 0xD6:
      return unload(c, d);
    case 0xD0:
    case 0xD1:
      return key_update(c, d);
    case 0x60:
    case 0xF0:
      return service(c, d);
    default:
      // The remaining plain reads land here, among them 20h, although the table lists it with the
      // OFD messages. A code that query does not know either is answered with UnknownCommand.
      return query(c, d);
  }
}

// ---------------------------------------------------------------------------------------------
// Queries

const Registration* VirtualDrive::registration() const {
  // The last registration is the one in force. The pointer leads into the vector, so it must not
  // be held across an addition to it.
  return state_.registrations.empty() ? nullptr : &state_.registrations.back();
}

bool VirtualDrive::autonomous() const {
  const Registration* r = registration();
  // A drive that has not been registered counts as not autonomous.
  return r && (r->work_mode & 0x02);
}

Date VirtualDrive::clock_date() const {
  return date_from_seconds(drive_clock());
}

std::uint16_t VirtualDrive::key_days(const Date& from) const {
  // Clamped because the result is unsigned: ten days past the end would give -10, which the cast
  // would turn into 65526 days left instead of 0.
  const std::int64_t days = days_of(state_.identity.validity_end) - days_of(from);
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(days, 0, 0xFFFF));
}

// Adds a document to the sums with sign 1 and takes it out with -1. Both calls must see the same
// data size, operation and total, or a remainder stays in the sums.
void VirtualDrive::count_unconfirmed(const StoredDocument& doc, int sign) const {
  Unconfirmed& u = unconfirmed_sums_;
  // Unsigned addition wraps, so adding the cast of -1 subtracts one: 5 + FFFFFFFFh is 4. It is
  // const because the sums are only a cache derived from the archive.
  u.count += static_cast<std::uint32_t>(sign);
  u.bytes += static_cast<std::uint64_t>(static_cast<std::int64_t>(sign) *
                                        static_cast<std::int64_t>(doc.tlv.size() + 4));
  if (doc.type != 3 && doc.type != 4 && doc.type != 31 && doc.type != 41) return;
  u.receipts += static_cast<std::uint32_t>(sign);
  // Operations 1 to 4 index an array of four from 0. A receipt with any other operation still
  // counts in receipts but in none of the totals.
  if (doc.operation >= 1 && doc.operation <= 4) {
    CorrectionTotals& o = u.receipt_ops[doc.operation - 1];
    o.count += static_cast<std::uint32_t>(sign);
    o.total +=
        static_cast<std::uint64_t>(static_cast<std::int64_t>(sign) * static_cast<std::int64_t>(doc.total));
  }
}

// Visits each document once and remembers how far it got, so repeated status queries do not walk
// the whole archive. A confirmation made after a document was scanned is not noticed here;
// note_confirmed has to report it.
VirtualDrive::Unconfirmed VirtualDrive::unconfirmed() const {
  // The archive shrinks only when the drive is reset: count again from the start then.
  if (state_.documents.size() < unconfirmed_scanned_) {
    unconfirmed_sums_ = {};
    unconfirmed_scanned_ = 0;
    unconfirmed_first_ = 0;
  }
  for (; unconfirmed_scanned_ < state_.documents.size(); ++unconfirmed_scanned_) {
    const StoredDocument& doc = state_.documents[unconfirmed_scanned_];
    if (!doc.queued || doc.confirmed) continue;
    // Holds a document number, not an index; 0 means that none is waiting.
    if (unconfirmed_first_ == 0) unconfirmed_first_ = doc.fd;
    count_unconfirmed(doc, 1);
  }
  Unconfirmed u = unconfirmed_sums_;
  // Document numbers start at 1, so number 7 is at index 6. The pointer is valid only until the
  // archive's vector changes.
  u.first = unconfirmed_first_ ? &state_.documents[unconfirmed_first_ - 1] : nullptr;
  return u;
}

// Must be called before the document's confirmed flag is set: afterwards the check below returns
// early and the document stays in the sums.
void VirtualDrive::note_confirmed(const StoredDocument& doc) {
  unconfirmed();  // brings the sums up to the archive's end
  if (!doc.queued || doc.confirmed) return;
  count_unconfirmed(doc, -1);
  if (unconfirmed_first_ != doc.fd) return;
  // The OFD confirms in FD order, so the next waiting document is found a few steps on.
  unconfirmed_first_ = 0;
  // A number is also the index of the document after it. If 5 was first and is now confirmed, the
  // search starts at index 5, which is number 6. If nothing is waiting, first stays 0.
  for (std::size_t i = doc.fd; i < unconfirmed_scanned_; ++i) {
    const StoredDocument& next = state_.documents[i];
    if (next.queued && !next.confirmed) {
      unconfirmed_first_ = next.fd;
      break;
    }
  }
}

std::uint8_t VirtualDrive::warnings(const Date& today) const {
  // The forced bits are only a starting point: the rules below can add bits but never remove any.
  std::uint8_t w = state_.warnings_forced;
  const std::uint16_t days = key_days(today);
  // The two limits overlap: with two days left both bits are set, giving 03h.
  if (days < 3) w |= 0x01;
  if (days < 30) w |= 0x02;
  // Multiplying both sides avoids fractions: with a capacity of 1000 the bit appears at 990
  // documents. A capacity of 0 turns this warning off.
  if (state_.identity.archive_capacity != 0 &&
      state_.documents.size() * 100 >= static_cast<std::uint64_t>(state_.identity.archive_capacity) * 99)
    w |= 0x04;
  const Unconfirmed u = unconfirmed();
  // The delay runs from the oldest waiting document to the newest filed one, not to the clock, so
  // it does not grow while no document is filed.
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
  // The flag comes from the last registration and only changes the code reported for receipts and
  // corrections.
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
  // Only these two take a parameter; data sent with any other query is refused before its case
  // runs. In each case the order of the put calls is the layout of the answer.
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
      // The field has 16 bits, so a longer queue is reported as 65535 rather than wrapped round to
      // a small number.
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
      // Registrations left, then registrations made: with 12 allowed and 3 made the answer is 9
      // and 3. Without the comparison the subtraction would wrap once the limit is passed.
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
      // The enumerator's number itself goes into the answer, so renumbering Profile would change
      // what the host reads.
      put8(a, static_cast<std::uint8_t>(id.profile));
      break;
    case 0x3B: {
      if (d.size() != 5) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      const DateTime dt = dt_at(d, 0);
      if (!valid_date_time(dt)) return fail(status::BadDateTime);
      // Counts from the date in the request, not from the drive's clock.
      put16(a, key_days(date_of(dt)));
      break;
    }
    case 0x3D: {
      const std::uint64_t used = state_.documents.size();
      // Room for documents, stopping at 0 when the archive is full.
      put32(a, static_cast<std::uint32_t>(used >= id.archive_capacity ? 0 : id.archive_capacity - used));
      const std::uint64_t cap = static_cast<std::uint64_t>(id.buffer_kib) * 1024;
      const std::uint64_t busy = unconfirmed().bytes;
      // Free buffer space in KiB, rounded down: one waiting byte in a 1024 KiB buffer leaves 1023.
      // Only unconfirmed documents take up space, so each confirmation frees some.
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
      // execute does not count NoData as an error, so asking before the first registration leaves
      // no trace in the history.
      if (!r) return fail(status::NoData);
      put(a, r->date_time);
      put_text(a, r->user_inn, 12);
      put_text(a, r->ofd_inn, 12);
      put_text(a, r->rn, 20);
      break;
    }
    case 0xD7: {
      if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (d[0] == 0) {
        const std::int64_t days = days_of(clock_date()) - days_of(state_.key_updated);
        // The limits are inclusive: a key 30 days old gives 0, 31 to 60 days give 1, and 61 days
        // give 2.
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

}  // namespace fnstand::sim

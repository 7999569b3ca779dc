#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tlv/crc.h"

namespace fnstand::sim {

namespace {

constexpr std::uint8_t kSignature[16] = {'f', 'n', 's', 'i',  'm',  '-',  'd', 'r',
                                         'i', 'v', 'e', '\r', '\n', 0x1a, 0,   0};
constexpr std::size_t kHeader = 16 + 4 + 4;
// A state file larger than this is not ours (the archive's 250000 documents stay well below).
constexpr std::uint64_t kMaxPayload = 1ull << 32;

enum Section : std::uint16_t {
  kIdentity = 1,
  kCore = 2,
  kRegistration = 3,  // one per registration, in order
  kOpenDocument = 4,
  kDocument = 5,  // one per document, in FD order
  kShiftCounters = 6,
  kDriveCounters = 7,
  kMarking = 8,
  kOfd = 9,
  kErrors = 10,
  kMarkingCheck = 11,
  kNotifications = 12,
};

class Writer {
 public:
  std::vector<std::uint8_t> out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void flag(bool b) { u8(b ? 1 : 0); }
  void bytes(const std::uint8_t* p, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    out.insert(out.end(), p, p + n);
  }
  void bytes(const std::vector<std::uint8_t>& v) { bytes(v.data(), v.size()); }
  void text(const std::string& s) { bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
  template <std::size_t N>
  void fixed(const std::array<std::uint8_t, N>& a) {
    out.insert(out.end(), a.begin(), a.end());
  }
  std::size_t begin(std::uint16_t id) {
    u16(id);
    u32(0);
    return out.size();
  }
  void end(std::size_t at) {
    const std::uint32_t n = static_cast<std::uint32_t>(out.size() - at);
    for (int i = 0; i < 4; ++i) out[at - 4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  }
};

// Bounds-checked reader: an overrun sets `bad` and yields zeros, and the caller refuses the file.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool bad = false;
  bool done() const { return at_ == n_; }
  std::size_t left() const { return n_ - at_; }
  const std::uint8_t* take(std::size_t k) {
    if (bad || k > n_ - at_) {
      bad = true;
      return nullptr;
    }
    const std::uint8_t* r = p_ + at_;
    at_ += k;
    return r;
  }
  std::uint64_t le(std::size_t k) {
    const std::uint8_t* b = take(k);
    std::uint64_t v = 0;
    if (b)
      for (std::size_t i = k; i-- > 0;) v = (v << 8) | b[i];
    return v;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64() { return le(8); }
  std::int64_t i64() { return static_cast<std::int64_t>(le(8)); }
  bool flag() {
    const std::uint8_t v = u8();
    if (v > 1) bad = true;
    return v == 1;
  }
  std::vector<std::uint8_t> bytes() {
    const std::uint32_t k = u32();
    const std::uint8_t* b = take(k);
    return b ? std::vector<std::uint8_t>(b, b + k) : std::vector<std::uint8_t>{};
  }
  std::string text() {
    const auto v = bytes();
    return std::string(v.begin(), v.end());
  }
  template <std::size_t N>
  void fixed(std::array<std::uint8_t, N>& a) {
    const std::uint8_t* b = take(N);
    if (b) std::copy(b, b + N, a.begin());
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

void write_counters(Writer& w, const Counters& c) {
  w.u32(c.receipts);
  for (const auto& o : c.operations) {
    w.u32(o.count);
    for (std::uint64_t v : {o.total, o.cash, o.electronic, o.prepayment, o.postpayment, o.other}) w.u64(v);
    for (std::uint64_t v : o.vat) w.u64(v);
  }
  w.u32(c.corrections);
  for (const auto& o : c.correction_operations) {
    w.u32(o.count);
    w.u64(o.total);
  }
}

void read_counters(Reader& r, Counters& c) {
  c.receipts = r.u32();
  for (auto& o : c.operations) {
    o.count = r.u32();
    for (std::uint64_t* v : {&o.total, &o.cash, &o.electronic, &o.prepayment, &o.postpayment, &o.other})
      *v = r.u64();
    for (auto& v : o.vat) v = r.u64();
  }
  c.corrections = r.u32();
  for (auto& o : c.correction_operations) {
    o.count = r.u32();
    o.total = r.u64();
  }
}

bool read_section(std::uint16_t id, Reader& r, DriveState& s, std::string& error) {
  switch (id) {
    case kIdentity: {
      DriveIdentity& i = s.identity;
      i.factory_number = r.text();
      i.firmware_version = r.text();
      i.firmware_kind = r.u8();
      const std::uint8_t p = r.u8();
      if (p < 2 || p > 4) r.bad = true;
      i.profile = static_cast<Profile>(p);
      i.release_number = r.u8();
      i.release_text = r.text();
      r.fixed(i.validity_end);
      i.registrations_allowed = r.u8();
      i.archive_capacity = r.u32();
      i.buffer_kib = r.u32();
      i.okp_address = r.text();
      r.fixed(i.secret);
      break;
    }
    case kCore: {
      s.phase = r.u8();
      s.ffd_mode = r.u8();
      s.shift.number = r.u16();
      s.shift.open = r.flag();
      r.fixed(s.shift.opened);
      s.shift.receipt = r.u16();
      s.shift.documents = r.u32();
      s.shift.receipts_in_shift = r.u32();
      s.transport_connected = r.flag();
      s.message_reading = r.flag();
      s.receipt_awaited = r.flag();
      s.operator_bits = r.u8();
      s.warnings_forced = r.u8();
      s.clock_offset = r.i64();
      r.fixed(s.key_updated);
      break;
    }
    case kRegistration: {
      Registration g;
      g.kind = r.u8();
      g.later_generation = r.flag();
      r.fixed(g.date_time);
      g.user_inn = r.text();
      g.rn = r.text();
      g.taxation = r.u8();
      g.work_mode = r.u8();
      g.extra_mode = r.u8();
      g.ofd_inn = r.text();
      g.reason = r.u8();
      g.reasons = r.u32();
      g.fd = r.u32();
      g.fp = r.u32();
      g.ffd_mode = r.u8();
      s.registrations.push_back(std::move(g));
      break;
    }
    case kOpenDocument: {
      OpenDocument& o = s.open;
      const std::uint8_t kind = r.u8();
      if (kind > static_cast<std::uint8_t>(DocKind::CurrentState)) r.bad = true;
      o.kind = static_cast<DocKind>(kind);
      o.reg_kind = r.u8();
      o.later_generation = r.flag();
      o.ffd_mode = r.u8();
      r.fixed(o.begin);
      o.data_received = r.flag();
      o.tlv = r.bytes();
      break;
    }
    case kDocument: {
      StoredDocument d;
      d.type = r.u8();
      r.fixed(d.date_time);
      d.fd = r.u32();
      d.fp = r.u32();
      d.tlv = r.bytes();
      d.operation = r.u8();
      d.total = r.u64();
      d.shift = r.u16();
      d.unconfirmed = r.u32();
      r.fixed(d.first_unconfirmed);
      d.registration = r.u32();
      d.queued = r.flag();
      d.confirmed = r.flag();
      r.fixed(d.confirmed_at);
      r.fixed(d.fpo);
      if (d.fd != s.documents.size() + 1) {
        error = "document numbers out of order";
        return false;
      }
      s.documents.push_back(std::move(d));
      break;
    }
    case kShiftCounters:
      read_counters(r, s.shift_counters);
      break;
    case kDriveCounters:
      read_counters(r, s.drive_counters);
      break;
    case kMarking: {
      const std::uint32_t n = r.u32();
      for (std::uint32_t k = 0; k < n && !r.bad; ++k) {
        DriveState::MarkingEntry e;
        e.type = r.u8();
        e.code = r.bytes();
        e.result = r.u8();
        s.marking_table.push_back(std::move(e));
      }
      s.marked_pending = static_cast<int>(r.u32());
      const std::uint32_t used = r.u32();
      for (std::uint32_t k = 0; k < used && !r.bad; ++k) s.marked_used.push_back(static_cast<int>(r.u32()));
      s.marked_extra = r.bytes();
      s.marked_extra_sent = r.flag();
      const int table = static_cast<int>(s.marking_table.size());
      if (s.marked_pending < -1 || s.marked_pending >= table) r.bad = true;
      for (int u : s.marked_used)
        if (u < 0 || u >= table) r.bad = true;
      break;
    }
    case kOfd:
      s.reading_fd = r.u32();
      s.ofd_bits = r.u8();
      break;
    case kMarkingCheck: {
      MarkingCheck& m = s.marking;
      m.state = r.u8();
      if (m.state > 4) r.bad = true;
      m.type = r.u8();
      m.code = r.bytes();
      m.result = r.u8();
      m.request_number = r.u32();
      m.request = r.bytes();
      m.request_time = r.bytes();
      m.answered = r.flag();
      m.processing = r.u8();
      m.results = r.u8();
      m.has_status = r.flag();
      m.status_info = r.u8();
      m.answer_tlv = r.bytes();
      m.requests = r.u32();
      s.marked_code = r.bytes();
      const std::uint32_t n = r.u32();
      for (std::uint32_t k = 0; k < n && !r.bad; ++k) s.marked_items.push_back(r.bytes());
      break;
    }
    case kNotifications: {
      const std::uint32_t n = r.u32();
      for (std::uint32_t k = 0; k < n && !r.bad; ++k) {
        Notification x;
        x.number = r.u32();
        r.fixed(x.date_time);
        x.bytes = r.bytes();
        s.notifications.push_back(std::move(x));
      }
      s.notifications_formed = r.u32();
      s.notification_state = r.u8();
      if (s.notification_state > 2) r.bad = true;
      s.notification_reading = r.u32();
      const std::uint32_t u = r.u32();
      for (std::uint32_t k = 0; k < u && !r.bad; ++k) s.unload.push_back(r.u32());
      s.unload_current = static_cast<int>(r.u32());
      if (s.unload_current < -1 || s.unload_current >= static_cast<int>(s.unload.size())) r.bad = true;
      break;
    }
    case kErrors: {
      s.error_count = r.u32();
      const std::uint32_t n = r.u32();
      if (n > kErrorHistoryKept || n > s.error_count) r.bad = true;
      for (std::uint32_t k = 0; k < n && !r.bad; ++k) {
        ErrorEntry e;
        e.status = r.u8();
        e.command = r.u8();
        e.time = r.u32();
        e.fd = r.u32();
        e.shift = r.u16();
        e.length = r.u16();
        e.data = r.bytes();
        if (e.data.size() > 1024) r.bad = true;
        s.errors.push_back(std::move(e));
      }
      break;
    }
    default:
      error = "unknown section " + std::to_string(id) + " (written by a newer fnsim?)";
      return false;
  }
  if (r.bad || !r.done()) {
    error = "section " + std::to_string(id) + " is malformed";
    return false;
  }
  return true;
}

std::string errno_text(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::vector<std::uint8_t> encode_state(const DriveState& s) {
  Writer w;
  std::size_t at = w.begin(kIdentity);
  const DriveIdentity& i = s.identity;
  w.text(i.factory_number);
  w.text(i.firmware_version);
  w.u8(i.firmware_kind);
  w.u8(static_cast<std::uint8_t>(i.profile));
  w.u8(i.release_number);
  w.text(i.release_text);
  w.fixed(i.validity_end);
  w.u8(i.registrations_allowed);
  w.u32(i.archive_capacity);
  w.u32(i.buffer_kib);
  w.text(i.okp_address);
  w.fixed(i.secret);
  w.end(at);

  at = w.begin(kCore);
  w.u8(s.phase);
  w.u8(s.ffd_mode);
  w.u16(s.shift.number);
  w.flag(s.shift.open);
  w.fixed(s.shift.opened);
  w.u16(s.shift.receipt);
  w.u32(s.shift.documents);
  w.u32(s.shift.receipts_in_shift);
  w.flag(s.transport_connected);
  w.flag(s.message_reading);
  w.flag(s.receipt_awaited);
  w.u8(s.operator_bits);
  w.u8(s.warnings_forced);
  w.i64(s.clock_offset);
  w.fixed(s.key_updated);
  w.end(at);

  for (const auto& g : s.registrations) {
    at = w.begin(kRegistration);
    w.u8(g.kind);
    w.flag(g.later_generation);
    w.fixed(g.date_time);
    w.text(g.user_inn);
    w.text(g.rn);
    w.u8(g.taxation);
    w.u8(g.work_mode);
    w.u8(g.extra_mode);
    w.text(g.ofd_inn);
    w.u8(g.reason);
    w.u32(g.reasons);
    w.u32(g.fd);
    w.u32(g.fp);
    w.u8(g.ffd_mode);
    w.end(at);
  }

  at = w.begin(kOpenDocument);
  w.u8(static_cast<std::uint8_t>(s.open.kind));
  w.u8(s.open.reg_kind);
  w.flag(s.open.later_generation);
  w.u8(s.open.ffd_mode);
  w.fixed(s.open.begin);
  w.flag(s.open.data_received);
  w.bytes(s.open.tlv);
  w.end(at);

  for (const auto& d : s.documents) {
    at = w.begin(kDocument);
    w.u8(d.type);
    w.fixed(d.date_time);
    w.u32(d.fd);
    w.u32(d.fp);
    w.bytes(d.tlv);
    w.u8(d.operation);
    w.u64(d.total);
    w.u16(d.shift);
    w.u32(d.unconfirmed);
    w.fixed(d.first_unconfirmed);
    w.u32(d.registration);
    w.flag(d.queued);
    w.flag(d.confirmed);
    w.fixed(d.confirmed_at);
    w.fixed(d.fpo);
    w.end(at);
  }

  at = w.begin(kShiftCounters);
  write_counters(w, s.shift_counters);
  w.end(at);
  at = w.begin(kDriveCounters);
  write_counters(w, s.drive_counters);
  w.end(at);

  at = w.begin(kMarking);
  w.u32(static_cast<std::uint32_t>(s.marking_table.size()));
  for (const auto& e : s.marking_table) {
    w.u8(e.type);
    w.bytes(e.code);
    w.u8(e.result);
  }
  w.u32(static_cast<std::uint32_t>(s.marked_pending));
  w.u32(static_cast<std::uint32_t>(s.marked_used.size()));
  for (int u : s.marked_used) w.u32(static_cast<std::uint32_t>(u));
  w.bytes(s.marked_extra);
  w.flag(s.marked_extra_sent);
  w.end(at);

  at = w.begin(kOfd);
  w.u32(s.reading_fd);
  w.u8(s.ofd_bits);
  w.end(at);

  at = w.begin(kMarkingCheck);
  const MarkingCheck& m = s.marking;
  w.u8(m.state);
  w.u8(m.type);
  w.bytes(m.code);
  w.u8(m.result);
  w.u32(m.request_number);
  w.bytes(m.request);
  w.bytes(m.request_time);
  w.flag(m.answered);
  w.u8(m.processing);
  w.u8(m.results);
  w.flag(m.has_status);
  w.u8(m.status_info);
  w.bytes(m.answer_tlv);
  w.u32(m.requests);
  w.bytes(s.marked_code);
  w.u32(static_cast<std::uint32_t>(s.marked_items.size()));
  for (const auto& i : s.marked_items) w.bytes(i);
  w.end(at);

  at = w.begin(kNotifications);
  w.u32(static_cast<std::uint32_t>(s.notifications.size()));
  for (const auto& x : s.notifications) {
    w.u32(x.number);
    w.fixed(x.date_time);
    w.bytes(x.bytes);
  }
  w.u32(s.notifications_formed);
  w.u8(s.notification_state);
  w.u32(s.notification_reading);
  w.u32(static_cast<std::uint32_t>(s.unload.size()));
  for (std::uint32_t u : s.unload) w.u32(u);
  w.u32(static_cast<std::uint32_t>(s.unload_current));
  w.end(at);

  at = w.begin(kErrors);
  w.u32(s.error_count);
  w.u32(static_cast<std::uint32_t>(s.errors.size()));
  for (const auto& e : s.errors) {
    w.u8(e.status);
    w.u8(e.command);
    w.u32(e.time);
    w.u32(e.fd);
    w.u16(e.shift);
    w.u16(e.length);
    w.bytes(e.data);
  }
  w.end(at);

  std::vector<std::uint8_t> file(kSignature, kSignature + 16);
  Writer head;
  head.u32(kStateFormatVersion);
  head.u32(static_cast<std::uint32_t>(w.out.size()));
  file.insert(file.end(), head.out.begin(), head.out.end());
  file.insert(file.end(), w.out.begin(), w.out.end());
  const std::uint32_t crc = crc32(file.data() + 16, file.size() - 16);
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  return file;
}

bool decode_state(const std::vector<std::uint8_t>& bytes, DriveState& state, std::string& error) {
  if (bytes.size() < kHeader + 4 || !std::equal(kSignature, kSignature + 16, bytes.begin())) {
    error = "not a virtual drive state file";
    return false;
  }
  Reader head(bytes.data() + 16, 8);
  const std::uint32_t version = head.u32();
  const std::uint64_t length = head.u32();
  if (length >= kMaxPayload || bytes.size() != kHeader + length + 4) {
    error = "state file is truncated or has trailing bytes";
    return false;
  }
  Reader tail(bytes.data() + kHeader + length, 4);
  if (crc32(bytes.data() + 16, 8 + length) != tail.u32()) {
    error = "state file checksum mismatch (damaged)";
    return false;
  }
  if (version != kStateFormatVersion) {
    error = "state file format version " + std::to_string(version) + " is not supported";
    return false;
  }
  DriveState s;
  Reader r(bytes.data() + kHeader, length);
  bool identity = false, core = false;
  while (!r.done()) {
    const std::uint16_t id = r.u16();
    const std::uint32_t n = r.u32();
    const std::uint8_t* body = r.take(n);
    if (r.bad) {
      error = "section overruns the state file";
      return false;
    }
    Reader section(body, n);
    if (!read_section(id, section, s, error)) return false;
    identity |= id == kIdentity;
    core |= id == kCore;
  }
  if (!identity || !core) {
    error = "state file lacks the drive's identity";
    return false;
  }
  for (const auto& g : s.registrations)
    if (g.fd == 0 || g.fd > s.documents.size()) {
      error = "registration refers to a missing document";
      return false;
    }
  // States the drive itself never reaches would trip it later: refuse them here.
  const bool needs_registration = s.phase == phase::Fiscal || s.phase == phase::Closed ||
                                  s.phase == phase::ArchiveOnly || s.shift.open ||
                                  (s.open.kind != DocKind::None && s.open.kind != DocKind::Registration);
  if (needs_registration && s.registrations.empty()) {
    error = "fiscal state without a registration";
    return false;
  }
  for (const auto& d : s.documents)
    if ((d.type == 1 || d.type == 11) && (d.registration == 0 || d.registration > s.registrations.size())) {
      error = "registration report " + std::to_string(d.fd) + " without its registration";
      return false;
    }
  if (s.reading_fd > s.documents.size()) {
    error = "message reading refers to a missing document";
    return false;
  }
  state = std::move(s);
  return true;
}

LoadResult load_state_file(const std::string& path, DriveState& state, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return LoadResult::Missing;
    error = errno_text("cannot open", path);
    return LoadResult::IoError;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = errno_text("cannot open", path);
    return LoadResult::IoError;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = errno_text("cannot read", path);
    return LoadResult::IoError;
  }
  std::string why;
  if (!decode_state(bytes, state, why)) {
    error = path + ": " + why;
    return LoadResult::Damaged;
  }
  return LoadResult::Loaded;
}

bool save_state_file(const std::string& path, const DriveState& state, std::string& error) {
  const std::vector<std::uint8_t> bytes = encode_state(state);
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno_text("cannot create", tmp);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errno_text("cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    error = errno_text("cannot sync", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    error = errno_text("cannot close", tmp);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = errno_text("cannot rename over", path);
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  const std::string::size_type slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace fnstand::sim

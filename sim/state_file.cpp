#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/file_io.h"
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

// Every section is described once, by a function templated on the archive: a Writer takes the
// fields from a const state, a Reader stores them into a fresh one. Both give each field its
// width on the wire; `check` states what a sound file holds and only the Reader enforces it.
class Writer {
 public:
  std::vector<std::uint8_t> out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  // Indexes with -1 for "none" go as their 32-bit pattern.
  void index(int v) { u32(static_cast<std::uint32_t>(v)); }
  void flag(bool b) { u8(b ? 1 : 0); }
  template <typename E>
  void code(E v) {
    u8(static_cast<std::uint8_t>(v));
  }
  void bytes(const std::vector<std::uint8_t>& v) {
    u32(static_cast<std::uint32_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
  }
  void text(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  template <std::size_t N>
  void fixed(const std::array<std::uint8_t, N>& a) {
    out.insert(out.end(), a.begin(), a.end());
  }
  // A count, then each element.
  template <typename T, typename Each>
  void list(const std::vector<T>& v, Each each, std::uint32_t = UINT32_MAX) {
    u32(static_cast<std::uint32_t>(v.size()));
    for (const T& e : v) each(*this, e);
  }
  void check(bool) {}
  // {id 16, length 32, body}, the length filled in after the body.
  template <typename Body>
  void section(std::uint16_t id, Body body) {
    u16(id);
    u32(0);
    const std::size_t at = out.size();
    body();
    const std::uint32_t n = static_cast<std::uint32_t>(out.size() - at);
    for (int i = 0; i < 4; ++i) out[at - 4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  }

 private:
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

// Bounds-checked reader: an overrun sets `bad` and yields zeros, and the caller refuses the file.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool bad = false;
  bool done() const { return at_ == n_; }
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
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }

  void u8(std::uint8_t& v) { v = static_cast<std::uint8_t>(le(1)); }
  void u16(std::uint16_t& v) { v = u16(); }
  void u32(std::uint32_t& v) { v = u32(); }
  void u64(std::uint64_t& v) { v = le(8); }
  void i64(std::int64_t& v) { v = static_cast<std::int64_t>(le(8)); }
  void index(int& v) { v = static_cast<int>(u32()); }
  void flag(bool& b) {
    const std::uint8_t v = static_cast<std::uint8_t>(le(1));
    if (v > 1) bad = true;
    b = v == 1;
  }
  template <typename E>
  void code(E& v) {
    v = static_cast<E>(le(1));
  }
  void bytes(std::vector<std::uint8_t>& v) {
    const std::uint32_t k = u32();
    const std::uint8_t* b = take(k);
    v = b ? std::vector<std::uint8_t>(b, b + k) : std::vector<std::uint8_t>{};
  }
  void text(std::string& s) {
    const std::uint32_t k = u32();
    const std::uint8_t* b = take(k);
    s = b ? std::string(b, b + k) : std::string{};
  }
  template <std::size_t N>
  void fixed(std::array<std::uint8_t, N>& a) {
    const std::uint8_t* b = take(N);
    if (b) std::copy(b, b + N, a.begin());
  }
  // A count of at most `most`, then each element; an overrun stops the loop, so a damaged count
  // cannot make it run long.
  template <typename T, typename Each>
  void list(std::vector<T>& v, Each each, std::uint32_t most = UINT32_MAX) {
    const std::uint32_t n = u32();
    if (n > most) bad = true;
    for (std::uint32_t k = 0; k < n && !bad; ++k) each(*this, v.emplace_back());
  }
  void check(bool sound) {
    if (!sound) bad = true;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// The sections. S is DriveState or const DriveState (and so for the parts), as the archive needs.

template <typename A, typename S>
void identity_section(A& a, S& i) {
  a.text(i.factory_number);
  a.text(i.firmware_version);
  a.u8(i.firmware_kind);
  a.code(i.profile);
  a.check(i.profile >= Profile::Fn105 && i.profile <= Profile::Fn12);
  a.u8(i.release_number);
  a.text(i.release_text);
  a.fixed(i.validity_end);
  a.u8(i.registrations_allowed);
  a.u32(i.archive_capacity);
  a.u32(i.buffer_kib);
  a.text(i.okp_address);
  a.fixed(i.secret);
}

template <typename A, typename S>
void core_section(A& a, S& s) {
  a.u8(s.phase);
  a.u8(s.ffd_mode);
  a.u16(s.shift.number);
  a.flag(s.shift.open);
  a.fixed(s.shift.opened);
  a.u16(s.shift.receipt);
  a.u32(s.shift.documents);
  a.u32(s.shift.receipts_in_shift);
  a.flag(s.transport_connected);
  a.flag(s.message_reading);
  a.flag(s.receipt_awaited);
  a.u8(s.operator_bits);
  a.u8(s.warnings_forced);
  a.i64(s.clock_offset);
  a.fixed(s.key_updated);
}

template <typename A, typename G>
void registration_section(A& a, G& g) {
  a.u8(g.kind);
  a.flag(g.later_generation);
  a.fixed(g.date_time);
  a.text(g.user_inn);
  a.text(g.rn);
  a.u8(g.taxation);
  a.u8(g.work_mode);
  a.u8(g.extra_mode);
  a.text(g.ofd_inn);
  a.u8(g.reason);
  a.u32(g.reasons);
  a.u32(g.fd);
  a.u32(g.fp);
  a.u8(g.ffd_mode);
}

template <typename A, typename O>
void open_document_section(A& a, O& o) {
  a.code(o.kind);
  a.check(o.kind <= DocKind::CurrentState);
  a.u8(o.reg_kind);
  a.flag(o.later_generation);
  a.u8(o.ffd_mode);
  a.fixed(o.begin);
  a.flag(o.data_received);
  a.bytes(o.tlv);
}

template <typename A, typename D>
void document_section(A& a, D& d) {
  a.u8(d.type);
  a.fixed(d.date_time);
  a.u32(d.fd);
  a.u32(d.fp);
  a.bytes(d.tlv);
  a.u8(d.operation);
  a.u64(d.total);
  a.u16(d.shift);
  a.u32(d.unconfirmed);
  a.fixed(d.first_unconfirmed);
  a.u32(d.registration);
  a.flag(d.queued);
  a.flag(d.confirmed);
  a.fixed(d.confirmed_at);
  a.fixed(d.fpo);
}

template <typename A, typename C>
void counters_section(A& a, C& c) {
  a.u32(c.receipts);
  for (auto& o : c.operations) {
    a.u32(o.count);
    a.u64(o.total);
    a.u64(o.cash);
    a.u64(o.electronic);
    a.u64(o.prepayment);
    a.u64(o.postpayment);
    a.u64(o.other);
    for (auto& v : o.vat) a.u64(v);
  }
  a.u32(c.corrections);
  for (auto& o : c.correction_operations) {
    a.u32(o.count);
    a.u64(o.total);
  }
}

template <typename A, typename S>
void marking_section(A& a, S& s) {
  a.list(s.marking_table, [](A& a, auto& e) {
    a.u8(e.type);
    a.bytes(e.code);
    a.u8(e.result);
  });
  a.index(s.marked_pending);
  a.list(s.marked_used, [](A& a, auto& u) { a.index(u); });
  a.bytes(s.marked_extra);
  a.flag(s.marked_extra_sent);
  const int table = static_cast<int>(s.marking_table.size());
  a.check(s.marked_pending >= -1 && s.marked_pending < table);
  for (int u : s.marked_used) a.check(u >= 0 && u < table);
}

template <typename A, typename S>
void ofd_section(A& a, S& s) {
  a.u32(s.reading_fd);
  a.u8(s.ofd_bits);
}

template <typename A, typename S>
void marking_check_section(A& a, S& s) {
  auto& m = s.marking;
  a.u8(m.state);
  a.check(m.state <= 4);
  a.u8(m.type);
  a.bytes(m.code);
  a.u8(m.result);
  a.u32(m.request_number);
  a.bytes(m.request);
  a.bytes(m.request_time);
  a.flag(m.answered);
  a.u8(m.processing);
  a.u8(m.results);
  a.flag(m.has_status);
  a.u8(m.status_info);
  a.bytes(m.answer_tlv);
  a.u32(m.requests);
  a.bytes(s.marked_code);
  a.list(s.marked_items, [](A& a, auto& i) { a.bytes(i); });
}

template <typename A, typename S>
void notifications_section(A& a, S& s) {
  a.list(s.notifications, [](A& a, auto& x) {
    a.u32(x.number);
    a.fixed(x.date_time);
    a.bytes(x.bytes);
  });
  a.u32(s.notifications_formed);
  a.u8(s.notification_state);
  a.check(s.notification_state <= 2);
  a.u32(s.notification_reading);
  a.list(s.unload, [](A& a, auto& u) { a.u32(u); });
  a.index(s.unload_current);
  a.check(s.unload_current >= -1 && s.unload_current < static_cast<int>(s.unload.size()));
}

template <typename A, typename S>
void errors_section(A& a, S& s) {
  a.u32(s.error_count);
  // Never more entries than were recorded, nor than the drive keeps.
  const std::uint32_t most =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(kErrorHistoryKept), s.error_count);
  a.list(
      s.errors,
      [](A& a, auto& e) {
        a.u8(e.status);
        a.u8(e.command);
        a.u32(e.time);
        a.u32(e.fd);
        a.u16(e.shift);
        a.u16(e.length);
        a.bytes(e.data);
        a.check(e.data.size() <= 1024);
      },
      most);
}

bool read_section(std::uint16_t id, Reader& r, DriveState& s, std::string& error) {
  switch (id) {
    case kIdentity:
      identity_section(r, s.identity);
      break;
    case kCore:
      core_section(r, s);
      break;
    case kRegistration:
      registration_section(r, s.registrations.emplace_back());
      break;
    case kOpenDocument:
      open_document_section(r, s.open);
      break;
    case kDocument: {
      StoredDocument& d = s.documents.emplace_back();
      document_section(r, d);
      if (d.fd != s.documents.size()) {
        error = "document numbers out of order";
        return false;
      }
      break;
    }
    case kShiftCounters:
      counters_section(r, s.shift_counters);
      break;
    case kDriveCounters:
      counters_section(r, s.drive_counters);
      break;
    case kMarking:
      marking_section(r, s);
      break;
    case kOfd:
      ofd_section(r, s);
      break;
    case kMarkingCheck:
      marking_check_section(r, s);
      break;
    case kNotifications:
      notifications_section(r, s);
      break;
    case kErrors:
      errors_section(r, s);
      break;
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
  w.section(kIdentity, [&] { identity_section(w, s.identity); });
  w.section(kCore, [&] { core_section(w, s); });
  for (const auto& g : s.registrations) w.section(kRegistration, [&] { registration_section(w, g); });
  w.section(kOpenDocument, [&] { open_document_section(w, s.open); });
  for (const auto& d : s.documents) w.section(kDocument, [&] { document_section(w, d); });
  w.section(kShiftCounters, [&] { counters_section(w, s.shift_counters); });
  w.section(kDriveCounters, [&] { counters_section(w, s.drive_counters); });
  w.section(kMarking, [&] { marking_section(w, s); });
  w.section(kOfd, [&] { ofd_section(w, s); });
  w.section(kMarkingCheck, [&] { marking_check_section(w, s); });
  w.section(kNotifications, [&] { notifications_section(w, s); });
  w.section(kErrors, [&] { errors_section(w, s); });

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
  AtomicWriteOptions options;
  options.newFileMode = 0600;
  return writeFileAtomic(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &error,
                         options) == rc::Ok;
}

}  // namespace fnstand::sim

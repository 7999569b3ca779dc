/*
 * Serialises the drive state into a checksummed snapshot and keeps it current through a journal of
 * changed sections. The same templated functions encode with a Writer and decode with a Reader, so
 * both directions share one field order. StateStore loads a snapshot, replays the journal bound to
 * it by size and CRC, and on commit appends a record of the small parts whose bytes changed plus
 * new and touched documents. An outgrown journal or a fallen document count leads to a new
 * snapshot and an empty journal. commit() needs a successful load() or create() first; storage
 * goes through StateMedium, here over files or memory.
 */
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
#include "base/unique_fd.h"
#include "tlv/crc.h"

namespace fnstand::sim {

namespace {

// Compared whole before any other field is read. The file's CRC does not cover it, since that
// starts at offset 16.
constexpr std::uint8_t kSignature[16] = {'f', 'n', 's', 'i',  'm',  '-',  'd', 'r',
                                         'i', 'v', 'e', '\r', '\n', 0x1a, 0,   0};
// Signature, format version and payload length. With the CRC behind the payload, the smallest file
// that parse_image() looks into has 28 bytes.
constexpr std::size_t kHeader = 16 + 4 + 4;
// A state file larger than this is not ours (the archive's 250000 documents stay well below).
constexpr std::uint64_t kMaxPayload = 1ull << 32;

// These numbers are stored in the snapshot and in journal records, so renumbering one makes
// existing files unreadable.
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
  kRegistrations = 13,  // journal only: the whole list of registrations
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
  // No length goes in front, so N is part of the format: another array size shifts every field
  // after it.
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
  // Present so that the section functions can state their rules without knowing which archive they
  // run on.
  void check(bool) {}
  // {id 16, length 32, body}, the length filled in after the body.
  template <typename Body>
  void section(std::uint16_t id, Body body) {
    u16(id);
    u32(0);
    // An offset, not a pointer, because the body appends to the same `out` and may reallocate it.
    // The length sits in the four bytes just before `at`; a body of 300 bytes gets 2C 01 00 00.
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
  // at_ never passes n_, so the subtraction cannot wrap, while at_ + k could for a huge k. Once
  // `bad` is set every later take fails too, so callers may read a whole section and test the flag
  // once at the end.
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
  // A byte other than 0 or 1 is treated as damage rather than as true.
  void flag(bool& b) {
    const std::uint8_t v = static_cast<std::uint8_t>(le(1));
    if (v > 1) bad = true;
    b = v == 1;
  }
  // Accepts whatever byte it finds, so a section that needs a known enumerator has to follow it
  // with check().
  template <typename E>
  void code(E& v) {
    v = static_cast<E>(le(1));
  }
  // take() compares the stored length with the bytes left before the vector is built, so a damaged
  // length cannot cause a huge allocation.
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
    // Elements are added behind whatever `v` already holds. The caller must therefore pass an
    // empty list, which is why apply_section() clears lists before a replayed section is read.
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
  // The order and width of these calls are the file layout, here and in the sections below.
  // Adding, removing or moving a field changes what older files mean, which kStateFormatVersion
  // has to reflect.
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

// Holds only numbers, flags and fixed arrays, each of them overwritten on reading, so a replayed
// section needs no reset beforehand.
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

// Serves both files: the snapshot wraps each registration in its own section, while the journal
// writes them as elements of one list. A change here alters both layouts.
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

// `fd` is not checked here, because the rule differs by caller: a snapshot demands the exact next
// number, a journal record may also name a document already held.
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

// Neither array has a count in front, so their sizes must be the same when writing and reading.
// Shift and drive counters share this layout and differ only in the section id.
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
  // The indexes can be judged only after the table has been read. With three entries,
  // marked_pending may be -1 (none) to 2 and each marked_used 0 to 2.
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

// unload_current points into `unload`, so its check follows the list; for an empty list only -1
// passes.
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
  // Read first because it bounds the list: with 3 recorded errors, a list count of 4 marks the
  // section bad before an entry is read.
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

// Decodes one section body into `s`. Lists and repeated sections append, so `s` must be fresh or
// have had the part emptied by apply_section(). On false, `s` may hold a half-read section and is
// to be thrown away.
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
      // Documents are looked up as documents[fd - 1], so the first must carry number 1 and each
      // next one more, without gaps. The new element is already in the vector, hence the plain
      // comparison with size().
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
  // Leftover bytes are refused like an overrun: a body written with more fields than this code
  // reads would otherwise pass with its tail silently lost.
  if (r.bad || !r.done()) {
    error = "section " + std::to_string(id) + " is malformed";
    return false;
  }
  return true;
}

// Reads errno, so call it straight after the failed system call, before anything else can change
// the value.
std::string errno_text(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Builds the payload first, since its length goes into the header. Registrations and documents get
// one section each, in order; their position gives them their one-based number on reading.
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
  // Covers version, length and payload. With a payload of 100 bytes the file has 128, and the CRC
  // runs over 108 of them from offset 16. These last four bytes also tie a journal to this
  // snapshot.
  const std::uint32_t crc = crc32(file.data() + 16, file.size() - 16);
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  return file;
}

namespace {

// The snapshot's sections into `s`, without the checks of the whole state.
bool parse_image(std::span<const std::uint8_t> bytes, DriveState& s, std::string& error) {
  // The size test comes first, as the signature comparison and the header read below rely on those
  // bytes being there.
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
  // The length had to be checked before this, because it locates the CRC. The version is judged
  // only afterwards, so a damaged version field is reported as damage and not as an unsupported
  // format.
  if (crc32(bytes.data() + 16, 8 + length) != tail.u32()) {
    error = "state file checksum mismatch (damaged)";
    return false;
  }
  if (version != kStateFormatVersion) {
    error = "state file format version " + std::to_string(version) + " is not supported";
    return false;
  }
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
    // A reader limited to this one body: a malformed section cannot run on into the next, and
    // read_section() can tell whether the body was used up.
    Reader section(body, n);
    if (id == kRegistrations) {
      error = "unknown section " + std::to_string(id) + " (written by a newer fnsim?)";
      return false;
    }
    if (!read_section(id, section, s, error)) return false;
    identity |= id == kIdentity;
    core |= id == kCore;
  }
  // Only these two sections are required. Another that is absent leaves its part of the state at
  // the defaults.
  if (!identity || !core) {
    error = "state file lacks the drive's identity";
    return false;
  }
  return true;
}

// What a sound state holds across its parts; a snapshot and a replayed journal both pass here.
bool validate(const DriveState& s, std::string& error) {
  // Document numbers are one-based: with 5 documents a registration may name 1 to 5. The whole
  // check waits until every record is replayed, because registrations come before the documents
  // they refer to, in a snapshot as in a record, and a state in between could fail it.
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
  // `registration` is a one-based position in s.registrations. It must be valid for types 1 and
  // 11; for other types it is not looked at.
  for (const auto& d : s.documents)
    if ((d.type == 1 || d.type == 11) && (d.registration == 0 || d.registration > s.registrations.size())) {
      error = "registration report " + std::to_string(d.fd) + " without its registration";
      return false;
    }
  if (s.reading_fd > s.documents.size()) {
    error = "message reading refers to a missing document";
    return false;
  }
  return true;
}

}  // namespace

// Decodes into a local state and moves it out only when all checks pass, so on failure the
// caller's state is unchanged.
bool decode_state(const std::vector<std::uint8_t>& bytes, DriveState& state, std::string& error) {
  DriveState s;
  if (!parse_image(bytes, s, error) || !validate(s, error)) return false;
  state = std::move(s);
  return true;
}

// Reads the snapshot alone and does not replay a journal lying beside it; StateStore::load() does
// that. A missing file is an outcome of its own and leaves `error` untouched, and `state` changes
// only on Loaded.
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

// Leaves an existing journal in place. Its header names the size and CRC of the snapshot it was
// started for, so StateStore::load() passes it over once either differs.
bool save_state_file(const std::string& path, const DriveState& state, std::string& error) {
  const std::vector<std::uint8_t> bytes = encode_state(state);
  AtomicWriteOptions options;
  options.newFileMode = 0600;
  return writeFileAtomic(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &error,
                         options) == rc::Ok;
}

// ---------------------------------------------------------------------------------------------
// The journal

namespace {

constexpr std::uint8_t kJournalSignature[16] = {'f', 'n', 's', 'i', 'm', '-',  'j',  'o',
                                                'u', 'r', 'n', 'a', 'l', '\r', '\n', 0x1a};
// Checked apart from kStateFormatVersion, though records reuse the snapshot's section bodies: a
// changed section layout affects both files.
constexpr std::uint32_t kJournalVersion = 1;
// Signature, version, the snapshot's length (64) and CRC-32.
constexpr std::size_t kJournalHeader = 16 + 4 + 8 + 4;
// Around each record: its length and the length's complement (a damaged length is told from a
// record cut short), and after the sections a CRC-32 over all before it.
constexpr std::size_t kRecordHead = 8;
// What a record costs beyond its sections: 50 bytes of sections take 62 in the journal.
constexpr std::size_t kRecordFrame = kRecordHead + 4;

// The small parts of the state, each kept whole in a record when its bytes changed. The
// documents are the large part and go one by one.
enum Part : std::size_t {
  // Positions in StateStore's parts_ and never written out, so unlike the section ids they may be
  // reordered, as long as kParts stays last.
  kPartIdentity,
  kPartCore,
  kPartRegistrations,
  kPartOpen,
  kPartShiftCounters,
  kPartDriveCounters,
  kPartMarking,
  kPartOfd,
  kPartMarkingCheck,
  kPartNotifications,
  kPartErrors,
  kParts
};

// Returns a complete section, head included. commit() compares it with the remembered bytes to
// detect a change and, if they differ, copies it into the record as it is. A new part needs its
// own case, since the default encodes the errors.
std::vector<std::uint8_t> encode_part(std::size_t part, const DriveState& s) {
  Writer w;
  switch (part) {
    case kPartIdentity:
      w.section(kIdentity, [&] { identity_section(w, s.identity); });
      break;
    case kPartCore:
      w.section(kCore, [&] { core_section(w, s); });
      break;
    case kPartRegistrations:
      // One section for the whole list, count in front, so that replay can replace the list;
      // single sections could only add to it.
      w.section(kRegistrations, [&] {
        w.list(s.registrations, [](Writer& a, const Registration& g) { registration_section(a, g); });
      });
      break;
    case kPartOpen:
      w.section(kOpenDocument, [&] { open_document_section(w, s.open); });
      break;
    case kPartShiftCounters:
      w.section(kShiftCounters, [&] { counters_section(w, s.shift_counters); });
      break;
    case kPartDriveCounters:
      w.section(kDriveCounters, [&] { counters_section(w, s.drive_counters); });
      break;
    case kPartMarking:
      w.section(kMarking, [&] { marking_section(w, s); });
      break;
    case kPartOfd:
      w.section(kOfd, [&] { ofd_section(w, s); });
      break;
    case kPartMarkingCheck:
      w.section(kMarkingCheck, [&] { marking_check_section(w, s); });
      break;
    case kPartNotifications:
      w.section(kNotifications, [&] { notifications_section(w, s); });
      break;
    default:
      w.section(kErrors, [&] { errors_section(w, s); });
      break;
  }
  // A member of a local object is not moved on return by itself; without std::move the buffer
  // would be copied.
  return std::move(w.out);
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Has no bounds check: the caller must have made sure that n bytes are there.
std::uint64_t get_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// One section of a change record into `s`: a small part replaces what the state held, a
// document replaces its earlier version or follows the last one.
bool apply_section(std::uint16_t id, Reader& r, DriveState& s, std::string& error) {
  // Parts with lists are emptied before read_section() reads them, or a replay would append the
  // new entries to the old. Parts that need no reset take the default branch and are simply
  // overwritten.
  switch (id) {
    case kRegistrations:
      s.registrations.clear();
      r.list(s.registrations, [](Reader& a, Registration& g) { registration_section(a, g); });
      if (r.bad || !r.done()) {
        error = "registrations of a journal record are malformed";
        return false;
      }
      return true;
    case kDocument: {
      StoredDocument d;
      document_section(r, d);
      if (r.bad || !r.done()) {
        error = "document of a journal record is malformed";
        return false;
      }
      // With 10 documents held, numbers 1 to 10 replace, 11 appends, and 0 or 12 is refused. This
      // keeps documents[fd - 1] the document numbered fd.
      if (d.fd == 0 || d.fd > s.documents.size() + 1) {
        error = "journal record holds document " + std::to_string(d.fd) + " out of order";
        return false;
      }
      if (d.fd == s.documents.size() + 1)
        s.documents.push_back(std::move(d));
      else
        s.documents[d.fd - 1] = std::move(d);
      return true;
    }
    // read_section() would append it to the registrations already held instead of replacing them.
    case kRegistration:
      error = "journal record holds a single registration";
      return false;
    case kIdentity:
      s.identity = {};
      break;
    case kOpenDocument:
      s.open = {};
      break;
    case kMarking:
      s.marking_table.clear();
      s.marked_used.clear();
      break;
    case kMarkingCheck:
      s.marked_items.clear();
      break;
    case kNotifications:
      s.notifications.clear();
      s.unload.clear();
      break;
    case kErrors:
      s.errors.clear();
      break;
    default:
      break;
  }
  return read_section(id, r, s, error);
}

// Walks the same id, length, body framing as a snapshot's payload. Earlier sections stay applied
// when a later one fails, so load() runs it on a local state that it discards on error.
bool apply_record(const std::uint8_t* p, std::size_t n, DriveState& s, std::string& error) {
  Reader r(p, n);
  while (!r.done()) {
    const std::uint16_t id = r.u16();
    const std::uint32_t k = r.u32();
    const std::uint8_t* body = r.take(k);
    if (r.bad) {
      error = "section overruns its journal record";
      return false;
    }
    Reader section(body, k);
    if (!apply_section(id, section, s, error)) return false;
  }
  return true;
}

// Closes the journal's append descriptor with the plain system call.
class PlainCloser : public FdCloser {
 public:
  int close(int fd) override { return ::close(fd); }
};
PlainCloser g_closer;

class FileMedium : public StateMedium {
 public:
  // journal_path_ is built from path_, not from the parameter already moved from. This depends on
  // path_ being declared before it.
  explicit FileMedium(std::string path) : path_(std::move(path)), journal_path_(path_ + ".journal") {}

  LoadResult read(StatePart part, std::vector<std::uint8_t>& bytes, std::string& error) override {
    const std::string& path = of(part);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // Kept apart from other failures because load() goes on without a journal, but not with one
      // it cannot read.
      if (errno == ENOENT) return LoadResult::Missing;
      error = errno_text("cannot open", path);
      return LoadResult::IoError;
    }
    std::string reason;
    std::string text;
    // The snapshot of a full archive is some hundred megabytes; anything near 4 GiB is not ours.
    if (read_regular_file(path, text, kMaxPayload + 64, reason) != FileRead::Ok) {
      error = "cannot read " + path + ": " + reason;
      return LoadResult::IoError;
    }
    bytes.assign(text.begin(), text.end());
    return LoadResult::Loaded;
  }

  bool replace(StatePart part, std::span<const std::uint8_t> bytes, std::string& error) override {
    // The kept descriptor refers to the journal being replaced. Dropping it makes the next append
    // open the new one.
    if (part == StatePart::Journal) fd_.reset();
    AtomicWriteOptions options;
    options.newFileMode = 0600;  // both parts hold the drive's secret or its documents
    return writeFileAtomic(of(part), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &error,
                           options) == rc::Ok;
  }

  bool append(std::span<const std::uint8_t> bytes, std::string& error) override {
    // A state file made read-only is a drive frozen on purpose: its changes are refused.
    struct stat st {};
    // The journal is a separate file, so the state file's mode would not by itself stop writes to
    // it. Asked on every append, so a change of mode takes effect at the next commit: 0444
    // refuses, 0644 does not.
    if (::stat(path_.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) {
      error = path_ + " is read-only";
      return false;
    }
    if (!fd_.valid()) {
      // Without O_CREAT a missing journal is an error: start_journal() has to write the header
      // before a record may follow. O_APPEND puts each write at the current end, also after a cut.
      const int fd = ::open(journal_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        error = errno_text("cannot open", journal_path_);
        return false;
      }
      fd_ = UniqueFd(g_closer, fd);
    }
    // One write for the whole record: a crash leaves it whole or cut short, and a cut record
    // at the end is dropped on load.
    std::size_t done = 0;
    // Continues after a partial write and repeats an interrupted one. A result of 0 counts as
    // failure, since looping on it might never end.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = errno_text("cannot write", journal_path_);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    // Success is reported only after the record is flushed. fdatasync also flushes the new file
    // size, which is needed to read the record back.
    if (::fdatasync(fd_.get()) != 0) {
      error = errno_text("cannot sync", journal_path_);
      return false;
    }
    return true;
  }

  bool truncate(std::uint64_t size, std::string& error) override {
    // Closes the append descriptor and cuts through one of its own, which `owner` closes on every
    // return. The next append() opens the journal again.
    fd_.reset();
    const int fd = ::open(journal_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      error = errno_text("cannot open", journal_path_);
      return false;
    }
    UniqueFd owner(g_closer, fd);
    // Synced before success is reported, because later records are placed at the new end.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0) {
      error = errno_text("cannot cut", journal_path_);
      return false;
    }
    return true;
  }

 private:
  const std::string& of(StatePart part) const { return part == StatePart::Snapshot ? path_ : journal_path_; }

  std::string path_;
  std::string journal_path_;
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<StateMedium> file_medium(const std::string& path) {
  return std::make_unique<FileMedium>(path);
}

// The two flags tell a part never written, reported as Missing, from one that is there but empty.
LoadResult MemoryMedium::read(StatePart part, std::vector<std::uint8_t>& bytes, std::string&) {
  const bool has = part == StatePart::Snapshot ? has_snapshot : has_journal;
  if (!has) return LoadResult::Missing;
  bytes = part == StatePart::Snapshot ? snapshot : journal;
  return LoadResult::Loaded;
}

bool MemoryMedium::replace(StatePart part, std::span<const std::uint8_t> bytes, std::string&) {
  (part == StatePart::Snapshot ? has_snapshot : has_journal) = true;
  (part == StatePart::Snapshot ? snapshot : journal).assign(bytes.begin(), bytes.end());
  return true;
}

// Like the file medium, it wants the journal created by replace() first.
bool MemoryMedium::append(std::span<const std::uint8_t> bytes, std::string& error) {
  if (!has_journal) {
    error = "no journal";
    return false;
  }
  journal.insert(journal.end(), bytes.begin(), bytes.end());
  return true;
}

// Only ever shortens; resize() with a larger size would pad the journal with zeros.
bool MemoryMedium::truncate(std::uint64_t size, std::string&) {
  if (size < journal.size()) journal.resize(static_cast<std::size_t>(size));
  return true;
}

// The header alone: 16 + 4 + 8 + 4 = 32 bytes.
std::uint64_t StateStore::empty_journal_bytes() {
  return kJournalHeader;
}

// Sets the baseline the next commit() compares against, so call it only with a state that is
// already stored. The small parts are kept as bytes, the documents merely as a count; a change
// inside a kept document is therefore noticed only through `touched`.
void StateStore::remember(const DriveState& state) {
  parts_.resize(kParts);
  for (std::size_t p = 0; p < kParts; ++p) parts_[p] = encode_part(p, state);
  documents_ = state.documents.size();
  ready_ = true;
}

// Replaces the journal with a bare header: version at offset 16, snapshot size at 20, its CRC at
// 28, where load() looks for them. Earlier records go with the old journal, so the snapshot must
// already hold their changes.
bool StateStore::start_journal(std::uint64_t snapshot_size, std::uint32_t snapshot_crc, std::string& error) {
  std::vector<std::uint8_t> head(kJournalSignature, kJournalSignature + 16);
  put_le(head, kJournalVersion, 4);
  put_le(head, snapshot_size, 8);
  put_le(head, snapshot_crc, 4);
  if (!medium_.replace(StatePart::Journal, head, error)) return false;
  journal_size_ = head.size();
  return true;
}

LoadResult StateStore::load(DriveState& state, std::string& error) {
  // Cleared first, so that after a failed load commit() refuses to write on top of a state that
  // was never read.
  ready_ = false;
  std::vector<std::uint8_t> bytes;
  const LoadResult snapshot = medium_.read(StatePart::Snapshot, bytes, error);
  if (snapshot != LoadResult::Loaded) return snapshot;
  DriveState s;
  // Only the form is checked here; validate() has to wait for the journal's changes.
  if (!parse_image(bytes, s, error)) return LoadResult::Damaged;
  snapshot_size_ = bytes.size();
  // The file ends with its CRC, and parse_image() has already made sure of the length and the
  // match.
  snapshot_crc_ = static_cast<std::uint32_t>(get_le(bytes.data() + bytes.size() - 4, 4));

  std::vector<std::uint8_t> journal;
  const LoadResult j = medium_.read(StatePart::Journal, journal, error);
  if (j == LoadResult::IoError) return j;
  // It also stays 0 for a journal that belongs to another snapshot, so the next commit replaces
  // that one with a fresh header.
  journal_size_ = 0;  // no journal yet (a state file of an earlier fnsim): the first commit starts it
  if (j == LoadResult::Loaded) {
    if (journal.size() < kJournalHeader ||
        !std::equal(kJournalSignature, kJournalSignature + 16, journal.begin())) {
      error = "the journal beside the state file is not a virtual drive journal";
      return LoadResult::Damaged;
    }
    const std::uint32_t version = static_cast<std::uint32_t>(get_le(journal.data() + 16, 4));
    if (version != kJournalVersion) {
      error = "journal format version " + std::to_string(version) + " is not supported";
      return LoadResult::Damaged;
    }
    // A journal of an older snapshot: the compaction that replaced the snapshot stopped before
    // it started the new journal; the snapshot already holds every change of it.
    if (get_le(journal.data() + 20, 8) == snapshot_size_ && get_le(journal.data() + 28, 4) == snapshot_crc_) {
      std::size_t at = kJournalHeader;
      while (at < journal.size()) {
        const std::size_t left = journal.size() - at;
        if (left < kRecordHead) break;  // cut short by a crash
        const std::uint32_t length = static_cast<std::uint32_t>(get_le(journal.data() + at, 4));
        // A length of 300 is stored as 0000012C with FFFFFED3 behind it. get_le() returns 64 bits,
        // so the inverted value has its upper half set and must be narrowed before comparing.
        if (length != static_cast<std::uint32_t>(~get_le(journal.data() + at + 4, 4))) {
          error = "journal record at offset " + std::to_string(at) + " has a damaged length";
          return LoadResult::Damaged;
        }
        const std::size_t n = length;
        // The first test keeps the second subtraction from wrapping. With 40 bytes left, a length
        // of 28 leaves exactly 4 for the CRC and fits; 29 leaves 3 and counts as cut short.
        if (n > left - kRecordHead || left - kRecordHead - n < 4) break;  // cut short by a crash
        const std::uint32_t crc = crc32(journal.data() + at, kRecordHead + n);
        if (crc != get_le(journal.data() + at + kRecordHead + n, 4)) {
          // Only a record ending exactly at the journal's end can be an unfinished write. One with
          // more bytes behind it had been completed before, so a mismatch there is damage and the
          // load fails.
          if (at + kRecordFrame + n == journal.size()) break;  // the last record, partly on disk
          error = "journal record at offset " + std::to_string(at) + " is damaged";
          return LoadResult::Damaged;
        }
        if (!apply_record(journal.data() + at + kRecordHead, n, s, error)) {
          error = "journal record at offset " + std::to_string(at) + ": " + error;
          return LoadResult::Damaged;
        }
        at += kRecordFrame + n;
      }
      // The leftover must go before anything is appended, or the next record would land behind it
      // and be unreachable on the following load. dropped_ keeps the number of bytes given up.
      if (at < journal.size()) {
        dropped_ = journal.size() - at;
        if (!medium_.truncate(at, error)) return LoadResult::IoError;
      }
      journal_size_ = at;
    }
  }
  if (!validate(s, error)) return LoadResult::Damaged;
  // Has to come before the move, which takes the contents out of `s`.
  remember(s);
  state = std::move(s);
  return LoadResult::Loaded;
}

// compact() counts itself, so the counter is set back: the first snapshot is not a compaction.
bool StateStore::create(const DriveState& state, std::string& error) {
  if (!compact(state, error)) return false;
  compactions_ = 0;
  return true;
}

// The snapshot goes first. A stop between the two steps leaves a journal whose header does not
// match, and load() skips it. In the reverse order the old records would be gone while the old
// snapshot still needed them.
bool StateStore::compact(const DriveState& state, std::string& error) {
  const std::vector<std::uint8_t> image = encode_state(state);
  if (!medium_.replace(StatePart::Snapshot, image, error)) return false;
  snapshot_size_ = image.size();
  snapshot_crc_ = static_cast<std::uint32_t>(get_le(image.data() + image.size() - 4, 4));
  if (!start_journal(snapshot_size_, snapshot_crc_, error)) return false;
  ++compactions_;
  remember(state);
  return true;
}

// Stores the difference between `state` and the remembered baseline as one record, so after a
// crash it counts whole or not at all. `touched` lists one-based numbers of kept documents that
// were altered; new ones are found by themselves. A record can replace or append documents but not
// remove them, hence the full snapshot when there are fewer.
bool StateStore::commit(const DriveState& state, std::span<const std::uint32_t> touched, std::string& error) {
  if (!ready_) {
    error = "the state store was neither loaded nor created";
    return false;
  }
  // Fewer documents than kept: the drive was reset; its new state replaces the old whole.
  if (state.documents.size() < documents_) return compact(state, error);
  if (journal_size_ == 0 && !start_journal(snapshot_size_, snapshot_crc_, error)) return false;

  // Eight bytes held free for the length and its complement, filled in once the sections are
  // complete.
  std::vector<std::uint8_t> record(kRecordHead, 0);
  // Held back until the append succeeds, so that after a failed one parts_ still describes what is
  // stored and a later comparison finds the change again.
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> changed;
  for (std::size_t p = 0; p < kParts; ++p) {
    std::vector<std::uint8_t> bytes = encode_part(p, state);
    if (bytes == parts_[p]) continue;
    record.insert(record.end(), bytes.begin(), bytes.end());
    changed.emplace_back(p, std::move(bytes));
  }
  Writer docs;
  // Numbers beyond documents_ are skipped because the loop below writes those documents anyway.
  // With 10 kept, 11 present and `touched` holding 3 and 11, each of the two is written once.
  for (std::uint32_t fd : touched)
    if (fd >= 1 && fd <= documents_)
      docs.section(kDocument, [&] { document_section(docs, state.documents[fd - 1]); });
  for (std::size_t i = documents_; i < state.documents.size(); ++i)
    docs.section(kDocument, [&] { document_section(docs, state.documents[i]); });
  record.insert(record.end(), docs.out.begin(), docs.out.end());
  if (record.size() == kRecordHead) return true;  // nothing the store keeps has changed

  const std::uint32_t n = static_cast<std::uint32_t>(record.size() - kRecordHead);
  for (int i = 0; i < 4; ++i) {
    record[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    record[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(~n >> (8 * i));
  }
  // The CRC is computed before put_le() appends it, so it covers the head and the sections but not
  // itself, as load() expects.
  put_le(record, crc32(record.data(), record.size()), 4);
  if (!medium_.append(record, error)) {
    // Leave no cut record behind a later one; the caller stops answering anyway.
    std::string ignored;
    medium_.truncate(journal_size_, ignored);
    return false;
  }
  // Advanced only after a successful append, so it marks the end of the last whole record, where a
  // failed append is cut back to.
  journal_size_ += record.size();
  for (auto& [p, bytes] : changed) parts_[p] = std::move(bytes);
  documents_ = state.documents.size();
  // With a floor of 1000 and a snapshot of 5000 bytes, compaction starts once the journal passes
  // 5000. Rewriting a large snapshot is thus spread over at least as many journal bytes, and the
  // floor keeps a tiny one from being rewritten all the time.
  if (journal_size_ > std::max(floor_, snapshot_size_)) return compact(state, error);
  return true;
}

}  // namespace fnstand::sim

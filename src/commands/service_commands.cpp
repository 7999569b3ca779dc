/*
 * Reads the drive's error history and sends the two debug commands. History requests differ by
 * parameters: none gives the summary block, an index with part 0 a fixed record, an index with
 * part 1 raw data. Summary and data share history_block and return bytes; a caller passes the
 * summary to decode_error_summary for its fields. The debug commands hold a MaskedRequest during
 * the exchange to hide their access values.
 */
#include "commands/service_commands.h"

#include <algorithm>
#include <cstring>

#include "commands/catalogue.h"
#include "commands/command_support.h"
#include "commands/fn_command.h"

namespace fnstand {

using command_support::decode_exact;

namespace {

constexpr std::uint8_t kSummarySignature[4] = {0x41, 0x4D, 0x4F, 0x52};
// One less than ErrorSummary::release, which needs room for the terminator.
constexpr std::size_t kReleaseField = 11;
constexpr std::size_t kClearAccessBytes = 1;
constexpr std::size_t kSetTimeAccessBytes = 4;

ResultCode history_block(DriveLink& link, const RequestBuilder& req, std::uint8_t* out, std::size_t capacity,
                         std::size_t& length) {
  // A null buffer is accepted only with zero capacity.
  if (capacity > 0 && !out) return rc::BadParameters;
  std::size_t got = 0;
  const ResultCode r = FnCommand(link, cmd::GetLastErr, req.data(), req.size(), out,
                                 std::min(capacity, kErrorHistoryMax), &got);
  if (r == rc::Ok) length = got;
  return r;
}

}  // namespace

ResultCode decode(const std::uint8_t* p, std::size_t n, ErrorRecord& out) {
  return decode_exact(p, n, out, [](ByteReader& r, ErrorRecord& s) {
    // The first four bytes are not kept; with the 24 bytes of fields below they make up the 28 of
    // kSize.
    r.skip(4);
    s.sequence = r.u16();
    s.global_code = r.u32();
    s.drive_code = r.u8();
    s.crypto_code = r.u32();
    s.time = r.u32();
    s.document = r.u32();
    s.shift = r.u16();
    s.length = r.u16();
    s.command = r.u8();
  });
}

bool has_error_summary(const std::uint8_t* p, std::size_t n) {
  // The null and length tests must precede memcmp, which reads four bytes.
  return p && n >= sizeof kSummarySignature &&
         std::memcmp(p, kSummarySignature, sizeof kSummarySignature) == 0;
}

ResultCode decode_error_summary(const std::uint8_t* p, std::size_t n, ErrorSummary& out) {
  if (!has_error_summary(p, n)) return rc::FrameFormat;
  ByteReader r(p, n);
  ErrorSummary s;
  r.skip(sizeof kSummarySignature);
  s.count = r.u16();
  char release[kReleaseField] = {};
  r.bytes(release, sizeof release);
  // The text ends at its zero byte, or fills the field.
  const std::size_t len =
      static_cast<std::size_t>(std::find(release, release + sizeof release, '\0') - release);
  std::memcpy(s.release, release, len);
  s.release[len] = '\0';
  // Two statements fix the reading order, which a single expression would leave open: 01h 02h must
  // give 0x0102.
  const std::uint8_t hi = r.u8();
  const std::uint8_t lo = r.u8();
  s.applet = static_cast<std::uint16_t>(hi << 8 | lo);
  s.ta1 = r.u8();
  s.current = r.u32();
  s.clock = r.date_time();
  s.battery_mv = r.u16();
  s.bad_pages = r.u32();
  s.fpa = r.u32();
  // One check covers all the reads above; until it passes, the values exist only in `s`.
  if (!r.ok()) return rc::FrameFormat;
  out = s;
  return rc::Ok;
}

ResultCode GetLastErr(DriveLink& link, std::uint8_t* out, std::size_t capacity, std::size_t& length) {
  return history_block(link, RequestBuilder{}, out, capacity, length);
}

ResultCode GetLastErr(DriveLink& link, std::uint16_t index, ErrorRecord& out) {
  RequestBuilder req;
  req.u16(index).u8(0);
  return FnQuery(link, cmd::GetLastErr, req.data(), req.size(), out);
}

ResultCode GetLastErrData(DriveLink& link, std::uint16_t index, std::uint8_t* out, std::size_t capacity,
                          std::size_t& length) {
  RequestBuilder req;
  req.u16(index).u8(1);
  return history_block(link, req, out, capacity, length);
}

ResultCode ClearDBG(DriveLink& link, const DebugAccess& access) {
  MaskedRequest mask(link, kClearAccessBytes);
  return FnCommand(link, cmd::ClearDBG, &access.clear_access, 1, nullptr, 0);
}

ResultCode DBG_SetDateTime(DriveLink& link, const DebugAccess& access, const DriveDateTime& at) {
  RequestBuilder req;
  // The access value goes first because the mask covers the leading four bytes.
  req.u32(access.set_time_access).date_time(at);
  // Must be built before the exchange and live until it returns.
  MaskedRequest mask(link, kSetTimeAccessBytes);
  return FnCommand(link, cmd::DBG_SetDateTime, req.data(), req.size(), nullptr, 0);
}

}  // namespace fnstand

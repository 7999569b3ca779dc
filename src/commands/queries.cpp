/*
 * Each function sends one catalogue command over the link and turns the answer into typed values.
 * Structured answers go straight through FnQuery into the caller's type. Answers of a few plain
 * bytes are taken into a local Raw of exact size and unpacked here, and texts of varying length go
 * through text_query, which adds the terminator. Failures come back unchanged before any result is
 * copied out of the locals, and no state is kept between calls.
 */
#include "commands/queries.h"

#include <cstring>

#include "commands/catalogue.h"
#include "commands/fn_command.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

// A one-field answer of an exact size.
template <std::size_t N>
struct Raw {
  // The exact answer length in bytes; decode refuses both shorter and longer answers.
  static constexpr std::size_t kSize = N;
  std::uint8_t bytes[N] = {};
};

template <std::size_t N>
ResultCode decode(const std::uint8_t* p, std::size_t n, Raw<N>& out) {
  // Checking for equality first keeps the copy inside both buffers, so callers may index all N
  // bytes without further checks.
  if (n != N) return rc::FrameFormat;
  std::memcpy(out.bytes, p, N);
  return rc::Ok;
}

// A text answer of at most `max` bytes, terminated after its length; `out` holds max + 1.
ResultCode text_query(DriveLink& link, const FnCommandInfo& info, const std::uint8_t* request,
                      std::size_t count, char* out, std::size_t max) {
  // The local buffer is sized for the longest text, so `max` must not exceed kOkpAddressMax. It
  // also leaves `out` untouched when the exchange fails.
  std::uint8_t answer[kOkpAddressMax] = {};
  std::size_t length = 0;
  const ResultCode r = FnCommand(link, info, request, count, answer, max, &length);
  if (r != rc::Ok) return r;
  // A text of exactly `max` bytes still fits, with its terminator in out[max]; one byte more would
  // put the terminator past the end.
  if (length > max) return rc::FrameFormat;
  std::memcpy(out, answer, length);
  out[length] = '\0';
  return rc::Ok;
}

}  // namespace

ResultCode ReqCurrShift(DriveLink& link, ShiftState& out) {
  return FnQuery(link, cmd::ReqCurrShift, nullptr, 0, out);
}

ResultCode GetMsgStatus(DriveLink& link, MsgStatus& out) {
  return FnQuery(link, cmd::GetMsgStatus, nullptr, 0, out);
}

ResultCode ReqStatus(DriveLink& link, FnStatus& out) {
  return FnQuery(link, cmd::ReqStatus, nullptr, 0, out);
}

ResultCode GetFM_Factory(DriveLink& link, char (&out)[17]) {
  // The answer has no terminator of its own to rely on: all 16 bytes are copied and index 16 of
  // the 17-byte array ends the string.
  Raw<16> raw;
  const ResultCode r = FnQuery(link, cmd::GetFM_Factory, nullptr, 0, raw);
  if (r != rc::Ok) return r;
  std::memcpy(out, raw.bytes, 16);
  out[16] = '\0';
  return rc::Ok;
}

ResultCode GetValidTime(DriveLink& link, ValidTime& out) {
  return FnQuery(link, cmd::GetValidTime, nullptr, 0, out);
}

ResultCode GetVersion(DriveLink& link, FnVersion& out) {
  return FnQuery(link, cmd::GetVersion, nullptr, 0, out);
}

ResultCode GetReqFM_Format(DriveLink& link, FfdFormat& out) {
  return FnQuery(link, cmd::GetReqFM_Format, nullptr, 0, out);
}

ResultCode GetReqKeyValid(DriveLink& link, const DriveDateTime& at, std::uint16_t& days) {
  RequestBuilder req;
  req.date_time(at);
  Raw<2> raw;
  const ResultCode r = FnQuery(link, cmd::GetReqKeyValid, req.data(), req.size(), raw);
  if (r != rc::Ok) return r;
  // Low byte first: 2Ch 01h gives 0x2C + 0x01 * 256 = 300.
  days = static_cast<std::uint16_t>(raw.bytes[0] | (raw.bytes[1] << 8));
  return rc::Ok;
}

ResultCode GetReqFreeMemory(DriveLink& link, std::uint32_t* archiveDocuments, std::uint32_t* bufferKbytes) {
  FreeMemory mem;
  const ResultCode r = FnQuery(link, cmd::GetReqFreeMemory, nullptr, 0, mem);
  if (r != rc::Ok) return r;
  // Either pointer may be null, and the query is sent even when both are.
  if (archiveDocuments) *archiveDocuments = mem.archive_documents;
  if (bufferKbytes) *bufferKbytes = mem.buffer_kbytes;
  return rc::Ok;
}

ResultCode VersionRelease(DriveLink& link, char (&out)[kVersionReleaseMax + 1], bool fromCp866) {
  // Zero-filled, so everything after the answer's length stays zero when the whole array is
  // converted or copied below.
  char text[kVersionReleaseMax + 1] = {};
  const ResultCode r = text_query(link, cmd::VersionRelease, nullptr, 0, text, kVersionReleaseMax);
  if (r != rc::Ok) return r;
  if (fromCp866) {
    char converted[kVersionReleaseMax + 1] = {};
    cp866_to_cp1251(converted, text, kVersionReleaseMax);
    std::memcpy(out, converted, sizeof converted);
  } else {
    std::memcpy(out, text, sizeof text);
  }
  // Ends the string even when the conversion fills all kVersionReleaseMax bytes.
  out[kVersionReleaseMax] = '\0';
  return rc::Ok;
}

ResultCode GetDateTime(DriveLink& link, std::uint32_t& seconds) {
  Raw<4> raw;
  const ResultCode r = FnQuery(link, cmd::GetDateTime, nullptr, 0, raw);
  if (r != rc::Ok) return r;
  // Raw<4> has already fixed the length, so this read cannot run short.
  ByteReader reader(raw.bytes, 4);
  seconds = reader.u32();
  return rc::Ok;
}

ResultCode GetVersionMod(DriveLink& link, VersionMod& out) {
  return FnQuery(link, cmd::GetVersionMod, nullptr, 0, out);
}

ResultCode GetLastDocCrypt(DriveLink& link, DocumentSign& out) {
  return FnQuery(link, cmd::GetLastDocCrypt, nullptr, 0, out);
}

ResultCode GetLastNumShift(DriveLink& link, LastShift& out) {
  return FnQuery(link, cmd::GetLastNumShift, nullptr, 0, out);
}

ResultCode GetCurrRegParam(DriveLink& link, CurrRegParam& out) {
  return FnQuery(link, cmd::GetCurrRegParam, nullptr, 0, out);
}

ResultCode Get_Notif_Status(DriveLink& link, NotifStatus& out) {
  return FnQuery(link, cmd::Get_Notif_Status, nullptr, 0, out);
}

ResultCode GetOKL_Status(DriveLink& link, std::uint8_t& state) {
  // The one-byte parameter selects what the drive reports: 0 here for the state, 1 in
  // GetOKL_Address for the address.
  const std::uint8_t request = 0;
  Raw<1> raw;
  const ResultCode r = FnQuery(link, cmd::GetOKL_Status, &request, 1, raw);
  if (r != rc::Ok) return r;
  state = raw.bytes[0];
  return rc::Ok;
}

ResultCode GetOKL_Address(DriveLink& link, char (&out)[kOkpAddressMax + 1]) {
  const std::uint8_t request = 1;
  return text_query(link, cmd::GetOKL_Address, &request, 1, out, kOkpAddressMax);
}

}  // namespace fnstand

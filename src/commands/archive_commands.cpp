/*
 * Reads archived documents, operator receipts and registration data from the drive, one command
 * per attempt. The public functions build the request and pass it to a shared helper: compact_read
 * for whole documents, tlv_block for the next element of a running read, fisk_param for a single
 * registration parameter. Fixed layouts go through a decoder that fills a local record and assigns
 * it last. The Root functions start a TLV read on the drive and the matching Next functions
 * continue it, so the position is kept by the drive and not here.
 */
#include "commands/archive_commands.h"

#include <algorithm>
#include <cstring>

#include "commands/catalogue.h"
#include "commands/fn_command.h"
#include "tlv/tlv.h"
#include "tlv/trace.h"

namespace fnstand {

namespace {

// A compact read: the document number, an answer of at most `max` bytes that holds at least
// its type byte.
ResultCode compact_read(DriveLink& link, const FnCommandInfo& info, std::uint32_t number, std::size_t max,
                        std::uint8_t* out, std::size_t capacity, std::size_t& length) {
  // Checked before anything is sent: a buffer of no bytes could not take even the type byte.
  if (!out || capacity == 0) return rc::BadParameters;
  RequestBuilder req;
  req.u32(number);
  std::size_t got = 0;
  // The smaller limit wins: a 100-byte buffer still accepts only 66 bytes for ReqDoc, and a
  // 20-byte buffer only 20.
  const ResultCode r = FnCommand(link, info, req.data(), req.size(), out, std::min(capacity, max), &got);
  if (r != rc::Ok) return r;
  // A success without a single byte has no document type for the caller to look at, so it counts
  // as a malformed answer.
  if (got == 0) return rc::FrameFormat;
  length = got;
  return rc::Ok;
}

// Attempts until the first success; a pause after every failed attempt lets a drive that is
// still writing its archive settle. The mutex is not held across the pauses.
template <typename Attempt>
ResultCode retried(DriveLink& link, Attempt attempt) {
  // Holds the last failure after the first pass; the initial value would be returned only if the
  // attempt count were zero.
  ResultCode r = rc::LinkFailed;
  for (int i = 0; i < kArchiveReadAttempts; ++i) {
    r = attempt();
    if (r == rc::Ok) return r;
    // The pause also follows the fifth failure, so a read that never succeeds sleeps 5 x 1000 ms
    // before it returns.
    link.clock().sleep_ms(kArchiveRetryPauseMs);
  }
  return r;
}

// A TLV block (46h, 47h): at most min(capacity, 1024) bytes, traced as it comes.
ResultCode tlv_block(DriveLink& link, const FnCommandInfo& info, TextOut& trace, std::uint8_t* out,
                     std::size_t capacity, std::size_t& length) {
  if (!out || capacity == 0) return rc::BadParameters;
  std::size_t got = 0;
  const ResultCode r = FnCommand(link, info, nullptr, 0, out, std::min(capacity, kTlvBlockMax), &got);
  if (r != rc::Ok) return r;
  // Only the bytes received are traced, not the whole buffer. An empty block is passed on as
  // success with length 0, unlike in compact_read.
  trace_block(trace, out, static_cast<std::uint32_t>(got));
  length = got;
  return rc::Ok;
}

// Shared by the current and the numbered registration; only the request differs. The answer is one
// element: tag, value length, value. It lands in a local buffer first, so out is written only once
// the element has been checked.
ResultCode fisk_param(DriveLink& link, const FnCommandInfo& info, TextOut& trace, const RequestBuilder& req,
                      std::uint16_t tag, char* out, std::size_t capacity, std::size_t& length) {
  if (!out) return rc::BadParameters;
  std::uint8_t work[kTlvBlockMax];
  std::size_t got = 0;
  const ResultCode r = FnCommand(link, info, req.data(), req.size(), work, sizeof work, &got);
  // Must be tested before the general failure return, or an absent parameter would be reported as
  // an error.
  if (r == rc::TlvEnd) {
    // The drive does not hold the parameter: an empty value.
    out[0] = '\0';
    length = 0;
    return rc::Ok;
  }
  if (r != rc::Ok) return r;
  ByteReader reader(work, got);
  const std::uint16_t answered = reader.u16();
  const std::uint16_t value_length = reader.u16();
  // The element must fill the answer exactly: a 12-byte value needs got = 16, that is 2 for the
  // tag, 2 for the length and 12 of value. Anything else is refused before work is indexed by
  // value_length.
  if (!reader.ok() || answered != tag || std::size_t{value_length} + 4 != got) return rc::Mismatch;
  const std::size_t n = std::min<std::size_t>(value_length, capacity);
  // Byte by byte, so a numeric value with zero bytes keeps its length.
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(work[4 + i]);
    // A zero byte bypasses the conversion, and a byte that does not convert to exactly one
    // character is copied as it is, so n input bytes give n output bytes.
    if (c == '\0' || cp866_to_cp1251(out + i, &c, 1) != 1) out[i] = c;
  }
  // With a value of capacity bytes or more this writes out[capacity], which is why the caller's
  // buffer needs capacity + 1 bytes.
  out[n] = '\0';
  // The trace shows the element as received, before conversion and without the cut to capacity.
  trace_block(trace, work, static_cast<std::uint32_t>(got));
  length = n;
  return rc::Ok;
}

}  // namespace

ResultCode ReqDoc(DriveLink& link, std::uint32_t number, std::uint8_t* out, std::size_t capacity,
                  std::size_t& length) {
  return compact_read(link, cmd::ReqDoc, number, kReqDocMax, out, capacity, length);
}

ResultCode ReqDocRetried(DriveLink& link, std::uint32_t number, std::uint8_t* out, std::size_t capacity,
                         std::size_t& length) {
  // Uses its own catalogue entry, not the one of ReqDoc, which is how the two can report a missing
  // document with different codes.
  return retried(link, [&] {
    return compact_read(link, cmd::ReqDocRetried, number, kReqDocMax, out, capacity, length);
  });
}

ResultCode ReqDocEx(DriveLink& link, std::uint32_t number, std::uint8_t* out, std::size_t capacity,
                    std::size_t& length) {
  return retried(
      link, [&] { return compact_read(link, cmd::ReqDocEx, number, kReqDocExMax, out, capacity, length); });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, OfdAnswer& out) {
  if (n != OfdAnswer::kSize || !p) return rc::FrameFormat;
  ByteReader reader(p, n);
  OfdAnswer a;
  a.date_time = reader.date_time();
  a.document_number = reader.u32();
  reader.bytes(a.operator_sign, sizeof a.operator_sign);
  if (!reader.ok()) return rc::FrameFormat;
  out = a;
  return rc::Ok;
}

ResultCode GetReqOFD_Answer(DriveLink& link, std::uint32_t number, OfdAnswer& out) {
  RequestBuilder req;
  req.u32(number);
  return FnQuery(link, cmd::GetReqOFD_Answer, req.data(), req.size(), out);
}

ResultCode decode_reg_totals(const std::uint8_t* p, std::size_t n, bool by_number, RegTotals& out) {
  if (!p) return rc::FrameFormat;
  RegTotals t;
  // The length alone picks the layout, within the pair that fits the query: 60 bytes are accepted
  // for the current registration but refused for a numbered one.
  if (!by_number && n == 47)
    t.layout = RegTotalsLayout::Current47;
  else if (!by_number && n == 60)
    t.layout = RegTotalsLayout::Current60;
  else if (by_number && n == 48)
    t.layout = RegTotalsLayout::Number48;
  else if (by_number && n == 64)
    t.layout = RegTotalsLayout::Number64;
  else
    return rc::FrameFormat;
  ByteReader reader(p, n);
  t.date_time = reader.date_time();
  reader.text(t.inn, 12);
  reader.text(t.reg_number, 20);
  t.taxation = reader.u8();
  t.work_mode = reader.u8();
  // The common fields take 5 + 12 + 20 + 1 + 1 = 39 bytes before this point and 8 after it, giving
  // 47. The optional part adds 1 (48), 1 + 12 (60) or 1 + 12 + 4 (64).
  switch (t.layout) {
    case RegTotalsLayout::Current47:
      break;
    case RegTotalsLayout::Number48:
      t.reason = reader.u8();
      break;
    case RegTotalsLayout::Current60:
      t.extra_mode = reader.u8();
      reader.text(t.ofd_inn, 12);
      break;
    case RegTotalsLayout::Number64:
      t.extra_mode = reader.u8();
      reader.text(t.ofd_inn, 12);
      t.reason_code = reader.u32();
      break;
  }
  t.document_number = reader.u32();
  t.fiscal_sign = reader.u32();
  // A leftover byte means the field list and the chosen length disagree, so the record is dropped.
  if (!reader.ok() || reader.remaining() != 0) return rc::FrameFormat;
  out = t;
  return rc::Ok;
}

ResultCode GetFiskCurrTotal(DriveLink& link, RegTotals& out) {
  std::uint8_t answer[64];
  std::size_t got = 0;
  // The limit is 60, the longer of the two current layouts, although the array has 64 places.
  const ResultCode r = FnCommand(link, cmd::GetFiskCurrTotal, nullptr, 0, answer, 60, &got);
  if (r != rc::Ok) return r;
  return decode_reg_totals(answer, got, false, out);
}

ResultCode GetFiskTotal(DriveLink& link, std::uint8_t registration, RegTotals& out) {
  std::uint8_t answer[64];
  std::size_t got = 0;
  const ResultCode r = FnCommand(link, cmd::GetFiskTotal, &registration, 1, answer, sizeof answer, &got);
  if (r != rc::Ok) return r;
  return decode_reg_totals(answer, got, true, out);
}

ResultCode FiskCurrParam(DriveLink& link, TextOut& trace, std::uint16_t tag, char* out, std::size_t capacity,
                         std::size_t& length) {
  RequestBuilder req;
  req.u16(tag);
  return fisk_param(link, cmd::FiskCurrParam, trace, req, tag, out, capacity, length);
}

ResultCode GetFiskParam(DriveLink& link, TextOut& trace, std::uint8_t registration, std::uint16_t tag,
                        char* out, std::size_t capacity, std::size_t& length) {
  RequestBuilder req;
  req.u8(registration).u16(tag);
  return fisk_param(link, cmd::GetFiskParam, trace, req, tag, out, capacity, length);
}

ResultCode GetFiskParamRootTLV(DriveLink& link, std::uint8_t registration) {
  RequestBuilder req;
  // 0xFFFF in place of a tag asks for the whole report; no answer data is expected, and
  // GetFiskParamNextTLV then fetches the elements.
  req.u8(registration).u16(0xFFFF);
  return FnCommand(link, cmd::GetFiskParamRootTLV, req.data(), req.size(), nullptr, 0);
}

ResultCode GetFiskParamNextTLV(DriveLink& link, TextOut& trace, std::uint8_t* out, std::size_t capacity,
                               std::size_t& length) {
  return tlv_block(link, cmd::GetFiskParamNextTLV, trace, out, capacity, length);
}

ResultCode decode(const std::uint8_t* p, std::size_t n, DocRoot& out) {
  if (n != DocRoot::kSize || !p) return rc::FrameFormat;
  ByteReader reader(p, n);
  DocRoot root;
  root.type = reader.u16();
  root.length = reader.u16();
  // No ok() check is needed: the size test guarantees 4 bytes and the two reads use exactly those.
  out = root;
  return rc::Ok;
}

ResultCode GetReqDocRootTLV(DriveLink& link, std::uint32_t number, DocRoot& out, std::uint8_t* raw) {
  RequestBuilder req;
  req.u32(number);
  std::uint8_t answer[DocRoot::kSize] = {};
  std::size_t got = 0;
  const ResultCode r =
      FnCommand(link, cmd::GetReqDocRootTLV, req.data(), req.size(), answer, sizeof answer, &got);
  if (r != rc::Ok) return r;
  const ResultCode d = decode(answer, got, out);
  // The raw bytes are copied only after decoding succeeded, so raw and out change together or not
  // at all.
  if (d == rc::Ok && raw) std::memcpy(raw, answer, sizeof answer);
  return d;
}

ResultCode GetReqDocNextTLV(DriveLink& link, TextOut& trace, std::uint8_t* out, std::size_t capacity,
                            std::size_t& length) {
  return tlv_block(link, cmd::GetReqDocNextTLV, trace, out, capacity, length);
}

}  // namespace fnstand

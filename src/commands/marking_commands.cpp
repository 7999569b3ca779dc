/*
 * Checks marking codes in the drive, stores or rejects them, and carries request packets and
 * server answers between the drive and the caller. Arguments are tested before a command is sent.
 * Fixed answers are decoded through FnQuery, packets of varying length go through packet_command,
 * and server answers are handed on through pass_through. Functions that also log TLV hold the
 * drive mutex over both the exchange and those lines. Output lengths and results are set only on
 * success.
 */
#include "commands/marking_commands.h"

#include <algorithm>

#include "base/cp1251.h"
#include "commands/catalogue.h"
#include "commands/command_support.h"
#include "commands/fn_command.h"
#include "tlv/trace.h"

namespace fnstand {

using command_support::decode_exact;
using command_support::kBlockMax;
using command_support::log_rule;
using command_support::pass_through;
using command_support::timed;

namespace {

// B2h's answer when the code is accepted.
struct Tag2106 {
  static constexpr std::size_t kSize = 1;
  std::uint8_t value = 0;
};

ResultCode decode(const std::uint8_t* p, std::size_t n, Tag2106& out) {
  return decode_exact(p, n, out, [](ByteReader& r, Tag2106& s) { s.value = r.u8(); });
}

// A variable answer of at most 1024 bytes into the caller's buffer.
ResultCode packet_command(DriveLink& link, const FnCommandInfo& info, const RequestBuilder& req,
                          std::uint8_t* packet, std::size_t capacity, std::size_t& length) {
  // A null packet passes only with capacity 0.
  if (!req.ok() || (capacity > 0 && !packet)) return rc::BadParameters;
  std::size_t got = 0;
  // The drive is offered no more than one block: a capacity of 4096 becomes 1024, while 512 stays
  // 512.
  const ResultCode r =
      FnCommand(link, info, req.data(), req.size(), packet, std::min(capacity, kBlockMax), &got);
  if (r == rc::Ok) length = got;
  return r;
}

}  // namespace

ResultCode decode(const std::uint8_t* p, std::size_t n, CmStatus& out) {
  // Six single bytes and one 2-byte count make the 8 bytes of kSize; the reads must keep the wire
  // order.
  return decode_exact(p, n, out, [](ByteReader& r, CmStatus& s) {
    s.check_state = r.u8();
    s.notification_state = r.u8();
    s.permissions = r.u8();
    s.saved_results = r.u8();
    s.codes_in_notification = r.u8();
    s.storage_warning = r.u8();
    s.notifications = r.u16();
  });
}

ResultCode decode(const std::uint8_t* p, std::size_t n, CmVerifyResult& out) {
  return decode_exact(p, n, out, [](ByteReader& r, CmVerifyResult& s) {
    s.result = r.u8();
    s.reason = r.u8();
  });
}

ResultCode CM_Get_Status(DriveLink& link, CmStatus& out) {
  return FnQuery(link, cmd::CM_Get_Status, nullptr, 0, out);
}

ResultCode CM_Load_Verify(DriveLink& link, std::uint8_t type, std::string_view code, const CmOffsets* offsets,
                          CmVerifyResult& out) {
  // The length travels in one byte: a longer code would be cut on the wire.
  if (code.empty() || code.size() > kMarkingCodeMax) return rc::BadParameters;
  RequestBuilder req;
  // The length byte must precede the code. A 31-byte code gives 1 + 1 + 31 = 33 bytes, or 35 with
  // the offsets. Without the size test above, a 256-byte code would be sent with length 0.
  req.u8(type).u8(static_cast<std::uint8_t>(code.size())).bytes(code.data(), code.size());
  // Without offsets the request ends after the code; no zero bytes stand in for them.
  if (offsets) req.u8(offsets->ai91).u8(offsets->ai92);
  return timed(link, [&] { return FnQuery(link, cmd::CM_Load_Verify, req.data(), req.size(), out); });
}

ResultCode CM_SaveInTab(DriveLink& link, bool accept, std::uint8_t* result) {
  // The two decisions have answers of different shape. A rejection returns no data, so FnQuery,
  // which expects exactly one byte here, would turn its success into a length error.
  if (!accept) {
    const std::uint8_t decision = 0;
    return FnCommand(link, cmd::CM_SaveInTab, &decision, 1, nullptr, 0);
  }
  const std::uint8_t decision = 1;
  Tag2106 answer;
  const ResultCode r = FnQuery(link, cmd::CM_SaveInTab, &decision, 1, answer);
  // A null result drops only the value: the answer is still decoded, so a wrong length is reported
  // all the same.
  if (r == rc::Ok && result) *result = answer.value;
  return r;
}

ResultCode CM_ClearTab(DriveLink& link) {
  return FnCommand(link, cmd::CM_ClearTab, nullptr, 0, nullptr, 0);
}

ResultCode ReqSendToISM(DriveLink& link, TextOut& trace, const IsmRequestData* request, std::uint8_t* packet,
                        std::size_t capacity, std::size_t& length) {
  RequestBuilder req;
  // Without a request the builder stays empty, and the command goes out with no data to get the
  // last packet again.
  if (request) {
    // The limit leaves room for the header: 5 + 1019 = 1024 bytes.
    if (request->tlv_size > kIsmRequestTlvMax || (request->tlv_size > 0 && !request->tlv))
      return rc::BadParameters;
    req.date_time(request->at).bytes(request->tlv, request->tlv_size);
  }
  // packet_command makes the same test, but only after the TLV has been logged; testing here keeps
  // a refused call out of the log.
  if (!req.ok() || (capacity > 0 && !packet)) return rc::BadParameters;
  DriveLock lock(link.mutex());
  // Logged before the exchange, so the request TLV is on record even when the command fails.
  if (request && request->tlv_size > 0) {
    TextOut& log = link.log();
    log_rule(log);
    log.write("TLV запроса\n"_cpv);
    log_rule(log);
    trace_block(trace, request->tlv, static_cast<std::uint32_t>(request->tlv_size));
    log_rule(log);
    log.write("\n");
  }
  return timed(link, [&] { return packet_command(link, cmd::ReqSendToISM, req, packet, capacity, length); });
}

ResultCode ReqAckFromISM(DriveLink& link, TextOut& trace, const std::uint8_t* body, std::size_t count,
                         std::uint8_t* answer, std::size_t capacity, std::size_t& length) {
  // The answer buffer must hold at least the leading byte, and the dump below starts one byte into
  // it.
  if (count == 0 || !body || capacity == 0 || !answer) return rc::BadParameters;
  DriveLock lock(link.mutex());
  std::size_t got = 0;
  ResultCode r = timed(
      link, [&] { return pass_through(link, cmd::ReqAckFromISM, body, count, answer, capacity, &got); });
  if (r != rc::Ok) return r;
  // The tag 2106 byte leads the answer; without it there is no result to decode.
  if (got == 0) return rc::FrameFormat;
  TextOut& log = link.log();
  log.write("\n");
  log_rule(log);
  log.write("TLV ответа на запрос\n"_cpv);
  log_rule(log);
  // The dump skips the leading byte but the returned length counts it: 120 bytes received give a
  // dump of 119 and a length of 120. A single byte gives an empty dump.
  trace_block(trace, answer + 1, static_cast<std::uint32_t>(got - 1));
  length = got;
  return rc::Ok;
}

ResultCode ReqSendToOKL(DriveLink& link, const DriveDateTime& at, std::uint8_t* packet, std::size_t capacity,
                        std::size_t& length) {
  RequestBuilder req;
  req.date_time(at);
  if (capacity > 0 && !packet) return rc::BadParameters;
  return timed(link, [&] { return packet_command(link, cmd::ReqSendToOKL, req, packet, capacity, length); });
}

ResultCode ReqAckFromOKL(DriveLink& link, const std::uint8_t* body, std::size_t count) {
  if (count == 0 || !body) return rc::BadParameters;
  // No answer buffer is passed, so the outcome, including the call for another round, reaches the
  // caller only as the result code.
  return timed(link,
               [&] { return pass_through(link, cmd::ReqAckFromOKL, body, count, nullptr, 0, nullptr); });
}

}  // namespace fnstand

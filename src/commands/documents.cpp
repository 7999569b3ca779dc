/*
 * Builds the requests of the document-forming commands and sends them. Arguments are checked
 * first, then RequestBuilder lays out the fields in wire order, and a helper sends the result:
 * no_answer where only a result code comes back, answered where a record is filled. Overflow is
 * not checked after each field, because the builder remembers it and the helpers test it once
 * before sending. Nothing is kept between calls, so running the steps of a document in order is up
 * to the caller.
 */
#include "commands/documents.h"

#include "commands/byte_cursor.h"
#include "commands/catalogue.h"
#include "commands/fn_command.h"

namespace fnstand {

namespace {

// Passes a null answer buffer of size 0, as these commands have no answer data to decode.
ResultCode no_answer(DriveLink& link, const FnCommandInfo& info, const RequestBuilder& req) {
  if (!req.ok()) return rc::BadParameters;
  return FnCommand(link, info, req.data(), req.size(), nullptr, 0);
}

ResultCode dated(DriveLink& link, const FnCommandInfo& info, const DriveDateTime& at) {
  RequestBuilder req;
  req.date_time(at);
  return no_answer(link, info, req);
}

template <typename Record>
ResultCode answered(DriveLink& link, const FnCommandInfo& info, const RequestBuilder& req, Record& out) {
  if (!req.ok()) return rc::BadParameters;
  return FnQuery(link, info, req.data(), req.size(), out);
}

}  // namespace

ResultCode StartOpenFisk(DriveLink& link, std::uint8_t kind) {
  if (!valid_report_kind(kind)) return rc::BadArgument;
  RequestBuilder req;
  req.u8(kind);
  return no_answer(link, cmd::StartOpenFisk, req);
}

ResultCode EndOpenFisk(DriveLink& link, std::uint8_t kind, const RegistrationEnd& end, DocumentSign& out) {
  if (!valid_report_kind(kind)) return rc::BadArgument;
  RequestBuilder req;
  req.date_time(end.date_time)
      .padded(end.inn, 12)
      .padded(end.reg_number, 20)
      .u8(end.taxation)
      .u8(end.work_mode);
  // Only kind 2 carries the reason byte, so the request is 39 bytes for the other kinds and 40 for
  // this one.
  if (kind == 2) req.u8(end.reason);
  return answered(link, cmd::EndOpenFisk, req, out);
}

ResultCode StartOpenFiskA2(DriveLink& link, std::uint8_t kind, std::uint8_t ffd) {
  if (!valid_report_kind(kind)) return rc::BadArgument;
  RequestBuilder req;
  req.u8(kind);
  // The format byte is sent only for 4; with another value the request stays one byte long and
  // `ffd` has no effect.
  if (ffd == 4) req.u8(ffd);
  return no_answer(link, cmd::StartOpenFiskA2, req);
}

ResultCode EndOpenFiskA3(DriveLink& link, std::uint8_t kind, const RegistrationEnd& end, DocumentSign& out) {
  if (!valid_report_kind(kind)) return rc::BadArgument;
  RequestBuilder req;
  req.date_time(end.date_time)
      .padded(end.inn, 12)
      .padded(end.reg_number, 20)
      .u8(end.taxation)
      .u8(end.work_mode)
      .u8(end.extra_mode)
      .padded(end.ofd_inn, 12);
  // Here every kind except 0 carries the reasons, as a 32-bit value rather than the single byte of
  // EndOpenFisk: 52 bytes without them, 56 with them.
  if (kind != 0) req.u32(end.reasons);
  return answered(link, cmd::EndOpenFiskA3, req, out);
}

ResultCode StartCloseFisk(DriveLink& link) {
  return no_answer(link, cmd::StartCloseFisk, RequestBuilder{});
}

ResultCode EndCloseFisk(DriveLink& link, const DriveDateTime& at, std::string_view reg_number,
                        DocumentSign& out) {
  RequestBuilder req;
  req.date_time(at).padded(reg_number, 20);
  return answered(link, cmd::EndCloseFisk, req, out);
}

ResultCode TermenateDoc(DriveLink& link) {
  return no_answer(link, cmd::TermenateDoc, RequestBuilder{});
}

ResultCode SendDoc(DriveLink& link, const std::uint8_t* bytes, std::size_t count) {
  // The caller's bytes go to FnCommand directly, without the builder, so the size limit has to be
  // enforced here.
  if (count == 0 || count > kSendDocMax || !bytes) return rc::BadParameters;
  return FnCommand(link, cmd::SendDoc, bytes, count, nullptr, 0);
}

ResultCode StartOpenShift(DriveLink& link, const DriveDateTime& at) {
  return dated(link, cmd::StartOpenShift, at);
}

ResultCode EndOpenShift(DriveLink& link, ShiftReport& out) {
  return answered(link, cmd::EndOpenShift, RequestBuilder{}, out);
}

ResultCode StartCloseShift(DriveLink& link, const DriveDateTime& at) {
  return dated(link, cmd::StartCloseShift, at);
}

ResultCode EndCloseShift(DriveLink& link, ShiftReport& out) {
  return answered(link, cmd::EndCloseShift, RequestBuilder{}, out);
}

ResultCode StartFormTicket(DriveLink& link, const DriveDateTime& at) {
  return dated(link, cmd::StartFormTicket, at);
}

ResultCode EndFormTicket(DriveLink& link, const DriveDateTime& at, std::uint8_t operation,
                         std::uint64_t total, ReceiptReport& out) {
  // u40 sends only the low 5 bytes, so a larger total would go out cut down to a wrong sum. The
  // largest accepted is 1099511627775 kopecks; one more sets bit 40 and is refused.
  if (total >> 40) return rc::BadParameters;
  RequestBuilder req;
  req.date_time(at).u8(operation).u40(total);
  return answered(link, cmd::EndFormTicket, req, out);
}

ResultCode OpenCorrectTicket(DriveLink& link, const DriveDateTime& at) {
  return dated(link, cmd::OpenCorrectTicket, at);
}

ResultCode FormCurrStatus(DriveLink& link, const DriveDateTime& at) {
  return dated(link, cmd::FormCurrStatus, at);
}

ResultCode EndCurrStatus(DriveLink& link, CurrStatusReport& out) {
  return answered(link, cmd::EndCurrStatus, RequestBuilder{}, out);
}

ResultCode CM_Send(DriveLink& link, std::uint8_t parameter, const std::uint8_t* block, std::size_t count) {
  if (count == 0 || count > kCmSendMax || !block) return rc::BadParameters;
  RequestBuilder req;
  // The parameter byte precedes the block and takes one byte of the builder's 1025, which leaves
  // room for 1024 bytes of data.
  req.u8(parameter).bytes(block, count);
  return no_answer(link, cmd::CM_Send, req);
}

}  // namespace fnstand

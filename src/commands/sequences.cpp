#include "commands/sequences.h"

#include <string>

#include "base/clock.h"
#include "base/cp1251.h"
#include "commands/catalogue.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "tlv/trace.h"

namespace fnstand {

namespace {

constexpr std::uint16_t kTagFfdVersion = 1209;
constexpr std::uint16_t kTagShiftNumber = 1038;
constexpr std::uint8_t kFfd105ByCommands = 1;  // 3Ah byte 0: documents built by the first generation

ResultCode drive_sink(void* user, const std::uint8_t* bytes, std::uint32_t count) {
  auto& ctx = *static_cast<DocumentContext*>(user);
  trace_block(ctx.trace, bytes, count);
  ctx.link.log().write("\n");
  return SendDoc(ctx.link, bytes, count);
}

ResultCode drive_abort(void* user) {
  auto& ctx = *static_cast<DocumentContext*>(user);
  return TermenateDoc(ctx.link);
}

// Finishes a drive writer with the result of writing its content: the rest goes out with 07h on
// success, the document is cancelled with 06h on failure and the first failure is kept. A
// content that asks for the cancel with 301 gets 301 back once the drive accepted it.
ResultCode finish_document(DocumentContext& ctx, TlvWriter& writer, ResultCode r) {
  const ResultCode finished = writer.finish(r);
  if (r == rc::Ok) {
    // A refused last window (or an STLV left open) comes back without the writer's abort: the
    // drive still holds the document.
    if (finished != rc::Ok) TermenateDoc(ctx.link);
    return finished;
  }
  if (r == rc::Mismatch && finished == rc::Ok) return rc::Mismatch;
  return finished;
}

ResultCode stream_document(DocumentContext& ctx, std::uint32_t limit, const TlvContent& content) {
  TlvWriter writer;
  ResultCode r = open_drive_writer(writer, ctx, limit);
  if (r != rc::Ok) {
    // No writer to finish: the drive still holds the document the begin command opened.
    TermenateDoc(ctx.link);
    return r;
  }
  if (content) r = content(writer);
  return finish_document(ctx, writer, r);
}

// A begin command that failed on the line, not by the drive's refusal, may have opened the
// document: only its answer went missing. Cancel it, so no half-formed document is left for
// the next operation to trip over; a refusal opened nothing, and a document the drive already
// held is not this one's to cancel.
ResultCode begin_failed(DocumentContext& ctx, ResultCode r) {
  if (ctx.link.failure().kind != LinkFailure::Kind::DeviceStatus) TermenateDoc(ctx.link);
  return r;
}

// Begin, TLV, end under one hold of DriveMutex; the signal goes out after the mutex is released.
template <typename Begin, typename End>
ResultCode run_sequence(DocumentContext& ctx, std::uint32_t limit, const TlvContent& content, Begin begin,
                        End end) {
  ResultCode r;
  {
    DriveLock lock(ctx.link.mutex());
    r = begin();
    if (r != rc::Ok) return begin_failed(ctx, r);
    r = stream_document(ctx, limit, content);
    if (r != rc::Ok) return r;
    r = end();
  }
  if (r == rc::Ok) ctx.signal.raise();
  return r;
}

void log_rule(TextOut& log) {
  log.write(std::string(96, '-') + "\n");
}

}  // namespace

ResultCode open_drive_writer(TlvWriter& writer, DocumentContext& ctx, std::uint32_t limit) {
  TlvIo io;
  io.sink = drive_sink;
  io.abort = drive_abort;
  io.user = &ctx;
  io.limit = limit;
  io.window = kTlvDriveWindow;
  return writer.open(io);
}

ResultCode RegisterFiscal(DocumentContext& ctx, std::uint8_t kind, const RegistrationEnd& end,
                          const TlvContent& content, DocumentSign& out) {
  if (!valid_report_kind(kind)) return rc::BadArgument;
  return run_sequence(
      ctx, kDocumentLimit, content, [&] { return StartOpenFisk(ctx.link, kind); },
      [&] { return EndOpenFisk(ctx.link, kind, end, out); });
}

ResultCode RegisterFiscalA2(DocumentContext& ctx, std::uint8_t kind, std::uint8_t ffd,
                            const RegistrationEnd& end, const TlvContent& content, DocumentSign& out) {
  if (!valid_report_kind(kind)) return rc::BadArgument;
  return run_sequence(
      ctx, kDocumentLimit, content, [&] { return StartOpenFiskA2(ctx.link, kind, ffd); },
      [&] { return EndOpenFiskA3(ctx.link, kind, end, out); });
}

ResultCode CloseFiscalMode(DocumentContext& ctx, const DriveDateTime& at, std::string_view reg_number,
                           const TlvContent& content, DocumentSign& out) {
  return run_sequence(
      ctx, kDocumentLimit, content, [&] { return StartCloseFisk(ctx.link); },
      [&] { return EndCloseFisk(ctx.link, at, reg_number, out); });
}

ResultCode OpenShift(DocumentContext& ctx, const DriveDateTime& at, const TlvContent& content,
                     ShiftReport& out) {
  return run_sequence(
      ctx, kDocumentLimit, content, [&] { return StartOpenShift(ctx.link, at); },
      [&] { return EndOpenShift(ctx.link, out); });
}

ResultCode CloseShift(DocumentContext& ctx, const DriveDateTime& at, const TlvContent& content,
                      ShiftReport& out) {
  return run_sequence(
      ctx, kDocumentLimit, content, [&] { return StartCloseShift(ctx.link, at); },
      [&] { return EndCloseShift(ctx.link, out); });
}

ResultCode OpenReceipt(DocumentContext& ctx, ReceiptDocument& receipt, const DriveDateTime& at,
                       std::uint8_t ffd_in_use, bool correction) {
  // A second opening would drop the open receipt's writer with its unsent items.
  if (receipt.open_) return rc::DriveSequence;
  DriveLock lock(ctx.link.mutex());
  ResultCode r = correction ? OpenCorrectTicket(ctx.link, at) : StartFormTicket(ctx.link, at);
  if (r != rc::Ok) return begin_failed(ctx, r);
  r = open_drive_writer(receipt.writer_, ctx, kReceiptLimit);
  receipt.ctx_ = &ctx;
  if (r != rc::Ok) {
    TermenateDoc(ctx.link);
    return r;
  }
  if (ffd_in_use == kFfd105ByCommands) {
    r = receipt.writer_.put_byte(kTagFfdVersion, 2);
    if (r != rc::Ok) return finish_document(ctx, receipt.writer_, r);
  }
  receipt.open_ = true;
  receipt.correction_ = correction;
  return rc::Ok;
}

void ReceiptDocument::forget() {
  writer_ = TlvWriter{};
  open_ = false;
  correction_ = false;
}

ResultCode AddReceiptData(ReceiptDocument& receipt, const TlvContent& content) {
  if (!receipt.open_ || !receipt.writer_.is_open()) return rc::DriveSequence;
  if (!content) return rc::Ok;
  const ResultCode r = content(receipt.writer_);
  if (r == rc::Ok) return rc::Ok;
  receipt.open_ = false;
  return finish_document(*receipt.ctx_, receipt.writer_, r);
}

ResultCode CloseReceipt(DocumentContext& ctx, ReceiptDocument& receipt, const TlvContent& rest,
                        const DriveDateTime& at, std::uint8_t operation, std::uint64_t total,
                        ReceiptReport& out) {
  if (!receipt.open_) return rc::DriveSequence;
  DriveLink& link = ctx.link;
  ResultCode r;
  {
    DriveLock lock(link.mutex());
    // The drive signs the receipt on 16h; a long item list takes it well past the usual 3 s.
    LongTimeout longTimeout(link);
    if (receipt.writer_.is_open()) {
      r = rest ? rest(receipt.writer_) : rc::Ok;
      r = finish_document(ctx, receipt.writer_, r);
      if (r != rc::Ok) {
        // The document was cancelled; 16h is never sent after a failed write.
        receipt.open_ = false;
        return r;
      }
    }
    Stopwatch stopwatch(link.clock());
    stopwatch.start();
    r = EndFormTicket(link, at, operation, total, out);
    if (r == rc::Ok) {
      const std::uint32_t ms = stopwatch.elapsed();
      link.log().write("\n");
      link.log().printf("Время выполнения: %u млс\n"_cp, ms);
      link.log().write("\n");
      receipt.open_ = false;
    }
  }
  if (r == rc::Ok) ctx.signal.raise();
  return r;
}

ResultCode CancelReceipt(DocumentContext& ctx, ReceiptDocument& receipt) {
  DriveLock lock(ctx.link.mutex());
  ResultCode r;
  if (receipt.writer_.is_open()) {
    r = receipt.writer_.finish(rc::Mismatch);
  } else {
    // The writer is gone after a failed 16h, but the drive still holds the receipt.
    r = TermenateDoc(ctx.link);
  }
  receipt.open_ = false;
  return r;
}

ResultCode SendMarkedBlock(DocumentContext& ctx, std::uint8_t parameter, const TlvContent& content) {
  std::uint8_t block[kCmSendMax] = {};
  TlvBuffer buffer{block, sizeof block, 0};
  TlvWriter writer;
  ResultCode r = writer.open(memory_sink_io(buffer));
  if (r != rc::Ok) return r;
  if (content) r = content(writer);
  r = writer.finish(r);
  if (r != rc::Ok) return r;
  if (buffer.size == 0) return rc::BadParameters;

  TextOut& log = ctx.link.log();
  log_rule(log);
  log.printf("TLV параметр %u\n"_cp, parameter);
  log_rule(log);
  trace_block(ctx.trace, block, buffer.size);
  log_rule(log);
  log.write("\n");
  return CM_Send(ctx.link, parameter, block, buffer.size);
}

ResultCode FormCurrStatusReport(DocumentContext& ctx, const DriveDateTime& at, std::uint8_t ffd_in_use,
                                bool receipt_open, CurrStatusReport& out) {
  if (receipt_open) return rc::DriveSequence;
  ResultCode r;
  {
    DriveLock lock(ctx.link.mutex());
    ShiftState shift;
    r = FnQuery(ctx.link, cmd::ReqCurrShiftForReport, nullptr, 0, shift);
    if (r != rc::Ok) return r;
    r = FormCurrStatus(ctx.link, at);
    if (r != rc::Ok) return begin_failed(ctx, r);
    r = stream_document(ctx, kReceiptLimit, [&](TlvWriter& w) {
      if (ffd_in_use != kFfd105ByCommands) return rc::Ok;
      ResultCode wr = w.put_byte(kTagFfdVersion, 2);
      if (wr == rc::Ok && shift.open == 1) wr = w.put_int32(kTagShiftNumber, shift.shift_number);
      return wr;
    });
    if (r != rc::Ok) return r;
    r = EndCurrStatus(ctx.link, out);
    // No pre-check cancels a document before this report, so a refused or unanswered 19h
    // would leave the next report refused: cancel it here (once formed, 06h is only refused).
    if (r != rc::Ok) TermenateDoc(ctx.link);
  }
  if (r == rc::Ok) ctx.signal.raise();
  return r;
}

}  // namespace fnstand

/*
 * Carries the steps a server exchange repeats: borrowing the drive, forming the transport header's
 * number, sending a packet, receiving and tracing the answer, and reporting a receipt the drive
 * refused. Drive access and server traffic stay separate, and both report through ResultCode,
 * which fromDriveCommand sorts back into its side. ThreadDriveTurn keeps the link's mutex from
 * lock() to unlock() and saves the last-status slots meanwhile, so a refusal has to be read from
 * the turn before it ends.
 */
#include "servers/exchange_support.h"

#include <algorithm>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/exchange_commands.h"
#include "commands/queries.h"
#include "servers/link_writer.h"
#include "tlv/trace.h"

namespace fnstand::exchange_detail {

// A second call while held returns at once, so the mutex is never locked twice and the first saved
// status is not replaced by the thread's own. The slots are read only after the mutex is taken,
// and forced recording goes on last so that its previous setting can be put back.
void ThreadDriveTurn::lock() {
  if (held_) return;
  link_.mutex().lock();
  held_ = true;
  saved_current_ = link_.lastStatus().get(StatusSlot::Current);
  saved_failure_ = link_.lastStatus().get(StatusSlot::LastFailure);
  saved_forced_ = link_.lastStatus().forced();
  link_.lastStatus().setForced(true);
}

void ThreadDriveTurn::unlock() {
  if (!held_) return;
  FnLastStatus& status = link_.lastStatus();
  status.setForced(saved_forced_);
  // record() also makes a non-zero status the last failure, so put the current slot back first
  // and mend the failure slot after it. A non-zero current slot always equals the failure slot
  // unless that was cleared since: clearing is the only way they part.
  if (saved_current_.status != 0) {
    status.record(saved_current_);
    // With current 20h and a failure slot cleared earlier, record() has just filled both slots
    // with 20h; clearing the second restores the pair.
    if (saved_failure_.status == 0 && saved_failure_.errorData == 0) status.clear(StatusSlot::LastFailure);
  } else {
    // Here the current slot was zero. With a saved failure of 20h, record() puts 20h in both
    // slots, and recording the zero status afterwards resets the current one alone; the reverse
    // order would leave 20h as current.
    if (saved_failure_.status != 0) {
      status.record(saved_failure_);
    } else {
      status.clear(StatusSlot::LastFailure);
    }
    status.record(saved_current_);
  }
  held_ = false;
  link_.mutex().unlock();
}

bool fromDriveCommand(ResultCode r) {
  switch (r) {
    case rc::LinkFailed:
    case rc::FrameFormat:
    case rc::FrameCrc:
    case rc::DriveError:
    case rc::NoData:
    case rc::TlvEnd:
    case rc::KeysUpdateAgain:
      return true;
    // A code missing from the list counts as the server's side, so a new drive-side code has to be
    // added above.
    default:
      return false;
  }
}

void rule(TextOut& log) {
  log.write(std::string(96, '-') + "\n");
}

namespace {

void logDateTime(TextOut& log, unsigned day, unsigned month, unsigned year, unsigned hour, unsigned minute) {
  log.write("\n");
  log.printf("%s%02u/%02u/%02u ", "Дата: "_cp, day, month, year);
  log.printf("%s%02u:%02u \n", "Время: "_cp, hour, minute);
  log.write("\n");
}

}  // namespace

void logDateTime(TextOut& log, const DriveDateTime& at) {
  logDateTime(log, at.day, at.month, at.year, at.hour, at.minute);
}

void logDateTime(TextOut& log, const FnDateTime& at) {
  // The year is cut to two digits, 2024 to 24; the other overload prints its year as it stands.
  logDateTime(log, at.day, at.month, at.year % 100u, at.hour, at.minute);
}

ResultCode connectServer(ServerLink& link, TextOut& log, const ServerAddress& address,
                         std::string_view connecting, std::string_view unavailable) {
  log.write(connecting);
  const ResultCode r = link.connect(address);
  if (r != rc::Ok) log.write(unavailable);
  return r;
}

ResultCode driveNumber(DriveLink& link, std::string& number) {
  FnStatus status;
  const ResultCode r = ReqStatus(link, status);
  if (r != rc::Ok) return r;
  // Copies exactly 16 characters without looking for a terminator; on a failed query `number`
  // keeps its old value.
  number.assign(status.factory, 16);
  return rc::Ok;
}

bool receiptErrorCode(const FnStatusRecord& status, std::uint8_t& code) {
  if (status.status != 0x20) return false;
  // Only the low byte counts: error data 0x0305 gives code 5.
  code = static_cast<std::uint8_t>(status.errorData & 0xFF);
  return true;
}

bool logRefusal(TextOut& log, const char* label, const FnStatusRecord& status, SharedServerStatus& shared) {
  std::uint8_t code = 0;
  if (!receiptErrorCode(status, code)) return false;
  shared.update([&](ServerStatus& s) { s.packetError = code; });
  log.printf("%s [%u] %s\n", label, code, std::string(receiptErrorText(code)).c_str());
  return true;
}

void logSentPacket(TextOut& log, std::string_view title, const TransportHeader& header,
                   const std::uint8_t* body, std::size_t size) {
  rule(log);
  log.write(title);
  dumpTransportHeader(log, header);
  trace_message(log, body, static_cast<std::uint32_t>(size));
  rule(log);
}

// Header and body pass through one writer, and flush() comes last to push out what it still holds;
// the first failure skips the remaining steps and is returned.
ResultCode sendPacket(ServerLink& link, const TransportHeader& header, const std::uint8_t* body,
                      std::size_t size) {
  LinkWriter writer(link);
  const auto headerBytes = header.encode();
  ResultCode r = writer.write(headerBytes.data(), headerBytes.size());
  if (r == rc::Ok) r = writer.write(body, size);
  if (r == rc::Ok) r = writer.flush();
  return r;
}

ResultCode receiveAnswer(ServerLink& link, TextOut& log, PacketKind kind, std::string_view waiting,
                         std::string_view title, std::vector<std::uint8_t>& body) {
  log.write(waiting);
  log.write("\n");
  std::uint8_t headerBytes[TransportHeader::kSize];
  std::size_t received = 0;
  ResultCode r = link.receiveTraced(headerBytes, sizeof headerBytes, received);
  if (r != rc::Ok) return r;
  rule(log);
  log.write(title);
  const TransportHeader header = TransportHeader::decode(headerBytes);
  dumpTransportHeader(log, header);
  r = checkAnswerHeader(kind, header);
  if (r != rc::Ok) return r;
  // The size comes from the server's header, so the buffer is made only after checkAnswerHeader
  // accepts it. A size of 0 skips the second receive and still ends in Ok with an empty body.
  body.assign(header.bodySize, 0);
  if (!body.empty()) {
    r = link.receiveTraced(body.data(), body.size(), received);
    if (r != rc::Ok) return r;
  }
  trace_message(log, body.data(), static_cast<std::uint32_t>(body.size()));
  return rc::Ok;
}

}  // namespace fnstand::exchange_detail

// The OFD side of the exchange thread: one message out of the drive to the server, the receipt
// back to the drive, the P-protocol version, and the window's reading of a message.
#include <cstddef>
#include <cstring>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/archive_commands.h"
#include "commands/catalogue.h"
#include "commands/exchange_commands.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "servers/exchange_support.h"
#include "servers/exchange_thread.h"

namespace fnstand {

using exchange_detail::rule;
using exchange_detail::ThreadDriveTurn;

namespace {

// The array has one byte more than the decoder may fill and starts zeroed, which leaves room for
// the terminator that the %s in takeReceipt relies on.
struct OperatorMessage {
  char text[ServerStatus::kMessageMax + 1] = {};
  std::uint8_t found = 0;
};

// Row callback of tag 1019: it lets takeReceipt tell a decoded operator message from an answer
// that carried other tags only.
void markFound(std::uint16_t, void* record) {
  static_cast<OperatorMessage*>(record)->found = 1;
}

// STLV 1067 "сообщение оператора для ККТ" { 1019 "информационное cообщение" }.
const TlvDecodeRow kOperatorMessageRows[] = {
    {1067, TlvType::STLV, 0, kTlvNoFlag, nullptr},
    {1019, TlvType::ASCII, offsetof(OperatorMessage, text), ServerStatus::kMessageMax, markFound},
    {0, TlvType::End},
    {0, TlvType::End},
};

}  // namespace

// Zero in p_protocol_ means undecided; any other value is returned without asking the drive. The
// setting starts at 4 and keeps that value when valid.done is 0, a read fails, or parameter 1209
// is not exactly one byte long.
std::uint16_t ExchangeThread::choosePProtocol() {
  const std::uint16_t decided = p_protocol_.load();
  if (decided != 0) return decided;
  std::uint8_t ffd = 4;
  ValidTime valid;
  if (GetValidTime(drive_, valid) == rc::Ok && valid.done != 0) {
    char value[2] = {};
    std::size_t length = 0;
    if (GetFiskParam(drive_, log_, valid.done, 1209, value, 1, length) == rc::Ok && length == 1)
      ffd = static_cast<std::uint8_t>(value[0]);
  }
  std::uint16_t version = 0;
  // Outside 0-4 the version stays undecided (the header carries 00 00) and is asked again.
  if (pProtocolForSetting(ffd, version)) p_protocol_.store(version);
  return version;
}

// Runs one message through the drive's sequence: status, connection flag, open, stream, close.
// Each drive result passes through noteDrive, and the first failure ends the attempt. Having no
// message to send counts as Ok.
ResultCode ExchangeThread::sendMessage(ServerLink& link) {
  ThreadDriveTurn turn(drive_);
  MsgStatus msg;
  ResultCode r = noteDrive(cmd::GetMsgStatus, GetMsgStatus(drive_, msg));
  if (r != rc::Ok) return r;
  status_.update([&](ServerStatus& s) { s.ofdQueue = msg.count; });
  if (!(msg.flags & 0x02)) return rc::Ok;
  document_ = msg.first_document;
  // A reading left begun by an earlier attempt, such as one that ended in LinkFailed, is cancelled
  // before a new one is opened.
  if (msg.reading == 1) {
    r = noteDrive(cmd::TerminateMsgToOFD, TerminateMsgToOFD(drive_));
    if (r != rc::Ok) return r;
  }
  if (!(msg.flags & 0x01)) {
    r = noteDrive(cmd::TCPStatus, TCPStatus(drive_, true));
    if (r != rc::Ok) return r;
  }
  std::string number;
  r = noteDrive(cmd::ReqStatus, exchange_detail::driveNumber(drive_, number));
  if (r != rc::Ok) return r;
  const std::uint16_t version = choosePProtocol();
  std::uint16_t length = 0;
  r = noteDrive(cmd::OpenMsgToOFD, OpenMsgToOFD(drive_, length));
  if (r != rc::Ok) return r;

  // The header carries the message length, which is known only once OpenMsgToOFD has returned it,
  // so the message is opened before anything goes to the server.
  const TransportHeader header = makeTransportHeader(PacketKind::OfdMessage, number, length, version);
  r = exchange_detail::streamFromDrive(drive_, turn, link, header, SendMsgToOFD, trace_);
  // The stream can fail on the drive's side or on the link's; only a drive result is noted against
  // the SendMsgToOFD command.
  if (exchange_detail::fromDriveCommand(r)) noteDrive(cmd::SendMsgToOFD, r);
  if (r != rc::Ok) {
    // A gone line takes no cleanup; the next attempt cancels the reading left begun.
    if (r == rc::LinkFailed) return r;
    // The results of both cleanup commands are dropped so that the caller gets the failure that
    // stopped the stream.
    TerminateMsgToOFD(drive_);
    TCPStatus(drive_, false);
    return r;
  }
  r = noteDrive(cmd::CloseMsgToOFD, CloseMsgToOFD(drive_));
  // The drive's turn ends before the packet is logged, so writing the log does not prolong it. The
  // packet is logged even if closing failed, because its bytes have already been streamed.
  turn.unlock();
  exchange_detail::logSentPacket(log_, "Отправка сообщения в ОФД:\n"_cpv, header, trace_.data(),
                                 trace_.size());
  return r;
}

ResultCode ExchangeThread::takeReceipt(ServerLink& link) {
  MsgStatus msg;
  {
    // This turn covers the status query alone. It ends with the block, so the wait for the server
    // below does not keep the drive; a second turn is taken to hand the receipt over.
    ThreadDriveTurn turn(drive_);
    const ResultCode r = noteDrive(cmd::GetMsgStatus, GetMsgStatus(drive_, msg));
    if (r != rc::Ok) return r;
  }
  // Without bit 0x04 no receipt is expected, and the method returns Ok without listening on the
  // link.
  if (!(msg.flags & 0x04)) return rc::Ok;

  std::vector<std::uint8_t> body;
  ResultCode r = exchange_detail::receiveAnswer(link, log_, PacketKind::OfdMessage,
                                                "Ожидание данных от сервера ОФД..\n"_cpv,
                                                "Приём квитанции из ОФД:\n"_cpv, body);
  if (r != rc::Ok) return r;
  rule(log_);

  ThreadDriveTurn turn(drive_);
  std::uint8_t answer[1024];
  std::size_t length = 0;
  r = noteDrive(cmd::ReadMsgFromOFD,
                ReadMsgFromOFD(drive_, body.data(), body.size(), answer, sizeof answer, length));
  if (r == rc::DriveError && exchange_detail::logRefusal(log_, "ofd_pkt_err", turn.own(), status_)) return r;
  if (r != rc::Ok) {
    status_.update([&](ServerStatus& s) { s.packetError = 0; });
    return r;
  }
  status_.update([&](ServerStatus& s) {
    s.packetError = 0;
    s.ack = answer[0];
  });
  log_.printf("ofd_srv_ack %u\n", answer[0]);
  log_.printf("rlen     %u \n", static_cast<unsigned>(length));
  // Byte 0 is the acknowledgement and the TLV data starts at byte 1: a length of 1 means no
  // message, a length of 30 leaves 29 bytes to decode. A decoding failure is returned, though the
  // acknowledgement is already in the status by then.
  if (length > 1) {
    OperatorMessage message;
    r = exchange_detail::decodeTlv(answer + 1, length - 1, kOperatorMessageRows, message);
    if (r == rc::Ok && message.found) {
      status_.update([&](ServerStatus& s) { s.message = message.text; });
      log_.printf("Server Message   %s \n", message.text);
    }
  }
  return r;
}

// Reads the waiting message for display without a server link, holding the drive's mutex
// throughout. An Ok result with an empty vector means that no message is waiting.
ResultCode ExchangeThread::readMessage(std::vector<std::uint8_t>& message) {
  message.clear();
  DriveLock lock(drive_.mutex());
  MsgStatus msg;
  ResultCode r = GetMsgStatus(drive_, msg);
  if (r != rc::Ok || !(msg.flags & 0x02)) return r;
  std::uint16_t length = 0;
  r = TCPStatus(drive_, true);
  if (r == rc::Ok) r = OpenMsgToOFD(drive_, length);
  std::vector<std::uint8_t> bytes(length);
  // Offset and part fit 16 bits because length does. The last part is whatever remains:
  // kMessageBlockMax + 10 bytes take two rounds, the second of 10.
  for (std::size_t offset = 0; r == rc::Ok && offset < length;) {
    const auto part = static_cast<std::uint16_t>(std::min<std::size_t>(kMessageBlockMax, length - offset));
    r = SendMsgToOFD(drive_, static_cast<std::uint16_t>(offset), part, bytes.data() + offset, part);
    offset += part;
  }
  if (r == rc::Ok) r = CloseMsgToOFD(drive_);
  if (r == rc::Ok) r = TCPStatus(drive_, false);
  if (r != rc::Ok) {
    TerminateMsgToOFD(drive_);
    return r;
  }
  // Handed over only after the closing commands succeed, so a failed reading leaves the caller's
  // vector empty, not partly filled.
  message = std::move(bytes);
  return rc::Ok;
}

}  // namespace fnstand

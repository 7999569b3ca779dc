// The OFD side of the exchange thread: one message out of the drive to the server, the receipt
// back to the drive, the P-protocol version, and the window's reading of a message.
#include <cstddef>
#include <cstring>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/archive_commands.h"
#include "commands/exchange_commands.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "servers/exchange_support.h"
#include "servers/exchange_thread.h"
#include "servers/link_writer.h"
#include "tlv/trace.h"

namespace fnstand {

using exchange_detail::rule;
using exchange_detail::ThreadDriveTurn;

namespace {

struct OperatorMessage {
  char text[ServerStatus::kMessageMax + 1] = {};
  std::uint8_t found = 0;
};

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

ResultCode ExchangeThread::sendMessage(ServerLink& link) {
  ThreadDriveTurn turn(drive_);
  MsgStatus msg;
  ResultCode r = GetMsgStatus(drive_, msg);
  if (r != rc::Ok) return r;
  status_.update([&](ServerStatus& s) { s.ofdQueue = msg.count; });
  if (!(msg.flags & 0x02)) return rc::Ok;
  if (msg.reading == 1) {
    r = TerminateMsgToOFD(drive_);
    if (r != rc::Ok) return r;
  }
  if (!(msg.flags & 0x01)) {
    r = TCPStatus(drive_, true);
    if (r != rc::Ok) return r;
  }
  LinkWriter writer(link);
  std::string number;
  r = exchange_detail::driveNumber(drive_, number);
  if (r != rc::Ok) return r;
  const std::uint16_t version = choosePProtocol();
  std::uint16_t length = 0;
  r = OpenMsgToOFD(drive_, length);
  if (r != rc::Ok) return r;

  const TransportHeader header = makeTransportHeader(PacketKind::OfdMessage, number, length, version);
  const auto headerBytes = header.encode();
  r = writer.write(headerBytes.data(), headerBytes.size());
  trace_.assign(length, 0);
  for (std::size_t offset = 0; r == rc::Ok && offset < length;) {
    const auto part = static_cast<std::uint16_t>(std::min<std::size_t>(kMessageBlockMax, length - offset));
    r = SendMsgToOFD(drive_, static_cast<std::uint16_t>(offset), part, trace_.data() + offset, part);
    if (r != rc::Ok) break;
    offset += part;
    // The drive is free for the window while the last bytes go out to the server.
    if (offset == length) turn.unlock();
    r = writer.write(trace_.data() + offset - part, part);
  }
  if (r == rc::Ok) r = writer.flush();
  turn.lock();
  if (r != rc::Ok) {
    TerminateMsgToOFD(drive_);
    TCPStatus(drive_, false);
    return r;
  }
  r = CloseMsgToOFD(drive_);
  turn.unlock();

  rule(log_);
  log_.write("Отправка сообщения в ОФД:\n"_cpv);
  dumpTransportHeader(log_, header);
  trace_message(log_, trace_.data(), static_cast<std::uint32_t>(trace_.size()));
  rule(log_);
  return r;
}

ResultCode ExchangeThread::takeReceipt(ServerLink& link) {
  MsgStatus msg;
  {
    ThreadDriveTurn turn(drive_);
    const ResultCode r = GetMsgStatus(drive_, msg);
    if (r != rc::Ok) return r;
  }
  if (!(msg.flags & 0x04)) return rc::Ok;

  log_.write("Ожидание данных от сервера ОФД..\n"_cpv);
  log_.write("\n");
  std::uint8_t headerBytes[TransportHeader::kSize];
  std::size_t received = 0;
  ResultCode r = link.receiveTraced(headerBytes, sizeof headerBytes, received);
  if (r != rc::Ok) return r;
  rule(log_);
  log_.write("Приём квитанции из ОФД:\n"_cpv);
  const TransportHeader header = TransportHeader::decode(headerBytes);
  dumpTransportHeader(log_, header);
  r = checkAnswerHeader(PacketKind::OfdMessage, header);
  if (r != rc::Ok) return r;

  std::vector<std::uint8_t> body(header.bodySize);
  if (!body.empty()) {
    r = link.receiveTraced(body.data(), body.size(), received);
    if (r != rc::Ok) return r;
  }
  trace_message(log_, body.data(), static_cast<std::uint32_t>(body.size()));
  rule(log_);

  ThreadDriveTurn turn(drive_);
  std::uint8_t answer[1024];
  std::size_t length = 0;
  r = ReadMsgFromOFD(drive_, body.data(), body.size(), answer, sizeof answer, length);
  std::uint8_t code = 0;
  if (r == rc::DriveError && exchange_detail::receiptErrorCode(turn.own(), code)) {
    status_.update([&](ServerStatus& s) { s.packetError = code; });
    log_.printf("ofd_pkt_err [%u] %s\n", code, std::string(receiptErrorText(code)).c_str());
    return r;
  }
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
  if (length > 1) {
    OperatorMessage message;
    TlvReader reader;
    r = reader.open_memory(answer + 1, static_cast<std::uint32_t>(length - 1));
    if (r == rc::Ok) r = reader.decode(kOperatorMessageRows, message);
    reader.finish(rc::Ok);
    if (r == rc::TlvLogic) r = rc::TlvFormat;
    if (r == rc::Ok && message.found) {
      status_.update([&](ServerStatus& s) { s.message = message.text; });
      log_.printf("Server Message   %s \n", message.text);
    }
  }
  return r;
}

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
  message = std::move(bytes);
  return rc::Ok;
}

}  // namespace fnstand

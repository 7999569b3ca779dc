// The two transfer rows and the steps the exchange thread runs either through: the document read
// out of the drive block by block straight into the packet, and the server's receipt handed back.
#include "servers/transfer.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/archive_commands.h"
#include "commands/exchange_commands.h"
#include "commands/queries.h"
#include "servers/exchange_support.h"
#include "servers/exchange_thread.h"
#include "servers/link_writer.h"

namespace fnstand {

using exchange_detail::fromDriveCommand;
using exchange_detail::rule;
using exchange_detail::ThreadDriveTurn;

namespace {

// Translates the drive's message status into the form both transfers share. The output is written
// only after the query succeeded. Flags of 0x03, for example, mean a document is waiting and the
// connection flag is already set.
ResultCode readMessageQueue(DriveLink& drive, QueueState& out) {
  MsgStatus msg;
  const ResultCode r = GetMsgStatus(drive, msg);
  if (r != rc::Ok) return r;
  out.count = msg.count;
  out.waiting = (msg.flags & 0x02) != 0;
  out.begun = msg.reading == 1;
  out.connected = (msg.flags & 0x01) != 0;
  out.document = msg.first_document;
  return rc::Ok;
}

ResultCode readNotificationQueue(DriveLink& drive, QueueState& out) {
  NotifStatus notif;
  const ResultCode r = Get_Notif_Status(drive, notif);
  if (r != rc::Ok) return r;
  out.count = notif.count;
  // This status has no waiting flag, so a count above 0 stands for it.
  out.waiting = notif.count != 0;
  // A reading begun or one whose receipt never came: both are cancelled before the next.
  out.begun = notif.state != 0;
  // Notifications use no connection flag in the drive; true means there is nothing to raise before
  // sending.
  out.connected = true;
  out.document = notif.number;
  return rc::Ok;
}

// Drops the log argument that ReadMsgFromOFD does not take, so the function fits the same table
// slot as NotifAckFromISM.
ResultCode acknowledgeOfd(DriveLink& drive, TextOut&, const std::uint8_t* receipt, std::size_t count,
                          std::uint8_t* answer, std::size_t capacity, std::size_t& length) {
  return ReadMsgFromOFD(drive, receipt, count, answer, capacity, length);
}

// Named by the row of tag 1019 to note that a message was present. The cast holds only while these
// rows are decoded into a TransferReceipt.
void markFound(std::uint16_t, void* record) {
  static_cast<TransferReceipt*>(record)->messageFound = 1;
}

// STLV 1067 "сообщение оператора для ККТ" { 1019 "информационное cообщение" }.
const TlvDecodeRow kOfdReceiptRows[] = {
    {1067, TlvType::STLV, 0, kTlvNoFlag, nullptr},
    {1019, TlvType::ASCII, offsetof(TransferReceipt, message), ServerStatus::kMessageMax, markFound},
    {0, TlvType::End},
    {0, TlvType::End},
};

// The offsets count from the start of TransferReceipt, hence the sum for fields of the nested
// NotificationAnswer. A change of a field's type there must be matched by its row here.
const TlvDecodeRow kNotificationReceiptRows[] = {
    {1012, TlvType::TIME, offsetof(TransferReceipt, notification) + offsetof(NotificationAnswer, at)},
    {2111, TlvType::BYTE,
     offsetof(TransferReceipt, notification) + offsetof(NotificationAnswer, processingCode)},
    {2006, TlvType::BYTE, offsetof(TransferReceipt, notification) + offsetof(NotificationAnswer, results)},
    {0, TlvType::End},
};

// Here the drive has taken the receipt, and r is only the result of decoding its answer. The
// answer code is therefore recorded even when decoding failed, while the operator message needs
// both a clean decode and a found tag. A receipt without a message leaves the earlier one in the
// status.
ResultCode ofdAccepted(const TransferReport& report, const TransferReceipt& receipt, ResultCode r,
                       std::size_t length) {
  report.status.update([&](ServerStatus& s) {
    s.packetError = 0;
    s.ack = receipt.answerCode;
  });
  report.log.printf("ofd_srv_ack %u\n", receipt.answerCode);
  report.log.printf("rlen     %u \n", static_cast<unsigned>(length));
  if (r == rc::Ok && receipt.messageFound) {
    report.status.update([&](ServerStatus& s) { s.message = receipt.message; });
    report.log.printf("Server Message   %s \n", receipt.message);
  }
  return r;
}

// When logRefusal returns true the status is left as that call leaves it. Otherwise packetError is
// cleared, so an older receipt's code is not shown for this failure.
void ofdRefused(const TransferReport& report, ResultCode r, const FnStatusRecord& status) {
  if (r == rc::DriveError && exchange_detail::logRefusal(report.log, "ofd_pkt_err", status, report.status))
    return;
  report.status.update([&](ServerStatus& s) { s.packetError = 0; });
}

// Serves both as the refused step of the ISM row and for an accepted receipt whose answer could
// not be decoded.
void notificationFailed(const TransferReport& report, ResultCode r, const FnStatusRecord& status) {
  report.log.printf("%s%u\n", "Ошибка в ответной квинанции на уведомление от ИСМ err: "_cp, r);
  exchange_detail::logRefusal(report.log, "ism_pkt_err", status, report.status);
  report.status.update([&](ServerStatus& s) { s.ismErrorKind = 0; });
}

ResultCode notificationAccepted(const TransferReport& report, const TransferReceipt& receipt, ResultCode r,
                                std::size_t) {
  if (r != rc::Ok) {
    // The drive command itself succeeded, so there is no drive status to pass on and an empty
    // record goes in.
    notificationFailed(report, r, {});
    return r;
  }
  const NotificationAnswer& answer = receipt.notification;
  TextOut& log = report.log;
  rule(log);
  exchange_detail::logDateTime(log, answer.at);
  if (report.lines.notificationReceipt != nullptr) report.lines.notificationReceipt(log, answer);
  rule(log);
  // The two checks are independent and each sets its own shift flag, but there is one label. With
  // results 1 and a processing code other than 0, both flags are set and kind ends as 3,
  // BadNotification, because that check runs last.
  std::uint8_t kind = 0;
  if (report.config.shiftFlags != nullptr) {
    if (answer.results == 1) {
      report.config.shiftFlags->addA(ShiftFlagStore::kReceiptBadCode);
      kind = static_cast<std::uint8_t>(IsmErrorKind::ReceiptBadCode);
    }
    if (answer.processingCode != 0) {
      report.config.shiftFlags->addB(ShiftFlagStore::kBadNotification);
      kind = static_cast<std::uint8_t>(IsmErrorKind::BadNotification);
    }
  }
  report.status.update([&](ServerStatus& s) { s.ismErrorKind = kind; });
  return rc::Ok;
}

}  // namespace

// Each command descriptor stands beside the function that runs it. The descriptor is what
// noteDrive gets with the result, so the two must name the same command or a failure is reported
// under the wrong one. An unknownStatus of 0 turns off the special case in readQueue.
const TransferKind kOfdTransfer = {
    .packet = PacketKind::OfdMessage,
    .state = static_cast<std::uint8_t>(ExchangeState::OfdTransfer),
    .enabled = [](const DriverConfig& c) { return c.ofdSend; },
    .queue = &ServerStatus::ofdQueue,
    .query = &cmd::GetMsgStatus,
    .readQueue = readMessageQueue,
    .unknownStatus = 0,
    .open = &cmd::OpenMsgToOFD,
    .openReading = OpenMsgToOFD,
    .read = &cmd::SendMsgToOFD,
    .readBlock = SendMsgToOFD,
    .close = &cmd::CloseMsgToOFD,
    .closeReading = CloseMsgToOFD,
    .cancel = &cmd::TerminateMsgToOFD,
    .cancelReading = TerminateMsgToOFD,
    .transportFlag = true,
    .pProtocol = true,
    .runLine = true,
    .sentTitle = "Отправка сообщения в ОФД:\n"_cpv,
    .waitingText = "Ожидание данных от сервера ОФД..\n"_cpv,
    .receiptTitle = "Приём квитанции из ОФД:\n"_cpv,
    .ruleBeforeAck = true,
    .ack = &cmd::ReadMsgFromOFD,
    .acknowledge = acknowledgeOfd,
    .answerCodeFirst = true,
    .receiptRows = kOfdReceiptRows,
    .accepted = ofdAccepted,
    .refused = ofdRefused,
};

// Differs from the OFD row in its flow as well: no connection flag, no protocol version in the
// header, and an answer that is TLV from its first byte.
const TransferKind kIsmTransfer = {
    .packet = PacketKind::IsmNotification,
    .state = static_cast<std::uint8_t>(ExchangeState::IsmTransfer),
    .enabled = [](const DriverConfig& c) { return c.ismSend; },
    .queue = &ServerStatus::notificationQueue,
    .query = &cmd::Get_Notif_Status,
    .readQueue = readNotificationQueue,
    // A drive made before marking does not know BAh: it has no notifications.
    .unknownStatus = 0x01,
    .open = &cmd::NotifOpen,
    .openReading = NotifOpen,
    .read = &cmd::NotifSendToISM,
    .readBlock = NotifSendToISM,
    .close = &cmd::NotifClose,
    .closeReading = NotifClose,
    .cancel = &cmd::NotifTerminate,
    .cancelReading = NotifTerminate,
    .transportFlag = false,
    .pProtocol = false,
    .runLine = false,
    .sentTitle = "Отправка уведомления в ИСМ:\n"_cpv,
    .waitingText = "Ожидание уведомления от сервера ИСМ..\n"_cpv,
    .receiptTitle = "Приём квитанции на уведомление от ИСМ:\n"_cpv,
    .ruleBeforeAck = false,
    .ack = &cmd::NotifAckFromISM,
    .acknowledge = NotifAckFromISM,
    .answerCodeFirst = false,
    .receiptRows = kNotificationReceiptRows,
    .accepted = notificationAccepted,
    .refused = notificationFailed,
};

// Reads the document into bytes and passes each block on as soon as it is read. The vector gets
// its full size first, so the block pointers stay valid, and it keeps the document for the
// caller's trace. The result may come from the drive or from the sink, and either one ends the
// loop. A length of 0 returns Ok without calling the sink.
ResultCode readOut(const TransferKind& kind, DriveLink& drive, std::uint16_t length,
                   std::vector<std::uint8_t>& bytes, const BlockSink& sink) {
  bytes.assign(length, 0);
  ResultCode r = rc::Ok;
  for (std::size_t offset = 0; r == rc::Ok && offset < length;) {
    // The last block is whatever remains. Offset and part never exceed length, which is 16 bits
    // wide, so the casts lose nothing.
    const auto part = static_cast<std::uint16_t>(std::min<std::size_t>(kMessageBlockMax, length - offset));
    r = kind.readBlock(drive, static_cast<std::uint16_t>(offset), part, bytes.data() + offset, part);
    if (r != rc::Ok) break;
    offset += part;
    // offset has already moved past the block, so its start is offset - part, and offset equal to
    // length marks the last one.
    if (sink) r = sink(bytes.data() + offset - part, part, offset == length);
  }
  return r;
}

// Once decided, the version is kept and the drive is not asked again. The setting is tag 1209 of
// the record numbered valid.done; 4 stands in when that number is missing or the tag does not come
// back as exactly one byte.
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

ResultCode ExchangeThread::readQueue(const TransferKind& kind, ThreadDriveTurn& turn, QueueState& out) {
  out = {};
  ResultCode r = noteDrive(*kind.query, kind.readQueue(drive_, out));
  // For a drive that does not know the query, the error becomes an empty queue, so the exchange
  // goes on. The failure is wiped only if it names this query; one left by another command stays.
  if (r == rc::DriveError && kind.unknownStatus != 0 && turn.own().status == kind.unknownStatus) {
    if (failure_.command == kind.query->code) failure_ = {};
    out = {};
    r = rc::Ok;
  }
  if (r == rc::Ok) {
    const std::uint32_t count = out.count;
    status_.update([&](ServerStatus& s) { s.*kind.queue = count; });
  }
  return r;
}

// Sends the waiting document: clear an old reading, raise the connection flag, open, send the
// header and blocks, flush, close. It relies on queue_ having been read before and returns Ok
// without sending when nothing waits.
ResultCode ExchangeThread::sendDocument(const TransferKind& kind, ServerLink& link) {
  const QueueState q = queue_;
  if (!q.waiting) return rc::Ok;
  ThreadDriveTurn turn(drive_);
  document_ = q.document;
  ResultCode r = rc::Ok;
  if (q.begun) {
    r = noteDrive(*kind.cancel, kind.cancelReading(drive_));
    if (r != rc::Ok) return r;
  }
  if (kind.transportFlag && !q.connected) {
    r = noteDrive(cmd::TCPStatus, TCPStatus(drive_, true));
    if (r != rc::Ok) return r;
  }
  // The factory number goes into every header. It is the drive's own, so it holds for as long as
  // the line stays the one it was read on, across server connections.
  if (factory_.empty() || factory_generation_ != drive_.generation()) {
    // Emptied first, so a failed read cannot leave the old line's number in use; the generation is
    // stored only after success.
    factory_.clear();
    r = noteDrive(cmd::ReqStatus, exchange_detail::driveNumber(drive_, factory_));
    if (r != rc::Ok) return r;
    factory_generation_ = drive_.generation();
  }
  const std::uint16_t version = kind.pProtocol ? choosePProtocol() : 0;
  std::uint16_t length = 0;
  r = noteDrive(*kind.open, kind.openReading(drive_, length));
  if (r != rc::Ok) return r;

  // The header carries the document length, so it can be built only after the open command has
  // returned it.
  const TransportHeader header = makeTransportHeader(kind.packet, factory_, length, version);
  LinkWriter writer(link);
  const auto headerBytes = header.encode();
  r = writer.write(headerBytes.data(), headerBytes.size());
  if (r == rc::Ok) {
    r = readOut(kind, drive_, length, trace_, [&](const std::uint8_t* part, std::size_t n, bool last) {
      // The drive is free for the window while the last bytes go out to the server.
      if (last) turn.unlock();
      return writer.write(part, n);
    });
    // r may also be a server failure from the writer; only a drive failure is noted under the read
    // command.
    if (fromDriveCommand(r)) noteDrive(*kind.read, r);
  }
  if (r == rc::Ok) r = writer.flush();
  // The sink gave up the turn at the last block, and the close or cancel below needs the drive
  // again.
  turn.lock();
  if (r != rc::Ok) {
    // A gone line takes no cleanup; the next attempt cancels the reading left begun.
    if (r == rc::LinkFailed) return r;
    // The results of the cleanup are ignored, so the caller sees the first failure and not a later
    // one.
    kind.cancelReading(drive_);
    if (kind.transportFlag) TCPStatus(drive_, false);
    return r;
  }
  // The reading is closed only after the flush succeeded; until then a failure cancels it instead.
  r = noteDrive(*kind.close, kind.closeReading(drive_));
  turn.unlock();
  // Logged after the turn is released, since the text comes from trace_ and needs no drive.
  exchange_detail::logSentPacket(log_, kind.sentTitle, header, trace_.data(), trace_.size());
  return r;
}

// Waits for the server's answer before taking the drive's turn, so a slow server does not keep the
// window from the drive. The drive then judges the receipt, and the row's refused or accepted step
// records the outcome.
ResultCode ExchangeThread::takeReceipt(const TransferKind& kind, ServerLink& link) {
  std::vector<std::uint8_t> body;
  ResultCode r =
      exchange_detail::receiveAnswer(link, log_, kind.packet, kind.waitingText, kind.receiptTitle, body);
  if (r != rc::Ok) return r;
  if (kind.ruleBeforeAck) rule(log_);

  // One copy of the settings serves the whole receipt, so a change made meanwhile cannot apply to
  // half of it.
  const DriverConfig c = config_.copy();
  const TransferReport report{log_, status_, c, answer_lines_};
  ThreadDriveTurn turn(drive_);
  std::uint8_t answer[1024];
  std::size_t length = 0;
  r = noteDrive(*kind.ack,
                kind.acknowledge(drive_, log_, body.data(), body.size(), answer, sizeof answer, length));
  if (r != rc::Ok) {
    kind.refused(report, r, turn.own());
    return r;
  }
  TransferReceipt receipt;
  // In an OFD answer of 11 bytes, byte 0 is the answer code and the 10 bytes after it are TLV.
  // skip becomes 1 only when length is above 0, so length - skip cannot wrap around.
  std::size_t skip = 0;
  if (kind.answerCodeFirst && length > 0) {
    receipt.answerCode = answer[0];
    skip = 1;
  }
  r = exchange_detail::decodeTlv(answer + skip, length - skip, kind.receiptRows, receipt);
  // The decode result is handed on instead of being checked here, because the two rows treat a
  // failed decode differently.
  return kind.accepted(report, receipt, r, length);
}

}  // namespace fnstand

// The ISM side: notifications forwarded by the exchange thread, the window's marking-code
// request with its repeats, and the two test packets.
#include <cstddef>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/catalogue.h"
#include "commands/exchange_commands.h"
#include "commands/fn_command.h"
#include "commands/marking_commands.h"
#include "commands/queries.h"
#include "servers/exchange_support.h"
#include "servers/exchange_thread.h"

namespace fnstand {

using exchange_detail::connectServer;
using exchange_detail::decodeTlv;
using exchange_detail::logDateTime;
using exchange_detail::logRefusal;
using exchange_detail::rule;
using exchange_detail::ThreadDriveTurn;

namespace {

// Size of the buffer ismReceiveStep gives the drive for its decoded answer: the check-result byte
// and the TLV records together.
constexpr std::uint16_t kIsmAnswerMax = 1024;

// Each row sends one tag to the field at that offset, so the TLV type has to suit the field's own
// type. The End row closes the table and must stay last.
const TlvDecodeRow kNotificationAnswerRows[] = {
    {1012, TlvType::TIME, offsetof(NotificationAnswer, at)},
    {2111, TlvType::BYTE, offsetof(NotificationAnswer, processingCode)},
    {2006, TlvType::BYTE, offsetof(NotificationAnswer, results)},
    {0, TlvType::End},
};

// Tag 2106 has no row here: its value arrives as a bare byte ahead of the TLV, and ismReceiveStep
// sets it by hand.
const TlvDecodeRow kIsmAnswerRows[] = {
    {2114, TlvType::TIME, offsetof(IsmAnswer, requestTime)},
    {2102, TlvType::BYTE, offsetof(IsmAnswer, processingMode)},
    {2100, TlvType::BYTE, offsetof(IsmAnswer, codeType)},
    {2109, TlvType::BYTE, offsetof(IsmAnswer, statusInfo)},
    {2101, TlvType::ASCII, offsetof(IsmAnswer, productId), 37},
    {2105, TlvType::BYTE, offsetof(IsmAnswer, processingCode)},
    {2005, TlvType::BYTE, offsetof(IsmAnswer, results)},
    {0, TlvType::End},
};

// The B5h request TLV: 2003, [1023, 2108], [1291 {1293, 1294}], 2102.
ResultCode requestTlv(const IsmRequestParams& p, std::vector<std::uint8_t>& out) {
  // The writer fills a fixed area from size 0 upwards. The vector is cut to the bytes really
  // written at the end, and on success alone, so after a failure its contents mean nothing.
  out.assign(kIsmRequestTlvMax, 0);
  TlvBuffer buffer{out.data(), static_cast<std::uint32_t>(out.size()), 0};
  TlvWriter w;
  ResultCode r = w.open(memory_sink_io(buffer));
  if (r == rc::Ok) r = w.put_byte(2003, p.plannedStatus);
  // Quantity and measure go in for planned statuses 2 and 4 alone; with another status these two
  // fields of the parameters are ignored here.
  if (r == rc::Ok && (p.plannedStatus == 2 || p.plannedStatus == 4)) {
    r = w.put_fvln(1023, p.quantity);
    if (r == rc::Ok) r = w.put_byte(2108, p.measure);
  }
  // The fraction is a nested structure: both parts are written through their own writer, and
  // end_stlv must follow before the outer writer goes on to 2102.
  if (r == rc::Ok && p.fractional) {
    TlvWriter part;
    r = w.begin_stlv(1291, 32, part);
    if (r == rc::Ok) r = part.put_vln(1293, p.numerator);
    if (r == rc::Ok) r = part.put_vln(1294, p.denominator);
    if (r == rc::Ok) r = w.end_stlv(part);
  }
  if (r == rc::Ok) r = w.put_byte(2102, p.processingMode);
  // finish runs after a failed put as well and is handed the result so far, which is why the
  // earlier steps skip forward instead of returning.
  r = w.finish(r);
  if (r != rc::Ok) return r;
  out.resize(buffer.size);
  return rc::Ok;
}

}  // namespace

// Gives callers outside this file the same bytes that ismSendStep hands to the drive.
ResultCode ismRequestTlv(const IsmRequestParams& params, std::vector<std::uint8_t>& out) {
  return requestTlv(params, out);
}

// Sends one notification from the drive to the ISM. One turn on the drive covers the status query
// through to the closing of the reading, so no other user of the drive can step in between. An
// empty queue gives Ok with nothing sent.
ResultCode ExchangeThread::sendNotification(ServerLink& link) {
  ThreadDriveTurn turn(drive_);
  NotifStatus notif;
  ResultCode r = noteDrive(cmd::Get_Notif_Status, Get_Notif_Status(drive_, notif));
  if (r != rc::Ok) return r;
  // Published before the empty check, so the window also sees the count drop to 0.
  status_.update([&](ServerStatus& s) { s.notificationQueue = notif.count; });
  if (notif.count == 0) return rc::Ok;
  // Set before the reading starts, so that a drive failure noted from here on can be tied to this
  // notification.
  document_ = notif.number;
  // Any state but 0 means an earlier attempt got part of the way. That includes state 2, the one
  // receiveNotificationReceipt waits in: a notification whose receipt never came is cancelled here
  // and sent again from its start.
  if (notif.state != 0) NotifTerminate(drive_);
  std::string number;
  r = noteDrive(cmd::ReqStatus, exchange_detail::driveNumber(drive_, number));
  if (r != rc::Ok) return r;
  std::uint16_t length = 0;
  r = noteDrive(cmd::NotifOpen, NotifOpen(drive_, length));
  if (r != rc::Ok) return r;

  const TransportHeader header = makeTransportHeader(PacketKind::IsmNotification, number, length);
  r = exchange_detail::streamFromDrive(drive_, turn, link, header, NotifSendToISM, trace_);
  // The streaming can fail on the socket as well as on the drive; a network error must not be
  // recorded as a drive refusal.
  if (exchange_detail::fromDriveCommand(r)) noteDrive(cmd::NotifSendToISM, r);
  if (r != rc::Ok) {
    // A gone line takes no cleanup; the next attempt cancels the reading left begun.
    if (r != rc::LinkFailed) NotifTerminate(drive_);
    return r;
  }
  // The packet has already gone out by now, so it is still dumped to the log when the close fails,
  // and the close's result is what the caller gets.
  r = noteDrive(cmd::NotifClose, NotifClose(drive_));
  // The drive is given up before the dump, which needs only the copy in trace_.
  turn.unlock();
  exchange_detail::logSentPacket(log_, "Отправка уведомления в ИСМ:\n"_cpv, header, trace_.data(),
                                 trace_.size());
  return r;
}

// Takes the ISM's receipt and hands it to the drive. The drive is held twice for a short time,
// around the status query and around the hand-over, and is free while the server is awaited.
ResultCode ExchangeThread::receiveNotificationReceipt(ServerLink& link) {
  NotifStatus notif;
  {
    ThreadDriveTurn turn(drive_);
    const ResultCode r = noteDrive(cmd::Get_Notif_Status, Get_Notif_Status(drive_, notif));
    if (r != rc::Ok) return r;
  }
  // State 2 is the one in which a receipt is due. In any other, such as after sendNotification
  // found the queue empty, waiting would just run into the receive timeout.
  if (notif.state != 2) return rc::Ok;
  std::vector<std::uint8_t> body;
  ResultCode r = exchange_detail::receiveAnswer(link, log_, PacketKind::IsmNotification,
                                                "Ожидание уведомления от сервера ИСМ..\n"_cpv,
                                                "Приём квитанции на уведомление от ИСМ:\n"_cpv, body);
  if (r != rc::Ok) return r;

  ThreadDriveTurn turn(drive_);
  std::uint8_t answerBytes[1024];
  std::size_t length = 0;
  NotificationAnswer answer;
  r = noteDrive(cmd::NotifAckFromISM, NotifAckFromISM(drive_, log_, body.data(), body.size(), answerBytes,
                                                      sizeof answerBytes, length));
  if (r == rc::Ok) r = decodeTlv(answerBytes, length, kNotificationAnswerRows, answer);
  if (r != rc::Ok) {
    log_.printf("%s%u\n", "Ошибка в ответной квинанции на уведомление от ИСМ err: "_cp, r);
    logRefusal(log_, "ism_pkt_err", turn.own(), status_);
  } else {
    rule(log_);
    logDateTime(log_, answer.at);
    log_.write("коды обработки уведомления (тег 2111)\n"_cpv);
    log_.write(answer.processingCode != 0 ? "- некорректное уведомление!\n"_cpv
                                          : "- уведомление принято и обработано успешно\n"_cpv);
    log_.write("\n");
    log_.write("Результаты обработки уведомления (тег\u00A02006)\n"_cpv);
    log_.write(answer.results != 0 ? "- есть некорректные КМ !\n"_cpv : "- все КМ корректны\n"_cpv);
    log_.write("\n");
    rule(log_);
  }
  // Stays 0 when the receipt reports no fault, when it could not be processed or when there is no
  // flag store, and the update below then clears the kind shown from an earlier exchange.
  std::uint8_t kind = 0;
  const DriverConfig c = config_.copy();
  if (r == rc::Ok && c.shiftFlags != nullptr) {
    if (answer.results == 1) {
      c.shiftFlags->addA(ShiftFlagStore::kReceiptBadCode);
      kind = static_cast<std::uint8_t>(IsmErrorKind::ReceiptBadCode);
    }
    // Tested second, so it wins: with results 1 and a processing code other than 0 both shift
    // flags are set, but the kind ends as BadNotification.
    if (answer.processingCode != 0) {
      c.shiftFlags->addB(ShiftFlagStore::kBadNotification);
      kind = static_cast<std::uint8_t>(IsmErrorKind::BadNotification);
    }
  }
  status_.update([&](ServerStatus& s) { s.ismErrorKind = kind; });
  return r;
}

// Takes the shared channel, then attaches, opens and sets up the link. On failure it undoes its
// own steps, so a caller owes endWindowExchange only after Ok.
ResultCode ExchangeThread::beginWindowExchange(ServerLink& link, bool& held, std::uint32_t receiveTimeoutMs) {
  ResultCode r = channel_.acquire(NetChannel::kNumber, kPoliteWaitSeconds, held);
  if (r == rc::Ok) r = channel_.attach(NetChannel::kNumber, link);
  if (r == rc::Ok) r = link.open();
  if (r == rc::Ok) r = link.applyOptions(receiveTimeoutMs);
  if (r != rc::Ok) endWindowExchange(link, held);
  return r;
}

// Also serves a start that failed halfway: the link may have no socket yet, and `held` tells the
// channel whether there is anything to give back. The socket is closed first, so the next holder
// of the channel does not overlap with it.
void ExchangeThread::endWindowExchange(ServerLink& link, bool& held) {
  if (link.hasSocket()) link.close();
  channel_.release(NetChannel::kNumber, held);
}

// Has the drive form a request and sends it. Null `params` means a repeat: the drive gets no new
// data and no parameters are logged. With `noSend` the drive does its part and the network is left
// alone. The drive's lock is held until return, sending included.
ResultCode ExchangeThread::ismSendStep(ServerLink& link, const IsmRequestParams* params, bool noSend) {
  DriveLock lock(drive_.mutex());
  std::string number;
  ResultCode r = exchange_detail::driveNumber(drive_, number);
  if (r != rc::Ok) return r;
  // Declared out here because `data` points into it: it has to live until ReqSendToISM has run.
  std::vector<std::uint8_t> tlv;
  IsmRequestData data;
  if (params != nullptr) {
    const IsmRequestParams& p = *params;
    rule(log_);
    logDateTime(log_, p.at);
    // A nonzero denominator rules out the plain quantity line, even when `fractional` is off and
    // nothing is printed.
    if (p.denominator != 0) {
      if (p.fractional)
        log_.printf("%s%u/%u\n", "Дробное количество "_cp, static_cast<unsigned>(p.numerator),
                    static_cast<unsigned>(p.denominator));
    } else if (p.quantity.value != 0 && p.quantity.point == 3) {
      // With point 3 the value counts thousandths: 2005 prints as 2.005, the padding keeping the
      // zeros after the point.
      log_.printf("%s%u.%03u\n", "Количество "_cp, static_cast<unsigned>(p.quantity.value / 1000),
                  static_cast<unsigned>(p.quantity.value % 1000));
    }
    r = requestTlv(p, tlv);
    if (r != rc::Ok) return r;
    data.at = p.at;
    data.tlv = tlv.data();
    data.tlv_size = tlv.size();
  }
  std::uint8_t packet[kServerPacketMax];
  std::size_t length = 0;
  r = ReqSendToISM(drive_, log_, params ? &data : nullptr, packet, sizeof packet, length);
  if (r != rc::Ok || noSend) return r;
  const TransportHeader header =
      makeTransportHeader(PacketKind::IsmRequest, number, static_cast<std::uint16_t>(length));
  r = exchange_detail::sendPacket(link, header, packet, length);
  if (r != rc::Ok) return r;
  exchange_detail::logSentPacket(log_, "Отправка запроса в ИСМ:\n"_cpv, header, packet, length);
  return rc::Ok;
}

// Waits for the ISM's answer, has the drive check it and logs its meaning. The lock is taken after
// the wait, so a slow server does not block the drive. Ok means the answer was accepted and
// decoded, not that its codes are favourable; `answer` is untouched on failure.
ResultCode ExchangeThread::ismReceiveStep(ServerLink& link, IsmAnswer& answer) {
  std::vector<std::uint8_t> body;
  ResultCode r = exchange_detail::receiveAnswer(link, log_, PacketKind::IsmRequest,
                                                "Ожидание данных от сервера ИСМ..\n"_cpv,
                                                "Приём отвена на запрос от ИСМ:\n"_cpv, body);
  if (r != rc::Ok) return r;

  DriveLock lock(drive_.mutex());
  std::uint8_t bytes[kIsmAnswerMax];
  std::size_t length = 0;
  IsmAnswer decoded;
  r = ReqAckFromISM(drive_, log_, body.data(), body.size(), bytes, sizeof bytes, length);
  if (r == rc::Ok) {
    // The check result comes first as a plain byte; the TLV records start right behind it.
    decoded.checkResult = bytes[0];
    r = decodeTlv(bytes + 1, length - 1, kIsmAnswerRows, decoded);
  }
  rule(log_);
  if (r != rc::Ok) {
    log_.printf("%s%u\n", "Ошибка в ответе на запрос от ИСМ err: "_cp, r);
    logRefusal(log_, "ism_pkt_err", drive_.lastStatus().get(StatusSlot::Current), status_);
    return r;
  }
  answer = decoded;
  const IsmAnswer& a = decoded;
  logDateTime(log_, a.requestTime);
  log_.printf("%s0x%02x\n", "Результат проверки сведений о товаре (тег 2106) "_cp, a.checkResult);
  // The bits work in pairs: bit 0 says whether bit 1 holds a verdict, bit 2 does the same for bit
  // 3. So 0x0d reads as checked, negative, status received, planned status correct.
  if (a.checkResult & 0x01) {
    log_.write("- КМ проверен в ИМС\n"_cpv);
    log_.write(a.checkResult & 0x02 ? "- результат проверки КП КМ положительный\n"_cpv
                                    : "- результат проверки КП КМ отрицательный\n"_cpv);
  } else {
    log_.write("- КМ не проверен ИМС\n"_cpv);
  }
  if (a.checkResult & 0x04) {
    log_.write("- сведения о статусе товара от ИСМ получены\n"_cpv);
    log_.write(a.checkResult & 0x08 ? "- планируемый статус товара корректный\n"_cpv
                                    : "- планируемый статус товара некорректный\n"_cpv);
  } else {
    log_.write("- сведения о статусе товара от ИСМ не получены\n"_cpv);
  }
  log_.write("\n");
  log_.printf("%s0x%02x\n", "Коды обработки запроса (тег\u00A02105) "_cp, a.processingCode);
  // A code without a case leaves just the hexadecimal line above it, here and in the two switches
  // below.
  switch (a.processingCode) {
    case 0:
      log_.write("- 0. Запрос и КМ имеют корректный формат\n"_cpv);
      break;
    case 1:
      log_.write("- 1. Запрос имеет некорректный формат\n"_cpv);
      break;
    case 2:
      log_.write("- 2. КМ имеет некорректный формат\n"_cpv);
      break;
    default:
      break;
  }
  log_.write("\n");
  log_.printf("%s0x%02x\n", "Результаты обработки запроса (тег\u00A02005) "_cp, a.results);
  // Unlike the check result, bits 1 and 3 are read here without looking at a companion bit.
  log_.write(a.results & 0x02 ? "- результат проверки КП КМ положительный\n"_cpv
                              : "- результат проверки КП КМ отрицательный\n"_cpv);
  log_.write(a.results & 0x08 ? "- статус товара корректен\n"_cpv : "- статус товара некорректен\n"_cpv);
  log_.write("\n");
  log_.printf("%s0x%02x\n", "Ответ ИСМ о статусе товара (тег\u00A02109) "_cp, a.statusInfo);
  switch (a.statusInfo) {
    case 1:
      log_.write("- 1. Планируемый статус товара корректен\n"_cpv);
      break;
    case 2:
      log_.write("- 2. Планируемый статус товара некорректен\n"_cpv);
      break;
    case 3:
      log_.write("- 3. Оборот товара приостановлен\n"_cpv);
      break;
    default:
      break;
  }
  log_.write("\n");
  log_.printf("%s0x%02x\n", "Тип кода маркировки (тег\u00A02100) "_cp, a.codeType);
  switch (a.codeType) {
    case 0:
      log_.write("- 0. Не идентифицирован\n"_cpv);
      break;
    case 1:
      log_.write("- 1. Короткий КМ (пачки сигарет)\n"_cpv);
      break;
    case 2:
      log_.write("- 2. КМ длиной 88 символов, подлежащим проверке в ФН\n"_cpv);
      break;
    case 3:
      log_.write("- 3. КМ длиной 44 символа, не подлежащим проверке в ФН\n"_cpv);
      break;
    case 4:
      log_.write("- 4. КМ длиной 44 символа, подлежащим проверке в ФН\n"_cpv);
      break;
    case 5:
      log_.write("- 5. КМ длиной 4 символа, не подлежащим проверке в ФН\n"_cpv);
      break;
    default:
      break;
  }
  log_.write("\n");
  log_.printf("%s%u\n", "Режим обработки кода маркировки (тег\u00A02102) "_cp, a.processingMode);
  log_.write("\n");
  rule(log_);
  log_.write("Запрос в ИСМ отправлен успешно\n"_cpv);
  return rc::Ok;
}

// The window's request on its own link: connect, send, wait, and repeat when no answer comes. It
// needs the exchange started, as the channel number is 0 until then. `answer` is filled on success
// alone.
ResultCode ExchangeThread::ismRequest(const IsmRequestParams& params, IsmAnswer& answer) {
  if (channel_number_.load() == 0) return rc::IsmConfig;
  // One copy serves the whole request, so settings applied meanwhile do not change it halfway.
  const DriverConfig c = config_.copy();
  // Counts the waits for an answer, the first included; 0 is taken as 1.
  const std::uint32_t attempts = c.ismRepeats == 0 ? 1 : c.ismRepeats;
  ServerLink link(log_, sockets_);
  bool held = false;
  IsmAnswer got;
  ResultCode r = beginWindowExchange(link, held, c.ismTimeout * 1000u);
  if (r == rc::Ok) {
    r = connectServer(link, log_, c.ism, "Связь с сервером ИСМ ...\n"_cpv, "Сервер ИСМ недоступен!\n"_cpv);
    // The connection's error stays the result; what the drive says to the unsent request is
    // dropped.
    if (r != rc::Ok) {
      // The drive still forms the request, so it records the attempt.
      ismSendStep(link, &params, true);
    } else {
      r = ismSendStep(link, &params, false);
      // With 3 attempts and a silent server: send, wait, repeat, wait, repeat, wait, then the
      // break at attempt 3 leaves ReceiveFailed as the result.
      for (std::uint32_t attempt = 0; r == rc::Ok || r == rc::ReceiveFailed; ++attempt) {
        if (attempt == attempts) break;
        if (attempt > 0) {
          r = ismSendStep(link, nullptr, false);
          if (r != rc::Ok) break;
        }
        r = ismReceiveStep(link, got);
        // Only a missing answer is worth a repeat. One that the drive refused or that did not
        // decode ends the loop with its error.
        if (r != rc::ReceiveFailed) break;
      }
    }
    endWindowExchange(link, held);
  }
  std::uint8_t kind = 0;
  if (r == rc::Ok) {
    answer = got;
    if (c.shiftFlags != nullptr) {
      // Both bits must be set for a good answer: 0x0a passes, 0x02 is flagged because bit 3 is
      // missing.
      if (!(got.results & 0x02) || !(got.results & 0x08)) {
        c.shiftFlags->addA(ShiftFlagStore::kAnswerBadCode);
        kind = static_cast<std::uint8_t>(IsmErrorKind::AnswerBadCode);
      }
      if (got.processingCode != 0) {
        c.shiftFlags->addB(ShiftFlagStore::kBadRequest);
        // Any nonzero code sets the shift flag, but only 1 changes the kind. With code 2 the kind
        // stays as the check above left it.
        if (got.processingCode == 1) kind = static_cast<std::uint8_t>(IsmErrorKind::BadRequest);
      }
    }
  }
  // Reached after failures too, so a request that failed clears the kind of the previous one.
  status_.update([&](ServerStatus& s) { s.ismErrorKind = kind; });
  return r;
}

// Times a bare header sent to the ISM address and answered with another. `answeredBy` changes the
// packet kind and the log text, not the server connected to. `elapsed` is written only when an
// answer arrived.
ResultCode ExchangeThread::testPacket(PacketKind answeredBy, std::uint32_t& elapsed) {
  if (channel_number_.load() == 0) return rc::IsmConfig;
  const DriverConfig c = config_.copy();
  ServerLink link(log_, sockets_);
  bool held = false;
  ResultCode r = beginWindowExchange(link, held, c.ismTimeout * 1000u);
  if (r != rc::Ok) return r;
  r = connectServer(link, log_, c.ism, "Связь с сервером ИСМ ...\n"_cpv, "Сервер ИСМ недоступен!\n"_cpv);
  if (r != rc::Ok) {
    endWindowExchange(link, held);
    return r;
  }
  std::string number;
  r = exchange_detail::driveNumber(drive_, number);
  const bool byOfd = answeredBy == PacketKind::OfdTest;
  const TransportHeader header =
      makeTransportHeader(byOfd ? PacketKind::OfdTest : PacketKind::IsmTest, number, 0);
  Stopwatch stopwatch(clock_);
  // When the drive's number could not be read nothing is sent, but control still runs down to
  // endWindowExchange, which must give the channel back.
  if (r == rc::Ok) {
    // Started just before sending and read once the answer is in, so connecting is not part of the
    // time.
    stopwatch.start();
    const auto bytes = header.encode();
    r = link.sendTraced(bytes.data(), bytes.size());
  }
  if (r == rc::Ok) {
    rule(log_);
    log_.write("Отправка тестового пакета в канал ОФД->ИСМ:\n"_cpv);
    dumpTransportHeader(log_, header);
    rule(log_);
    std::uint8_t answer[TransportHeader::kSize];
    std::size_t received = 0;
    r = link.receiveTraced(answer, sizeof answer, received);
    if (r == rc::Ok) {
      elapsed = stopwatch.elapsed();
      rule(log_);
      log_.write(byOfd ? "Тестовый ответ от ОФД в канале ОФД->ИСМ:\n"_cpv
                       : "Тестовый ответ от ИСМ в канале ОФД->ИСМ:\n"_cpv);
      dumpTransportHeader(log_, TransportHeader::decode(answer));
      rule(log_);
    }
  }
  endWindowExchange(link, held);
  return r;
}

}  // namespace fnstand

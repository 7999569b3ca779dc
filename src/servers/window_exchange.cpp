// The window's exchanges beside the thread: the ISM request with its repeats, the two test
// packets, the key update through the OKP, the OKP address and state the drive keeps, and a
// message read out without sending it.
#include "servers/window_exchange.h"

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
#include "servers/transfer.h"

namespace fnstand {

using exchange_detail::connectServer;
using exchange_detail::decodeTlv;
using exchange_detail::logDateTime;
using exchange_detail::logRefusal;
using exchange_detail::rule;

namespace {

constexpr std::uint16_t kIsmAnswerMax = 1024;

// Maps each tag to the byte offset of its IsmAnswer member, so a row's type has to agree with the
// member found at that offset. The End row closes the table.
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
  // The writer fills a buffer of the maximum size, and buffer.size then gives the length to cut it
  // to. After a failure `out` keeps the full size, so its contents must not be used.
  out.assign(kIsmRequestTlvMax, 0);
  TlvBuffer buffer{out.data(), static_cast<std::uint32_t>(out.size()), 0};
  TlvWriter w;
  ResultCode r = w.open(memory_sink_io(buffer));
  if (r == rc::Ok) r = w.put_byte(2003, p.plannedStatus);
  // Quantity and measure go in for planned statuses 2 and 4 only. Status 1 without a fraction, for
  // example, yields just tags 2003 and 2102.
  if (r == rc::Ok && (p.plannedStatus == 2 || p.plannedStatus == 4)) {
    r = w.put_fvln(1023, p.quantity);
    if (r == rc::Ok) r = w.put_byte(2108, p.measure);
  }
  if (r == rc::Ok && p.fractional) {
    // The nested 1291 has its own writer, which end_stlv must close before the outer writer goes
    // on to 2102.
    TlvWriter part;
    r = w.begin_stlv(1291, 32, part);
    if (r == rc::Ok) r = part.put_vln(1293, p.numerator);
    if (r == rc::Ok) r = part.put_vln(1294, p.denominator);
    if (r == rc::Ok) r = w.end_stlv(part);
  }
  if (r == rc::Ok) r = w.put_byte(2102, p.processingMode);
  // Runs after a failure too and is handed the first error, so the writer is finished on every
  // path.
  r = w.finish(r);
  if (r != rc::Ok) return r;
  out.resize(buffer.size);
  return rc::Ok;
}

}  // namespace

ResultCode ismRequestTlv(const IsmRequestParams& params, std::vector<std::uint8_t>& out) {
  return requestTlv(params, out);
}

// Takes the channel, attaches the link to it, opens the socket and sets its options, each step
// only if the one before succeeded. On failure it has already cleaned up, so the caller must call
// endWindowExchange only after an Ok.
ResultCode WindowExchanges::beginWindowExchange(ServerLink& link, bool& held,
                                                std::uint32_t receiveTimeoutMs) {
  ResultCode r = channel_.acquire(NetChannel::kNumber, kPoliteWaitSeconds, held);
  if (r == rc::Ok) r = channel_.attach(NetChannel::kNumber, link);
  if (r == rc::Ok) r = link.open();
  if (r == rc::Ok) r = link.applyOptions(receiveTimeoutMs);
  if (r != rc::Ok) endWindowExchange(link, held);
  return r;
}

void WindowExchanges::endWindowExchange(ServerLink& link, bool& held) {
  // Cleanup can be reached before a socket exists, for instance when the channel could not be
  // acquired. The socket is closed before the channel is released.
  if (link.hasSocket()) link.close();
  channel_.release(NetChannel::kNumber, held);
}

// Has the drive form the request packet and sends it behind a transport header. Null `params` is a
// repeat: no new data is passed to the drive and no request details are logged. With `noSend` the
// drive still forms the packet, but nothing goes out. The drive lock is held for the whole step,
// sending included.
ResultCode WindowExchanges::ismSendStep(ServerLink& link, const IsmRequestParams* params, bool noSend) {
  DriveLock lock(drive_.mutex());
  std::string number;
  ResultCode r = exchange_detail::driveNumber(drive_, number);
  if (r != rc::Ok) return r;
  std::vector<std::uint8_t> tlv;
  IsmRequestData data;
  if (params != nullptr) {
    const IsmRequestParams& p = *params;
    rule(log_);
    logDateTime(log_, p.at);
    // A nonzero denominator takes this branch even when the request is not fractional, and then
    // neither the fraction nor the quantity is logged.
    if (p.denominator != 0) {
      if (p.fractional)
        log_.printf("%s%u/%u\n", "Дробное количество "_cp, static_cast<unsigned>(p.numerator),
                    static_cast<unsigned>(p.denominator));
    } else if (p.quantity.value != 0 && p.quantity.point == 3) {
      // The value is in thousandths when the point is 3, so 2005 prints as 2.005; the %03u keeps
      // the leading zeros of the remainder.
      log_.printf("%s%u.%03u\n", "Количество "_cp, static_cast<unsigned>(p.quantity.value / 1000),
                  static_cast<unsigned>(p.quantity.value % 1000));
    }
    r = requestTlv(p, tlv);
    if (r != rc::Ok) return r;
    data.at = p.at;
    // Only points into `tlv`, which is declared outside this block so that it is still alive when
    // ReqSendToISM reads it.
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

// Waits for the server without the drive lock and takes it only to hand the received body to the
// drive, so a slow server does not keep other users off the drive. `answer` is written only when
// the drive accepted the body and its reply decoded; on failure the caller's value stays.
ResultCode WindowExchanges::ismReceiveStep(ServerLink& link, IsmAnswer& answer) {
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
    // The drive's reply starts with the check result byte, and the TLV follows it: a 20-byte reply
    // holds 19 bytes of TLV.
    decoded.checkResult = bytes[0];
    r = decodeTlv(bytes + 1, length - 1, kIsmAnswerRows, decoded);
  }
  rule(log_);
  if (r != rc::Ok) {
    log_.printf("%s%u\n", "Ошибка в ответе на запрос от ИСМ err: "_cp, r);
    // Still under the drive lock, so the status read here belongs to the command just run.
    logRefusal(log_, "ism_pkt_err", drive_.lastStatus().get(StatusSlot::Current), status_);
    return r;
  }
  answer = decoded;
  const IsmAnswer& a = decoded;
  logDateTime(log_, a.requestTime);
  if (thread_.answerLines().ismAnswer != nullptr) thread_.answerLines().ismAnswer(log_, a);
  rule(log_);
  log_.write("Запрос в ИСМ отправлен успешно\n"_cpv);
  return rc::Ok;
}

// Reads the next OFD message under a single drive lock: transport flag on, open, read all blocks,
// close, flag off. An empty queue returns Ok with an empty `message`, so the caller has to look at
// the size as well as the result. No receipt is handed to the drive here.
ResultCode WindowExchanges::readMessage(std::vector<std::uint8_t>& message) {
  message.clear();
  DriveLock lock(drive_.mutex());
  QueueState q;
  ResultCode r = kOfdTransfer.readQueue(drive_, q);
  if (r != rc::Ok || !q.waiting) return r;
  std::uint16_t length = 0;
  r = TCPStatus(drive_, true);
  if (r == rc::Ok) r = kOfdTransfer.openReading(drive_, length);
  std::vector<std::uint8_t> bytes;
  if (r == rc::Ok) r = readOut(kOfdTransfer, drive_, length, bytes);
  if (r == rc::Ok) r = kOfdTransfer.closeReading(drive_);
  if (r == rc::Ok) r = TCPStatus(drive_, false);
  if (r != rc::Ok) {
    // The result of the cancel is dropped so that the caller gets the error that stopped the
    // reading.
    kOfdTransfer.cancelReading(drive_);
    return r;
  }
  // Assigned only after the whole sequence succeeded, so a partly read message never reaches the
  // caller.
  message = std::move(bytes);
  return rc::Ok;
}

// Runs one ISM request: sends it, waits for the answer, repeats while receiving fails, then
// records the outcome in the shift flags and the status. `answer` is set only on Ok.
ResultCode WindowExchanges::ismRequest(const IsmRequestParams& params, IsmAnswer& answer) {
  if (!thread_.started()) return rc::IsmConfig;
  const DriverConfig c = config_.copy();
  // A setting of 0 still means one attempt; the number counts all attempts, not the extra ones.
  const std::uint32_t attempts = c.ismRepeats == 0 ? 1 : c.ismRepeats;
  ServerLink link(log_, sockets_);
  link.setCapture(&drive_.capture());
  bool held = false;
  IsmAnswer got;
  ResultCode r = beginWindowExchange(link, held, c.ismTimeout * 1000u);
  if (r == rc::Ok) {
    r = connectServer(link, log_, c.ism, "Связь с сервером ИСМ ...\n"_cpv, "Сервер ИСМ недоступен!\n"_cpv);
    // The result of this step is ignored, so the caller sees the connection error.
    if (r != rc::Ok) {
      // The drive still forms the request, so it records the attempt.
      ismSendStep(link, &params, true);
    } else {
      r = ismSendStep(link, &params, false);
      // The first send is already done, so attempt 0 only receives. With attempts = 3 and no
      // answer, attempts 1 and 2 resend and receive again, then attempt 3 ends the loop with
      // ReceiveFailed still in `r`. Any other result, good or bad, ends it at once.
      for (std::uint32_t attempt = 0; r == rc::Ok || r == rc::ReceiveFailed; ++attempt) {
        if (attempt == attempts) break;
        if (attempt > 0) {
          r = ismSendStep(link, nullptr, false);
          if (r != rc::Ok) break;
        }
        r = ismReceiveStep(link, got);
        if (r != rc::ReceiveFailed) break;
      }
    }
    endWindowExchange(link, held);
  }
  // Stays 0 when the exchange itself failed or no flag store is configured, and the update below
  // then clears the error kind left by an earlier request.
  std::uint8_t kind = 0;
  if (r == rc::Ok) {
    answer = got;
    if (c.shiftFlags != nullptr) {
      // Both bits have to be set: results 0Ah passes, while 02h alone counts as a bad code.
      if (!(got.results & 0x02) || !(got.results & 0x08)) {
        c.shiftFlags->addA(ShiftFlagStore::kAnswerBadCode);
        kind = static_cast<std::uint8_t>(IsmErrorKind::AnswerBadCode);
      }
      if (got.processingCode != 0) {
        c.shiftFlags->addB(ShiftFlagStore::kBadRequest);
        // Code 1 replaces a bad-code kind set just above, while any other nonzero code leaves it.
        // Results 02h with code 1 therefore report BadRequest, and with code 2 AnswerBadCode,
        // though both flags are added either way.
        if (got.processingCode == 1) kind = static_cast<std::uint8_t>(IsmErrorKind::BadRequest);
      }
    }
  }
  status_.update([&](ServerStatus& s) { s.ismErrorKind = kind; });
  return r;
}

// Sends a bare header to the ISM address and times the reply. Any kind other than OfdTest is
// treated as IsmTest. `elapsed` is written only when an answer arrived.
ResultCode WindowExchanges::testPacket(PacketKind answeredBy, std::uint32_t& elapsed) {
  if (!thread_.started()) return rc::IsmConfig;
  const DriverConfig c = config_.copy();
  ServerLink link(log_, sockets_);
  link.setCapture(&drive_.capture());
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
  // Built even if the drive number could not be read, but then never sent, because the steps below
  // depend on `r`.
  const TransportHeader header =
      makeTransportHeader(byOfd ? PacketKind::OfdTest : PacketKind::IsmTest, number, 0);
  Stopwatch stopwatch(clock_);
  if (r == rc::Ok) {
    // Started after connecting, so the time covers the send, the log dump of the request and the
    // wait for the reply.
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
      // The reply is only decoded for the log; its fields do not affect the result.
      dumpTransportHeader(log_, TransportHeader::decode(answer));
      rule(log_);
    }
  }
  endWindowExchange(link, held);
  return r;
}

// Asks the drive for its OKP address and splits it into host and port. A drive error leaves both
// outputs untouched. Text that does not parse still returns Ok, and the configuration is then not
// changed.
ResultCode WindowExchanges::readOkpAddress(std::string& host, std::uint16_t& port) {
  char text[kOkpAddressMax + 1] = {};
  const ResultCode r = GetOKL_Address(drive_, text);
  if (r != rc::Ok) return r;
  host.clear();
  port = 0;
  if (parseOkpAddress(text, host, port)) {
    const std::uint16_t p = port;
    // Only the port is stored in the configuration; the host goes back to the caller alone.
    config_.update([p](DriverConfig& c) { c.okp.port = p; });
  }
  return rc::Ok;
}

ResultCode WindowExchanges::showOkpUrl() {
  char text[kOkpAddressMax + 1] = {};
  const ResultCode r = GetOKL_Address(drive_, text);
  if (r != rc::Ok) return r;
  log_.write("\n");
  log_.printf("%s%s\n", "URL ОКП "_cp, text);
  return rc::Ok;
}

// Without an OKP address in the drive the query is skipped and the answer is Ok with state 0. A
// failed query also leaves 0, so the result has to be checked before the state is used.
ResultCode WindowExchanges::keyUpdateState(std::uint8_t& state) {
  state = 0;
  if (!status_.copy().okpAddressInDrive) return rc::Ok;
  std::uint8_t value = 0;
  const ResultCode r = GetOKL_Status(drive_, value);
  if (r == rc::Ok) state = value;
  return r;
}

// Called once per round of keyUpdate, so the drive forms a fresh packet each time with the same
// `at`. The drive lock covers forming and sending.
ResultCode WindowExchanges::okpSendStep(ServerLink& link, const DriveDateTime& at) {
  DriveLock lock(drive_.mutex());
  std::string number;
  ResultCode r = exchange_detail::driveNumber(drive_, number);
  if (r != rc::Ok) return r;
  rule(log_);
  exchange_detail::logDateTime(log_, at);
  std::uint8_t packet[kServerPacketMax];
  std::size_t length = 0;
  r = ReqSendToOKL(drive_, at, packet, sizeof packet, length);
  if (r != rc::Ok) return r;
  const TransportHeader header =
      makeTransportHeader(PacketKind::OkpRequest, number, static_cast<std::uint16_t>(length));
  r = exchange_detail::sendPacket(link, header, packet, length);
  if (r != rc::Ok) return r;
  exchange_detail::logSentPacket(log_, "Отправка запроса в ОКП:\n"_cpv, header, packet, length);
  return rc::Ok;
}

// As with the ISM answer, the wait happens before the drive lock is taken.
ResultCode WindowExchanges::okpReceiveStep(ServerLink& link) {
  std::vector<std::uint8_t> body;
  ResultCode r = exchange_detail::receiveAnswer(link, log_, PacketKind::OkpRequest,
                                                "Ожидание данных от сервера ОКП..\n"_cpv,
                                                "Приём отвена на запрос от ОКП:\n"_cpv, body);
  if (r != rc::Ok) return r;

  DriveLock lock(drive_.mutex());
  r = ReqAckFromOKL(drive_, body.data(), body.size());
  rule(log_);
  // KeysUpdateAgain is logged as success but passed on unchanged, since keyUpdate needs it to
  // start another round.
  if (r == rc::Ok || r == rc::KeysUpdateAgain) {
    log_.write("\n");
    log_.write("Запрос в ОКП отправлен успешно\n"_cpv);
    return r;
  }
  log_.printf("%s%u\n", "Ошибка в ответе на запрос от ОКП err: "_cp, r);
  exchange_detail::logRefusal(log_, "okl_pkt_err", drive_.lastStatus().get(StatusSlot::Current), status_);
  return r;
}

// Runs the key update over one connection, with a send and a receive in each round for as long as
// the drive answers KeysUpdateAgain.
ResultCode WindowExchanges::keyUpdate(const DriveDateTime& at) {
  if (!thread_.started()) return rc::IsmConfig;
  const DriverConfig c = config_.copy();
  ServerLink link(log_, sockets_);
  link.setCapture(&drive_.capture());
  bool held = false;
  ResultCode r = beginWindowExchange(link, held, std::uint32_t{c.serverTimeout} * 1000u);
  if (r != rc::Ok) return r;
  r = exchange_detail::connectServer(link, log_, c.okp, "Связь с сервером ОКП ...\n"_cpv,
                                     "Сервер ОКП недоступен!\n"_cpv);
  if (r == rc::Ok) {
    // A drive that keeps asking for another round would hold the worker for ever.
    for (std::uint32_t round = 0;; ++round) {
      r = okpSendStep(link, at);
      if (r == rc::Ok) r = okpReceiveStep(link);
      // The setting counts rounds after the first: 0 allows one round and 2 allows three. If the
      // drive still wants more after the last, KeysUpdateAgain is what the caller gets.
      if (r != rc::KeysUpdateAgain || round >= c.keyUpdateRepeats) break;
    }
  }
  endWindowExchange(link, held);
  return r;
}

// Each member is taken from the `thread` argument and not from another member, so their
// declaration order does not matter.
WindowExchanges::WindowExchanges(ExchangeThread& thread)
    : thread_(thread),
      drive_(thread.drive()),
      log_(thread.log()),
      clock_(thread.clock()),
      sockets_(thread.sockets()),
      channel_(thread.channel()),
      config_(thread.config()),
      status_(thread.status()) {}

}  // namespace fnstand

// The OKP side: the key update rounds, the OKP address the drive keeps (D7h) and the drive's
// key-update state.
#include <charconv>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/fn_command.h"
#include "commands/marking_commands.h"
#include "commands/queries.h"
#include "servers/exchange_support.h"
#include "servers/exchange_thread.h"

namespace fnstand {

using exchange_detail::rule;

namespace {

// The characters before the host name in the drive's OKP address text.
constexpr std::size_t kOkpAddressSkip = 6;

}  // namespace

bool parseOkpAddress(std::string_view text, std::string& host, std::uint16_t& port) {
  if (text.size() <= kOkpAddressSkip) return false;
  const std::string_view rest = text.substr(kOkpAddressSkip);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = rest.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535) return false;
  host.assign(rest.substr(0, colon));
  port = static_cast<std::uint16_t>(value);
  return true;
}

void ExchangeThread::readOkpAddressAtStart(DriverConfig& config) {
  char text[kOkpAddressMax + 1] = {};
  bool inDrive = false;
  if (GetOKL_Address(drive_, text) == rc::Ok) {
    inDrive = true;
    std::string host;
    std::uint16_t port = 0;
    if (config.okpAddressFromDrive && parseOkpAddress(text, host, port)) {
      config.okp.url = host;
      config.okp.port = port;
    }
  }
  status_.update([&](ServerStatus& s) { s.okpAddressInDrive = inDrive; });
}

ResultCode ExchangeThread::readOkpAddress(std::string& host, std::uint16_t& port) {
  char text[kOkpAddressMax + 1] = {};
  const ResultCode r = GetOKL_Address(drive_, text);
  if (r != rc::Ok) return r;
  host.clear();
  port = 0;
  if (parseOkpAddress(text, host, port)) {
    const std::uint16_t p = port;
    config_.update([p](DriverConfig& c) { c.okp.port = p; });
  }
  return rc::Ok;
}

ResultCode ExchangeThread::showOkpUrl() {
  char text[kOkpAddressMax + 1] = {};
  const ResultCode r = GetOKL_Address(drive_, text);
  if (r != rc::Ok) return r;
  log_.write("\n");
  log_.printf("%s%s\n", "URL ОКП "_cp, text);
  return rc::Ok;
}

ResultCode ExchangeThread::keyUpdateState(std::uint8_t& state) {
  state = 0;
  if (!status_.copy().okpAddressInDrive) return rc::Ok;
  std::uint8_t value = 0;
  const ResultCode r = GetOKL_Status(drive_, value);
  if (r == rc::Ok) state = value;
  return r;
}

ResultCode ExchangeThread::okpSendStep(ServerLink& link, const DriveDateTime& at) {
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

ResultCode ExchangeThread::okpReceiveStep(ServerLink& link) {
  std::vector<std::uint8_t> body;
  ResultCode r = exchange_detail::receiveAnswer(link, log_, PacketKind::OkpRequest,
                                                "Ожидание данных от сервера ОКП..\n"_cpv,
                                                "Приём отвена на запрос от ОКП:\n"_cpv, body);
  if (r != rc::Ok) return r;

  DriveLock lock(drive_.mutex());
  r = ReqAckFromOKL(drive_, body.data(), body.size());
  rule(log_);
  if (r == rc::Ok || r == rc::KeysUpdateAgain) {
    log_.write("\n");
    log_.write("Запрос в ОКП отправлен успешно\n"_cpv);
    return r;
  }
  log_.printf("%s%u\n", "Ошибка в ответе на запрос от ОКП err: "_cp, r);
  exchange_detail::logRefusal(log_, "okl_pkt_err", drive_.lastStatus().get(StatusSlot::Current), status_);
  return r;
}

ResultCode ExchangeThread::keyUpdate(const DriveDateTime& at) {
  if (channel_number_.load() == 0) return rc::IsmConfig;
  const DriverConfig c = config_.copy();
  ServerLink link(log_, sockets_);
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
      if (r != rc::KeysUpdateAgain || round >= c.keyUpdateRepeats) break;
    }
  }
  endWindowExchange(link, held);
  return r;
}

}  // namespace fnstand

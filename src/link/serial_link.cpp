#include "link/serial_link.h"

namespace fnstand {

SerialLink::SerialLink(TextOut& log, Clock& clock, SerialLinkConfig config, SysCalls& sys)
    : config_(std::move(config)), port_(log, clock, sys) {}

ResultCode SerialLink::open() {
  return port_.openPort(config_.port, config_.params, config_.scan) == 0 ? rc::Ok : rc::LinkFailed;
}

ResultCode SerialLink::write(const std::uint8_t* bytes, std::size_t count, bool) {
  return port_.writePort(bytes, count) == 0 ? rc::Ok : rc::LinkFailed;
}

ResultCode SerialLink::read(std::uint8_t* bytes, std::size_t count, bool) {
  return port_.readPort(bytes, count, timeout_) == 0 ? rc::Ok : rc::LinkFailed;
}

std::unique_ptr<FnLink> makeFnLink(TransportKind kind, TextOut& log, Clock& clock,
                                   const SerialLinkConfig& serial) {
  if (kind == TransportKind::Serial) return std::make_unique<SerialLink>(log, clock, serial);
  return std::make_unique<UnavailableLink>();
}

}  // namespace fnstand

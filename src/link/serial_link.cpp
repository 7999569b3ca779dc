/*
 * Carries frames over a SerialPort and picks the link for each transport kind. Pieces gather in
 * frame_ until the last one arrives; open, discardInput and close empty it, so an abandoned frame
 * cannot run into the next.
 */
#include "link/serial_link.h"

#include "link/adapter_link.h"

namespace fnstand {

namespace {

// The port gives -1 with the failure recorded; the code comes from its kind.
ResultCode portFailed(const SerialPort& port) {
  // LinkFailed covers a -1 for which no failure was recorded.
  return port.failure().failed() ? linkResultCode(port.failure()) : rc::LinkFailed;
}

}  // namespace

SerialLink::SerialLink(TextOut& log, Clock& clock, SerialLinkConfig config, SysCalls& sys)
    : config_(std::move(config)), port_(log, clock, sys) {}

ResultCode SerialLink::open() {
  frame_.clear();
  return port_.openPort(config_.port, config_.params, config_.scan) == 0 ? rc::Ok : portFailed(port_);
}

ResultCode SerialLink::write(const std::uint8_t* bytes, std::size_t count, bool last) {
  // Ok here means only stored; a port error shows up with the last piece.
  if (!last) {
    frame_.insert(frame_.end(), bytes, bytes + count);
    return rc::Ok;
  }
  int r;
  // A frame in one piece goes straight from the caller's buffer, without a copy.
  if (frame_.empty()) {
    r = port_.writePort(bytes, count);
  } else {
    frame_.insert(frame_.end(), bytes, bytes + count);
    r = port_.writePort(frame_.data(), frame_.size());
    // Cleared even when the write failed, so the next frame starts empty.
    frame_.clear();
  }
  return r == 0 ? rc::Ok : portFailed(port_);
}

void SerialLink::discardInput() {
  frame_.clear();
  port_.discardInput();
}

void SerialLink::close() {
  frame_.clear();
  port_.closePort();
}

ResultCode SerialLink::read(std::uint8_t* bytes, std::size_t count, bool) {
  // Each call gets the full timeout_, so an answer read in two pieces may take nearly twice that.
  return port_.readPort(bytes, count, timeout_) == 0 ? rc::Ok : portFailed(port_);
}

std::unique_ptr<FnLink> makeFnLink(TransportKind kind, TextOut& log, Clock& clock,
                                   const SerialLinkConfig& serial) {
  switch (kind) {
    case TransportKind::Serial:
      return std::make_unique<SerialLink>(log, clock, serial);
    case TransportKind::I2c:
      return std::make_unique<I2cLink>(log, clock, makeI2cBus(serial.i2c));
    case TransportKind::Adapter:
      return std::make_unique<AdapterLink>(log, std::make_unique<SerialAdapterPort>(log, clock, serial));
  }
  return std::make_unique<UnavailableLink>(
      string_printf("transport kind %u does not exist", static_cast<unsigned>(kind)));
}

}  // namespace fnstand

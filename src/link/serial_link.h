// FnLink for transport kind 0: the serial port chosen in the port list, or the drive's USB
// device. Other kinds get their own links; makeFnLink chooses in one place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text_out.h"
#include "link/fn_link.h"
#include "link/i2c_link.h"
#include "link/port_list.h"
#include "link/serial_port.h"
#include "link/sys_calls.h"

namespace fnstand {

struct SerialLinkConfig {
  std::string port;  // the port list entry as shown: "USB" or a device path
  PortOpenParams params;
  PortScan scan;
  I2cConfig i2c;  // what the "I2C" entry reaches (kind 1)
};

class SerialLink final : public FnLink {
 public:
  SerialLink(TextOut& log, Clock& clock, SerialLinkConfig config, SysCalls& sys = real_syscalls());

  ResultCode open() override;
  // The pieces of a frame go out in one write when the last one comes: one system call and
  // one wake-up of the peer per frame instead of one per piece.
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override;
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override;
  // Also drops the pieces of a frame that never got its last one.
  void discardInput() override;
  void close() override;
  void setTimeout(std::uint32_t ms) override { timeout_ = ms; }
  LinkFailure failure() const override { return port_.failure(); }

  SerialPort& port() { return port_; }

 private:
  SerialLinkConfig config_;
  SerialPort port_;
  std::vector<std::uint8_t> frame_;  // the pieces of the frame being written
  std::uint32_t timeout_ = 3000;
};

// The link for a transport kind; kinds without an implementation here fail every operation
// with 450 and name the kind in their failure().
std::unique_ptr<FnLink> makeFnLink(TransportKind kind, TextOut& log, Clock& clock,
                                   const SerialLinkConfig& serial);

}  // namespace fnstand

// The open serial line to the drive (a tty device or the virtual drive's pty): raw 8N1 at
// 115200, opened exclusively, input flushed before each write, reads bounded by a deadline
// measured from the start of the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/text_out.h"
#include "link/port_list.h"
#include "link/sys_calls.h"

namespace fnstand {

struct PortOpenParams {
  std::uint32_t baud = 115200;
  UsbId usb = kDriveUsbId;  // for the "USB" entry
};

class SerialPort {
 public:
  // A write that moves nothing for this long counts as one empty write; the third one fails.
  static constexpr int kWriteWaitMs = 1000;
  static constexpr int kEmptyWritesAllowed = 2;

  SerialPort(TextOut& log, Clock& clock, SysCalls& sys = real_syscalls());
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { closePort(); }

  // `name` is a port list entry: "USB" (the device found by params.usb) or a device path.
  // "I2C" is not a serial port. 0 or -1.
  int openPort(std::string_view name, const PortOpenParams& params, const PortScan& scan);
  // Opens and configures one device path. 0 or -1.
  int openPath(const std::string& path, std::uint32_t baud);
  int writePort(const std::uint8_t* bytes, std::size_t count);
  int readPort(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs);
  void discardInput();
  void closePort();
  bool isOpen() const { return fd_.valid(); }
  const std::string& path() const { return path_; }

 private:
  bool configure(std::uint32_t baud);
  void logErrno(const char* what, int error);

  TextOut* log_;
  Clock* clock_;
  SysCalls* sys_;
  UniqueFd fd_;
  std::string path_;
};

}  // namespace fnstand

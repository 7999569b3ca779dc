// The open serial line to the drive (a tty device or the virtual drive's pty): raw 8N1 at
// 115200, opened exclusively and locked, input discarded on open and when asked (the frame
// protocol asks once before each request frame), reads bounded by a deadline measured from the
// start of the read, and after a time-out the line is drained until quiet, so a late answer
// never meets the next request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/link_failure.h"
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
  // After a time-out the line counts as quiet once no byte came for this long; a drive that
  // answers late finishes its frame well inside it.
  static constexpr std::uint32_t kDrainQuietMs = 1000;
  // A line that never falls quiet (noise, a peer that keeps sending) ends the drain here.
  static constexpr std::uint32_t kDrainMaxMs = 5000;
  // At most this much is read out per discard, so a flooding line cannot hold the caller.
  static constexpr std::size_t kDiscardMaxBytes = 65536;
  // A read takes whatever the line holds, up to this much (a whole answer frame): the header,
  // data and CRC of an answer that came in one piece cost one system call, not three.
  static constexpr std::size_t kReadAheadBytes = 2048;

  SerialPort(TextOut& log, Clock& clock, SysCalls& sys = real_syscalls());
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { closePort(); }

  // `name` is a port list entry: "USB" (the device found by params.usb) or a device path.
  // "I2C" is not a serial port. 0 or -1.
  int openPort(std::string_view name, const PortOpenParams& params, const PortScan& scan);
  // Opens, locks and configures one device path, then discards what the line holds. 0 or -1.
  // A line another program holds (exclusive open or the advisory lock) is refused as busy.
  int openPath(const std::string& path, std::uint32_t baud);
  int writePort(const std::uint8_t* bytes, std::size_t count);
  int readPort(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs);
  // Reads out without waiting whatever the line holds and flushes the input queue, so nothing
  // received so far reaches the next read, on a pty and a real line alike. Logs what it dropped.
  void discardInput();
  void closePort();
  bool isOpen() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // The last failure since the last open; kept after close, so a caller can report it. A busy
  // line is an OS error with EBUSY, a path that is no terminal one with ENOTTY.
  const LinkFailure& failure() const { return failure_; }

 private:
  bool configure(std::uint32_t baud);
  // An open refused with the system's errno; logs and closes. -1.
  int refuseOpen(int error, const std::string& why);
  void fail(LinkFailure::Kind kind, int error, std::string text);
  // An OS error of `call` with the errno it left.
  void failErrno(const char* call);
  void failConfigure(const char* call);
  // Records the failure and logs `line` with its kind and reason, as one line. -1.
  int failIo(const char* line, LinkFailure::Kind kind, int error, std::string text);
  int failIoErrno(const char* line, const char* call);
  int logFailure(const char* line);
  void drainLateInput();
  // Moves up to `count` read-ahead bytes to `bytes`; the number moved.
  std::size_t takeAhead(std::uint8_t* bytes, std::size_t count);
  // Empties the read-ahead into what a discard or a drain reports.
  void dropAhead(std::uint8_t* head, std::size_t& headCount, std::size_t& total);
  void logDropped(const char* label, const std::uint8_t* head, std::size_t headCount, std::size_t total);

  TextOut* log_;
  Clock* clock_;
  SysCalls* sys_;
  UniqueFd fd_;
  std::string path_;
  LinkFailure failure_;
  // Bytes read beyond what the last read asked for; the next read takes them first.
  std::array<std::uint8_t, kReadAheadBytes> ahead_{};
  std::size_t aheadFrom_ = 0;
  std::size_t aheadTo_ = 0;
};

}  // namespace fnstand

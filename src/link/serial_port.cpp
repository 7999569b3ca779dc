#include "link/serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/cp1251.h"
#include "base/hex.h"

namespace fnstand {

namespace {

speed_t speedOf(std::uint32_t baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

// What a path that is no serial line turned out to be, for the refusal.
const char* fileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISCHR(mode)) return "a character device that is not a terminal";
  return "not a device";
}

constexpr std::size_t kDroppedShown = 32;

}  // namespace

SerialPort::SerialPort(TextOut& log, Clock& clock, SysCalls& sys) : log_(&log), clock_(&clock), sys_(&sys) {}

void SerialPort::fail(LinkFailure::Kind kind, int error, std::string text) {
  failure_ = LinkFailure{kind, error, 0, std::move(text)};
}

void SerialPort::failErrno(const char* call) {
  const int error = errno;  // before any allocation can replace it
  fail(LinkFailure::Kind::OsError, error, std::string(call) + ": " + std::strerror(error));
}

void SerialPort::failConfigure(const char* call) {
  const int error = errno;
  fail(LinkFailure::Kind::OsError, error,
       std::string("the line configuration was refused (") + call + ": " + std::strerror(error) + ")");
}

int SerialPort::failIo(const char* line, LinkFailure::Kind kind, int error, std::string text) {
  fail(kind, error, std::move(text));
  return logFailure(line);
}

int SerialPort::failIoErrno(const char* line, const char* call) {
  failErrno(call);
  return logFailure(line);
}

int SerialPort::logFailure(const char* line) {
  log_->printf("%s: %s\n", line, describeLinkFailure(failure_).c_str());
  return -1;
}

int SerialPort::refuseOpen(int error, const std::string& why) {
  fail(LinkFailure::Kind::OsError, error, why);
  log_->printf("%s %s: %s\n", "Не удалось открыть порт"_cp, path_.c_str(), why.c_str());
  closePort();
  return -1;
}

void SerialPort::logDropped(const char* label, const std::uint8_t* head, std::size_t headCount,
                            std::size_t total) {
  if (total == 0 || !log_->enabled()) return;
  std::string line = string_printf("%s [%zu]", label, total);
  appendHex(line, head, headCount, {.separator = ' '});
  if (total > headCount) line += " ...";
  line += '\n';
  log_->write(line);
}

int SerialPort::openPort(std::string_view name, const PortOpenParams& params, const PortScan& scan) {
  if (name == kPortUsb) {
    std::string device;
    if (findUsbDevice(*log_, scan, params.usb, device) != rc::Ok) {
      fail(LinkFailure::Kind::OsError, ENODEV,
           string_printf("no USB device %04x:%04x", static_cast<unsigned>(params.usb.vendor),
                         static_cast<unsigned>(params.usb.product)));
      return -1;
    }
    return openPath(device, params.baud);
  }
  if (name == kPortI2c || name.empty()) {
    fail(LinkFailure::Kind::Misuse, 0, name.empty() ? "no port chosen" : "I2C is not a serial port");
    return -1;
  }
  return openPath(std::string(name), params.baud);
}

int SerialPort::openPath(const std::string& path, std::uint32_t baud) {
  closePort();
  path_ = path;
  failure_ = LinkFailure{};
  int fd;
  do {
    // Non-blocking: no wait for carrier on open, and reads and writes are bounded by poll.
    fd = sys_->open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const int openError = errno;
  // Busy reads the same whichever guard refused: the exclusive open or the lock below.
  const std::string busy = std::string(std::strerror(EBUSY)) + " (another program has the port open)";
  if (fd < 0) {
    const int error = openError;
    return refuseOpen(error, error == EBUSY ? busy : std::strerror(error));
  }
  fd_ = UniqueFd(*sys_, fd);
  // Exclusive: a second program opening the line would steal the drive's answers.
  if (sys_->ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    std::string why = std::strerror(error);
    struct stat st {};
    if (error == ENOTTY && sys_->fstat(fd, &st) == 0)
      return refuseOpen(error, why + " (" + path + " is " + fileKind(st.st_mode) + ", not a serial port)");
    return refuseOpen(error, why);
  }
  // The exclusive flag does not stop root; the advisory lock stops every fnstand process.
  if (sys_->flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return refuseOpen(EBUSY, busy);
    return refuseOpen(error, std::string("flock: ") + std::strerror(error));
  }
  if (!configure(baud)) {
    log_->write("Ошибка конфигурации порта\n"_cpv);
    closePort();
    return -1;
  }
  // What the line held before we came (a late answer to another program's command) is not ours.
  discardInput();
  return 0;
}

bool SerialPort::configure(std::uint32_t baud) {
  const speed_t speed = speedOf(baud);
  if (speed == B0) {
    fail(LinkFailure::Kind::Misuse, 0,
         string_printf("the line configuration was refused (%u baud is not a rate the line offers)", baud));
    return false;
  }
  struct termios t {};
  if (sys_->tcgetattr(fd_.get(), &t) != 0) {
    failConfigure("tcgetattr");
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) {
    failConfigure("cfsetspeed");
    return false;
  }
  int r;
  do r = sys_->tcsetattr(fd_.get(), TCSANOW, &t);
  while (r != 0 && errno == EINTR);
  if (r != 0) failConfigure("tcsetattr");
  return r == 0;
}

std::size_t SerialPort::takeAhead(std::uint8_t* bytes, std::size_t count) {
  const std::size_t n = std::min(count, aheadTo_ - aheadFrom_);
  if (n == 0) return 0;
  std::memcpy(bytes, ahead_.data() + aheadFrom_, n);
  aheadFrom_ += n;
  return n;
}

void SerialPort::dropAhead(std::uint8_t* head, std::size_t& headCount, std::size_t& total) {
  for (std::size_t i = aheadFrom_; i < aheadTo_ && headCount < kDroppedShown; ++i)
    head[headCount++] = ahead_[i];
  total += aheadTo_ - aheadFrom_;
  aheadFrom_ = aheadTo_ = 0;
}

void SerialPort::discardInput() {
  if (!fd_.valid()) return;
  std::uint8_t head[kDroppedShown];
  std::size_t headCount = 0;
  std::size_t total = 0;
  dropAhead(head, headCount, total);
  // Read out first, so the log shows what was dropped; the flush then takes what the driver
  // holds beyond the tty buffer, and a second read-out what a flush misses (a USB serial chip
  // still delivering, a tty that ignores the flush).
  auto readOut = [&] {
    std::uint8_t buffer[512];
    while (total < kDiscardMaxBytes) {
      const ssize_t n = sys_->read(fd_.get(), buffer, std::min(sizeof buffer, kDiscardMaxBytes - total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // empty (EAGAIN), end of file, or an error the next read reports
      for (ssize_t i = 0; i < n && headCount < kDroppedShown; ++i) head[headCount++] = buffer[i];
      total += static_cast<std::size_t>(n);
    }
  };
  readOut();
  sys_->tcflush(fd_.get(), TCIFLUSH);
  readOut();
  logDropped("Input discarded", head, headCount, total);
}

void SerialPort::drainLateInput() {
  const std::uint32_t start = clock_->tick_ms();
  std::uint32_t lastByte = start;
  std::uint8_t head[kDroppedShown];
  std::size_t headCount = 0;
  std::size_t total = 0;
  dropAhead(head, headCount, total);
  for (;;) {
    const std::uint32_t now = clock_->tick_ms();
    if (now - start >= kDrainMaxMs || now - lastByte >= kDrainQuietMs) break;
    const std::uint32_t wait = std::min(kDrainQuietMs - (now - lastByte), kDrainMaxMs - (now - start));
    struct pollfd p {
      fd_.get(), POLLIN, 0
    };
    const int ready = sys_->poll(&p, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // quiet for the whole wait, or a line the next read reports
    if (!(p.revents & POLLIN)) break;
    std::uint8_t buffer[512];
    const ssize_t n = sys_->read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && headCount < kDroppedShown; ++i) head[headCount++] = buffer[i];
    total += static_cast<std::size_t>(n);
    lastByte = clock_->tick_ms();
  }
  logDropped("Late input discarded", head, headCount, total);
}

void SerialPort::closePort() {
  fd_.reset();
  aheadFrom_ = aheadTo_ = 0;
}

int SerialPort::writePort(const std::uint8_t* bytes, std::size_t count) {
  if (!fd_.valid()) {
    fail(LinkFailure::Kind::Misuse, 0, "the port is not open");
    return -1;
  }
  std::size_t done = 0;
  int empty = 0;
  while (done < count) {
    const ssize_t n = sys_->write(fd_.get(), bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return failIoErrno("Ошибка записи в порт"_cp, "write");
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // Nothing moved: the output queue is full. Wait for room, at most the write time-out.
    if (++empty > kEmptyWritesAllowed)
      return failIo("Ошибка записи в порт"_cp, LinkFailure::Kind::TimeOut, 0, "the line takes no bytes");
    struct pollfd p {
      fd_.get(), POLLOUT, 0
    };
    const int r = sys_->poll(&p, 1, kWriteWaitMs);
    if (r < 0 && errno != EINTR) return failIoErrno("Ошибка записи в порт"_cp, "poll");
  }
  return 0;
}

int SerialPort::readPort(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs) {
  if (!fd_.valid()) {
    fail(LinkFailure::Kind::Misuse, 0, "the port is not open");
    return -1;
  }
  // One start reading times both the poll waits and the deadline check, so they cannot disagree
  // (the unsigned difference stays right across the counter's wrap).
  const std::uint32_t start = clock_->tick_ms();
  std::size_t got = takeAhead(bytes, count);
  while (got < count) {
    const std::uint32_t passed = clock_->tick_ms() - start;
    const std::uint32_t left = passed >= timeoutMs ? 0 : timeoutMs - passed;
    struct pollfd p {
      fd_.get(), POLLIN, 0
    };
    const int ready =
        sys_->poll(&p, 1, left > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return failIoErrno("Ошибка чтения из порта"_cp, "poll");
    std::size_t n = 0;  // of the bytes asked for; the rest waits in the read-ahead
    if (ready > 0) {
      if (p.revents & POLLIN) {
        // The read-ahead is empty here: the last take left bytes still to get.
        const ssize_t r = sys_->read(fd_.get(), ahead_.data(), ahead_.size());
        if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
          return failIoErrno("Ошибка чтения из порта"_cp, "read");
        if (r > 0) {
          aheadFrom_ = 0;
          aheadTo_ = static_cast<std::size_t>(r);
          n = std::min(aheadTo_, count - got);
        }
      }
      // A line that hung up reads as end of file for ever; waiting out the deadline helps nobody.
      if (n == 0 && (p.revents & POLLHUP))
        return failIo("Ошибка чтения из порта"_cp, LinkFailure::Kind::HangUp, 0, "the line hung up");
      if (n == 0 && (p.revents & (POLLERR | POLLNVAL)))
        return failIo("Ошибка чтения из порта"_cp, LinkFailure::Kind::OsError, 0,
                      "poll: the line reports an error");
    }
    // Bytes that arrive after the deadline are late even when they complete the answer.
    if (ready == 0 || clock_->tick_ms() - start >= timeoutMs) {
      log_->printf("time out %u\n", static_cast<unsigned>(got));
      fail(LinkFailure::Kind::TimeOut, 0,
           string_printf("no answer within %u ms (%zu of %zu bytes)", static_cast<unsigned>(timeoutMs),
                         got + n, count));
      // The drive may still be answering: what it sends now belongs to this request, not the next.
      aheadFrom_ += n;
      drainLateInput();
      return -1;
    }
    got += takeAhead(bytes + got, count - got);
  }
  return 0;
}

}  // namespace fnstand

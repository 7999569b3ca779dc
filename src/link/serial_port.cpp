#include "link/serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/cp1251.h"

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

}  // namespace

SerialPort::SerialPort(TextOut& log, Clock& clock, SysCalls& sys) : log_(&log), clock_(&clock), sys_(&sys) {}

void SerialPort::logErrno(const char* what, int error) {
  log_->printf("%s %s: %s\n", what, path_.c_str(), std::strerror(error));
}

int SerialPort::openPort(std::string_view name, const PortOpenParams& params, const PortScan& scan) {
  if (name == kPortUsb) {
    std::string device;
    if (findUsbDevice(*log_, scan, params.usb, device) != rc::Ok) return -1;
    return openPath(device, params.baud);
  }
  if (name == kPortI2c || name.empty()) return -1;
  return openPath(std::string(name), params.baud);
}

int SerialPort::openPath(const std::string& path, std::uint32_t baud) {
  closePort();
  path_ = path;
  int fd;
  do {
    // Non-blocking: no wait for carrier on open, and reads and writes are bounded by poll.
    fd = sys_->open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    logErrno("Не удалось открыть порт"_cp, errno);
    return -1;
  }
  fd_ = UniqueFd(*sys_, fd);
  // Exclusive: a second program opening the line would steal the drive's answers.
  if (sys_->ioctl(fd, TIOCEXCL) != 0) {
    logErrno("Не удалось открыть порт"_cp, errno);
    closePort();
    return -1;
  }
  if (!configure(baud)) {
    log_->write("Ошибка конфигурации порта\n"_cpv);
    closePort();
    return -1;
  }
  return 0;
}

bool SerialPort::configure(std::uint32_t baud) {
  const speed_t speed = speedOf(baud);
  if (speed == B0) return false;
  struct termios t {};
  if (sys_->tcgetattr(fd_.get(), &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
  int r;
  do r = sys_->tcsetattr(fd_.get(), TCSANOW, &t);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

void SerialPort::discardInput() {
  if (fd_.valid()) sys_->tcflush(fd_.get(), TCIFLUSH);
}

void SerialPort::closePort() {
  fd_.reset();
}

int SerialPort::writePort(const std::uint8_t* bytes, std::size_t count) {
  if (!fd_.valid()) return -1;
  discardInput();
  std::size_t done = 0;
  int empty = 0;
  while (done < count) {
    const ssize_t n = sys_->write(fd_.get(), bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      log_->write("Ошибка записи в порт\n"_cpv);
      return -1;
    }
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // Nothing moved: the output queue is full. Wait for room, at most the write time-out.
    if (++empty > kEmptyWritesAllowed) {
      log_->write("Ошибка записи в порт\n"_cpv);
      return -1;
    }
    struct pollfd p {
      fd_.get(), POLLOUT, 0
    };
    const int r = sys_->poll(&p, 1, kWriteWaitMs);
    if (r < 0 && errno != EINTR) {
      log_->write("Ошибка записи в порт\n"_cpv);
      return -1;
    }
  }
  return 0;
}

int SerialPort::readPort(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs) {
  if (!fd_.valid()) return -1;
  Stopwatch watch(*clock_);
  watch.start();
  const std::uint32_t start = clock_->tick_ms();
  std::size_t got = 0;
  while (got < count) {
    const std::uint32_t passed = clock_->tick_ms() - start;
    const std::uint32_t left = passed >= timeoutMs ? 0 : timeoutMs - passed;
    struct pollfd p {
      fd_.get(), POLLIN, 0
    };
    const int ready =
        sys_->poll(&p, 1, left > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      log_->write("Ошибка чтения из порта\n"_cpv);
      return -1;
    }
    std::size_t n = 0;
    if (ready > 0) {
      if (p.revents & POLLIN) {
        const ssize_t r = sys_->read(fd_.get(), bytes + got, count - got);
        if (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          log_->write("Ошибка чтения из порта\n"_cpv);
          return -1;
        }
        if (r > 0) n = static_cast<std::size_t>(r);
      }
      // A line that hung up reads as end of file for ever; waiting out the deadline helps nobody.
      if (n == 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        log_->write("Ошибка чтения из порта\n"_cpv);
        return -1;
      }
    }
    // Bytes that arrive after the deadline are late even when they complete the answer.
    if (ready == 0 || watch.expired(timeoutMs)) {
      log_->printf("time out %u\n", static_cast<unsigned>(got));
      return -1;
    }
    got += n;
  }
  return 0;
}

}  // namespace fnstand

/*
 * Implements the I2C bus on a Linux i2c-dev node. I2cDevBus opens and checks the node, binds the
 * slave address to the descriptor, and then turns each read or write into one system call made
 * through I2cDevCalls. Transfers report bytes moved, 0 when the slave did not acknowledge, or a
 * negated errno that statusText() can turn back into words.
 */
#include "link/i2c_dev.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fnstand {

namespace {

// Forwards to the system and repeats a call that a signal interrupted, so callers never see EINTR
// from open, ioctl, read or write. close() is not repeated: Linux frees the descriptor even when
// it reports EINTR, and a second call could close one that was just reused.
class RealI2cDevCalls final : public I2cDevCalls {
 public:
  int open(const char* path, int flags) override {
    int fd;
    do fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
  }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, unsigned long arg) override {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
  }
  ssize_t read(int fd, void* buffer, std::size_t count) override {
    ssize_t r;
    do r = ::read(fd, buffer, count);
    while (r < 0 && errno == EINTR);
    return r;
  }
  ssize_t write(int fd, const void* bytes, std::size_t count) override {
    ssize_t r;
    do r = ::write(fd, bytes, count);
    while (r < 0 && errno == EINTR);
    return r;
  }
};

// i2c-dev counts the adapter's time-out in units of 10 ms.
constexpr unsigned kTimeoutUnitMs = 10;

class I2cDevBus final : public I2cBus {
 public:
  I2cDevBus(std::string path, I2cDevCalls& calls) : path_(std::move(path)), calls_(&calls) {}

  bool open(TextOut& log, std::uint16_t slave, LinkFailure& failure) override {
    fd_.reset();
    if (path_.empty()) return refuse(log, failure, "no bus set (the \"I2C\" settings, key Bus)", 0);
    if (path_.front() != '/') return refuse(log, failure, path_ + " is not an absolute path", 0);
    // O_NOCTTY matters if the path names a terminal: it must not become the controlling one before
    // the check below rejects it.
    const int fd = calls_->open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      // errno is saved at once, because building the message or closing the descriptor may change
      // it.
      const int e = errno;
      return refuse(log, failure, path_ + " cannot be opened: " + std::strerror(e), e);
    }
    fd_ = UniqueFd(*calls_, fd);
    // Anything but an I2C adapter (a tty, a file) refuses the request, so a wrong path fails
    // here rather than with a write into something else.
    unsigned long funcs = 0;
    if (calls_->ioctl(fd, I2C_FUNCS, reinterpret_cast<unsigned long>(&funcs)) < 0) {
      const int e = errno;
      fd_.reset();
      return refuse(log, failure, path_ + " is not an I2C bus: " + std::strerror(e), e);
    }
    // Plain read() and write() on the node need this capability; an adapter with SMBus commands
    // only does not have it.
    if ((funcs & I2C_FUNC_I2C) == 0) {
      fd_.reset();
      return refuse(log, failure, path_ + " carries no plain I2C transactions", 0);
    }
    // From here on the descriptor addresses this slave, which is why write() and read() ignore
    // their slave argument.
    if (calls_->ioctl(fd, I2C_SLAVE, slave) < 0) {
      const int e = errno;
      fd_.reset();
      return refuse(log, failure,
                    string_printf("%s: slave address %u refused: ", path_.c_str(), slave) + std::strerror(e),
                    e);
    }
    log.printf("I2C bus %s, slave address %u\n", path_.c_str(), slave);
    return true;
  }

  void close() override { fd_.reset(); }
  bool isOpen() const override { return fd_.valid(); }

  int write(std::uint16_t, const std::uint8_t* bytes, std::uint16_t count) override {
    const ssize_t n = calls_->write(fd_.get(), bytes, count);
    if (n >= 0) return static_cast<int>(n);
    // The slave did not acknowledge its address: nothing was written.
    if (errno == ENXIO || errno == EREMOTEIO) return 0;
    return -errno;
  }

  int read(std::uint16_t, std::uint8_t* bytes, std::uint16_t count) override {
    const ssize_t n = calls_->read(fd_.get(), bytes, count);
    if (n >= 0) return static_cast<int>(n);
    // A drive still busy with the command does not acknowledge: no answer yet, asked again.
    if (errno == ENXIO || errno == EREMOTEIO) return 0;
    return -errno;
  }

  int setBusTimeout(std::uint16_t ms) override {
    // Rounds up so the wait is not shorter than asked: 25 ms gives 3 units, and 30 is returned as
    // the time-out set.
    const unsigned long units = (ms + kTimeoutUnitMs - 1) / kTimeoutUnitMs;
    if (calls_->ioctl(fd_.get(), I2C_TIMEOUT, units) < 0) return -errno;
    return static_cast<int>(units * kTimeoutUnitMs);
  }

  // Expects the negated errno that the transfer methods return.
  std::string statusText(int status) override { return std::strerror(-status); }

 private:
  // An error of 0 marks a problem with the settings or the device type, recorded as Misuse; a real
  // errno is recorded as OsError.
  bool refuse(TextOut& log, LinkFailure& failure, const std::string& why, int error) {
    log.write("I2C bus: " + why + "\n");
    failure = {error ? LinkFailure::Kind::OsError : LinkFailure::Kind::Misuse, error, 0, "I2C bus: " + why};
    return false;
  }

  std::string path_;
  // Not owned; it is also used to close the descriptor, so it has to outlive this object.
  I2cDevCalls* calls_;
  UniqueFd fd_;
};

}  // namespace

I2cDevCalls& realI2cDevCalls() {
  static RealI2cDevCalls calls;
  return calls;
}

std::unique_ptr<I2cBus> makeI2cDevBus(std::string path, I2cDevCalls& calls) {
  return std::make_unique<I2cDevBus>(std::move(path), calls);
}

}  // namespace fnstand

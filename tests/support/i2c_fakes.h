// The two I2C masters' fakes over one virtual I2C slave: the i2c-dev system calls, and the fake
// host adapter library (a shared object the tests build, loaded by its absolute path).
#pragma once

#include <dlfcn.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/i2c_dev.h"
#include "sim/inprocess/i2c_slave.h"
#include "support/fake_i2c_host.h"

namespace fnstand::testing {

// /dev/i2c-N as the kernel would serve it with the virtual drive on the bus. A transaction the
// slave does not acknowledge fails with ENXIO, as i2c-dev reports a missing acknowledge.
class FakeI2cDev final : public I2cDevCalls {
 public:
  static constexpr int kFd = 41;

  FakeI2cDev(std::string path, sim::I2cSlave* slave) : path_(std::move(path)), slave_(slave) {}

  int open(const char* path, int) override {
    ++opens;
    if (path_ != path) {
      errno = ENOENT;
      return -1;
    }
    if (openFd == kFd) {
      errno = EBUSY;
      return -1;
    }
    openFd = kFd;
    return kFd;
  }
  int close(int fd) override {
    ++closes;
    if (fd != openFd) {
      errno = EBADF;
      return -1;
    }
    openFd = -1;
    return 0;
  }
  int ioctl(int fd, unsigned long request, unsigned long arg) override {
    if (fd != openFd) return fail(EBADF);
    if (request == I2C_FUNCS) {
      if (notAnAdapter) return fail(ENOTTY);
      *reinterpret_cast<unsigned long*>(arg) = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
      return 0;
    }
    if (request == I2C_SLAVE) {
      slave = static_cast<std::uint16_t>(arg);
      return 0;
    }
    if (request == I2C_TIMEOUT) {
      timeoutUnits = arg;
      return 0;
    }
    return fail(EINVAL);
  }
  ssize_t read(int fd, void* buffer, std::size_t count) override {
    if (fd != openFd) return fail(EBADF);
    if (readErrno) return fail(readErrno);
    const int n = slave_ ? slave_->read(slave, static_cast<std::uint8_t*>(buffer), count) : 0;
    return n > 0 ? n : fail(ENXIO);
  }
  ssize_t write(int fd, const void* bytes, std::size_t count) override {
    if (fd != openFd) return fail(EBADF);
    if (writeErrno) return fail(writeErrno);
    const int n = slave_ ? slave_->write(slave, static_cast<const std::uint8_t*>(bytes), count) : 0;
    return n > 0 ? n : fail(ENXIO);
  }

  int openFd = -1;
  int opens = 0;
  int closes = 0;
  std::uint16_t slave = 0;
  unsigned long timeoutUnits = 0;
  bool notAnAdapter = false;
  int readErrno = 0;
  int writeErrno = 0;

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  std::string path_;
  sim::I2cSlave* slave_;
};

// The fake host adapter library, held loaded by the test so that its control block stays the
// one the link finds when it loads the same path.
class FakeHostLibrary {
 public:
  explicit FakeHostLibrary(std::string path) : path_(std::move(path)) {
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    if (auto fn = reinterpret_cast<FakeI2cHostFn>(::dlsym(handle_, "fake_i2c_host"))) host_ = fn();
    if (host_) *host_ = FakeI2cHost{};
  }
  ~FakeHostLibrary() {
    if (host_) *host_ = FakeI2cHost{};
    if (handle_) ::dlclose(handle_);
  }
  FakeHostLibrary(const FakeHostLibrary&) = delete;
  FakeHostLibrary& operator=(const FakeHostLibrary&) = delete;

  bool loaded() const { return host_ != nullptr; }
  const std::string& path() const { return path_; }
  FakeI2cHost& host() { return *host_; }

  // Transactions go to `slave` from now on.
  void attach(sim::I2cSlave& slave) {
    host_->context = &slave;
    host_->write = [](void* c, std::uint16_t a, const std::uint8_t* d, std::uint16_t n) {
      return static_cast<sim::I2cSlave*>(c)->write(a, d, n);
    };
    host_->read = [](void* c, std::uint16_t a, std::uint8_t* d, std::uint16_t n) {
      return static_cast<sim::I2cSlave*>(c)->read(a, d, n);
    };
  }

 private:
  std::string path_;
  void* handle_ = nullptr;
  FakeI2cHost* host_ = nullptr;
};

}  // namespace fnstand::testing

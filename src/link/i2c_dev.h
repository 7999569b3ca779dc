// Linux i2c-dev (/dev/i2c-N) as an I2cBus: the slave address is bound to the descriptor once
// (I2C_SLAVE), a write() is one write transaction and a read() one read transaction. The bit
// rate belongs to the bus driver and cannot be set from here. Every system call goes through
// I2cDevCalls, so tests run the path without a kernel bus.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "link/i2c_link.h"

namespace fnstand {

class I2cDevCalls : public FdCloser {
 public:
  virtual int open(const char* path, int flags) = 0;
  int close(int fd) override = 0;
  // The i2c-dev requests: I2C_FUNCS (arg: unsigned long*), I2C_SLAVE, I2C_TIMEOUT (arg: value).
  virtual int ioctl(int fd, unsigned long request, unsigned long arg) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t count) = 0;
};

I2cDevCalls& realI2cDevCalls();

// `path` must be absolute; the calls outlive the bus.
std::unique_ptr<I2cBus> makeI2cDevBus(std::string path, I2cDevCalls& calls);

}  // namespace fnstand

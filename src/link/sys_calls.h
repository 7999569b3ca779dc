// Every system call of the serial code goes through this seam, so tests inject EINTR, short
// writes, failed opens and refused configurations. The real one forwards to the kernel.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

#include "base/unique_fd.h"

namespace fnstand {

class SysCalls : public FdCloser {
 public:
  virtual int open(const char* path, int flags) = 0;
  int close(int fd) override = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t count) = 0;
  virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMs) = 0;
  virtual int tcflush(int fd, int queue) = 0;
  virtual int tcgetattr(int fd, struct termios* attributes) = 0;
  virtual int tcsetattr(int fd, int when, const struct termios* attributes) = 0;
  // ioctl requests without an argument (TIOCEXCL).
  virtual int ioctl(int fd, unsigned long request) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual int fstat(int fd, struct stat* status) = 0;
};

SysCalls& real_syscalls();

}  // namespace fnstand

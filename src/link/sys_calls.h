// Every system call of the serial code goes through this seam, so tests inject EINTR, short
// writes, failed opens and refused configurations. The real one forwards to the kernel.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace fnstand {

class SysCalls {
 public:
  virtual ~SysCalls() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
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

// Owns one descriptor; closes it once, without retrying on EINTR (the descriptor is gone then).
class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(SysCalls& sys, int fd) : sys_(&sys), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : sys_(other.sys_), fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  SysCalls* sys_ = nullptr;
  int fd_ = -1;
};

}  // namespace fnstand

/*
 * Passes the serial code's system calls on to the kernel, with arguments, results and errno
 * unchanged. Nothing is retried here, so EINTR and short counts reach the caller. The leading ::
 * matters: without it each call would find the member of the same name and recurse.
 */
#include "link/sys_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fnstand {

namespace {

class RealSysCalls final : public SysCalls {
 public:
  // No mode is passed, so the flags must not ask for a file to be created.
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  ssize_t read(int fd, void* buffer, std::size_t count) override { return ::read(fd, buffer, count); }
  ssize_t write(int fd, const void* bytes, std::size_t count) override { return ::write(fd, bytes, count); }
  int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
  int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }
  int tcgetattr(int fd, struct termios* attributes) override { return ::tcgetattr(fd, attributes); }
  int tcsetattr(int fd, int when, const struct termios* attributes) override {
    return ::tcsetattr(fd, when, attributes);
  }
  int ioctl(int fd, unsigned long request) override { return ::ioctl(fd, request); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int fstat(int fd, struct stat* status) override { return ::fstat(fd, status); }
};

}  // namespace

// The one stateless object is built on the first call, so static initialisers may use it too.
SysCalls& real_syscalls() {
  static RealSysCalls sys;
  return sys;
}

}  // namespace fnstand

// One owner per file descriptor. The descriptor is closed through the seam that opened it (the
// serial system calls, the sockets), so a test's fake sees every close; it is closed once and
// never retried on EINTR (the descriptor is gone then).
#pragma once

namespace fnstand {

// What closes a descriptor: the system-call seams implement it.
class FdCloser {
 public:
  virtual ~FdCloser() = default;
  virtual int close(int fd) = 0;
};

class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(FdCloser& closer, int fd) : closer_(&closer), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : closer_(other.closer_), fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any.
  void reset();

 private:
  FdCloser* closer_ = nullptr;
  int fd_ = -1;
};

}  // namespace fnstand

#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/clock.h"

namespace fnstand::sim {

namespace {

constexpr int kSplitPauseMs = 20;
// A sleeping process wakes some tens of microseconds after its timer; the last piece of an
// answer, which the reader waits for, is due at its time, so that wait ends this much early and
// spins the rest.
constexpr std::int64_t kSpinNs = 80000;

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::int64_t monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

LinkClaim::~LinkClaim() {
  if (fd_ < 0) return;
  ::unlink(lock_path_.c_str());
  ::close(fd_);
}

bool LinkClaim::acquire(std::string& error) {
  // A holder that exits removes the file after we opened it: a lock on a removed file guards
  // nothing, so lock again until the locked file is the one at the path.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = errno_text("open " + lock_path_);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      char pid[24] = {};
      const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
      ::close(fd);
      if (why != EWOULDBLOCK) {
        errno = why;
        error = errno_text("flock " + lock_path_);
        return false;
      }
      std::string holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : std::string();
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
      error = "another fnsim" + (holder.empty() ? std::string() : " (pid " + holder + ")") +
              " serves this link; " + lock_path_ + " is locked";
      return false;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(lock_path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      // Only for the message of the one that is refused.
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd_, pid.data(), pid.size(), 0);
      }
      return true;
    }
    ::close(fd);
  }
  error = "cannot hold " + lock_path_ + ": it keeps being replaced";
  return false;
}

PtyServer::PtyServer(StreamFront& front, std::string link_path, Line announce, Line log)
    : front_(front), link_path_(std::move(link_path)), announce_(std::move(announce)), log_(std::move(log)) {}

PtyServer::~PtyServer() {
  if (timer_ >= 0) ::close(timer_);
  // Take the symlink away only while it still names our pty: a newer fnsim may own it now.
  if (!link_path_.empty() && !slave_path_.empty()) {
    char target[256];
    const ssize_t n = ::readlink(link_path_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave_path_)
      ::unlink(link_path_.c_str());
  }
  close_pty();
}

bool PtyServer::wait_until(std::int64_t until, int stop_fd, bool exact) {
  const std::int64_t wake = exact ? until - kSpinNs : until;
  for (;;) {
    const std::int64_t left = wake - monotonic_ns();
    if (left <= 0) break;
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {timer_, POLLIN, 0}};
    // An absolute expiry: the line's schedule, free of the timer slack a relative poll time-out
    // gets, and of whatever time went on between two waits.
    itimerspec at{};
    at.it_value = {static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    int r;
    if (timer_ >= 0 && ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
      r = ::poll(fds, 2, -1);
      if (r > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(timer_, &expirations, sizeof expirations);
      }
    } else {
      const timespec t = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      r = ::ppoll(fds, 1, &t, nullptr);
    }
    if (r > 0 && (fds[0].revents & POLLIN)) return false;
  }
  while (exact && monotonic_ns() < until) {
  }
  return true;
}

void PtyServer::close_pty() {
  if (closes_ >= 0) ::close(closes_);
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  closes_ = slave_ = master_ = -1;
}

bool PtyServer::make_pty(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error = errno_text("posix_openpt");
    return false;
  }
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    error = errno_text("pty set-up");
    close_pty();
    return false;
  }
  slave_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = errno_text("open " + slave_path_);
    close_pty();
    return false;
  }
  // Baud rate and 8N1 mean nothing on a pty; what matters is that no byte is translated,
  // echoed or swallowed as flow control before the utility opens the port.
  termios tio{};
  if (::tcgetattr(slave_, &tio) != 0) {
    error = errno_text("tcgetattr");
    close_pty();
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
    error = errno_text("tcsetattr");
    close_pty();
    return false;
  }
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  closes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (closes_ >= 0 &&
      ::inotify_add_watch(closes_, slave_path_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    ::close(closes_);
    closes_ = -1;
  }
  if (closes_ < 0)
    log_(errno_text("inotify on " + slave_path_ + " (an exclusive client blocks the next one)"));
  return true;
}

bool PtyServer::link(std::string& error) {
  if (link_path_.empty()) return true;
  struct stat st {};
  if (::lstat(link_path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = link_path_ + " exists and is not a symlink; not replacing it";
    return false;
  }
  // A new link under a temporary name renamed over the old one: the path never dangles.
  const std::string tmp = link_path_ + ".new";
  ::unlink(tmp.c_str());
  if (::symlink(slave_path_.c_str(), tmp.c_str()) != 0) {
    error = errno_text("symlink " + tmp);
    return false;
  }
  if (::rename(tmp.c_str(), link_path_.c_str()) != 0) {
    error = errno_text("rename " + tmp);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool PtyServer::open(std::string& error) {
  if (timer_ < 0) {
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) log_(errno_text("timerfd_create (paced answers may leave late)"));
  }
  if (!make_pty(error)) return false;
  if (!link(error)) {
    close_pty();
    return false;
  }
  if (announce_) announce_(slave_path_);
  return true;
}

bool PtyServer::send(const std::uint8_t* bytes, std::size_t size, int stop_fd, bool& stopped) {
  std::size_t done = 0;
  bool flushed = false;
  while (done < size) {
    const ssize_t n = ::write(master_, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      log_(errno_text("write to the pty"));
      return false;
    }
    pollfd fds[2] = {{master_, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    const int r = ::poll(fds, 2, 2000);
    if (r > 0 && (fds[1].revents & POLLIN)) {
      stopped = true;
      return true;
    }
    if (r == 0) {
      // Nobody reads the port: old answers fill the pty. The utility discards its input
      // before each request anyway, so drop them.
      if (flushed) {
        log_("answer dropped: nobody reads the port");
        return true;
      }
      ::tcflush(slave_, TCIFLUSH);
      flushed = true;
    }
  }
  return true;
}

bool PtyServer::send_paced(const std::uint8_t* bytes, std::size_t size, std::int64_t not_before, int stop_fd,
                           bool& stopped) {
  if (baud_ == 0) return send(bytes, size, stop_fd, stopped);
  // A byte reaches the reader when its stop bit has gone; handing the pty a millisecond's worth
  // of bytes at a time keeps the reader's view within a millisecond of the line's. Every piece
  // is due at a fixed time from the first byte, so a late wake-up delays one piece, not the rest.
  const std::size_t chunk = std::max<std::size_t>(1, baud_ / 10000);
  const std::int64_t start = std::max(not_before, tx_idle_);
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(chunk, size - done);
    if (!wait_until(start + wire_ns(done + n, baud_), stop_fd, done + n == size)) {
      stopped = true;
      return true;
    }
    if (!send(bytes + done, n, stop_fd, stopped)) return false;
    if (stopped) return true;
    done += n;
  }
  tx_idle_ = start + wire_ns(size, baud_);
  return true;
}

bool PtyServer::send_output(const FrontOutput& o, std::int64_t not_before, int stop_fd, bool& stopped) {
  if (o.split_at == 0 || o.split_at >= o.bytes.size())
    return send_paced(o.bytes.data(), o.bytes.size(), not_before, stop_fd, stopped);
  if (!send_paced(o.bytes.data(), o.split_at, not_before, stop_fd, stopped)) return false;
  if (stopped) return true;
  // Long enough for the reader to take the first piece on its own.
  if (!wait_until(monotonic_ns() + std::int64_t{kSplitPauseMs} * 1000000, stop_fd)) {
    stopped = true;
    return true;
  }
  return send_paced(o.bytes.data() + o.split_at, o.bytes.size() - o.split_at, monotonic_ns(), stop_fd,
                    stopped);
}

int PtyServer::serve(int stop_fd) {
  Clock& clock = real_clock();
  std::uint8_t buf[4096];
  for (;;) {
    pollfd fds[3] = {{master_, POLLIN, 0}, {stop_fd, POLLIN, 0}, {closes_, POLLIN, 0}};
    // A stalled partial frame is dropped on the next byte; the wake-up keeps the rule's clock.
    const int r = ::poll(fds, closes_ >= 0 ? 3 : 2, 500);
    if (r < 0) {
      if (errno == EINTR) continue;
      log_(errno_text("poll"));
      return 1;
    }
    if (fds[1].revents & POLLIN) return 0;
    if (closes_ >= 0 && (fds[2].revents & POLLIN)) {
      alignas(inotify_event) char events[4096];
      while (::read(closes_, events, sizeof events) > 0) {
      }
      ::ioctl(slave_, TIOCNXCL);
      // A client that left in the middle of a frame leaves nothing for the next one.
      front_.reset_stream();
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      log_(n == 0 ? std::string("pty closed") : errno_text("read from the pty"));
      return 1;
    }
    // The utility wrote its request at once; on a real line its last byte arrives only after
    // the wire time of all the bytes before it.
    const std::int64_t read_at = monotonic_ns();
    if (baud_) rx_idle_ = std::max(rx_idle_, read_at) + wire_ns(static_cast<std::size_t>(n), baud_);
    // The drive's processing time runs from the request's arrival: saving the state is part of it.
    const std::int64_t arrived = baud_ ? rx_idle_ : read_at;
    const auto outputs = front_.feed({buf, static_cast<std::size_t>(n)}, clock.tick_ms());
    // The drive worked on the request while its bytes were still on the wire, as a real one
    // receives them; only work that outlasts the arrival and the latency delays the answer.
    const std::int64_t worked = monotonic_ns();
    for (const auto& line : front_.take_notes()) log_(line);
    if (front_.failed()) {
      log_("state could not be saved; the drive stops answering");
      return 1;
    }
    for (const auto& o : outputs) {
      const std::int64_t due = arrived + std::int64_t{o.delay_ms} * 1000000;
      if (!wait_until(due, stop_fd)) return 0;
      if (o.close_link) {
        // The cable is pulled: the client's port dies, and a new port comes up at the link.
        close_pty();
        front_.reset_stream();
        std::string error;
        if (!open(error)) {
          log_(error);
          return 1;
        }
        break;
      }
      if (o.bytes.empty()) continue;
      bool stopped = false;
      if (!send_output(o, std::max(due, worked), stop_fd, stopped)) return 1;
      if (stopped) return 0;
    }
  }
}

}  // namespace fnstand::sim

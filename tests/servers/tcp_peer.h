// A scripted TCP server on 127.0.0.1 for link tests. The listening socket exists when the
// constructor returns, so a client may connect at once; one thread accepts one connection and
// plays the script. Every wait is bounded, and the destructor stops and joins the thread.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fnstand::testing {

struct PeerStep {
  enum Kind { Read, Write, Close, DrainUntilClosed };
  Kind kind;
  std::size_t count = 0;            // Read: exact number of bytes
  std::vector<std::uint8_t> bytes;  // Write
};

inline PeerStep peer_read(std::size_t n) {
  return {PeerStep::Read, n, {}};
}
inline PeerStep peer_write(std::vector<std::uint8_t> b) {
  return {PeerStep::Write, 0, std::move(b)};
}
inline PeerStep peer_close() {
  return {PeerStep::Close, 0, {}};
}
// Reads everything until the client closes; the connection stays open meanwhile (a silent server).
inline PeerStep peer_drain() {
  return {PeerStep::DrainUntilClosed, 0, {}};
}

class TcpPeer {
 public:
  static constexpr int kWaitMs = 10000;  // longest the peer waits for anything

  explicit TcpPeer(std::vector<PeerStep> script) : script_(std::move(script)) {
    if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TcpPeer() {
    if (thread_.joinable()) {
      char c = 0;
      (void)!::write(stop_[1], &c, 1);
      thread_.join();
    }
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits until the script has run to its end.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Valid after join().
  const std::vector<std::uint8_t>& received() const { return received_; }
  bool accepted() const { return accepted_; }
  bool completed() const { return completed_; }
  // The drain step ended because the client closed, not because the peer gave up waiting.
  bool closedByClient() const { return closed_by_client_; }

 private:
  // Waits for `fd` to be readable; false on the stop signal or after kWaitMs.
  bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      const int r = ::poll(p, 2, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p[1].revents & POLLIN) != 0) return false;
      return true;
    }
  }

  void run() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    if (!wait_readable(listener_, deadline)) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    accepted_ = true;
    bool open = true;
    bool ok = true;
    for (const PeerStep& step : script_) {
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
      if (step.kind == PeerStep::Read) {
        std::size_t got = 0;
        std::uint8_t buf[4096];
        while (ok && got < step.count) {
          if (!wait_readable(fd, deadline)) {
            ok = false;
            break;
          }
          const std::size_t want = std::min(sizeof buf, step.count - got);
          const ssize_t n = ::recv(fd, buf, want, 0);
          if (n <= 0) {
            ok = false;
            break;
          }
          received_.insert(received_.end(), buf, buf + n);
          got += static_cast<std::size_t>(n);
        }
      } else if (step.kind == PeerStep::Write) {
        std::size_t sent = 0;
        while (ok && sent < step.bytes.size()) {
          const ssize_t n = ::send(fd, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0)
            ok = false;
          else
            sent += static_cast<std::size_t>(n);
        }
      } else if (step.kind == PeerStep::Close) {
        ::close(fd);
        open = false;
      } else {
        std::uint8_t buf[4096];
        for (;;) {
          if (!wait_readable(fd, deadline)) {
            ok = false;
            break;
          }
          const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n == 0) {
            closed_by_client_ = true;
            break;
          }
          if (n < 0) {
            ok = false;
            break;
          }
          received_.insert(received_.end(), buf, buf + n);
        }
      }
      if (!ok) break;
    }
    if (open) ::close(fd);
    completed_ = ok;
  }

  std::vector<PeerStep> script_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::uint8_t> received_;
  bool accepted_ = false;
  bool completed_ = false;
  bool closed_by_client_ = false;
};

// A port on 127.0.0.1 where nothing listens for as long as the object lives: the socket is bound
// but never listens, so a connect there is refused at once.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("bind on 127.0.0.1");
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace fnstand::testing

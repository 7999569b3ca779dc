// The real sockets with scripted faults on top: interrupted calls, short transfers, failing
// calls. Counts every call so tests can tell what the link did (or did not) ask of the system.
#pragma once

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "servers/socket_api.h"

namespace fnstand::testing {

class FaultSockets final : public SocketApi {
 public:
  // Faults to inject.
  int socket_errno = 0;        // socket() fails with this errno
  int setsockopt_errno = 0;    // setsockopt() fails with this errno
  int getaddrinfo_result = 0;  // getaddrinfo() answers this EAI_ code
  int connect_eintr = 0;       // connect() connects, then claims EINTR (handshake still under way)
  int send_eintr = 0;          // the next n send() calls fail with EINTR
  int recv_eintr = 0;          // the next n recv() calls fail with EINTR
  std::size_t send_chunk = 0;  // each send() moves at most this many bytes (0: no limit)
  std::size_t recv_chunk = 0;  // each recv() moves at most this many bytes (0: no limit)
  int send_fail_at = -1;       // the send() call with this index (from 0) fails with EPIPE

  // What was asked.
  int socket_calls = 0, connect_calls = 0, send_calls = 0, recv_calls = 0, setsockopt_calls = 0,
      getaddrinfo_calls = 0, close_calls = 0, shutdown_calls = 0;
  std::vector<int> send_flags;
  std::vector<std::pair<int, long>> options;  // option name, time-out in milliseconds

  int socket(int domain, int type, int protocol) override {
    ++socket_calls;
    if (socket_errno != 0) return fail(socket_errno);
    return real().socket(domain, type, protocol);
  }
  int connect(int fd, const sockaddr* address, socklen_t length) override {
    ++connect_calls;
    const int r = real().connect(fd, address, length);
    if (r == 0 && connect_eintr > 0) {
      --connect_eintr;
      return fail(EINTR);
    }
    return r;
  }
  ssize_t send(int fd, const void* bytes, size_t count, int flags) override {
    const int index = send_calls++;
    send_flags.push_back(flags);
    if (index == send_fail_at) return fail(EPIPE);
    if (send_eintr > 0) {
      --send_eintr;
      return fail(EINTR);
    }
    if (send_chunk != 0 && count > send_chunk) count = send_chunk;
    return real().send(fd, bytes, count, flags);
  }
  ssize_t recv(int fd, void* buffer, size_t count, int flags) override {
    ++recv_calls;
    if (recv_eintr > 0) {
      --recv_eintr;
      return fail(EINTR);
    }
    if (recv_chunk != 0 && count > recv_chunk) count = recv_chunk;
    return real().recv(fd, buffer, count, flags);
  }
  int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override {
    ++setsockopt_calls;
    if (length == sizeof(timeval)) {
      const auto* tv = static_cast<const timeval*>(value);
      options.emplace_back(name, static_cast<long>(tv->tv_sec * 1000 + tv->tv_usec / 1000));
    }
    if (setsockopt_errno != 0) return fail(setsockopt_errno);
    return real().setsockopt(fd, level, name, value, length);
  }
  int getsockopt(int fd, int level, int name, void* value, socklen_t* length) override {
    return real().getsockopt(fd, level, name, value, length);
  }
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override { return real().poll(fds, count, timeout_ms); }
  int shutdown(int fd, int how) override {
    ++shutdown_calls;
    return real().shutdown(fd, how);
  }
  int close(int fd) override {
    ++close_calls;
    return real().close(fd);
  }
  int getaddrinfo(const char* host, const char* service, const addrinfo* hints, addrinfo** result) override {
    ++getaddrinfo_calls;
    if (getaddrinfo_result != 0) return getaddrinfo_result;
    return real().getaddrinfo(host, service, hints, result);
  }
  void freeaddrinfo(addrinfo* result) override { real().freeaddrinfo(result); }

 private:
  static SocketApi& real() { return posix_sockets(); }
  static int fail(int e) {
    errno = e;
    return -1;
  }
};

}  // namespace fnstand::testing

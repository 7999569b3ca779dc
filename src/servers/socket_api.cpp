/*
 * Forwards the SocketApi calls one to one to the operating system, adding no retry and no error
 * handling. Interrupted calls and short transfers therefore reach the link functions, which deal
 * with them.
 */
#include "servers/socket_api.h"

#include <unistd.h>

namespace fnstand {

namespace {

class PosixSockets final : public SocketApi {
 public:
  // The leading :: picks the system function; without it the name would find this method and call
  // itself without end.
  int socket(int domain, int type, int protocol) override { return ::socket(domain, type, protocol); }
  int connect(int fd, const sockaddr* address, socklen_t length) override {
    return ::connect(fd, address, length);
  }
  ssize_t send(int fd, const void* bytes, size_t count, int flags) override {
    return ::send(fd, bytes, count, flags);
  }
  ssize_t recv(int fd, void* buffer, size_t count, int flags) override {
    return ::recv(fd, buffer, count, flags);
  }
  int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override {
    return ::setsockopt(fd, level, name, value, length);
  }
  int getsockopt(int fd, int level, int name, void* value, socklen_t* length) override {
    return ::getsockopt(fd, level, name, value, length);
  }
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override { return ::poll(fds, count, timeout_ms); }
  int shutdown(int fd, int how) override { return ::shutdown(fd, how); }
  int close(int fd) override { return ::close(fd); }
  int getaddrinfo(const char* host, const char* service, const addrinfo* hints, addrinfo** result) override {
    return ::getaddrinfo(host, service, hints, result);
  }
  void freeaddrinfo(addrinfo* result) override { ::freeaddrinfo(result); }
};

}  // namespace

SocketApi& posix_sockets() {
  // Built on the first call, which C++ makes safe between threads. Links keep a reference to this
  // object, so it has to outlive them.
  static PosixSockets sockets;
  return sockets;
}

}  // namespace fnstand

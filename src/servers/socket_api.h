// The socket calls of the server links, behind one seam so tests can inject interrupted calls,
// short sends, refused connects and failed look-ups over real loopback sockets. Every call keeps
// the POSIX contract: -1 (or a getaddrinfo EAI_ code) with errno set on failure.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "base/unique_fd.h"

namespace fnstand {

class SocketApi : public FdCloser {
 public:
  virtual int socket(int domain, int type, int protocol) = 0;
  virtual int connect(int fd, const sockaddr* address, socklen_t length) = 0;
  virtual ssize_t send(int fd, const void* bytes, size_t count, int flags) = 0;
  virtual ssize_t recv(int fd, void* buffer, size_t count, int flags) = 0;
  virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t length) = 0;
  virtual int getsockopt(int fd, int level, int name, void* value, socklen_t* length) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
  virtual int shutdown(int fd, int how) = 0;
  int close(int fd) override = 0;
  virtual int getaddrinfo(const char* host, const char* service, const addrinfo* hints,
                          addrinfo** result) = 0;
  virtual void freeaddrinfo(addrinfo* result) = 0;
};

// The operating system's sockets. It holds no state.
SocketApi& posix_sockets();

}  // namespace fnstand

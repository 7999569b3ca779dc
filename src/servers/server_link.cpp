/*
 * Runs the socket work behind a server link in two layers. The ServerLink methods dispatch to the
 * attached operation table, and the tcp_ functions of that table work back on the link they are
 * given: its socket, time-out, log and failure record. The working order is open, applyOptions,
 * connect, then send and receive, because opening replaces the socket and the time-outs are set on
 * the socket itself. Socket failures in connecting, sending and receiving are kept as a
 * LinkFailure beside the short result code. The traced variants add a hex log and hand successful
 * pieces to the capture.
 */
#include "servers/server_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "base/cp1251.h"
#include "base/hex.h"

namespace fnstand {

namespace {

// Waits for a connect that a signal interrupted: the handshake goes on in the kernel, and its
// outcome is the socket's pending error once it becomes writable.
bool finish_interrupted_connect(ServerLink& link) {
  SocketApi& api = link.sockets();
  const std::uint32_t ms = link.receiveTimeout();
  // poll takes milliseconds as a signed int and waits without limit on a negative value, while 0
  // would return at once. So a link time-out of 0 becomes -1, and 3000000000 is cut to 2147483647
  // instead of turning negative.
  const int timeout =
      ms == 0 ? -1 : static_cast<int>(std::min<std::uint32_t>(ms, std::numeric_limits<int>::max()));
  pollfd p{link.socket(), POLLOUT, 0};
  int r;
  do {
    r = api.poll(&p, 1, timeout);
  } while (r < 0 && errno == EINTR);
  // poll returns 0 on expiry without setting errno, so the time-out is put there for the caller's
  // failSocketCall.
  if (r == 0) errno = ETIMEDOUT;
  if (r <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (api.getsockopt(link.socket(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  // Writable alone does not mean connected: a refused handshake also wakes poll. SO_ERROR tells
  // them apart, and its value goes into errno so that tcp_connect reports it like a direct connect
  // failure.
  errno = error;
  return error == 0;
}

void log_octets(TextOut& log, const char* prefix, const char* host, const std::uint8_t (&o)[4]) {
  if (host != nullptr)
    log.printf("%s%s [%03u.%03u.%03u.%03u]\n", prefix, host, o[0], o[1], o[2], o[3]);
  else
    log.printf("%s[%03u.%03u.%03u.%03u]\n", prefix, o[0], o[1], o[2], o[3]);
}

ResultCode tcp_open(ServerLink& link) {
  SocketApi& api = link.sockets();
  link.closeSocket();  // a reopened link must not leak its old socket
  // SOCK_CLOEXEC closes the descriptor on exec, so a program started meanwhile does not inherit
  // the connection.
  const int fd = api.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    // errno is used before the log write, because a library call in between may overwrite it.
    link.failSocketCall(errno);
    link.log().write("Ошибка создания сокета\n"_cpv);
    return rc::TcpStack;
  }
  link.adoptSocket(fd);
  return rc::Ok;
}

ResultCode tcp_connect(ServerLink& link, const ServerAddress& address) {
  if (!link.hasSocket()) return rc::ChannelError;
  SocketApi& api = link.sockets();
  TextOut& log = link.log();

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // The port goes into the structure in network byte order: 443 is 0x01BB and is stored as the
  // bytes 01 BB.
  peer.sin_port = htons(address.port);
  std::uint8_t octets[4];
  if (!address.url.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the servers are reached over IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked_up = api.getaddrinfo(address.url.c_str(), nullptr, &hints, &found);
    // Only the first address found is used. Its length is checked because the cast below reads a
    // whole sockaddr_in.
    if (looked_up != 0 || found == nullptr || found->ai_addr == nullptr ||
        found->ai_addrlen < sizeof(sockaddr_in)) {
      // EAI_SYSTEM means that the reason is in errno; the other look-up codes have their own texts
      // from gai_strerror.
      if (looked_up == EAI_SYSTEM)
        link.failSocketCall(errno);
      else
        link.fail(LinkFailure::Kind::OsError, 0, std::string("getaddrinfo: ") + gai_strerror(looked_up));
      if (found != nullptr) api.freeaddrinfo(found);
      return rc::HostNotResolved;
    }
    // The address is copied out before freeaddrinfo releases the list it lies in.
    peer.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    api.freeaddrinfo(found);
    std::memcpy(octets, &peer.sin_addr.s_addr, 4);
    log_octets(log, "URL ", address.url.c_str(), octets);
  } else {
    if (!address.hasIp()) return rc::ServerConfig;
    std::memcpy(octets, address.ip.data(), 4);
    // s_addr is in network order, so the four octets are copied in the order they are written and
    // need no swap.
    std::memcpy(&peer.sin_addr.s_addr, octets, 4);
    log_octets(log, "IP ", nullptr, octets);
  }
  log.printf("Port %u\n", static_cast<unsigned>(address.port));
  if (address.port == 0) {  // no server listens on port 0: refuse instead of trying
    log.write("Порт сервера 0 вне диапазона 1-65535\n"_cpv);
    return rc::ServerConfig;
  }

  bool connected = api.connect(link.socket(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  // A second connect on the same socket would fail with EALREADY, so an interrupted one is waited
  // for instead.
  if (!connected && errno == EINTR) connected = finish_interrupted_connect(link);
  if (!connected) {
    link.failSocketCall(errno);
    log.write("Ошибка установки соединения\n"_cpv);
    return rc::ConnectFailed;
  }
  return rc::Ok;
}

ResultCode tcp_shutdown(ServerLink& link) {
  if (!link.hasSocket()) return rc::ChannelError;
  if (link.sockets().shutdown(link.socket(), SHUT_RDWR) != 0) return rc::ChannelError;
  return rc::Ok;
}

ResultCode tcp_close(ServerLink& link) {
  if (!link.hasSocket()) return rc::ChannelError;
  link.closeSocket();
  return rc::Ok;
}

ResultCode tcp_send(ServerLink& link, const std::uint8_t* bytes, std::size_t count) {
  if (!link.hasSocket()) return rc::ChannelError;
  SocketApi& api = link.sockets();
  // send may take fewer bytes than offered. If 600 of 1000 are accepted, the next call starts at
  // byte 600 and offers the other 400. A count of 0 returns Ok without a socket call.
  std::size_t sent = 0;
  while (sent < count) {
    // MSG_NOSIGNAL: a server that has gone away gives EPIPE here, not a SIGPIPE that ends the program.
    const ssize_t n = api.send(link.socket(), bytes + sent, count - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0)
        link.failSocketCall(errno);
      else
        link.fail(LinkFailure::Kind::HangUp, 0, "the server takes no bytes");
      link.log().write("Ошибка записи в порт\n"_cpv);
      return rc::SendFailed;
    }
    sent += static_cast<std::size_t>(n);
  }
  return rc::Ok;
}

ResultCode tcp_receive(ServerLink& link, std::uint8_t* buffer, std::size_t count, bool exact,
                       std::size_t& received) {
  if (!link.hasSocket()) return rc::ChannelError;
  SocketApi& api = link.sockets();
  // TCP keeps no message borders, so an exact read of 10 bytes may arrive as 4 and then 6. The
  // socket's time-out applies to each recv call, not to the whole read.
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = api.recv(link.socket(), buffer + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // error, the receive time-out (EAGAIN), or the server closed the connection
      if (n < 0)
        link.failSocketCall(errno);
      else
        link.fail(LinkFailure::Kind::HangUp, 0, "the server closed the connection");
      // The caller learns how many bytes had arrived before the failure; they are already in the
      // buffer.
      received = got;
      link.log().write("Ошибка чтения из порта\n"_cpv);
      return rc::ReceiveFailed;
    }
    got += static_cast<std::size_t>(n);
    if (!exact) break;
  }
  received = got;
  return rc::Ok;
}

ResultCode tcp_none(ServerLink&) {
  return rc::Ok;
}

ResultCode tcp_apply_options(ServerLink& link, std::uint32_t receiveTimeoutMs) {
  // Stored before the socket check, so the value is kept even when ChannelError follows.
  // finish_interrupted_connect reads it, since poll does not follow the socket's own time-outs.
  link.setReceiveTimeout(receiveTimeoutMs);
  if (!link.hasSocket()) return rc::ChannelError;
  if (receiveTimeoutMs == 0) return rc::Ok;
  timeval tv{};
  // timeval wants whole seconds and the rest in microseconds: 2500 ms gives tv_sec 2 and tv_usec
  // 500000.
  tv.tv_sec = static_cast<time_t>(receiveTimeoutMs / 1000);
  tv.tv_usec = static_cast<suseconds_t>((receiveTimeoutMs % 1000) * 1000);
  SocketApi& api = link.sockets();
  // The same limit bounds connect and a send into a full window: Linux keeps retrying a
  // silent host's handshake for about two minutes otherwise.
  if (api.setsockopt(link.socket(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      api.setsockopt(link.socket(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    link.failSocketCall(errno);
    link.log().write("Ошибка установки опции\n"_cpv);
    return rc::ServerConfig;
  }
  return rc::Ok;
}

}  // namespace

// The entries are positional and must follow the field order of LinkOperations. open, shutdown,
// close and none share one signature, so swapping two of them would still compile.
const LinkOperations kTcpLinkOperations = {
    tcp_open, tcp_connect, tcp_shutdown, tcp_close, tcp_send, tcp_receive, tcp_none, tcp_apply_options,
};

void ServerLink::failSocketCall(int error) {
  // An expired socket time-out has no single errno: recv and send leave EAGAIN, a connect limited
  // by SO_SNDTIMEO leaves EINPROGRESS, and ETIMEDOUT comes from the kernel's own limit or from
  // finish_interrupted_connect.
  const bool timedOut = error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINPROGRESS;
  fail(timedOut ? LinkFailure::Kind::TimeOut : LinkFailure::Kind::OsError, error, std::strerror(error));
}

ResultCode ServerLink::open() {
  if (operations_ == nullptr || operations_->open == nullptr) return rc::ChannelError;
  return operations_->open(*this);
}

ResultCode ServerLink::connect(const ServerAddress& address) {
  if (operations_ == nullptr || operations_->connect == nullptr) return rc::ChannelError;
  const ResultCode r = operations_->connect(*this, address);
  // The peer name changes only after a successful connect, so a failed attempt leaves the former
  // one. It is the url, or the dotted IP when the url is empty, followed by a colon and the port.
  if (r == rc::Ok) {
    peer_ = address.url;
    if (peer_.empty())
      peer_ = string_printf("%u.%u.%u.%u", address.ip[0], address.ip[1], address.ip[2], address.ip[3]);
    peer_ += ":" + std::to_string(address.port);
  }
  return r;
}

ResultCode ServerLink::shutdown() {
  if (operations_ == nullptr || operations_->shutdown == nullptr) return rc::ChannelError;
  return operations_->shutdown(*this);
}

ResultCode ServerLink::close() {
  if (operations_ == nullptr || operations_->close == nullptr) return rc::ChannelError;
  return operations_->close(*this);
}

ResultCode ServerLink::send(const void* bytes, std::size_t count) {
  if (operations_ == nullptr || operations_->send == nullptr) return rc::ChannelError;
  return operations_->send(*this, static_cast<const std::uint8_t*>(bytes), count);
}

ResultCode ServerLink::receive(void* buffer, std::size_t count, bool exact, std::size_t& received) {
  if (operations_ == nullptr || operations_->receive == nullptr) return rc::ChannelError;
  return operations_->receive(*this, static_cast<std::uint8_t*>(buffer), count, exact, received);
}

ResultCode ServerLink::applyOptions(std::uint32_t receiveTimeoutMs) {
  if (operations_ == nullptr) return rc::ChannelError;
  if (operations_->applyOptions == nullptr) {
    receive_timeout_ms_ = receiveTimeoutMs;
    return rc::Ok;
  }
  return operations_->applyOptions(*this, receiveTimeoutMs);
}

void appendHexTrace(std::string& text, const std::uint8_t* bytes, std::size_t count) {
  // Without bytes not even the line feed is added, so an empty piece leaves the text as it was.
  if (count == 0) return;
  text.push_back('\n');
  appendHex(text, bytes, count, {.separator = ' ', .perLine = 32});
}

ResultCode ServerLink::sendTraced(const void* bytes, std::size_t count) {
  if (log_.enabled()) {
    // One piece, so a trace from another thread cannot fall inside it.
    std::string text = string_printf("\n----- Send to server [%u]:", static_cast<unsigned>(count));
    appendHexTrace(text, static_cast<const std::uint8_t*>(bytes), count);
    text.append("\n\n");
    log_.write(text);
  }
  // The trace is written before the send, so the log shows the bytes even when sending fails; the
  // capture below gets them only after success.
  const ResultCode r = send(bytes, count);
  if (r == rc::Ok && capture_ != nullptr)
    if (const std::shared_ptr<FrameCapture> capture = capture_->get())
      capture->serverPiece(CaptureDirection::Out, peer_, static_cast<const std::uint8_t*>(bytes), count);
  return r;
}

ResultCode ServerLink::receiveTraced(void* buffer, std::size_t count, std::size_t& received) {
  const ResultCode r = receive(buffer, count, true, received);
  if (r == rc::Ok && capture_ != nullptr)
    if (const std::shared_ptr<FrameCapture> capture = capture_->get())
      capture->serverPiece(CaptureDirection::In, peer_, static_cast<const std::uint8_t*>(buffer), received);
  // The capture comes before this test, so it works with the log turned off.
  if (!log_.enabled()) return r;
  if (r != rc::Ok) {
    log_.printf("Recive err [%u]:", static_cast<unsigned>(r));
    return r;
  }
  std::string text = string_printf("Recive from server [%u]:", static_cast<unsigned>(received));
  appendHexTrace(text, static_cast<const std::uint8_t*>(buffer), received);
  text.push_back('\n');
  log_.write(text);
  return r;
}

}  // namespace fnstand

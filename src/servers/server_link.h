// One TCP connection to a server, created for one exchange and discarded after it. What the link
// can do is the operation table its network driver attached; the TCP table works on POSIX sockets
// through the SocketApi seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/link_failure.h"
#include "base/result.h"
#include "base/text_out.h"
#include "base/unique_fd.h"
#include "output/capture.h"
#include "servers/server_address.h"
#include "servers/socket_api.h"

namespace fnstand {

class ServerLink;

// A driver's link operations, in the driver's order. shutdown and none are part of the table
// but no exchange calls them.
struct LinkOperations {
  ResultCode (*open)(ServerLink& link);
  ResultCode (*connect)(ServerLink& link, const ServerAddress& address);
  ResultCode (*shutdown)(ServerLink& link);
  ResultCode (*close)(ServerLink& link);
  ResultCode (*send)(ServerLink& link, const std::uint8_t* bytes, std::size_t count);
  ResultCode (*receive)(ServerLink& link, std::uint8_t* buffer, std::size_t count, bool exact,
                        std::size_t& received);
  ResultCode (*none)(ServerLink& link);
  ResultCode (*applyOptions)(ServerLink& link, std::uint32_t receiveTimeoutMs);
};

// IPv4 TCP over the link's SocketApi.
extern const LinkOperations kTcpLinkOperations;

class ServerLink {
 public:
  // Log text (connection lines, errors, traces) goes to `log`.
  explicit ServerLink(TextOut& log, SocketApi& sockets = posix_sockets()) : log_(log), sockets_(sockets) {}
  // A socket still open is closed (UniqueFd), so no exit path of an exchange leaks it.
  ~ServerLink() = default;
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Every operation returns ChannelError when the link has no table or the table lacks it;
  // applyOptions missing from a table only stores the time-out.
  ResultCode open();
  ResultCode connect(const ServerAddress& address);
  ResultCode shutdown();
  ResultCode close();
  ResultCode send(const void* bytes, std::size_t count);
  // Exact: until `count` bytes arrived; otherwise returns after the first read that delivers any.
  ResultCode receive(void* buffer, std::size_t count, bool exact, std::size_t& received);
  // Milliseconds; 0 keeps the socket's default (wait for ever).
  ResultCode applyOptions(std::uint32_t receiveTimeoutMs);

  // send/receive (always exact) with the hexadecimal trace of the bytes in the log.
  ResultCode sendTraced(const void* bytes, std::size_t count);
  ResultCode receiveTraced(void* buffer, std::size_t count, std::size_t& received);

  // Where the traced pieces are captured, with the peer of the last connect (null: nowhere).
  void setCapture(const CaptureSlot* capture) { capture_ = capture; }
  const std::string& peer() const { return peer_; }

  void setOperations(const LinkOperations* operations) { operations_ = operations; }
  const LinkOperations* operations() const { return operations_; }

  // State the operations work on.
  int socket() const { return socket_.get(); }
  bool hasSocket() const { return socket_.valid(); }
  // Takes a new socket, closing the one held.
  void adoptSocket(int fd) { socket_ = UniqueFd(sockets_, fd); }
  void closeSocket() { socket_.reset(); }
  std::uint32_t receiveTimeout() const { return receive_timeout_ms_; }
  void setReceiveTimeout(std::uint32_t ms) { receive_timeout_ms_ = ms; }
  TextOut& log() { return log_; }
  SocketApi& sockets() { return sockets_; }
  // Why the last operation failed, for callers that report more than the result code: a refused
  // connect and a silent host both give ConnectFailed, a server that closed the connection and
  // one that stayed silent both ReceiveFailed. Kind None: nothing failed yet.
  const LinkFailure& failure() const { return failure_; }
  // errno of the socket call behind the last failure (0: none, or the server closed).
  int osError() const { return failure_.error; }
  // A failed socket call with the errno it left: a time-out when the socket's time-out ran out.
  void failSocketCall(int error);
  void fail(LinkFailure::Kind kind, int error, std::string text) {
    failure_ = {kind, error, 0, std::move(text)};
  }

 private:
  TextOut& log_;
  SocketApi& sockets_;
  const LinkOperations* operations_ = nullptr;
  UniqueFd socket_;
  std::uint32_t receive_timeout_ms_ = 0;
  LinkFailure failure_;
  const CaptureSlot* capture_ = nullptr;
  std::string peer_;
};

// The trace text of sendTraced/receiveTraced: " %02x" per byte, a line feed before every 32nd.
void appendHexTrace(std::string& text, const std::uint8_t* bytes, std::size_t count);

}  // namespace fnstand

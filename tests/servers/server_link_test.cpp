// The TCP link end to end against a scripted peer on 127.0.0.1, with faults injected at the
// socket seam.
#include "servers/server_link.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <csignal>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "servers/fault_sockets.h"
#include "servers/net_driver.h"
#include "servers/tcp_peer.h"

namespace fnstand {
namespace {

using namespace std::string_literals;

using testing::FaultSockets;
using testing::peer_close;
using testing::peer_drain;
using testing::peer_read;
using testing::peer_write;
using testing::RefusingPort;
using testing::TcpPeer;

// Drives a ServerLink through open, options, connect, send, receive and close against a TcpPeer
// that plays a fixed script on loopback, and checks the result codes, the log and the recorded
// failure. The link reaches the system through FaultSockets, which counts calls and injects
// errors, interruptions and short transfers. A link needs its operation table before it can open
// and an open socket before it can connect. The test data counts upwards from a start value, so a
// lost, repeated or swapped byte shows in the comparison.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t start = 0) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

// Leaves the host name empty, so the link takes the IP address and resolves nothing.
ServerAddress loopback(std::uint16_t port) {
  ServerAddress a;
  a.ip = {127, 0, 0, 1};
  a.port = port;
  return a;
}

// The port is known only at run time, so the expected log line is put together here.
std::string port_line(std::uint16_t port) {
  return "Port " + std::to_string(port) + "\n";
}

class LinkTest : public ::testing::Test {
 protected:
  // Attaching through the first driver gives the link its TCP operations. Tests that build a link
  // of their own call setOperations instead.
  void SetUp() override { ASSERT_EQ(kNetDrivers[0].attach(link), rc::Ok); }

  // open, time-out, connect to the peer; the log is cleared afterwards.
  void connect_to(const TcpPeer& peer, std::uint32_t timeout_ms = 5000) {
    ASSERT_EQ(link.open(), rc::Ok);
    ASSERT_EQ(link.applyOptions(timeout_ms), rc::Ok);
    ASSERT_EQ(link.connect(loopback(peer.port())), rc::Ok) << utf8_from_cp1251(log.text());
    // Drops the address and port lines, so that a test compares just what its own step logs.
    log.clear();
  }

  StringOut log;
  // Declared before the link because the link closes its socket through this object when it is
  // destroyed.
  FaultSockets sockets;
  ServerLink link{log, sockets};
};

TEST_F(LinkTest, ExchangesTracedPacketsWithTheServer) {
  const auto answer = pattern(30, 0xA0);
  // The script reads the whole request, answers, and then keeps reading until the client closes.
  TcpPeer peer({peer_read(40), peer_write(answer), peer_drain()});
  ASSERT_EQ(link.open(), rc::Ok);
  ASSERT_EQ(link.applyOptions(5000), rc::Ok);
  ASSERT_EQ(link.connect(loopback(peer.port())), rc::Ok);

  const auto request = pattern(40);
  ASSERT_EQ(link.sendTraced(request.data(), request.size()), rc::Ok);
  std::vector<std::uint8_t> got(30);
  std::size_t received = 0;
  ASSERT_EQ(link.receiveTraced(got.data(), got.size(), received), rc::Ok);
  EXPECT_EQ(received, 30u);
  EXPECT_EQ(got, answer);
  // The peer's last step ends when the client closes, so the link is closed before the join; the
  // other way round the join would wait for it.
  ASSERT_EQ(link.close(), rc::Ok);
  EXPECT_FALSE(link.hasSocket());

  peer.join();
  EXPECT_TRUE(peer.completed());
  EXPECT_EQ(peer.received(), request);
  // The dump puts 32 bytes on a row, so the 40 bytes of the request take one full row and one of
  // 8. The 30 bytes of the answer run from a0 to bd.
  EXPECT_EQ(
      log.text(),
      "IP [127.000.000.001]\n" + port_line(peer.port()) +
          "\n----- Send to server [40]:\n"
          " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"
          " 20 21 22 23 24 25 26 27\n\n"
          "Recive from server [30]:\n"
          " a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 ba bb bc bd\n");
}

TEST_F(LinkTest, HostNameWinsOverTheIpAddress) {
  TcpPeer peer({peer_drain()});
  ServerAddress a;
  a.url = "127.0.0.1";
  a.ip = {127, 0, 0, 2};  // nothing listens there: a connect to it would be refused
  a.port = peer.port();
  ASSERT_EQ(link.open(), rc::Ok);
  ASSERT_EQ(link.connect(a), rc::Ok) << utf8_from_cp1251(log.text());
  // Even a numeric text in the host name goes through the resolver, and the log shows the resolved
  // address beside it.
  EXPECT_EQ(sockets.getaddrinfo_calls, 1);
  EXPECT_EQ(log.text(), "URL 127.0.0.1 [127.000.000.001]\n" + port_line(peer.port()));
  link.close();
  peer.join();
  EXPECT_TRUE(peer.accepted());
}

TEST_F(LinkTest, ConnectFailures) {
  RefusingPort refusing;
  struct Case {
    const char* name;
    ServerAddress address;
    int getaddrinfo_result;
    bool open_first;
    ResultCode expected;
    std::string log;
    int connect_calls;
  };
  // The entry has a usable IP as well, so the failed lookup with no connect call shows that the
  // link does not fall back to it.
  ServerAddress named = loopback(refusing.port());
  named.url = "ofd.example";
  ServerAddress none;
  // The port is valid here, which leaves the missing address as the reason for the refusal.
  none.port = 7777;
  const std::vector<Case> cases = {
      {"refused", loopback(refusing.port()), 0, true, rc::ConnectFailed,
       "IP [127.000.000.001]\n" + port_line(refusing.port()) + "Ошибка установки соединения\n"_cp, 1},
      {"host name not resolved", named, EAI_NONAME, true, rc::HostNotResolved, "", 0},
      {"no host name and IP 0.0.0.0", none, 0, true, rc::ServerConfig, "", 0},
      {"port 0", loopback(0), 0, true, rc::ServerConfig,
       "IP [127.000.000.001]\nPort 0\n"s + "Порт сервера 0 вне диапазона 1-65535\n"_cp, 0},
      {"link not opened", loopback(refusing.port()), 0, false, rc::ChannelError, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringOut out;
    FaultSockets api;
    api.getaddrinfo_result = c.getaddrinfo_result;
    ServerLink l(out, api);
    l.setOperations(&kTcpLinkOperations);
    if (c.open_first) {
      ASSERT_EQ(l.open(), rc::Ok);
    }
    EXPECT_EQ(l.connect(c.address), c.expected);
    EXPECT_EQ(out.text(), c.log);
    // Only the refused row gets as far as the system call; the other rows are turned down before
    // it. Port 0 is rejected after the address lines are logged, still without a connect.
    EXPECT_EQ(api.connect_calls, c.connect_calls);
    if (c.expected == rc::ConnectFailed) {
      EXPECT_EQ(l.failure().kind, LinkFailure::Kind::OsError);
      EXPECT_EQ(l.osError(), ECONNREFUSED);
    }
  }
}

TEST_F(LinkTest, ServerClosingBeforeTheWholeAnswerIsAReceiveFailure) {
  // The peer sends 10 of the 30 bytes the link asks for and then closes.
  TcpPeer peer({peer_write(pattern(10)), peer_close()});
  connect_to(peer);
  std::uint8_t buf[30];
  // A start value that cannot be the answer shows that the count is written on failure too: it
  // must tell how many bytes came before the end.
  std::size_t received = 99;
  EXPECT_EQ(link.receiveTraced(buf, sizeof buf, received), rc::ReceiveFailed);
  EXPECT_EQ(received, 10u);
  EXPECT_EQ(link.failure().kind, LinkFailure::Kind::HangUp) << describeLinkFailure(link.failure());
  EXPECT_EQ(link.osError(), 0);  // closed by the server, not a socket error
  EXPECT_EQ(log.text(), std::string("Ошибка чтения из порта\n"_cpv) + "Recive err [436]:");
}

TEST_F(LinkTest, SilentServerEndsInTheSocketsReceiveTimeOut) {
  TcpPeer peer({peer_drain()});
  connect_to(peer, 150);
  // One value sets both directions, receive first and then send.
  EXPECT_EQ(sockets.options, (std::vector<std::pair<int, long>>{{SO_RCVTIMEO, 150}, {SO_SNDTIMEO, 150}}));
  std::uint8_t buf[30];
  std::size_t received = 0;
  EXPECT_EQ(link.receive(buf, sizeof buf, true, received), rc::ReceiveFailed);
  EXPECT_EQ(link.failure().kind, LinkFailure::Kind::TimeOut) << describeLinkFailure(link.failure());
  // POSIX allows either code for a receive that timed out, and they may differ between platforms.
  EXPECT_TRUE(link.osError() == EAGAIN || link.osError() == EWOULDBLOCK) << link.osError();
  // Plain receive logs the error line alone; the extra "Recive err" text comes from the traced
  // call.
  EXPECT_EQ(log.text(), "Ошибка чтения из порта\n"_cpv);
  link.close();
  peer.join();
  // The peer was still waiting when the link gave up: the time-out came from the socket.
  EXPECT_TRUE(peer.closedByClient());
}

TEST_F(LinkTest, SendingToAClosedServerFailsWithoutSigpipe) {
  // The default action of SIGPIPE ends the process, so surviving the sends proves MSG_NOSIGNAL.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  TcpPeer peer({peer_close()});
  connect_to(peer);
  // Waits until the peer has closed its end, so that the sends below go to a closed connection.
  peer.join();
  const std::uint8_t byte = 0x55;
  ResultCode r = rc::Ok;
  // The first send can succeed, because the kernel accepts the byte before the peer's reset
  // arrives. The loop goes on until a send is refused, 1000 times at most.
  for (int i = 0; i < 1000 && r == rc::Ok; ++i) r = link.send(&byte, 1);
  // Restores the signal's handling before the checks, so the rest of the process does not keep the
  // default action.
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(r, rc::SendFailed);
  EXPECT_EQ(link.failure().kind, LinkFailure::Kind::OsError);
  // Which of the two codes comes up depends on whether the reset is reported by this send or was
  // seen before it.
  EXPECT_TRUE(link.osError() == EPIPE || link.osError() == ECONNRESET) << link.osError();
  EXPECT_EQ(log.text(), "Ошибка записи в порт\n"_cpv);
  for (int flags : sockets.send_flags) EXPECT_NE(flags & MSG_NOSIGNAL, 0);
}

TEST_F(LinkTest, ReceiveOutsideExactModeReturnsTheFirstDelivery) {
  TcpPeer peer({peer_write(pattern(5)), peer_drain()});
  connect_to(peer);
  std::uint8_t buf[30];
  std::size_t received = 0;
  ASSERT_EQ(link.receive(buf, sizeof buf, false, received), rc::Ok);
  EXPECT_EQ(received, 5u);
  // A length of 0 is complete at once, even in exact mode. The peer sends nothing more, so a real
  // read here would run into the time-out.
  ASSERT_EQ(link.receive(buf, 0, true, received), rc::Ok);
  EXPECT_EQ(received, 0u);
}

TEST_F(LinkTest, InterruptedAndShortTransfersStillMoveEveryByteInOrder) {
  struct Case {
    const char* name;
    std::function<void(FaultSockets&)> faults;
  };
  const std::vector<Case> cases = {
      {"interrupted sends", [](FaultSockets& s) { s.send_eintr = 3; }},
      {"short sends", [](FaultSockets& s) { s.send_chunk = 7; }},
      {"interrupted receives", [](FaultSockets& s) { s.recv_eintr = 3; }},
      {"short receives", [](FaultSockets& s) { s.recv_chunk = 4; }},
      {"interrupted connect", [](FaultSockets& s) { s.connect_eintr = 1; }},
      {"everything at once",
       [](FaultSockets& s) {
         s.connect_eintr = 1;
         s.send_eintr = 2;
         s.send_chunk = 3;
         s.recv_eintr = 2;
         s.recv_chunk = 5;
       }},
  };
  // Long enough to need many rounds: 100 bytes in pieces of 7 take 15 sends, and 64 bytes in
  // pieces of 4 take 16 receives.
  const auto request = pattern(100, 1);
  const auto answer = pattern(64, 0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer peer({peer_read(request.size()), peer_write(answer), peer_drain()});
    StringOut out;
    FaultSockets api;
    // The faults are set before the link opens, so that they also cover the connect.
    c.faults(api);
    ServerLink l(out, api);
    l.setOperations(&kTcpLinkOperations);
    ASSERT_EQ(l.open(), rc::Ok);
    ASSERT_EQ(l.applyOptions(5000), rc::Ok);
    ASSERT_EQ(l.connect(loopback(peer.port())), rc::Ok) << utf8_from_cp1251(out.text());
    ASSERT_EQ(l.send(request.data(), request.size()), rc::Ok);
    std::vector<std::uint8_t> got(answer.size());
    std::size_t received = 0;
    ASSERT_EQ(l.receive(got.data(), got.size(), true, received), rc::Ok);
    EXPECT_EQ(got, answer);
    l.close();
    peer.join();
    EXPECT_EQ(peer.received(), request);
  }
}

TEST_F(LinkTest, FailingSystemCalls) {
  {
    SCOPED_TRACE("socket not created");
    sockets.socket_errno = EMFILE;
    EXPECT_EQ(link.open(), rc::TcpStack);
    EXPECT_FALSE(link.hasSocket());
    EXPECT_EQ(log.text(), "Ошибка создания сокета\n"_cpv);
    // The blocks share one link, so the fault is taken back before the open that the later blocks
    // need.
    sockets.socket_errno = 0;
    log.clear();
  }
  ASSERT_EQ(link.open(), rc::Ok);
  {
    SCOPED_TRACE("time-out option refused");
    sockets.setsockopt_errno = ENOPROTOOPT;
    EXPECT_EQ(link.applyOptions(2000), rc::ServerConfig);
    // The value is stored in the link although the socket refused the option.
    EXPECT_EQ(link.receiveTimeout(), 2000u);
    EXPECT_EQ(log.text(), "Ошибка установки опции\n"_cpv);
    log.clear();
  }
  {
    SCOPED_TRACE("time-out 0 keeps the socket's default");
    const int calls = sockets.setsockopt_calls;
    // The option fault is still set, so Ok together with the unchanged call count shows that a
    // time-out of 0 skips the system call.
    EXPECT_EQ(link.applyOptions(0), rc::Ok);
    EXPECT_EQ(sockets.setsockopt_calls, calls);
  }
  {
    SCOPED_TRACE("send refused");
    TcpPeer peer({peer_drain()});
    ASSERT_EQ(link.connect(loopback(peer.port())), rc::Ok);
    log.clear();
    // Calls are numbered from 0, so the count so far is the number of the next send.
    sockets.send_fail_at = sockets.send_calls;
    const std::uint8_t b[3] = {1, 2, 3};
    EXPECT_EQ(link.sendTraced(b, sizeof b), rc::SendFailed);
    // The trace is written before the send, so the packet is in the log even when nothing went
    // out.
    EXPECT_EQ(log.text(), "\n----- Send to server [3]:\n 01 02 03\n\n"s + "Ошибка записи в порт\n"_cp);
  }
}

TEST_F(LinkTest, OperationTable) {
  // Value initialisation leaves the table's operations null. This is the case of a driver that
  // offers none of them.
  static const LinkOperations kEmpty{};
  std::uint8_t buf[4] = {};
  std::size_t received = 0;
  struct Case {
    const char* name;
    const LinkOperations* table;
    bool open_socket;
    ResultCode apply_options;
  };
  const Case cases[] = {
      {"no table", nullptr, false, rc::ChannelError},
      {"table without operations", &kEmpty, false, rc::Ok},  // applyOptions then only stores the time-out
      {"tcp without a socket", &kTcpLinkOperations, false, rc::ChannelError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultSockets api;
    ServerLink l(log, api);
    l.setOperations(c.table);
    // The address itself is valid, so the refusal comes from the missing table, operation or
    // socket.
    EXPECT_EQ(l.connect(loopback(1)), rc::ChannelError);
    EXPECT_EQ(l.shutdown(), rc::ChannelError);
    EXPECT_EQ(l.close(), rc::ChannelError);
    EXPECT_EQ(l.send(buf, sizeof buf), rc::ChannelError);
    EXPECT_EQ(l.receive(buf, sizeof buf, true, received), rc::ChannelError);
    EXPECT_EQ(l.applyOptions(1234), c.apply_options);
    // Without a table applyOptions returns before it stores anything, so the time-out stays 0.
    EXPECT_EQ(l.receiveTimeout(), c.table == nullptr ? 0u : 1234u);
    // The TCP row is left out because its open would succeed and create a socket, which the count
    // below rules out.
    if (c.table != &kTcpLinkOperations) {
      EXPECT_EQ(l.open(), rc::ChannelError);
    }
    EXPECT_EQ(api.socket_calls + api.send_calls + api.recv_calls + api.connect_calls, 0);
  }
  EXPECT_EQ(kTcpLinkOperations.none(link), rc::Ok);
}

TEST_F(LinkTest, ShutdownEndsTheServersReadingAndADiscardedLinkClosesItsSocket) {
  TcpPeer peer({peer_drain()});
  FaultSockets api;
  // Held by pointer so that the link can be destroyed in mid-test while the call counter lives on.
  auto l = std::make_unique<ServerLink>(log, api);
  l->setOperations(&kTcpLinkOperations);
  ASSERT_EQ(l->open(), rc::Ok);
  ASSERT_EQ(l->connect(loopback(peer.port())), rc::Ok);
  // Shutdown ends the peer's reading but keeps the descriptor, so the join works without a close
  // and the close count is still 0.
  ASSERT_EQ(l->shutdown(), rc::Ok);
  peer.join();
  EXPECT_TRUE(peer.closedByClient());
  EXPECT_EQ(api.close_calls, 0);
  l.reset();
  EXPECT_EQ(api.close_calls, 1);
}

TEST_F(LinkTest, ReopeningALinkClosesItsOldSocket) {
  ASSERT_EQ(link.open(), rc::Ok);
  ASSERT_EQ(link.open(), rc::Ok);
  // The second open gives up the first socket; without that each reopening would leak a
  // descriptor.
  EXPECT_EQ(sockets.close_calls, 1);
  EXPECT_TRUE(link.hasSocket());
}

TEST_F(LinkTest, AClosedLinkClosesItsSocketOnceAndAgainRefuses) {
  {
    // The inner block destroys the link before the close calls are counted.
    ServerLink l(log, sockets);
    l.setOperations(&kTcpLinkOperations);
    ASSERT_EQ(l.open(), rc::Ok);
    ASSERT_EQ(l.close(), rc::Ok);
    EXPECT_FALSE(l.hasSocket());
    // A closed link has forgotten its socket and refuses. Closing the same descriptor number twice
    // could hit a file opened in between.
    EXPECT_EQ(l.close(), rc::ChannelError);
  }
  EXPECT_EQ(sockets.close_calls, 1) << "the discarded link closed it again";
}

}  // namespace
}  // namespace fnstand

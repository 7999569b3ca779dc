// Packets leave in 1024-byte blocks, the last shorter one on flush, bytes strictly in order.
#include "servers/link_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/fault_sockets.h"
#include "servers/server_link.h"
#include "servers/tcp_peer.h"

namespace fnstand {
namespace {

using testing::FaultSockets;
using testing::peer_drain;
using testing::TcpPeer;

// The sizes of the traced sends in a log, in order.
std::vector<unsigned> block_sizes(const std::string& log) {
  // stoul stops at the first character that is not a digit, so the text after the number in a log
  // line does no harm. The sizes come out in log order, which lets a test compare the whole
  // sequence of blocks.
  std::vector<unsigned> sizes;
  const std::string mark = "----- Send to server [";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    sizes.push_back(static_cast<unsigned>(std::stoul(log.substr(at + mark.size()))));
  return sizes;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test a link whose trace goes to a readable log and whose system calls pass through
// FaultSockets, so a test can both make a send fail and count the sends.
class WriterTest : public ::testing::Test {
 protected:
  // An ASSERT here leaves only this helper, not the calling test.
  void connect(const TcpPeer& peer) {
    link.setOperations(&kTcpLinkOperations);
    ASSERT_EQ(link.open(), rc::Ok);
    ASSERT_EQ(link.applyOptions(5000), rc::Ok);
    ServerAddress a;
    a.ip = {127, 0, 0, 1};
    a.port = peer.port();
    ASSERT_EQ(link.connect(a), rc::Ok);
    // Drops what opening and connecting logged.
    log.clear();
  }

  // Members are built in declaration order, so log and sockets must stay above link, which is
  // constructed from them.
  StringOut log;
  FaultSockets sockets;
  ServerLink link{log, sockets};
};

TEST_F(WriterTest, BlocksOfAPacket) {
  struct Case {
    const char* name;
    std::vector<std::size_t> writes;
    std::vector<unsigned> blocks_while_writing;
    std::vector<unsigned> blocks_on_flush;
    bool big_count;
  };
  // Full blocks leave during the writes and the remainder on flush: 1000 + 20 + 10 = 1030 bytes
  // give one block of 1024 and then 6. An exact 1024 leaves nothing to flush.
  const std::vector<Case> cases = {
      {"header then a 1024-byte body", {30, 1024}, {1024}, {30}, false},
      {"header then a short body", {30, 200}, {}, {230}, false},
      {"exactly one block", {1024}, {1024}, {}, false},
      {"one write of 2500 bytes", {2500}, {1024, 1024}, {452}, true},
      {"many small writes", std::vector<std::size_t>(20, 100), {1024}, {976}, false},
      {"block boundary inside the third write", {1000, 20, 10}, {1024}, {6}, false},
      {"nothing written", {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer peer({peer_drain()});
    StringOut out;
    ServerLink l(out, sockets);
    l.setOperations(&kTcpLinkOperations);
    ASSERT_EQ(l.open(), rc::Ok);
    ServerAddress a;
    a.ip = {127, 0, 0, 1};
    a.port = peer.port();
    ASSERT_EQ(l.connect(a), rc::Ok);
    out.clear();

    LinkWriter writer(l);
    std::vector<std::uint8_t> sent;
    for (std::size_t n : c.writes) {
      std::vector<std::uint8_t> piece(n);
      // The value depends on the offset in the whole packet, not in the piece. The pattern repeats
      // every 251 bytes, which does not divide 1024, so swapped or repeated full blocks would show
      // in the final comparison.
      for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<std::uint8_t>((sent.size() + i) * 7 % 251);
      ASSERT_EQ(writer.write(piece.data(), piece.size()), rc::Ok);
      sent.insert(sent.end(), piece.begin(), piece.end());
    }
    // Taken before flush so that the two phases can be checked apart.
    const std::string while_writing = out.text();
    ASSERT_EQ(writer.flush(), rc::Ok);
    EXPECT_EQ(writer.fill(), 0u);
    const std::string on_flush = out.text().substr(while_writing.size());
    l.close();
    peer.join();

    EXPECT_EQ(block_sizes(while_writing), c.blocks_while_writing);
    EXPECT_EQ(block_sizes(on_flush), c.blocks_on_flush);
    EXPECT_EQ(count_of(while_writing, "Send data to server OFD..\n"), c.blocks_while_writing.size());
    // The line accompanies full blocks only; the shorter last block goes out without it.
    EXPECT_EQ(count_of(on_flush, "Send data to server OFD..\n"), 0u);
    EXPECT_EQ(count_of(while_writing, "send big count 2500 \n"), c.big_count ? 1u : 0u);
    EXPECT_EQ(peer.received(), sent);
  }
}

TEST_F(WriterTest, AFailedSendBreaksThePacket) {
  TcpPeer peer({peer_drain()});
  connect(peer);
  LinkWriter writer(link);
  // send_fail_at counts from 0, so send_calls is the index of the next send and one more is the
  // send after it.
  sockets.send_fail_at = sockets.send_calls + 1;  // the second block
  std::vector<std::uint8_t> body(3000, 0x5A);
  EXPECT_EQ(writer.write(body.data(), body.size()), rc::SendFailed);
  EXPECT_EQ(writer.lastError(), rc::SendFailed);
  const int calls = sockets.send_calls;
  // Nothing of the broken packet follows: a server must not take the rest for a whole packet.
  EXPECT_EQ(writer.write(body.data(), 10), rc::SendFailed);
  EXPECT_EQ(writer.flush(), rc::SendFailed);
  // An unchanged count shows that neither the later write nor the flush reached the socket.
  EXPECT_EQ(sockets.send_calls, calls);
  link.close();
  peer.join();
  // Of the 3000 bytes only the first block arrived.
  EXPECT_EQ(peer.received().size(), 1024u);

  writer.init(link);  // a new packet starts clean
  EXPECT_EQ(writer.lastError(), rc::Ok);
  EXPECT_EQ(writer.fill(), 0u);
}

TEST_F(WriterTest, AFailedFlushIsKept) {
  TcpPeer peer({peer_drain()});
  connect(peer);
  LinkWriter writer(link);
  const std::uint8_t head[30] = {};
  ASSERT_EQ(writer.write(head, sizeof head), rc::Ok);
  // The 30 bytes are still buffered, so the next send is the one made by flush.
  sockets.send_fail_at = sockets.send_calls;
  EXPECT_EQ(writer.flush(), rc::SendFailed);
  EXPECT_EQ(writer.lastError(), rc::SendFailed);
}

}  // namespace
}  // namespace fnstand

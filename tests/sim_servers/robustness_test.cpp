// Garbage, truncated packets and stalled peers: every server answers or closes, never crashes
// or hangs, and goes on serving the next connection.
#include <gtest/gtest.h>

#include <memory>

#include "sim/servers/servers.h"
#include "wire.h"

namespace fnstand::sim::servers {
namespace {

using namespace wire;

// Any kind other than "ofd" and "ism" gets the OKP server. A failed start is only recorded as a
// test failure, so the caller still receives the object.
std::unique_ptr<TestServer> start(const std::string& kind, ServerOptions o = {}) {
  std::unique_ptr<TestServer> s;
  if (kind == "ofd")
    s = std::make_unique<OfdServer>(OfdConfig{}, o);
  else if (kind == "ism")
    s = std::make_unique<IsmServer>(IsmConfig{}, o);
  else
    s = std::make_unique<OkpServer>(OkpConfig{}, o);
  std::string error;
  EXPECT_TRUE(s->start(error)) << error;
  return s;
}

const Header& header_of(const std::string& kind) {
  return kind == "ofd" ? kOfd : kind == "ism" ? kIsm : kOkp;
}

// A body the matching server must answer: the robustness loop sends it after each bad packet to
// see that service goes on. For "okp" the elements follow the 32-byte message header directly; the
// other two wrap them in a container element.
Bytes valid_body(const std::string& kind) {
  if (kind == "ofd") return ofd_message(3, 3);
  if (kind == "ism") return message(0xA2, 82, 3, tlv(82, tlv(2002, u32(3))));
  return message(0xA2, 0, 0, cat({tlv(1041, text(kFactory)), tlv(1012, u32(1))}));
}

TEST(ServerRobustness, BadPacketsAreClosedAndTheServerGoesOn) {
  for (const std::string kind : {"ofd", "ism", "okp"}) {
    const Header& h = header_of(kind);
    Bytes overrun = valid_body(kind);
    // The message header takes 32 bytes, so 32-33 hold the first tag and 34-35 its length, low
    // byte first: FF 7F reads as 0x7FFF, 32767 bytes.
    overrun[32 + 2] = 0xFF;  // first element's length runs past the body
    overrun[32 + 3] = 0x7F;
    {
      // The length bytes are covered by the CRC, so it is computed again; otherwise the packet
      // would also carry a wrong check code and the row would not isolate the overrun.
      const std::uint16_t crc = crc16_bits(overrun);
      overrun[2] = static_cast<std::uint8_t>(crc);
      overrun[3] = static_cast<std::uint8_t>(crc >> 8);
    }
    struct Row {
      const char* name;
      Bytes bytes;
      bool half_close;  // the client stops sending; the server must not wait for more
    };
    Bytes noise(30);
    // Fixed noise, the same in every run: 11, 48, 85, 122 and so on, modulo 256. Thirty bytes fill
    // a whole transport header, and its start matches no signature in wire.h.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
    Bytes cut = packet(h, valid_body(kind));
    // The header still announces the full body, so the server is left five bytes short.
    cut.resize(cut.size() - 5);
    const Row rows[] = {
        {"30 bytes of noise", noise, false},
        {"a few bytes, then the end", Bytes{0x2A, 0x08}, true},
        {"header, then a body cut short", cut, true},
        {"header with a body of noise", packet(h, Bytes(64, 0x5A)), false},
        {"element overrunning the container", packet(h, overrun), false},
        {"empty message body", packet(h, Bytes(32, 0)), false},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(kind + ": " + row.name);
      auto s = start(kind);
      {
        Client c(s->port());
        ASSERT_TRUE(c.send(row.bytes));
        if (row.half_close) c.half_close();
        // A single answered byte would fail this too: sees_close() wants the end of the stream and
        // nothing before it.
        EXPECT_TRUE(c.sees_close());
      }
      // Still serving.
      Client next(s->port());
      Bytes ah, ab;
      ASSERT_TRUE(next.send(packet(h, valid_body(kind))) && next.answer(ah, ab));
      EXPECT_EQ(get16(ab, 0), ab.size());
    }
  }
}

// The register sends a packet in pieces of 1024 bytes (the first holds the header and 994 body
// bytes); the server reads by byte count, whatever the segments.
TEST(ServerRobustness, PacketsArriveInPieces) {
  auto s = start("ofd");
  Client c(s->port());
  c.no_delay();
  Bytes big = ofd_message(77, 5);
  {
    // A document of some 3 KB: the 1077 stays, padding after it.
    Bytes doc = cat({tlv(1040, u32(77)), tlv(1077, {0, 0, 0, 0, 0, 5}), tlv(1030, Bytes(3000, 'x'))});
    big = message(0xA5, 3, 77, tlv(3, doc));
  }
  const Bytes p = packet(kOfd, big);
  // The packet is 3088 bytes (30 of header, 32 of message header, 3026 of payload), so it goes out
  // as three pieces of 1024 and a last one of 16.
  for (std::size_t at = 0; at < p.size(); at += 1024) {
    ASSERT_TRUE(c.send(Bytes(p.begin() + static_cast<std::ptrdiff_t>(at),
                             p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), at + 1024)))));
  }
  Bytes h, b;
  ASSERT_TRUE(c.answer(h, b));
  EXPECT_EQ(b[19], 77);
  // Then a header a byte at a time.
  const Bytes small = packet(kOfd, ofd_message(78, 5));
  // Sent on the same connection, so the server must also keep it open after the first answer.
  for (std::size_t i = 0; i < 30; ++i) ASSERT_TRUE(c.send(Bytes{small[i]}));
  ASSERT_TRUE(c.send(Bytes(small.begin() + 30, small.end())));
  ASSERT_TRUE(c.answer(h, b));
  EXPECT_EQ(b[19], 78);
  ASSERT_TRUE(s->wait_received(2, std::chrono::seconds(10)));
  EXPECT_EQ(s->received()[0].body, big);
  EXPECT_TRUE(s->received()[0].problems.empty());
}

TEST(ServerRobustness, StalledPeerIsDroppedAfterTheIdleTimeout) {
  ServerOptions o;
  o.idle_timeout_ms = 50;
  auto s = start("ofd", o);
  Client c(s->port());
  Bytes p = packet(kOfd, ofd_message(1, 1));
  // Leaves 30 header bytes and 10 of the body, the 10 checked below. The sending side stays open,
  // so no end of stream tells the server to give up.
  p.resize(40);  // header and part of the body, then silence
  ASSERT_TRUE(c.send(p));
  EXPECT_TRUE(c.sees_close());
  ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
  EXPECT_EQ(s->received()[0].kind, "truncated packet");
  EXPECT_EQ(s->received()[0].body.size(), 10u);
}

TEST(ServerRobustness, ConnectionLimitAndRecordLimit) {
  ServerOptions o;
  o.max_connections = 1;
  o.max_records = 2;
  auto s = start("ofd", o);
  Client first(s->port());
  Bytes h, b;
  // The full exchange comes before the second connect, so the only slot is certainly taken by
  // then.
  ASSERT_TRUE(first.send(packet(kOfd, ofd_message(1, 1))) && first.answer(h, b));  // first is being served
  Client second(s->port());
  EXPECT_TRUE(second.sees_close());
  for (std::uint32_t fd = 2; fd <= 4; ++fd)
    ASSERT_TRUE(first.send(packet(kOfd, ofd_message(fd, 1))) && first.answer(h, b));
  // Four messages arrived but two records are kept: 1 and 2 give way to 3 and 4, and the wait
  // counts the dropped ones as well.
  ASSERT_TRUE(s->wait_received(4, std::chrono::seconds(10)));
  const auto got = s->received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].number, 3u);
  EXPECT_EQ(got[1].number, 4u);
  EXPECT_EQ(s->dropped_records(), 2u);
}

TEST(ServerRobustness, StopWithOpenConnectionsAndRestartOnAnotherPort) {
  auto s = start("ism");
  Client a(s->port()), b(s->port());
  ASSERT_TRUE(a.connected() && b.connected());
  // One peer is now in the middle of a header and the other has sent nothing; stop() has to close
  // both.
  ASSERT_TRUE(a.send(Bytes{1, 2, 3}));
  s->stop();
  EXPECT_TRUE(a.sees_close());
  EXPECT_TRUE(b.sees_close());
  std::string error;
  ASSERT_TRUE(s->start(error)) << error;
  Client c(s->port());
  ASSERT_TRUE(c.send(packet(kIsmTest, {})));
  EXPECT_EQ(c.read(30).size(), 30u);
}

}  // namespace
}  // namespace fnstand::sim::servers

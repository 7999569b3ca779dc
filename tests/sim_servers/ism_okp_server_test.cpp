// The ISM and OKP test servers over loopback: receipts, answers with configured results, test
// packets, key-update rounds, and the header faults the register checks.
#include <gtest/gtest.h>

#include <memory>

#include "sim/servers/servers.h"
#include "wire.h"

namespace fnstand::sim::servers {
namespace {

using namespace wire;

// Not a whole minute on purpose: tag 1012 is expected as 1700000100, which is this time with its
// 23 seconds dropped.
constexpr std::uint32_t kNow = 1700000123;

// Config is deduced from the first argument. A default argument takes no part in deduction, so
// tests without settings of their own still pass IsmConfig{} or OkpConfig{}.
template <class Server, class Config>
std::unique_ptr<Server> start(Config c = {}, Faults f = {}) {
  ServerOptions o;
  o.now = [] { return kNow; };
  o.faults = f;
  auto s = std::make_unique<Server>(std::move(c), std::move(o));
  std::string error;
  EXPECT_TRUE(s->start(error)) << error;
  return s;
}

// The number goes both into the message header and into tag 2002, because the receipt has to
// return it in both places. The marked item is a container of its own, 2007, inside container 82.
Bytes notification(std::uint32_t number) {
  const Bytes item = tlv(2007, cat({tlv(2000, text("0104601234567890215abcdef")), tlv(2100, {4})}));
  return message(0xA2, 82, number,
                 tlv(82, cat({tlv(2002, u32(number)), tlv(1012, u32(1700000000)), tlv(1040, u32(9)), item})));
}

// type becomes tag 2100 and mode tag 2102. The answer must echo both, so a test that checks the
// echo should pass values other than these defaults.
Bytes request(std::uint32_t number, const std::string& code, std::uint8_t type = 4, std::uint8_t mode = 0) {
  return message(0xA2, 81, number,
                 tlv(81, cat({tlv(2001, u32(number)), tlv(2000, text(code)), tlv(2100, {type}),
                              tlv(2114, u32(1700000000)), tlv(2003, {1}), tlv(2102, {mode})})));
}

// Unlike the ISM messages this one has document type 0, number 0 and no outer container: its tags
// follow the message header directly.
Bytes key_request(const std::string& factory = kFactory) {
  return message(0xA2, 0, 0, cat({tlv(1041, text(factory)), tlv(1012, u32(1700000000))}));
}

TEST(IsmServer, NotificationGetsAReceiptWithTheConfiguredResults) {
  IsmConfig cfg;
  cfg.notification_code = 1;
  cfg.notification_results = 1;
  auto s = start<IsmServer>(cfg);
  Client c(s->port());
  Bytes h, b;
  ASSERT_TRUE(c.send(packet(kIsm, notification(5))) && c.answer(h, b));
  // Four bytes of signature, two of S-protocol version and two of P-protocol version.
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 8), (Bytes{0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA2, 0x00, 0x01}));
  EXPECT_EQ(get16(b, 0), b.size());
  EXPECT_EQ(get16(b, 2), crc16_bits(b));
  EXPECT_EQ(b[4], 0x2A);
  EXPECT_EQ(b[5], 84);
  EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 17), bcd(kFactory));
  EXPECT_EQ(b[19], 5);
  // The message header takes 32 bytes, so the tags start there. The inner call opens the value of
  // container 84, which is again a list of tags.
  auto receipt = elements(elements(b, 32)[84]);
  EXPECT_EQ(receipt[1012], u32(1700000100));
  EXPECT_EQ(receipt[2002], u32(5));
  EXPECT_EQ(receipt[2111], Bytes{1});
  EXPECT_EQ(receipt[2006], Bytes{1});
  // The answer can reach the client before the server has listed the packet, so the record is read
  // only after this wait.
  ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
  ASSERT_EQ(s->received().size(), 1u);
  EXPECT_EQ(s->received()[0].kind, "notification");
  EXPECT_TRUE(s->received()[0].problems.empty());
}

TEST(IsmServer, RequestAnswersCarryDefaultOrPerCodeResults) {
  IsmConfig cfg;
  // The key is the whole marking code and the values go to tags 2105, 2005 and 2109 in that order.
  // Codes not listed get the defaults, 0, 0Ah and 1.
  cfg.per_code["0104601234567890215bad"] = {2, 0x00, 2};
  auto s = start<IsmServer>(cfg);
  Client c(s->port());
  struct Row {
    const char* name;
    std::string code;
    Bytes p2105, p2005, p2109, p2101;
  };
  // For a code that starts with 01 and a GTIN, tag 2101 carries just those 2 + 14 = 16 characters:
  // 0104601234567890215abcdef gives 0104601234567890. A code without a GTIN comes back whole.
  const Row rows[] = {
      {"default results", "0104601234567890215abcdef", {0}, {0x0A}, {1}, text("0104601234567890")},
      {"listed code", "0104601234567890215bad", {2}, {0x00}, {2}, text("0104601234567890")},
      {"no GTIN", "short-code", {0}, {0x0A}, {1}, text("short-code")},
  };
  // The number changes with every row, so an answer left over from the row before would be
  // noticed. It stays below 256, which lets the test look at the last number byte alone.
  std::uint32_t number = 30;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes h, b;
    // Type 2 and mode 1 are not the helper's defaults, so tags 2100 and 2102 below can only match
    // if they were taken from the request.
    ASSERT_TRUE(c.send(packet(kIsm, request(number, row.code, 2, 1))) && c.answer(h, b));
    EXPECT_EQ(b[4], 0x2A);
    EXPECT_EQ(b[5], 83);
    EXPECT_EQ(b[19], number);
    auto answer = elements(elements(b, 32)[83]);
    EXPECT_EQ(answer[2001], u32(number));
    EXPECT_EQ(answer[2105], row.p2105);
    EXPECT_EQ(answer[2005], row.p2005);
    EXPECT_EQ(answer[2109], row.p2109);
    EXPECT_EQ(answer[2100], Bytes{2});
    EXPECT_EQ(answer[2102], Bytes{1});
    EXPECT_EQ(answer[2101], row.p2101);
    ++number;
  }
}

TEST(IsmServer, TestPacketsOfBothKindsAreEchoed) {
  auto s = start<IsmServer>(IsmConfig{});
  Client c(s->port());
  for (const Header& h : {kIsmTest, kOfdTest}) {
    // A test packet is a header without a body, 30 bytes in all, and the echo must equal it byte
    // for byte.
    const Bytes sent = packet(h, {});
    ASSERT_TRUE(c.send(sent));
    EXPECT_EQ(c.read(30), sent);
  }
  ASSERT_TRUE(s->wait_received(2, std::chrono::seconds(10)));
  ASSERT_EQ(s->received().size(), 2u);
  EXPECT_EQ(s->received()[1].kind, "test packet");
  EXPECT_TRUE(s->received()[1].problems.empty());
}

TEST(IsmServer, HeaderFaultsAndForeignPackets) {
  {
    SCOPED_TRACE("S-protocol version of the OKP in the answer, request body over 1024");
    Faults f;
    f.wrong_s_version = true;
    f.oversized_body = true;
    auto s = start<IsmServer>(IsmConfig{}, f);
    Client c(s->port());
    Bytes h, b;
    // Both faults act on one answer. The expected version 82 A1 is the one the OKP uses, where the
    // ISM's own is 82 A2.
    ASSERT_TRUE(c.send(packet(kIsm, request(1, "x"))) && c.answer(h, b));
    EXPECT_EQ(Bytes(h.begin() + 4, h.begin() + 6), (Bytes{0x82, 0xA1}));
    // The oversized length follows the request even on one connection: 1024 + 1 for a marking
    // request, then 8192 + 1 for a notification.
    EXPECT_EQ(b.size(), 1025u);
    ASSERT_TRUE(c.send(packet(kIsm, notification(1))) && c.answer(h, b));
    EXPECT_EQ(b.size(), 8193u);
  }
  {
    SCOPED_TRACE("bad notification number");
    Faults f;
    f.receipt = ReceiptFault::DocumentNumber;
    auto s = start<IsmServer>(IsmConfig{}, f);
    Client c(s->port());
    Bytes h, b;
    ASSERT_TRUE(c.send(packet(kIsm, notification(7))) && c.answer(h, b));
    // The receipt names 7 + 1 = 8. Its CRC still has to match, so the wrong number is the only
    // thing the register can object to.
    EXPECT_EQ(b[19], 8);
    EXPECT_EQ(get16(b, 2), crc16_bits(b));
  }
  struct Row {
    const char* name;
    Bytes packet;
  };
  // The first two rows fail on the transport header. The last two have the right header but a
  // message the ISM doesn't take: document type 83 where 81 or 82 is expected, and message type
  // A5h instead of A2h.
  const Row rows[] = {
      {"OKP header at the ISM", packet(kOkp, key_request())},
      {"OFD header at the ISM", packet(kOfd, notification(1))},
      {"neither notification nor request", packet(kIsm, message(0xA2, 83, 1, tlv(83, {})))},
      {"OFD message type", packet(kIsm, message(0xA5, 82, 1, tlv(82, tlv(2002, u32(1)))))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row needs a new server and connection, since the previous connection was closed by its
    // packet.
    auto s = start<IsmServer>(IsmConfig{});
    Client c(s->port());
    ASSERT_TRUE(c.send(row.packet));
    EXPECT_TRUE(c.sees_close());
  }
}

TEST(IsmServer, UnansweredAttemptIsDiscardedAndTheNextOneAnswered) {
  Faults f;
  f.unanswered_per_connection = 1;
  auto s = start<IsmServer>(IsmConfig{}, f);
  Client c(s->port());
  ASSERT_TRUE(c.send(packet(kIsm, request(40, "x"))));
  // Once the packet is listed, an empty socket shows that the server chose not to answer, not that
  // it was slow.
  ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
  EXPECT_EQ(c.pending(), 0u);
  Bytes h, b;
  // The register's retry is the same packet with the same number. It must get its own answer, and
  // the discarded attempt must not be answered late.
  ASSERT_TRUE(c.send(packet(kIsm, request(40, "x"))) && c.answer(h, b));
  EXPECT_EQ(elements(elements(b, 32)[83])[2001], u32(40));
  EXPECT_EQ(c.pending(), 0u) << "exactly one answer for two attempts";
}

TEST(OkpServer, ResultSequencePerConnection) {
  OkpConfig cfg;
  // Four rounds against three results show that the last one repeats, 1, 1, 0, 0. The second
  // connection expects the same list, so the position in it belongs to the connection and not to
  // the server.
  cfg.results = {1, 1, 0};
  auto s = start<OkpServer>(cfg);
  for (int connection = 0; connection < 2; ++connection) {
    SCOPED_TRACE(connection);
    Client c(s->port());
    std::vector<int> results;
    for (int round = 0; round < 4; ++round) {
      Bytes h, b;
      ASSERT_TRUE(c.send(packet(kOkp, key_request())) && c.answer(h, b));
      EXPECT_EQ(Bytes(h.begin(), h.begin() + 8), (Bytes{0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA1, 0x00, 0x01}));
      EXPECT_EQ(get16(b, 2), crc16_bits(b));
      EXPECT_EQ(b[4], 0x2A);
      EXPECT_EQ(b[5], 0);
      EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 17), bcd(kFactory));
      // There is no container to open here: 1041 and 1012 lie directly after the 32-byte message
      // header.
      auto tlvs = elements(b, 32);
      EXPECT_EQ(tlvs[1041], text(kFactory));
      EXPECT_EQ(tlvs[1012], u32(1700000100));
      results.push_back(b[7]);
    }
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 0}));
  }
}

TEST(OkpServer, FaultsAndForeignPackets) {
  {
    SCOPED_TRACE("wrong header");
    Faults f;
    f.wrong_s_version = true;
    auto s = start<OkpServer>(OkpConfig{}, f);
    Client c(s->port());
    Bytes h, b;
    ASSERT_TRUE(c.send(packet(kOkp, key_request())) && c.answer(h, b));
    EXPECT_NE(Bytes(h.begin() + 4, h.begin() + 6), (Bytes{0x82, 0xA1}));
  }
  {
    SCOPED_TRACE("bad drive number");
    Faults f;
    f.receipt = ReceiptFault::DriveNumber;
    auto s = start<OkpServer>(OkpConfig{}, f);
    Client c(s->port());
    Bytes h, b;
    ASSERT_TRUE(c.send(packet(kOkp, key_request())) && c.answer(h, b));
    EXPECT_NE(Bytes(b.begin() + 9, b.begin() + 17), bcd(kFactory));
    // The CRC covers the altered drive number, so the register gets past the CRC check and meets
    // the number itself.
    EXPECT_EQ(get16(b, 2), crc16_bits(b));
  }
  {
    SCOPED_TRACE("ISM header at the OKP");
    auto s = start<OkpServer>(OkpConfig{});
    Client c(s->port());
    // The body is a valid key request; the transport header alone makes the server close.
    ASSERT_TRUE(c.send(packet(kIsm, key_request())));
    EXPECT_TRUE(c.sees_close());
  }
  {
    SCOPED_TRACE("request without 1041 is answered and listed");
    auto s = start<OkpServer>(OkpConfig{});
    Client c(s->port());
    Bytes h, b;
    // A missing factory number doesn't stop the answer. It shows only in the problems of the
    // record, which is why the test waits for the listing.
    ASSERT_TRUE(c.send(packet(kOkp, message(0xA2, 0, 0, tlv(1012, u32(1))))) && c.answer(h, b));
    ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
    EXPECT_FALSE(s->received()[0].problems.empty());
  }
}

}  // namespace
}  // namespace fnstand::sim::servers

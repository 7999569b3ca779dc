// The faults every server shares, for each kind of packet, as the register sees them: the
// answer header's limits per kind and the receipt faults that keep the rest of the body right.
#include <gtest/gtest.h>

#include <memory>

#include "sim/servers/servers.h"
#include "wire.h"

namespace fnstand::sim::servers {
namespace {

using namespace wire;

// server picks the class that start() builds: "ofd" and "ism" are compared by text, and every
// other value gives an OkpServer. The last three fields are expectations that both tests' loops
// hold against the answer, so a new row must state them for its own packet type.
struct Kind {
  const char* name;
  const char* server;
  Header header;
  Bytes body;
  std::uint16_t limit;   // the register's limit for the answer body
  Bytes s_version;       // what the answer must carry
  std::uint32_t number;  // header bytes 17-19 of the answer
};

// The number in each message header is repeated in that row's number field, because the answer
// must carry it back; the key request uses 0. The two ISM rows go to the same class but differ in
// limit, 8192 against 1024, so the limit depends on the kind of request and not on the server.
std::vector<Kind> kinds() {
  return {
      {"OFD message", "ofd", kOfd, ofd_message(12, 1), 8192, {0x81, 0xA2}, 12},
      {"notification",
       "ism",
       kIsm,
       message(0xA2, 82, 13, tlv(82, tlv(2002, u32(13)))),
       8192,
       {0x82, 0xA2},
       13},
      {"marking request",
       "ism",
       kIsm,
       message(0xA2, 81, 14,
               tlv(81, cat({tlv(2001, u32(14)), tlv(2000, text("c")), tlv(2100, {1}), tlv(2102, {0})}))),
       1024,
       {0x82, 0xA2},
       14},
      {"key request",
       "okp",
       kOkp,
       message(0xA2, 0, 0, cat({tlv(1041, text(kFactory)), tlv(1012, u32(1))})),
       1024,
       {0x82, 0xA1},
       0},
  };
}

// The caller owns the running server. A failed start is reported with EXPECT because an ASSERT
// returns without a value and can't be used in a function that returns one.
std::unique_ptr<TestServer> start(const Kind& k, const Faults& f) {
  ServerOptions o;
  o.faults = f;
  std::unique_ptr<TestServer> s;
  if (std::string(k.server) == "ofd")
    s = std::make_unique<OfdServer>(OfdConfig{}, o);
  else if (std::string(k.server) == "ism")
    s = std::make_unique<IsmServer>(IsmConfig{}, o);
  else
    s = std::make_unique<OkpServer>(OkpConfig{}, o);
  std::string error;
  EXPECT_TRUE(s->start(error)) << error;
  return s;
}

TEST(ServerFaults, AnswerHeaderFaultsForEveryKind) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    {
      // This block without faults is the control for the ones below: signature, version and length
      // faults mean something only if the plain answer is right.
      auto s = start(k, {});
      Client c(s->port());
      Bytes h, b;
      ASSERT_TRUE(c.send(packet(k.header, k.body)) && c.answer(h, b));
      EXPECT_EQ(Bytes(h.begin() + 4, h.begin() + 6), k.s_version);
      EXPECT_LE(b.size(), 1000u) << "answers fit the drive's frames";
      EXPECT_EQ(get16(b, 2), crc16_bits(b));
      // The number is three bytes, high byte first: for the marking request 0, 0, 14 gives 0 << 16
      // | 0 << 8 | 14 = 14.
      EXPECT_EQ(static_cast<std::uint32_t>(b[17] << 16 | b[18] << 8 | b[19]), k.number);
    }
    {
      Faults f;
      f.oversized_body = true;
      auto s = start(k, f);
      Client c(s->port());
      Bytes h, b;
      ASSERT_TRUE(c.send(packet(k.header, k.body)) && c.answer(h, b));
      // One byte over the limit is the smallest body the register must refuse: 8193 for the OFD
      // message and the notification, 1025 for the other two.
      EXPECT_EQ(get16(h, 24), k.limit + 1);
    }
    {
      Faults f;
      f.wrong_signature = true;
      auto s = start(k, f);
      Client c(s->port());
      Bytes h, b;
      ASSERT_TRUE(c.send(packet(k.header, k.body)) && c.answer(h, b));
      EXPECT_NE(Bytes(h.begin(), h.begin() + 4), Bytes(k.header.signature.begin(), k.header.signature.end()));
    }
    {
      Faults f;
      f.wrong_s_version = true;
      auto s = start(k, f);
      Client c(s->port());
      Bytes h, b;
      ASSERT_TRUE(c.send(packet(k.header, k.body)) && c.answer(h, b));
      EXPECT_NE(Bytes(h.begin() + 4, h.begin() + 6), k.s_version);
    }
    {
      Faults f;
      f.close_mid_answer = true;
      auto s = start(k, f);
      Client c(s->port());
      ASSERT_TRUE(c.send(packet(k.header, k.body)));
      // 20000 is more than a header and a body at the highest limit, 30 + 8192 bytes, so a
      // complete answer could not satisfy this read either.
      const Bytes got = c.read(20000);
      EXPECT_TRUE(c.closed());
      // The length at offset 24 can be read only once the whole 30-byte header is there. The cut
      // has to fall after the header, with fewer body bytes than it announces.
      ASSERT_GE(got.size(), 30u);
      EXPECT_LT(got.size(), 30u + get16(got, 24));
    }
    {
      Faults f;
      f.never_answer = true;
      auto s = start(k, f);
      Client c(s->port());
      ASSERT_TRUE(c.send(packet(k.header, k.body)));
      // Without this wait the next check could pass merely because the server had not yet read the
      // packet.
      ASSERT_TRUE(s->wait_received(1, std::chrono::seconds(10)));
      EXPECT_EQ(c.pending(), 0u);
    }
  }
}

TEST(ServerFaults, ReceiptFaultsForEveryKind) {
  struct Row {
    const char* name;
    ReceiptFault fault;
  };
  const Row rows[] = {{"drive number", ReceiptFault::DriveNumber},
                      {"crc", ReceiptFault::Crc},
                      {"length", ReceiptFault::Length},
                      {"format", ReceiptFault::Format}};
  for (const Kind& k : kinds()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(k.name) + ": " + row.name);
      Faults f;
      f.receipt = row.fault;
      auto s = start(k, f);
      Client c(s->port());
      Bytes h, b;
      ASSERT_TRUE(c.send(packet(k.header, k.body)) && c.answer(h, b));
      // Each line compares two truths, so the check named by the row must fail and the other three
      // must hold. With the Length fault, for example, the CRC must still match the bytes that
      // arrived.
      EXPECT_EQ(get16(b, 0) == b.size(), row.fault != ReceiptFault::Length);
      EXPECT_EQ(get16(b, 2) == crc16_bits(b), row.fault != ReceiptFault::Crc);
      // The OFD answers with type 5Ah, the ISM and the OKP with 2Ah; the format fault must give
      // neither.
      EXPECT_EQ(b[4] == 0x5A || b[4] == 0x2A, row.fault != ReceiptFault::Format);
      EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 17) == bcd(kFactory),
                row.fault != ReceiptFault::DriveNumber);
    }
  }
}

}  // namespace
}  // namespace fnstand::sim::servers

// A document of the virtual drive goes to the OFD test server over loopback and the receipt
// back to the drive (26h), as the register's exchange thread does it: the drive takes the
// server's receipt, and refuses each receipt fault with its own error code.
#include <gtest/gtest.h>

#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "wire.h"

namespace fnstand::sim::servers {
namespace {

using namespace wire;

constexpr std::int64_t kWall = 1772359200;  // 2026-03-01 10:00

Bytes padded(const std::string& s, std::size_t n) {
  Bytes b = text(s);
  b.resize(n, ' ');
  return b;
}

class DriveAndOfd : public ::testing::Test {
 protected:
  DriveAndOfd() : drive(VirtualDrive::factory_state(identity(), kWall), [] { return kWall; }) {}

  static DriveIdentity identity() {
    DriveIdentity id;
    id.factory_number = kFactory;
    id.secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return id;
  }

  Bytes ok(std::uint8_t cmd, const Bytes& data = {}) {
    const Answer a = drive.execute(cmd, data);
    EXPECT_EQ(a.status, 0) << "command " << std::hex << int(cmd) << " refused with " << int(a.status);
    return a.data;
  }

  // Registration in format 1.2, not autonomous: its report waits for the OFD.
  void register_drive() {
    ok(0xA2, {0, 4});
    ok(0x07, cat({tlv(1189, {4}), tlv(1188, text("1.0")), tlv(1048, text("OOO Romashka")),
                  tlv(1021, text("Ivanov")), tlv(1009, text("Moscow")), tlv(1187, text("Shop 1")),
                  tlv(1013, text("00000000001234")), tlv(1046, text("OFD Test")),
                  tlv(1060, text("www.nalog.gov.ru")), tlv(1117, text("shop@example.com"))}));
    ok(0xA3, cat({Bytes{26, 3, 1, 9, 0}, padded("7700000000", 12), padded("0000000001012345", 20),
                  Bytes{0x01, 0x00, 0x10}, padded("7704211201", 12)}));
  }

  // 21h(1), 22h, 23h in blocks of 1024, 25h: the message as the register reads it out.
  Bytes read_message() {
    ok(0x21, {1});
    const Bytes length = ok(0x22);
    EXPECT_EQ(length.size(), 2u);
    const std::size_t n = length.size() == 2 ? get16(length, 0) : 0;
    Bytes m;
    while (m.size() < n) {
      const std::size_t part = std::min<std::size_t>(1024, n - m.size());
      Bytes req;
      le16(req, static_cast<std::uint16_t>(m.size()));
      le16(req, static_cast<std::uint16_t>(part));
      const Bytes block = ok(0x23, req);
      if (block.empty()) break;
      m.insert(m.end(), block.begin(), block.end());
    }
    ok(0x25);
    return m;
  }

  // The receipt for one message from a server with the given fault.
  Bytes receipt_for(const Bytes& message, const Faults& f, OfdConfig c = {}) {
    ServerOptions o;
    o.faults = f;
    OfdServer server(std::move(c), o);
    std::string error;
    EXPECT_TRUE(server.start(error)) << error;
    Client client(server.port());
    Bytes h, b;
    EXPECT_TRUE(client.send(packet(kOfd, message, kFactory)) && client.answer(h, b));
    EXPECT_TRUE(server.wait_received(1, std::chrono::seconds(10)));
    const auto got = server.received();
    EXPECT_EQ(got.size(), 1u);
    if (!got.empty()) {
      EXPECT_TRUE(got[0].problems.empty()) << got[0].problems.front();
    }
    return b;
  }

  VirtualDrive drive;
};

TEST_F(DriveAndOfd, DriveTakesTheServersReceipt) {
  register_drive();
  const Bytes m = read_message();
  ASSERT_GE(m.size(), 32u);
  OfdConfig c;
  c.operator_text = "Hello";
  const Bytes receipt = receipt_for(m, {}, c);
  const Answer a = drive.execute(0x26, receipt);
  ASSERT_EQ(a.status, 0) << "error data " << (a.data.empty() ? -1 : a.data[0]);
  ASSERT_FALSE(a.data.empty());
  EXPECT_EQ(a.data[0], 0);
  EXPECT_EQ(elements(elements(a.data, 1)[1067])[1019], text("Hello"));
  // Confirmed: nothing waits any more.
  EXPECT_NE(drive.execute(0x22, {}).status, 0);
}

TEST_F(DriveAndOfd, EachReceiptFaultGivesTheDrivesErrorCode) {
  struct Row {
    const char* name;
    ReceiptFault fault;
    std::uint8_t code;
  };
  const Row rows[] = {{"sign", ReceiptFault::Sign, 1},
                      {"format", ReceiptFault::Format, 2},
                      {"document number", ReceiptFault::DocumentNumber, 3},
                      {"drive number", ReceiptFault::DriveNumber, 4},
                      {"crc", ReceiptFault::Crc, 5},
                      {"length", ReceiptFault::Length, 7}};
  register_drive();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes m = read_message();
    Faults f;
    f.receipt = row.fault;
    const Answer a = drive.execute(0x26, receipt_for(m, f));
    EXPECT_EQ(a.status, 0x20);
    ASSERT_FALSE(a.data.empty());
    EXPECT_EQ(a.data[0], row.code);
  }
  // A wrong test key is a wrong sign as well; the right one is then still accepted.
  const Bytes m = read_message();
  OfdConfig other;
  other.sign_key = "not the drive's key";
  const Answer a = drive.execute(0x26, receipt_for(m, {}, other));
  EXPECT_EQ(a.status, 0x20);
  ASSERT_FALSE(a.data.empty());
  EXPECT_EQ(a.data[0], 1);
  EXPECT_EQ(drive.execute(0x26, receipt_for(read_message(), {})).status, 0);
}

}  // namespace
}  // namespace fnstand::sim::servers

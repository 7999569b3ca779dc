// The virtual drive and the OFD test server were written apart; here the drive's messages go
// to the server's handler and its receipts back to the drive, so a disagreement on the message
// header, the container or the operator's sign shows up.
#include <gtest/gtest.h>

#include "sim/servers/message.h"
#include "sim/servers/servers.h"
#include "sim/sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// Joins a drive to the OFD handler by direct calls, with no sockets between them. The session and
// the handler live as long as the object, so successive rounds look to the server like one
// connection. The drive is held by reference and must outlive it.
struct Exchange {
  SimDrive& d;
  servers::OfdHandler ofd;
  servers::Session session;
  servers::Faults faults;
  std::vector<std::string> problems;

  explicit Exchange(SimDrive& drive, servers::OfdConfig config = {}) : d(drive), ofd(std::move(config)) {}

  // Takes the next unsent message out of the drive: 0x21 opens the exchange, 0x22 gives the
  // length, 0x23 reads pieces by offset and length, and 0x25 ends the reading. The receipt for it
  // goes in afterwards through 0x26, in round().
  Bytes message() {
    d.ok(0x21, {1});
    const Bytes len = d.ok(0x22);
    // The length arrives low byte first, so 2C 01 means 300.
    const std::size_t total = len[0] | (len[1] << 8);
    Bytes m;
    while (m.size() < total) {
      // Pieces are at most 1024 bytes: a message of 2500 is read as 1024, 1024 and 452. The next
      // offset is the number of bytes already held, so a piece shorter than asked for is simply
      // continued.
      const std::size_t n = std::min<std::size_t>(1024, total - m.size());
      const Bytes part = d.ok(0x23, cat({le(m.size(), 2), le(n, 2)}));
      m.insert(m.end(), part.begin(), part.end());
    }
    d.ok(0x25);
    return m;
  }
  // One message through the server; the drive's answer to the server's receipt.
  Answer round() {
    const Bytes m = message();
    servers::TransportHeader h;
    h.signature = servers::kOfdSignature;
    h.s_version = servers::kOfdSVersion;
    h.p_version = {0x01, 0x20};
    const std::string& factory = d.drive.state().identity.factory_number;
    // std::copy does not check the target's size, so the factory number must not be longer than
    // drive_number.
    std::copy(factory.begin(), factory.end(), h.drive_number.begin());
    h.body_size = static_cast<std::uint16_t>(m.size());
    h.flags = 0x0014;
    servers::ReceivedPacket record;
    // The handler is called directly here, so the test itself has to count the packet before each
    // call.
    ++session.packets;
    const servers::Reply reply = ofd.handle(h, m, session, faults, 1772373600, record);
    // The record lasts for one round only; its problems are kept so that a test can report them
    // after the drive has given its own verdict.
    problems.insert(problems.end(), record.problems.begin(), record.problems.end());
    // EXPECT, because the ASSERT macros need a function that returns void.
    EXPECT_EQ(reply.action, servers::Reply::Action::Answer);
    // run() gives back the status along with the data, so a refused receipt reaches the caller as
    // a result it can compare.
    return d.run(0x26, reply.body);
  }
};

TEST(SimDriveAndOfdServer, EveryDocumentIsConfirmed) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.receipt(when(2026, 3, 1, 10, 5), 1500);
  d.close_shift(when(2026, 3, 1, 20, 0));
  servers::OfdConfig config;
  config.operator_text = "Hello";
  config.fn_message_bits = 0x01;
  Exchange x(d, config);
  // Four rounds for four documents in the order they were made: registration, shift opening,
  // receipt, shift closing. Round n must therefore confirm documents[n - 1].
  for (std::uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const Answer a = x.round();
    ASSERT_EQ(a.status, 0) << hex(a.data);
    // After a zero byte the drive passes on the operator's text from the receipt: 1019 with the
    // configured text, wrapped in 1067.
    EXPECT_EQ(hex(a.data), hex(cat({{0}, tlv(1067, tlv_text(1019, "Hello"))})));
    EXPECT_TRUE(d.drive.state().documents[n - 1].confirmed);
  }
  // The drive may accept a receipt although the server disliked the message, so the server's
  // remarks fail the test separately.
  for (const auto& p : x.problems) ADD_FAILURE() << "OFD server: " << p;
  EXPECT_EQ(d.run(0x22).status, 0x08);    // nothing left to send
  // Set by fn_message_bits = 0x01 in the server's configuration, which travels to the drive in the
  // receipts.
  EXPECT_EQ(d.ok(0x30)[4] & 0x10, 0x10);  // the format-logic bit from 1206
}

TEST(SimDriveAndOfdServer, SignKeyMustAgree) {
  SimDrive d;
  d.register_drive();
  servers::OfdConfig config;
  config.sign_key = "other key";
  Exchange x(d, config);
  // The server signs with its new key while the drive still checks with its default one, so the
  // receipt is refused with status 0x20 and data 01.
  const Answer refused = x.round();
  EXPECT_EQ(refused.status, 0x20);
  EXPECT_EQ(hex(refused.data), "01");
  d.drive.set_ofd_sign_key("other key");
  // The refused message is still unconfirmed. This command comes before the next round reads it
  // again, this time with matching keys.
  d.ok(0x24);
  EXPECT_EQ(x.round().status, 0);
}

TEST(SimDriveAndOkpServer, KeyUpdateInRounds) {
  SimDrive d;
  // Moves the drive's clock 70 days ahead, in seconds, before its key state is read: 0xD7 then
  // answers 02, and must answer 00 once the rounds are over.
  d.now += 70 * 86400;
  EXPECT_EQ(hex(d.ok(0xD7, {0})), "02");
  servers::OkpConfig config;
  // One result for each round: the two 1s make the drive answer 0x30, and the final 0 completes
  // the update with status 0. The handler and session stay outside the loop so that the sequence
  // carries on.
  config.results = {1, 1, 0};
  servers::OkpHandler okp(config);
  servers::Session session;
  servers::TransportHeader h;
  h.signature = servers::kServerSignature;
  h.s_version = servers::kOkpSVersion;
  h.p_version = servers::kServerPVersion;
  const std::string factory = d.drive.state().identity.factory_number;
  std::copy(factory.begin(), factory.end(), h.drive_number.begin());
  h.flags = 0x0014;
  std::vector<std::uint8_t> statuses;
  for (int round = 0; round < 3; ++round) {
    // Each round needs a fresh request from 0xD0, and the server's reply to it goes back through
    // 0xD1.
    const Bytes request = d.ok(0xD0, when(2026, 5, 10, 10, 0));
    h.body_size = static_cast<std::uint16_t>(request.size());
    servers::ReceivedPacket record;
    ++session.packets;
    const servers::Reply reply = okp.handle(h, request, session, {}, 1778407200, record);
    for (const auto& p : record.problems) ADD_FAILURE() << "OKP server: " << p;
    statuses.push_back(d.run(0xD1, reply.body).status);
  }
  EXPECT_EQ(statuses, (std::vector<std::uint8_t>{0x30, 0x30, 0x00}));
  EXPECT_EQ(hex(d.ok(0xD7, {0})), "00");
}

// The ISM's side: the drive's marking request answered, then its notification confirmed.
TEST(SimDriveAndIsmServer, RequestAndNotification) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  servers::IsmHandler ism({});
  servers::Session session;
  servers::TransportHeader h;
  h.signature = servers::kServerSignature;
  h.s_version = servers::kIsmSVersion;
  h.p_version = servers::kServerPVersion;
  const std::string factory = d.drive.state().identity.factory_number;
  std::copy(factory.begin(), factory.end(), h.drive_number.begin());
  h.flags = 0x0014;
  std::vector<std::string> problems;
  // Serves both the marking request and the notification. The header is shared and only its body
  // size changes; the session is shared too, so the second call counts as packet 2.
  auto send = [&](const Bytes& body) {
    h.body_size = static_cast<std::uint16_t>(body.size());
    servers::ReceivedPacket record;
    ++session.packets;
    const servers::Reply reply = ism.handle(h, body, session, {}, 1772366400, record);
    problems.insert(problems.end(), record.problems.begin(), record.problems.end());
    return reply.body;
  };
  Bytes code = cat({text("0104600439931256"), text("21ABC123"), {0x1D}});
  // Taken before the group is appended, so it is the offset of the digits 91 themselves: 16 + 8 +
  // 1 separator = 25. In the same way at92 is 25 + 6 + 1 = 32. The drive receives both offsets
  // after the code.
  const std::uint8_t at91 = static_cast<std::uint8_t>(code.size());
  code = cat({code, text("91EE10"), {0x1D}});
  const std::uint8_t at92 = static_cast<std::uint8_t>(code.size());
  code = cat({code, text("92" + std::string(44, 'A'))});
  d.ok(0xB1, cat({{4, static_cast<std::uint8_t>(code.size())}, code, {at91, at92}}));
  const Bytes request = d.ok(0xB5, cat({when(2026, 3, 1, 10, 1), tlv_byte(2003, 1), tlv_byte(2102, 0)}));
  // The status must be zero before data.at(0) means anything, hence the ASSERT that follows.
  const Answer checked = d.run(0xB6, send(request));
  ASSERT_EQ(checked.status, 0) << hex(checked.data);
  EXPECT_EQ(checked.data.at(0), 0x0F);  // checked at the ISM, crypto and status correct
  EXPECT_EQ(hex(d.ok(0xB2, {1})), "0F");

  d.ok(0x15, when(2026, 3, 1, 11, 0));
  // Carries the very code checked above, so that the receipt refers to the item the ISM has
  // answered for. The item's price, the payment and the closing total are all 500000 and have to
  // agree.
  d.ok(0xB7, cat({{1}, tlv(2007, cat({tlv(2000, code), tlv_byte(2100, 4), tlv_byte(2110, 1)}))}));
  d.ok(0xB7, cat({{2}, SimDrive::item("Shoes", 500000, 500000)}));
  d.ok(0xB7, cat({{3}, tlv_text(1009, "Moscow"), tlv_byte(1055, 1)}));
  d.ok(0x07, SimDrive::payments(500000, 0));
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 11, 1), 1, 500000));

  const Bytes len = d.ok(0xBB);
  // The length bytes from 0xBB are passed on unchanged behind offset 0, so the whole notification
  // is read in one piece. 0xBE then ends the reading before the confirmation goes in through 0xBF.
  const Bytes notification = d.ok(0xBC, cat({le(0, 2), len}));
  d.ok(0xBE);
  const Answer confirmed = d.run(0xBF, send(notification));
  ASSERT_EQ(confirmed.status, 0) << hex(confirmed.data);
  EXPECT_EQ(d.ok(0xBA)[1], 0);
  for (const auto& p : problems) ADD_FAILURE() << "ISM server: " << p;
}

// Compares the building blocks of the two sides directly, without a drive. When a full exchange
// above fails, this shows whether the header layout, the checksum or the operator's sign is the
// part that differs.
TEST(SimDriveAndOfdServer, SameMessageHeaderPieces) {
  const std::string factory = "9999000000000042";
  const Bytes doc = tlv(1040, le(7, 4));
  const Bytes m = message_image(factory, 0xA5, 3, 7, doc);
  const auto h = servers::parse_message_header(m);
  // ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->message_type, 0xA5);
  EXPECT_EQ(h->document_type, 3);
  EXPECT_EQ(h->number, 7u);
  EXPECT_EQ(h->drive_number, servers::bcd_drive_number(factory));
  EXPECT_EQ(servers::check_message(m), servers::message_error::None);
  EXPECT_EQ(servers::message_crc(m), message_crc(m));
  // Both functions get the same drive number, document number and fiscal sign, so the results
  // match only if the key given to the server equals the drive's default and both compute the sign
  // alike.
  EXPECT_EQ(servers::operator_fiscal_sign("FPO", factory, 7, 0x12345678),
            ofd_fiscal_sign(kDefaultOfdSignKey, factory, 7, 0x12345678));
}

}  // namespace
}  // namespace fnstand::sim

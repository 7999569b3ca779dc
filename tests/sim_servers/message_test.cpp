// The message pieces the servers share with the virtual drive, against their descriptions
// computed bit by bit.
#include <gtest/gtest.h>

#include "sim/servers/message.h"
#include "sim/servers/transport.h"
#include "wire.h"

namespace fnstand::sim::servers {
namespace {

// The message is built twice. The one with flags and series is checked field by field; the plain
// one is compared with the test's own builder, which takes no values for those two fields.
TEST(Message, BuildAndParseAgreeWithTheWireLayout) {
  MessageHeader h;
  h.message_type = message_type::OfdToDrive;
  h.document_type = 7;
  h.processing_flags = 2;
  h.drive_number = bcd_drive_number(wire::kFactory);
  h.number = 0x123456;
  h.series = 0x0102;
  const Bytes payload = {1, 2, 3, 4, 5};
  const Bytes m = build_message(h, payload);
  MessageHeader plain;
  plain.message_type = message_type::OfdToDrive;
  plain.document_type = 7;
  plain.drive_number = h.drive_number;
  plain.number = 0x123456;
  EXPECT_EQ(build_message(plain, payload), wire::message(0x5A, 7, 0x123456, payload));
  // 32 bytes of header and 5 of payload. The length field counts both.
  ASSERT_EQ(m.size(), 37u);
  EXPECT_EQ(wire::get16(m, 0), 37);
  EXPECT_EQ(wire::get16(m, 2), wire::crc16_bits(m));
  // The number and the series are stored high byte first, while get16 reads the length and the CRC
  // low byte first.
  EXPECT_EQ((Bytes{m[17], m[18], m[19]}), (Bytes{0x12, 0x34, 0x56}));
  EXPECT_EQ((Bytes{m[28], m[29]}), (Bytes{0x01, 0x02}));
  EXPECT_EQ(check_message(m), message_error::None);

  const auto back = parse_message_header(m);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->length, 37);
  EXPECT_EQ(back->number, 0x123456u);
  EXPECT_EQ(back->processing_flags, 2);
  EXPECT_EQ(back->series, 0x0102);
  EXPECT_EQ(digits_of_bcd(back->drive_number), wire::kFactory);
  // One byte less than a header gives no result, not a partly filled one.
  EXPECT_FALSE(parse_message_header(Bytes(31, 0)));
}

TEST(Message, ChecksInTheDrivesOrder) {
  const Bytes good = wire::message(0xA5, 3, 1, {9, 9});
  struct Row {
    const char* name;
    Bytes bytes;
    std::uint8_t error;
  };
  Bytes crc = good;
  // The CRC lies in bytes 2 and 3, low byte first. One bit is flipped in each half in turn, so a
  // comparison of only one byte would be caught.
  crc[2] ^= 1;
  Bytes byte3 = good;
  byte3[3] ^= 0x80;
  Bytes body = good;
  ASSERT_FALSE(body.empty());
  if (!body.empty()) body.back() ^= 1;  // guarded: g++ 12 at -O2 warns falsely on back()
  // The length field still says 34, for 32 + 2 bytes, while 35 are given. The expected error is
  // Length, so that check has to come before the CRC.
  Bytes longer = good;
  longer.push_back(0);
  const Row rows[] = {
      {"good", good, message_error::None},
      {"CRC low byte", crc, message_error::Crc},
      {"CRC high byte", byte3, message_error::Crc},
      {"payload changed", body, message_error::Crc},
      {"one byte more than the length field", longer, message_error::Length},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 31), message_error::Length},
      {"nothing", Bytes{}, message_error::Length},
  };
  for (const Row& r : rows) EXPECT_EQ(check_message(r.bytes), r.error) << r.name;
}

TEST(Message, OperatorSignFollowsTheSharedFormula) {
  const auto sign = operator_fiscal_sign(kDefaultOperatorSignKey, wire::kFactory, 42, 0xDEADBEEF);
  // The default key must give the same sign as the text "FPO" does in the test's own calculation.
  EXPECT_EQ(Bytes(sign.begin(), sign.end()), wire::fpo("FPO", wire::kFactory, 42, 0xDEADBEEF));
  const auto other = operator_fiscal_sign("KEY", wire::kFactory, 42, 0xDEADBEEF);
  EXPECT_EQ(Bytes(other.begin(), other.end()), wire::fpo("KEY", wire::kFactory, 42, 0xDEADBEEF));
  EXPECT_NE(sign, other);
  // The same drive and fiscal sign with the next document number must give another operator sign.
  EXPECT_NE(sign, operator_fiscal_sign(kDefaultOperatorSignKey, wire::kFactory, 43, 0xDEADBEEF));

  const Bytes printed = {0, 0, 0, 0, 0x30, 0x39};
  // The bytes are read high byte first: 0x30 * 256 + 0x39 = 12288 + 57 = 12345. A value that isn't
  // six bytes long, such as the three below, gives no sign.
  EXPECT_EQ(fiscal_sign_of_1077(printed), 12345u);
  EXPECT_FALSE(fiscal_sign_of_1077(Bytes{1, 2, 3}));
}

TEST(Message, TlvWalkStopsAtOverrunsAndLimits) {
  std::vector<TlvItem> items;
  const Bytes two = wire::cat({wire::tlv(1, {5}), wire::tlv(2, {})});
  EXPECT_TRUE(split_tlv(two, items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(tlv_unsigned(items[0]), 5u);
  // An empty value is no number, which is different from a zero.
  EXPECT_FALSE(tlv_unsigned(items[1]));
  Bytes overrun = wire::tlv(1, {1, 2, 3});
  // The item still announces three bytes but only two are left.
  overrun.pop_back();
  EXPECT_FALSE(split_tlv(overrun, items));
  EXPECT_FALSE(split_tlv(Bytes{1, 0, 0}, items)) << "a header cut short";
  // All three items are well formed; the walk fails because the limit is two.
  EXPECT_FALSE(split_tlv(wire::cat({wire::tlv(1, {}), wire::tlv(1, {}), wire::tlv(1, {})}), items, 2));

  Bytes out;
  TlvBuild b(out);
  // The container's length is known only after its contents are written, so begin() returns a mark
  // and end() must get it back once the nested tag is complete.
  const std::size_t mark = b.begin(1067);
  b.text(1019, "ab");
  b.end(mark);
  EXPECT_EQ(out, wire::tlv(1067, wire::tlv(1019, wire::text("ab"))));
}

TEST(TransportHeader, RoundTripAndLayout) {
  const Bytes wire_bytes = wire::packet(wire::kOfdTest, {});
  // The span has a fixed extent, so exactly 30 bytes must be passed. A packet without a body is
  // just that long.
  const TransportHeader h = parse_transport_header(std::span<const std::uint8_t, 30>(wire_bytes.data(), 30));
  EXPECT_EQ(h.signature, kServerSignature);
  EXPECT_EQ(h.s_version, kIsmOfdTestSVersion);
  EXPECT_EQ(h.drive_number_text(), wire::kFactory);
  EXPECT_EQ(h.flags, kTestFlags);
  const auto again = build_transport_header(h);
  EXPECT_EQ(Bytes(again.begin(), again.end()), wire_bytes);
  EXPECT_TRUE(is_ofd_p_version({0x01, 0x05}));
  EXPECT_TRUE(is_ofd_p_version({0x00, 0x00}));
  EXPECT_FALSE(is_ofd_p_version({0x01, 0x06}));
}

}  // namespace
}  // namespace fnstand::sim::servers

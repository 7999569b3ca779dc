/*
 * Checks the 30-byte transport header from both ends: building and encoding it, decoding it,
 * judging a server's answer by it, and printing it. The expected wire bytes are spelled out as hex
 * text, so a mistake shared by encode() and decode() still shows up. The answer cases mostly start
 * from a header that the encoder made and then change one field or the length, so they rely on the
 * encoding tests passing first. None of it needs a socket.
 */
#include "servers/transport_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/cp1251.h"

namespace fnstand {
namespace {

// Two upper-case digits per byte, with a space before each byte but the first, so the result
// compares directly with the literals below. The longest piece is a space, two digits and the
// terminator, which fills part[4] exactly.
std::string hex(const std::uint8_t* b, std::size_t n) {
  std::string s;
  char part[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", b[i]);
    s += part;
  }
  return s;
}

std::string hex(const std::array<std::uint8_t, 30>& b) {
  return hex(b.data(), b.size());
}

TEST(TransportHeader, PacketsOfEachKindOnTheWire) {
  std::uint16_t p105 = 0;
  // ASSERT rather than EXPECT, because every case below is built with p105. Setting 2 gives
  // 0x0105.
  ASSERT_TRUE(pProtocolForSetting(2, p105));
  struct Case {
    const char* name;
    PacketKind kind;
    std::uint16_t body;
    const char* wire;
  };
  // Reading a row: signature in bytes 0-3, S-protocol in 4-5, P-protocol in 6-7, drive number in
  // 8-23, body size in 24-25, flags in 26-27, check code in 28-29. The versions go high byte
  // first, but the size and flags go low byte first: 300 is 0x012C and appears as 2C 01. Test
  // packets carry size 0 and flags 10 instead of 14, even when a body size such as 55 is passed
  // in.
  const Case cases[] = {
      {"message to the OFD", PacketKind::OfdMessage, 0x0123,
       "2A 08 41 0A 81 A2 01 05 39 39 39 39 30 37 38 39 30 30 30 30 31 32 33 34 23 01 14 00 00 00"},
      {"notification to the ISM", PacketKind::IsmNotification, 300,
       "DD 80 CA A1 82 A2 00 01 39 39 39 39 30 37 38 39 30 30 30 30 31 32 33 34 2C 01 14 00 00 00"},
      {"request to the ISM", PacketKind::IsmRequest, 1024,
       "DD 80 CA A1 82 A2 00 01 39 39 39 39 30 37 38 39 30 30 30 30 31 32 33 34 00 04 14 00 00 00"},
      {"request to the OKP", PacketKind::OkpRequest, 17,
       "DD 80 CA A1 82 A1 00 01 39 39 39 39 30 37 38 39 30 30 30 30 31 32 33 34 11 00 14 00 00 00"},
      {"test packet answered by the ISM", PacketKind::IsmTest, 55,
       "DD 80 CA A1 82 A2 00 01 39 39 39 39 30 37 38 39 30 30 30 30 31 32 33 34 00 00 10 00 00 00"},
      {"test packet answered by the OFD", PacketKind::OfdTest, 0,
       "DD 80 CA A1 82 FB 00 01 39 39 39 39 30 37 38 39 30 30 30 30 31 32 33 34 00 00 10 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // p105 is passed for every kind, but only the OFD message shows it as 01 05; the other kinds
    // must keep 00 01 whatever the caller gives.
    const TransportHeader h = makeTransportHeader(c.kind, "9999078900001234", c.body, p105);
    const auto wire = h.encode();
    EXPECT_EQ(hex(wire), c.wire);
    // The round trip also covers the fields a test packet overrides: the header in memory must
    // already match what went onto the wire.
    EXPECT_EQ(TransportHeader::decode(wire.data()), h);
  }
}

TEST(TransportHeader, PProtocolOfTheAProtocolSetting) {
  const struct {
    std::uint8_t setting;
    bool known;
    std::uint16_t version;
  } cases[] = {{0, true, 0x0001}, {1, true, 0x0100}, {2, true, 0x0105}, {3, true, 0x0110},
               {4, true, 0x0120}, {5, false, 0},     {255, false, 0}};
  // Settings 0 to 4 are known; 5 is the first value past them and 255 the largest the type can
  // hold.
  for (const auto& c : cases) {
    // The cast makes the trace show a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.setting));
    // A marker that no setting maps to. For an unknown setting the function must return false and
    // leave the output as it was, so the marker has to survive.
    std::uint16_t v = 0xBEEF;
    EXPECT_EQ(pProtocolForSetting(c.setting, v), c.known);
    EXPECT_EQ(v, c.known ? c.version : 0xBEEF);
  }
}

TEST(TransportHeader, DriveNumberIsSixteenCharactersWithoutTerminator) {
  // Five characters are padded on the right with spaces (20), not zeros, up to 16.
  const auto shorter = makeTransportHeader(PacketKind::IsmRequest, "12345", 0).encode();
  EXPECT_EQ(hex(&shorter[8], 16), "31 32 33 34 35 20 20 20 20 20 20 20 20 20 20 20");
  // Nineteen characters are cut to the first 16: XYZ is dropped and must not spill into the body
  // size at byte 24.
  const auto longer = makeTransportHeader(PacketKind::IsmRequest, "0123456789ABCDEFXYZ", 0).encode();
  EXPECT_EQ(hex(&longer[8], 16), "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46");
  EXPECT_EQ(longer[24], 0);  // the body size follows at once
}

// An answer's 30 bytes: a valid header of `kind` with one byte group changed.
std::vector<std::uint8_t> answer(PacketKind kind, std::uint16_t body, std::size_t at = 0,
                                 std::vector<std::uint8_t> bytes = {}) {
  const auto h = makeTransportHeader(kind, "9999078900001234", body, 0x0105).encode();
  std::vector<std::uint8_t> v(h.begin(), h.end());
  // Overwrites in place from offset `at` without a bounds check, so at + bytes.size() must stay
  // within 30. For example, at 4 with 81 A3 replaces the S-protocol only.
  for (std::size_t i = 0; i < bytes.size(); ++i) v[at + i] = bytes[i];
  return v;
}

// Takes the vector by value, so the caller's bytes stay as they are. An n above the current size
// would pad with zeros instead of cutting.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t n) {
  v.resize(n);
  return v;
}

TEST(TransportHeader, AnswerChecks) {
  using K = PacketKind;
  struct Case {
    const char* name;
    K kind;
    std::vector<std::uint8_t> bytes;
    ResultCode expected;
  };
  // The body limit depends on the kind: 8192 for OFD messages and ISM notifications, 1024 for ISM
  // and OKP requests. Each limit is tried at its last good value and one above, such as 8193,
  // which is 01 20 on the wire. A refusal carries the result code of the server asked, and only
  // the OFD may answer with a different P-protocol.
  const std::vector<Case> cases = {
      {"OFD receipt", K::OfdMessage, answer(K::OfdMessage, 200), rc::Ok},
      {"OFD body of 8192", K::OfdMessage, answer(K::OfdMessage, 8192), rc::Ok},
      {"OFD body of 8193", K::OfdMessage, answer(K::OfdMessage, 8193), rc::OfdProtocol},
      {"OFD with any P-protocol", K::OfdMessage, answer(K::OfdMessage, 10, 6, {0x77, 0x01}), rc::Ok},
      {"OFD with the ISM signature", K::OfdMessage, answer(K::OfdMessage, 10, 0, {0xDD, 0x80, 0xCA, 0xA1}),
       rc::OfdProtocol},
      {"OFD with S-protocol 81 A3", K::OfdMessage, answer(K::OfdMessage, 10, 4, {0x81, 0xA3}),
       rc::OfdProtocol},
      {"OFD flags and check code are not looked at", K::OfdMessage,
       answer(K::OfdMessage, 10, 26, {0xFF, 0xFF, 0x12, 0x34}), rc::Ok},
      {"ISM notification body of 8192", K::IsmNotification, answer(K::IsmNotification, 8192), rc::Ok},
      {"ISM notification body of 8193", K::IsmNotification, answer(K::IsmNotification, 8193),
       rc::IsmProtocol},
      {"ISM request body of 1024", K::IsmRequest, answer(K::IsmRequest, 1024), rc::Ok},
      {"ISM request body of 1025", K::IsmRequest, answer(K::IsmRequest, 1025), rc::IsmProtocol},
      {"ISM with S-protocol 82 A1", K::IsmRequest, answer(K::IsmRequest, 10, 4, {0x82, 0xA1}),
       rc::IsmProtocol},
      {"ISM with P-protocol 00 02", K::IsmNotification, answer(K::IsmNotification, 10, 6, {0x00, 0x02}),
       rc::IsmProtocol},
      {"ISM with the OFD signature", K::IsmRequest, answer(K::IsmRequest, 10, 0, {0x2A, 0x08, 0x41, 0x0A}),
       rc::IsmProtocol},
      {"OKP answer", K::OkpRequest, answer(K::OkpRequest, 1024), rc::Ok},
      {"OKP body of 1025", K::OkpRequest, answer(K::OkpRequest, 1025), rc::OkpProtocol},
      {"OKP with S-protocol 82 A2", K::OkpRequest, answer(K::OkpRequest, 10, 4, {0x82, 0xA2}),
       rc::OkpProtocol},
      {"OKP with P-protocol 01 00", K::OkpRequest, answer(K::OkpRequest, 10, 6, {0x01, 0x00}),
       rc::OkpProtocol},
      {"test packet answers are not checked", K::OfdTest, std::vector<std::uint8_t>(30, 0xEE), rc::Ok},
      {"29 bytes of an OFD answer", K::OfdMessage, cut(answer(K::OfdMessage, 0), 29), rc::OfdProtocol},
      {"no bytes of an OKP answer", K::OkpRequest, {}, rc::OkpProtocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size is passed separately because an answer may be short. In the empty case data() may
    // be null, so the length has to be judged before any byte is read.
    EXPECT_EQ(checkAnswerHeader(c.kind, c.bytes.data(), c.bytes.size()), c.expected);
  }
}

TEST(TransportHeader, Dump) {
  TransportHeader h = makeTransportHeader(PacketKind::OfdMessage, "9999078900001234", 412, 0x0105);
  // Set by hand, since makeTransportHeader leaves the check code at zero, as the second dump below
  // shows.
  h.checkCode = 0xA5;
  StringOut log;
  dumpTransportHeader(log, h);
  // The log holds CP1251 text while these literals are UTF-8, hence the conversion. The body size
  // is printed in decimal and the flags in hex; the P-protocol loses its leading zeros, so 0x0105
  // prints as 105.
  EXPECT_EQ(utf8_from_cp1251(log.text()),
            "\n"
            "Транспортный заголовок:\n"
            "Сигнатура:          2A08410A\n"
            "Версия S-протокола: 81A2\n"
            "Версия P-протокола: 105\n"
            "Номер ФН:           9999078900001234\n"
            "Размер тела:        412\n"
            "Флаги:              14\n"
            "Проверочный код:    A5\n"
            "\n");

  // Drops the first dump, so the searches below see only the second one.
  log.clear();
  dumpTransportHeader(log, makeTransportHeader(PacketKind::IsmTest, "9999078900001234", 0));
  const std::string text = utf8_from_cp1251(log.text());
  EXPECT_NE(text.find("Сигнатура:          DD80CAA1\n"), std::string::npos);
  // The line break is part of the searched text, so a value that merely begins with 1, such as
  // 105, would not match.
  EXPECT_NE(text.find("Версия P-протокола: 1\n"), std::string::npos);
  EXPECT_NE(text.find("Флаги:              10\n"), std::string::npos);
  EXPECT_NE(text.find("Проверочный код:    00\n"), std::string::npos);
}

}  // namespace
}  // namespace fnstand

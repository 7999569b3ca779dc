// classifyMarkingCode and parseGs1 over codes of every kind, built from their formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "marking/marking_code.h"
#include "marking/marking_codes.h"

using namespace fnstand;
using namespace fnstand::marking_test;

namespace {

// The high nibble comes first, so byte 0x5A becomes "5a" and the text reads in memory order.
// Expected product codes are compared as strings, so they must be lower case as well.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Lets the text parts of a code, such as a serial, be joined to an expected product code byte for
// byte: "RU" gives "5255". Reading the characters as unsigned bytes keeps the shift in the other
// overload from producing a negative index.
std::string hex(std::string_view text) {
  return hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The digits' value as six big-endian bytes.
std::string gtinHex(const std::string& digits) {
  // The digits pass through a number, so leading zeros leave no trace and an EAN-8 takes six bytes
  // just like a 14-digit GTIN. Fourteen digits stay below 2^48, so six bytes always hold them; the
  // shifts run from 40 for the first byte down to 0 for the last.
  const std::uint64_t v = std::stoull(digits);
  std::uint8_t b[6];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(v >> (40 - 8 * i));
  return hex(b, 6);
}

const std::string G = withCheckDigit("0460043993125");  // 14-digit GTIN with its check digit
const std::string S13 = "5'Nx7ld&Ai<*Y";                // a 13-character DataMatrix serial
// Exactly 20 characters, the longest serial that parseGs1 stores; the parser rows below show one
// of 21 being dropped.
const std::string S20 = "ABCDEFGHIJ0123456789";

// One code and the full result expected for it. Rows are filled by position, so a new field
// belongs at the end with a default. A row may stop after productHex, and the values it omits are
// then checked as zero. offset91 and offset92 point at the AI itself, not at its value.
struct Row {
  const char* name;
  std::string code;
  std::uint16_t kind;
  std::uint8_t type;
  std::string gtin;
  std::string serial;
  std::string kt;
  std::string productHex;
  unsigned offset91 = 0;
  unsigned offset92 = 0;
  std::size_t crypto = 0;
  std::uint64_t maxPrice = 0;
  std::uint8_t unit = 0;
  std::uint8_t point = 0;
  std::uint64_t value = 0;
};

std::string egais2() {
  // 68 characters, of which the expected product code takes 23 starting at position 8.
  std::string s = "22N00001CU2QJ8EBTE31R3VU1107005003452ZTNPQJAOHXWT1ETZH8Y2S3L5XQ3YJ5R";
  return s;
}

std::string egais3() {
  // Only these 14 digits reach the expected product code. The filler brings the code to 150
  // characters, each letter depending on its position: the first is 'O', since 14 % 26 is 14.
  std::string s = "13622200005881";
  while (s.size() < 150) s += static_cast<char>('A' + s.size() % 26);
  return s;
}

std::vector<Row> rows() {
  const std::string ean8 = withCheckDigit("4607001");
  const std::string ean13 = withCheckDigit("460043993125");
  std::string badEan13 = ean13;
  // Changing only the last digit, modulo 10, keeps the length and the digits-only form while
  // breaking the weighted sum, so nothing but the check digit can cause the refusal.
  badEan13[12] = static_cast<char>('0' + (badEan13[12] - '0' + 1) % 10);
  std::string badEan8 = ean8;
  badEan8[7] = static_cast<char>('0' + (badEan8[7] - '0' + 3) % 10);
  const std::string itf = withCheckDigit("1460043993125");
  std::string itfBad = itf;
  itfBad[13] = static_cast<char>('0' + (itfBad[13] - '0' + 1) % 10);

  // The offsets in the table follow from this layout: 2 + 14 + 2 + 13 puts the first GS at 31,
  // "91" at 32, its four characters at 34, the second GS at 38 and "92" at 39.
  const std::string dm88 = "01" + G + "21" + S13 + GS + "91" + "EE10" + GS + "92" + tail88();
  const std::string dm44ok = "01" + G + "21" + S13 + GS + "91" + "ffd0" + GS + "92" + tail44(true);
  const std::string dm44bad = "01" + G + "21" + S13 + GS + "91" + "ffd0" + GS + "92" + tail44(false);
  std::vector<std::uint8_t> b31(31, 0x5A);
  const std::string tail31 = base64(b31);  // 44 characters ending "=="
  // tail44 encodes 32 bytes and ends in a single "=", while these 31 bytes end in "==" at the same
  // 44 characters. The row expects type 0 here, so the length alone does not select type 3 or 4.
  const std::string dm44pad2 = "01" + G + "21" + S13 + GS + "91" + "ffd0" + GS + "92" + tail31;
  const std::string milk = "01" + G + "21" + "5abcde" + GS + "93" + "Ab1/";
  // No GS stands before 8005 because the 3103 value has a fixed six digits. In "3103000123" the
  // third digit 0 gives unit 11, the fourth gives point 3 and the rest gives value 123.
  const std::string weighed = "01" + G + "21" + "abc123" + GS + "3103000123" + "8005012000";
  const std::string weighedCrypto = "01" + G + "21" + "abc123" + GS + "93" + "dGVz" + GS + "3151000750";
  const std::string long8005 = "01" + G + "21" + S20 + GS + "8005" + "123450";

  const std::string packGtin = withCheckDigit("4606203098187");
  // A short code is 14 digits of GTIN, 7 characters of serial, 4 of price and 4 more, 29 in all.
  // The price 15000 is 2 * 6400 + 27 * 80 + 40, which base80 writes as "ACbo".
  const std::string pack = packGtin + "Qw5ZXbM" + base80(15000) + "AbC1";
  // This GTIN itself starts with "01", so the code opens like a GS1 element string and must still
  // be taken for a short code.
  const std::string pack01Gtin = withCheckDigit("0123456789012");
  const std::string pack01 = pack01Gtin + "Qw5ZXbM" + base80(23450) + "zz9+";

  const std::string fur = "RU-430302-ABC1234567";
  const std::string e2 = egais2();
  const std::string e3 = egais3();
  const std::string noSerial = "01" + G + "17" + "261231" + "99" + "123456";  // 30, 99 is not in the table
  const std::string garbage40 = "This is not a marking code at all, no!!";

  const std::string gtinDm = gtinHex(G);
  // An expected product code is two tag bytes and a body, at most 32 bytes together. For the
  // 20-character serial that means 2 + 6 + 20, leaving room for four of the six price digits,
  // hence "1234". An unknown kind has a zero tag, so at most 30 characters of the raw text follow
  // it, while ktText keeps up to 32.
  return {
      {"EAN-8", ean8, kt::Ean8, 0, ean8, "", ean8, "4508" + gtinHex(ean8)},
      {"EAN-8 bad check digit", badEan8, kt::Unknown, 0, "", "", badEan8, "0000" + hex(badEan8)},
      {"EAN-13", ean13, kt::Ean13, 0, ean13, "", ean13, "450d" + gtinHex(ean13)},
      {"EAN-13 bad check digit", badEan13, kt::Unknown, 0, "", "", badEan13, "0000" + hex(badEan13)},
      {"ITF-14", itf, kt::Itf14, 0, itf, "", itf, "490e" + gtinHex(itf)},
      {"ITF-14 check digit not tested", itfBad, kt::Itf14, 0, itfBad, "", itfBad, "490e" + gtinHex(itfBad)},
      {"DataMatrix 91/92 88", dm88, kt::Gs1Marked, 2, G, S13, "01" + G + "21" + S13,
       "444d" + gtinDm + hex(S13), 32, 39, 88},
      {"DataMatrix 91/92 44 crc matches", dm44ok, kt::Gs1Marked, 3, G, S13, "01" + G + "21" + S13,
       "444d" + gtinDm + hex(S13), 32, 39, 44},
      {"DataMatrix 91/92 44 crc differs", dm44bad, kt::Gs1Marked, 4, G, S13, "01" + G + "21" + S13,
       "444d" + gtinDm + hex(S13), 32, 39, 44},
      {"DataMatrix 44 ending ==", dm44pad2, kt::Gs1Marked, 0, G, S13, "01" + G + "21" + S13,
       "444d" + gtinDm + hex(S13), 32, 39, 44},
      {"DataMatrix 93", milk, kt::Gs1Marked, 5, G, "5abcde", "01" + G + "21" + "5abcde",
       "444d" + gtinDm + hex("5abcde"), 0, 0, 4},
      {"GS1 31xx and 8005", weighed, kt::Gs1Plain, 0, G, "abc123", "01" + G + "21abc123",
       "444d" + gtinDm + hex("abc123") + hex("012000"), 0, 0, 0, 12000, 11, 3, 123},
      {"GS1 93 and 315x", weighedCrypto, kt::Gs1Marked, 5, G, "abc123", "01" + G + "21abc123",
       "444d" + gtinDm + hex("abc123"), 0, 0, 4, 0, 41, 1, 750},
      {"GS1 product code stops at 32 bytes", long8005, kt::Gs1Plain, 0, G, S20, "01" + G + "21" + S20,
       "444d" + gtinDm + hex(S20) + hex("1234"), 0, 0, 0, 123450},
      {"short code", pack, kt::ShortCode, 1, packGtin, "Qw5ZXbM", "01" + packGtin + "21Qw5ZXbM",
       "444d" + gtinHex(packGtin) + hex(pack.substr(14, 11)) + "2020", 0, 0, 0, 15000},
      {"short code with GTIN 01...", pack01, kt::ShortCode, 1, pack01Gtin, "Qw5ZXbM",
       "01" + pack01Gtin + "21Qw5ZXbM", "444d" + gtinHex(pack01Gtin) + hex(pack01.substr(14, 11)) + "2020", 0,
       0, 0, 23450},
      {"fur RFID", fur, kt::Fur, 0, "", "", fur, "5246" + hex(fur)},
      {"fur pattern broken", "RU-43030X-ABC1234567", kt::Unknown, 0, "", "", "RU-43030X-ABC1234567",
       "0000" + hex("RU-43030X-ABC1234567")},
      {"EGAIS 2.0", e2, kt::Egais2, 0, "", "", e2.substr(8, 23), "c514" + hex(e2.substr(8, 23))},
      {"EGAIS 3.0", e3, kt::Egais3, 0, "", "", e3.substr(0, 14), "c51e" + hex(e3.substr(0, 14))},
      {"GS1 without serial", noSerial, kt::Unknown, 0, "", "", noSerial,
       "0000" + hex(noSerial.substr(0, 30))},
      {"garbage", "hello", kt::Unknown, 0, "", "", "hello", "0000" + hex("hello")},
      {"garbage over 32", garbage40, kt::Unknown, 0, "", "", garbage40.substr(0, 32),
       "0000" + hex(garbage40.substr(0, 30))},
      {"empty", "", kt::Unknown, 0, "", "", "", "0000"},
  };
}

TEST(ClassifyMarkingCode, KindsPartsAndProductCodes) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    MarkingCodeInfo info;
    // Zero is expected for unknown kinds too, so the return code does not tell whether a code was
    // recognised; kindTag does.
    ASSERT_EQ(classifyMarkingCode(r.code, info), 0u);
    EXPECT_EQ(info.kindTag, r.kind);
    EXPECT_EQ(info.codeType, r.type);
    EXPECT_EQ(info.gtinText, r.gtin);
    EXPECT_EQ(info.serial, r.serial);
    EXPECT_EQ(info.ktText, r.kt);
    EXPECT_EQ(hex(info.productCode.data(), info.productCodeLength), r.productHex);
    EXPECT_EQ(info.offset91, r.offset91);
    EXPECT_EQ(info.offset92, r.offset92);
    // Offset 0 means the AI is absent. Without the guard, the start of the code would be compared
    // with "91".
    if (r.offset91 != 0) {
      EXPECT_EQ(r.code.substr(r.offset91, 2), "91");
    }
    if (r.offset92 != 0) {
      EXPECT_EQ(r.code.substr(r.offset92, 2), "92");
    }
    EXPECT_EQ(info.cryptoLength, r.crypto);
    EXPECT_EQ(info.maxPrice, r.maxPrice);
    EXPECT_EQ(info.measureUnit, r.unit);
    EXPECT_EQ(info.measure.point, r.point);
    EXPECT_EQ(info.measure.value, r.value);
    EXPECT_LE(info.productCodeLength, kProductCodeMax);
  }
}

// The product-code kinds that end their body with a zero byte keep it past the counted length.
TEST(ClassifyMarkingCode, TextKindsEndTheirBodyWithZero) {
  // One info serves all three calls. Byte 16 held text of the EGAIS 2.0 code just before the last
  // call, so the zero expected there has to be written by that call.
  MarkingCodeInfo info;
  ASSERT_EQ(classifyMarkingCode("RU-430302-ABC1234567", info), 0u);
  EXPECT_EQ(info.productCode[22], 0);
  ASSERT_EQ(classifyMarkingCode(egais2(), info), 0u);
  EXPECT_EQ(info.productCode[25], 0);
  ASSERT_EQ(classifyMarkingCode(egais3(), info), 0u);
  EXPECT_EQ(info.productCode[16], 0);
}

TEST(ClassifyMarkingCode, CodeLongerThanTheLengthByteIsRefused) {
  MarkingCodeInfo info;
  // A DataMatrix code padded with batch elements (AI 10) to the most a length byte holds.
  std::string at255 = "01" + G + "21" + S13 + GS + "91" + "EE10" + GS + "92" + tail88();
  while (at255.size() + 23 <= 255) at255 += GS + std::string("10") + std::string(20, 'L');
  // The code starts at 129 characters and five full elements of 23 bring it to 244. The last
  // element takes the remaining 11: GS, "10" and 8 letters.
  at255 += GS + std::string("10") + std::string(255 - at255.size() - 3, 'L');
  ASSERT_EQ(at255.size(), 255u);
  EXPECT_EQ(classifyMarkingCode(at255, info), 0u);
  EXPECT_EQ(info.kindTag, kt::Gs1Marked);
  EXPECT_EQ(info.codeType, 2);
  EXPECT_EQ(info.offset92, 39);

  // The extra letter only lengthens the last batch value to 9 characters, so the total length is
  // the sole reason for the refusal. info still holds the accepted result, and the checks below
  // require it to be replaced by the unknown form.
  const std::string over = at255 + "A";
  EXPECT_EQ(classifyMarkingCode(over, info), 490u);
  EXPECT_EQ(info.kindTag, kt::Unknown);
  EXPECT_EQ(info.ktText, over.substr(0, 32));
  EXPECT_EQ(info.productCodeLength, 32);
}

// Expected state of Gs1Elements after a parse, including what remains after a refusal. value91 and
// value92 point at the value behind the AI, two more than the offsets in Row: 34 and 41 where Row
// has 32 and 39.
struct Gs1Row {
  const char* name;
  std::string code;
  ResultCode rc;
  std::string gtin;
  std::string serial;
  std::size_t crypto = 0;
  std::size_t value91 = 0;
  std::size_t value92 = 0;
  std::string price = "";
};

TEST(ParseGs1, ElementsAndWhereTheParseStops) {
  // A result of 490 does not mean that nothing was stored. With the empty serial the parser goes
  // on past it: GS is at 18, "91" at 19, its value at 21 and the value of 92 at 28, yet the code
  // is refused for want of a serial.
  const std::vector<Gs1Row> rows = {
      {"serial runs to the end", "01" + G + "21ABC", 0, G, "ABC"},
      {"GS at the end", "01" + G + "21ABC" + GS, 0, G, "ABC"},
      {"fixed value followed directly by the next AI",
       "01" + G + "21" + S13 + GS + "91EE10" + GS + "92" + tail88(), 0, G, S13, 88, 34, 41},
      {"serial first", "21" + S13 + GS + "01" + G, 0, G, S13},
      {"fixed value followed by an unknown AI is not stored", "01" + G + "99abc", 490, "", ""},
      {"fixed value cut short", "01" + G.substr(0, 10), 490, "", ""},
      {"serial longer than 20 is not stored", "01" + G + "21" + std::string(21, 'x'), 490, G, ""},
      {"empty serial is not a serial", "01" + G + "21" + GS + "91EE10" + GS + "92" + tail88(), 490, G, "", 88,
       21, 28},
      {"serial of 20 ended by a known AI", "01" + G + "21" + S20 + "8005123450", 0, G, S20, 0, 0, 0,
       "123450"},
      {"leading GS", std::string(1, GS) + "01" + G + "21ABC", 490, "", ""},
      {"GTIN with a letter is not stored", "01" + G.substr(0, 13) + "X" + "21ABC", 490, "", "ABC"},
      {"AI 92 of 44", "01" + G + "21ABC" + GS + "92" + tail44(true), 0, G, "ABC", 44, 0, 24},
      {"empty", "", 490, "", ""},
  };
  for (const Gs1Row& r : rows) {
    SCOPED_TRACE(r.name);
    Gs1Elements e;
    EXPECT_EQ(parseGs1(r.code, e), r.rc);
    EXPECT_EQ(e.gtin, r.gtin);
    EXPECT_EQ(e.serial, r.serial);
    EXPECT_EQ(e.cryptoLength, r.crypto);
    EXPECT_EQ(e.offset91, r.value91);
    EXPECT_EQ(e.offset92, r.value92);
    EXPECT_EQ(e.price8005, r.price);
  }
}

TEST(ParseGs1, MeasureUnitsByTheThirdDigit) {
  const struct {
    char digit;
    std::uint8_t unit;
  } units[] = {{'0', 11}, {'1', 22}, {'2', 22}, {'3', 22}, {'4', 32},
               {'5', 41}, {'6', 42}, {'7', 0},  {'9', 0}};
  for (const auto& u : units) {
    SCOPED_TRACE(u.digit);
    Gs1Elements e;
    const std::string code = "01" + G + "21ABC" + GS + "31" + u.digit + "2" + "004250";
    ASSERT_EQ(parseGs1(code, e), 0u);
    EXPECT_EQ(e.measureUnit, u.unit);
    // A third digit without a unit still parses with result 0, but its point and value are left at
    // zero along with the unit.
    EXPECT_EQ(e.measurePoint, u.unit != 0 ? 2 : 0);
    EXPECT_EQ(e.measureValue, u.unit != 0 ? 4250u : 0u);
  }
}

TEST(DecodeBase80Price, ValuesAndRefusals) {
  std::string outside = base80(15000);
  ASSERT_EQ(outside[0], 'A');
  outside[0] = '~';
  const struct {
    std::string text;
    std::uint64_t price;
  } rows[] = {
      {"AAAA", 0},        {base80(15000), 15000}, {base80(100000), 100000}, {base80(100010), 0},
      {base80(12345), 0}, {base80(10), 10},       {outside, 15000},         {"????", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(decodeBase80Price(r.text), r.price);
  }
}

TEST(MarkingControlCode, FourDigitsOfTheCrc) {
  // CBF43926h is 3421780262 in decimal, so the last four digits are 0262 and the leading zero must
  // be kept.
  EXPECT_EQ(markingControlCode("123456789"), "0262");  // crc32 CBF43926h
  const std::string codes[] = {"01" + G + "21" + S13 + GS + "91EE10" + GS + "92" + tail88(), "hello", ""};
  for (const std::string& c : codes) {
    SCOPED_TRACE(c);
    char want[8];
    // The CRC of empty text is 0, so the empty code is expected to give "0000".
    std::snprintf(want, sizeof want, "%04u", static_cast<unsigned>(crc32Bitwise(c) % 10000));
    EXPECT_EQ(markingControlCode(c), want);
  }
}

}  // namespace

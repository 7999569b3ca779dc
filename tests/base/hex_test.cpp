/*
 * Checks hex text in both directions: bytes written under different layouts, and text read back
 * under different syntaxes. The layout table fixes where separators and line breaks go, and the
 * round trip runs each byte value through writer and parser. The parse table fixes the bytes kept,
 * the kind of error and the line it is reported on.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fnstand {
namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Gives A0, A7, AE, B5 and so on; the cast would wrap from the 15th byte, where 258 becomes 02.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 0xA0);
  return v;
}

TEST(Hex, LayoutsOfTheTracesAndPrintouts) {
  const std::vector<std::uint8_t> three{0x00, 0xAB, 0x7F};
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    HexLayout layout;
    std::string expected;
  } rows[] = {
      {"upper, no separator", three, {.letters = HexCase::Upper}, "00AB7F"},
      {"lower, spaced", three, {.separator = ' '}, " 00 ab 7f"},
      {"nothing", {}, {.separator = ' ', .perLine = 2}, ""},
      {"rows of two", {1, 2, 3, 4, 5}, {.separator = ' ', .perLine = 2}, " 01 02\n 03 04\n 05"},
      {"exactly one row", {1, 2}, {.separator = ' ', .perLine = 2}, " 01 02"},
      {"indented rows", {1, 2, 3}, {.separator = ' ', .perLine = 2, .lineBreak = "\n  "}, " 01 02\n   03"},
  };
  // The separator goes before each byte, the first included, and the line break stands between
  // rows, not after the last. The "head:" shows that text already there is kept.
  for (const Row& row : rows) {
    std::string out = "head:";
    appendHex(out, row.bytes.data(), row.bytes.size(), row.layout);
    EXPECT_EQ(out, "head:" + row.expected) << row.name;
  }
  EXPECT_EQ(hexString(counting(4)), "A0A7AEB5");
  EXPECT_EQ(hexString(counting(4), HexCase::Lower), "a0a7aeb5");
}

TEST(Hex, EveryByteReadsBackAsWritten) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (HexCase letters : {HexCase::Lower, HexCase::Upper}) {
    std::string text;
    appendHex(text, all.data(), all.size(), {.letters = letters, .separator = ' ', .perLine = 32});
    std::vector<std::uint8_t> back;
    // 32 bytes a row puts line ends in the text, so the parser has to be given the newline as a
    // separator too.
    EXPECT_EQ(parseHex(text, back, {" \n"}).kind, HexParseError::Kind::None);
    EXPECT_EQ(back, all);
  }
}

TEST(Hex, ParseCases) {
  using Kind = HexParseError::Kind;
  // The second field turns on # comments, which run to the end of the line; args leaves it off, so
  // there # is a bad digit.
  const HexSyntax dump{" \t\r\n", true};
  const HexSyntax args{" :-"};
  struct Row {
    const char* name;
    std::string text;
    HexSyntax syntax;
    std::vector<std::uint8_t> bytes;  // what was read before the end or the failure
    Kind kind;
    std::size_t line;
  } rows[] = {
      {"empty", "", args, {}, Kind::None, 1},
      {"plain", "180c120A05", args, {0x18, 0x0C, 0x12, 0x0A, 0x05}, Kind::None, 1},
      {"separators between bytes", "18:0c-12 0a", args, {0x18, 0x0C, 0x12, 0x0A}, Kind::None, 1},
      {"separator inside a byte", "18 0 c", args, {0x18}, Kind::HalfByte, 1},
      {"odd digit count", "180", args, {0x18}, Kind::HalfByteAtEnd, 1},
      {"not a digit", "18zz", args, {0x18}, Kind::NotADigit, 1},
      {"a byte above 7Fh", "18\xC0", args, {0x18}, Kind::NotADigit, 1},
      {"line end is no separator of args", "18\n0c", args, {0x18}, Kind::NotADigit, 2},
      {"comments in a dump", "# header\n04 01 # len\n\t00\r\n", dump, {0x04, 0x01, 0x00}, Kind::None, 4},
      {"a comment does not end a byte", "0#x\n4", dump, {}, Kind::HalfByte, 2},
      {"bad digit on line three", "01\n02\n0g", dump, {0x01, 0x02}, Kind::NotADigit, 3},
      {"# is no comment in args", "01#", args, {0x01}, Kind::NotADigit, 1},
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> out;
    const HexParseError e = parseHex(row.text, out, row.syntax);
    EXPECT_EQ(e.kind, row.kind) << row.name;
    EXPECT_EQ(e.line, row.line) << row.name;
    EXPECT_EQ(out, row.bytes) << row.name;
  }
  EXPECT_EQ(hexDigitValue('f'), 15);
  EXPECT_EQ(hexDigitValue('F'), 15);
  EXPECT_EQ(hexDigitValue('g'), -1);
  // In ASCII / comes just before 0 and : just after 9, where a range check off by one would let
  // them in.
  EXPECT_EQ(hexDigitValue('/'), -1);
  EXPECT_EQ(hexDigitValue(':'), -1);
}

}  // namespace
}  // namespace fnstand

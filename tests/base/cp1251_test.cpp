/*
 * Checks the conversions between UTF-8 and Windows-1251: the literal suffix that converts during
 * compilation, and the functions that convert at run time. The table gives the lenient converter,
 * the validity check and the exact converter the same inputs, so their different answers stand
 * side by side.
 */
#include "base/cp1251.h"

#include <gtest/gtest.h>

#include <string>

using namespace fnstand;

TEST(Cp1251Literal, ConvertsRussianAndSymbolsAtCompileTime) {
  static_assert("АБВ"_cpv == std::string_view("\xC0\xC1\xC2", 3));
  static_assert("ая"_cpv == std::string_view("\xE0\xFF", 2));
  constexpr std::string_view mixed = "Ёё № «да» – 5"_cpv;
  EXPECT_EQ(std::string(mixed), std::string("\xA8\xB8 \xB9 \xAB\xE4\xE0\xBB \x96 5"));
  EXPECT_EQ(std::string("COM порты"_cp), std::string("COM \xEF\xEE\xF0\xF2\xFB"));
  // CR/LF and embedded control characters pass through unchanged.
  EXPECT_EQ("А\r Б\n"_cpv, std::string_view("\xC0\r \xC1\n"));
  static_assert(""_cpv.empty());
}

TEST(Cp1251Boundary, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  // Byte 98h has no character in this code page, so it turns into U+FFFD and cannot round trip; it
  // is checked alone at the end.
  for (int b = 1; b < 256; ++b)
    if (b != 0x98) all.push_back(static_cast<char>(b));
  const std::string utf8 = utf8_from_cp1251(all);
  EXPECT_TRUE(is_valid_utf8(utf8));
  EXPECT_EQ(cp1251_from_utf8(utf8), all);
}

TEST(Cp1251Boundary, Utf8Cases) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp1251;
    bool valid;
  } cases[] = {
      {"ascii", "abc", "abc", true},
      {"cyrillic", "Привет", "\xCF\xF0\xE8\xE2\xE5\xF2", true},
      {"outside cp1251",
       "a\xE2\x88\x9E"
       "b",
       "a?b", true},  // U+221E infinity
      {"truncated sequence", "a\xD0", "a?", false},
      {"lone continuation", "\x80z", "?z", false},
      {"overlong", "\xC0\xAF", "?", false},
      {"surrogate", "\xED\xA0\x80", "?", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp1251_from_utf8(c.utf8), c.cp1251) << c.name;
    EXPECT_EQ(is_valid_utf8(c.utf8), c.valid) << c.name;
    // The exact conversion refuses exactly where the lenient one puts its replacement.
    std::string exact;
    // No input holds a ? of its own, so one in the expected text marks a replacement. For infinity
    // between a and b the exact result is just "a", though the UTF-8 is valid.
    const bool whole = c.cp1251.find('?') == std::string::npos;
    EXPECT_EQ(cp1251_from_utf8_exact(c.utf8, exact), whole) << c.name;
    EXPECT_EQ(exact, whole ? c.cp1251 : c.cp1251.substr(0, c.cp1251.find('?'))) << c.name;
  }
  EXPECT_EQ(utf8_from_cp1251("\x98"), "\xEF\xBF\xBD");
}

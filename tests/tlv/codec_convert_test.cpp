/*
 * Holds the two conversions, seconds to calendar dates and code page 1251 to 866, to known results
 * in both directions. Dates are compared first with a few fixed moments, then with gmtime_r on
 * every day of the 32-bit range. Bytes are compared with a table of special characters and with
 * general rules for the rest; one_866 and one_1251 pass single bytes through the buffer functions
 * for this. The last test covers what ends a conversion, a NUL or the length, and conversion in
 * place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "base/cp1251.h"
#include "tlv/tlv.h"

using namespace fnstand;

namespace {

TEST(CodecDates, KnownMoments) {
  struct Case {
    const char* name;
    FnDateTime date;
    std::uint32_t seconds;
  };
  const Case cases[] = {
      {"epoch", {1970, 1, 1, 0, 0}, 0},
      {"receipt time", {2021, 11, 18, 9, 48}, 1637228880},
      {"leap day 2000", {2000, 2, 29, 23, 59}, 951868740},
      {"first of March after a leap day", {2024, 3, 1, 0, 0}, 1709251200},
      {"last day of a year", {2023, 12, 31, 12, 30}, 1704025800},
      {"year 2100 is not leap", {2100, 3, 1, 0, 0}, 4107542400u},
      {"last minute of the range", {2106, 2, 7, 6, 28}, 4294967280u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seconds_from_date(c.date), c.seconds);
    EXPECT_EQ(date_from_seconds(c.seconds), c.date);
    // Seconds are dropped (the last minute of the range has only 16 of them).
    EXPECT_EQ(date_from_seconds(c.seconds + std::min<std::uint32_t>(59, 0xFFFFFFFFu - c.seconds)), c.date);
  }
}

// Every day of the unsigned 32-bit range, at a time of day that moves through the day, against
// the C library's UTC calendar; the round trip keeps the minute.
TEST(CodecDates, WholeRangeAgainstTheCLibrary) {
  const std::uint64_t last = 0xFFFFFFFFu;
  // The 64-bit day keeps the product from wrapping; in 32 bits the condition would hold for ever.
  // 7919 shares no factor with 86400, so no time of day repeats: day 0 is tried at 00:00:13, day 1
  // at 02:12:12.
  for (std::uint64_t day = 0; day * 86400 <= last; ++day) {
    std::uint64_t s = day * 86400 + (day * 7919 + 13) % 86400;
    if (s > last) s = last;
    const auto seconds = static_cast<std::uint32_t>(s);
    const FnDateTime d = date_from_seconds(seconds);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    const FnDateTime expected{static_cast<std::uint16_t>(tm.tm_year + 1900),
                              static_cast<std::uint8_t>(tm.tm_mon + 1), static_cast<std::uint8_t>(tm.tm_mday),
                              static_cast<std::uint8_t>(tm.tm_hour), static_cast<std::uint8_t>(tm.tm_min)};
    ASSERT_EQ(d, expected) << seconds;
    // A date carries no seconds, so the way back lands on the start of the minute: 94332 returns
    // as 94320.
    ASSERT_EQ(seconds_from_date(d), seconds - seconds % 60) << seconds;
  }
}

struct Pair {
  unsigned char cp1251, cp866;
  const char* letter;
};

// Characters outside the А-я runs. 0xB0 to 0xC1 hold Cyrillic letters here, where the common code
// page 866 has box-drawing characters, so a stock converter would fail these rows.
constexpr Pair kTable[] = {
    {0xA8, 0xF0, "Ё"}, {0xB8, 0xF1, "ё"}, {0xA3, 0xB0, "Ј"}, {0xBC, 0xB1, "ј"}, {0xB2, 0xB2, "І"},
    {0xB3, 0xB3, "і"}, {0xBD, 0xB4, "Ѕ"}, {0xBE, 0xB5, "ѕ"}, {0xAA, 0xB6, "Є"}, {0xBA, 0xB7, "є"},
    {0xAF, 0xB8, "Ї"}, {0xBF, 0xB9, "ї"}, {0xA1, 0xBA, "Ў"}, {0xA2, 0xBB, "ў"}, {0x8D, 0xBC, "Ќ"},
    {0x9D, 0xBD, "ќ"}, {0xA5, 0xBE, "Ґ"}, {0xB4, 0xBF, "ґ"}, {0x8E, 0xC0, "Ћ"}, {0x9E, 0xC1, "ћ"},
    {0xB9, 0xFC, "№"},
};

// The '?' stays if the converter writes nothing, so a missed byte cannot pass for a result.
char one_866(unsigned char c) {
  const char in[1] = {static_cast<char>(c)};
  char out[1] = {'?'};
  EXPECT_EQ(cp1251_to_cp866(out, in, 1), 1u);
  return out[0];
}

char one_1251(unsigned char c) {
  const char in[1] = {static_cast<char>(c)};
  char out[1] = {'?'};
  EXPECT_EQ(cp866_to_cp1251(out, in, 1), 1u);
  return out[0];
}

TEST(CodecCodePage, TableRowsBothWays) {
  for (const Pair& p : kTable) {
    SCOPED_TRACE(p.letter);
    EXPECT_EQ(utf8_from_cp1251(std::string(1, static_cast<char>(p.cp1251))), p.letter);
    EXPECT_EQ(static_cast<unsigned char>(one_866(p.cp1251)), p.cp866);
    EXPECT_EQ(static_cast<unsigned char>(one_1251(p.cp866)), p.cp1251);
  }
}

TEST(CodecCodePage, EveryByte) {
  auto in_table_1251 = [](int b) {
    for (const Pair& p : kTable)
      if (p.cp1251 == b) return true;
    return false;
  };
  auto in_table_866 = [](int b) {
    for (const Pair& p : kTable)
      if (p.cp866 == b) return true;
    return false;
  };
  // Starts at 1 because NUL ends a text: the count would be 0, not the 1 that the helpers expect.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto to866 = static_cast<unsigned char>(one_866(static_cast<unsigned char>(b)));
    const auto to1251 = static_cast<unsigned char>(one_1251(static_cast<unsigned char>(b)));
    if (b < 0x80) {
      EXPECT_EQ(to866, b);
      EXPECT_EQ(to1251, b);
      continue;
    }
    // cp1251 side
    if (b >= 0xC0) {
      EXPECT_EQ(one_1251(to866), static_cast<char>(b));  // every letter А-я survives the trip
    } else if (!in_table_1251(b)) {
      EXPECT_EQ(to866, ' ');
    }
    // cp866 side
    if (b <= 0xAF || (b >= 0xE0 && b <= 0xEF)) {
      // Code page 866 splits the small letters, а-п from 0xA0 and р-я from 0xE0: 0xE0 becomes 0xF0
      // in 1251 and must come back.
      EXPECT_EQ(static_cast<unsigned char>(one_866(to1251)), b);
    } else if (!in_table_866(b)) {
      EXPECT_EQ(to1251, ' ');
    }
  }
  // The first and last letter of each run, so a shift at either end shows.
  EXPECT_EQ(cp1251_to_cp866("АЯапря"_cpv), "\x80\x9F\xA0\xAF\xE0\xEF");
  EXPECT_EQ(cp866_to_cp1251("\x80\x9F\xA0\xAF\xE0\xEF"), "АЯапря"_cpv);
  EXPECT_EQ(cp1251_to_cp866("«—»"_cpv), "   ");
}

TEST(CodecCodePage, StopsBeforeNulAndConvertsInPlace) {
  char text[] = "Ёж\0ик";
  // After these two copies the array starts A8 E6 00 61 62, with the marker just behind the NUL.
  std::strcpy(text, "Ёж"_cp);
  std::memcpy(text + 3, "ab", 2);
  EXPECT_EQ(cp1251_to_cp866(text, text, sizeof text), 2u);
  EXPECT_EQ(std::string(text, 2), "\xF0\xA6");
  EXPECT_EQ(std::string(text + 3, 2), "ab");  // nothing after the NUL is touched
  // Here the length alone ends the work, as no NUL follows the first byte.
  EXPECT_EQ(cp866_to_cp1251(text, text, 1), 1u);
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 0xA8);
  // The explicit 3 keeps the NUL inside the view; a view of the bare literal would end before it.
  EXPECT_EQ(cp1251_to_cp866(std::string_view("a\0b", 3)), "a");
}

}  // namespace

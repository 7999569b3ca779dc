/*
 * Checks the number and text conversions of tlv/convert.h, mostly with tables whose rows hold an
 * input, the expected result code and the expected output. Destinations are often larger than the
 * size passed in, or preset to a marker value, so a write past the end or a change after a failure
 * is noticed. Success is 0 in the parsing and decoding functions; the integer parsers report
 * failure as -1, the hex, escape and base64 decoders as 1. The formatters report how far they
 * wrote, format_fixed by an end pointer and format_text by a count.
 */
#include "tlv/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace fnstand;

namespace {

// The text is cut at the pointer format_fixed returns, so no terminator is needed. One written
// after a full-width result would land in the guard bytes and fail the check.
std::string fixed_text(int width, int decimals, bool right, std::int64_t value, unsigned options = 0) {
  // Guard bytes after the width catch a write past it.
  const std::size_t room = static_cast<std::size_t>(width > 0 ? width : 0);
  std::string buf(room + 8, '#');
  char* end = format_fixed(buf.data(), width, decimals, right, value, options);
  const std::size_t n = static_cast<std::size_t>(end - buf.data());
  EXPECT_LE(n, room);
  EXPECT_EQ(buf.substr(room), std::string(8, '#')) << "wrote past the width";
  return buf.substr(0, n);
}

}  // namespace

TEST(FormatFixed, Cases) {
  struct Case {
    const char* name;
    int width, decimals;
    bool right;
    std::int64_t value;
    unsigned options;
    const char* expected;
  };
  // value counts units of the last decimal place, so 12345 with two decimals is 123.45. A result
  // that is too long keeps its leading characters and ends in '>': 123.45 in width 5 gives
  // "123.>". Left alignment adds no trailing spaces. kWideRange pads with zeros only when there
  // are no decimals. INT64_MIN is included because its magnitude does not fit in an int64.
  const Case cases[] = {
      {"money", 16, 2, false, 12345, 0, "123.45"},
      {"kopecks only", 16, 2, false, 5, 0, "0.05"},
      {"zero money", 16, 2, false, 0, 0, "0.00"},
      {"zero count", 16, 0, false, 0, 0, "0"},
      {"quantity 1.000", 16, 3, false, 1000, 0, "1.000"},
      {"negative", 16, 2, false, -12345, 0, "-123.45"},
      {"negative below one", 16, 2, false, -5, 0, "-0.05"},
      {"comma", 16, 2, false, 12345, fixed::kComma, "123,45"},
      {"right aligned", 10, 2, true, 12345, 0, "    123.45"},
      {"right, no padding", 10, 2, true, 12345, fixed::kNoPadding, "123.45"},
      {"right, zero padded count", 8, 0, true, 42, fixed::kWideRange, "00000042"},
      {"zero pad keeps the sign first", 6, 0, true, -42, fixed::kWideRange, "-00042"},
      {"zero pad only without decimals", 8, 2, true, 42, fixed::kWideRange, "    0.42"},
      {"wide value", 24, 0, false, 1234567890123LL, 0, "1234567890123"},
      {"int64 min", 24, 0, false, INT64_MIN, 0, "-9223372036854775808"},
      {"exact fit", 6, 2, false, 12345, 0, "123.45"},
      {"overflow marks the last place", 5, 2, false, 12345, 0, "123.>"},
      {"overflow right aligned", 4, 0, true, 123456, 0, "123>"},
      {"width 1 overflow", 1, 0, false, 12, 0, ">"},
      {"width 0 writes nothing", 0, 0, false, 12, 0, ""},
      {"many decimals cut at the width", 16, 40, false, 1, 0, "0.0000000000000>"},
      {"GTIN of 13 digits", 20, 0, false, 4607012345678LL, 0, "4607012345678"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixed_text(c.width, c.decimals, c.right, c.value, c.options), c.expected) << c.name;
}

TEST(FormatText, Conversions) {
  char buf[128];
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  };
  // Every call reuses buf, so the result is copied into a string before the next row overwrites
  // it.
  auto f = [&](auto... args) {
    format_text(buf, sizeof buf, args...);
    return std::string(buf);
  };
  // The conversions differ from printf in several ways. Plain hex prints two digits up to FF and
  // otherwise four, from the low 16 bits, so 0x12345 gives 2345; with l it prints eight digits, in
  // capitals even for %lx. A zero flag also pads strings, and a null string prints nothing.
  const Case cases[] = {
      {"plain", f("abc"), "abc"},
      {"unsigned and signed", f("%u %d %d", 42u, -7, 0), "42 -7 0"},
      {"hex of a byte is two digits", f("%x %X", 5u, 0xABu), "05 AB"},
      {"hex above a byte is four digits", f("%X", 0x1234u), "1234"},
      {"hex keeps the low 16 bits", f("%X", 0x12345u), "2345"},
      {"width 4 forces four digits", f("%4X", 0x1Fu), "001F"},
      {"long hex eight digits", f("%lX %lx", 0x1Fu, 0xDEADBEEFu), "0000001F DEADBEEF"},
      {"long decimal", f("%lu %ld", 4000000000u, -5), "4000000000 -5"},
      {"width and zero flag", f("[%5u][%05u][%-5u]", 42u, 42u, 42u), "[   42][00042][42   ]"},
      {"zero padded negative", f("%05d", -42), "-0042"},
      {"zero flag pads strings too", f("%012s", "7712345678"), "007712345678"},
      {"string width and precision", f("[%-6s][%.3s]", "ab", "abcdef"), "[ab    ][abc]"},
      {"char", f("%c%c", 'o', 'k'), "ok"},
      {"percent", f("100%%"), "100%"},
      {"null string prints nothing", f("[%s]", static_cast<const char*>(nullptr)), "[]"},
      {"unknown conversion stays", f("%q"), "%q"},
      {"cut inside a conversion", f("ab%0"), "ab%0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(FormatText, NeverWritesPastItsCapacity) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  // The count leaves out the terminator, which takes one place of the capacity: of the 12
  // characters in "abcdef-12345", 7 fit into 8 bytes.
  EXPECT_EQ(format_text(buf, 8, "%s-%u", "abcdef", 12345u), 7u);
  EXPECT_STREQ(buf, "abcdef-");
  EXPECT_EQ(buf[8], '#');
  // Padding is bounded as well.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(format_text(buf, 4, "%30u", 1u), 3u);
  EXPECT_STREQ(buf, "   ");
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(format_text(buf, 1, "abc"), 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(format_text(buf, 0, "abc"), 0u);
  EXPECT_EQ(buf[0], '\0');  // untouched
  // The default precision takes at most 256 characters of a string; 32767 is the overall cap.
  std::string long_text(1000, 'x');
  std::vector<char> big(70000, '#');
  EXPECT_EQ(format_text(big.data(), big.size(), "%s", long_text.c_str()), 256u);
  // The width asks for 40000 characters and the buffer has 70000, so only the overall cap can stop
  // the output. The terminator comes after it, at index 32767.
  EXPECT_EQ(format_text(big.data(), big.size(), "%40000s", "x"), 32767u);
  EXPECT_EQ(big[32767], '\0');
}

TEST(FormatText, FixedWidthFieldsPrintExactlyTheirWidth) {
  // A drive's factory number is 16 characters with no terminator; the heap block ends right after
  // it, so a read past the field is caught by the address sanitizer.
  std::vector<char> field(16, '7');
  field.shrink_to_fit();
  char buf[64];
  EXPECT_EQ(format_text(buf, sizeof buf, "[%.16s]", field.data()), 18u);
  EXPECT_STREQ(buf, "[7777777777777777]");
  // The precision limits how much of the field is read and the width then pads the result: 16
  // characters, 4 spaces and 2 brackets make 22.
  EXPECT_EQ(format_text(buf, sizeof buf, "[%-20.16s]", field.data()), 22u);
  EXPECT_STREQ(buf, "[7777777777777777    ]");
}

TEST(ParseInt, Cases) {
  struct Case {
    const char* name;
    const char* text;
    int result32;
    std::int32_t value32;
    int result64;
    std::int64_t value64;
  };
  // 99 is the preset value, so in a failing row it means the output was left alone. Text of only
  // spaces succeeds with 0, so a caller that needs a number to be present must check for that
  // itself. The number of digits counts as well as the value: 42 written with twenty digits passes
  // parse_int64 but not parse_int32, and with twenty-one it fails both.
  const Case cases[] = {
      {"plain", "123", 0, 123, 0, 123},
      {"negative", "-45", 0, -45, 0, -45},
      {"leading spaces", "   7", 0, 7, 0, 7},
      {"empty is zero", "", 0, 0, 0, 0},
      {"spaces only are zero", "    ", 0, 0, 0, 0},
      {"int32 max", "2147483647", 0, INT32_MAX, 0, INT32_MAX},
      {"int32 min", "-2147483648", 0, INT32_MIN, 0, INT32_MIN},
      {"int32 max + 1 does not wrap", "2147483648", -1, 99, 0, 2147483648LL},
      {"ten digits over the range", "9999999999", -1, 99, 0, 9999999999LL},
      {"eleven digits", "12345678901", -1, 99, 0, 12345678901LL},
      {"int64 max", "9223372036854775807", -1, 99, 0, INT64_MAX},
      {"int64 min", "-9223372036854775808", -1, 99, 0, INT64_MIN},
      {"int64 max + 1 does not wrap", "9223372036854775808", -1, 99, -1, 99},
      {"twenty digits with leading zeros", "00000000000000000042", -1, 99, 0, 42},
      {"twenty-one digits", "000000000000000000042", -1, 99, -1, 99},
      {"trailing space", "12 ", -1, 99, -1, 99},
      {"plus sign", "+5", -1, 99, -1, 99},
      {"minus alone", "-", -1, 99, -1, 99},
      {"space after minus", "- 5", -1, 99, -1, 99},
      {"letters", "12a", -1, 99, -1, 99},
  };
  for (const Case& c : cases) {
    // Both outputs are preset again for each row, otherwise a value left from an earlier row could
    // hide a write on failure.
    std::int32_t v32 = 99;
    std::int64_t v64 = 99;
    EXPECT_EQ(parse_int32(v32, c.text), c.result32) << c.name;
    EXPECT_EQ(v32, c.value32) << c.name;
    EXPECT_EQ(parse_int64(v64, c.text), c.result64) << c.name;
    EXPECT_EQ(v64, c.value64) << c.name;
  }
  // At most 256 leading spaces are skipped.
  std::int32_t v = 0;
  EXPECT_EQ(parse_int32(v, std::string(256, ' ') + "5"), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(parse_int32(v, std::string(257, ' ') + "5"), -1);
}

TEST(ParseHex, Cases) {
  struct Case {
    const char* name;
    std::string text;
    int n;
    int result;
    std::vector<std::uint8_t> bytes;
  };
  // n is the number of bytes to produce, and all of them are written even when the result is 1.
  // Bad or absent digits count as zero: "123" for two bytes gives 12 30.
  const Case cases[] = {
      {"both cases", "0aFf", 2, 0, {0x0A, 0xFF}},
      {"longer text takes only 2n digits", "123456", 2, 0, {0x12, 0x34}},
      {"bad digit counts as zero and goes on", "1g34", 2, 1, {0x10, 0x34}},
      {"text ends early", "12", 3, 1, {0x12, 0x00, 0x00}},
      {"half a byte", "123", 2, 1, {0x12, 0x30}},
      {"empty", "", 1, 1, {0x00}},
  };
  for (const Case& c : cases) {
    // The view ends before the guard digits: they must never be read.
    const std::string backing = c.text + "77";
    // One extra EE byte follows the n expected ones and must survive. Reading into the guard
    // digits would show too, as 77 in place of 00.
    std::vector<std::uint8_t> out(c.bytes.size() + 1, 0xEE);
    EXPECT_EQ(parse_hex(out.data(), std::string_view(backing.data(), c.text.size()), c.n), c.result)
        << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end() - 1), c.bytes) << c.name;
    EXPECT_EQ(out.back(), 0xEE) << c.name;
  }
  std::uint8_t b = 0;
  // Asking for zero bytes is reported as a failure even though the text itself is valid hex.
  EXPECT_EQ(parse_hex(&b, "12", 0), 1);
}

TEST(Unescape, Cases) {
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::string decoded;
  };
  const Case cases[] = {
      {"plain", "0104600000000000", 0, "0104600000000000"},
      {"group separator", "01046\\u001d9100", 0,
       "01046\x1d"
       "9100"},
      {"u with a non-zero first digit gives two bytes", "\\u1D2E", 0, "\x1D\x2E"},
      {"u with first digit 0 keeps the last two", "\\u0abc", 0, "\xBC"},
      {"x escape", "a\\x41b", 0, "aAb"},
      {"x escape of zero", std::string("\\x00z"), 0, std::string("\0z", 2)},
      {"letters", "\\a\\b\\e\\f\\n\\r\\t\\v", 0, "\x07\x08\x1B\x0C\x0A\x0D\x09\x0B"},
      {"quoted characters", "\\\\\\'\\\"\\?", 0, "\\'\"?"},
      {"other character loses the backslash", "\\q", 0, "q"},
      {"bad hex digit", "\\x4g", 1, "\x40"},
      {"trailing backslash", "ab\\", 1, "ab"},
      {"x cut short", "ab\\x4", 1, "ab"},
      {"x with nothing after", "ab\\x", 1, "ab"},
      {"u cut short", "ab\\u001", 1, "ab"},
  };
  for (const Case& c : cases) {
    // unescape works in place and shortens the string, so each row decodes a copy.
    std::string s = c.text;
    EXPECT_EQ(unescape(s), c.result) << c.name;
    EXPECT_EQ(s, c.decoded) << c.name;
  }
  char buf[32] = "GS\\u001dend\\";
  // The character array form behaves the same way: the trailing backslash makes the result 1, yet
  // the part already decoded stays in the buffer, terminated.
  EXPECT_EQ(unescape(buf), 1);
  EXPECT_STREQ(buf,
               "GS\x1d"
               "end");
}

TEST(ReverseBytes, CopyAndInPlace) {
  const std::uint8_t src[] = {1, 2, 3, 4, 5};
  std::uint8_t dst[5] = {};
  reverse_bytes(dst, src, 5);
  EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 5), (std::vector<std::uint8_t>{5, 4, 3, 2, 1}));
  // Source and destination are the same here. Only the first four bytes 5 4 3 2 are reversed, and
  // the fifth must stay 1.
  reverse_bytes(dst, dst, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 5), (std::vector<std::uint8_t>{2, 3, 4, 5, 1}));
  reverse_bytes(dst, src, 0);
}

TEST(Base64, Cases) {
  struct Case {
    const char* name;
    const char* text;
    int result;
    std::string decoded;
  };
  const Case cases[] = {
      {"no padding", "TWFu", 0, "Man"},
      {"one pad", "TWE=", 0, "Ma"},
      {"two pads", "TQ==", 0, "M"},
      {"empty", "", 0, ""},
      {"plus and slash", "+/+/", 0, "\xFB\xFF\xBF"},
      {"length not a multiple of 4", "TWF", 1, ""},
      {"bad character", "TW!u", 1, ""},
      {"pad in the middle", "T=Fu", 1, ""},
      {"three pads", "T===", 1, ""},
  };
  for (const Case& c : cases) {
    std::uint8_t out[8] = {};
    std::size_t n = 0;
    EXPECT_EQ(base64_decode(c.text, out, sizeof out, n), c.result) << c.name;
    // After a failure the destination is not compared, so callers should not rely on its contents.
    if (c.result == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.decoded) << c.name;
    }
  }
  // 44 characters of a crypto tail decode to 32 bytes; a smaller destination is refused.
  const std::string tail44 = std::string(43, 'A') + "=";
  std::uint8_t out[32];
  std::size_t n = 0;
  EXPECT_EQ(base64_decode(tail44, out, 32, n), 0);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(base64_decode(tail44, out, 31, n), 1);
}

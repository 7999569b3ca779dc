// fnstand-cli mark as a user runs it: codes typed as the field takes them ("\u001d" for GS), the
// tab's view or one JSON object per code on stdout, refusals on stderr, no drive.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "marking/marking_codes.h"
#include "support/cli_run.h"

using fnstand::testing::cli;
using namespace fnstand::marking_test;

namespace {

// Thirteen digits plus the computed check digit make the 14-digit GTIN 04600439931256. The leading
// zero adds nothing to the weighted sum, so the EAN-13 made from the other twelve digits also ends
// in 6.
const std::string G = withCheckDigit("0460043993125");

// A DataMatrix code as typed: the group separators written as the field writes them.
std::string typedDataMatrix() {
  // Each separator is six typed characters here, a backslash and u001d, which the command has to
  // turn into one GS byte. Keep the elements in step with scannedDataMatrix(), because the control
  // code expected for this code is computed from that form.
  return "01" + G + "21" + "5'Nx7ld&Ai<*Y" + "\\u001d91EE10\\u001d92" + tail88();
}
std::string scannedDataMatrix() {
  return "01" + G + "21" + "5'Nx7ld&Ai<*Y" + GS + "91EE10" + GS + "92" + tail88();
}

// Collects only text that ends in a newline, so a last line left unterminated is dropped and shows
// up as a wrong count. Empty lines are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(text.substr(at, end - at));
  return out;
}

// The CRC's last four decimal digits, padded with zeros so that a remainder of 42 gives "0042".
std::string controlCode(const std::string& code) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(crc32Bitwise(code) % 10000));
  return digits;
}

TEST(CliMark, JsonObjectPerCodeWithItsKeys) {
  const std::string ean13 = withCheckDigit("460043993125");
  const auto run = cli({"mark", "--json", typedDataMatrix(), ean13});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto got = lines(run.out);
  ASSERT_EQ(got.size(), 2u) << run.out;
  // The "code" key repeats the code as typed, so the typed backslash comes back doubled by JSON
  // escaping, not as a decoded GS.
  const std::string typedJson = "01" + G + "21" + "5'Nx7ld&Ai<*Y" + "\\\\u001d91EE10\\\\u001d92" + tail88();
  // Offsets count from zero in the decoded code and point at the identifier itself: 2+14+2+13
  // bytes put the first GS at 31, so 91 is at 32, and its six characters and another GS put 92 at
  // 39. In the product code, two leading bytes are followed by the GTIN as a six-byte big-endian
  // number and then the serial's characters.
  EXPECT_EQ(got[0], "{\"code\":\"" + typedJson + "\",\"kind_tag\":1305,\"code_type\":2,\"gtin\":\"" + G +
                        "\",\"serial\":\"5'Nx7ld&Ai<*Y\",\"kt_text\":\"01" + G +
                        "215'Nx7ld&Ai<*Y\",\"product_code\":\"444d042f1f96817835274e78376c642641693c2a59\","
                        "\"max_price\":0,\"measure_unit\":0,\"measure_point\":0,\"measure_value\":0,"
                        "\"offset91\":32,\"offset92\":39,\"crypto_length\":88,\"control_code\":\"" +
                        controlCode(scannedDataMatrix()) + "\"}");
  // Every object has exactly the same keys in the same order.
  std::vector<std::string> keys[2];
  // The colon after the closing quote tells a key from a string value, which is followed by a
  // comma or a brace.
  const std::regex key("\"([a-z0-9_]+)\":");
  for (int i = 0; i < 2; ++i)
    for (std::sregex_iterator it(got[i].begin(), got[i].end(), key), end; it != end; ++it)
      keys[i].push_back((*it)[1]);
  const std::vector<std::string> want = {"code",         "kind_tag",      "code_type",     "gtin",
                                         "serial",       "kt_text",       "product_code",  "max_price",
                                         "measure_unit", "measure_point", "measure_value", "offset91",
                                         "offset92",     "crypto_length", "control_code"};
  EXPECT_EQ(keys[0], want);
  EXPECT_EQ(keys[1], want);
  EXPECT_NE(got[1].find("\"kind_tag\":1302,"), std::string::npos);
  // The same six GTIN bytes as in the DataMatrix code, after a different leading pair and with no
  // serial behind them.
  EXPECT_NE(got[1].find("\"product_code\":\"450d042f1f968178\""), std::string::npos);
}

TEST(CliMark, MeasuresPricesAndEscapedText) {
  // The serial has no fixed length and needs the GS after it, while 3103 takes exactly six digits,
  // so 8005 follows directly. The last digit of 3103 is the decimal point: 000123 with point 3
  // means 0.123.
  const std::string weighed = "01" + G + "21abc123\\u001d3103000123" + "8005012000";
  const std::string quoted = "ab\"c";
  const auto run = cli({"mark", "--json", weighed, quoted, "привет"});
  // An unrecognised code makes the exit status 1 but still gets its object, so all three are
  // expected below.
  EXPECT_EQ(run.status, 1);  // two codes are unrecognised
  const auto got = lines(run.out);
  ASSERT_EQ(got.size(), 3u) << run.out;
  EXPECT_NE(got[0].find("\"kind_tag\":1304,\"code_type\":0,"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("\"max_price\":12000,\"measure_unit\":11,\"measure_point\":3,\"measure_value\":123,"),
            std::string::npos)
      << got[0];
  EXPECT_NE(got[1].find("\"code\":\"ab\\\"c\",\"kind_tag\":1300,"), std::string::npos) << got[1];
  EXPECT_NE(got[1].find("\"kt_text\":\"ab\\\"c\""), std::string::npos) << got[1];
  // cp1251 in memory, UTF-8 out; the product code carries the cp1251 bytes.
  EXPECT_NE(got[2].find("\"kt_text\":\"привет\",\"product_code\":\"0000eff0e8e2e5f2\""), std::string::npos)
      << got[2];
}

TEST(CliMark, TabViewAndProductCodeLines) {
  const auto run = cli({"mark", withCheckDigit("460043993125"), "RU-430302-ABC1234567"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole text is compared, so trailing spaces and the blank line after each code count too.
  // For the fur code the tag holds 22 bytes: two leading ones and the 20 characters as they stand.
  EXPECT_EQ(run.out,
            "КМ: 4600439931256\n"
            "КТ EAN-13       \n"
            "Тип КМ: 0.\"КМ не подлежащий проверки в ИСМ\"\n"
            "Идентификатор товара: 4600439931256\n"
            "Tag 1162 ARRAY[8] 45 0d 04 2f 1f 96 81 78 \n"
            "E13 4600439931256\n"
            "\n"
            "КМ: RU-430302-ABC1234567\n"
            "КТ МИ (меховые изделия)       \n"
            "Тип КМ: 0.\"КМ не подлежащий проверки в ИСМ\"\n"
            "Идентификатор товара: RU-430302-ABC1234567\n"
            "Tag 1162 ARRAY[22] 52 46 52 55 2d 34 33 30 33 30 32 2d 41 42 43 31 32 33 34 35 36 37 \n"
            "RF RU-430302-ABC1234567\n"
            "\n");

  const auto dm = cli({"mark", typedDataMatrix()});
  EXPECT_EQ(dm.status, 0);
  const auto got = lines(dm.out);
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[0], "КМ: " + typedDataMatrix());
  EXPECT_EQ(got[1], "КТ GS1.М       КМ длиной 88 символов, подлежащим проверке в ФН");
  EXPECT_EQ(got[2], "Тип КМ: 2.\"КМ длиной 88 символов, подлежащим проверке в ФН\"");
  // The GTIN is shown without its leading zero, 13 digits instead of 14.
  EXPECT_EQ(got[5], "DM 4600439931256  5'Nx7ld&Ai<*Y");
}

TEST(CliMark, UnrecognisedOverlongAndBadArguments) {
  const auto bad = cli({"mark", "hello"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("КТ не распознан\n"), std::string::npos);
  EXPECT_NE(bad.out.find("НЕКОРРЕКТНЫЙ КОД МАРКИРОВКИ !!!\n"), std::string::npos);

  // 256 bytes after unescaping: refused on stderr, the codes around it still shown.
  const std::string overlong = std::string(250, 'A') + "\\u001dBCDE\\x46";
  const std::string ean8 = withCheckDigit("4607001");
  const auto big = cli({"mark", "--json", ean8, overlong, ean8});
  EXPECT_EQ(big.status, 1);
  // The refused code leaves no object on stdout; its number in the message counts from one.
  EXPECT_EQ(lines(big.out).size(), 2u) << big.out;
  EXPECT_NE(big.err.find("code 2 refused (error 490): 256 bytes, a marking code has at most 255"),
            std::string::npos)
      << big.err;

  // Exactly at the limit the length is accepted, which the empty stderr shows.
  const auto exact = cli({"mark", std::string(255, 'A')});
  EXPECT_EQ(exact.status, 1);  // shown, as unrecognised
  EXPECT_EQ(exact.err, "");

  // \x needs two hex digits and has one. Only the escape is dropped, and the 13 digits left still
  // read as EAN-13.
  const auto cut = cli({"mark", "4600439931256\\x4"});
  EXPECT_NE(cut.err.find("code 1: a bad or cut escape was dropped"), std::string::npos) << cut.err;
  EXPECT_NE(cut.out.find("КТ EAN-13"), std::string::npos);

  // Status 2 is for a wrong command line, such as no code at all or a misspelled option, and 1 for
  // a code that was refused or not recognised.
  EXPECT_EQ(cli({"mark"}).status, 2);
  EXPECT_EQ(cli({"mark", "--jsn", "4600439931256"}).status, 2);
  EXPECT_EQ(cli({"mark", "--", "--json"}).status, 1);  // after "--" a code, unrecognised
}

}  // namespace

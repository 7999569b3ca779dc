// What the window and fnstand-cli show for a code ("Код Товара", the kind label, the code-type
// items), and the medicines texts with their limits.
#include <gtest/gtest.h>

#include <string>

#include "base/cp1251.h"
#include "marking/marking_code.h"
#include "marking/marking_codes.h"
#include "marking/medicines.h"

using namespace fnstand;
using namespace fnstand::marking_test;

namespace {

// Collects the printer's output in memory. Each piece is appended, so the tests compare the joined
// text and don't depend on how the printer splits its writes.
class Recorder final : public TextOut {
 public:
  void write(std::string_view piece) override { text.append(piece); }
  std::string text;
};

// Classifies the code and prints it from the resulting info, returning the raw CP1251 bytes. The
// classifier's result is not checked, so an unrecognised code still reaches the printer and yields
// its error line.
std::string productLines(const std::string& code) {
  MarkingCodeInfo info;
  classifyMarkingCode(code, info);
  Recorder r;
  printProductCodeLines(r, info);
  return r.text;
}

// Each dump is a two-byte prefix, then the payload. A numeric code becomes a six-byte big-endian
// number: 4600439931256 is 04 2f 1f 96 81 78, and 00000017 is just 17 (11h), which loses its
// zeros. DataMatrix adds the serial as text: 2 + 6 + 3 bytes for "ABC" gives ARRAY[11]. The short
// code pads its 11 characters to 13 with spaces, giving 21, and its last four characters, "AbC1",
// are not shown.
TEST(ProductCodeLines, EachPrefixAsTheLogShowsIt) {
  const struct {
    const char* name;
    std::string code;
    std::string lines;
  } rows[] = {
      {"EAN-13", "4600439931256", "Tag 1162 ARRAY[8] 45 0d 04 2f 1f 96 81 78 \nE13 4600439931256\n\n"},
      {"EAN-8 keeps no leading zero", "00000017", "Tag 1162 ARRAY[8] 45 08 00 00 00 00 00 11 \nE8 17\n\n"},
      {"ITF-14", "14600439931253", "Tag 1162 ARRAY[8] 49 0e 0d 47 6e 09 21 75 \nI14 14600439931253\n\n"},
      {"DataMatrix",
       "0104600439931256"
       "21ABC" +
           std::string(1, GS) + "93Ab1/",
       "Tag 1162 ARRAY[11] 44 4d 04 2f 1f 96 81 78 41 42 43 \nDM 4600439931256  ABC\n\n"},
      {"short code",
       "0460043993125"
       "6"
       "Qw5ZXbM"
       "AAAA"
       "AbC1",
       "Tag 1162 ARRAY[21] 44 4d 04 2f 1f 96 81 78 51 77 35 5a 58 62 4d 41 41 41 41 20 20 \n"
       "DM 4600439931256  Qw5ZXbMAAAA  \n\n"},
      {"fur", "RU-430302-ABC1234567",
       "Tag 1162 ARRAY[22] 52 46 52 55 2d 34 33 30 33 30 32 2d 41 42 43 31 32 33 34 35 36 37 \n"
       "RF RU-430302-ABC1234567\n\n"},
      {"unrecognised", "hello", "НЕКОРРЕКТНЫЙ КОД МАРКИРОВКИ !!!\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The expected strings are UTF-8 literals, so the CP1251 output is converted before comparing.
    EXPECT_EQ(utf8_from_cp1251(productLines(r.code)), r.lines);
  }
}

TEST(ProductCodeLines, EgaisCodesShowTheirText) {
  std::string e2 = "22N00001CU2QJ8EBTE31R3VU1107005003452ZTNPQJAOHXWT1ETZH8Y2S3L5XQ3YJ5R";
  ASSERT_EQ(e2.size(), 68u);
  // Only 23 characters from offset 8 are printed, not the whole 68-character code.
  EXPECT_NE(productLines(e2).find("\nPDF417 " + e2.substr(8, 23) + "\n\n"), std::string::npos);
  std::string e3 = "13622200005881";
  // Filler up to 150 characters; the line below shows that only the leading 14 digits are printed.
  e3.resize(150, 'Z');
  EXPECT_NE(productLines(e3).find("\nEGAIS 3.0 13622200005881\n\n"), std::string::npos);
}

TEST(MarkingLabel, KindTextTypeTextAndColour) {
  // One info object serves all three codes, so classifying must overwrite what the previous code
  // left; the colour going from green to not green checks this.
  MarkingCodeInfo info;
  classifyMarkingCode(
      "0104600439931256"
      "21"
      "5'Nx7ld&Ai<*Y" +
          std::string(1, GS) + "91EE10" + GS + "92" + tail88(),
      info);
  EXPECT_EQ(utf8_from_cp1251(markingLabelText(info)),
            "КТ GS1.М       КМ длиной 88 символов, подлежащим проверке в ФН");
  EXPECT_TRUE(markingLabelGreen(info));
  classifyMarkingCode("4600439931256", info);
  // The spaces after the kind stay even though no type text follows.
  EXPECT_EQ(utf8_from_cp1251(markingLabelText(info)), "КТ EAN-13       ");
  classifyMarkingCode("hello", info);
  EXPECT_EQ(utf8_from_cp1251(markingLabelText(info)), "КТ не распознан");
  EXPECT_FALSE(markingLabelGreen(info));
  EXPECT_EQ(utf8_from_cp1251(markingTypeItem(5)), "5.\"КМ длиной 4 символа, не подлежащим проверке в ФН\"");
  // Valid indexes end at kMarkingTypeCount - 1; the count itself gives an empty item.
  EXPECT_TRUE(markingTypeItem(kMarkingTypeCount).empty());
}

// Each part present ends with "&", and a zero part is left out together with its "&": 3/4 with
// 1000 gives "mdlp3/4&1000&", while 500 alone gives "mdlp&500&". The last row needs more than 32
// bits.
TEST(MedicinesItemText, FractionAndSubsidy) {
  const struct {
    std::uint64_t numerator, denominator, subsidy;
    const char* text;
  } rows[] = {
      {0, 0, 0, "mdlp"},
      {1, 2, 0, "mdlp1/2&"},
      {0, 0, 500, "mdlp&500&"},
      {3, 4, 1000, "mdlp3/4&1000&"},
      {0, 0, 12345678901234ull, "mdlp&12345678901234&"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::string text, message;
    EXPECT_EQ(medicinesItemText(r.numerator, r.denominator, r.subsidy, text, message), 0u);
    EXPECT_EQ(text, r.text);
  }
}

// Base data for the attribute tests; the two-digit year, month and day come out as "dd211118".
MedicineData prescription() {
  MedicineData m;
  m.dn = "12";
  m.year = 21;
  m.month = 11;
  m.day = 18;
  return m;
}

TEST(MedicinesAttribute, PairsOfBothFormats) {
  MedicineData m = prescription();
  // In the legacy format this flag changes the attribute's name, adding 3108805 to "mdlp", and
  // leaves the value alone.
  m.tr = true;
  MedicinesUserAttr legacy;
  std::string message;
  ASSERT_EQ(medicinesAttributeLegacy(m, legacy, message), 0u);
  EXPECT_EQ(legacy.name, "mdlp3108805");
  EXPECT_EQ(legacy.value, "dn12&dd211118&");

  m.tr = false;
  // "&" ends each field, so one inside the data is doubled: "A&B" becomes "A&&B".
  m.ps = "A&B";
  m.sid = "00000000105200";
  ASSERT_EQ(medicinesAttributeLegacy(m, legacy, message), 0u);
  EXPECT_EQ(legacy.name, "mdlp");
  EXPECT_EQ(legacy.value, "psA&&B&dn12&dd211118&sid00000000105200&");

  MedicinesIndustryAttr industry;
  // The same data in the newer format: the name moves into the value as "tm=mdlp", and keys are
  // joined to their data by "=".
  ASSERT_EQ(medicinesAttribute12(m, industry, message), 0u);
  EXPECT_EQ(industry.foivId, "020");
  EXPECT_EQ(industry.docDate, "14.12.2018");
  EXPECT_EQ(industry.docNumber, "1556&");
  EXPECT_EQ(industry.value, "tm=mdlp&ps=A&&B&dn=12&dd=211118&sid=00000000105200&");

  // Starting from empty data shows that unset fields are omitted, and that here the flag becomes a
  // "tr" field in the value.
  m = MedicineData{};
  m.tr = true;
  ASSERT_EQ(medicinesAttribute12(m, industry, message), 0u);
  EXPECT_EQ(industry.value, "tm=mdlp&tr=3108805&");
}

// A prescription number of ampersands doubles past the value's 256 characters: refused whole.
TEST(MedicinesAttribute, TextBeyondItsTagIsRefused) {
  MedicineData m = prescription();
  m.dn = std::string(200, '&');
  // Filled beforehand to prove that a refusal leaves the caller's output untouched.
  MedicinesUserAttr legacy{"kept", "kept"};
  std::string message;
  EXPECT_EQ(medicinesAttributeLegacy(m, legacy, message), 475u);
  EXPECT_EQ(legacy.value, "kept");
  EXPECT_NE(message.find("1086"), std::string::npos);
  MedicinesIndustryAttr industry;
  // Emptied so that the tag number found below can only come from the second call.
  message.clear();
  EXPECT_EQ(medicinesAttribute12(m, industry, message), 475u);
  EXPECT_TRUE(industry.value.empty());
  EXPECT_NE(message.find("1265"), std::string::npos);

  // The longest value that fits is kept whole.
  m.dn = std::string(256 - 12, 'x');  // "dn" + dn + "&" + "dd211118&"
  ASSERT_EQ(medicinesAttributeLegacy(m, legacy, message), 0u);
  EXPECT_EQ(legacy.value.size(), 256u);
  // One more character makes 257, so the limit of 256 is inclusive.
  m.dn.push_back('x');
  EXPECT_EQ(medicinesAttributeLegacy(m, legacy, message), 475u);
}

}  // namespace

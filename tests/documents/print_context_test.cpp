/*
 * Checks how text, label and value pairs, numbers and dates become tape lines of a fixed width,
 * and when the print device is told that a job begins or ends. The tests print through a
 * PrintContext into a TapeDevice, which records what it receives, and then compare the record. The
 * raw lines keep their padding, so they show the exact columns, while text() gives the lines
 * without trailing spaces. A job has to be begun before anything is printed, which the Tape helper
 * does on construction.
 */
#include "documents/print_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/tape.h"

using namespace fnstand;
using fnstand::testing::cp;
using fnstand::testing::TapeDevice;

namespace {

// The device is declared before ctx because members are built in that order: ctx takes the
// device's address and begin() already uses it inside the constructor.
struct Tape {
  explicit Tape(int width) : ctx(&device, width) { ctx.begin(); }
  TapeDevice device;
  PrintContext ctx;
};

}  // namespace

TEST(PrintContext, WidthIsClampedTo16To40) {
  // Both limits are tested on and outside the edge. Values between them pass unchanged, as 39
  // shows, and a negative request ends at 16 like any other small one.
  struct Case {
    int requested, width;
  } cases[] = {{10, 16}, {16, 16}, {32, 32}, {39, 39}, {40, 40}, {45, 40}, {-3, 16}};
  PrintContext ctx;
  for (const Case& c : cases) {
    ctx.set_width(c.requested);
    EXPECT_EQ(ctx.width(), c.width) << "requested " << c.requested;
  }
}

TEST(PrintContext, EveryLineIsExactlyTheWidth) {
  for (int width : {16, 32, 40}) {
    Tape t(width);
    // cp() turns the UTF-8 literal into one byte per character, so that the size of a line in
    // bytes equals its number of columns.
    t.ctx.print_text(Align::Centre, cp("Кассовый чек коррекции со словами"));
    t.ctx.print_pair("ИТОГ", "1.00");
    t.ctx.print_rule('~');
    for (const std::string& line : t.device.raw)
      EXPECT_EQ(line.size(), static_cast<std::size_t>(width)) << width;
  }
}

TEST(PrintContext, LayoutCases) {
  struct Case {
    const char* name;
    int width;
    Align align;
    // This is a std::string rather than a char pointer because one case holds a NUL inside its
    // five characters, which a pointer would cut off before the printer saw it.
    std::string text;
    // In the centre case, (16 - 3) / 2 = 6 spaces go before the text and the odd one falls on the
    // right, making 7. In the first right-aligned case, the 14 characters of the first line start
    // at column 2, and DD starts there as well.
    std::vector<std::string> lines;
  } cases[] = {
      {"exactly the width is one line", 16, Align::Left, "ABCDEFGHIJKLMNOP", {"ABCDEFGHIJKLMNOP"}},
      {"width + 1 without a space is cut at the width",
       16,
       Align::Left,
       "ABCDEFGHIJKLMNOPQ",
       {"ABCDEFGHIJKLMNOP", "Q               "}},
      {"wraps at the last space",
       16,
       Align::Left,
       "AAAA BBBB CCCC DDDD",
       {"AAAA BBBB CCCC  ", "DDDD            "}},
      {"a space at position 0 is no break",
       16,
       Align::Left,
       " ABCDEFGHIJKLMNOPQ",
       {" ABCDEFGHIJKLMNO", "PQ              "}},
      {"line breaks end lines and collapse",
       16,
       Align::Left,
       "AB\r\n\nCD",
       {"AB              ", "CD              "}},
      {"a NUL ends the text", 16, Align::Left, std::string("AB\0CD", 5), {"AB              "}},
      {"empty text is one empty line", 16, Align::Centre, "", {"                "}},
      {"centre uses integer division", 16, Align::Centre, "ABC", {"      ABC       "}},
      {"right keeps the first line's left edge",
       16,
       Align::Right,
       "AAAA BBBB CCCC DD",
       {"  AAAA BBBB CCCC", "  DD            "}},
      // A continuation longer than the first line starts further left.
      {"right continuation longer than the first",
       16,
       Align::Right,
       "AAAAAAAAAAAAAAA BBBBBBBBBBBBBBBB",
       {" AAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"}},
      // The literal rule: the break is at the last space also when a space follows the width.
      {"space right after the width",
       16,
       Align::Left,
       "AAAA BBBBBBBBBBB CC",
       {"AAAA            ", "BBBBBBBBBBB CC  "}},
  };
  for (const Case& c : cases) {
    Tape t(c.width);
    t.ctx.print_text(c.align, c.text);
    EXPECT_EQ(t.device.raw, c.lines) << c.name;
  }
}

TEST(PrintContext, PairCases) {
  struct Case {
    const char* name;
    int width;
    std::string label, value;
    // A pair shares a line when label, one space and value fit the width: 7 + 1 + 8 = 16 fits, 8 +
    // 1 + 8 = 17 does not. The e-mail pair needs 20 + 1 + 15 = 36 of 32 columns and is split.
    std::vector<std::string> lines;
  } cases[] = {
      {"label and value on one line", 32, "ИТОГ", "123.45", {"ИТОГ                      123.45"}},
      {"too long together: label, then value right",
       32,
       "ЭЛ. АДР. ОТПРАВИТЕЛЯ",
       "info@example.ru",
       {"ЭЛ. АДР. ОТПРАВИТЕЛЯ            ", "                 info@example.ru"}},
      {"exactly one space between fits", 16, "ABCDEFG", "12345678", {"ABCDEFG 12345678"}},
      {"no space left does not fit", 16, "ABCDEFGH", "12345678", {"ABCDEFGH        ", "        12345678"}},
      {"both trimmed", 16, "  AB  ", "  12  ", {"AB            12"}},
      {"empty value leaves the label alone", 16, "ABCDEFGHIJKLMNOP", "", {"ABCDEFGHIJKLMNOP"}},
      {"empty label right-aligns the value", 16, "", "ABCDEFGHIJKLMNOP", {"ABCDEFGHIJKLMNOP"}},
      // A wrapped value keeps the left edge of its first line.
      {"value over three lines",
       16,
       "АДРЕС",
       "ул. Ленина д. 1 кв. 2 подъезд 3",
       {"АДРЕС           ", " ул. Ленина д. 1", " кв. 2 подъезд 3"}},
  };
  for (const Case& c : cases) {
    Tape t(c.width);
    // Both the input and the expected lines are converted, so a Cyrillic letter counts as one
    // column on either side.
    t.ctx.print_pair(cp(c.label), cp(c.value));
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(cp(line));
    EXPECT_EQ(t.device.raw, expected) << c.name;
  }
}

TEST(PrintContext, NumbersDatesAndHex) {
  Tape t(32);
  // Amounts are whole kopecks: 12345 prints as 123.45, and 5 gets its leading zeros as 0.05.
  t.ctx.print_money(cp("ИТОГ"), 12345);
  t.ctx.print_money("M", 5);
  t.ctx.print_count("C", 0);
  // The first number is the count of decimals, so 2500 with 3 decimals prints as 2.500.
  t.ctx.print_fixed("Q", FvlnValue{3, 2500});
  t.ctx.print_padded(cp("ФП"), 10, 12345);
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x5f};
  EXPECT_EQ(t.ctx.print_hex("H", bytes, 3), rc::Ok);
  EXPECT_EQ(t.ctx.print_date(Align::Left, FnDateTime{2021, 11, 18, 9, 48}, true), rc::Ok);
  EXPECT_EQ(t.ctx.print_label_date("D", FnDateTime{2021, 1, 2, 3, 4}, false), rc::Ok);
  EXPECT_EQ(t.device.text(),
            "ИТОГ                      123.45\n"
            "M                           0.05\n"
            "C                              0\n"
            "Q                          2.500\n"
            "ФП                    0000012345\n"
            "H                         00AB5F\n"
            "18.11.21 09:48\n"
            "D                       02.01.21\n");
}

TEST(PrintContext, RefusalsPrintNothing) {
  Tape t(32);
  // One byte more than print_hex accepts; the call with 20 of the same bytes further down
  // succeeds.
  std::uint8_t bytes[21] = {};
  EXPECT_EQ(t.ctx.print_hex("H", bytes, 21), rc::BadParameters);
  EXPECT_EQ(t.ctx.print_date(Align::Left, FnDateTime{1999, 12, 31, 0, 0}, true), rc::BadDateTime);
  EXPECT_EQ(t.ctx.print_label_date("D", FnDateTime{}, true), rc::BadDateTime);
  EXPECT_EQ(t.ctx.print_hex("H", bytes, 20), rc::Ok);
  // The total of three also proves that the refused calls above left no partial line, not even a
  // label.
  EXPECT_EQ(t.device.lines.size(), 3u);  // the label, then 40 digits over two lines
}

TEST(PrintContext, DeviceCalledAtTheOutermostPairOnly) {
  TapeDevice device;
  PrintContext ctx(&device, 16);
  ASSERT_EQ(ctx.begin(), rc::Ok);
  ASSERT_EQ(ctx.begin(), rc::Ok);
  ctx.print_text(Align::Left, "A");
  // This closes the inner pair only. The context counts the nesting, so a document can be printed
  // inside a larger job without ending it.
  EXPECT_EQ(ctx.end(), rc::Ok);
  EXPECT_EQ(device.ends, 0);
  EXPECT_EQ(ctx.end(), rc::Ok);
  EXPECT_EQ(device.begins, 1);
  EXPECT_EQ(device.ends, 1);
  EXPECT_TRUE(device.last_end_printed);
  EXPECT_EQ(ctx.end(), rc::Ok);  // unbalanced: nothing more
  EXPECT_EQ(device.ends, 1);

  // A job that printed nothing tells the device so (no paper feed).
  ASSERT_EQ(ctx.begin(), rc::Ok);
  EXPECT_EQ(ctx.end(), rc::Ok);
  EXPECT_FALSE(device.last_end_printed);

  // A device that refuses to begin leaves the depth alone.
  device.begin_result = rc::AdapterNoPrinter;
  EXPECT_EQ(ctx.begin(), rc::AdapterNoPrinter);
  // A depth left at 1 would make the next begin() look nested, and the device would not be asked
  // again.
  EXPECT_EQ(ctx.depth(), 0);
}

TEST(PrintContext, NoDeviceRefusesBeginAndEnd) {
  PrintContext ctx;
  EXPECT_EQ(ctx.begin(), rc::NoPrintDevice);
  EXPECT_EQ(ctx.end(), rc::NoPrintDevice);
  ctx.print_text(Align::Left, "nothing to print on");  // no crash
}

TEST(PrintContext, RulesGoToTheRuleOperation) {
  Tape t(16);
  t.ctx.print_rule('~');
  // The rule is counted by the device as an operation of its own and still arrives as a full line
  // of 16 characters.
  EXPECT_EQ(t.device.rules, 1);
  EXPECT_EQ(t.device.raw, std::vector<std::string>{"~~~~~~~~~~~~~~~~"});
}

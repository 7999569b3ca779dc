/*
 * Builds element bytes by hand, runs them through the trace functions and compares the result code
 * and the exact printed text. Most tests go through three small wrappers that collect the output
 * in a StringOut and turn its cp1251 text into UTF-8, so expectations can be written as ordinary
 * literals. Input strings go the other way, from cp1251 to the cp866 that text values hold.
 * Failure cases check the text as well as the code, because lines traced before an error stay in
 * the output. The last tests cover the message header dump and the copying of tag names into a
 * caller's buffer.
 */
#include "tlv/trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "tlv/dictionary.h"
#include "trace_support.h"

using namespace fnstand;
using namespace fnstand::trace_test;

namespace {

// Expected STLV headers are built from this line, which stands both above and below them, so a
// change to the printed width is made here once.
const std::string kRule = std::string(70, '~') + "\n";
// One nesting level. Depth n is n times 11 spaces, and the code line under a 1162 element is
// indented by one such step too.
const std::string kIndent(11, ' ');

// Records every piece as it was written.
class PieceOut final : public TextOut {
 public:
  // Makes an owned string of each piece, so the record stays valid whatever happens to the
  // caller's view after the call.
  void write(std::string_view piece) override { pieces.emplace_back(piece); }
  std::vector<std::string> pieces;
};

// The text is filled in on failure too, which lets a test check what was printed before the error.
struct Traced {
  ResultCode rc;
  std::string text;  // UTF-8
};

// For single elements and short runs. An element with a 1100-byte value is refused here with
// TlvLogic, so the long-value tests use document() instead.
Traced block(const Bytes& bytes) {
  StringOut out;
  const ResultCode rc = trace_block(out, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return {rc, utf8_from_cp1251(out.text())};
}

// Takes either one container or a run of plain elements. A container that doesn't fit its bytes
// gives TlvFormat before anything is printed.
Traced document(const Bytes& bytes) {
  StringOut out;
  const ResultCode rc = trace_document(out, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return {rc, utf8_from_cp1251(out.text())};
}

// Takes container records laid back to back, as in a file; a plain element between them is an
// error, unlike in document().
Traced documents(const Bytes& bytes) {
  StringOut out;
  const ResultCode rc = trace_documents(out, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return {rc, utf8_from_cp1251(out.text())};
}

// The argument must already be cp1251, as the _cpv literals are; a plain UTF-8 literal with
// Cyrillic letters would come out wrong.
Bytes cp866(std::string_view cp1251) {
  std::string s = cp1251_to_cp866(cp1251);
  return Bytes(s.begin(), s.end());
}

// 1162 with a kind pair and the code bytes after it.
Bytes product_code(std::uint8_t b0, std::uint8_t b1, const Bytes& rest) {
  // The pair counts towards the value's length: with a six-byte rest the value is 8 bytes, the
  // shortest for which these tests expect a code line.
  return element(1162, cat({{b0, b1}, rest}));
}

// The number is big-endian, unlike tags and lengths: 0x0430A755974E is 4607012345678, which is
// printed without the leading zero.
const Bytes kGtin13 = {0x04, 0x30, 0xA7, 0x55, 0x97, 0x4E};  // 04607012345678

}  // namespace

TEST(TraceElement, OneLinePerType) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  };
  // Pieces shared by the 1162 cases: the byte dump goes between them, and the decoded line, if
  // there is one, follows on its own line.
  const std::string code = "tag [1162] ";
  const std::string code_name = " \"код товара\" \n";
  // Numbers are little-endian: 10 27 is 0x2710, or 10000. An FVLN's first byte is the count of
  // decimals, so 03 E8 03 is 1000 with three decimals, 1.000. The time 0x61962150 is 1637228880
  // seconds since 1970, printed with no zone shift and no zero before the 9. A value whose length
  // doesn't suit its type falls back to the ARRAY form with rc still Ok. Spaces before the quote
  // and the line's end are part of the format.
  const Case cases[] = {
      {"byte", element(1055, {0x01}), "tag [1055] BYTE = <1> \"применяемая система налогообложения\" \n"},
      {"int16", element(1213, {0x10, 0x27}), "tag [1213] INT16 = <10000> \"ресурс ключей ФП\" \n"},
      {"int32", element(1040, {0xFF, 0xFF, 0xFF, 0xFF}),
       "tag [1040] INT32 = <4294967295> \"порядковый номер фискального документа\" \n"},
      {"time without padding", element(1012, {0x50, 0x21, 0x96, 0x61}),
       "tag [1012] TIME = <18/11/2021 9:48> \"дата, время\" \n"},
      {"vln of length 0", element(1020, {}), "tag [1020] VLN  = <0> \"ИТОГ\" \n"},
      {"vln of 8 bytes", element(1020, Bytes(8, 0xFF)),
       "tag [1020] VLN  = <18446744073709551615> \"ИТОГ\" \n"},
      {"fvln 1.000", element(1023, {0x03, 0xE8, 0x03}), "tag [1023] FVLN = <1.000> \"количество\" \n"},
      {"fvln without point", element(1023, {0x00, 0x05}), "tag [1023] FVLN = <5> \"количество\" \n"},
      {"ascii from cp866", element(1030, {0xF0, 0xAB, 0xAA, 0xA0, 0x20, 0xFC, 0x35}),
       "tag [1030] ASCII <Ёлка №5> \"наименование товара\" \n"},
      {"ascii empty", element(1030, {0x00}), "tag [1030] ASCII <> \"наименование товара\" \n"},
      {"fiscal sign as bytes", element(1077, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}),
       "tag [1077] ARRAY[6] 00 11 22 aa bb cc  \"фискальный признак документа\" \n"},
      {"unknown tag", element(1500, {0x01, 0x02}), "tag [1500] ARRAY[2] 01 02  \"неизвестный тег\" \n"},
      {"unknown tag below 1000 starts a new paragraph", element(500, {0xAB}),
       "\ntag [0500] ARRAY[1] ab  \"неизвестный тег\" \n"},
      {"byte of length 2 shows its bytes", element(1055, {0x01, 0x02}),
       "tag [1055] ARRAY[2] 01 02  \"применяемая система налогообложения\" \n"},
      {"vln of 9 bytes shows its bytes", element(1020, Bytes(9, 0x01)),
       "tag [1020] ARRAY[9] 01 01 01 01 01 01 01 01 01  \"ИТОГ\" \n"},
      {"empty fvln shows its bytes", element(1023, {}), "tag [1023] ARRAY[0]  \"количество\" \n"},
      {"empty stlv", element(1084, {}),
       kRule + "tag [1084] STLV len[0] \"дополнительный реквизит пользователя\" \n" + kRule},
      {"stlv with children one level in",
       element(1084, cat({element(1085, cp866("Цвет"_cpv)), element(1086, cp866("синий"_cpv))})),
       kRule + "tag [1084] STLV len[17] \"дополнительный реквизит пользователя\" \n" + kRule + kIndent +
           "tag [1085] ASCII <Цвет> \"наименование дополнительного реквизита пользователя\" \n" + kIndent +
           "tag [1086] ASCII <синий> \"значение дополнительного реквизита пользователя\" \n"},
      {"E13 without the leading zero", product_code(0x45, 0x0D, kGtin13),
       code + "ARRAY[8] 45 0d 04 30 a7 55 97 4e " + code_name + kIndent + "E13 4607012345678\n"},
      {"E8", product_code(0x45, 0x08, {0x00, 0x00, 0x02, 0xBE, 0xF9, 0x6B}),
       code + "ARRAY[8] 45 08 00 00 02 be f9 6b " + code_name + kIndent + "E8 46070123\n"},
      {"ITF-14", product_code(0x49, 0x0E, {0x0D, 0x48, 0xF5, 0xC8, 0x37, 0x4B}),
       code + "ARRAY[8] 49 0e 0d 48 f5 c8 37 4b " + code_name + kIndent + "ITF-14 14607012345675\n"},
      {"DM with its serial", product_code('D', 'M', cat({kGtin13, text_bytes("5Ab!")})),
       code + "ARRAY[12] 44 4d 04 30 a7 55 97 4e 35 41 62 21 " + code_name + kIndent +
           "DM 4607012345678  5Ab!\n"},
      {"RF", product_code('R', 'F', text_bytes("E2003412")),
       code + "ARRAY[10] 52 46 45 32 30 30 33 34 31 32 " + code_name + kIndent + "RF E2003412\n"},
      {"not identified", product_code(0x00, 0x00, text_bytes("qwerty")),
       code + "ARRAY[8] 00 00 71 77 65 72 74 79 " + code_name + kIndent + "Not identified qwerty\n"},
      {"PDF417", product_code(0xC5, 0x14, text_bytes("22N0000")),
       code + "ARRAY[9] c5 14 32 32 4e 30 30 30 30 " + code_name + kIndent + "PDF417 22N0000\n"},
      {"EGAIS 3.0", product_code(0xC5, 0x1E, text_bytes("136402")),
       code + "ARRAY[8] c5 1e 31 33 36 34 30 32 " + code_name + kIndent + "EGAIS 3.0 136402\n"},
      {"rest cut at 32 bytes", product_code('R', 'F', text_bytes(std::string(40, 'x'))),
       code + "ARRAY[42] 52 46" +
           [] {
             std::string s;
             // The letter x is 0x78. The dump shows all 40 of them, while the decoded line below
             // stops at 32.
             for (int i = 0; i < 40; ++i) s += " 78";
             return s;
           }() +
           " " + code_name + kIndent + "RF " + std::string(32, 'x') + "\n"},
      {"rest ends at a zero byte", product_code('R', 'F', {'a', 'b', 0x00, 'c', 'd', 'e'}),
       code + "ARRAY[8] 52 46 61 62 00 63 64 65 " + code_name + kIndent + "RF ab\n"},
      {"other kind: no code line", product_code(0x12, 0x34, kGtin13),
       code + "ARRAY[8] 12 34 04 30 a7 55 97 4e " + code_name},
      {"seven bytes: no code line", element(1162, {0x45, 0x0D, 0x04, 0x30, 0xA7, 0x55, 0x97}),
       code + "ARRAY[7] 45 0d 04 30 a7 55 97 " + code_name},
  };
  // EXPECT rather than ASSERT, so one wrong case doesn't hide those after it; the name in the
  // message tells which one it was.
  for (const Case& c : cases) {
    const Traced t = block(c.bytes);
    EXPECT_EQ(t.rc, rc::Ok) << c.name;
    EXPECT_EQ(t.text, c.expected) << c.name;
  }
}

TEST(TraceElement, LongValuesPrintWhatFitsTheValueBuffer) {
  // One element longer than the 1024-byte value buffer, in a block that holds it whole.
  const Traced ascii = document(element(1030, Bytes(1500, 'A')));
  EXPECT_EQ(ascii.rc, rc::Ok);
  // The text stops at 1024 characters with no mark of the cut, and the result is still Ok.
  EXPECT_EQ(ascii.text, "tag [1030] ASCII <" + std::string(1024, 'A') + "> \"наименование товара\" \n");

  Bytes value(1100);
  // The bytes count up and wrap after 255, so a dump that skipped or repeated a byte would not
  // match.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
  const Traced array = document(element(1077, value));
  EXPECT_EQ(array.rc, rc::Ok);
  std::string hex;
  for (std::size_t i = 0; i < 1024; ++i) {
    // Two hex digits, a space and the terminating zero fill this exactly.
    char b[4];
    std::snprintf(b, sizeof b, "%02x ", value[i]);
    hex += b;
  }
  // The brackets give the full length, 1100, though only 1024 bytes are dumped. The last byte's
  // own space and the one before the quote make two in a row.
  EXPECT_EQ(array.text, "tag [1077] ARRAY[1100] " + hex + " \"фискальный признак документа\" \n");

  // A DM code longer than the buffer: its serial is cut at the buffer's end.
  const Traced dm = document(product_code('D', 'M', cat({kGtin13, Bytes(1200, 'S')})));
  EXPECT_EQ(dm.rc, rc::Ok);
  // The kind pair and the number take 8 of the 1024 bytes, which leaves 1016 for the serial. The
  // 32-byte cut seen with RF does not apply to it.
  EXPECT_NE(dm.text.find("DM 4607012345678  " + std::string(1016, 'S') + "\n"), std::string::npos);
}

TEST(TraceElement, PiecesAsTheChannelAssemblesThem) {
  // Each byte of an ARRAY is its own piece, so the pane wraps a long value past 120 characters.
  PieceOut out;
  const Bytes bytes = element(1077, {0x01, 0xAB});
  // ASSERT, because the pieces mean little if the trace failed.
  ASSERT_EQ(trace_block(out, bytes.data(), static_cast<std::uint32_t>(bytes.size())), rc::Ok);
  const std::vector<std::string> expected = {"tag [1077] ", "ARRAY[2] ", "01 ", "ab ",
                                             " \"" + std::string(tag_info(1077).name) + "\" \n"};
  // Compared as raw pieces, without conversion to UTF-8, since the boundaries between writes are
  // what matters here and joined text would hide them.
  EXPECT_EQ(out.pieces, expected);
}

TEST(TraceElement, NestingDeeperThan16LevelsIsRefused) {
  // Builds from the inside out: each turn wraps what is there in one more STLV, so the text
  // element ends up at depth equal to levels.
  auto chain = [](int levels) {
    Bytes inner = element(1030, {'x'});
    for (int i = 0; i < levels; ++i) inner = element(1084, inner);
    return inner;
  };
  // 16 STLVs put the text at depth 16: still traced.
  const Traced ok = block(chain(16));
  EXPECT_EQ(ok.rc, rc::Ok);
  EXPECT_NE(ok.text.find(std::string(16 * 11, ' ') + "tag [1030] ASCII <x>"), std::string::npos);
  // One more is refused after its header, with what was printed so far kept.
  const Traced deep = block(chain(17));
  EXPECT_EQ(deep.rc, rc::TlvFormat);
  EXPECT_EQ(deep.text.find("tag [1030]"), std::string::npos);
  // The 17th STLV sits at depth 16 and holds only the text element: 4 header bytes and one letter,
  // hence len[5]. Its header is printed, its content is not.
  EXPECT_NE(deep.text.find(std::string(16 * 11, ' ') + "tag [1084] STLV len[5]"), std::string::npos);
  // A crafted block nesting thousands of levels ends the same way instead of exhausting the stack.
  Bytes crafted = element(1084, {});
  // Each turn adds a 4-byte header, so 16000 turns give 64004 bytes. The size check keeps the
  // value within the 16-bit length field, which would otherwise wrap and break the nesting.
  for (int i = 0; i < 16000 && crafted.size() + 4 <= 0xFFFF; ++i) crafted = element(1084, crafted);
  EXPECT_EQ(document(crafted).rc, rc::TlvFormat);
}

// A value that runs past its block or parent gives TlvLogic; fewer than the four header bytes
// gives TlvFormat. In both cases the lines of earlier elements stay in the text.
TEST(TraceBlock, Failures) {
  struct Case {
    const char* name;
    Bytes bytes;
    ResultCode rc;
    std::string text;
  };
  const Bytes byte_line = element(1055, {0x01});
  const std::string byte_text = "tag [1055] BYTE = <1> \"применяемая система налогообложения\" \n";
  // 1F 04 is tag 1055, so those cases break off inside an otherwise valid header. In the child
  // case the STLV itself fits, so its header is printed before the child's length of 9 is found to
  // exceed the single byte left.
  const Case cases[] = {
      {"empty block", {}, rc::Ok, ""},
      {"zero tag ends the data", cat({byte_line, {0, 0, 0, 0}}), rc::Ok, byte_text},
      {"first element past the end", cat({le16(1055), le16(5), {1}}), rc::TlvLogic, ""},
      {"later element past the end", cat({byte_line, le16(1055), le16(5), {1}}), rc::TlvLogic, byte_text},
      {"child past its STLV", element(1084, cat({le16(1085), le16(9), {'a'}})), rc::TlvLogic,
       kRule + "tag [1084] STLV len[5] \"дополнительный реквизит пользователя\" \n" + kRule},
      {"placeholder length of an open STLV", cat({le16(1084), le16(0xFFFF), byte_line}), rc::TlvLogic, ""},
      {"element larger than the drive window", element(1077, Bytes(1100, 0)), rc::TlvLogic, ""},
      {"header cut short", {0x1F, 0x04, 0x01}, rc::TlvFormat, ""},
      {"one byte", {0x1F}, rc::TlvFormat, ""},
      {"later header cut short", cat({byte_line, {0x1F, 0x04}}), rc::TlvFormat, byte_text},
  };
  for (const Case& c : cases) {
    const Traced t = block(c.bytes);
    EXPECT_EQ(t.rc, c.rc) << c.name;
    EXPECT_EQ(t.text, c.text) << c.name;
  }
}

TEST(TraceDocument, ContainerHeaderThenChildrenOneLevelIn) {
  // Two children of 4 + 4 bytes each make the len[16] expected below. The blank line before the
  // header comes from the tag being below 1000.
  const Bytes doc = element(21, cat({element(1040, {7, 0, 0, 0}), element(1097, {0, 0, 0, 0})}));
  const Traced t = document(doc);
  EXPECT_EQ(t.rc, rc::Ok);
  EXPECT_EQ(t.text, "\n" + kRule + "tag [0021] STLV len[16] \"Отчет о текущем состоянии расчетов\" \n" +
                        kRule + kIndent +
                        "tag [1040] INT32 = <7> \"порядковый номер фискального документа\" \n" + kIndent +
                        "tag [1097] INT32 = <0> \"количество непереданных документов ФД\" \n");
  // An empty container prints its header only.
  const Traced empty = document(element(5, {}));
  EXPECT_EQ(empty.rc, rc::Ok);
  EXPECT_EQ(empty.text, "\n" + kRule + "tag [0005] STLV len[0] \"Отчет о закрытии смены\" \n" + kRule);
  // Plain elements are traced at the top level, every one of them.
  const Traced plain = document(cat({element(1040, {7, 0, 0, 0}), element(1055, {1})}));
  EXPECT_EQ(plain.rc, rc::Ok);
  EXPECT_EQ(plain.text,
            "tag [1040] INT32 = <7> \"порядковый номер фискального документа\" \n"
            "tag [1055] BYTE = <1> \"применяемая система налогообложения\" \n");
}

// Trouble with the container itself is TlvFormat and prints nothing. Trouble inside a container
// that fits is TlvLogic and comes after its header has been printed.
TEST(TraceDocument, Failures) {
  struct Case {
    const char* name;
    Bytes bytes;
    ResultCode rc;
    bool prints;
  };
  const Bytes doc = element(3, cat({element(1040, {7, 0, 0, 0}), element(1055, {1})}));
  Bytes oversized = doc;
  // Low byte of the length. The real content is 8 + 5 = 13 bytes, and the high byte is already
  // zero.
  oversized[2] = 0x40;  // claims 64 bytes
  Bytes cut = doc;
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"container claims more than the block", oversized, rc::TlvFormat, false},
      {"container cut short", cut, rc::TlvFormat, false},
      {"header cut short", {0x03, 0x00, 0x10}, rc::TlvFormat, false},
      {"placeholder length", cat({le16(3), le16(0xFFFF)}), rc::TlvFormat, false},
      {"element inside overruns the container",
       element(3, cat({element(1040, {7, 0, 0, 0}), le16(1055), le16(3), {1}})), rc::TlvLogic, true},
  };
  for (const Case& c : cases) {
    const Traced t = document(c.bytes);
    EXPECT_EQ(t.rc, c.rc) << c.name;
    // Only whether anything was printed is checked here, not the wording.
    EXPECT_EQ(!t.text.empty(), c.prints) << c.name;
  }
}

// A record is checked whole before any of it is printed: when the second is cut short, the text
// ends with the first record and lacks even the second one's header.
TEST(TraceDocuments, RecordsBackToBackAndTheirFailures) {
  const Bytes open_shift = element(2, element(1038, {3, 0, 0, 0}));
  const Bytes close_shift = element(5, element(1038, {3, 0, 0, 0}));
  const std::string open_text = "\n" + kRule + "tag [0002] STLV len[8] \"Отчет об открытии смены\" \n" +
                                kRule + kIndent + "tag [1038] INT32 = <3> \"номер смены\" \n";
  const std::string close_text = "\n" + kRule + "tag [0005] STLV len[8] \"Отчет о закрытии смены\" \n" +
                                 kRule + kIndent + "tag [1038] INT32 = <3> \"номер смены\" \n";
  struct Case {
    const char* name;
    Bytes bytes;
    ResultCode rc;
    std::string text;
  };
  // Loses the last byte of the second record's value, so its header is intact but claims one byte
  // too many.
  Bytes second_cut = cat({open_shift, close_shift});
  second_cut.pop_back();
  // Three of the four header bytes.
  Bytes second_header_cut = cat({open_shift, {0x05, 0x00, 0x08}});
  // Zero bytes after the last record end the data normally, while a tag such as 1038 in a record's
  // place is an error. The oversized case claims 256 bytes where 8 follow.
  const Case cases[] = {
      {"two records", cat({open_shift, close_shift}), rc::Ok, open_text + close_text},
      {"one record", open_shift, rc::Ok, open_text},
      {"empty file", {}, rc::Ok, ""},
      {"zero padding after the records", cat({open_shift, Bytes(8, 0)}), rc::Ok, open_text},
      {"record tag above 100", cat({open_shift, element(1038, {3, 0, 0, 0})}), rc::TlvFormat, open_text},
      {"second record cut short", second_cut, rc::TlvFormat, open_text},
      {"second header cut short", second_header_cut, rc::TlvFormat, open_text},
      {"first record oversized", cat({le16(2), le16(0x100), element(1038, {3, 0, 0, 0})}), rc::TlvFormat, ""},
      {"first header cut short", {0x02, 0x00, 0x08}, rc::TlvFormat, ""},
      {"two bytes of a record", {0x02, 0x00}, rc::TlvFormat, ""},
  };
  for (const Case& c : cases) {
    const Traced t = documents(c.bytes);
    EXPECT_EQ(t.rc, c.rc) << c.name;
    EXPECT_EQ(t.text, c.text) << c.name;
  }
}

TEST(TraceDocuments, MoreThanOneBlockWindowOfRecords) {
  // Records past the first 64 KB come from later windows of the same reader.
  Bytes file;
  int count = 0;
  // A record is 4 + 8 + 904 = 916 bytes, so the loop stops at 219 records, 200604 bytes. 65536 is
  // not a multiple of 916: the 72nd record straddles the first 64 KB and must be neither lost nor
  // traced twice.
  while (file.size() < 200000) {
    file = cat({file, element(3, cat({element(1040, {static_cast<std::uint8_t>(count), 0, 0, 0}),
                                      element(1030, Bytes(900, 'z'))}))});
    ++count;
  }
  StringOut out;
  ASSERT_EQ(trace_documents(out, file.data(), static_cast<std::uint32_t>(file.size())), rc::Ok);
  std::size_t headers = 0;
  // The pattern is plain ASCII, so the cp1251 text can be searched without conversion.
  for (std::size_t p = out.text().find("tag [0003]"); p != std::string::npos;
       p = out.text().find("tag [0003]", p + 1))
    ++headers;
  EXPECT_EQ(headers, static_cast<std::size_t>(count));
}

TEST(TraceMessage, HeaderDumpForms) {
  // Length and CRC are little-endian, so CD AB prints as ABCD. The bytes from 17 on are
  // big-endian: 01 02 03 is 66051.
  Bytes header(32, 0);
  header[0] = 0x40;  // length 64
  header[2] = 0xCD;
  header[3] = 0xAB;
  header[4] = 0xA5;
  header[5] = 3;
  header[6] = 1;
  header[7] = 2;
  const Bytes number = {0x99, 0x99, 0x07, 0x89, 0x01, 0x23, 0x45, 0x6F};
  // Fills bytes 9 to 16, which are printed as hex digits in the order they stand.
  std::copy(number.begin(), number.end(), header.begin() + 9);
  header[17] = 0x01;
  header[18] = 0x02;
  header[19] = 0x03;
  const std::string common =
      "\nЗаголовок сообщения:\n"
      "Длина:               64\n"
      "CRC 16:              ABCD\n"
      "Тип сообщения:       A5\n"
      "Тип ФД:              3\n"
      "Версия к.протокола:  1\n"
      "Флаги обработки:     2\n";
  const std::string numbers =
      "Номер ФН:            999907890123456F\n"
      "Номер ФД:            66051\n";
  struct Case {
    const char* name;
    std::uint8_t byte8, byte24;
    std::string expected;
  };
  // Byte 8 picks the form. When it is zero, the protection flags come from byte 24; otherwise byte
  // 8 is itself the flags and byte 24 is ignored, as the last case shows with 0xEC there and a
  // plain result. Only the first form prints the two extra lines.
  const Case cases[] = {
      {"second form, plain", 0x00, 0x00, common + "Флаги к.защиты:      0 (без шифрации)\n" + numbers + "\n"},
      {"second form, encrypted", 0x00, 0xEC,
       common + "Флаги к.защиты:      ec (с шифрацией)\n" + numbers + "\n"},
      {"first form, encrypted", 0x99, 0x00,
       common + "Флаги к.защиты:      99 (с шифрацией)\n" + numbers +
           "Серия:               258\nДлина подписываемая: 772\n\n"},
      {"first form, plain", 0x01, 0xEC,
       common + "Флаги к.защиты:      1 (без шифрации)\n" + numbers +
           "Серия:               258\nДлина подписываемая: 772\n\n"},
  };
  for (const Case& c : cases) {
    Bytes h = header;
    h[8] = c.byte8;
    h[24] = c.byte24;
    // Big-endian pairs: 0x0102 is 258 and 0x0304 is 772. They are set for all cases, so the second
    // form is also shown to leave them out.
    h[28] = 0x01;
    h[29] = 0x02;
    h[30] = 0x03;
    h[31] = 0x04;
    StringOut out;
    // A header alone is a message with an empty document.
    EXPECT_EQ(trace_message(out, h.data(), 32), rc::Ok) << c.name;
    EXPECT_EQ(utf8_from_cp1251(out.text()), c.expected) << c.name;
  }
  StringOut out;
  // One byte short of a header: refused before anything is written.
  EXPECT_EQ(trace_message(out, header.data(), 31), kTraceTooShort);
  EXPECT_EQ(out.text(), "");
}

TEST(TagName, CopiesWithinCapacity) {
  char buf[64];
  EXPECT_EQ(tag_name(1012, buf, sizeof buf), rc::Ok);
  EXPECT_EQ(std::string(buf), "дата, время"_cpv);
  // A tag with no entry still gives Ok and the fallback name, so the result code can't be used to
  // tell whether a tag is known.
  EXPECT_EQ(tag_name(4321, buf, sizeof buf), rc::Ok);
  EXPECT_EQ(std::string(buf), "неизвестный тег"_cpv);
  char small[6];
  std::memset(small, '#', sizeof small);
  // The capacity includes the terminating zero: 5 leaves room for four cp1251 letters, one byte
  // each. A cut name is still Ok.
  EXPECT_EQ(tag_name(1012, small, 5), rc::Ok);
  EXPECT_EQ(std::string(small), std::string("дата, время"_cpv.substr(0, 4)));
  // The array is one byte larger than the capacity passed, so a write past the limit would
  // overwrite this mark.
  EXPECT_EQ(small[5], '#');
}

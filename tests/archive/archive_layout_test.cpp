// Layouts of the archive, registration and counter commands over a scripted link: exact
// answer sizes and one byte short, the 44h checks, the retried compact reads on a fake clock,
// the 43h button lines, and the 47h read that a drive tries to run past the report's limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/archive_lines.h"
#include "commands/counters.h"
#include "commands/scripted_drive.h"
#include "documents/print_context.h"
#include "operations/archive_reading.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::counting;
using testing::ScriptedDrive;

// One fixed-size command for the loop below. `run` hides the command's own arguments and answer
// structure, so rows with unrelated signatures share one check. `size` is the complete answer,
// because the loop also sends `size - 1` bytes and expects a refusal.
struct FixedRow {
  const char* name;
  std::size_t size;
  std::function<ResultCode(DriveLink&)> run;
};

// The 43h calls appear twice with the same arguments because the decoder picks the layout from the
// answer's size: 47 or 60 bytes for the current totals, 48 or 64 for totals by registration
// number. One byte short of 48 is 47, a valid size for the current totals, so that row also proves
// the two families are kept apart.
std::vector<FixedRow> fixed_rows() {
  return {
      {"41h", 27,
       [](DriveLink& l) {
         OfdAnswer a;
         return GetReqOFD_Answer(l, 5, a);
       }},
      {"43h current 47", 47,
       [](DriveLink& l) {
         RegTotals t;
         return GetFiskCurrTotal(l, t);
       }},
      {"43h current 60", 60,
       [](DriveLink& l) {
         RegTotals t;
         return GetFiskCurrTotal(l, t);
       }},
      {"43h by number 48", 48,
       [](DriveLink& l) {
         RegTotals t;
         return GetFiskTotal(l, 1, t);
       }},
      {"43h by number 64", 64,
       [](DriveLink& l) {
         RegTotals t;
         return GetFiskTotal(l, 1, t);
       }},
      {"45h", 4,
       [](DriveLink& l) {
         DocRoot r;
         return GetReqDocRootTLV(l, 1, r);
       }},
      {"36h", 354,
       [](DriveLink& l) {
         FullCounters c;
         return GetReqFullCnt(l, 0, c);
       }},
      {"37h", 42,
       [](DriveLink& l) {
         DocumentCounts c;
         return GetReqNumCnt(l, 1, c);
       }},
      {"38h", 86,
       [](DriveLink& l) {
         OperationCounters86 c;
         return GetReqOperCnt(l, 0, 2, c);
       }},
      {"39h", 44,
       [](DriveLink& l) {
         UnsentCounters c;
         return GetReqUnsentCnt(l, c);
       }},
  };
}

TEST(ArchiveLayout, FixedAnswersOfExactSizeOnlyOneByteShortIs451) {
  for (const FixedRow& row : fixed_rows()) {
    SCOPED_TRACE(row.name);
    // A separate drive for each call keeps an answer left unread by one from being taken by the
    // other.
    ScriptedDrive exact;
    exact.answer(0x00, counting(row.size));
    EXPECT_EQ(row.run(exact.link), rc::Ok);
    ScriptedDrive shorter;
    shorter.answer(0x00, counting(row.size - 1));
    EXPECT_EQ(row.run(shorter.link), rc::FrameFormat);
  }
}

TEST(ArchiveLayout, RegistrationTotalsFieldsOfEachLayout) {
  // 64 bytes of registration N: extra mode at 39, OFD INN 40-51, reason 52, FD 56, FP 60.
  Bytes b(64, ' ');
  // Year, month, day, hour, minute. The rest of the buffer is spaces, so a numeric field read from
  // an offset not filled here comes out as 20h bytes instead of a plausible zero.
  const Bytes head = {24, 3, 15, 10, 30};
  std::copy(head.begin(), head.end(), b.begin());
  b[37] = 0x03;
  b[38] = 0x11;
  b[39] = 0x05;
  // The 32-bit fields are stored low byte first: 1234 is 04D2h and goes in as D2 04 00 00.
  for (int i = 0; i < 4; ++i) {
    b[52 + i] = static_cast<std::uint8_t>(0x12 >> (8 * i));
    b[56 + i] = static_cast<std::uint8_t>(1234u >> (8 * i));
    b[60 + i] = static_cast<std::uint8_t>(987654321u >> (8 * i));
  }
  RegTotals t;
  // The flag says the totals were asked for by registration number. It is needed besides the size,
  // as the two refusals at the end show: 60 bytes fail with it set and 48 fail with it clear.
  ASSERT_EQ(decode_reg_totals(b.data(), b.size(), true, t), rc::Ok);
  EXPECT_EQ(t.layout, RegTotalsLayout::Number64);
  EXPECT_EQ(t.taxation, 0x03);
  EXPECT_EQ(t.work_mode, 0x11);
  EXPECT_EQ(t.extra_mode, 0x05);
  EXPECT_EQ(t.reason_code, 0x12u);
  EXPECT_EQ(t.document_number, 1234u);
  EXPECT_EQ(t.fiscal_sign, 987654321u);
  // The current layouts are not registration-number ones and the other way round.
  EXPECT_EQ(decode_reg_totals(b.data(), 60, true, t), rc::FrameFormat);
  EXPECT_EQ(decode_reg_totals(b.data(), 48, false, t), rc::FrameFormat);
}

TEST(ArchiveLayout, RequestsCarryTheirFields) {
  ScriptedDrive d;
  d.answer(0x00, counting(4));
  DocRoot root;
  ASSERT_EQ(GetReqDocRootTLV(d.link, 0x01020304, root), rc::Ok);
  EXPECT_EQ(d.command(0), 0x45);
  EXPECT_EQ(d.data(0), (Bytes{0x04, 0x03, 0x02, 0x01}));
  // The type is the first two answer bytes, low byte first: the counting bytes 00 01 give 0100h.
  EXPECT_EQ(root.type, 0x0100);
  d.answer(0x00);
  ASSERT_EQ(GetFiskParamRootTLV(d.link, 3), rc::Ok);
  // The root request is an ordinary 44h with tag FFFFh in place of a parameter's tag: one byte of
  // registration number, then the tag.
  EXPECT_EQ(d.data(1), (Bytes{0x03, 0xFF, 0xFF}));
  OperationCounters86 c;
  d.answer(0x00, counting(86));
  ASSERT_EQ(GetReqOperCnt(d.link, 1, 4, c), rc::Ok);
  EXPECT_EQ(d.data(2), (Bytes{0x01, 0x04}));
  // Operation type 0 never reaches the drive.
  EXPECT_EQ(GetReqOperCnt(d.link, 1, 0, c), rc::FrameFormat);
  // Three frames: 45h, 44h and the valid 38h. The refused call adds none, so the check on the
  // operation type must come before the exchange.
  EXPECT_EQ(d.sent(), 3u);
}

TEST(ArchiveLayout, CountersMapEveryFieldFromItsOffset) {
  // The 354 bytes add up as 2 for the shift, 4 for the receipts, four operation blocks of 76, 4
  // for the correction count at 310, and four 10-byte correction records from 314. Moving one
  // field shifts the ones after it.
  Bytes b(354, 0);
  auto put = [&b](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 7, 2);
  put(2, 40, 4);
  // «возврат прихода» block at 6 + 76: count, total, cash, ..., the 20 % VAT sum at +40.
  put(82, 3, 4);
  // Sums take six bytes. This value needs more than 32 bits, so a decoder that cut it to four
  // bytes would return 02030405h and fail.
  put(86, 0x0102030405, 6);
  put(92, 500, 6);
  put(82 + 40, 111, 6);
  // VAT sums are six bytes apart from +40, so index 5 lies at 40 + 5 * 6 = 70 and ends the 76-byte
  // block.
  put(82 + 70, 222, 6);
  put(310, 2, 4);
  // Correction index 3 starts at 3 * 10 = 30 within the records: a four-byte count, then a
  // six-byte total at +34.
  put(314 + 30, 9, 4);
  put(314 + 34, 7700, 6);
  FullCounters c;
  ASSERT_EQ(decode(b.data(), b.size(), c), rc::Ok);
  EXPECT_EQ(c.shift_number, 7);
  EXPECT_EQ(c.receipts, 40u);
  EXPECT_EQ(c.operation[1].count, 3u);
  EXPECT_EQ(c.operation[1].total, 0x0102030405u);
  EXPECT_EQ(c.operation[1].cash, 500u);
  EXPECT_EQ(c.operation[1].vat[0], 111u);
  EXPECT_EQ(c.operation[1].vat[5], 222u);
  EXPECT_EQ(c.corrections, 2u);
  EXPECT_EQ(c.correction[3].count, 9u);
  EXPECT_EQ(c.correction[3].total, 7700u);
}

TEST(ArchiveLayout, CompactReadsRefuseEmptyAndOversizedAnswers) {
  ScriptedDrive d;
  // Larger than the longest permitted 40h answer, so the refusal of 67 bytes has to come from the
  // command's own limit and not from a full buffer.
  std::uint8_t out[256];
  std::size_t length = 0;
  d.answer(0x00);
  EXPECT_EQ(ReqDoc(d.link, 1, out, sizeof out, length), rc::FrameFormat);
  // A 40h answer is at most 66 bytes, whatever the caller offers.
  d.answer(0x00, counting(67));
  EXPECT_NE(ReqDoc(d.link, 1, out, sizeof out, length), rc::Ok);
  d.answer(0x00, counting(66));
  EXPECT_EQ(ReqDoc(d.link, 1, out, sizeof out, length), rc::Ok);
  EXPECT_EQ(length, 66u);
}

TEST(ArchiveLayout, RetriedReadsMakeFiveAttemptsWithOneSecondPauses) {
  struct Row {
    const char* name;
    std::function<ResultCode(DriveLink&, std::uint8_t*, std::size_t, std::size_t&)> read;
  };
  const Row rows[] = {
      {"40h", [](DriveLink& l, std::uint8_t* o, std::size_t c,
                 std::size_t& n) { return ReqDocRetried(l, 9, o, c, n); }},
      {"50h",
       [](DriveLink& l, std::uint8_t* o, std::size_t c, std::size_t& n) { return ReqDocEx(l, 9, o, c, n); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedDrive missing;
    // One answer more than the attempts allowed: a sixth attempt would find its answer and show up
    // in the sent count instead of failing for lack of a script.
    for (int i = 0; i < 6; ++i) missing.answer(0x08);
    std::uint8_t out[1024];
    std::size_t length = 0;
    const std::uint32_t start = missing.clock.tick_ms();
    EXPECT_EQ(row.read(missing.link, out, sizeof out, length), rc::TlvEnd);
    EXPECT_EQ(missing.sent(), 5u);
    // Each failed exchange pauses 100 ms itself; the read adds 1000 ms after each attempt.
    EXPECT_GE(missing.clock.tick_ms() - start, 5u * 1000u);

    ScriptedDrive third;
    third.answer(0x08);
    third.answer(0x08);
    third.answer(0x00, counting(21));
    EXPECT_EQ(row.read(third.link, out, sizeof out, length), rc::Ok);
    // The first good answer ends the loop; the remaining two attempts are not used.
    EXPECT_EQ(third.sent(), 3u);
    EXPECT_EQ(length, 21u);
  }
}

// A 44h answer: tag, value length, value.
Bytes param_answer(std::uint16_t tag, const Bytes& value, int length_delta = 0) {
  // The delta alters only the length field, never the bytes that follow. With +1 the five-byte
  // name is announced as six, which the reader must notice by comparing the field with what
  // arrived.
  const std::size_t length = value.size() + static_cast<std::size_t>(length_delta);
  Bytes a(4 + value.size());
  a[0] = static_cast<std::uint8_t>(tag);
  a[1] = static_cast<std::uint8_t>(tag >> 8);
  a[2] = static_cast<std::uint8_t>(length);
  a[3] = static_cast<std::uint8_t>(length >> 8);
  std::copy(value.begin(), value.end(), a.begin() + 4);
  return a;
}

TEST(ArchiveLayout, SingleParameterChecksTagAndLengthAndConvertsFromCp866) {
  // The two kinds of letter need different shifts to reach cp1251: 8Eh becomes CEh, while E0h
  // becomes F0h. Copied without conversion, E0h would read as another letter.
  const Bytes cp866_name = {0x8E, 0x8E, 0x8E, ' ', 0xE0};  // "ООО р"
  struct Row {
    const char* name;
    std::uint8_t status;
    Bytes answer;
    // Counts characters without the terminating zero, which is why the buffer below has 65 bytes
    // for a capacity of 64.
    std::size_t capacity;
    ResultCode result;
    std::string_view value;  // cp1251
  };
  // Status 08h means the registration has no such parameter and counts as success with an empty
  // value, whereas 02h is passed on as a drive error. An answer too short for the four-byte head
  // is a mismatch, like a wrong tag or length.
  const Row rows[] = {
      {"value", 0x00, param_answer(1048, cp866_name), 64, rc::Ok, "ООО р"_cpv},
      {"cut to capacity", 0x00, param_answer(1048, cp866_name), 3, rc::Ok, "ООО"_cpv},
      {"not held", 0x08, {}, 64, rc::Ok, std::string_view()},
      {"another tag", 0x00, param_answer(1049, cp866_name), 64, rc::Mismatch, ""},
      {"length field too long", 0x00, param_answer(1048, cp866_name, 1), 64, rc::Mismatch, ""},
      {"shorter than a header", 0x00, {0x18, 0x04, 0x00}, 64, rc::Mismatch, ""},
      {"drive error", 0x02, {}, 64, rc::DriveError, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedDrive d;
    d.answer(row.status, row.answer);
    // Both outputs start with values no row expects, so the "not held" row passes only if the call
    // itself writes an empty string and a zero length.
    char out[65] = "untouched";
    std::size_t length = 99;
    StringOut trace;
    EXPECT_EQ(GetFiskParam(d.link, trace, 2, 1048, out, row.capacity, length), row.result);
    EXPECT_EQ(d.data(0), (Bytes{0x02, 0x18, 0x04}));
    if (row.result == rc::Ok) {
      EXPECT_EQ(std::string_view(out), row.value);
      EXPECT_EQ(length, row.value.size());
    }
  }
}

TEST(ArchiveLayout, RegistrationTotalsLinesAlignAtTheLayoutsColumn) {
  RegTotals t;
  t.layout = RegTotalsLayout::Number64;
  t.date_time = {24, 3, 15, 9, 5};
  // Text fields keep their space padding, 12 characters here and 20 for the registration number,
  // and the expected lines carry those trailing spaces too.
  std::strcpy(t.inn, "7701234567  ");
  std::strcpy(t.reg_number, "0000000001012345    ");
  // Bits 0 and 4 are set, and each gives its own "- " line under the mode.
  t.work_mode = 0x11;
  t.extra_mode = 0x01;
  t.taxation = 0x02;
  t.reason_code = 0x1A;
  t.document_number = 12;
  t.fiscal_sign = 12345;
  StringOut log;
  PrintRegTotalsLines(log, t);
  const std::string expected =
      "ИНН                                  7701234567  \n"
      "Рег.номер                            0000000001012345    \n"
      "Режим работы:                        0x11\n"
      "- Шифрование\n"
      "- Режим БСО\n"
      "Расширенные признаки работы ККТ:     0x01\n"
      "- Продажа подакцизного товара\n"
      "Тип налогооблажения:                 0x02\n"
      "- Упрощенная Доход\n"
      "Дата:                                15/03/24 \n"
      "Время:                               09:05 \n"
      "Код причины изменения сведений о ККТ 0x1a\n"
      "ФД                                   12\n"
      "ФП                                   0000012345\n";
  EXPECT_EQ(utf8_from_cp1251(log.text()), expected);

  // The current 47 layout: column 21, no extended lines.
  t.layout = RegTotalsLayout::Current47;
  log.clear();
  PrintRegTotalsLines(log, t);
  EXPECT_NE(log.text().find("Режим работы:        0x11\n"_cpv), std::string::npos);
  EXPECT_EQ(log.text().find("Расширенные"_cpv), std::string::npos);
  EXPECT_EQ(log.text().find("Код причины"_cpv), std::string::npos);
}

TEST(ArchiveLayout, RegistrationReportReadStopsAtItsLimit) {
  // A drive that never says "no more data": 47h keeps answering 1000-byte elements.
  ScriptedDrive d;
  d.answer(0x00);            // 44h root
  Bytes element(1000, 'x');  // 1048, 996 bytes
  element[0] = 0x18;
  element[1] = 0x04;
  element[2] = 0xE4;
  element[3] = 0x03;
  for (int i = 0; i < 20; ++i) d.answer(0x00, element);
  Output output;
  PrintContext print;
  struct NullDevice : PrintDevice {
    ResultCode begin() override { return rc::Ok; }
    ResultCode end(bool) override { return rc::Ok; }
    void print_line(std::string_view) override {}
  } device;
  print.set_device(&device);
  DocumentAccumulator accumulator;
  ArchiveContext ctx{d.link, output, print, accumulator};
  // Starts nonzero so that the zero checked afterwards must have been written by the call.
  int printed = 1;
  EXPECT_EQ(BTD_PrnReportFisk(ctx, 1, printed), rc::Mismatch);
  EXPECT_EQ(printed, 0);
  // One 44h and at most eleven elements, well under the 20 queued, so the read ended by its own
  // limit and not because the script ran out.
  EXPECT_LE(d.sent(), 12u);
}

TEST(ArchiveLayout, AccumulatorRefusesAnAppendThatDoesNotFitWhole) {
  DocumentAccumulator acc;
  // Two bytes stay free. Four are refused whole and leave the size alone, so a following append of
  // two still fits and fills the store exactly; after that even one byte is refused.
  const Bytes big(DocumentAccumulator::kCapacity - 2, 0xAB);
  ASSERT_TRUE(acc.append(big.data(), big.size()));
  const Bytes four = {1, 2, 3, 4};
  EXPECT_FALSE(acc.append(four.data(), four.size()));
  EXPECT_EQ(acc.size(), big.size());
  EXPECT_TRUE(acc.append(four.data(), 2));
  EXPECT_EQ(acc.size(), DocumentAccumulator::kCapacity);
  EXPECT_FALSE(acc.append(four.data(), 1));
}

TEST(ArchiveLayout, DocumentLargerThanTheAccumulatorIsRefusedNotOverrun) {
  // A 45h length of 65535: with its 4-byte head the image would pass 65536 bytes by three.
  ScriptedDrive d;
  d.answer(0x00, {24, 3, 15, 0x1E, 0x00});   // 32h: no registration yet
  d.answer(0x00, {0x02, 0x00, 0xFF, 0xFF});  // 45h: a shift-open report of 65535 bytes
  auto element = [](std::size_t value) {
    Bytes e(4 + value, 'x');
    e[0] = 0x0F;  // tag 9999, unknown to every schema
    e[1] = 0x27;
    e[2] = static_cast<std::uint8_t>(value);
    e[3] = static_cast<std::uint8_t>(value >> 8);
    return e;
  };
  for (int i = 0; i < 63; ++i) d.answer(0x00, element(1020));
  // 63 * 1024 + 1023 = 65535, exactly the length announced by 45h, so the elements agree with the
  // head and only the capacity can stop the read.
  d.answer(0x00, element(1019));
  Output output;
  PrintContext print;
  struct NullDevice : PrintDevice {
    ResultCode begin() override { return rc::Ok; }
    ResultCode end(bool) override { return rc::Ok; }
    void print_line(std::string_view) override {}
  } device;
  print.set_device(&device);
  DocumentAccumulator accumulator;
  ArchiveContext ctx{d.link, output, print, accumulator};
  int printed = 1;
  EXPECT_EQ(BTD_GetReqDocTLV(ctx, 1, printed, 0, 0), rc::TlvFormat);
  EXPECT_EQ(printed, 0);
  // The head and 63 whole elements make 64516 bytes. The last 1023 would reach 65539, so that
  // append is refused and leaves nothing behind.
  EXPECT_EQ(accumulator.size(), 4u + 63u * 1024u);
  // No part of the refused document may be left waiting for output.
  EXPECT_TRUE(output.pending(Channel::Tlv).empty());
}

}  // namespace
}  // namespace fnstand

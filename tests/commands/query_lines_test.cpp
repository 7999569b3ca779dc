// The "Команды" button lines, compared with the texts the register's engineers read in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/cp1251.h"
#include "commands/scripted_drive.h"
#include "queries/query_lines.h"

namespace fnstand {
namespace {

// The printed lines are cp1251 while the expected literals are UTF-8. Converting the output, not
// the literals, also keeps a failed comparison readable.
std::string utf8(const std::string& cp1251) {
  return utf8_from_cp1251(cp1251);
}

TEST(QueryLines, StatusWithEveryWarning) {
  FnStatus s;
  // The four state lines show the low bits of the phase one by one: 0x03 is binary 0011, so the
  // first two print 1 and the last two print 0.
  s.phase = 0x03;
  s.document = 0x04;
  s.document_data = 1;
  // All eight bits are set but five warnings are expected, so the bits without a text must print
  // nothing beyond the hex value.
  s.warnings = 0xFF;
  // Stored as year, month, day, hour, minute and printed day first with two digits each: 24, 2, 9,
  // 7, 5 becomes 09/02/24 and 07:05.
  s.last_document = {24, 2, 9, 7, 5};
  // 17 bytes are the 16 digits and the terminator, which the printing needs to find the end.
  std::memcpy(s.factory, "9999000000000001", 17);
  s.last_fd = 42;
  StringOut out;
  PrintStatusLines(out, s);
  EXPECT_EQ(utf8(out.text()),
            "состояние ФН:                               0x03\n"
            "проведена настройка  ФН:                    1\n"
            "открыт фискальный режим:                    1\n"
            "закрыт фискальный режим:                    0\n"
            "закончена передача фискальных данных в ОФД: 0\n"
            "текущий документ:                           0x04\n"
            "данные документа:                           1\n"
            "флаги предупреждения:                       0xff\n"
            "- срочная замена КС (до окончания срока действия 3 дня) !!!\n"
            "- исчерпание ресурса КС (до окончания срока действия 30 дней) !!!\n"
            "- переполнение памяти ФН (Архив ФН заполнен на 99%) !!!\n"
            "- превышено время ожидания ответа ОФД !!!\n"
            "- критическая ошибка ФН !!!\n"
            "Дата:                                       09/02/24 \n"
            "Время:                                      07:05 \n"
            "Номер ФН:                                   9999000000000001\n"
            "Номер последнего ФД:                        42\n");
}

// Each row fills a record by hand and prints it, so the wording and the spacing are checked
// without a link or a drive. The records are written field by field in declaration order; a field
// moved in its struct would shift the values here.
TEST(QueryLines, OtherButtons) {
  struct Row {
    const char* name;
    std::function<void(TextOut&)> print;
    const char* expected;
  } rows[] = {
      {"33h serial",
       [](TextOut& o) {
         FnVersion v;
         // Nine characters padded with spaces to 16, then the terminator. The padding is printed
         // as it is, which explains the gap before the bracket.
         std::memcpy(v.text, "fn-2.0.17       ", 17);
         v.kind = 1;
         PrintVersionLines(o, v);
       },
       "Версия ФН:      fn-2.0.17       (серийная версия)\n"},
      {"33h debug",
       [](TextOut& o) {
         // The kind keeps its default, which must print as the debug version; the row above sets 1
         // for the serial one.
         FnVersion v;
         std::memcpy(v.text, "fn-2.0.17       ", 17);
         PrintVersionLines(o, v);
       },
       "Версия ФН:      fn-2.0.17       (отладочная версия)\n"},
      {"31h", [](TextOut& o) { PrintFactoryLines(o, "9999000000000001"); },
       "Заводской номер ФН: 9999000000000001\n"},
      {"32h",
       [](TextOut& o) {
         // The remaining count, 29, comes before the number done, 1, in the record, but the lines
         // print them the other way round.
         PrintValidTimeLines(o, ValidTime{27, 12, 1, 29, 1});
       },
       "Запрос срока действия ФН:                           01/12/27 \n"
       "Количество регистраций/перерегистраций:             1\n"
       "Оставшееся количество регистраций/перерегистраций:  29\n"},
      {"10h open",
       [](TextOut& o) {
         // Open flag, shift number, receipt number. The closed row differs in the flag only, so
         // the numbers are printed in both states.
         PrintShiftLines(o, ShiftState{1, 12, 3});
       },
       "Текущий номер смены:  12\nСмена открыта\nТекущий номер чека:   3\n"},
      {"10h closed",
       [](TextOut& o) {
         PrintShiftLines(o, ShiftState{0, 12, 3});
       },
       "Текущий номер смены:  12\nСмена закрыта\nТекущий номер чека:   3\n"},
      {"3Dh", [](TextOut& o) { PrintFreeMemoryLines(o, 249990, 512); },
       "Ресурс архива 5 летнего хранения 249990 документов\nРесурс буфера 30 дневного хранения 512 Кбайт\n"},
      {"3Bh", [](TextOut& o) { PrintKeyValidLines(o, 1071); },
       "Количество дней оставшееся до истечения срока действия ФН 1071\n"},
      {"3Ah",
       [](TextOut& o) {
         PrintFfdFormatLines(o, FfdFormat{4, 4});
       },
       "Код формата ФФД, используемый в ФН             4\nКод версии ФФД которую может поддерживать ФН   "
       "4\n"},
      {"20h",
       [](TextOut& o) {
         // Flags 0x07 have three bits set, and each adds a line of its own below the hex value.
         // The queue lines follow whatever the flags are, as the 20h row of the button test shows
         // with 0x00.
         PrintMsgStatusLines(o, MsgStatus{0x07, 1, 3, 17, {24, 3, 1, 9, 30}});
       },
       "флаги статуса:                                 0x07\n"
       "- транспортное соединение установлено\n"
       "- есть сообщение для передачи в ОФД\n"
       "- ожидание ответного сообщения\n"
       "Начато чтение сообщения для ОФД                1\n"
       "Количество сообщений для передачи в ОФД        3\n"
       "Номер документа для ОФД первого в очереди      17\n"
       "Дата-время документа для ОФД первого в очереди 01/03/24 09:30\n"},
      {"7Eh",
       [](TextOut& o) {
         // This button prints its date without leading zeros: 24, 1, 2, 3, 4 becomes 2-1-24 3:4,
         // unlike the two-digit form of the others. The texts keep their padding, so the spaces
         // before the line ends are part of the expected output.
         CurrRegParam p;
         std::memcpy(p.inn, "7701234567  ", 13);
         std::memcpy(p.ofd_inn, "7704211201  ", 13);
         std::memcpy(p.reg_number, "0000000001012345    ", 21);
         p.date_time = {24, 1, 2, 3, 4};
         PrintRegParamLines(o, p);
       },
       "Рег.Номер    0000000001012345    \nИНН          7701234567  \nИНН ОФД      7704211201  \nДата        "
       " 2-1-24 3:4\n"},
      {"7Bh", [](TextOut& o) { PrintLastShiftLines(o, LastShift{7}); }, "Последняя смена 7\n"},
      {"7Ah",
       [](TextOut& o) {
         // 3456789012 is above 2147483647, the largest signed 32-bit value, so printing it as
         // signed would show a negative number.
         PrintLastDocLines(o, DocumentSign{12, 3456789012u});
       },
       "ФД    12\nФПД   3456789012\n"},
      {"BAh state 1",
       [](TextOut& o) {
         // State 1 has an explaining line under the number. The percent sign must come out once,
         // as in 3%.
         PrintNotifStatusLines(o, NotifStatus{1, 2, 5, {24, 5, 6, 7, 8}, 3});
       },
       "Состояние по передачи уведомлений:  1\n1 – начато чтение уведомления\n\n"
       "Количество уведомлений в очереди:    2\nНомер текущего уведомления:          5\n"
       "Дата и время текущего уведомления:   06/05/24 07:08\nПроцент заполнения:                  3%\n\n"},
      {"BAh unknown state",
       [](TextOut& o) {
         // A state without a text gets no explaining line, but the empty line after it stays. The
         // zero date is printed as 00/00/00 00:00 and not left out.
         PrintNotifStatusLines(o, NotifStatus{9, 0, 0, {}, 0});
       },
       "Состояние по передачи уведомлений:  9\n\n"
       "Количество уведомлений в очереди:    0\nНомер текущего уведомления:          0\n"
       "Дата и время текущего уведомления:   00/00/00 00:00\nПроцент заполнения:                  0%\n\n"},
      // 2021-11-18 09:48 local seconds, shown without any time-zone shift.
      {"66h", [](TextOut& o) { PrintDriveTimeLines(o, 1637228880u); },
       "Дата время из ФН: 18/11/2021 09:48\n\n"},
      {"D7h", [](TextOut& o) { PrintOkpUrlLines(o, "tcp://127.0.0.1:26101"); },
       "URL ОКП tcp://127.0.0.1:26101\n"},
  };
  for (const Row& row : rows) {
    StringOut out;
    row.print(out);
    EXPECT_EQ(utf8(out.text()), row.expected) << row.name;
  }
}

// The place of the report differs by button: after the lines for 10h, before them for 20h, and
// only on a failure for 66h. The 66h answer 50 21 96 61 is read low byte first as 0x61962150,
// which is 1637228880 seconds.
TEST(QueryButtons, EmptyLineLinesAndReportInTheirOrder) {
  struct Row {
    const char* name;
    std::uint8_t code;
    std::uint8_t status;
    testing::Bytes answer;
    const char* expected;  // "<label>" and "<frames>" stand for the label and frame lines
  } rows[] = {
      {"10h success: empty line, lines, report",
       0x10,
       0,
       {1, 5, 0, 2, 0},
       "\nТекущий номер смены:  5\nСмена открыта\nТекущий номер чека:   2\n[report 0]"},
      {"10h failure: report only", 0x10, 0x01, {}, "[report 453]"},
      {"20h: report first", 0x20, 0, testing::Bytes(13, 0),
       "[report 0]\nфлаги статуса:                                 0x00\n"
       "Начато чтение сообщения для ОФД                0\n"
       "Количество сообщений для передачи в ОФД        0\n"
       "Номер документа для ОФД первого в очереди      0\n"
       "Дата-время документа для ОФД первого в очереди 00/00/00 00:00\n"},
      {"66h success: no report",
       0x66,
       0,
       {0x50, 0x21, 0x96, 0x61},
       "\nДата время из ФН: 18/11/2021 09:48\n\n"},
      {"66h failure: report", 0x66, 0x02, {}, "[report 453]"},
      {"unknown code", 0x99, 0, {}, ""},
  };
  for (const Row& row : rows) {
    testing::ScriptedDrive d;
    // Code 0x99 has no button, so no answer is prepared for it; the call must return BadArgument
    // without printing or reporting.
    if (row.code != 0x99) d.answer(row.status, row.answer);
    StringOut lines;
    // The report goes into the same output as the lines, so its place in the text shows when it
    // was called. The number is the result code: 0 for Ok, 453 for an error answered by the drive.
    const ResultCode r = RunQueryButton(d.link, lines, row.code, {}, [&](ResultCode code) {
      lines.printf("[report %u]", static_cast<unsigned>(code));
    });
    EXPECT_EQ(utf8(lines.text()), row.expected) << row.name;
    if (row.code == 0x99) {
      EXPECT_EQ(r, rc::BadArgument);
    }
  }
}

TEST(QueryButtons, FormatAndNotificationButtonsRecordTheirOwnFailure) {
  // Both queries are quiet; their buttons force the recording so the report can show why.
  for (std::uint8_t code : {std::uint8_t{0x3A}, std::uint8_t{0xBA}}) {
    // A new drive for each code, so the status found afterwards can only come from this button.
    testing::ScriptedDrive d;
    d.answer(0x01);
    // The report callback may be empty, as here; the button still has to record the status.
    RunQueryButton(d.link, d.log, code, {}, nullptr);
    EXPECT_EQ(d.link.lastStatus().get(StatusSlot::Current).status, 0x01) << int(code);
    // Both switches must be off once the button returns, or they would still be in force for the
    // next command on this link.
    EXPECT_FALSE(d.link.lastStatus().forced());
    EXPECT_FALSE(d.link.lastStatus().quiet());
  }
}

// The loop runs over the table itself, so a new button is covered without a change there; the list
// of codes has to be extended by hand.
TEST(QueryButtons, EachRowAsksTheDriveItsOwnCode) {
  // fnstand-cli's usage lists the table's codes, in order.
  EXPECT_EQ(QueryButtonCodes(), "10h 20h 30h 31h 32h 33h 3Ah 3Bh 3Dh 3Fh 66h 6Ch 7Ah 7Bh 7Eh BAh D7h");
  for (const QueryButton& row : QueryButtons()) {
    SCOPED_TRACE(static_cast<int>(row.code));
    // The addresses are compared, not the contents: if two rows shared a code, the search could
    // return only one of them and the other would fail here.
    EXPECT_EQ(FindQueryButton(row.code), &row);  // one row per code
    testing::ScriptedDrive d;
    // A drive error is enough, since the test looks at what was asked and not at the answer; no
    // row needs a layout of its own.
    d.answer(0x01);
    StringOut lines;
    EXPECT_NE(RunQueryButton(d.link, lines, row.code, {}, nullptr), rc::Ok);
    // At least one, not exactly one: only the first command has to carry the code of the button.
    ASSERT_GE(d.sent(), 1u);
    EXPECT_EQ(d.command(0), row.code);
    EXPECT_EQ(lines.text(), "");  // a refused query prints none of its lines
  }
}

}  // namespace
}  // namespace fnstand

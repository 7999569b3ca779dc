/*
 * Pins down the register's error texts as exact bytes, from the lookup table up to the finished
 * report. One test looks texts up by code, one walks the raw table for order and gaps, and the
 * last renders whole reports into a string and compares them in full. The tests share no state,
 * and each row is checked on its own, so one mismatch does not hide the others.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/cp1251.h"
#include "commands/drive_errors.h"
#include "commands/result_codes.h"

namespace fnstand {
namespace {

TEST(ResultCodes, TextsAreTheRegistersOwnBytes) {
  struct Row {
    ResultCode code;
    std::string_view text;
  } rows[] = {
      {2, "\xCE\xD8\xC8\xC1\xCA\xC0 \xC4\xC8\xCD\xC0\xCC\xC8\xD7.\r \xCF\xC0\xCC\xDF\xD2\xC8"},  // CR inside
      {380, "\xD1\xE5\xF2\xFC Ethernet\n\xED\xE5\xE8\xF1\xEF\xF0\xE0\xE2\xED\xE0"},              // LF inside
      {344, "ДАННЫХ НЕТ"_cpv},
      {345, "ДАННЫХ НЕТ"_cpv},
      {451, "ОШИБКА ФОРМАТА ФН"_cpv},
      {482,
       "\xC5\xD1\xD2\xDC \xCE\xD2\xD7\xA8\xD2\xDB \xCD\xC5\xCE\xD2\xCF\xD0\xC0\xC2.\xCD\xC0 "
       "\xD1\xC5\xD0\xC2"},  // Ё
      {1705, "НЕВЕРНЫЙ ФОРМАТ ЭЛ.АДРЕСА"_cpv},
      // Codes without a text, and codes the table lacks.
      {300, ""},
      {458, ""},
      {0, ""},
      {484, ""},
      {999999, ""},
  };
  // A code stored without a text and a code absent from the table both come back empty, so callers
  // cannot tell them apart by the text.
  for (const Row& row : rows) EXPECT_EQ(result_text(row.code), row.text) << "code " << row.code;
}

TEST(ResultCodes, TableIsOrderedWithoutDuplicates) {
  std::size_t n = 0;
  const ResultCodeText* table = result_code_table(n);
  // Adding or removing a table row means changing this count too.
  ASSERT_EQ(n, 78u);
  std::set<ResultCode> seen;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(seen.insert(table[i].code).second) << table[i].code;
    // The first row has no predecessor, and the unsigned i - 1 would wrap around there.
    if (i) {
      EXPECT_LT(table[i - 1].code, table[i].code) << "row " << i;
    }
    // A code without a text needs an empty string in its row; a null pointer ends the test here.
    ASSERT_NE(table[i].text, nullptr);
  }
}

TEST(DriveErrors, ReportLinesNameTheStatusAndItsTags) {
  struct Row {
    const char* name;
    ResultCode code;
    // The second number depends on the status: for 0x0B it is the tag itself (1040), for 0x0D a
    // mask of the payments present. 0x05 sets bits 0 and 2, so bits 1, 3 and 4 are reported
    // missing, as 1081, 1216 and 1217.
    FnStatusRecord status;
    std::string expected;
  } rows[] = {
      {"success, nothing recorded", 0, {}, ""},
      {"failure without drive status", 450, {}, "Error 450  " + std::string("ФН НЕИСПРАВЕН"_cpv) + "\n"},
      {"code without text", 300, {}, "Error 300  \n"},
      {"drive status",
       453,
       {0x02, 0},
       "Error 453  " + std::string("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x02 " +
           std::string("Неверное состояние ФН"_cpv) + "\n"},
      {"tag of a 0Bh error",
       453,
       {0x0B, 1040},
       "Error 453  " + std::string("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x0b " +
           std::string("В команде 07 ККТ передает данные, которые должен формировать ФН"_cpv) +
           "\nErr Tag: 1040 \"" + std::string("порядковый номер фискального документа"_cpv) + "\"\n"},
      {"missing payments of 0Dh: bits 0, 2 present",
       453,
       {0x0D, 0x05},
       "Error 453  " + std::string("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x0d " +
           std::string("Отсутствуют данные, необходимые для корректного учета в ФН"_cpv) +
           "\nErr Tag: 1081 \"" + std::string("форма расчета – электронными"_cpv) + "\"\nErr Tag: 1216 \"" +
           std::string("сумма по чеку (БСО) постоплатой (в кредит)"_cpv) + "\"\nErr Tag: 1217 \"" +
           std::string("сумма по чеку (БСО) встречным предоставлением"_cpv) + "\"\n"},
      {"unknown status",
       453,
       {0x7E, 0},
       "Error 453  " + std::string("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x7e " +
           std::string("Неизвесная ошибка"_cpv) + "\n"},
  };
  for (const Row& row : rows) {
    // Created anew per row, since the comparison covers everything written to it.
    StringOut out;
    WriteDriveErrorReport(out, row.code, row.status);
    EXPECT_EQ(out.text(), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace fnstand

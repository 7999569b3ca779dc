// The server exchanges' renderings: the thread's state names, the ISM answer's and the
// notification receipt's log lines, and the error report's server lines, compared with the
// texts the register's engineers read in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/cp1251.h"
#include "queries/exchange_lines.h"

namespace fnstand {
namespace {

// The printers produce CP1251 bytes while plain literals in this source are UTF-8. Converting the
// output lets the expected texts be written directly and keeps a mismatch readable.
std::string utf8(const std::string& cp1251) {
  return utf8_from_cp1251(cp1251);
}

// The names do not fill the range: 2 and 6 are gaps with an empty name, and so is everything tried
// above 10. Callers therefore have to accept an empty result for a value that is otherwise in
// range.
TEST(ExchangeStates, NamesOfTheStatusScreen) {
  EXPECT_EQ(exchangeStateName(0), "МОДУЛЬ ОТКЛЮЧЕН"_cpv);
  EXPECT_EQ(exchangeStateName(1), "РЕГ.В СЕТИ.."_cpv);
  EXPECT_EQ(exchangeStateName(3), "СОЕДИНЕНИЕ.."_cpv);
  EXPECT_EQ(exchangeStateName(4), "ЗАВЕРШЕНИЕ.."_cpv);
  EXPECT_EQ(exchangeStateName(5), "ПЕРЕДАЧА ДОК."_cpv);
  EXPECT_EQ(exchangeStateName(7), "ОЖИДАНИЕ ДОК."_cpv);
  EXPECT_EQ(exchangeStateName(8), "АВАРИЙНАЯ ПАУЗА"_cpv);
  EXPECT_EQ(exchangeStateName(9), "СЕТИ НЕТ"_cpv);
  EXPECT_TRUE(exchangeStateName(2).empty());
  EXPECT_TRUE(exchangeStateName(6).empty());
  EXPECT_EQ(exchangeStateName(10), "НЕТ СВЯЗИ С ФН"_cpv) << "the drive's line is gone";
  EXPECT_TRUE(exchangeStateName(11).empty());
  // The far end of a byte's range must also give an empty name and not index past the known ones.
  EXPECT_TRUE(exchangeStateName(255).empty());
}

TEST(ExchangeLines, IsmAnswer) {
  struct Row {
    const char* name;
    IsmAnswer answer;
    const char* expected;
  };
  // In checkResult, 0x0F sets bits 0 to 3. Bits 0 and 2 say that a check was made and a status
  // received, and bits 1 and 3 carry the two outcomes. In results, 0x0A sets just bits 1 and 3,
  // the outcomes alone.
  IsmAnswer good;
  good.checkResult = 0x0F;
  good.processingCode = 0;
  good.results = 0x0A;
  good.statusInfo = 1;
  good.codeType = 4;
  good.processingMode = 0;
  IsmAnswer bad;
  bad.checkResult = 0x05;  // checked, negative; status got, incorrect
  bad.processingCode = 2;
  bad.results = 0x00;
  bad.statusInfo = 3;
  bad.codeType = 5;
  bad.processingMode = 1;
  // The results and processingMode fields are left at their defaults, which the expected text
  // shows as 0x00 and 0. A zero in results still prints both negative lines, whereas a zero in
  // checkResult drops its outcome lines, because there the bits for "checked" and "received" are
  // clear too.
  IsmAnswer unknown;
  unknown.checkResult = 0x00;  // nothing checked: no outcome lines
  unknown.processingCode = 7;  // values without a text: the value line only
  unknown.statusInfo = 0;
  unknown.codeType = 9;
  const Row rows[] = {
      {"all correct", good,
       "Результат проверки сведений о товаре (тег 2106) 0x0f\n"
       "- КМ проверен в ИМС\n"
       "- результат проверки КП КМ положительный\n"
       "- сведения о статусе товара от ИСМ получены\n"
       "- планируемый статус товара корректный\n"
       "\n"
       "Коды обработки запроса (тег\u00A02105) 0x00\n"
       "- 0. Запрос и КМ имеют корректный формат\n"
       "\n"
       "Результаты обработки запроса (тег\u00A02005) 0x0a\n"
       "- результат проверки КП КМ положительный\n"
       "- статус товара корректен\n"
       "\n"
       "Ответ ИСМ о статусе товара (тег\u00A02109) 0x01\n"
       "- 1. Планируемый статус товара корректен\n"
       "\n"
       "Тип кода маркировки (тег\u00A02100) 0x04\n"
       "- 4. КМ длиной 44 символа, подлежащим проверке в ФН\n"
       "\n"
       "Режим обработки кода маркировки (тег\u00A02102) 0\n"
       "\n"},
      {"negative outcomes", bad,
       "Результат проверки сведений о товаре (тег 2106) 0x05\n"
       "- КМ проверен в ИМС\n"
       "- результат проверки КП КМ отрицательный\n"
       "- сведения о статусе товара от ИСМ получены\n"
       "- планируемый статус товара некорректный\n"
       "\n"
       "Коды обработки запроса (тег\u00A02105) 0x02\n"
       "- 2. КМ имеет некорректный формат\n"
       "\n"
       "Результаты обработки запроса (тег\u00A02005) 0x00\n"
       "- результат проверки КП КМ отрицательный\n"
       "- статус товара некорректен\n"
       "\n"
       "Ответ ИСМ о статусе товара (тег\u00A02109) 0x03\n"
       "- 3. Оборот товара приостановлен\n"
       "\n"
       "Тип кода маркировки (тег\u00A02100) 0x05\n"
       "- 5. КМ длиной 4 символа, не подлежащим проверке в ФН\n"
       "\n"
       "Режим обработки кода маркировки (тег\u00A02102) 1\n"
       "\n"},
      {"nothing checked, unknown values", unknown,
       "Результат проверки сведений о товаре (тег 2106) 0x00\n"
       "- КМ не проверен ИМС\n"
       "- сведения о статусе товара от ИСМ не получены\n"
       "\n"
       "Коды обработки запроса (тег\u00A02105) 0x07\n"
       "\n"
       "Результаты обработки запроса (тег\u00A02005) 0x00\n"
       "- результат проверки КП КМ отрицательный\n"
       "- статус товара некорректен\n"
       "\n"
       "Ответ ИСМ о статусе товара (тег\u00A02109) 0x00\n"
       "\n"
       "Тип кода маркировки (тег\u00A02100) 0x09\n"
       "\n"
       "Режим обработки кода маркировки (тег\u00A02102) 0\n"
       "\n"},
  };
  // Each row gets a fresh output, so the comparison covers the whole rendering, including the
  // blank line after each section, and the trace names the row that failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StringOut out;
    PrintIsmAnswerLines(out, row.answer);
    EXPECT_EQ(utf8(out.text()), row.expected);
  }
}

TEST(ExchangeLines, NotificationReceipt) {
  struct Row {
    std::uint8_t processing, results;
    const char* expected;
  };
  // Zero means success in both fields and 1 selects the failure text. Unlike the ISM answer, these
  // headings carry no value, so the text line alone tells the outcomes apart.
  const Row rows[] = {
      {0, 0,
       "коды обработки уведомления (тег 2111)\n- уведомление принято и обработано успешно\n\n"
       "Результаты обработки уведомления (тег\u00A02006)\n- все КМ корректны\n\n"},
      {1, 1,
       "коды обработки уведомления (тег 2111)\n- некорректное уведомление!\n\n"
       "Результаты обработки уведомления (тег\u00A02006)\n- есть некорректные КМ !\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.processing);
    NotificationAnswer a;
    a.processingCode = row.processing;
    a.results = row.results;
    StringOut out;
    PrintNotificationReceiptLines(out, a);
    EXPECT_EQ(utf8(out.text()), row.expected);
  }
}

// The two codes are independent: a nonzero packetError gives the first line, a nonzero ack the
// second, and when both are zero the output must stay completely empty.
TEST(ExchangeLines, ServerErrorLinesOnlyForWhatIsSet) {
  struct Row {
    const char* name;
    std::uint8_t packetError, ack;
    std::string message;
    std::string expected;
  };
  // Code 9 has no text of its own and falls back to the general one, with the number still shown.
  // The server line prints the message as received, so the last row, with ack 14 and an empty
  // message, ends in a space before the line break.
  const Row rows[] = {
      {"nothing", 0, 0, "", ""},
      {"refused receipt", 5, 0, "", std::string("OFD Pkt Err: 5 ") + "Неверный CRC"_cp + "\n"},
      {"unknown receipt error", 9, 0, "", std::string("OFD Pkt Err: 9 ") + "Неизвесная ошибка"_cp + "\n"},
      {"answer code with message", 0, 11, "Проверьте настройки"_cp,
       std::string("OFD Server Err: 11 ") + "Проверьте настройки"_cp + "\n"},
      {"both", 1, 14, "",
       std::string("OFD Pkt Err: 1 ") + "Неверный фискальный признак"_cp + "\nOFD Server Err: 14 \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServerStatus s;
    s.packetError = row.packetError;
    s.ack = row.ack;
    s.message = row.message;
    StringOut out;
    PrintServerErrorLines(out, s);
    // Compared as raw CP1251 bytes without conversion, since the expected strings are built from
    // literals in that encoding.
    EXPECT_EQ(out.text(), row.expected);
  }
}

}  // namespace
}  // namespace fnstand

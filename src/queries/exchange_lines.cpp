/*
 * Turns the code bytes of server answers into log text by looking them up in constant tables.
 * textOf() finds the text for a whole value, bitLine() picks one of two lines for a flag bit, and
 * receiptByte() only tells zero from nonzero. The Print functions run these over the fields of an
 * answer in a fixed order, and kExchangeAnswerLines hands two of them on as a pair. Nothing here
 * keeps state between calls.
 */
#include "queries/exchange_lines.h"

#include <string>

#include "base/cp1251.h"

namespace fnstand {

namespace {

struct ValueText {
  std::uint8_t value;
  std::string_view text;
};

template <std::size_t N>
std::string_view textOf(const ValueText (&table)[N], std::uint8_t value) {
  // Rows are searched in order and the first match wins, so a table may have gaps: state 2 has no
  // row and gives an empty text.
  for (const ValueText& row : table)
    if (row.value == value) return row.text;
  return {};
}

const ValueText kStateNames[] = {
    {0, "МОДУЛЬ ОТКЛЮЧЕН"_cpv}, {1, "РЕГ.В СЕТИ.."_cpv},  {3, "СОЕДИНЕНИЕ.."_cpv},
    {4, "ЗАВЕРШЕНИЕ.."_cpv},    {5, "ПЕРЕДАЧА ДОК."_cpv}, {7, "ОЖИДАНИЕ ДОК."_cpv},
    {8, "АВАРИЙНАЯ ПАУЗА"_cpv}, {9, "СЕТИ НЕТ"_cpv},      {10, "НЕТ СВЯЗИ С ФН"_cpv},
};

// A bit of a flag byte: its line when set and when clear.
struct BitText {
  // A mask, not a bit number: it is tested with & against the whole byte.
  std::uint8_t bit;
  std::string_view set;
  std::string_view clear;
};

// 2106: a check done (its bit), then its outcome (the next bit) only when it was done.
struct CheckText {
  BitText done;
  BitText outcome;
};

// Example: 0x05 has both done bits set and both outcome bits clear, so each check prints its done
// line and then its negative outcome. 0x02 prints the two not-done lines alone, since an outcome
// bit without its done bit is ignored.
const CheckText kCheckResult[] = {
    {{0x01, "- КМ проверен в ИМС\n"_cpv, "- КМ не проверен ИМС\n"_cpv},
     {0x02, "- результат проверки КП КМ положительный\n"_cpv,
      "- результат проверки КП КМ отрицательный\n"_cpv}},
    {{0x04, "- сведения о статусе товара от ИСМ получены\n"_cpv,
      "- сведения о статусе товара от ИСМ не получены\n"_cpv},
     {0x08, "- планируемый статус товара корректный\n"_cpv,
      "- планируемый статус товара некорректный\n"_cpv}},
};

// These bits have no done bit to depend on, so each one gives a line: 0x02 prints a positive first
// line and a negative second, 0x00 two negative ones.
const BitText kRequestResults[] = {
    // 2005
    {0x02, "- результат проверки КП КМ положительный\n"_cpv,
     "- результат проверки КП КМ отрицательный\n"_cpv},
    {0x08, "- статус товара корректен\n"_cpv, "- статус товара некорректен\n"_cpv},
};

const ValueText kProcessingCodes[] = {
    // 2105
    {0, "- 0. Запрос и КМ имеют корректный формат\n"_cpv},
    {1, "- 1. Запрос имеет некорректный формат\n"_cpv},
    {2, "- 2. КМ имеет некорректный формат\n"_cpv},
};

const ValueText kStatusInfo[] = {
    // 2109
    {1, "- 1. Планируемый статус товара корректен\n"_cpv},
    {2, "- 2. Планируемый статус товара некорректен\n"_cpv},
    {3, "- 3. Оборот товара приостановлен\n"_cpv},
};

const ValueText kCodeTypes[] = {
    // 2100
    {0, "- 0. Не идентифицирован\n"_cpv},
    {1, "- 1. Короткий КМ (пачки сигарет)\n"_cpv},
    {2, "- 2. КМ длиной 88 символов, подлежащим проверке в ФН\n"_cpv},
    {3, "- 3. КМ длиной 44 символа, не подлежащим проверке в ФН\n"_cpv},
    {4, "- 4. КМ длиной 44 символа, подлежащим проверке в ФН\n"_cpv},
    {5, "- 5. КМ длиной 4 символа, не подлежащим проверке в ФН\n"_cpv},
};

// A notification receipt's byte: its heading, the line for 0 and the line for any other value.
struct ReceiptByteText {
  std::string_view heading;
  std::string_view zero;
  std::string_view other;
};

const ReceiptByteText kProcessingText = {"коды обработки уведомления (тег 2111)\n"_cpv,
                                         "- уведомление принято и обработано успешно\n"_cpv,
                                         "- некорректное уведомление!\n"_cpv};
const ReceiptByteText kResultsText = {"Результаты обработки уведомления (тег\u00A02006)\n"_cpv,
                                      "- все КМ корректны\n"_cpv, "- есть некорректные КМ !\n"_cpv};

void bitLine(TextOut& log, const BitText& row, std::uint8_t value) {
  log.write(value & row.bit ? row.set : row.clear);
}

void valueBlock(TextOut& log, std::string_view heading, std::uint8_t value, std::string_view meaning) {
  // %s needs a terminated string, which a string_view does not promise, hence the copy; it lives
  // until the call ends.
  log.printf("%s0x%02x\n", std::string(heading).c_str(), value);
  // The meaning brings its own line feed, so the next write leaves an empty line after the block.
  // An unlisted value has an empty meaning and shows just its number.
  log.write(meaning);
  log.write("\n");
}

void receiptByte(TextOut& log, const ReceiptByteText& row, std::uint8_t value) {
  log.write(row.heading);
  log.write(value != 0 ? row.other : row.zero);
  log.write("\n");
}

}  // namespace

std::string_view exchangeStateName(std::uint8_t state) {
  return textOf(kStateNames, state);
}

void PrintIsmAnswerLines(TextOut& log, const IsmAnswer& a) {
  log.printf("%s0x%02x\n", "Результат проверки сведений о товаре (тег 2106) "_cp, a.checkResult);
  for (const CheckText& check : kCheckResult) {
    bitLine(log, check.done, a.checkResult);
    if (a.checkResult & check.done.bit) bitLine(log, check.outcome, a.checkResult);
  }
  log.write("\n");
  valueBlock(log, "Коды обработки запроса (тег\u00A02105) "_cpv, a.processingCode,
             textOf(kProcessingCodes, a.processingCode));
  log.printf("%s0x%02x\n", "Результаты обработки запроса (тег\u00A02005) "_cp, a.results);
  for (const BitText& row : kRequestResults) bitLine(log, row, a.results);
  log.write("\n");
  valueBlock(log, "Ответ ИСМ о статусе товара (тег\u00A02109) "_cpv, a.statusInfo,
             textOf(kStatusInfo, a.statusInfo));
  valueBlock(log, "Тип кода маркировки (тег\u00A02100) "_cpv, a.codeType, textOf(kCodeTypes, a.codeType));
  log.printf("%s%u\n", "Режим обработки кода маркировки (тег\u00A02102) "_cp, a.processingMode);
  log.write("\n");
}

void PrintNotificationReceiptLines(TextOut& log, const NotificationAnswer& a) {
  receiptByte(log, kProcessingText, a.processingCode);
  receiptByte(log, kResultsText, a.results);
}

void PrintServerErrorLines(TextOut& log, const ServerStatus& s) {
  // The two codes are independent: zero gives no line, and two nonzero codes give two lines. The
  // texts are joined on rather than passed through a format, so a percent sign in them prints as
  // it is.
  if (s.packetError != 0)
    log.write(string_printf("OFD Pkt Err: %u ", unsigned{s.packetError}) +
              std::string(receiptErrorText(s.packetError)) + "\n");
  if (s.ack != 0) log.write(string_printf("OFD Server Err: %u ", unsigned{s.ack}) + s.message + "\n");
}

// Filled by position: the ISM answer's function first, then the receipt's.
const AnswerLines kExchangeAnswerLines = {PrintIsmAnswerLines, PrintNotificationReceiptLines};

}  // namespace fnstand

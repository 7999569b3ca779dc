/*
 * Prints registration totals as aligned log lines and runs the archive buttons. Each Run function
 * makes one archive call, lets its output reach the log and then hands the result code to the
 * report callback, on failure as well as on success. For the totals the lines are written here
 * from the decoded record; for a TLV block the archive call itself traces to the log.
 */
#include "commands/archive_lines.h"

#include <string>

#include "base/cp1251.h"

namespace fnstand {

namespace {

// The label padded to the value column; a longer label gets one space.
void field(TextOut& log, std::size_t column, std::string_view label, const std::string& value) {
  // The line is built whole and written once. With column 21 a 3-character label gets 18 spaces; a
  // label of exactly 21 characters takes the other branch and gets one space, so label and value
  // never touch.
  std::string line(label);
  if (line.size() < column)
    line.resize(column, ' ');
  else
    line += ' ';
  line += value;
  line += '\n';
  log.write(line);
}

std::string hex2(unsigned v) {
  return string_printf("0x%02x", v);
}

// Bit 0 selects names[0] and so on: 0x05 prints the first and third names. Bits from count upward
// are ignored, so count must not exceed the table's length. The names carry their own line ends.
void bit_lines(TextOut& log, unsigned value, const std::string_view* names, unsigned count) {
  for (unsigned bit = 0; bit < count; ++bit)
    if (value >> bit & 1u) log.write(names[bit]);
}

// Indexed by bit number, so the order is part of the meaning; a new entry also needs the count at
// the call raised.
constexpr std::string_view kWorkModes[] = {
    "- Шифрование\n"_cpv,
    "- Автономный режим\n"_cpv,
    "- Автоматический режим\n"_cpv,
    "- Применение в сфере услуг\n"_cpv,
    "- Режим БСО\n"_cpv,
    "- Применение в интернете\n"_cpv,
};
constexpr std::string_view kExtraModes[] = {
    "- Продажа подакцизного товара\n"_cpv,
    "- Признак проведения азартных игр\n"_cpv,
    "- Признак проведения лотереи\n"_cpv,
    "- Признак установки принтера в автомате\n"_cpv,
    "- Признак работы с маркированными товарами\n"_cpv,
    "- Признак осуществления ломбардной деятельности\n"_cpv,
    "- Признак осуществления страховой деятельности\n"_cpv,
};
constexpr std::string_view kTaxations[] = {
    "- Общая\n"_cpv,
    "- Упрощенная Доход\n"_cpv,
    "- Упрощенная Доход минус Расход\n"_cpv,
    "- Единый налог на вмененный доход\n"_cpv,
    "- Единый сельскохозяйственный налог\n"_cpv,
    "- Патентная система налогообложения\n"_cpv,
};

}  // namespace

void PrintRegTotalsLines(TextOut& log, const RegTotals& t) {
  std::size_t column = 21;
  bool extended = false;
  // The widest label sets the column in the extended layouts: 32 characters give 33 for Current60,
  // 36 give 37 for Number64.
  switch (t.layout) {
    case RegTotalsLayout::Current47:
      column = 21;
      break;
    case RegTotalsLayout::Current60:
      column = 33;
      extended = true;
      break;
    case RegTotalsLayout::Number48:
      column = 22;
      break;
    case RegTotalsLayout::Number64:
      column = 37;
      extended = true;
      break;
  }
  const unsigned u_day = t.date_time.day, u_month = t.date_time.month, u_year = t.date_time.year;
  field(log, column, "ИНН"_cpv, t.inn);
  field(log, column, "Рег.номер"_cpv, t.reg_number);
  if (t.layout == RegTotalsLayout::Current60) field(log, column, "ИНН ОФД"_cpv, t.ofd_inn);
  field(log, column, "Режим работы:"_cpv, hex2(t.work_mode));
  bit_lines(log, t.work_mode, kWorkModes, 6);
  if (extended) {
    field(log, column, "Расширенные признаки работы ККТ:"_cpv, hex2(t.extra_mode));
    // Number64 names only the first four bits; higher ones show up just in the hex value above.
    bit_lines(log, t.extra_mode, kExtraModes, t.layout == RegTotalsLayout::Current60 ? 7 : 4);
  }
  field(log, column, "Тип налогооблажения:"_cpv, hex2(t.taxation));
  bit_lines(log, t.taxation, kTaxations, 6);
  field(log, column, "Дата:"_cpv, string_printf("%02u/%02u/%02u ", u_day, u_month, u_year));
  field(log, column, "Время:"_cpv,
        string_printf("%02u:%02u ", unsigned{t.date_time.hour}, unsigned{t.date_time.minute}));
  if (t.layout == RegTotalsLayout::Number64)
    field(log, column, "Код причины изменения сведений о ККТ"_cpv, string_printf("0x%x", t.reason_code));
  field(log, column, "ФД"_cpv, string_printf("%u", t.document_number));
  // Zero-padded to ten digits, the most a 32-bit value can have: 123456789 prints as 0123456789.
  field(log, column, "ФП"_cpv, string_printf("%010u", t.fiscal_sign));
}

ResultCode RunRegTotalsButton(DriveLink& link, TextOut& log, std::uint8_t registration,
                              const ArchiveReportFn& report) {
  RegTotals totals;
  // Registration 0 is never sent to the drive; it selects the query without a number, which has
  // its own answer layouts.
  const ResultCode r =
      registration == 0 ? GetFiskCurrTotal(link, totals) : GetFiskTotal(link, registration, totals);
  if (r == rc::Ok) {
    log.write("\n");
    PrintRegTotalsLines(log, totals);
  }
  // Comes after the lines so the result follows them in the log; an empty callback is allowed.
  if (report) report(r);
  return r;
}

ResultCode RunDocRootButton(DriveLink& link, std::uint32_t number, DocRoot& root,
                            const ArchiveReportFn& report) {
  // On failure root keeps its former values, since the decoder assigns it last.
  const ResultCode r = GetReqDocRootTLV(link, number, root);
  if (report) report(r);
  return r;
}

ResultCode RunDocNextButton(DriveLink& link, TextOut& log, const ArchiveReportFn& report) {
  std::uint8_t block[kTlvBlockMax];
  std::size_t length = 0;
  // The block is only a receive buffer and is dropped on return; what the user sees is the trace
  // written to log during this call.
  const ResultCode r = GetReqDocNextTLV(link, log, block, sizeof block, length);
  if (report) report(r);
  return r;
}

}  // namespace fnstand

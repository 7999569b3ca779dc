/*
 * Turns the numeric codes, bit numbers and line indexes of fiscal documents into the fixed texts
 * that the printouts show. Most lookups pass through pick, which takes its bound from the table
 * itself; units are searched instead, because their codes have gaps, and the two lookups that do
 * not return text views check their own range. The VAT text of an item takes two steps:
 * item_rate_index turns the rate code into a label index, then item_rate_label chooses the wording
 * by the document's year. The tables are constant and the returned views point into static
 * storage, so the lookups share no changing state and can be called in any order.
 */
#include "documents/print_tables.h"

#include <cstddef>

#include "base/cp1251.h"

namespace fnstand {

namespace {

// N is deduced from the array, so a longer table moves the bound with no other edit. The index is
// unsigned, which makes one comparison enough: kFfd has five entries, so index 4 gives "1.2" and
// index 5 gives an empty view.
template <std::size_t N>
std::string_view pick(const std::string_view (&table)[N], unsigned index) {
  return index < N ? table[index] : std::string_view();
}

constexpr std::string_view kFfd[] = {"0.8", "1.0", "1.05", "1.1", "1.2"};

// Codes start at 1, so slot 0 is an empty filler that lets the code serve as the index. Removing
// it would shift every name by one.
constexpr std::string_view kOperation[] = {"", "ПРИХОД"_cpv, "ВОЗВРАТ ПРИХОДА"_cpv, "РАСХОД"_cpv,
                                           "ВОЗВРАТ РАСХОДА"_cpv};

// Counted from 0, unlike kOperation: a sale is code 1 there and index 0 here, so a document's
// operation code has to be reduced by one before it is used with this table.
constexpr std::string_view kOperationShort[] = {"ПРИХ."_cpv, "ВОЗВР."_cpv, "РАСХ."_cpv, "ВОЗВР.РАСХ."_cpv};

// Indexed by bit number, not by mask: mask 0x04 is bit 2 and reads "УСН доход-расход". A field
// with several bits set needs one lookup per bit.
constexpr std::string_view kTaxation[] = {"ОСН"_cpv,  "УСН доход"_cpv, "УСН доход-расход"_cpv,
                                          "ЕНВД"_cpv, "ЕСХН"_cpv,      "Патент"_cpv};

constexpr std::string_view kReason[] = {"", "Замена ФН"_cpv, "Замена ОФД"_cpv, "Изменение реквизитов"_cpv,
                                        "Изменение настроек ККТ"_cpv};

constexpr std::string_view kAgent[] = {
    "БАНК. ПЛ. АГЕНТ"_cpv, "БАНК. ПЛ. СУБАГЕНТ"_cpv, "ПЛ. АГЕНТ"_cpv, "ПЛ. СУБАГЕНТ"_cpv,
    "ПОВЕРЕННЫЙ"_cpv,      "КОМИССИОНЕР"_cpv,        "АГЕНТ"_cpv};

// Bit 4 has no message of its own and prints an empty line.
constexpr std::string_view kOperatorMessage[] = {"ОШИБКА ФЛК"_cpv,
                                                 "ПРОВЕРЬ КАБИНЕТ ККТ"_cpv,
                                                 "ТРЕБ. ОБНОВ. ФФД ККТ"_cpv,
                                                 "ККТ ВКЛ. В ПЛАН НО"_cpv,
                                                 "",
                                                 "ТРЕБ. НАСТР. ККТ"_cpv,
                                                 "ОФД АННУЛИРОВАН"_cpv};

constexpr std::string_view kCorrection[] = {"САМОСТОЯТЕЛЬНО"_cpv, "ПО ПРЕДПИСАНИЮ"_cpv};

// Slot 0 is a filler, as in kOperation. The position of an entry matters beyond its text, since
// the receipt renderer compares the method with the literal 4, the full payment.
constexpr std::string_view kMethod[] = {"",
                                        "ПРЕДОПЛАТА 100%"_cpv,
                                        "ПРЕДОПЛАТА"_cpv,
                                        "АВАНС"_cpv,
                                        "ПОЛНЫЙ РАСЧЕТ"_cpv,
                                        "ЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ"_cpv,
                                        "ПЕРЕДАЧА В КРЕДИТ"_cpv,
                                        "ОПЛАТА КРЕДИТА"_cpv};

// "ВЗНОСЫ НА ОCC" ends in two Latin C, as the register prints it.
constexpr std::string_view kSubject[] = {"",
                                         "ТОВАР"_cpv,
                                         "ПОДАКЦИЗНЫЙ ТОВАР"_cpv,
                                         "РАБОТА"_cpv,
                                         "УСЛУГА"_cpv,
                                         "СТАВКА ИГРЫ"_cpv,
                                         "ВЫИГРЫШ АИ"_cpv,
                                         "ЛОТЕРЕЙНЫЙ БИЛЕТ"_cpv,
                                         "ВЫИГРЫШ ЛОТЕРЕИ"_cpv,
                                         "ПРЕДОСТАВЛЕНИЕ РИД"_cpv,
                                         "ПЛАТЕЖ"_cpv,
                                         "АГЕНТСКОЕ ВОЗНАГРАЖДЕНИЕ"_cpv,
                                         "ВЫПЛАТА"_cpv,
                                         "ИНОЙ ПРЕДМЕТ РАСЧЕТА"_cpv,
                                         "ИМУЩЕСТВЕННОЕ ПРАВО"_cpv,
                                         "ВНЕРЕАЛИЗАЦИОННЫЙ ДОХОД"_cpv,
                                         "ИНЫЕ ПЛАТЕЖИ И ВЗНОСЫ"_cpv,
                                         "ТОРГОВЫЙ СБОР"_cpv,
                                         "КУРОРТНЫЙ СБОР"_cpv,
                                         "ЗАЛОГ"_cpv,
                                         "РАСХОД"_cpv,
                                         "ВЗНОСЫ НА ОПС ИП"_cpv,
                                         "ВЗНОСЫ НА ОПС"_cpv,
                                         "ВЗНОСЫ НА ОМС ИП"_cpv,
                                         "ВЗНОСЫ НА ОМС"_cpv,
                                         "ВЗНОСЫ НА ОCC"_cpv,
                                         "ПЛАТЕЖ КАЗИНО"_cpv,
                                         "ВЫДАЧА ДЕНЕЖНЫХ СРЕДСТВ"_cpv,
                                         "РЕЗЕРВ"_cpv,
                                         "РЕЗЕРВ"_cpv,
                                         "АТНМ"_cpv,
                                         "АТМ"_cpv,
                                         "ТНМ"_cpv,
                                         "ТМ"_cpv};

// Pairs a code with its name because unit codes jump, for example from 0 to 10, and a directly
// indexed table would be mostly holes.
struct UnitRow {
  unsigned code;
  std::string_view name;
};
// The search does not depend on the order of rows, but codes must stay unique: the first match
// wins, and a later row with the same code would never be reached.
constexpr UnitRow kUnits[] = {
    {0, "ед."_cpv},    {10, "г"_cpv},     {11, "кг"_cpv},    {12, "т"_cpv},     {20, "см"_cpv},
    {21, "дм"_cpv},    {22, "м"_cpv},     {30, "кв.см"_cpv}, {31, "кв.дм"_cpv}, {32, "кв.м"_cpv},
    {40, "мл"_cpv},    {41, "л"_cpv},     {42, "куб.м"_cpv}, {50, "кВт.ч"_cpv}, {51, "Гкал"_cpv},
    {70, "сутки"_cpv}, {71, "час"_cpv},   {72, "мин"_cpv},   {73, "с"_cpv},     {80, "Кбайт"_cpv},
    {81, "Мбайт"_cpv}, {82, "Гбайт"_cpv}, {83, "Тбайт"_cpv},
};

constexpr std::string_view kWorkMode[] = {"ШФД"_cpv,           "АВТОНОМН.РЕЖИМ"_cpv, "АВТОМАТ. РЕЖИМ"_cpv,
                                          "ККТ ДЛЯ УСЛУГ"_cpv, "АС БСО"_cpv,         "ККТ ДЛЯ ИНТЕРНЕТ"_cpv,
                                          "ТЕСТОВЫЙ РЕЖИМ"_cpv};

constexpr std::string_view kExtraMode[] = {"ПОДАКЦИЗНЫЕ ТОВАРЫ"_cpv,
                                           "ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ"_cpv,
                                           "ПРОВЕДЕНИЕ ЛОТЕРЕИ"_cpv,
                                           "ПРИНТЕР В АВТОМАТЕ"_cpv,
                                           "ТМТ"_cpv,
                                           "ЛОМБАРД"_cpv,
                                           "СТРАХОВАНИЕ"_cpv};

// Indexed by the rate code. The label tables are laid out in another order than the codes, hence
// the permutation: code 3 leads to index 5, "НДС 20/120". Slot 0 is a filler, and slot 6 leads to
// the empty label.
constexpr unsigned kRateIndex[] = {0, 4, 2, 5, 3, 1, 0};

// Must keep the same layout as kRate2019, because one index is used with either table. Only
// entries 4 and 5 differ between them.
constexpr std::string_view kRate2018[] = {
    "", "НДС 0%"_cpv, "НДС 10%"_cpv, "НДС 10/110"_cpv, "НДС 18%"_cpv, "НДС 18/118"_cpv};
constexpr std::string_view kRate2019[] = {
    "", "НДС 0%"_cpv, "НДС 10%"_cpv, "НДС 10/110"_cpv, "НДС 20%"_cpv, "НДС 20/120"_cpv};

// Entries follow the order of kReceiptTotalTags, so a change there has to be repeated here and in
// kTotal2019. Index 0 is a real line, the sum without VAT, whereas index 0 of the item rate tables
// is empty.
constexpr std::string_view kTotal2018[] = {"СУММА БЕЗ НДС"_cpv, "СУММА С НДС 0%"_cpv,
                                           "СУММА НДС 10%"_cpv, "СУММА НДС 10/110"_cpv,
                                           "СУММА НДС 18%"_cpv, "СУММА НДС 18/118"_cpv};
constexpr std::string_view kTotal2019[] = {"СУММА БЕЗ НДС"_cpv, "СУММА С НДС 0%"_cpv,
                                           "СУММА НДС 10%"_cpv, "СУММА НДС 10/110"_cpv,
                                           "СУММА НДС 20%"_cpv, "СУММА НДС 20/120"_cpv};

// These are format strings, so a literal percent sign is doubled and each entry holds exactly one
// %s. An entry with another number of placeholders would not match the single argument its users
// supply.
constexpr const char* kCounterVat[] = {"ОБОРОТ БЕЗ НДС %s"_cp, "ОБОРОТ С НДС 0%% %s"_cp,
                                       "СУММА НДС 10%% %s"_cp, "СУМ.НДС 10/110 %s"_cp,
                                       "СУММА НДС 20%% %s"_cp, "СУМ.НДС 20/120 %s"_cp};

// Plain text rather than formats, so the percent sign stands alone. There is only the 20% wording,
// as the lookup takes no year.
constexpr std::string_view kCompactTotal[] = {"ОБОРОТ БЕЗ НДС"_cpv, "ОБОРОТ С НДС 0%"_cpv,
                                              "СУММА НДС 10%"_cpv,  "СУМ.НДС 10/110"_cpv,
                                              "СУММА НДС 20%"_cpv,  "СУМ.НДС 20/120"_cpv};

// The standard rate went from 18% to 20% on 2019-01-01.
constexpr unsigned kRate20Year = 2019;

}  // namespace

std::string_view ffd_version_name(unsigned code) {
  return pick(kFfd, code);
}
std::string_view operation_name(unsigned code) {
  return pick(kOperation, code);
}
std::string_view operation_short_name(unsigned index) {
  return pick(kOperationShort, index);
}
std::string_view taxation_name(unsigned bit) {
  return pick(kTaxation, bit);
}
std::string_view rereg_reason_name(unsigned code) {
  return pick(kReason, code);
}
std::string_view agent_name(unsigned bit) {
  return pick(kAgent, bit);
}
std::string_view operator_message_name(unsigned bit) {
  return pick(kOperatorMessage, bit);
}
std::string_view correction_type_name(unsigned code) {
  return pick(kCorrection, code);
}
std::string_view payment_method_name(unsigned code) {
  return pick(kMethod, code);
}
std::string_view subject_name(unsigned code) {
  return pick(kSubject, code);
}
std::string_view work_mode_name(unsigned bit) {
  return pick(kWorkMode, bit);
}
std::string_view extra_mode_name(unsigned bit) {
  return pick(kExtraMode, bit);
}

// Code 0 is a real unit, "ед.", and not a sign of a missing one. A code between the rows, such as
// 13, falls through the loop and gives an empty view.
std::string_view unit_name(unsigned code) {
  for (const UnitRow& row : kUnits)
    if (row.code == code) return row.name;
  return {};
}

// The result is at most 5, so it always fits the rate label tables. Code 6 and an unknown code
// such as 7 both give 0, and the caller cannot tell them apart.
unsigned item_rate_index(unsigned code) {
  return code < sizeof kRateIndex / sizeof kRateIndex[0] ? kRateIndex[code] : 0;
}

// The year is that of the document, not of the printing, so a 2018 receipt printed later still
// reads 18%. Year 0 also falls before the limit and selects the 2018 table.
std::string_view item_rate_label(unsigned index, unsigned year) {
  return year < kRate20Year ? pick(kRate2018, index) : pick(kRate2019, index);
}

// Uses the same year limit as item_rate_label, which keeps the item lines and the totals of one
// receipt on the same rate.
std::string_view receipt_total_label(unsigned index, unsigned year) {
  return year < kRate20Year ? pick(kTotal2018, index) : pick(kTotal2019, index);
}

// An index past the table gives an empty string rather than null, so the result can still be
// handed to a formatter, which then produces no text.
const char* counter_vat_format(unsigned index) {
  return index < sizeof kCounterVat / sizeof kCounterVat[0] ? kCounterVat[index] : "";
}

std::string_view compact_total_label(unsigned index) {
  return pick(kCompactTotal, index);
}

}  // namespace fnstand

// The "Чек" tab. The item fields keep their cost and VAT in step as they are edited; "Добавить
// позицию" reads them into a ReceiptItem (split in two when the price is recomputed from the
// cost), "Закрыть чек" the receipt fields into ReceiptCloseParams. The running totals live in
// the context's ReceiptWindowState and are shown in the six money fields of "Итог чека".
#include "app/receipt_page.h"

#include <algorithm>
#include <array>
#include <span>

#include "app/context.h"
#include "app/local_time.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "base/cp1251.h"
#include "commands/queries.h"
#include "marking/marking_code.h"
#include "marking/medicines.h"
#include "operations/archive_reading.h"
#include "operations/error_report.h"
#include "operations/receipt.h"

namespace fnstand {

namespace {

using K = FieldKind;

// Товар
constexpr const char* kName = "EditNameProd";
constexpr const char* kQuantity = "EditQuant";
constexpr const char* kMeasure = "ComboBoxMeasQuantity";
constexpr const char* kFraction = "CheckBoxFraction";
constexpr const char* kNumerator = "EditNumerator";
constexpr const char* kDenominator = "EditDenominator";
constexpr const char* kPrice = "EditPrice";
constexpr const char* kCost = "EditItemSum";
constexpr const char* kVatRate = "ComboBoxVat";
constexpr const char* kVat = "EditVat";
constexpr const char* kVatToItem = "CheckBoxVatSumToItem";
constexpr const char* kExcise = "EditExcise";
constexpr const char* kCalcObject = "ComboBoxCalcObj";
constexpr const char* kCalcMethod = "ComboBoxCalcMeth";
constexpr const char* kSumCalc = "CheckBoxSumCalc";
constexpr const char* kCode2 = "EditCodProd2";
constexpr const char* kCode2Type = "ComboBoxCodProd2";
// Маркировка (the marking page's own fields are read by name)
constexpr const char* kControlCode = "CheckBoxCM_CRC";
constexpr const char* kProductId = "EditTov_Id";
constexpr const char* kCodeType = "ComboBoxCM_Type";
constexpr const char* kPlannedStatus = "ComboBoxMarkTovStat";
constexpr const char* kProcessMode = "CSpinEditModeProcess";
// Агент
constexpr const char* kAgent = "ComboBoxAgent";
constexpr const char* kOperatorName = "EditNameOperator";
constexpr const char* kAgentAddress = "EditAgentAddress";
constexpr const char* kAgentInn = "EditAgentInn";
constexpr const char* kOperation = "EditOperation";
constexpr const char* kTelPaymAgent = "EditTelPaymAgent";
constexpr const char* kTelRecOperator = "EditTelRecOperator";
constexpr const char* kTelTrOperator = "EditTelTrOperator";
constexpr const char* kProviderName = "EditNameProvider";
constexpr const char* kProviderInn = "EditInnProvider";
constexpr const char* kTelProvider = "EditTelProvider";
// Лекарственный препарат
constexpr const char* kMed = "CheckBoxMed";
constexpr const char* kMedDn = "LabeledEditMedDn";
constexpr const char* kMedDate = "DatePickerMed";
constexpr const char* kMedPs = "LabeledEditMedPs";
constexpr const char* kMedSid = "LabeledEditMedSid";
constexpr const char* kMedSubsidy = "LabeledEditMedSubsidSum";
// Коррекция
constexpr const char* kCorrection = "CheckBoxCorrectTicket";
constexpr const char* kCorrType = "ComboBoxCorrTypes";
constexpr const char* kCorrDate = "DateCorr";
constexpr const char* kCorrTime = "TimeCorr";
constexpr const char* kCorrNumber = "EditNumDoc";
// Кассир
constexpr const char* kCashier = "EditTicketOperator";
constexpr const char* kCashierInn = "EditTicketInnOperator";
// Покупатель
constexpr const char* kBuyer = "CheckBoxBuyer";
constexpr const char* kBuyerName = "EditNameBuyer";
constexpr const char* kBuyerInn = "EditInnBuyer";
constexpr const char* kBuyerContact = "EditTelEmailBuyer";
constexpr const char* kBuyerBirthday = "EditBirthdayBuyer";
constexpr const char* kBuyerNationality = "EditNationality";
constexpr const char* kBuyerDocCode = "EditIdentifCod";
constexpr const char* kBuyerDocData = "EditIdentifData";
constexpr const char* kBuyerAddress = "EditAddrBuyer";
// Отраслевой реквизит
constexpr const char* kSect = "CheckBoxSect";
constexpr const char* kSectIden = "LabeledEditSectIden";
constexpr const char* kSectDate = "LabeledEditSectDate";
constexpr const char* kSectNum = "LabeledEditSectNum";
constexpr const char* kSectValue = "LabeledEditSectValue";
// Итог чека
constexpr const char* kTicketType = "ComboBoxTicketType";
constexpr const char* kTax = "ComboBoxTax";
constexpr const char* kAddAttrib = "EditAddAttrib";
constexpr const char* kTotal = "EditTotalSum";
constexpr const char* kCash = "EditCachPayment";
constexpr const char* kCard = "EditCardPayment";
constexpr const char* kPrePaid = "EditPrePaid";
constexpr const char* kPostPaid = "EditPostPaid";
constexpr const char* kCountPaid = "EditCountPaid";

// Has no entry in this page's field table; contactExit reads it by name to decide whether contact
// formats are checked at all.
constexpr const char* kWarnings = "CheckBoxWarning";

constexpr const char* kPage = "Чек"_cp;
constexpr const char* kGoodsPage = "Чек/Товар"_cp;
constexpr const char* kPiecePage = "Чек/Товар/Штучный/Мерный"_cp;
constexpr const char* kFractionPage = "Чек/Товар/Дробный"_cp;
constexpr const char* kMarkingPage = "Чек/Маркировка"_cp;
constexpr const char* kAgentPage = "Чек/Агент"_cp;
constexpr const char* kMedPage = "Чек/Лекарственный препарат"_cp;
constexpr const char* kCorrPage = "Чек/Коррекция"_cp;
constexpr const char* kCashierPage = "Чек/Кассир"_cp;
constexpr const char* kBuyerPage = "Чек/Покупатель"_cp;
constexpr const char* kSectPage = "Чек/Отраслевой реквизит"_cp;
constexpr const char* kTotalsPage = "Чек/Итог чека"_cp;

// The quantity notebook of "Товар" and its two pages.
constexpr std::string_view kQuantityNotebook = "PageControlQuant";
constexpr const char* kPieceSheet = "TabSheetPiece";
constexpr const char* kFractionSheet = "TabSheetFraction";

// Settings sections, paired with a field's .key: the first holds what describes one item, the
// second what belongs to the receipt as a whole. Fields without the pair, such as the cost and the
// totals, name no settings key.
constexpr const char* kItems = "TicketItems";
constexpr const char* kTicket = "Ticket";

// Tag 2108 codes in the order of the measure selector's items; the last, empty item is 255.
constexpr std::uint8_t kMeasureCodes[] = {0,  10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41,
                                          42, 50, 51, 70, 71, 72, 73, 80, 81, 82, 83, 255};

// clang-format off
const FieldDef kFields[] = {
    // Товар
    {.name = kName, .caption = "Наименование товара"_cp, .text = "Товар"_cp, .max = 128, .page = kGoodsPage},
    {.name = kPrice, .caption = "Цена"_cp, .text = "1000", .section = kItems, .key = "FM_TEG_PRICE",
     .onChange = "EditPriceChange", .page = kGoodsPage},
    {.name = kCost, .caption = "Стоимость"_cp, .text = "0.00", .onChange = "EditItemSumChange", .page = kGoodsPage},
    {.name = kVatRate, .kind = K::Index, .caption = "Ставка НДС"_cp, .value = 0,
     .items = "НДС не облагается\nНДС 0%\nНДС 10%\nНДС 10/110\nНДС 20%\nНДС 20/120\n"_cp,
     .section = kItems, .key = "FM_TEG_VAT", .onChange = "ComboBoxVatChange", .page = kGoodsPage},
    {.name = kVat, .caption = "Сумма НДС"_cp, .text = "0", .section = kItems, .key = "FM_TEG_VAT_SUM",
     .onChange = "EditVatChange", .page = kGoodsPage},
    {.name = kVatToItem, .kind = K::Check, .caption = "Включать сумму налога в позицию"_cp, .value = 1,
     .section = kItems, .key = "VAT_SUM_TO_ITEM", .page = kGoodsPage},
    {.name = kExcise, .caption = "Акциз"_cp, .text = "0", .section = kItems, .key = "FM_TEG_EXCISE",
     .onChange = "EditExciseChange", .page = kGoodsPage},
    {.name = kCalcObject, .kind = K::Index, .caption = "Предмет расчета"_cp, .value = 0,
     .items = "01.\"ТОВАР\"\n02.\"ПОДАКЦИЗНЫЙ ТОВАР\"\n03.\"РАБОТА\"\n04.\"УСЛУГА;\n05.\"СТАВКА ИГРЫ\"\n"
              "06.\"ВЫИГРЫШ АИ\"\n07.\"ЛОТЕРЕЙНЫЙ БИЛЕТ\"\n08.\"ВЫИГРЫШ ЛОТЕРЕИ\"\n09.\"ПРЕДОСТАВЛЕНИЕ РИД\"\n"
              "10.\"ПЛАТЕЖ/ВЫПЛАТА\"\n11.\"АГЕНТСКОЕ ВОЗНАГРАЖДЕНИЕ\"\n12.\"СОСТАВНОЙ ПРЕДМЕТ РАСЧЕТА\"\n"
              "13.\"ИНОЙ ПРЕДМЕТ РАСЧЕТА\"\n14.\"ИМУЩЕСТВЕННОЕ ПРАВО\"\n15.\"ВНЕРЕАЛИЗАЦИОННЫЙ ДОХОД\"\n"
              "16.\"СТРАХОВЫЕ ВЗНОСЫ\"\n17.\"ТОРГОВЫЙ СБОР\"\n18.\"КУРОРТНЫЙ СБОР\"\n19.\"ЗАЛОГ\"\n20.\"РАСХОД\"\n"
              "21.\"ВЗНОСЫ НА ОПС ИП\"\n22.\"ВЗНОСЫ НА ОПС\"\n23.\"ВЗНОСЫ НА ОМС ИП\"\n24.\"ВЗНОСЫ НА ОМС\"\n"
              "25.\"ВЗНОСЫ НА ОCC\"\n26.\"ПЛАТЕЖ КАЗИНО\"\n27.\"ВЫДАЧА ДЕНЕЖНЫХ СРЕДСТВ\"\n28.\"РЕЗЕРВ\"\n"
              "29.\"РЕЗЕРВ\"\n30.\"АТНМ\"\n31.\"АТМ\"\n32.\"ТНМ\"\n33.\"ТМ\""_cp,
     .section = kItems, .key = "FM_TEG_CALC_OBJ", .onChange = "ComboBoxCalcObjChange", .page = kGoodsPage},
    // "ПОЛНЫЙ РАСЧЕТ" (1214 = 4) in the window and for a settings file without the key.
    {.name = kCalcMethod, .kind = K::Index, .caption = "Способ расчета"_cp, .value = 3,
     .items = "ПРЕДОПЛАТА 100%\nПРЕДОПЛАТА\nАВАНС\nПОЛНЫЙ РАСЧЕТ\nЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ\n"
              "ПЕРЕДАЧА В КРЕДИТ\nОПЛАТА КРЕДИТА"_cp,
     .section = kItems, .key = "FM_TEG_CALC_METH", .onChange = "ComboBoxCalcMethChange", .page = kGoodsPage},
    {.name = kSumCalc, .kind = K::Check, .caption = "Пересчитывать цену по стоимости"_cp, .value = 0,
     .section = kItems, .key = "CALC_TOTAL", .page = kGoodsPage},
    {.name = kCode2, .caption = "Дополнительный КТ"_cp, .max = 38, .section = kItems, .key = "MARK_COD_2",
     .page = kGoodsPage},
    {.name = kCode2Type, .kind = K::Index, .caption = "Вид доп. КТ"_cp, .value = 0,
     .items = "Ф.1\nФ.2\nФ.3\nФ.4\nФ.5\nФ.6"_cp, .section = kItems, .key = "MARK_COD_TYPE_2", .page = kGoodsPage},
    {.name = kFraction, .kind = K::Check, .caption = "дробный товар"_cp, .value = 0, .section = kItems,
     .key = "FM_TEG_FRACTION", .onChange = "CheckBoxFractionClick", .page = kGoodsPage},
    {.name = kQuantity, .caption = "Количество"_cp, .text = "1", .section = kItems, .key = "FM_TEG_QUANT",
     .onChange = "EditQuantChange", .page = kPiecePage},
    {.name = kMeasure, .kind = K::Index, .caption = "Мера количества"_cp, .value = 0,
     .items = "шт.\nг\nкг\nт\nсм\nдм\nм\nкв.см\nкв.дм\nкв.м\nмл\nл\nкуб.м\nкВт•ч\nГкал\nсутки\nчас\nмин\nс\n"
              "Кбайт\nМбайт\nГбайт\nТбайт\n"_cp,
     .section = kItems, .key = "FM_TEG_Q_MEAS", .onChange = "ComboBoxMeasQuantityChange", .page = kPiecePage},
    {.name = kNumerator, .caption = "Числитель"_cp, .text = "0", .section = kItems, .key = "FM_TEG_NUMERATOR",
     .onChange = "EditNumeratorChange", .page = kFractionPage},
    {.name = kDenominator, .caption = "Знаменатель"_cp, .text = "0", .section = kItems,
     .key = "FM_TEG_DENOMINATOR", .onChange = "EditDenominatorChange", .page = kFractionPage},
    // Маркировка
    {.name = kControlCode, .kind = K::Check, .caption = "Добавлять контрольный код КМ в ФН"_cp, .value = 0,
     .section = kItems, .key = "FM_TEG_CM_CRC", .page = kMarkingPage},
    // Агент
    {.name = kAgent, .kind = K::Index, .caption = "Признак агента"_cp, .value = 0,
     .items = "НЕ АГЕНТ\nБАНК. ПЛ. АГЕНТ\nБАНК. ПЛ. СУБАГЕНТ\nПЛ. АГЕНТ\nПЛ. СУБАГЕНТ\nПОВЕРЕННЫЙ\n"
              "КОМИССИОНЕР\nАГЕНТ"_cp,
     .section = kItems, .key = "AGENT", .page = kAgentPage},
    {.name = kOperatorName, .caption = "Наименование опер. перевода"_cp, .max = 64, .section = kItems,
     .key = "NAME_OPERATOR", .page = kAgentPage},
    {.name = kAgentAddress, .caption = "Адрес оператора перевода"_cp, .max = 256, .section = kItems,
     .key = "TEL_AGENT_ADDRESS", .page = kAgentPage},
    {.name = kAgentInn, .caption = "ИНН оператора перевода"_cp, .max = 12, .section = kItems,
     .key = "TEL_AGENT_INN", .page = kAgentPage},
    {.name = kOperation, .caption = "Операция платежного агента"_cp, .max = 24, .section = kItems,
     .key = "OPERATION_OPERATOR", .page = kAgentPage},
    {.name = kTelPaymAgent, .caption = "Телефон платежного агента"_cp, .max = 19, .section = kItems,
     .key = "TEL_PAYM_AGENT", .page = kAgentPage},
    {.name = kTelRecOperator, .caption = "Тел. опер. по приему платежей"_cp, .max = 19, .section = kItems,
     .key = "TEL_REC_OPERATOR", .page = kAgentPage},
    {.name = kTelTrOperator, .caption = "Телефон оператора перевода"_cp, .max = 19, .section = kItems,
     .key = "TEL_TR_OPERATOR", .page = kAgentPage},
    {.name = kProviderName, .caption = "Наименование поставщика"_cp, .max = 256, .section = kItems,
     .key = "NAME_PROVIDER", .page = kAgentPage},
    {.name = kProviderInn, .caption = "ИНН поставщика"_cp, .max = 12, .section = kItems, .key = "INN_PROVIDER",
     .page = kAgentPage},
    {.name = kTelProvider, .caption = "Телефон поставщика"_cp, .max = 19, .section = kItems,
     .key = "TEL_PROVIDER", .page = kAgentPage},
    // Лекарственный препарат
    {.name = kMed, .kind = K::Check, .caption = "Товар является лек. препаратом"_cp, .value = 0,
     .section = kItems, .key = "MED_HAS", .page = kMedPage},
    {.name = kMedDn, .caption = "Номер рецепта"_cp, .max = 200, .section = kItems, .key = "MED_Dn",
     .page = kMedPage},
    {.name = kMedDate, .kind = K::Date, .caption = "Дата рецепта"_cp, .section = kItems, .key = "MED_Date",
     .page = kMedPage},
    {.name = kMedPs, .caption = "Серия"_cp, .max = 30, .section = kItems, .key = "MED_Ps", .page = kMedPage},
    {.name = kMedSid, .caption = "SID"_cp, .max = 14, .section = kItems, .key = "MED_Sid", .page = kMedPage},
    {.name = kMedSubsidy, .caption = "Сумма субсидии "_cp, .text = "0", .section = kItems, .key = "MED_SubsidSum",
     .onChange = "LabeledEditMedSubsidSumChange", .page = kMedPage},
    // Коррекция
    {.name = kCorrection, .kind = K::Check, .caption = "чек коррекции"_cp, .value = 0, .section = kTicket,
     .key = "FM_TEG_CORRECT_TICKET", .page = kCorrPage},
    {.name = kCorrType, .kind = K::Index, .caption = "тип коррекции"_cp, .value = 0,
     .items = "самостоятельно\nпо предписанию"_cp, .page = kCorrPage},
    {.name = kCorrDate, .kind = K::Date, .caption = "дата документа основания для коррекции"_cp, .page = kCorrPage},
    {.name = kCorrTime, .kind = K::Time, .caption = "время документа основания для коррекции"_cp, .page = kCorrPage},
    {.name = kCorrNumber, .caption = "номер документа основания для коррекции"_cp, .text = "номер 1"_cp, .max = 32,
     .page = kCorrPage},
    // Кассир
    {.name = kCashier, .caption = "ФИО кассира"_cp, .max = 64, .section = kTicket, .key = "FM_TEG_OPERATOR",
     .page = kCashierPage},
    {.name = kCashierInn, .caption = "ИНН Кассира"_cp, .max = 12, .section = kTicket, .key = "FM_TEG_INN_OPERATOR",
     .page = kCashierPage},
    // Покупатель
    {.name = kBuyer, .kind = K::Check, .caption = "включать атрибуты покупателя в чек"_cp, .value = 0,
     .section = kTicket, .key = "FM_TEG_BUYER_HAS_BUYER", .page = kBuyerPage},
    {.name = kBuyerName, .caption = "Покупатель"_cp, .max = 256, .section = kTicket, .key = "FM_TEG_BUYER_NAME",
     .page = kBuyerPage},
    {.name = kBuyerInn, .caption = "ИНН покупателя"_cp, .max = 12, .section = kTicket, .key = "FM_TEG_BUYER_INN",
     .page = kBuyerPage},
    {.name = kBuyerContact, .caption = "Телефон или e-mail покупателя"_cp, .max = 64, .section = kTicket,
     .key = "FM_TEG_BUYER_TEL_EMAIL", .page = kBuyerPage},
    {.name = kBuyerBirthday, .caption = "Дата рождения"_cp, .max = 10, .section = kTicket,
     .key = "FM_TEG_BUYER_BIRTH_DAY", .page = kBuyerPage},
    {.name = kBuyerNationality, .caption = "Гражданство"_cp, .max = 3, .section = kTicket,
     .key = "FM_TEG_BUYER_NATIONALITY", .page = kBuyerPage},
    {.name = kBuyerDocCode, .caption = "Код вида документа"_cp, .max = 2, .section = kTicket,
     .key = "FM_TEG_BUYER_IDEN_COD", .page = kBuyerPage},
    {.name = kBuyerDocData, .caption = "Данные документа"_cp, .max = 64, .section = kTicket,
     .key = "FM_TEG_BUYER_IDEN_DATA", .page = kBuyerPage},
    {.name = kBuyerAddress, .caption = "Адрес покупателя"_cp, .max = 256, .section = kTicket,
     .key = "FM_TEG_BUYER_ADDR_BUYER", .page = kBuyerPage},
    // Отраслевой реквизит
    {.name = kSect, .kind = K::Check, .caption = "Включать отраслевой реквизит в чек"_cp, .value = 0,
     .section = kTicket, .key = "FM_TEG_SECT_HAS", .page = kSectPage},
    {.name = kSectIden, .caption = "Идентификатор ФОИВ"_cp, .max = 3, .section = kTicket, .key = "FM_TEG_SECT_IDEN",
     .page = kSectPage},
    {.name = kSectDate, .caption = "Дата документа основания"_cp, .max = 10, .section = kTicket,
     .key = "FM_TEG_SECT_DATE", .page = kSectPage},
    {.name = kSectNum, .caption = "Номер документа основания"_cp, .max = 32, .section = kTicket,
     .key = "FM_TEG_SECT_NUM", .page = kSectPage},
    {.name = kSectValue, .caption = "Значение отраслевого реквизита"_cp, .max = 256, .section = kTicket,
     .key = "FM_TEG_SECT_VALUE", .page = kSectPage},
    // Итог чека
    {.name = kTicketType, .kind = K::Index, .caption = "тип операции"_cp, .value = 0,
     .items = "Приход\nВозврат прихода\nРасход\nВозврат расхода"_cp, .section = kTicket, .key = "FM_TEG_TICKET_TYPE",
     .page = kTotalsPage},
    {.name = kTax, .kind = K::Index, .caption = "тип налогооблажения"_cp, .value = 0,
     .items = "ОСН\nУСН (Доход)\nУСН (Доход минус Расход)\nЕНВД\nЕСН\nПСН"_cp, .section = kTicket,
     .key = "FM_TEG_TAX", .page = kTotalsPage},
    {.name = kAddAttrib, .caption = "Дополнительный реквизит"_cp, .max = 16, .section = kTicket,
     .key = "FM_TEG_ADD_ATTRIB", .page = kTotalsPage},
    {.name = kCash, .caption = "Оплата наличными"_cp, .text = "0.00", .page = kTotalsPage},
    {.name = kCard, .caption = "Оплата безналичными"_cp, .text = "0.00", .page = kTotalsPage},
    {.name = kPrePaid, .caption = "Предоплата"_cp, .text = "0.00", .page = kTotalsPage},
    {.name = kPostPaid, .caption = "Постоплата"_cp, .text = "0.00", .page = kTotalsPage},
    {.name = kCountPaid, .caption = "Встречным представлением"_cp, .text = "0.00", .page = kTotalsPage},
    {.name = kTotal, .caption = "ИТОГ"_cp, .text = "0.00", .page = kPage},
};
// clang-format on

ReceiptWindowState& windowState(Context& ctx) {
  // Returned by reference, so what one button stores here (totals, format version, the pending
  // medicine flag) is what the next one reads.
  return ctx.receipt;
}

// Lenient reading for the live recalculation: text that money_from_text refuses counts as 0, so a
// half-typed price disturbs nobody with an error. Not for use when an item is sent; addItem calls
// money_from_text itself and stops on a bad amount.
std::uint64_t moneyOf(const Fields& fields, const char* name) {
  std::uint64_t v = 0;
  return money_from_text(fields.text(name), v) == rc::Ok ? v : 0;
}

// The same leniency for the quantity: text that cannot be read counts as 0 while the operator is
// typing. addItem parses the field again and treats the same text as an error.
std::uint64_t thousandthsOf(const Fields& fields) {
  std::uint64_t q = 0;
  return quantity_from_text(fields.text(kQuantity), q) == rc::Ok ? q : 0;
}

// Passes a valid selector index through unchanged, so item 2 gives 2, and folds everything else,
// including -1 for no selection, into kVatRateCount, the one value that stands for no rate.
std::uint8_t vatIndexOf(const Fields& fields) {
  const std::int64_t v = fields.value(kVatRate);
  // The seventh, empty item (and no item at all) is no rate.
  return v >= 0 && v < kVatRateCount ? static_cast<std::uint8_t>(v) : kVatRateCount;
}

// Looks the selector index up in kMeasureCodes: item 2, "кг", gives 11, while no selection gives
// 255, the same as the empty last item. Comparing with sizeof works only because the elements are
// one byte wide.
std::uint8_t measureCodeOf(const Fields& fields) {
  const std::int64_t m = fields.value(kMeasure);
  return m >= 0 && static_cast<std::size_t>(m) < sizeof kMeasureCodes ? kMeasureCodes[m] : 255;
}

// Accepts the whole unsigned 64-bit range. Empty or unreadable text gives 0 without an error, so a
// caller cannot tell it from a typed 0.
std::uint64_t wholeOf(const Fields& fields, const char* name) {
  std::uint64_t v = 0;
  return decimal_from_text(fields.text(name), 0, UINT64_MAX, v) == rc::Ok ? v : 0;
}

// A money field shows its value as "0.00"; a text beyond the field's capacity stays as typed so
// the operator sees what is refused.
void reformatMoney(Fields& fields, const char* name) {
  std::uint64_t v = 0;
  if (money_from_text(fields.text(name), v) != rc::Ok) return;
  const std::string shown = money_text(v);
  // Writes only when the text really differs. This function is called from the change handlers of
  // the same fields, so if setting the text raises the change again, the second pass finds
  // "1000.00" already formatted and stops.
  if (shown != fields.text(name)) fields.setText(name, shown);
}

// Derives the VAT from the cost and the selected rate and overwrites the VAT field, so an amount
// typed there by hand lasts until the next change of cost or rate. addItem calls this too, just
// before it reads the field.
void recomputeVat(Fields& fields) {
  const std::uint8_t index = vatIndexOf(fields);
  fields.setText(kVat, money_text(vat_of_sum(moneyOf(fields, kCost), index)));
}

// The fields only display the totals; the PaymentTotals structure is what closeParams reads.
// Calling this after a refused entry therefore replaces the operator's text with the amounts in
// force.
void showTotals(Fields& fields, const PaymentTotals& t) {
  fields.setText(kTotal, money_text(t.total));
  fields.setText(kCash, money_text(t.cash));
  fields.setText(kCard, money_text(t.electronic));
  fields.setText(kPrePaid, money_text(t.prepaid));
  fields.setText(kPostPaid, money_text(t.postpaid));
  fields.setText(kCountPaid, money_text(t.counter));
}

// A plain range test instead of std::isdigit: cp1251 letters lie above 0x7F and are negative where
// char is signed, which std::isdigit does not allow.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Pairs a result code with the text of the message box that resultBox shows for it.
struct ResultBox {
  ResultCode code;
  const char* text;
};

// Used after opening a receipt. A code that is not in the list brings up no box from resultBox and
// is left to finishOperation.
constexpr ResultBox kOpenBoxes[] = {{rc::NotRegistered, "ФН НЕ ЗАРЕГИСТРИРОВАН"_cp},
                                    {rc::ArchiveClosed, "АРХИВ ФН ЗАКРЫ"_cp},
                                    {rc::ShiftClosed, "СМЕНА ЗАКРЫТА"_cp}};
// Used after adding an item and after cancelling. It also covers a command sent in the wrong
// order, which the list for opening does not.
constexpr ResultBox kItemBoxes[] = {{rc::NotRegistered, "ФН НЕ ЗАРЕГИСТРИРОВАН"_cp},
                                    {rc::ArchiveClosed, "АРХИВ ФН ЗАКРЫ"_cp},
                                    {rc::ShiftClosed, "СМЕНА ЗАКРЫТА"_cp},
                                    {rc::DriveSequence, "Неверная последовательность команд"_cp}};

// Shows nothing for Ok or for a code outside the list, so callers need not test the result first.
// The loop does not stop at a match: a code entered twice in a list would bring up two boxes.
void resultBox(Ui& ui, ResultCode r, std::span<const ResultBox> boxes) {
  for (const ResultBox& b : boxes)
    if (b.code == r) ui.messageBox(kTitleError, b.text, BoxIcon::Error);
}

// Cuts silently at max bytes. With cp1251 a byte is a character, so the cut never falls inside
// one. The limit is applied here as well as in the field table because the returned text goes
// straight into the receipt structures.
std::string textOf(const Fields& fields, const char* name, std::size_t max) {
  std::string t = fields.text(name);
  if (t.size() > max) t.resize(max);
  return t;
}

// Collects the prescription fields for both forms of the medicine attribute: addItem uses it for
// one item with a cost of 0 as the free mark, closeParams for the whole receipt with a total of 0.
MedicineData medicineOf(const Fields& fields, bool freeOfCharge) {
  MedicineData m;
  m.dn = fields.text(kMedDn);
  const CivilDate d = civilFromDays(fields.value(kMedDate));
  // The year is kept in one byte as an offset from 2000: 2024 becomes 24. Years outside 2000 to
  // 2255 would not fit and become 0.
  m.year = static_cast<std::uint8_t>(d.year >= 2000 && d.year < 2256 ? d.year - 2000 : 0);
  m.month = static_cast<std::uint8_t>(d.month);
  m.day = static_cast<std::uint8_t>(d.day);
  m.ps = fields.text(kMedPs);
  m.sid = fields.text(kMedSid);
  m.tr = freeOfCharge;
  return m;
}

// ---- field handlers ----

ResultCode quantityChange(Context&, Fields& fields, Ui& ui) {
  // Shared by the quantity, the numerator, the denominator and the measure, since a change to one
  // of them calls for the same recalculation.
  receiptQuantityChanged(fields, &ui);
  return rc::Ok;
}

ResultCode EditPriceChange(Context&, Fields& fields, Ui& ui) {
  // The price field is put into its standard form first; then the cost and after it the VAT are
  // derived from the new price.
  reformatMoney(fields, kPrice);
  receiptQuantityChanged(fields, &ui);
  return rc::Ok;
}

// A cost typed by hand changes only the VAT; price and quantity stay. If the price is to follow
// the cost, that happens in addItem, when the recalculation box is checked.
ResultCode EditItemSumChange(Context&, Fields& fields, Ui&) {
  reformatMoney(fields, kCost);
  recomputeVat(fields);
  return rc::Ok;
}

ResultCode ComboBoxVatChange(Context&, Fields& fields, Ui&) {
  recomputeVat(fields);
  return rc::Ok;
}

ResultCode EditVatChange(Context&, Fields& fields, Ui&) {
  reformatMoney(fields, kVat);
  return rc::Ok;
}
ResultCode EditExciseChange(Context&, Fields& fields, Ui&) {
  reformatMoney(fields, kExcise);
  return rc::Ok;
}
ResultCode LabeledEditMedSubsidSumChange(Context&, Fields& fields, Ui&) {
  reformatMoney(fields, kMedSubsidy);
  return rc::Ok;
}

// The recalculation also enables one sheet and disables the other, so it comes first: the page
// selected next is then already enabled. Page 0 is the piece sheet and page 1 the fraction sheet.
ResultCode CheckBoxFractionClick(Context&, Fields& fields, Ui& ui) {
  receiptQuantityChanged(fields, &ui);
  ui.selectPage(kQuantityNotebook, fields.checked(kFraction) ? 1 : 0);
  return rc::Ok;
}

// Does nothing on purpose but has to exist, because the field table names a change handler for
// both calculation selectors and kHandlers binds those names to this function.
ResultCode comboHintChange(Context&, Fields&, Ui&) {
  // The hint of a selector is its own text: the Qt binding shows the current item as its tool
  // tip, so nothing is kept here.
  return rc::Ok;
}

// "+" and digits only, or an e-mail address; checked only with the warning switch on.
ResultCode contactExit(Context& ctx, Fields& fields, Ui& ui, const char* name) {
  // Only warns: the result is Ok on every path, and the text stays as typed. With the switch on,
  // an empty field draws the warning too, having neither "@" nor "+".
  if (!fields.checked(kWarnings)) return rc::Ok;
  const std::string t = fields.text(name);
  bool ok = t.find('@') != std::string::npos;
  // The length test requires at least one digit after the plus: "+7900" passes, while "+" alone
  // and "7900" do not. Text with an "@" anywhere has already been accepted and is not examined
  // further.
  if (!ok && t.size() > 1 && t[0] == '+')
    ok = std::all_of(t.begin() + 1, t.end(), [](char c) { return isDigit(c); });
  if (ok) return rc::Ok;
  ctx.output.log().printf("\n\n\nОшибка формата %s !\n"_cp, t.c_str());
  ui.messageBox("Предупреждение"_cpv, "Ошибка формата!"_cpv, BoxIcon::Warning);
  return rc::Ok;
}

ResultCode EditTelTrOperatorExit(Context& ctx, Fields& fields, Ui& ui) {
  return contactExit(ctx, fields, ui, kTelTrOperator);
}
ResultCode EditTelPaymAgentExit(Context& ctx, Fields& fields, Ui& ui) {
  return contactExit(ctx, fields, ui, kTelPaymAgent);
}
ResultCode EditTelRecOperatorExit(Context& ctx, Fields& fields, Ui& ui) {
  return contactExit(ctx, fields, ui, kTelRecOperator);
}
ResultCode EditTelProviderExit(Context& ctx, Fields& fields, Ui& ui) {
  return contactExit(ctx, fields, ui, kTelProvider);
}
ResultCode EditTelEmailBuyerExit(Context& ctx, Fields& fields, Ui& ui) {
  return contactExit(ctx, fields, ui, kBuyerContact);
}

// The typed total counts only if it parses and set_total accepts it. The fields are redrawn in
// both cases and before the box appears, so the operator sees the total in force and not the
// refused text.
ResultCode EditTotalSumExit(Context& ctx, Fields& fields, Ui& ui) {
  PaymentTotals& t = windowState(ctx).totals;
  std::uint64_t amount = 0;
  const bool ok = money_from_text(fields.text(kTotal), amount) == rc::Ok && set_total(t, amount);
  showTotals(fields, t);
  if (!ok) {
    ui.messageBox(kTitleError, "Недопустимое значение итога!"_cpv, BoxIcon::Error);
    return rc::BadParameters;
  }
  return rc::Ok;
}

// Common to the four non-cash kinds. The kind's former amount first goes back to cash, and the new
// one is then booked against the restored sum. With cash 700 and card 300, typing 200 for the card
// makes cash 1000 and card 0 before set_payment is asked for 200.
ResultCode paymentExit(Context& ctx, Fields& fields, PaymentKind kind, const char* name) {
  PaymentTotals& t = windowState(ctx).totals;
  std::uint64_t& field = payment_of(t, kind);
  // The reference points into the totals, so the old amount has to be added to cash before the
  // next line clears it; the other way round it would vanish from the receipt.
  t.cash += field;
  field = 0;
  std::uint64_t amount = 0;
  // Unreadable text never reaches set_payment: the kind then stays at 0 and its former amount
  // remains in cash, which the redraw below makes visible.
  const bool ok = money_from_text(fields.text(name), amount) == rc::Ok && set_payment(t, kind, amount);
  showTotals(fields, t);
  return ok ? rc::Ok : rc::BadParameters;
}

ResultCode EditCardPaymentExit(Context& ctx, Fields& fields, Ui&) {
  return paymentExit(ctx, fields, PaymentKind::Electronic, kCard);
}
ResultCode EditPrePaidExit(Context& ctx, Fields& fields, Ui&) {
  return paymentExit(ctx, fields, PaymentKind::Prepaid, kPrePaid);
}
ResultCode EditPostPaidExit(Context& ctx, Fields& fields, Ui&) {
  return paymentExit(ctx, fields, PaymentKind::Postpaid, kPostPaid);
}
ResultCode EditCountPaidExit(Context& ctx, Fields& fields, Ui&) {
  return paymentExit(ctx, fields, PaymentKind::Counter, kCountPaid);
}

// ---- buttons ----

ResultCode ButtonOpenTicketClick(Context& ctx, Fields& fields, Ui& ui) {
  // The pointer is null when there is no drive to talk to, so nothing below may run without this
  // test.
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  OperationDriver& d = ctx.drive.driver;
  // Over an open receipt the opening is refused before the drive hears of it; the totals of
  // the open receipt stay as they are.
  if (!d.receipt.is_open()) {
    // The reset comes before the open command. If opening then fails, nothing is lost, since no
    // receipt was open. It also clears what a closed or cancelled receipt left behind.
    ReceiptWindowState& w = windowState(ctx);
    w.pendingMedicine = false;
    w.totals = PaymentTotals{};
    FfdFormat format;
    // Asked once for each opening and kept for the items and the closing. If the query fails, 100
    // is stored; the later code only compares with 4, so any other value takes the branch for the
    // older formats.
    w.formatVersion = GetReqFM_Format(*link, format) == rc::Ok ? format.in_use : 100;
    showTotals(fields, w.totals);
  }
  DriveDateTime at;
  ResultCode r = documentTime(fields, at);
  if (r == rc::Ok) {
    // The drive is called only when the document time could be read. The checkbox alone decides
    // between the two opening commands; the details of the correction are gathered later, in
    // closeParams.
    r = fields.checked(kCorrection) ? BTD_OpenCorrectTicket(d, at) : BTD_OpenTicket(d, at);
  }
  resultBox(ui, r, kOpenBoxes);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// The item's own fields into `it`, before the quantity and the money of its pieces.
ResultCode itemFields(Context& ctx, Fields& fields, bool withMark, ReceiptItem& it) {
  // Starts from an empty item so that nothing of a previous one carries over. Quantity, price,
  // cost and VAT are left at their defaults for addItem, which fills them for each piece. The only
  // error returned here is an unreadable excise.
  it = ReceiptItem{};
  it.unit_code = measureCodeOf(fields);
  it.name = textOf(fields, kName, 128);
  it.fractional = fields.checked(kFraction);
  it.numerator = wholeOf(fields, kNumerator);
  it.denominator = wholeOf(fields, kDenominator);
  if (money_from_text(fields.text(kExcise), it.excise) != rc::Ok) return rc::BadParameters;
  it.vat_index = vatIndexOf(fields);
  it.vat_in_item = fields.checked(kVatToItem);
  // The selectors count from 0 and the codes from 1: "ПОЛНЫЙ РАСЧЕТ" at index 3 gives 4. With no
  // selection the index is raised to 0 first, so the first item's code 1 is sent.
  it.calc_object = static_cast<std::uint8_t>(std::max<std::int64_t>(fields.value(kCalcObject), 0) + 1);
  it.calc_method = static_cast<std::uint8_t>(std::max<std::int64_t>(fields.value(kCalcMethod), 0) + 1);
  const std::int64_t agent = fields.value(kAgent);
  if (agent > 0) {
    sale::AgentData& a = it.agent;
    // Index 0 means no agent and leaves the agent data empty. The others become a single bit:
    // index 1 gives 1, index 3 gives 4, and index 7, the last, gives 64.
    a.kind = static_cast<std::uint8_t>(1u << (agent - 1));
    a.operator_name = textOf(fields, kOperatorName, 64);
    a.operator_address = textOf(fields, kAgentAddress, 256);
    // Passed at full length, as is the supplier's INN below, unlike the texts around them, which
    // textOf shortens.
    a.operator_inn = fields.text(kAgentInn);
    a.operation = textOf(fields, kOperation, 24);
    a.agent_phone = textOf(fields, kTelPaymAgent, 19);
    a.receiver_phone = textOf(fields, kTelRecOperator, 19);
    a.operator_phone = textOf(fields, kTelTrOperator, 19);
    a.supplier_name = textOf(fields, kProviderName, 256);
    a.supplier_inn = fields.text(kProviderInn);
    a.supplier_phone = textOf(fields, kTelProvider, 19);
  }
  const std::string code2 = textOf(fields, kCode2, 38);
  if (!code2.empty()) {
    // The six types map to consecutive tags from 1320 to 1325, so "Ф.3" at index 2 gives 1322. The
    // clamp turns a missing selection into the first type. Slot 1 is used because slot 0 is kept
    // for the code derived from the marking.
    const std::int64_t type = std::clamp<std::int64_t>(fields.value(kCode2Type), 0, 5);
    it.product_codes[1] = {static_cast<std::uint16_t>(1320 + type), code2};
  }
  if (withMark) {
    // The marking code comes from the context and not from a field of this page, so it is whatever
    // the marking state holds at the moment of the click.
    const MarkingState& m = ctx.marking;
    MarkingCodeInfo info;
    classifyMarkingCode(m.code, info);
    // The length is limited to kCodeBytesMax before the copy, since code_bytes is a fixed buffer
    // and the copy takes exactly code_len bytes.
    it.code_len = std::min<std::uint8_t>(info.productCodeLength, ReceiptItem::kCodeBytesMax);
    std::copy_n(info.productCode.begin(), it.code_len, it.code_bytes);
    // Only these three kinds set the mark flag. For any other kind the code text, the product
    // identifier and the types below are still filled in, but the item is not flagged as marked.
    it.has_mark = info.kindTag == 1300 || info.kindTag == 1305 || info.kindTag == 1306;
    it.mark_code = m.code.substr(0, 256);
    it.product_id = textOf(fields, kProductId, 38);
    it.mark_type = static_cast<std::uint8_t>(std::max<std::int64_t>(fields.value(kCodeType), 0));
    // The index is held within 0 to 3 and moved up by one, so the status sent lies between 1 and
    // 4; no selection gives 1.
    it.planned_status =
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(fields.value(kPlannedStatus), 0, 3) + 1);
    // A check result counts only once it has been accepted; until then the item carries 0.
    it.check_result = m.accepted ? m.acceptedResult : 0;
    it.process_mode = static_cast<std::uint8_t>(fields.value(kProcessMode));
    // A kind of 0 gives no tag to store the identifier under, so slot 0 then stays empty.
    if (info.kindTag != 0) it.product_codes[0] = {info.kindTag, it.product_id};
    it.unit_code = measureCodeOf(fields);
    it.numerator = wholeOf(fields, kNumerator);
    it.denominator = wholeOf(fields, kDenominator);
  }
  it.add_control_code = fields.checked(kControlCode);
  return rc::Ok;
}

// Works in two halves. First everything is read, checked, split and tried against the totals, and
// any error returns before the drive has received a thing. Only then are the pieces sent, and each
// is booked as it is accepted. Keep new checks in the first half, or a refusal could come after
// part of the item is already in the receipt.
ResultCode addItem(Context& ctx, Fields& fields, Ui& ui, bool withMark) {
  if (!driveOrBox(ctx, ui)) return rc::LinkFailed;
  FvlnValue typed;
  // Measure code 0 is "шт.", and pieces cannot carry a decimal part: "1,5" is refused here but
  // allowed with "кг". Text that cannot be parsed is not reported at this point;
  // quantity_from_text below returns its error.
  if (measureCodeOf(fields) == 0 && quantity_fvln_from_text(fields.text(kQuantity), typed) == rc::Ok &&
      typed.point != 0) {
    ui.messageBox(kTitleError, "Задан штучный товар!"_cpv, BoxIcon::Error);
    return rc::BadParameters;
  }
  // Done before the fields are read, so the VAT parsed further down always belongs to the current
  // cost and rate.
  recomputeVat(fields);
  ReceiptWindowState& w = windowState(ctx);
  ReceiptItem it;
  ResultCode r = itemFields(ctx, fields, withMark, it);

  std::uint64_t subsidy = 0;
  std::uint64_t q = 0, price = 0, cost = 0, vat = 0;
  // The subsidy field is read only for a medicine. Otherwise the subsidy stays 0, which also
  // switches off the comparison with the cost and the booking at the end.
  if (r == rc::Ok && fields.checked(kMed) && money_from_text(fields.text(kMedSubsidy), subsidy) != rc::Ok)
    r = rc::BadParameters;
  // From here each step runs only while the result is still Ok, so the first error is the one
  // returned.
  if (r == rc::Ok) r = quantity_from_text(fields.text(kQuantity), q);
  if (r == rc::Ok) r = money_from_text(fields.text(kPrice), price);
  if (r == rc::Ok) r = money_from_text(fields.text(kCost), cost);
  if (r == rc::Ok) r = money_from_text(fields.text(kVat), vat);
  if (r == rc::Ok && fields.checked(kMed)) {
    std::string message;
    // The format in use decides where the medicine data goes: with 4 each item carries its own
    // industry attribute; otherwise the item gets a short text and the prescription data follows
    // once, at closing.
    if (w.formatVersion == 4) {
      MedicinesIndustryAttr attr;
      r = medicinesAttribute12(medicineOf(fields, cost == 0), attr, message);
      if (r == rc::Ok) {
        it.industry = {attr.foivId, attr.docDate, attr.docNumber, attr.value};
        it.has_industry = true;
      }
    } else {
      r = medicinesItemText(it.numerator, it.denominator, subsidy, it.extra_attr, message);
      // Remembers that the receipt contains a medicine, so that closeParams adds the prescription
      // data for the whole receipt.
      if (r == rc::Ok) w.pendingMedicine = true;
    }
    if (r != rc::Ok && !message.empty()) ui.messageBox(kTitleError, message, BoxIcon::Error);
  }
  if (r != rc::Ok) return finishOperation(ctx, ui, r, ResultPage::Log);

  ItemSplit split;
  if (fields.checked(kSumCalc)) {
    // split_item derives a price from the cost and the quantity, so a quantity of 0 has to be
    // turned away before it is called.
    if (q == 0) {
      // No price can be had from a cost over nothing.
      ui.messageBox(kTitleError, "Количество товара равно 0!"_cpv, BoxIcon::Error);
      return rc::BadParameters;
    }
    // A cost does not always divide into a price with two decimals: 100.00 over 3 gives 33.33, and
    // three times that is only 99.99. That is why the result can hold more than one piece and the
    // rest of the method works in loops.
    split = split_item(q, price, cost, vat, it.vat_index);
  } else {
    // Without recalculation the four figures go on exactly as they were read, as a single piece.
    split.count = 1;
    split.pieces[0] = {q, price, cost, vat};
  }
  // The subsidy is against the whole item, and booked once for it.
  if (subsidy != 0 && cost <= subsidy) {
    // The subsidy has to be strictly less than the cost: with a cost of 100.00, a subsidy of 99.99
    // passes and one of 100.00 is refused. The test uses the cost of the whole item, not that of a
    // piece.
    ui.messageBox(kTitleError, "СУБСИДИЯ БОЛЬШЕ СТОИМОСТИ ТОВАРА"_cpv, BoxIcon::Error);
    return rc::BadParameters;
  }
  // A total the 16h field cannot hold is refused before the item reaches the drive.
  PaymentTotals after = w.totals;
  // A trial run over all pieces on a copy of the totals. If it were done piece by piece while
  // sending, the second piece could be refused with the first already in the receipt. The copy is
  // then dropped; the real totals grow in the loop below.
  for (int i = 0; i < split.count; ++i)
    if (!add_item(after, split.pieces[i].cost))
      return finishOperation(ctx, ui, rc::BadParameters, ResultPage::Log);
  int accepted = 0;
  // Stops at the first piece the drive refuses. The fields common to all pieces stay in the item,
  // and only the four figures change from one pass to the next.
  for (int i = 0; i < split.count && r == rc::Ok; ++i) {
    const ItemPiece& piece = split.pieces[i];
    it.quantity = quantity_to_fvln(piece.quantity);
    it.price = piece.price;
    it.cost = piece.cost;
    it.vat = piece.vat;
    r = BTD_AddTicketItem(ctx.drive.driver, it);
    if (r == rc::Ok) {
      // Booked at once after acceptance, so the totals agree with the drive even when a later
      // piece fails. The return value can be ignored because the trial run has shown that the sum
      // fits.
      add_item(w.totals, piece.cost);
      ++accepted;
    }
  }
  if (accepted > 0 && subsidy != 0) set_payment(w.totals, PaymentKind::Counter, subsidy);
  // Runs even if only the first of two pieces was accepted, because the totals have changed then
  // as well.
  if (accepted > 0) showTotals(fields, w.totals);
  resultBox(ui, r, kItemBoxes);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

ResultCode ButtonTicketItemClick(Context& ctx, Fields& fields, Ui& ui) {
  return addItem(ctx, fields, ui, false);
}

ResultCode ButtonTicketItemMarkClick(Context& ctx, Fields& fields, Ui& ui) {
  return addItem(ctx, fields, ui, true);
}

// Leaves the totals and the pending medicine flag alone, so the last amounts remain on the screen;
// the next opening clears them.
ResultCode ButtonTermenateClick(Context& ctx, Fields&, Ui& ui) {
  if (!driveOrBox(ctx, ui)) return rc::LinkFailed;
  const ResultCode r = BTD_TermenateTicket(ctx.drive.driver);
  resultBox(ui, r, kItemBoxes);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// Gathers everything for the close command without sending anything to the drive. It is not a pure
// reader: it clears the pending medicine flag once the prescription data is in the parameters.
ResultCode closeParams(Context& ctx, Fields& fields, Ui& ui, ReceiptCloseParams& p) {
  p = ReceiptCloseParams{};
  ReceiptWindowState& w = windowState(ctx);
  ResultCode r = documentTime(fields, p.date_time);
  if (r != rc::Ok) return r;
  // Index 0, "Приход", becomes 1 and index 3 becomes 4. Here a missing selection is kept apart: -1
  // becomes 0 and does not turn into the first operation.
  p.operation = static_cast<std::uint8_t>(std::clamp<std::int64_t>(fields.value(kTicketType), -1, 3) + 1);
  // The tax system is sent as a single bit: "ОСН" at index 0 gives 1, "ПСН" at index 5 gives 32. A
  // missing selection counts as index 0.
  p.taxation = static_cast<std::uint8_t>(1u << std::clamp<std::int64_t>(fields.value(kTax), 0, 5));
  p.cashier = textOf(fields, kCashier, 64);
  p.cashier_inn = fields.text(kCashierInn);
  // Checked rather than cut, because a shortened INN would be a different number. The closing
  // stops here, before the drive is involved.
  if (p.cashier_inn.size() > 12) {
    ui.messageBox(kTitleError, "ИНН кассира длиннее 12 символов"_cpv, BoxIcon::Error);
    return rc::BadParameters;
  }
  const PaymentTotals& t = w.totals;
  // Taken from the stored totals and not from the money fields, so text typed there counts only
  // after the exit handlers have accepted it.
  p.total = t.total;
  p.cash = t.cash;
  p.electronic = t.electronic;
  p.prepaid = t.prepaid;
  p.postpaid = t.postpaid;
  p.counter = t.counter;
  p.extra_attr = textOf(fields, kAddAttrib, 16);
  // The buyer data below is filled in whether or not the box is checked; this flag is what tells
  // the two cases apart.
  p.has_buyer = fields.checked(kBuyer);
  BuyerData& b = p.buyer;
  b.name = textOf(fields, kBuyerName, 256);
  b.inn = textOf(fields, kBuyerInn, 12);
  b.phone_email = textOf(fields, kBuyerContact, 64);
  b.birth_date = textOf(fields, kBuyerBirthday, 10);
  b.citizenship = textOf(fields, kBuyerNationality, 3);
  b.doc_code = textOf(fields, kBuyerDocCode, 2);
  b.doc_data = textOf(fields, kBuyerDocData, 64);
  b.address = textOf(fields, kBuyerAddress, 256);
  CorrectionData& c = p.correction;
  c.type = static_cast<std::uint8_t>(std::clamp<std::int64_t>(fields.value(kCorrType), 0, 1));
  const CivilDate day = civilFromDays(fields.value(kCorrDate));
  // Seconds since midnight, split into hours and minutes below with the seconds dropped: 45296
  // gives 45296 / 3600 = 12 hours and 45296 / 60 % 60 = 34 minutes.
  const std::int64_t seconds = fields.value(kCorrTime);
  c.basis_date =
      FnDateTime{static_cast<std::uint16_t>(day.year), static_cast<std::uint8_t>(day.month),
                 static_cast<std::uint8_t>(day.day), static_cast<std::uint8_t>(seconds / 3600 % 24),
                 static_cast<std::uint8_t>(seconds / 60 % 60)};
  c.basis_number = textOf(fields, kCorrNumber, 32);
  // The receipt's own industry attribute needs both the checkbox and format 4; with another format
  // a checked box has no effect.
  if (w.formatVersion == 4 && fields.checked(kSect)) {
    p.has_industry = true;
    p.industry = {textOf(fields, kSectIden, 3), textOf(fields, kSectDate, 10), textOf(fields, kSectNum, 32),
                  textOf(fields, kSectValue, 256)};
  }
  // The counterpart of the older-format branch in addItem: a medicine was added earlier, and its
  // prescription data now goes in once for the whole receipt. A failure here ends the closing
  // before any command is sent.
  if (w.pendingMedicine && w.formatVersion != 4) {
    MedicinesUserAttr attr;
    std::string message;
    r = medicinesAttributeLegacy(medicineOf(fields, t.total == 0), attr, message);
    if (r != rc::Ok) {
      if (!message.empty()) ui.messageBox(kTitleError, message, BoxIcon::Error);
      return r;
    }
    p.user_attr = {attr.name, attr.value};
    p.has_user_attr = true;
    w.pendingMedicine = false;
  }
  return rc::Ok;
}

ResultCode ButtonCloseTicketClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  // Asked before the receipt is closed, because the finished document is read out straight
  // afterwards. When the printer is busy the receipt stays open and the click can be repeated.
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  ReceiptCloseParams params;
  ResultCode r = closeParams(ctx, fields, ui, params);
  ReceiptReport answer;
  if (r == rc::Ok) r = BTD_CloseTicket(ctx.drive.driver, params, answer);
  if (r == rc::Ok)
    ctx.output.log().printf("Ticket %u [%u] #%u\n", unsigned{answer.receipt_number}, answer.fd, answer.fp);
  // The result is reported directly, and finishOperation is not used, because the document still
  // has to be read and the output page depends on the outcome.
  ctx.report(r);
  if (r == rc::Ok) {
    ArchiveContext archive = archiveOf(ctx, *link);
    int printed = 0;
    // Reads back the document just closed, by the number from the answer. Its own result is not
    // used: the receipt is already closed, so a failed reading must not make the click look like a
    // failed closing.
    BTD_GetReqDocTLV(archive, answer.fd, printed, 0, 0);
  }
  constexpr ResultBox kCloseBoxes[] = {{rc::NotRegistered, "ФН НЕ ЗАРЕГИСТРИРОВАН"_cp},
                                       {rc::ArchiveClosed, "АРХИВ ФН ЗАКРЫ"_cp},
                                       {rc::ShiftClosed, "СМЕНА ЗАКРЫТА"_cp},
                                       {rc::DriveSequence, "Неверная последовательность команд"_cp}};
  resultBox(ui, r, kCloseBoxes);
  // Runs after a failed closing as well as after a successful one.
  WarningsBlock(ctx.drive.driver, StatusSlot::Current, true);
  ui.selectOutputPage(r == rc::Ok ? OutputPage::Print : OutputPage::Log);
  return r;
}

constexpr const char* kItemHint = "Добавить товар без маркировки"_cp;
constexpr const char* kMarkHint = "Добавить товар с маркировкой"_cp;

// Binds handler names to functions. The change names must match the .onChange entries of kFields,
// while the exit handlers are named only here. Field handlers have an empty caption; buttons carry
// a caption and a page. Several names may share a function, as the four quantity fields do.
const HandlerDef kHandlers[] = {
    {"ButtonOpenTicketClick", "ButtonOpenTicket", "Открыть чек"_cp, ButtonOpenTicketClick, kPage},
    {"ButtonTicketItemClick", "ButtonTicketItem", "Добавить позицию"_cp, ButtonTicketItemClick, kPage,
     kItemHint},
    {"ButtonTicketItemMarkClick", "ButtonTicketItemMark", "Добавить позицию с КМ"_cp,
     ButtonTicketItemMarkClick, kPage, kMarkHint},
    {"ButtonCloseTicketClick", "ButtonCloseTicket", "Закрыть чек"_cp, ButtonCloseTicketClick, kPage},
    {"ButtonTermenateClick", "ButtonTermenate", "Отменить чек"_cp, ButtonTermenateClick, kPage},
    {"EditQuantChange", kQuantity, "", quantityChange},
    {"EditPriceChange", kPrice, "", EditPriceChange},
    {"EditItemSumChange", kCost, "", EditItemSumChange},
    {"EditNumeratorChange", kNumerator, "", quantityChange},
    {"EditDenominatorChange", kDenominator, "", quantityChange},
    {"ComboBoxMeasQuantityChange", kMeasure, "", quantityChange},
    {"CheckBoxFractionClick", kFraction, "", CheckBoxFractionClick},
    {"ComboBoxVatChange", kVatRate, "", ComboBoxVatChange},
    {"EditVatChange", kVat, "", EditVatChange},
    {"EditExciseChange", kExcise, "", EditExciseChange},
    {"LabeledEditMedSubsidSumChange", kMedSubsidy, "", LabeledEditMedSubsidSumChange},
    {"ComboBoxCalcObjChange", kCalcObject, "", comboHintChange},
    {"ComboBoxCalcMethChange", kCalcMethod, "", comboHintChange},
    {"EditTelTrOperatorExit", kTelTrOperator, "", EditTelTrOperatorExit},
    {"EditTelPaymAgentExit", kTelPaymAgent, "", EditTelPaymAgentExit},
    {"EditTelRecOperatorExit", kTelRecOperator, "", EditTelRecOperatorExit},
    {"EditTelProviderExit", kTelProvider, "", EditTelProviderExit},
    {"EditTelEmailBuyerExit", kBuyerContact, "", EditTelEmailBuyerExit},
    {"EditTotalSumExit", kTotal, "", EditTotalSumExit},
    {"EditCardPaymentExit", kCard, "", EditCardPaymentExit},
    {"EditPrePaidExit", kPrePaid, "", EditPrePaidExit},
    {"EditPostPaidExit", kPostPaid, "", EditPostPaidExit},
    {"EditCountPaidExit", kCountPaid, "", EditCountPaidExit},
};

}  // namespace

// Brings the item back into step after a change of quantity, price or mode. The mode not in use is
// reset to neutral values: a fraction forces the measure to "шт." and the quantity to 1, a piece
// forces the fraction to 1/1. Repeating the call writes the same values again. The interface may
// be null; then only the fields are updated.
void receiptQuantityChanged(Fields& fields, Ui* ui) {
  const bool fraction = fields.checked(kFraction);
  if (fraction) {
    fields.setValue(kMeasure, 0);
    fields.setText(kQuantity, "1");
  } else {
    fields.setText(kNumerator, "1");
    fields.setText(kDenominator, "1");
  }
  if (ui) {
    ui->setEnabled(kFractionSheet, fraction);
    ui->setEnabled(kPieceSheet, !fraction);
  }
  // Replaces the cost, including one typed by hand. The numerator and denominator do not enter
  // into it: in fraction mode the cost is that of quantity 1 at the given price. The VAT is
  // derived from the cost, so it has to come second.
  fields.setText(kCost, money_text(item_cost(thousandthsOf(fields), moneyOf(fields, kPrice))));
  recomputeVat(fields);
}

// Computes the text and caret after a key press without touching a widget. The caret is first
// brought within the text, since substr and insert throw beyond its end.
KeyEdit moneyKeyPress(std::string_view text, std::size_t caret, char key) {
  caret = std::min(caret, text.size());
  KeyEdit out{std::string(text), caret, false};
  if (key == ',' || key == '.') {
    // The reformatted text puts its own separator there: the next digits go after it.
    out.text = std::string(text.substr(0, caret));
    // With "1234" and the caret after "12", a separator leaves "12" and caret 3. Once the field is
    // shown as "12.00", position 3 is just behind the point. The key itself is not accepted,
    // because the separator comes from the formatting.
    out.caret = caret + 1;
    return out;
  }
  return digitKeyPress(text, caret, key);
}

// Unlike the money field, the separator is put into the text here, and always as a comma,
// whichever of the two keys was pressed. Whatever stood to the right of the caret is dropped.
KeyEdit quantityKeyPress(std::string_view text, std::size_t caret, char key) {
  caret = std::min(caret, text.size());
  KeyEdit out{std::string(text), caret, false};
  if (key == ',' || key == '.') {
    std::string head(text.substr(0, caret));
    // Removes earlier commas so that only the new one remains: "1,25" with the caret after "1,2"
    // becomes "12," with the caret at 3.
    head.erase(std::remove(head.begin(), head.end(), ','), head.end());
    out.text = head + ",";
    out.caret = out.text.size();
    out.accepted = true;
    return out;
  }
  return digitKeyPress(text, caret, key);
}

// The common last step of the other two filters, also usable alone for whole numbers. Anything but
// a digit returns the text and caret unchanged and not accepted. In "12" with the caret at 1, the
// key 5 gives "152" and caret 2.
KeyEdit digitKeyPress(std::string_view text, std::size_t caret, char key) {
  caret = std::min(caret, text.size());
  KeyEdit out{std::string(text), caret, false};
  if (!isDigit(key)) return out;
  out.text.insert(caret, 1, key);
  out.caret = caret + 1;
  out.accepted = true;
  return out;
}

// Chooses the key filter by field name. A new money field has to be added to this list as well as
// to the field table, or it takes free text. Comparing with a string_view compares the characters,
// not the pointers.
NumberFilter numberFilterOf(std::string_view field) {
  for (const char* money :
       {kPrice, kCost, kVat, kExcise, kMedSubsidy, kTotal, kCash, kCard, kPrePaid, kPostPaid, kCountPaid})
    if (field == money) return NumberFilter::Money;
  if (field == kQuantity) return NumberFilter::Quantity;
  if (field == kNumerator || field == kDenominator) return NumberFilter::Digits;
  return NumberFilter::None;
}

FieldTable receiptPageFields() {
  return kFields;
}

HandlerTable receiptPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

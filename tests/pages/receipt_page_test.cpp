// The "Чек" tab on the window model over an in-process virtual drive with the OFD test server as
// its OFD: the item fields' arithmetic, receipts of several items with their payments, the split
// price, correction receipts, the totals' exit handlers, the boxes, and the printed receipt
// against golden tapes (tests/pages/golden/receipt_<width>.txt; FNSTAND_UPDATE_GOLDEN=1 rewrites
// them, read the diff before keeping it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/receipt_page.h"
#include "marking/marking_codes.h"
#include "support/ofd_window.h"
#include "support/pty_ofd_window.h"
#include "support/tlv_elements.h"
#include "tlv/tlv.h"

namespace fnstand {
namespace {

using testing::OfdWindow;
using testing::tlv::Elements;
using testing::tlv::elements;
using testing::tlv::number;
using testing::tlv::one;
using testing::tlv::Value;

// Makes an owning string: a string_view does not convert implicitly to the std::string that the
// field setters and the settings pairs take.
std::string cp(std::string_view text) {
  return std::string(text);
}

// Binary mode keeps the line ends as stored. A file that cannot be opened yields an empty string,
// so the searches in it fail instead of the read.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tag 1059 repeats once for each item line of a receipt. The tests index the result in the order
// the items were sold, so its[0] is the first one added.
std::vector<Elements> items_of(const Elements& doc) {
  std::vector<Elements> out;
  for (auto [it, end] = doc.equal_range(1059); it != end; ++it) out.push_back(elements(it->second));
  return out;
}

struct ReceiptWindow : OfdWindow {
  using OfdWindow::OfdWindow;

  // Parses the newest document of the drive, so it describes a receipt only after that receipt was
  // closed; before that it would return the document formed earlier.
  Elements last() { return elements(drive->state().documents.back().tlv); }
  // One item with the given fields set before "Добавить позицию".
  ResultCode item(std::initializer_list<std::pair<const char*, std::string>> settings) {
    // The settings are applied in the order written, since setting a field can recalculate others.
    // Fields that are not named keep the values of the previous item, which is why some tests set
    // the unit or the quantity back explicitly.
    for (const auto& [name, value] : settings) set(name, value);
    return press("Добавить позицию"_cpv);
  }
  bool drive_document_open() { return drive->state().open.kind != sim::DocKind::None; }
};

TEST(ReceiptPage, ItemFieldsKeepCostAndVatInStep) {
  ReceiptWindow w(4, 0, false);
  w.set("EditPrice", "10");
  EXPECT_EQ(w.text("EditPrice"), "10.00");
  w.set("EditQuant", "1,5");
  // 10.00 × 1.5 = 15.00; the decimal comma is accepted as typed.
  EXPECT_EQ(w.text("EditItemSum"), "15.00");
  w.set("EditQuant", "0,333");
  w.set("EditPrice", "1.00");
  // 0.333 × 1.00 = 0.333, shown as 0.33.
  EXPECT_EQ(w.text("EditItemSum"), "0.33");

  w.set("EditQuant", "1");
  w.set("EditPrice", "120");
  w.set("ComboBoxVat", "4");
  // The tax is the part contained in the cost: 120 × 20 / 120 = 20.00, not 20 percent on top of
  // it.
  EXPECT_EQ(w.text("EditVat"), "20.00");
  w.set("ComboBoxVat", "3");
  w.set("EditItemSum", "110");
  // Here the cost is typed directly and the tax follows it as well: 110 × 10 / 110 = 10.00.
  EXPECT_EQ(w.text("EditVat"), "10.00");
  w.set("ComboBoxVat", "5");
  w.set("EditItemSum", "0.05");
  EXPECT_EQ(w.text("EditVat"), "0.01");
  w.set("ComboBoxVat", "0");
  EXPECT_EQ(w.text("EditVat"), "0.00");
  w.set("EditExcise", "2,5");
  EXPECT_EQ(w.text("EditExcise"), "2.50");

  // The fraction box: quantity 1 in pieces, the "Дробный" page; cleared, the fraction 1/1.
  w.set("EditQuant", "3");
  // Quantity and unit are moved off 1 and 0 first, otherwise the reset made by the fraction box
  // would not show.
  w.set("ComboBoxMeasQuantity", "2");
  w.set("CheckBoxFraction", "1");
  EXPECT_EQ(w.text("EditQuant"), "1");
  EXPECT_EQ(w.model.fields().value("ComboBoxMeasQuantity"), 0);
  EXPECT_EQ(w.lastPage(), "PageControlQuant:1");
  EXPECT_FALSE(w.ui.enabled("TabSheetPiece", true));
  EXPECT_TRUE(w.ui.enabled("TabSheetFraction", false));
  w.set("CheckBoxFraction", "0");
  EXPECT_EQ(w.text("EditNumerator"), "1");
  EXPECT_EQ(w.text("EditDenominator"), "1");
  EXPECT_EQ(w.lastPage(), "PageControlQuant:0");
  EXPECT_TRUE(w.ui.enabled("TabSheetPiece", true));

  // Defaults: "ПОЛНЫЙ РАСЧЕТ" without a settings key.
  EXPECT_EQ(w.model.fields().itemText("ComboBoxCalcMeth"), cp("ПОЛНЫЙ РАСЧЕТ"_cpv));
  EXPECT_EQ(w.model.fields().value("ComboBoxCalcObj"), 0);
  EXPECT_EQ(w.text("EditNumDoc"), cp("номер 1"_cpv));
  EXPECT_TRUE(w.model.fields().checked("CheckBoxVatSumToItem"));
}

TEST(ReceiptPage, ThreeItemsPaidInCashAndByCardArePrintedAndForwarded) {
  ReceiptWindow w;
  w.set("EditTicketOperator", cp("Петрова А.А."_cpv));
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok) << w.log();
  EXPECT_NE(w.log().find("-----BTD_OpenTicket-----"), std::string::npos);
  ASSERT_EQ(w.item({{"EditNameProd", cp("Хлеб"_cpv)},
                    {"EditQuant", "2"},
                    {"EditPrice", "45.50"},
                    {"ComboBoxVat", "2"}}),
            rc::Ok)
      << w.log();
  // The unit is chosen before the fractional quantity, because a piece item refuses one. The next
  // item has to set the unit back to 0.
  ASSERT_EQ(w.item({{"EditNameProd", cp("Сыр"_cpv)},
                    {"ComboBoxMeasQuantity", "2"},
                    {"EditQuant", "0,345"},
                    {"EditPrice", "899.90"},
                    {"ComboBoxVat", "4"}}),
            rc::Ok)
      << w.log();
  ASSERT_EQ(w.item({{"EditNameProd", cp("Пакет"_cpv)},
                    {"ComboBoxMeasQuantity", "0"},
                    {"EditQuant", "1"},
                    {"EditPrice", "5"},
                    {"ComboBoxVat", "0"}}),
            rc::Ok)
      << w.log();
  // 91.00 + 310.47 (0.345 × 899.90 = 310.4655) + 5.00
  EXPECT_EQ(w.text("EditTotalSum"), "406.47");
  EXPECT_EQ(w.text("EditCachPayment"), "406.47");
  // Typing the card amount alone moves no money. The exit handler takes it off the cash: 406.47 -
  // 300.00 = 106.47.
  w.set("EditCardPayment", "300");
  ASSERT_EQ(w.press("EditCardPaymentExit"), rc::Ok);
  EXPECT_EQ(w.text("EditCachPayment"), "106.47");
  EXPECT_EQ(w.text("EditCardPayment"), "300.00");
  w.forget();

  w.at("15.03.2024", "09:01");
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  EXPECT_NE(w.log().find("Ticket 1 [3] #"), std::string::npos) << w.log();
  EXPECT_NE(w.log().find(cp("Время выполнения: "_cpv)), std::string::npos);
  EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
  EXPECT_TRUE(w.ui.boxes().empty());
  const std::string printed = w.print();
  EXPECT_NE(printed.find(cp("Хлеб"_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find("406.47"), std::string::npos) << utf8_from_cp1251(printed);

  const Elements doc = w.last();
  const std::vector<Elements> its = items_of(doc);
  ASSERT_EQ(its.size(), 3u);
  // Sums are stored in kopecks: 2 × 45.50 = 91.00, hence 9100.
  EXPECT_EQ(number(one(its[0], 1043)), 9100u);
  EXPECT_EQ(number(one(its[1], 1043)), 31047u);
  // The first byte is the number of decimals, the rest the value with its low byte first: 0x0159 =
  // 345, and 345 / 1000 = 0.345.
  EXPECT_EQ(one(its[1], 1023), (Value{3, 0x59, 0x01}));  // 0.345
  EXPECT_EQ(one(its[1], 2108), Value{11});               // кг
  // The payments, 10647 in cash and 30000 by card, add up to the total of 40647 checked below.
  EXPECT_EQ(number(one(doc, 1031)), 10647u);
  EXPECT_EQ(number(one(doc, 1081)), 30000u);
  EXPECT_EQ(number(one(doc, 1103)), 827u);   // 9100 × 10 / 110
  EXPECT_EQ(number(one(doc, 1102)), 5174u);  // 31047 × 20 / 120 = 5174.5, to even
  EXPECT_EQ(number(one(doc, 1105)), 500u);
  EXPECT_EQ(w.drive->state().documents.back().total, 40647u);

  EXPECT_TRUE(w.allSent());
  EXPECT_TRUE(testing::listedDocuments(w.ofd, {3}, false));
}

TEST(ReceiptPage, PriceFromCostSplitsTheItem) {
  ReceiptWindow w;
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok) << w.log();
  // With this box ticked the operator gives cost and quantity, and the price is derived from them.
  w.set("CheckBoxSumCalc", "1");
  w.set("EditQuant", "3");
  w.set("EditItemSum", "10");
  ASSERT_EQ(w.press("Добавить позицию"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(w.text("EditTotalSum"), "10.00");
  // A quantity of 0 has no price: a box and nothing sent.
  w.set("EditQuant", "0");
  w.set("EditItemSum", "10");
  w.forget();
  EXPECT_EQ(w.press("Добавить позицию"_cpv), rc::BadParameters);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.log().find("BTD_AddTicketItem"), std::string::npos);
  EXPECT_EQ(w.text("EditTotalSum"), "10.00");

  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  const std::vector<Elements> its = items_of(w.last());
  ASSERT_EQ(its.size(), 2u);
  // 1000 kopecks do not divide by 3, so one position becomes two lines: 1 × 334 + 2 × 333 = 1000.
  // The cost is kept to the kopeck and each line has an exact price.
  EXPECT_EQ(number(one(its[0], 1079)), 334u);
  EXPECT_EQ(one(its[0], 1023), (Value{0, 1}));
  EXPECT_EQ(number(one(its[1], 1079)), 333u);
  EXPECT_EQ(one(its[1], 1023), (Value{0, 2}));
  EXPECT_EQ(number(one(its[0], 1043)) + number(one(its[1], 1043)), 1000u);
}

TEST(ReceiptPage, TotalAndPaymentFieldsRefuseWhatDoesNotFit) {
  ReceiptWindow w;
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
  ASSERT_EQ(w.item({{"EditQuant", "1"}, {"EditPrice", "10"}}), rc::Ok);
  ASSERT_EQ(w.item({{"EditPrice", "5.55"}}), rc::Ok);
  EXPECT_EQ(w.text("EditTotalSum"), "15.55");

  // Items worth 15.55 may be rounded down to 15.00, but 14.99 just below is refused, so here the
  // kopecks can be dropped and not a whole rouble.
  w.set("EditTotalSum", "15");
  ASSERT_EQ(w.press("EditTotalSumExit"), rc::Ok);
  EXPECT_EQ(w.text("EditCachPayment"), "15.00");
  w.forget();
  w.set("EditTotalSum", "14.99");
  EXPECT_EQ(w.press("EditTotalSumExit"), rc::BadParameters);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("Недопустимое значение итога!"_cpv));
  // The refused total falls back to the last accepted value, 15.00, and not to the items' sum of
  // 15.55.
  EXPECT_EQ(w.text("EditTotalSum"), "15.00");
  w.set("EditTotalSum", "15.55");
  ASSERT_EQ(w.press("EditTotalSumExit"), rc::Ok);

  w.set("EditCardPayment", "20");
  EXPECT_EQ(w.press("EditCardPaymentExit"), rc::BadParameters);
  // A card amount above the total of 15.55 is cleared, and the whole total returns to cash.
  EXPECT_EQ(w.text("EditCardPayment"), "0.00");
  EXPECT_EQ(w.text("EditCachPayment"), "15.55");
  w.set("EditCardPayment", "5.55");
  ASSERT_EQ(w.press("EditCardPaymentExit"), rc::Ok);
  EXPECT_EQ(w.text("EditCachPayment"), "10.00");
  // Leaving the field again with another amount replaces the first.
  w.set("EditCardPayment", "1.55");
  ASSERT_EQ(w.press("EditCardPaymentExit"), rc::Ok);
  // 15.55 - 1.55 = 14.00, counted from the total. Subtracting from the cash left by the previous
  // exit would give 8.45.
  EXPECT_EQ(w.text("EditCachPayment"), "14.00");

  // Lowered by the operator: the drive takes up to 99 kopecks off the items.
  w.set("EditCardPayment", "0");
  ASSERT_EQ(w.press("EditCardPaymentExit"), rc::Ok);
  w.set("EditTotalSum", "15");
  ASSERT_EQ(w.press("EditTotalSumExit"), rc::Ok);
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(w.drive->state().documents.back().total, 1500u);
  // The closed receipt's totals stay shown.
  EXPECT_EQ(w.text("EditTotalSum"), "15.00");
}

TEST(ReceiptPage, RefusedItemsReachNeitherTheDriveNorTheTotals) {
  ReceiptWindow w;
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
  w.forget();
  // Unit 0 means goods sold by the piece, which take no fractional quantity. The log check shows
  // that the window refuses this one before the driver's add command starts.
  EXPECT_EQ(w.item({{"ComboBoxMeasQuantity", "0"}, {"EditQuant", "1,5"}}), rc::BadParameters);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("Задан штучный товар!"_cpv));
  EXPECT_EQ(w.log().find("BTD_AddTicketItem"), std::string::npos);
  // A whole quantity again, so that the refusals below come from the price or the VAT and not from
  // the quantity.
  w.set("EditQuant", "1");

  // A price beyond the 6-byte field stays as typed and is refused, never cut.
  w.set("EditPrice", "3000000000000");
  EXPECT_EQ(w.text("EditPrice"), "3000000000000");
  EXPECT_EQ(w.press("Добавить позицию"_cpv), rc::BadParameters);
  // An item that would take the total past what 16h carries.
  w.set("EditPrice", "2814749767106");
  EXPECT_EQ(w.press("Добавить позицию"_cpv), rc::BadParameters);
  // The empty VAT item is no rate: the driver refuses the item.
  w.set("EditPrice", "1");
  w.set("ComboBoxVat", "6");
  EXPECT_EQ(w.press("Добавить позицию"_cpv), rc::BadParameters);
  // The receipt is open but holds no data, which proves that none of the refused items reached the
  // drive.
  EXPECT_TRUE(w.drive->state().open.tlv.empty());
  EXPECT_EQ(w.text("EditTotalSum"), "0.00");
  EXPECT_NE(w.log().find("Error 475"), std::string::npos) << w.log();
}

TEST(ReceiptPage, CorrectionReceiptFromTheTab) {
  ReceiptWindow w;
  // The correction box and its fields are filled before the receipt is opened: the box selects the
  // opening command, as the log line below shows.
  w.set("CheckBoxCorrectTicket", "1");
  w.set("ComboBoxCorrTypes", "1");
  w.set("DateCorr", "18.11.2021");
  w.set("TimeCorr", "10:00");
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok) << w.log();
  EXPECT_NE(w.log().find("-----BTD_OpenCorrectTicket-----"), std::string::npos);
  ASSERT_EQ(w.item({{"EditPrice", "70"}}), rc::Ok);
  w.forget();

  // Opened again over the open receipt: 455 in the error report only, nothing to the drive, and
  // the open receipt's totals stay.
  const std::size_t documents = w.drive->state().documents.size();
  EXPECT_EQ(w.press("Открыть чек"_cpv), rc::DriveSequence);
  EXPECT_TRUE(w.ui.boxes().empty());
  // The exchange thread may log its own commands meanwhile; the window sent no opening and the
  // drive still holds the same correction receipt open.
  for (const char* label : {"Open Correct Ticket", "Start Form Ticket", "Termenate Doc"})
    EXPECT_EQ(w.log().find(label), std::string::npos) << label << "\n" << w.log();
  EXPECT_EQ(w.drive->state().open.kind, sim::DocKind::Correction);
  EXPECT_EQ(w.drive->state().documents.size(), documents);
  EXPECT_NE(w.log().find("455"), std::string::npos) << w.log();
  EXPECT_EQ(w.text("EditTotalSum"), "70.00");

  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(w.drive->state().documents.back().type, 31);
  const Elements doc = w.last();
  EXPECT_EQ(one(doc, 1173), Value{1});
  const Elements basis = elements(one(doc, 1174));
  // 18.11.2021 10:00 as seconds since 1970, with the typed time taken as it stands and no time
  // zone applied.
  EXPECT_EQ(number(one(basis, 1178)), 1637229600u);
  // The test sets no document number; this is the default text of EditNumDoc, recoded from 1251.
  EXPECT_EQ(one(basis, 1179), Value({0xAD, 0xAE, 0xAC, 0xA5, 0xE0, 0x20, 0x31}));  // "номер 1" in 866
}

TEST(ReceiptPage, CancelWithAndWithoutAnOpenReceipt) {
  ReceiptWindow w;
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
  ASSERT_EQ(w.item({{"EditPrice", "1"}}), rc::Ok);
  EXPECT_TRUE(w.drive_document_open());
  ASSERT_EQ(w.press("Отменить чек"_cpv), rc::Ok) << w.log();
  EXPECT_FALSE(w.drive_document_open());
  w.forget();
  // Cancelling closed the receipt in the drive, so adding and closing are both refused as out of
  // sequence until another one is opened.
  EXPECT_EQ(w.press("Добавить позицию"_cpv), rc::DriveSequence);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("Неверная последовательность команд"_cpv));
  w.forget();
  EXPECT_EQ(w.press("Закрыть чек"_cpv), rc::DriveSequence);
  // Nothing open: only 06h goes.
  w.forget();
  // The result is not checked; the log tells whether the command went out.
  w.press("Отменить чек"_cpv);
  EXPECT_NE(w.log().find("Termenate Doc"), std::string::npos) << w.log();
}

TEST(ReceiptPage, MedicineSubsidyIsBookedOncePerItem) {
  // Format 3 puts the medicine data into tag 1084 of the receipt and 1191 of the items. The test
  // for format 1.2 further down expects other tags.
  ReceiptWindow w(3);
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
  w.set("CheckBoxMed", "1");
  w.set("LabeledEditMedDn", "12");
  w.set("DatePickerMed", "18.11.2021");
  w.set("LabeledEditMedSubsidSum", "3");
  w.set("CheckBoxSumCalc", "1");
  // The same 10.00 for 3 pieces as in the split test, so this item also becomes two lines.
  w.set("EditQuant", "3");
  w.set("EditItemSum", "10");
  ASSERT_EQ(w.press("Добавить позицию"_cpv), rc::Ok) << w.log();
  // Two pieces, one subsidy.
  EXPECT_EQ(w.text("EditCountPaid"), "3.00");
  EXPECT_EQ(w.text("EditCachPayment"), "7.00");
  // A subsidy not below the item's cost is refused before the drive.
  w.set("CheckBoxSumCalc", "0");
  w.set("EditQuant", "1");
  // The cost equals the subsidy exactly, 3.00 against 3.00, which is the boundary case: equality
  // is refused too.
  w.set("EditPrice", "3");
  w.forget();
  EXPECT_EQ(w.press("Добавить позицию"_cpv), rc::BadParameters);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("СУБСИДИЯ БОЛЬШЕ СТОИМОСТИ ТОВАРА"_cpv));
  EXPECT_EQ(w.log().find("BTD_AddTicketItem"), std::string::npos);
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  const Elements doc = w.last();
  EXPECT_EQ(number(one(doc, 1217)), 300u);
  ASSERT_EQ(doc.count(1084), 1u);
  const Elements attr = elements(one(doc, 1084));
  const Value name = one(attr, 1085);
  EXPECT_EQ(std::string(name.begin(), name.end()), "mdlp");
  const Value value = one(attr, 1086);
  // The value must begin with the number from LabeledEditMedDn and the date as year, month, day:
  // 18.11.2021 gives 211118. What follows is not compared.
  EXPECT_EQ(std::string(value.begin(), value.end()).find("dn12&dd211118&"), 0u)
      << std::string(value.begin(), value.end());
  // Both lines of the split item carry the medicine attribute, although the subsidy is counted
  // once.
  for (const Elements& it : items_of(doc)) EXPECT_EQ(it.count(1191), 1u);
}

TEST(ReceiptPage, ContactFieldsWarnOnlyWithTheSwitch) {
  ReceiptWindow w(4, 0, false);
  w.set("CheckBoxWarning", "1");
  w.set("EditTelProvider", "8-900");
  // A bad contact is a warning and not an error: the handler still returns Ok and the typed text
  // stays.
  EXPECT_EQ(w.press("EditTelProviderExit"), rc::Ok);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].title, cp("Предупреждение"_cpv));
  EXPECT_NE(w.log().find(cp("Ошибка формата 8-900 !"_cpv)), std::string::npos);
  EXPECT_EQ(w.text("EditTelProvider"), "8-900");
  w.forget();
  // A phone number with a plus sign and an e-mail address both pass. That no box appeared is
  // checked at the end, together with the switched-off case.
  for (const char* good : {"+79001234567", "shop@example.ru"}) {
    w.set("EditTelEmailBuyer", good);
    EXPECT_EQ(w.press("EditTelEmailBuyerExit"), rc::Ok);
  }
  w.set("CheckBoxWarning", "0");
  w.set("EditTelPaymAgent", "abc");
  EXPECT_EQ(w.press("EditTelPaymAgentExit"), rc::Ok);
  EXPECT_TRUE(w.ui.boxes().empty());
}

TEST(ReceiptPage, KeyFilters) {
  struct Row {
    NumberFilter filter;
    const char* text;
    std::size_t caret;
    char key;
    const char* after;
    std::size_t caretAfter;
    bool accepted;
  };
  // The caret is the position before the key. A separator typed into a money field drops the
  // fraction and is not inserted itself. In a quantity it is stored as a comma, replaces an
  // earlier one and cuts off the text after the caret: "12" at 1 gives "1,". A refused letter or
  // sign changes neither text nor caret.
  const Row rows[] = {
      {NumberFilter::Money, "12.00", 2, '5', "125.00", 3, true},
      {NumberFilter::Money, "12.00", 2, ',', "12", 3, false},
      {NumberFilter::Money, "12.00", 2, '.', "12", 3, false},
      {NumberFilter::Money, "12.00", 2, 'a', "12.00", 2, false},
      {NumberFilter::Quantity, "1,5", 3, ',', "15,", 3, true},
      {NumberFilter::Quantity, "12", 1, '.', "1,", 2, true},
      {NumberFilter::Quantity, "12", 2, '-', "12", 2, false},
      {NumberFilter::Digits, "1", 1, '2', "12", 2, true},
      {NumberFilter::Digits, "1", 1, ',', "1", 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " " + row.key);
    KeyEdit e;
    if (row.filter == NumberFilter::Money) e = moneyKeyPress(row.text, row.caret, row.key);
    if (row.filter == NumberFilter::Quantity) e = quantityKeyPress(row.text, row.caret, row.key);
    if (row.filter == NumberFilter::Digits) e = digitKeyPress(row.text, row.caret, row.key);
    EXPECT_EQ(e.text, row.after);
    EXPECT_EQ(e.caret, row.caretAfter);
    EXPECT_EQ(e.accepted, row.accepted);
  }
  // The filter is looked up by field name, so a renamed field would have to be renamed there too.
  // A name field takes free text and gets no filter.
  EXPECT_EQ(numberFilterOf("EditPrice"), NumberFilter::Money);
  EXPECT_EQ(numberFilterOf("EditCachPayment"), NumberFilter::Money);
  EXPECT_EQ(numberFilterOf("EditQuant"), NumberFilter::Quantity);
  EXPECT_EQ(numberFilterOf("EditDenominator"), NumberFilter::Digits);
  EXPECT_EQ(numberFilterOf("EditNameProd"), NumberFilter::None);
}

TEST(ReceiptPage, ReceiptFieldsRoundTripThroughTheSettingsFile) {
  ReceiptWindow w(4, 0, false);
  w.set("EditTicketOperator", cp("Сидоров"_cpv));
  w.set("ComboBoxTax", "2");
  // Typed with a comma and one decimal, expected in the file as 12.50: the normalised field text
  // is saved, not the keystrokes.
  w.set("EditPrice", "12,5");
  w.set("ComboBoxAgent", "5");
  w.set("CheckBoxBuyer", "1");
  ASSERT_EQ(w.press("Сохранить в текущий файл"_cpv), rc::Ok);
  const std::string saved = read_file(w.ctx().settings.path());
  std::vector<std::string> lines = {"[Ticket]",           "FM_TEG_TAX=2",       "FM_TEG_BUYER_HAS_BUYER=1",
                                    "[TicketItems]",      "FM_TEG_PRICE=12.50", "AGENT=5",
                                    "FM_TEG_CALC_METH=3", "VAT_SUM_TO_ITEM=1"};
  const std::string cashier = cp("Сидоров"_cpv);
  // The cashier's name is searched for in its cp1251 bytes, the encoding in which it was put into
  // the field.
  lines.push_back("FM_TEG_OPERATOR=" + cashier);
  for (const std::string& line : lines)
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;

  // A file without the calculation method keeps "ПОЛНЫЙ РАСЧЕТ"; what it holds is loaded.
  const std::string other = w.dir.file("old.ini");
  // The stream is a temporary, so the file is complete before it is opened as settings. It names
  // neither the cost nor the tax of the item.
  std::ofstream(other, std::ios::binary) << "[TicketItems]\r\nFM_TEG_QUANT=2\r\nFM_TEG_PRICE=3\r\n"
                                            "FM_TEG_VAT=4\r\n[Ticket]\r\nFM_TEG_TICKET_TYPE=1\r\n";
  WindowModel fresh(real_clock(), w.dir.file(""));
  ScriptedUi ui;
  fresh.start(ui, {"sim-drive"});
  ASSERT_EQ(openSettings(fresh.context(), fresh.fields(), ui, other), rc::Ok);
  EXPECT_EQ(fresh.fields().value("ComboBoxCalcMeth"), 3);
  EXPECT_EQ(fresh.fields().value("ComboBoxTicketType"), 1);
  EXPECT_EQ(fresh.fields().text("EditPrice"), "3.00");
  // Worked out on loading: 2 × 3.00 = 6.00, and the tax in it is 6.00 × 20 / 120 = 1.00.
  EXPECT_EQ(fresh.fields().text("EditItemSum"), "6.00");
  EXPECT_EQ(fresh.fields().text("EditVat"), "1.00");
}

// Format 1.2: a medicine item carries its industry attribute, the receipt the tab's one.
TEST(ReceiptPage, IndustryAttributesOnFormat12) {
  ReceiptWindow w;
  w.set("CheckBoxSect", "1");
  w.set("LabeledEditSectIden", "030");
  w.set("LabeledEditSectDate", "01.02.2024");
  w.set("LabeledEditSectNum", "77");
  w.set("LabeledEditSectValue", "x=1");
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
  w.set("CheckBoxMed", "1");
  w.set("LabeledEditMedDn", "12");
  w.set("DatePickerMed", "18.11.2021");
  ASSERT_EQ(w.item({{"EditPrice", "100"}}), rc::Ok) << w.log();
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  const Elements doc = w.last();
  // The receipt's attribute is in tag 1261 and comes from the tab's fields; the item's is in 1260
  // and is made from the medicine fields.
  const Elements receipt = elements(one(doc, 1261));
  EXPECT_EQ(one(receipt, 1262), (Value{'0', '3', '0'}));
  EXPECT_EQ(one(receipt, 1264), (Value{'7', '7'}));
  // The tags used for medicine in the earlier format, 1084 and 1191, must be absent here.
  EXPECT_EQ(doc.count(1084), 0u);
  const std::vector<Elements> its = items_of(doc);
  ASSERT_EQ(its.size(), 1u);
  const Elements item = elements(one(its[0], 1260));
  // The item carries 020 although the tab says 030, so the two attributes do not mix.
  EXPECT_EQ(one(item, 1262), (Value{'0', '2', '0'}));
  EXPECT_EQ(its[0].count(1191), 0u);
}

// The drive's counters, read by the X-report, add up the receipts the tab formed.
TEST(ReceiptPage, XReportAgreesWithTheReceipts) {
  ReceiptWindow w;
  w.at("15.03.2024", "09:00");
  for (const char* price : {"10", "20.50"}) {
    ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
    ASSERT_EQ(w.item({{"EditPrice", price}, {"ComboBoxVat", "4"}}), rc::Ok);
    ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  }
  // Type 1 is a refund, counted apart from the two sales: the report must show 3.00 on its own
  // line and leave the income at 30.50.
  w.set("ComboBoxTicketType", "1");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
  ASSERT_EQ(w.item({{"EditPrice", "3"}}), rc::Ok);
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  w.forget();
  ASSERT_EQ(w.press("ButtonXReportFullClick"), rc::Ok) << w.log();
  const std::string report = utf8_from_cp1251(w.print());
  EXPECT_NE(report.find("30.50"), std::string::npos) << report;  // income: 10.00 + 20.50
  EXPECT_NE(report.find("СУММА ВОЗВР. НАЛИЧН.        3.00"), std::string::npos) << report;
}

// A DataMatrix code of 88 characters that the virtual drive takes for genuine.
std::string markedCode() {
  using namespace marking_test;
  // The product number has a fixed length of 14 digits with its check digit and needs no
  // terminator. The serial after 21 and the value after 91 vary in length, so a GS ends each of
  // them.
  return "01" + withCheckDigit("0460043993125") + "21" + "5'Nx7ld&Ai<*Y" + GS + "91EE10" + GS + "92" +
         tail88();
}

TEST(ReceiptPage, MarkedItemsByFormat) {
  // 1.05 and 1.1: the product code goes in the item as 1162; the drive checks nothing.
  for (std::uint8_t ffd : {2, 3}) {
    SCOPED_TRACE(int(ffd));
    ReceiptWindow w(ffd);
    w.at("15.03.2024", "09:00");
    ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok) << w.log();
    w.set("EditCodProd", markedCode());
    w.set("EditPrice", "100");
    ASSERT_EQ(w.press("Добавить позицию с КМ"_cpv), rc::Ok) << w.log();
    ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
    const std::vector<Elements> its = items_of(w.last());
    ASSERT_EQ(its.size(), 1u);
    const Value code = one(its[0], 1162);
    // Fatal, because the two bytes read next must exist.
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[0], 0x44);  // the GS1 marking kind
    EXPECT_EQ(code[1], 0x4D);
    EXPECT_EQ(its[0].count(2108), 0u);
  }
  // 1.2 with marked goods: checked in the drive and accepted first, then sold through B7h.
  ReceiptWindow w(4, 0x10);
  w.set("EditCodProd", markedCode());
  // The check comes first, then its acceptance, and both precede the receipt. The later sale uses
  // that stored result.
  ASSERT_EQ(w.press("ButtonVerifyCMClick"), rc::Ok) << w.log();
  ASSERT_EQ(w.press("ButtonSaveCMClick"), rc::Ok) << w.log();
  w.at("15.03.2024", "09:00");
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok) << w.log();
  w.set("EditPrice", "100");
  w.set("ComboBoxVat", "4");
  // Checking the code and opening the receipt also write to the log; clearing it ties the text
  // searched for below to the sale itself.
  w.forget();
  ASSERT_EQ(w.press("Добавить позицию с КМ"_cpv), rc::Ok) << w.log();
  EXPECT_NE(w.log().find(cp("TLV параметр 2"_cpv)), std::string::npos) << w.log();
  EXPECT_EQ(w.text("EditTotalSum"), "100.00");
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  const Elements doc = w.last();
  EXPECT_EQ(one(doc, 2107), Value{1});  // the drive's own check alone is not fully positive
  // 10000 × 20 / 120 = 1666.67, rounded to 1667.
  EXPECT_EQ(number(one(doc, 1102)), 1667u);
}

std::string golden_path(int width) {
  // Built from the source directory, so the result does not depend on where the test is run and an
  // update writes into the source tree.
  return std::string(FNSTAND_SOURCE_DIR) + "/tests/pages/golden/receipt_" + std::to_string(width) + ".txt";
}

// Trailing spaces removed, UTF-8.
std::string tape(const std::string& cp1251) {
  std::string out;
  std::istringstream in(utf8_from_cp1251(cp1251));
  // A last line without a line feed still gets one, and trailing spaces go, so that padding to the
  // tape's width does not count as a difference. Spaces at the start are kept, since they show the
  // alignment.
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

TEST(ReceiptPage, PrintedReceiptAtEachTapeWidth) {
  for (int width : {16, 32, 40}) {
    SCOPED_TRACE(width);
    // A new window for each width starts again from the same state, so the tapes differ by width
    // and not by receipt numbers or counters.
    ReceiptWindow w;
    w.set("CSpinEditWidth", std::to_string(width));
    w.set("EditTicketOperator", cp("Петрова А.А."_cpv));
    w.set("EditTelEmailBuyer", "buyer@example.ru");
    w.at("15.03.2024", "09:00");
    ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok);
    ASSERT_EQ(w.item({{"EditNameProd", cp("Молоко 3,2%"_cpv)}, {"EditPrice", "89.90"}, {"ComboBoxVat", "2"}}),
              rc::Ok);
    // 1.25 × 240.00 = 300.00, which with 89.90 makes 389.90; after 100.00 by card, 289.90 remains
    // in cash.
    ASSERT_EQ(w.item({{"EditNameProd", cp("Гвозди"_cpv)},
                      {"ComboBoxMeasQuantity", "2"},
                      {"EditQuant", "1,25"},
                      {"EditPrice", "240"},
                      {"ComboBoxVat", "4"}}),
              rc::Ok);
    w.set("EditCardPayment", "100");
    ASSERT_EQ(w.press("EditCardPaymentExit"), rc::Ok);
    // The opening and the items are dropped from the panes, so the tape compared is what closing
    // the receipt prints.
    w.forget();
    ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
    const std::string text = tape(w.print());
    const std::string path = golden_path(width);
    // The variable's presence is enough, whatever its value. In this mode nothing is compared, so
    // the tapes are checked by a second run without it.
    if (std::getenv("FNSTAND_UPDATE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << text;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    // A missing golden file ends the whole test, so widths later in the list are not tried.
    ASSERT_TRUE(in) << "no golden file " << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str());
  }
}

// A shift with a receipt and a correction receipt through the real serial code against fnsim on
// a pty, each document forwarded to the OFD test server.
TEST(ReceiptPagePty, ReceiptsOverThePtyReachTheOfd) {
  testing::PtyOfdWindow w("receipt-page-pty");
  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok) << w.log();
  for (const char* price : {"10", "5.55"}) {
    ASSERT_EQ(w.set("EditPrice", price), rc::Ok);
    ASSERT_EQ(w.press("Добавить позицию"_cpv), rc::Ok) << w.log();
  }
  // The prepayment covers 5.55 of the total of 15.55. As with the card, the amount takes effect
  // through its exit handler.
  ASSERT_EQ(w.set("EditPrePaid", "5.55"), rc::Ok);
  ASSERT_EQ(w.press("EditPrePaidExit"), rc::Ok);
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  EXPECT_NE(w.print().find("15.55"), std::string::npos) << utf8_from_cp1251(w.print());

  ASSERT_EQ(w.set("CheckBoxCorrectTicket", "1"), rc::Ok);
  ASSERT_EQ(w.press("Открыть чек"_cpv), rc::Ok) << w.log();
  // No field is set for this item, so it is sold with what the previous receipt left in the tab.
  ASSERT_EQ(w.press("Добавить позицию"_cpv), rc::Ok) << w.log();
  ASSERT_EQ(w.press("Закрыть чек"_cpv), rc::Ok) << w.log();
  EXPECT_NE(w.print().find(cp("Кассовый чек коррекции"_cpv)), std::string::npos)
      << utf8_from_cp1251(w.print());
  // The serial link must be back at its default timeout after the receipts, or later commands
  // would wait for a different time.
  EXPECT_EQ(w.ctx().drive.link.timeout(), DriveLink::kDefaultTimeoutMs);

  // Forwarding runs beside the window, so the queue has to be empty before the server's list is
  // compared.
  EXPECT_TRUE(w.allSent());
  EXPECT_TRUE(testing::listedDocuments(w.ofd, {1, 2, 3, 4}));
}

}  // namespace
}  // namespace fnstand

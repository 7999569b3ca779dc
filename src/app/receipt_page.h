// The "Чек" tab: the item notebook (Товар with its "Штучный/Мерный" and "Дробный" pages, Агент,
// Лекарственный препарат; Маркировка is the marking page's), the receipt notebook (Коррекция,
// Кассир, Покупатель, Отраслевой реквизит, Итог чека), the total and the five receipt buttons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/fields.h"
#include "app/handlers.h"
#include "operations/receipt_numbers.h"

namespace fnstand {

class Context;
class Ui;

// What the window keeps of the open receipt beside the driver.
struct ReceiptWindowState {
  PaymentTotals totals;              // zeroed by "Открыть чек", kept after closing
  std::uint8_t formatVersion = 100;  // the drive's format in use when the receipt was opened
  bool pendingMedicine = false;      // an item of the receipt was a medicine (formats before 1.2)
};

// A key typed into a number field: the field's text and caret afterwards, and whether the key
// went in at all.
struct KeyEdit {
  std::string text;
  std::size_t caret = 0;
  bool accepted = false;
};
// Money fields: digits go in; "," or "." cut the text at the caret and step over the separator
// of the reformatted text; every other key is dropped.
KeyEdit moneyKeyPress(std::string_view text, std::size_t caret, char key);
// The quantity field: digits and one decimal comma ("," or "." remove any comma there is, cut
// the text at the caret and enter ",").
KeyEdit quantityKeyPress(std::string_view text, std::size_t caret, char key);
// Numerator and denominator: digits only.
KeyEdit digitKeyPress(std::string_view text, std::size_t caret, char key);

enum class NumberFilter : std::uint8_t { None, Money, Quantity, Digits };
// The key filter of a field of the tab by objectName.
NumberFilter numberFilterOf(std::string_view field);

// The item's quantity fields changed (by the operator, or by the marking page from a code): the
// pages of the fraction box, the cost from quantity and price, the VAT from the cost.
void receiptQuantityChanged(Fields& fields, Ui* ui);

FieldTable receiptPageFields();
HandlerTable receiptPageHandlers();

}  // namespace fnstand

/*
 * Maps the numeric error codes of OFD receipts and ISM exchanges to the operator texts, with no
 * state of its own.
 */
#include "servers/server_status.h"

#include "base/cp1251.h"

namespace fnstand {

std::string_view receiptErrorText(std::uint8_t code) {
  switch (code) {
    case 1:
      return "Неверный фискальный признак"_cpv;
    case 2:
      return "Неверный формат квитанции"_cpv;
    case 3:
      return "Неверный номер ФД"_cpv;
    case 4:
      return "Неверный номер ФН"_cpv;
    case 5:
      return "Неверный CRC"_cpv;
    case 6:
      return "Неверный ИНН ОФД"_cpv;
    case 7:
      return "Неверная длина ответа"_cpv;
    // Code 0 lands here too, so callers should ask for a text only when an error is set.
    default:
      return "Неизвесная ошибка"_cpv;
  }
}

std::string_view ismErrorKindText(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return "НЕКОРРЕКТНЫЙ ЗАПРОС"_cpv;
    case 2:
      return "ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"_cpv;
    case 3:
      return "НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"_cpv;
    case 4:
      return "ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"_cpv;
    // The empty view lets the label tell no error from a text.
    default:
      return {};
  }
}

}  // namespace fnstand

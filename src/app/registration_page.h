// The "Регистрация" tab: the registration data of its parameter tabs (settings sections "Param"
// and "FISK"), the report kind, the re-registration reasons and the three registration buttons,
// and "Параметры фискализации" on "Тесты".
#pragma once

#include <cstdint>

#include "app/fields.h"
#include "app/handlers.h"
#include "base/result.h"
#include "documents/registration.h"

namespace fnstand {

class Ui;

FieldTable registrationFields();
HandlerTable registrationHandlers();

// The chosen reasons of the 1.1/1.2 path as the list box holds them: bit n - 1 for reason n.
std::uint32_t reasonMask(const Fields& fields);

// Which registration button a record is collected for.
enum class RegPath : std::uint8_t {
  Ffd105,  // "Открыть фискальный режим": six work-mode and four additional-mode bits
  Ffd11,
  Ffd12,
  Automatic,  // "Автоматически": every mask bit, no e-mail or FNS site, no format
};

// The tab's fields into a zeroed record. An INN or registration number longer than its field is
// refused with a box naming the field (1701 or 481), the record left as it was.
ResultCode collectRegParams(const Fields& fields, Ui& ui, RegPath path, RegParams& out);

}  // namespace fnstand

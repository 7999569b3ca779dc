// The "Смена" page (the cashier of the shift reports, "Открыть смену", "Закрыть смену" and the
// close-shift flag boxes of format 1.2) and "Отчёт о текущих расчётах" of "Отчёты".
#pragma once

#include "app/fields.h"
#include "app/handlers.h"

namespace fnstand {

FieldTable shiftPageFields();
HandlerTable shiftPageHandlers();

}  // namespace fnstand

// "Закрыть фискальный режим" on "Отчёты": its questions, the closing report from the
// "Регистрация" tab's cashier, address, place and registration number, and its printout.
#pragma once

#include "app/handlers.h"

namespace fnstand {

HandlerTable closeFiscalHandlers();

}  // namespace fnstand

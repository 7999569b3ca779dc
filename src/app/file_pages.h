// The file controls: the tab "Отчёты для ЦРПТ" (the archive and the .tlv file of the group
// "Для ФФД 1.05 - ФФД 1.1", the notification files of format 1.2) and the message and
// notification reads of the "Тесты" page.
#pragma once

#include "app/fields.h"
#include "app/handlers.h"

namespace fnstand {

FieldTable crptPageFields();
HandlerTable crptPageHandlers();
HandlerTable fileTestHandlers();

}  // namespace fnstand

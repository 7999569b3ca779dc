// The "Команды" page: one button per drive query or command, captioned with its code, and the
// per-command document request (45h, then 46h per click). The window and fnstand-cli press the
// same rows.
#pragma once

#include "app/fields.h"
#include "app/handlers.h"

namespace fnstand {

FieldTable commandsPageFields();
HandlerTable commandsPageHandlers();

}  // namespace fnstand

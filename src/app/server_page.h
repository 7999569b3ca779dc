// The server notebook's exchange buttons ("Пинг до ИСМ", "Пинг до ОФД", "Обновить ключи КМ в
// ФН ", "Считать адрес/порт из ФН") over the context's exchange thread.
#pragma once

#include "app/handlers.h"

namespace fnstand {

HandlerTable serverPageHandlers();

}  // namespace fnstand

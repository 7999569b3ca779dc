// "Сохранить документы в JSON" on "Отчёты": the range of documents of "Запрос документов из
// буфера чеков" saved as a JSON file, one document a line, with the published field names.
#pragma once

#include "app/handlers.h"

namespace fnstand {

HandlerTable jsonPageHandlers();

}  // namespace fnstand

// "Сохранить документы в JSON" on "Отчёты": the range of documents of "Запрос документов из
// буфера чеков" saved as a JSON file, one document a line, with the published field names; and
// "Открыть документы JSON": such a file (from this tool or an operator's service) shown in the
// TLV and print panes as if read from the drive.
#pragma once

#include "app/handlers.h"

namespace fnstand {

HandlerTable jsonPageHandlers();

}  // namespace fnstand

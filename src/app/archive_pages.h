// The tables of the archive and report controls: the non-fiscal and X-report groups of the
// "Отчёты" page, the drive service buttons of the "Тесты" page and the archive and counter
// buttons of the "Команды" page.
#pragma once

#include "app/fields.h"
#include "app/handlers.h"

namespace fnstand {

// "Отчёты/Нефискальные отчёты": the shift fields, "Номер последней смены", "Найти отчёт о
// закрытие смены" and "Все документы за смену".
FieldTable shiftReportFields();
HandlerTable shiftReportHandlers();

// "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2": the operation type and the four reports.
FieldTable xReportFields();
HandlerTable xReportHandlers();

// "Тесты": "Сброс ФН", "Заводской номер ККТ", "Установка часов в ФН" (its pickers are the
// clock group's) and "Чтение сообщения для ОФД из ФН".
HandlerTable testsPageHandlers();

// "Команды": 40h, 41h, 44h and 50h by number, 36h-39h counters.
FieldTable archiveButtonFields();
HandlerTable archiveButtonHandlers();

}  // namespace fnstand

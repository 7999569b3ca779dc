// The clock group of the connection bar and the clock of the "Тесты" page.
#include "app/context.h"
#include "app/fields.h"
#include "app/virtual_clock.h"
#include "app/window_tables.h"
#include "base/cp1251.h"

namespace fnstand {

namespace {

using K = FieldKind;

// The two SetFM pickers name a page of their own and have no onChange, so editing them calls no
// handler here; their values are picked up by whoever reads the fields.
const FieldDef kFields[] = {
    {.name = kDatePicker, .kind = K::Date, .caption = "Дата"_cp, .onChange = "DatePickerChange"},
    {.name = kTimePicker, .kind = K::Time, .caption = "Время"_cp, .onChange = "TimePickerChange"},
    {.name = kClockRuns, .kind = K::Check, .caption = "ход часов"_cp, .value = 1},
    {.name = kDatePickerSetFM, .kind = K::Date, .caption = "Дата для ФН"_cp, .page = "Тесты/Часы"_cp},
    {.name = kTimePickerSetFM, .kind = K::Time, .caption = "Время для ФН"_cp, .page = "Тесты/Часы"_cp},
};

// Differs from ButtonCurrSetFMClick only in the pair of pickers it passes: both hand over the same
// virtualClock, so there is one clock behind the two groups.
ResultCode ButtonCurrClick(Context& ctx, Fields& fields, Ui&) {
  clockFromWorkstation(ctx.virtualClock, fields, kDatePicker, kTimePicker);
  return rc::Ok;
}

ResultCode ButtonCurrSetFMClick(Context& ctx, Fields& fields, Ui&) {
  clockFromWorkstation(ctx.virtualClock, fields, kDatePickerSetFM, kTimePickerSetFM);
  return rc::Ok;
}

// Passes on the date alone; the time has its own handler, so an edit of one picker never hands
// over the other's value.
ResultCode DatePickerChange(Context& ctx, Fields& fields, Ui&) {
  ctx.virtualClock.dateChanged(fields.value(kDatePicker));
  return rc::Ok;
}

ResultCode TimePickerChange(Context& ctx, Fields& fields, Ui&) {
  ctx.virtualClock.timeChanged(fields.value(kTimePicker));
  return rc::Ok;
}

// The two change rows put a picker's name where the others have a button's, and their handler
// names repeat the onChange strings of kFields: rename both together.
const HandlerDef kHandlers[] = {
    {"ButtonCurrClick", "ButtonCurr", "Время с ПК"_cp, ButtonCurrClick, nullptr,
     "Установить текущее время"_cp},
    {"ButtonCurrSetFMClick", "ButtonCurrSetFM", "Текущее время"_cp, ButtonCurrSetFMClick, "Тесты/Часы"_cp},
    {"DatePickerChange", kDatePicker, "", DatePickerChange},
    {"TimePickerChange", kTimePicker, "", TimePickerChange},
};

}  // namespace

FieldTable clockFields() {
  return kFields;
}

HandlerTable clockHandlers() {
  return kHandlers;
}

}  // namespace fnstand

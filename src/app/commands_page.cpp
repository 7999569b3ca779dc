/*
 * Sends single drive commands from the buttons of one page and writes their answers to the log.
 * Each handler first gets the link and gives up with LinkFailed when there is none, then runs one
 * command and brings the log page forward whatever the result. Most buttons share one template
 * that differs only in the command code; the registration totals, the document reading pair and
 * the cancelling have handlers of their own. Reading a document takes two buttons in order: 45h
 * selects it by number, and 46h then reads on from the drive's own cursor.
 */
#include "app/commands_page.h"

#include <cstdint>

#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "base/cp1251.h"
#include "commands/archive_lines.h"
#include "commands/documents.h"
#include "queries/query_lines.h"

namespace fnstand {

namespace {

using K = FieldKind;

// The 40h, 41h, 44h and 50h buttons in archive_buttons.cpp read these two fields through the same
// strings, so a renamed field must be renamed there too.
constexpr const char* kNumFfd = "EditNumFFD";
constexpr const char* kNumReg = "EditNumReg";

const FieldDef kFields[] = {
    {.name = kNumFfd,
     .kind = K::Spin,
     .caption = "Номер ФФД"_cp,
     .value = 1,
     .min = 1,
     .max = 1000000,
     .page = "Команды/Покомандный запрос ФД"_cp},
    {.name = kNumReg,
     .kind = K::Spin,
     .caption = "Номер регистрации"_cp,
     .value = 1,
     .min = 1,
     .max = 100,
     .page = "Команды"_cp},
};

// Gives the query functions a way to report without knowing Context. The lambda holds ctx by
// reference, so it must not be kept beyond the click that made it.
ErrorReportFn reportTo(Context& ctx) {
  return [&ctx](ResultCode r) { ctx.report(r); };
}

// The code is a template argument because a table row holds a plain function without room for a
// parameter: QueryButtonClick<0x30> and QueryButtonClick<0x31> are two separate handlers. A new
// simple query needs only a row in kHandlers, provided RunQueryButton knows its code.
template <std::uint8_t Code>
ResultCode QueryButtonClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  QueryButtonInput input;
  std::array<std::uint8_t, 5> at{};
  // The form's date is prepared for every code, though it is named for key validity. If it can't
  // be converted, key_valid_at keeps its default and the query still runs, so a bad date doesn't
  // block the other buttons.
  if (driveDateTime(documentDateTime(fields), at) == rc::Ok)
    input.key_valid_at = {at[0], at[1], at[2], at[3], at[4]};
  const ResultCode r = RunQueryButton(*link, ctx.output.log(), Code, input, reportTo(ctx));
  ui.selectOutputPage(OutputPage::Log);
  return r;
}

// Goes through finishOperation, unlike the query buttons, which pass reportTo to the command and
// select the log page themselves.
ResultCode CancelDocumentClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  return finishOperation(ctx, ui, TermenateDoc(*link), ResultPage::Log);
}

ResultCode RegTotalsClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  // Passes 0 in place of a registration number. The number field starts at 1, so the two 43h
  // buttons don't overlap.
  const ResultCode r = RunRegTotalsButton(*link, ctx.output.log(), 0, reportTo(ctx));
  ui.selectOutputPage(OutputPage::Log);
  return r;
}

ResultCode RegTotalsByNumberClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  // The field's upper limit of 100 keeps this cast to one byte lossless; a limit above 255 would
  // wrap, 256 becoming 0, the value the other button sends.
  const auto number = static_cast<std::uint8_t>(fields.value(kNumReg));
  const ResultCode r = RunRegTotalsButton(*link, ctx.output.log(), number, reportTo(ctx));
  ui.selectOutputPage(OutputPage::Log);
  return r;
}

// Sets up the reading that Button46h continues. The root it receives is dropped at the end of the
// click, and no log is passed, unlike in the other handlers.
ResultCode DocRootClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  DocRoot root;
  const auto number = static_cast<std::uint32_t>(fields.value(kNumFfd));
  const ResultCode r = RunDocRootButton(*link, number, root, reportTo(ctx));
  ui.selectOutputPage(OutputPage::Log);
  return r;
}

ResultCode DocNextClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  // No document number is sent: the position is kept by the drive in its working memory, so it
  // depends on an earlier 45h and is lost when the drive restarts.
  const ResultCode r = RunDocNextButton(*link, ctx.output.log(), reportTo(ctx));
  ui.selectOutputPage(OutputPage::Log);
  return r;
}

// The 45h and 46h rows share a page with the document number field, apart from the other buttons.
// The handler name and the button name in each row are separate strings, so a new row needs both.
const HandlerDef kHandlers[] = {
    {"Button30hClick", "Button30h", "30h - Запрос статуса ФН"_cp, QueryButtonClick<0x30>, "Команды"_cp},
    {"Button31hClick", "Button31h", "31h - Запрос номера ФН"_cp, QueryButtonClick<0x31>, "Команды"_cp},
    {"Button32hClick", "Button32h", "32h - Запрос срока действия ФН"_cp, QueryButtonClick<0x32>,
     "Команды"_cp},
    {"Button33hClick", "Button33h", "33h - Запрос версии ФН"_cp, QueryButtonClick<0x33>, "Команды"_cp},
    {"Button3AhClick", "Button3Ah", "3Ah - Запрос формата ФФД"_cp, QueryButtonClick<0x3A>, "Команды"_cp},
    {"Button3BhClick", "Button3Bh", "3Bh - Запрос срока действия ключей"_cp, QueryButtonClick<0x3B>,
     "Команды"_cp},
    {"Button3DhClick", "Button3Dh", "3Dh - Запрос ресурса свободной памяти"_cp, QueryButtonClick<0x3D>,
     "Команды"_cp},
    {"Button10hClick", "Button10h", "10h - Запрос параметров текущей смены"_cp, QueryButtonClick<0x10>,
     "Команды"_cp},
    {"Button20hClick", "Button20h", "20h - Запрос статуса информационного обмена"_cp, QueryButtonClick<0x20>,
     "Команды"_cp},
    {"Button7EhClick", "Button7Eh", "7Eh - Запрос текущих параметров регистрации"_cp, QueryButtonClick<0x7E>,
     "Команды"_cp},
    {"Button7BhClick", "Button7Bh", "7Bh - Запрос номера последней смены"_cp, QueryButtonClick<0x7B>,
     "Команды"_cp},
    {"Button7AhClick", "Button7Ah", "7Ah - Запрос последнего ФД"_cp, QueryButtonClick<0x7A>, "Команды"_cp},
    {"Button66hClick", "Button66h", "66h - Запрос даты и времени ФН"_cp, QueryButtonClick<0x66>,
     "Команды"_cp},
    {"ButtonBAhClick", "ButtonBAh", "BAh – Получить сост. передачи уведомлений"_cp, QueryButtonClick<0xBA>,
     "Команды"_cp},
    {"ButtonD7hClick", "ButtonD7h", "D7h - строка URL адреса AC ОКП                 "_cp,
     QueryButtonClick<0xD7>, "Команды"_cp},
    {"Button43hClick", "Button43h", "43h - Запрос итогов регистрации ФН"_cp, RegTotalsClick, "Команды"_cp},
    {"Button43hNumClick", "Button43hNum", "43h - Запрос итогов регистр/перерегистрации"_cp,
     RegTotalsByNumberClick, "Команды"_cp},
    {"Button6hClick", "Button6h", "6h - Отменить документ"_cp, CancelDocumentClick, "Команды"_cp},
    {"Button45hClick", "Button45h", "45h - Запрос ФД"_cp, DocRootClick, "Команды/Покомандный запрос ФД"_cp},
    {"Button46hClick", "Button46h", "46h - Чтение TLV "_cp, DocNextClick, "Команды/Покомандный запрос ФД"_cp},
};

}  // namespace

FieldTable commandsPageFields() {
  return kFields;
}

HandlerTable commandsPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

/*
 * Opens and closes shifts, forms the report on current settlements, and keeps four close-shift
 * flags in step with their check boxes. Open and close share one path: drive link and printer
 * checks, parameters from the fields, the drive operation, then the error report, printout and
 * boxes. The settlement report follows the same path without a cashier. The check boxes send no
 * command; they change bits in ctx.drive.shiftFlags, which the exchange thread also uses. Fields,
 * controls and functions are tied together by name strings in the two tables.
 */
#include "app/shift_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "base/cp1251.h"
#include "operations/archive_reading.h"
#include "operations/error_report.h"
#include "operations/shifts.h"

namespace fnstand {

namespace {

using K = FieldKind;

// Used both for the rows in kFields and for the lookups in shiftParams, so the two cannot drift
// apart.
constexpr const char* kCashier = "EditShiftOperator";
constexpr const char* kCashierInn = "EditShiftInnOperator";
constexpr const char* kShiftPage = "Смена"_cp;
constexpr const char* kFlagsGroup = "Смена/флаги при закрытие смены для ФФД 1.2"_cp;

// Each onChange has to equal a handler name in kHandlers, and each flag row's name is the one its
// click handler passes to flagClick. The cashier rows carry a settings section and key; the flag
// rows carry neither.
const FieldDef kFields[] = {
    {.name = kCashier,
     .caption = "Кассир"_cp,
     .section = "Shift",
     .key = "FM_TEG_OPERATOR",
     .page = kShiftPage},
    {.name = kCashierInn,
     .caption = "ИНН Кассира"_cp,
     .section = "Shift",
     .key = "FM_TEG_INN_OPERATOR",
     .page = kShiftPage},
    {.name = "CheckBoxCloseShift1",
     .kind = K::Check,
     .caption = "В течении смены поступал ответ на запрос, содержаций некорректный КМ"_cp,
     .onChange = "CheckBoxCloseShift1Click",
     .page = kFlagsGroup},
    {.name = "CheckBoxCloseShift2",
     .kind = K::Check,
     .caption = "В течении смены поступала квитанция на уведомления, содержащая некорректный КМ"_cp,
     .onChange = "CheckBoxCloseShift2Click",
     .page = kFlagsGroup},
    {.name = "CheckBoxCloseShift3",
     .kind = K::Check,
     .caption = "В течении смены передавался некорректный запрос"_cp,
     .onChange = "CheckBoxCloseShift3Click",
     .page = kFlagsGroup},
    {.name = "CheckBoxCloseShift4",
     .kind = K::Check,
     .caption = "В течении смены передавалось некорректное уведомление"_cp,
     .onChange = "CheckBoxCloseShift4Click",
     .page = kFlagsGroup},
};

// ShiftParams from the page, zeroed first. An INN longer than its field is refused with a box.
ResultCode shiftParams(const Fields& fields, Ui& ui, ShiftParams& p) {
  // The memcpy below brings no terminator, so this zeroing is what pads a name shorter than the
  // field.
  p = ShiftParams{};
  const std::string cashier = fields.text(kCashier);
  // A name longer than kCashierMax is cut without a message and the operation goes on, while an
  // overlong INN stops it.
  const std::size_t n = std::min(cashier.size(), ShiftParams::kCashierMax);
  std::memcpy(p.cashier, cashier.data(), n);
  // The failure code of shift_inn_field is replaced by BadParameters; the box is what tells the
  // operator which field was refused.
  if (shift_inn_field(fields.text(kCashierInn), p.cashier_inn) != rc::Ok) {
    ui.messageBox(kTitleError, "ИНН кассира длиннее 12 символов"_cpv, BoxIcon::Error);
    return rc::BadParameters;
  }
  // Read last, so on a bad date-time p already holds the cashier and INN. The caller may use p
  // only after Ok.
  return documentTime(fields, p.date_time);
}

// One row of a refusal table: the result code that triggers the box and its cp1251 text.
struct ResultBox {
  ResultCode code;
  const char* text;
};

// A code without a row shows nothing, which is how Ok passes silently. The loop does not stop at a
// match, so a code listed twice would give two boxes.
void resultBox(Ui& ui, ResultCode r, std::span<const ResultBox> boxes) {
  for (const ResultBox& b : boxes)
    if (b.code == r) ui.messageBox(kTitleError, b.text, BoxIcon::Error);
}

// Refusals of an open. The last row is the one that differs from kCloseBoxes: here the obstacle is
// a shift already open.
constexpr ResultBox kOpenBoxes[] = {{rc::NotRegistered, "ФН НЕ ЗАРЕГИСТРИРОВАН"_cp},
                                    {rc::ArchiveClosed, "АРХИВ ФН ЗАКРЫ"_cp},
                                    {rc::DriveSequence, "Неверная последовательность команд"_cp},
                                    {rc::ShiftOpen, "СМЕНА ОТКРЫТА"_cp}};
constexpr ResultBox kCloseBoxes[] = {{rc::NotRegistered, "ФН НЕ ЗАРЕГИСТРИРОВАН"_cp},
                                     {rc::ArchiveClosed, "АРХИВ ФН ЗАКРЫ"_cp},
                                     {rc::DriveSequence, "Неверная последовательность команд"_cp},
                                     {rc::ShiftClosed, "СМЕНА ЗАКРЫТА"_cp}};
// No row for DriveSequence or the shift state, so those results reach the operator through the
// error report alone.
constexpr ResultBox kCurrStatusBoxes[] = {{rc::NotRegistered, "ФН НЕ ЗАРЕГИСТРИРОВАН"_cp},
                                          {rc::ArchiveClosed, "АРХИВ ФН ЗАКРЫ"_cp}};

// The error report, the new document read back and printed, the boxes and the warnings block.
void afterDocument(Context& ctx, Ui& ui, DriveLink& link, ResultCode r, std::uint32_t fd,
                   std::span<const ResultBox> boxes) {
  // Runs for Ok as well as for failures, and before the boxes, so the report is already made when
  // the first box appears.
  ctx.report(r);
  // fd is taken from the operation's answer and names a document only after Ok; on failure there
  // is nothing to read back.
  if (r == rc::Ok) {
    ArchiveContext archive = archiveOf(ctx, link);
    int printed = 0;
    BTD_GetReqDocTLV(archive, fd, printed, 0, 0);
  }
  resultBox(ui, r, boxes);
  // Outside the Ok branch: the warnings follow a refused operation too.
  WarningsBlock(ctx.drive.driver, StatusSlot::Current, true);
}

// After a close: with marked goods registered at format 1.2, the key update the drive is due
// for. An autonomous register without a network channel has no way to update, so it is not
// nagged.
void markingKeyCheck(Context& ctx) {
  OperationDriver& d = ctx.drive.driver;
  const Registration& reg = d.state.registration;
  // Both conditions are needed. With ffd_in_use 4, an extra_mode of 0x11 has the 0x10 bit and goes
  // on, while 0x01 returns here.
  if (reg.ffd_in_use != 4 || !(reg.params.extra_mode & 0x10)) return;
  if ((reg.params.work_mode & work_mode::kAutonomous) && ctx.drive.thread.channelNumber() == 0) return;
  std::uint8_t state = 0;
  // A failed query is forced back to 0, whatever it left in state, so an unknown key state prints
  // nothing.
  if (ctx.drive.windowExchanges.keyUpdateState(state) != rc::Ok) state = 0;
  // State 1 prints the first line, state 2 prints both, and other values print nothing.
  if (state != 1 && state != 2) return;
  PrintContext& print = d.print();
  // If begin fails, neither text nor end follows; once it succeeds, the path runs straight through
  // to end.
  if (print.begin() != rc::Ok) return;
  print.print_text(Align::Centre, "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО !!!"_cpv);
  if (state == 2) print.print_text(Align::Centre, "ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ !!!"_cpv);
  print.end();
}

using ShiftOperation = ResultCode (*)(OperationDriver&, const ShiftParams&, ShiftReport&);

// The shared body of open and close. The operation pointer picks the drive command; closing picks
// the box table and adds the key check. The checks come first, so without a link or a free printer
// the fields are not even read.
ResultCode runShift(Context& ctx, Fields& fields, Ui& ui, ShiftOperation operation, bool closing) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  ShiftParams params;
  ResultCode r = shiftParams(fields, ui, params);
  // Bad fields end here, before any command reaches the drive and without the boxes and warnings
  // of afterDocument.
  if (r != rc::Ok) return finishOperation(ctx, ui, r, ResultPage::Log);
  ShiftReport answer;
  r = operation(ctx.drive.driver, params, answer);
  // Logged before afterDocument, so the shift, document and fiscal numbers stand ahead of whatever
  // that step logs.
  if (r == rc::Ok)
    ctx.output.log().printf("Shift %u [%u] #%u\n", unsigned{answer.shift_number}, answer.fd, answer.fp);
  // Both tables have four rows, so the two spans have the same fixed-extent type. A fifth row in
  // just one of them would give the branches of ?: different types and stop the build; converting
  // both to std::span<const ResultBox> avoids that.
  afterDocument(ctx, ui, *link, r, answer.fd, closing ? std::span(kCloseBoxes) : std::span(kOpenBoxes));
  if (closing) markingKeyCheck(ctx);
  // Chosen last, from r alone: the printout after Ok, the log with the error otherwise. A problem
  // in the key check does not change the page or the result.
  ui.selectOutputPage(r == rc::Ok ? OutputPage::Print : OutputPage::Log);
  return r;
}

ResultCode ButtonOpenShiftClick(Context& ctx, Fields& fields, Ui& ui) {
  return runShift(ctx, fields, ui, BTD_OpenShift, false);
}

ResultCode ButtonCloseShiftClick(Context& ctx, Fields& fields, Ui& ui) {
  return runShift(ctx, fields, ui, BTD_CloseShift, true);
}

// Needs only the document time, so the cashier and INN fields are not checked. Unlike runShift, a
// bad time does not return early: it skips the command and goes through afterDocument like a
// refusal by the drive.
ResultCode ButtonCurrStatusClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  DriveDateTime at;
  ResultCode r = documentTime(fields, at);
  CurrStatusReport answer;
  if (r == rc::Ok) r = BTD_FormCurrStatus(ctx.drive.driver, at, answer);
  if (r == rc::Ok) {
    TextOut& log = ctx.output.log();
    log.printf("[%u] #%u\n", answer.fd, answer.fp);
    log.printf("Количество неотправленных документов %u \n"_cp, answer.unsent);
    // The widths pad single digits: day 5 and month 3 print as 05/03. The fields are widened to
    // unsigned to match %u.
    log.printf("Дата первого неотправленного %02u/%02u/%02u \n"_cp, unsigned{answer.first_unsent_day},
               unsigned{answer.first_unsent_month}, unsigned{answer.first_unsent_year});
  }
  afterDocument(ctx, ui, *link, r, answer.fd, kCurrStatusBoxes);
  ui.selectOutputPage(r == rc::Ok ? OutputPage::Print : OutputPage::Log);
  return r;
}

// A box sets its bit when checked and clears it otherwise; only that bit changes, in one step
// against the exchange thread.
template <bool ByteA, std::uint8_t Bit>
ResultCode flagClick(Context& ctx, Fields& fields, const char* box) {
  // ByteA and Bit are fixed at compile time by the handler, so one body serves the four boxes. The
  // result is Ok in every case because no drive command is involved.
  ShiftFlagStore& store = ctx.drive.shiftFlags;
  const bool on = fields.checked(box);
  if (ByteA)
    on ? store.addA(Bit) : store.removeA(Bit);
  else
    on ? store.addB(Bit) : store.removeB(Bit);
  return rc::Ok;
}

// Boxes 1 and 2 live in byte A, boxes 3 and 4 in byte B. The template's first argument must agree
// with the byte the constant belongs to, or the click would change a bit of the other byte.
ResultCode CheckBoxCloseShift1Click(Context& ctx, Fields& fields, Ui&) {
  return flagClick<true, ShiftFlagStore::kAnswerBadCode>(ctx, fields, "CheckBoxCloseShift1");
}
ResultCode CheckBoxCloseShift2Click(Context& ctx, Fields& fields, Ui&) {
  return flagClick<true, ShiftFlagStore::kReceiptBadCode>(ctx, fields, "CheckBoxCloseShift2");
}
ResultCode CheckBoxCloseShift3Click(Context& ctx, Fields& fields, Ui&) {
  return flagClick<false, ShiftFlagStore::kBadRequest>(ctx, fields, "CheckBoxCloseShift3");
}
ResultCode CheckBoxCloseShift4Click(Context& ctx, Fields& fields, Ui&) {
  return flagClick<false, ShiftFlagStore::kBadNotification>(ctx, fields, "CheckBoxCloseShift4");
}

// Each row joins a handler name, its control and its function. The check box names must stay equal
// to those in kFields.
const HandlerDef kHandlers[] = {
    {"ButtonOpenShiftClick", "ButtonOpenShift", "Открыть смену"_cp, ButtonOpenShiftClick, kShiftPage},
    {"ButtonCloseShiftClick", "ButtonCloseShift", "Закрыть смену"_cp, ButtonCloseShiftClick, kShiftPage},
    {"ButtonCurrStatusClick", "ButtonCurrStatus", "Отчёт о текущих расчётах"_cp, ButtonCurrStatusClick,
     "Отчёты/Фискальные отчёты"_cp},
    {"CheckBoxCloseShift1Click", "CheckBoxCloseShift1", "", CheckBoxCloseShift1Click},
    {"CheckBoxCloseShift2Click", "CheckBoxCloseShift2", "", CheckBoxCloseShift2Click},
    {"CheckBoxCloseShift3Click", "CheckBoxCloseShift3", "", CheckBoxCloseShift3Click},
    {"CheckBoxCloseShift4Click", "CheckBoxCloseShift4", "", CheckBoxCloseShift4Click},
};

}  // namespace

// kFields has static storage, so the returned table stays valid for the whole run even if it only
// refers to the array.
FieldTable shiftPageFields() {
  return kFields;
}

HandlerTable shiftPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

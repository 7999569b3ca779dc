// The non-fiscal and the X-report groups of the "Отчёты" page.
#include <cstdint>
#include <cstring>

#include "app/archive_pages.h"
#include "app/context.h"
#include "app/fields.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "base/cp1251.h"
#include "commands/queries.h"
#include "documents/registration.h"
#include "operations/archive_reading.h"
#include "operations/shift_reports.h"

namespace fnstand {

namespace {

using K = FieldKind;

// Field tables and click handlers both look fields up by these names, so each name is spelled once
// here. A handler that used another spelling would ask for a field that the tables below do not
// define.
constexpr const char* kFirstShift = "EditFirstShift";
constexpr const char* kShiftCount = "EditShiftCount";
constexpr const char* kReportType = "ComboBoxReportType";
constexpr const char* kOperationType = "ComboBoxOperType";
// Shift numbers are 16-bit on the drive (10h, the counters).
constexpr std::int64_t kMaxShift = 65535;

// The field tables use these two constants, while the handler tables further down spell the same
// page texts out as literals. Renaming a page therefore means changing the constant and each row
// of the matching handler table, or the buttons and their fields end up under different page
// names.
constexpr const char* kNonFiscalPage = "Отчёты/Нефискальные отчёты"_cp;
constexpr const char* kXReportPage = "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp;

// The bounds 0 to 65535 fit the std::uint32_t that the handlers cast the two numbers to. The order
// of the report type items is significant: index 0 is «Посменный» and index 1 is «Суммарный», and
// the handlers test for exactly 1.
const FieldDef kShiftFields[] = {
    // 0 is allowed: the shift search answers it with 300, as the drive's tools do.
    {.name = kFirstShift,
     .kind = K::Spin,
     .caption = "Номер первой смены"_cp,
     .value = 1,
     .min = 0,
     .max = kMaxShift,
     .page = kNonFiscalPage},
    {.name = kShiftCount,
     .kind = K::Spin,
     .caption = "За количество смен"_cp,
     .value = 1,
     .min = 0,
     .max = kMaxShift,
     .page = kNonFiscalPage},
    {.name = kReportType,
     .kind = K::Index,
     .caption = "Тип отчёта"_cp,
     .value = 0,
     .items = "Посменный\nСуммарный"_cp,
     .page = kNonFiscalPage},
};

// The item order is part of the logic, because OperationXReportClick derives the operation type
// from the index by adding one. Inserting or reordering items here changes which report is
// requested.
const FieldDef kXReportFields[] = {
    {.name = kOperationType,
     .kind = K::Index,
     .caption = "Отчёт по типу операции"_cp,
     .value = 0,
     .items = "Приход\nВозврат прихода\nРасход\nВозврат расхода"_cp,
     .page = kXReportPage},
};

// Asks the drive directly within the click, without a job. The first shift field is overwritten
// only on success, so after a failed request the number already entered stays. Success and failure
// both end in finishOperation with the log page.
ResultCode LastShiftNumberClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  ShiftState shift;
  const ResultCode r = ReqCurrShift(*link, shift);
  if (r == rc::Ok) fields.setValue(kFirstShift, shift.shift_number);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// The shift number is read from the field before the job starts and travels in the lambda by
// value, so later edits do not affect a running search. The context is captured by reference and
// must outlive the job.
ResultCode FindCloseShiftClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  const auto shift = static_cast<std::uint32_t>(fields.value(kFirstShift));
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, shift](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        // Starts as true, so the result is reported unless the search clears the flag. Once it is
        // cleared, the code in r is dropped and only the log page is brought forward.
        bool report = true;
        const ResultCode r = find_close_shift_report(archive, shift, report, job);
        // The search for the following shift failed: nothing was printed and nothing is reported.
        if (report)
          reportPrintout(ctx, jobUi, r);
        else
          jobUi.selectOutputPage(OutputPage::Log);
      });
  // Ok means only that the job was started; the outcome of the search is shown from inside the
  // job. A refused start becomes kWorkerBusy.
  return started ? rc::Ok : kWorkerBusy;
}

// Gathers the whole input at the click, including the date and time, so the job works on one fixed
// set of values however long it runs. The lambda copies the struct because the local one is gone
// once this function returns.
ResultCode AllShiftDocumentsClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  ShiftSearchInput input;
  input.first_shift = static_cast<std::uint32_t>(fields.value(kFirstShift));
  input.shift_count = static_cast<std::uint32_t>(fields.value(kShiftCount));
  // Only index 1 selects the summary; index 0 and any value outside the list give the per-shift
  // form.
  input.summary_selected = fields.value(kReportType) == 1;
  input.report_time = documentDateTime(fields);
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, input](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        reportPrintout(ctx, jobUi, all_documents_of_shift(archive, input, job));
      });
  return started ? rc::Ok : kWorkerBusy;
}

// The current registration and the factory number the report prints, copied for the worker.
ReportIdentity reportIdentity(Context& ctx) {
  ReportIdentity id;
  const DriverState& state = ctx.drive.driver.state;
  id.params = state.registration.params;
  // Copies one byte less than the destination holds, so the last byte of id.factory keeps the
  // value it had after construction and the source cannot overwrite it. The count comes from the
  // destination's size, so state.factory must have at least that many readable bytes.
  std::memcpy(id.factory, state.factory, sizeof id.factory - 1);
  return id;
}

// Common body of the four shift report buttons, which differ only in the kind they pass. It reads
// the same three fields as AllShiftDocumentsClick and adds the registration identity for the
// printout.
ResultCode shiftReport(Context& ctx, Fields& fields, Ui& ui, ShiftReportKind kind) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  ShiftSearchInput input;
  input.first_shift = static_cast<std::uint32_t>(fields.value(kFirstShift));
  input.shift_count = static_cast<std::uint32_t>(fields.value(kShiftCount));
  input.summary_selected = fields.value(kReportType) == 1;
  input.report_time = documentDateTime(fields);
  // The identity is captured by an initializer, so reportIdentity runs while the lambda is being
  // built, before the job is started. The job then prints from its own copy and does not read the
  // driver state for it, even if that state changes meanwhile.
  const bool started =
      startDriveJob(ctx, ui, *link,
                    [&ctx, kind, input, id = reportIdentity(ctx)](ArchiveContext& archive, Ui& jobUi,
                                                                  const JobProgress& job) {
                      reportPrintout(ctx, jobUi, print_shift_report(archive, kind, id, input, job));
                    });
  return started ? rc::Ok : kWorkerBusy;
}

ResultCode FullShiftReportClick(Context& ctx, Fields& fields, Ui& ui) {
  return shiftReport(ctx, fields, ui, ShiftReportKind::Full);
}
ResultCode CashierShiftReportClick(Context& ctx, Fields& fields, Ui& ui) {
  return shiftReport(ctx, fields, ui, ShiftReportKind::Cashiers);
}
ResultCode GoodsShiftReportClick(Context& ctx, Fields& fields, Ui& ui) {
  return shiftReport(ctx, fields, ui, ShiftReportKind::Goods);
}
ResultCode GoodsCashierShiftReportClick(Context& ctx, Fields& fields, Ui& ui) {
  return shiftReport(ctx, fields, ui, ShiftReportKind::GoodsByCashier);
}

// Takes no shift number, count or report type from the page, since the report concerns the current
// shift. Only the document date and time and the identity are fixed at the click and copied into
// the job.
ResultCode CurrentShiftReportClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  const FnDateTime at = documentDateTime(fields);
  const bool started = startDriveJob(
      ctx, ui, *link,
      [&ctx, at, id = reportIdentity(ctx)](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        reportPrintout(ctx, jobUi, print_current_shift_report(archive, id, at, job));
      });
  return started ? rc::Ok : kWorkerBusy;
}

// The X-reports are short (two counter reads) and run on the window thread.
ResultCode xReport(Context& ctx, Ui& ui, XReportKind kind, std::uint8_t operation) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  // This path does not go through startDriveJob, so it has to ask for the printer itself. The
  // check comes before the archive context is built and before any counter is read.
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  // Taken from the registration held in the driver state, not requested from the drive here. The
  // mask isolates one bit of work_mode and the comparison turns it into a bool, whatever the bit's
  // position.
  const bool bso = (ctx.drive.driver.state.registration.params.work_mode & work_mode::kBso) != 0;
  ArchiveContext archive = archiveOf(ctx, *link);
  // The report is an argument of finishOperation, so it has run to its end before the result is
  // handled. Unlike the job-based handlers, the click therefore returns a code that reflects the
  // report itself.
  return finishOperation(ctx, ui, print_xreport(archive, kind, operation, bso), ResultPage::Printout);
}

// The full, short and unsent reports are not tied to an operation type and pass 0; only the
// Operation kind takes one from the page.
ResultCode FullXReportClick(Context& ctx, Fields&, Ui& ui) {
  return xReport(ctx, ui, XReportKind::Full, 0);
}
ResultCode ShortXReportClick(Context& ctx, Fields&, Ui& ui) {
  return xReport(ctx, ui, XReportKind::Short, 0);
}
ResultCode OperationXReportClick(Context& ctx, Fields& fields, Ui& ui) {
  // Items «Приход» … «Возврат расхода» are operation types 1-4; no selection is 0, which the
  // report refuses with 451 before any exchange.
  const std::int64_t index = fields.value(kOperationType);
  // Index 2, «Расход», gives 3, while -1 and 4 both give 0. The range is tested before the
  // narrowing cast, because an index such as 256 would otherwise become 257 and wrap to operation
  // 1.
  const auto operation = static_cast<std::uint8_t>(index >= 0 && index < 4 ? index + 1 : 0);
  return xReport(ctx, ui, XReportKind::Operation, operation);
}
ResultCode UnsentReportClick(Context& ctx, Fields&, Ui& ui) {
  return xReport(ctx, ui, XReportKind::Unsent, 0);
}

// Rows are positional: handler name, control name, caption, function, page. The four shift report
// rows lead to shiftReport through thin wrappers, so a new kind of shift report needs a wrapper as
// well as a row.
const HandlerDef kShiftHandlers[] = {
    {"ButtonFullShiftReportClick", "ButtonFullShiftReport", "Полный сменный отчёт"_cp, FullShiftReportClick,
     "Отчёты/Нефискальные отчёты"_cp},
    {"ButtonGoodsShiftReportClick", "ButtonGoodsShiftReport", "Сменный по товарам"_cp, GoodsShiftReportClick,
     "Отчёты/Нефискальные отчёты"_cp},
    {"ButtonCashierShiftReportClick", "ButtonCashierShiftReport", "Полный сменный по кассирам"_cp,
     CashierShiftReportClick, "Отчёты/Нефискальные отчёты"_cp},
    {"ButtonGoodsCashierShiftReportClick", "ButtonGoodsCashierShiftReport",
     "Сменный по товарам и кассирам"_cp, GoodsCashierShiftReportClick, "Отчёты/Нефискальные отчёты"_cp},
    {"ButtonCurrShiftReportClick", "ButtonCurrShiftReport", "Текущий сменный отчёт"_cp,
     CurrentShiftReportClick, "Отчёты/Нефискальные отчёты"_cp},
    {"ButtonLastShiftClick", "ButtonLastShift", "Номер последней смены"_cp, LastShiftNumberClick,
     "Отчёты/Нефискальные отчёты"_cp},
    {"ButtonFindCloseShiftClick", "ButtonFindCloseShift", "Найти отчёт о закрытие смены"_cp,
     FindCloseShiftClick, "Отчёты/Нефискальные отчёты"_cp},
    {"ButtonShiftDocsClick", "ButtonShiftDocs", "Все документы за смену"_cp, AllShiftDocumentsClick,
     "Отчёты/Нефискальные отчёты"_cp},
};

const HandlerDef kXReportHandlers[] = {
    {"ButtonXReportFullClick", "ButtonXReportFull", "Полный X-отчёт из ФН 1.1"_cp, FullXReportClick,
     "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonXReportShortClick", "ButtonXReportShort", "Краткий X-отчёт из ФН 1.1"_cp, ShortXReportClick,
     "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonXReportOperClick", "ButtonXReportOper", "X-отчёт из ФН 1.1"_cp, OperationXReportClick,
     "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonUnsentReportClick", "ButtonUnsentReport", "Отчёт неотправленных документов"_cp, UnsentReportClick,
     "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp},
};

}  // namespace

// The arrays behind these four accessors have static storage, so a table that merely refers to
// their rows stays valid after the call.
FieldTable shiftReportFields() {
  return kShiftFields;
}
HandlerTable shiftReportHandlers() {
  return kShiftHandlers;
}
FieldTable xReportFields() {
  return kXReportFields;
}
HandlerTable xReportHandlers() {
  return kXReportHandlers;
}

}  // namespace fnstand

/*
 * Turns the number ranges entered on the page into reads from the drive. Document ranges run as a
 * background job on values copied at the click, while registration reports and the two
 * maximum-number buttons finish within the click. Both kinds of range read signal a refused range
 * through a separate flag, which decides between an error box with the log page and the normal
 * printout path. The maximum-number buttons write into the same fields that the range reads take
 * their bounds from.
 */
#include "app/reports_page.h"

#include <cstdint>
#include <string>

#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "base/cp1251.h"
#include "commands/queries.h"
#include "operations/archive_reading.h"

namespace fnstand {

namespace {

using K = FieldKind;

constexpr const char* kDocFirst = "EditDocFirst";
constexpr const char* kDocLast = "EditDocLast";
constexpr const char* kRegFirst = "EditRegFirst";
constexpr const char* kRegLast = "EditRegLast";
// The largest signed 32-bit value, so a number within the bounds survives the cast to
// std::uint32_t unchanged.
constexpr std::int64_t kMaxNumber = 2147483647;

// Each bound is limited on its own, so a first number of 10 with a last number of 5 can be
// entered. The handlers do not compare the two; the read functions receive them as they are and
// answer through the refused flag.
const FieldDef kFields[] = {
    {.name = kDocFirst,
     .kind = K::Spin,
     .caption = "Начальный номер документа"_cp,
     .value = 1,
     .min = 1,
     .max = kMaxNumber,
     .page = "Отчёты/Фискальные отчёты"_cp},
    {.name = kDocLast,
     .kind = K::Spin,
     .caption = "Конечный номер документа"_cp,
     .value = 1,
     .min = 1,
     .max = kMaxNumber,
     .page = "Отчёты/Фискальные отчёты"_cp},
    {.name = kRegFirst,
     .kind = K::Spin,
     .caption = "Начальный номер регистрации"_cp,
     .value = 1,
     .min = 1,
     .max = 100,
     .page = "Отчёты/Фискальные отчёты"_cp},
    {.name = kRegLast,
     .kind = K::Spin,
     .caption = "Конечный номер регистрации"_cp,
     .value = 1,
     .min = 1,
     .max = 100,
     .page = "Отчёты/Фискальные отчёты"_cp},
};

constexpr std::string_view kBadRange = "Указан неверный диапазон номеров!"_cpv;

// The range check's box, then the report and the page.
void report(Context& ctx, Ui& ui, ResultCode r, bool refused) {
  if (refused) {
    ui.messageBox(kTitleError, kBadRange, BoxIcon::Error);
    finishOperation(ctx, ui, r, ResultPage::Log);
    return;
  }
  reportPrintout(ctx, ui, r);
}

// A range of documents read on the worker: the window stays free while the drive answers.
ResultCode startRange(Context& ctx, Fields& fields, Ui& ui, RangeRead kind) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  const auto first = static_cast<std::uint32_t>(fields.value(kDocFirst));
  const auto last = static_cast<std::uint32_t>(fields.value(kDocLast));
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, kind, first, last](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        // Lives inside the job, so each run starts with a range that counts as accepted.
        bool refused = false;
        const ResultCode r = read_document_range(archive, kind, first, last, refused, job);
        report(ctx, jobUi, r, refused);
      });
  // Reports only whether the job started; the result of the read itself is shown by report from
  // within the job.
  return started ? rc::Ok : kWorkerBusy;
}

ResultCode DocsFromBufferClick(Context& ctx, Fields& fields, Ui& ui) {
  return startRange(ctx, fields, ui, RangeRead::Tlv);
}
ResultCode DocsFromArchiveClick(Context& ctx, Fields& fields, Ui& ui) {
  return startRange(ctx, fields, ui, RangeRead::Compact);
}
ResultCode DocsFromArchive11Click(Context& ctx, Fields& fields, Ui& ui) {
  return startRange(ctx, fields, ui, RangeRead::CompactEx);
}

// Sets both ends to the same number, which leaves a range of exactly one document: if last_fd is
// 57, the range becomes 57 to 57. To read more, the first number is lowered afterwards. If the
// request fails, both fields keep their values.
ResultCode MaxDocNumberClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  FnStatus status;
  const ResultCode r = ReqStatus(*link, status);
  if (r == rc::Ok) {
    fields.setValue(kDocFirst, status.last_fd);
    fields.setValue(kDocLast, status.last_fd);
  }
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// Runs within the click and passes no progress callback, unlike the document ranges.
ResultCode RegReportsClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  // The print context serves one operation at a time.
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  ArchiveContext archive = archiveOf(ctx, *link);
  bool refused = false;
  const ResultCode r = read_registration_range(archive, static_cast<std::uint32_t>(fields.value(kRegFirst)),
                                               static_cast<std::uint32_t>(fields.value(kRegLast)), refused);
  report(ctx, ui, r, refused);
  // The read is already complete here, so its own code is returned, not a mere sign that work was
  // started.
  return r;
}

// Fills only the upper end and leaves the first number as entered. With 1 in the first field and
// valid.done equal to 3, the next request covers registrations 1 to 3.
ResultCode MaxRegNumberClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  ValidTime valid;
  const ResultCode r = GetValidTime(*link, valid);
  if (r == rc::Ok) fields.setValue(kRegLast, valid.done);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// The captions of the two maximum-number buttons differ only in the case of the first letter, so
// the handler and control names are what tell them apart.
const HandlerDef kHandlers[] = {
    {"ButtonMaxDocClick", "ButtonMaxDoc", "Максимальный номер"_cp, MaxDocNumberClick,
     "Отчёты/Фискальные отчёты"_cp},
    {"ButtonDocsBufferClick", "ButtonDocsBuffer", "Запрос документов  из буфера чеков"_cp,
     DocsFromBufferClick, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonDocsArchiveClick", "ButtonDocsArchive", "Запрос документов из архива"_cp, DocsFromArchiveClick,
     "Отчёты/Фискальные отчёты"_cp},
    {"ButtonDocsArchive11Click", "ButtonDocsArchive11", "Запрос документов из архива ФН 1.1"_cp,
     DocsFromArchive11Click, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonRegReportsClick", "ButtonRegReports", "Запрос отчётов о регистрации"_cp, RegReportsClick,
     "Отчёты/Фискальные отчёты"_cp},
    {"ButtonMaxRegClick", "ButtonMaxReg", "максимальный номер"_cp, MaxRegNumberClick,
     "Отчёты/Фискальные отчёты"_cp},
};

}  // namespace

FieldTable reportsPageFields() {
  return kFields;
}

HandlerTable reportsPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

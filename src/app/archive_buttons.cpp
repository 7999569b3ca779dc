// The archive and counter buttons of the "Команды" page beside the 43h/45h/46h ones: the
// compact documents by "Номер ФФД" (40h, 50h) printed, the OFD's receipt of a document (41h),
// one registration parameter (44h) and the counters (36h-39h) written to the log.
#include <cstdint>
#include <string>

#include "app/archive_pages.h"
#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "base/cp1251.h"
#include "base/hex.h"
#include "base/text_out.h"
#include "commands/archive_commands.h"
#include "documents/print_context.h"
#include "documents/registration.h"
#include "operations/archive_reading.h"

namespace fnstand {

namespace {

using K = FieldKind;

// Shared with the 45h button and the 43h button of the same page.
constexpr const char* kNumFfd = "EditNumFFD";
constexpr const char* kNumReg = "EditNumReg";
constexpr const char* kTag = "EditTag44h";
constexpr const char* kOperation = "EditOper38h";

const FieldDef kFields[] = {
    // FFFFh is no tag: with it 44h starts reading the whole registration report instead.
    {.name = kTag,
     .kind = K::Spin,
     .caption = "Тег"_cp,
     .value = 1013,
     .min = 1,
     .max = 65534,
     .page = "Команды"_cp},
    {.name = kOperation,
     .kind = K::Spin,
     .caption = "Тип операции"_cp,
     .value = 1,
     .min = 1,
     .max = 4,
     .page = "Команды"_cp},
};

// Counter lines go to the log as the tape would show them, at the widest tape.
class LogTape final : public PrintDevice {
 public:
  explicit LogTape(TextOut& log) : log_(log) {}
  ResultCode begin() override { return rc::Ok; }
  ResultCode end(bool) override { return rc::Ok; }
  void print_line(std::string_view line) override {
    std::string text(line);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
    log_.write(text);
  }

 private:
  TextOut& log_;
};

ResultCode countersToLog(Context& ctx, Ui& ui, XReportKind kind, std::uint8_t operation) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  LogTape tape(ctx.output.log());
  PrintContext print(&tape, PrintContext::kMaxWidth);
  ArchiveContext archive{*link, ctx.output, print, ctx.accumulator};
  const bool bso = (ctx.drive.driver.state.registration.params.work_mode & work_mode::kBso) != 0;
  ctx.output.log().write("\n");
  return finishOperation(ctx, ui, print_xreport(archive, kind, operation, bso), ResultPage::Log);
}

ResultCode FullCountersClick(Context& ctx, Fields&, Ui& ui) {
  return countersToLog(ctx, ui, XReportKind::Full, 0);
}
ResultCode DocumentCountsClick(Context& ctx, Fields&, Ui& ui) {
  return countersToLog(ctx, ui, XReportKind::Short, 0);
}
ResultCode OperationCountersClick(Context& ctx, Fields& fields, Ui& ui) {
  return countersToLog(ctx, ui, XReportKind::Operation, static_cast<std::uint8_t>(fields.value(kOperation)));
}
ResultCode UnsentCountersClick(Context& ctx, Fields&, Ui& ui) {
  return countersToLog(ctx, ui, XReportKind::Unsent, 0);
}

using CompactRead = ResultCode (*)(ArchiveContext&, std::uint32_t, int&);

ResultCode compactDocument(Context& ctx, Fields& fields, Ui& ui, CompactRead read) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  ArchiveContext archive = archiveOf(ctx, *link);
  int printed = 0;
  const ResultCode r = read(archive, static_cast<std::uint32_t>(fields.value(kNumFfd)), printed);
  return finishOperation(ctx, ui, r, ResultPage::Printout);
}

ResultCode CompactDocClick(Context& ctx, Fields& fields, Ui& ui) {
  return compactDocument(ctx, fields, ui, compact_read);
}
ResultCode CompactDocExClick(Context& ctx, Fields& fields, Ui& ui) {
  return compactDocument(ctx, fields, ui, compact_read_ex);
}

// Label padded to the value column, as the other query buttons write their fields.
void field(TextOut& log, std::string_view label, const std::string& value) {
  constexpr std::size_t kColumn = 20;
  std::string line(label);
  line.resize(line.size() < kColumn ? kColumn : line.size() + 1, ' ');
  log.write(line + value + "\n");
}

ResultCode OfdAnswerClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  OfdAnswer answer;
  const ResultCode r = GetReqOFD_Answer(*link, static_cast<std::uint32_t>(fields.value(kNumFfd)), answer);
  if (r == rc::Ok) {
    TextOut& log = ctx.output.log();
    const DriveDateTime& at = answer.date_time;
    const std::string sign = hexString(answer.operator_sign);
    log.write("\n");
    field(log, "ФД"_cpv, string_printf("%u", answer.document_number));
    field(log, "Дата:"_cpv,
          string_printf("%02u/%02u/%02u", unsigned{at.day}, unsigned{at.month}, unsigned{at.year}));
    field(log, "Время:"_cpv, string_printf("%02u:%02u", unsigned{at.hour}, unsigned{at.minute}));
    field(log, "ФПО"_cpv, sign);
  }
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// One parameter of a registration; the element's trace is what the operator reads.
ResultCode RegParamClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  StringOut trace;
  char value[kTlvBlockMax + 1] = {};
  std::size_t length = 0;
  const auto registration = static_cast<std::uint8_t>(fields.value(kNumReg));
  const auto tag = static_cast<std::uint16_t>(fields.value(kTag));
  const ResultCode r = GetFiskParam(*link, trace, registration, tag, value, kTlvBlockMax, length);
  if (r == rc::Ok) {
    TextOut& log = ctx.output.log();
    log.write("\n");
    // A tag the registration lacks is success without an element.
    if (trace.text().empty())
      log.printf("%s %u\n", "Нет параметра"_cp, unsigned{tag});
    else
      log.write(trace.text());
  }
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

const HandlerDef kHandlers[] = {
    {"Button36hClick", "Button36h", "36h - Запрос счётчиков итогов"_cp, FullCountersClick, "Команды"_cp},
    {"Button37hClick", "Button37h", "37h - Запрос счётчиков количества ФД"_cp, DocumentCountsClick,
     "Команды"_cp},
    {"Button38hClick", "Button38h", "38h - Запрос счётчиков по типу операции"_cp, OperationCountersClick,
     "Команды"_cp},
    {"Button39hClick", "Button39h", "39h - Запрос счётчиков непереданных ФД"_cp, UnsentCountersClick,
     "Команды"_cp},
    {"Button40hClick", "Button40h", "40h - Запрос ФД из архива"_cp, CompactDocClick, "Команды"_cp},
    {"Button41hClick", "Button41h", "41h - Запрос квитанции ОФД"_cp, OfdAnswerClick, "Команды"_cp},
    {"Button44hClick", "Button44h", "44h - Запрос параметра регистрации"_cp, RegParamClick, "Команды"_cp},
    {"Button50hClick", "Button50h", "50h - Запрос ФД из архива ФН 1.1"_cp, CompactDocExClick, "Команды"_cp},
};

}  // namespace

FieldTable archiveButtonFields() {
  return kFields;
}

HandlerTable archiveButtonHandlers() {
  return kHandlers;
}

}  // namespace fnstand

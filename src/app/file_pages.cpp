/*
 * Runs the buttons that move documents and notifications between the drive and files, and lists
 * them in a field table and two handler tables. A handler takes its path from a dialog. The
 * exports, the notification save and compare and the archive trace then go to a job, which reports
 * its own end through finishExport, finishNotifications or finishRead; the handler's return value
 * then tells no more than whether the job started. The remaining readers and drive queries finish
 * inside the handler. Handlers that need the drive return LinkFailed before any dialog when
 * driveOrBox gives no link.
 */
#include "app/file_pages.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/message_dump.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/window_queue.h"
#include "base/cp1251.h"
#include "commands/exchange_commands.h"
#include "commands/queries.h"
#include "files/document_export.h"
#include "files/file_readers.h"
#include "files/notification_file.h"
#include "files/output_file.h"
#include "servers/transfer.h"

namespace fnstand {

namespace {

// finishExport and finishNotifications compare an export's result with kJobStopped. If the two
// codes differed, a stopped export would be reported as an ordinary failure through
// finishOperation.
static_assert(kExportStopped == kJobStopped, "a stopped export reads as a stopped archive job");

using K = FieldKind;

// The field table and the handlers both look the controls up by these names, so a renamed control
// needs its change here alone.
constexpr const char* kCrptFirst = "CSpinEditCrptFirst";
constexpr const char* kCrptLast = "CSpinEditCrptLast";
constexpr const char* kCrptMarkOnly = "CheckBoxCrptMarkOnly";
constexpr const char* kCrptPage = "Отчёты для ЦРПТ"_cp;
// A path of captions whose first part repeats kCrptPage. Changing the page's caption means
// changing both strings, or the group's controls lose their page.
constexpr const char* kCrptGroup = "Отчёты для ЦРПТ/Для ФФД 1.05 - ФФД 1.1"_cp;

// The two numbers form one inclusive-looking range that CrptSaveClick and TlvSaveClick share, and
// both start at 1. The check box reaches the archive export and has no effect on the .tlv one.
const FieldDef kFields[] = {
    {.name = kCrptFirst,
     .kind = K::Spin,
     .caption = "Начальный номер документа"_cp,
     .value = 1,
     .min = 1,
     .max = 1000000,
     .page = kCrptGroup},
    {.name = kCrptLast,
     .kind = K::Spin,
     .caption = "Конечный номер документа"_cp,
     .value = 1,
     .min = 1,
     .max = 1000000,
     .page = kCrptGroup},
    {.name = kCrptMarkOnly, .kind = K::Check, .caption = "только маркировка"_cp, .page = kCrptGroup},
};

constexpr std::string_view kMessageTitle = "Сообщение"_cpv;

void boxError(Ui& ui, std::string_view text) {
  ui.messageBox(kTitleError, text, BoxIcon::Error);
}

// The reason a file could not be written or read goes to the log beside the box.
void logFileError(Session& ctx, const std::string& error) {
  // An empty reason writes nothing, so callers may pass the error text without checking whether
  // the failed call filled it.
  if (!error.empty()) ctx.output.log().printf("%s\n", error.c_str());
}

// Hands the job's progress callback and stop flag on to the export and notification calls, so
// these can report percentages and notice a stop request.
ExportJob exportJob(const JobProgress& job) {
  return {job.progress, job.stop};
}

// The boxes an export ends with, then its report.
void finishExport(Session& ctx, Ui& ui, ResultCode r, const ExportOutcome& out, std::uint32_t first,
                  std::string_view warning) {
  if (out.refused) {
    boxError(ui, "Указан неверный диапазон номеров!"_cpv);
    finishOperation(ctx, ui, r, ResultPage::Log);
    return;
  }
  if (out.noAccess) {
    logFileError(ctx, out.error);
    boxError(ui, fileNoAccessText());
    finishOperation(ctx, ui, r, ResultPage::Log);
    return;
  }
  // Other failures get no box here. Their reason goes to the log and the code itself to
  // finishOperation below.
  if (r != rc::Ok) logFileError(ctx, out.error);
  // A successful export can still have found gaps; lastMissing of 0 means there is nothing to
  // tell. With first = 5 and lastMissing = 9 the warning names 5-9, but if lastWasMissing is set
  // the box says that there are no documents at all and shows no numbers.
  if (r == rc::Ok && out.lastMissing != 0) {
    if (out.lastWasMissing) {
      boxError(ui, "Нет документов в ФН!"_cpv);
    } else {
      // The view need not end in a NUL, which a printf format must, hence the std::string copy.
      // The casts make the arguments match %u whatever type the counters have.
      ui.messageBox(kTitleWarning,
                    string_printf(std::string(warning).c_str(), static_cast<unsigned>(first),
                                  static_cast<unsigned>(out.lastMissing)),
                    BoxIcon::Warning);
    }
  }
  // A stopped job ends through reportPrintout instead of finishOperation, so that a user's stop is
  // reported the way the archive jobs report it.
  if (r == kJobStopped) {
    reportPrintout(ctx, ui, r);
    return;
  }
  finishOperation(ctx, ui, r, ResultPage::Log);
}

// The table's limits, 1 to 1000000, fit the unsigned type, so the cast loses nothing for a value
// inside them.
std::uint32_t spin(const Fields& fields, const char* name) {
  return static_cast<std::uint32_t>(fields.value(name));
}

// Asks the drive for its status and puts the last document number into both spins, which leaves a
// range of one document: last_fd = 120 gives 120-120, and the user lowers the first number from
// there. After a failed request the fields keep their old values.
ResultCode CrptMaxClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  FnStatus status;
  const ResultCode r = ReqStatus(*link, status);
  if (r == rc::Ok) {
    fields.setValue(kCrptFirst, status.last_fd);
    fields.setValue(kCrptLast, status.last_fd);
  }
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// Exports the chosen range as an archive into a folder. Closing the folder dialog without a choice
// counts as success and starts nothing.
ResultCode CrptSaveClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::string folder;
  if (!ui.folderDialog("Выберете папку для архивов ЦРПТ"_cpv, folder)) return rc::Ok;
  // The fields are read here and copied into the job, so changing the spins or the check box later
  // does not alter an export already started. ctx is captured by reference and has to outlive the
  // job.
  const std::uint32_t first = spin(fields, kCrptFirst), last = spin(fields, kCrptLast);
  const bool markedOnly = fields.checked(kCrptMarkOnly);
  const bool started = startDriveJob(
      ctx, ui, *link,
      [&ctx, folder, first, last, markedOnly](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        ExportOutcome out;
        const ResultCode r =
            exportCrptFile(archive.link, ctx.output, folder, first, last, markedOnly, out, exportJob(job));
        // The job talks to the user through jobUi, not through the handler's ui, and reports here
        // because the handler cannot pass the export's result back.
        finishExport(ctx, jobUi, r, out, first,
                     "ВНИМАНИЕ! ДОКУМЕНТ С НОМЕРАМИ %u-%u ОТСУТСТВУЮТ В "
                     "БУФЕРЕ ФН И В ЦРПТ НЕ ПОПАДУТ"_cpv);
      });
  return started ? rc::Ok : kWorkerBusy;
}

// Same course as CrptSaveClick over the same two spins, but into one named file and without the
// marking filter.
ResultCode TlvSaveClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::string path;
  if (!ui.saveFileDialog({"*.tlv|*.tlv|*.mem|*.mem", ""}, path)) return rc::Ok;
  // The extension is settled before the job copies the path, so the export works with the final
  // name.
  path = withExtension(path, ".tlv");
  const std::uint32_t first = spin(fields, kCrptFirst), last = spin(fields, kCrptLast);
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, path, first, last](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        ExportOutcome out;
        const ResultCode r = exportTlvFile(archive.link, ctx.output, path, first, last, out, exportJob(job));
        finishExport(ctx, jobUi, r, out, first,
                     "ВНИМАНИЕ! ДОКУМЕНТ С НОМЕРАМИ %u-%u ОТСУТСТВУЮТ В БУФЕРЕ ФН"_cpv);
      });
  return started ? rc::Ok : kWorkerBusy;
}

// The file the open dialog names, read whole; false after the box when it cannot be read.
bool loadChosen(Session& ctx, Ui& ui, std::string_view filter, std::string& bytes, ResultCode& r) {
  std::string path, error;
  r = rc::Ok;
  if (!ui.openFileDialog({filter, ""}, path)) return false;
  r = loadInputFile(path, bytes, error);
  if (r == rc::Ok) return true;
  logFileError(ctx, error);
  boxError(ui, fileNoAccessText());
  // The loader's own code is replaced, so scripts get FileFormat for an unreadable file whatever
  // the cause; the cause itself is in the log.
  r = rc::FileFormat;
  return false;
}

// A view into the string, not a copy: it holds as long as the string lives and is not changed.
const std::uint8_t* bytesOf(const std::string& bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// A reader's end: its box, the rule after a trace that went through, the log page.
ResultCode finishRead(Session& ctx, Ui& ui, ResultCode r, std::string_view problem, bool rule) {
  if (r != rc::Ok && !problem.empty()) boxError(ui, problem);
  if (r == rc::Ok && rule) ctx.output.tlv().write(std::string(72, '~') + "\n");
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// The file is chosen in the handler, then read and traced in the job. It uses startJob, as no
// drive is needed, and ignores the stop flag it is given, so the trace runs to its end once
// started.
ResultCode CrptReadClick(Context& ctx, Fields&, Ui& ui) {
  std::string path;
  if (!ui.openFileDialog({"crpt|*.crpt", ""}, path)) return rc::Ok;
  const bool started = startJob(ctx, ui, [&ctx, path](const std::atomic<bool>&) {
    // Boxes raised in the job go through the window queue; the handler's ui is deliberately not
    // captured.
    QueuedUi jobUi(ctx.windowQueue);
    std::string bytes, error;
    ResultCode r = loadInputFile(path, bytes, error);
    if (r != rc::Ok) {
      logFileError(ctx, error);
      boxError(jobUi, fileNoAccessText());
      finishRead(ctx, jobUi, rc::FileFormat, {}, false);
      return;
    }
    // finishRead is called while `bytes` is still alive, so the text and anything pointing into it
    // stay valid until the report is done.
    std::string_view problem;
    r = traceCrptFile(ctx.output.tlv(), bytesOf(bytes), bytes.size(), problem);
    finishRead(ctx, jobUi, r, problem, false);
  });
  return started ? rc::Ok : kWorkerBusy;
}

// Reads and traces within the click itself, without a job. Of the readers here this one asks for
// the closing rule, which finishRead writes after a success.
ResultCode TlvReadClick(Context& ctx, Fields&, Ui& ui) {
  std::string bytes;
  ResultCode r = rc::Ok;
  if (!loadChosen(ctx, ui, "*.tlv|*.tlv|*.mem|*.mem", bytes, r)) return finishRead(ctx, ui, r, {}, false);
  std::string_view problem;
  r = traceTlvFile(ctx.output.tlv(), bytesOf(bytes), bytes.size(), problem);
  return finishRead(ctx, ui, r, problem, true);
}

// "Чтение сообщения для ОФД из файла": a .mem file through the message display.
ResultCode MessageFileClick(Context& ctx, Fields&, Ui& ui) {
  std::string bytes;
  ResultCode r = rc::Ok;
  if (!loadChosen(ctx, ui, "mem|*.mem", bytes, r)) return finishRead(ctx, ui, r, {}, false);
  std::string_view problem;
  // The size is checked before the display sees a byte. A wrong size skips the display, and
  // finishRead then shows the text that the check left in `problem`.
  r = checkMessageFileSize(bytes.size(), problem);
  // The display shows its own boxes.
  if (r == rc::Ok) r = showOfdMessage(ctx.output, ui, bytesOf(bytes), bytes.size());
  return finishRead(ctx, ui, r, problem, false);
}

// The register and the drive as the connection found them. The registration number travels
// space-padded in the drive's answers; the file pads it with zeros, so the spaces go.
NotificationIdentity identityOf(Context& ctx) {
  const DriverState& state = ctx.drive.driver.state;
  std::string reg = state.registration.params.rnm;
  while (!reg.empty() && reg.back() == ' ') reg.pop_back();
  // The factory number may fill all 16 characters and then has no terminating NUL; strnlen stops
  // at 16 instead of running past the field.
  return {reg, std::string(state.factory, strnlen(state.factory, 16))};
}

// Shows at most one box, for the first condition that holds: no access, nothing to unload, a bad
// header. Any other failure is left to the log and to the closing report, where a stop again takes
// its own way.
void finishNotifications(Session& ctx, Ui& ui, ResultCode r, const NotificationOutcome& out) {
  if (out.noAccess) {
    logFileError(ctx, out.error);
    boxError(ui, fileNoAccessText());
  } else if (out.none) {
    ui.messageBox(kMessageTitle, "В ФН нет уведомлений!"_cpv, BoxIcon::Warning);
  } else if (out.badHeader) {
    boxError(ui, "Ошибка формата файл!"_cpv);
  } else if (r != rc::Ok) {
    logFileError(ctx, out.error);
  }
  if (r == kJobStopped) {
    reportPrintout(ctx, ui, r);
    return;
  }
  finishOperation(ctx, ui, r, ResultPage::Log);
}

// Saves the unread notifications to a file and then, if the user agrees, deletes them from the
// drive. The question comes after a successful save that wrote something, so nothing is deleted
// that has no file yet.
ResultCode NtfSaveClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::string path;
  if (!ui.saveFileDialog({"*.ntf|*.ntf", ""}, path)) return rc::Ok;
  path = withExtension(path, ".ntf");
  const NotificationIdentity identity = identityOf(ctx);
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, path, identity](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        NotificationOutcome out;
        ResultCode r = saveNotifications(archive.link, ctx.output, path, identity, out, exportJob(job));
        // A file that already exists ends the job at this box, before any question about deleting.
        if (out.exists) {
          boxError(jobUi, "Данный файл уже существует!"_cpv);
          return;
        }
        if (r == rc::Ok && !out.none && !out.noAccess) {
          // The callback may be empty, so it is tested before the call.
          if (job.progress) job.progress(100);
          ctx.output.log().printf("%s %s: %u\n", "Уведомления записаны в файл"_cp, out.path.c_str(),
                                  static_cast<unsigned>(out.written));
          // Answering no keeps the Ok of the save. Answering yes replaces `r` with the result of
          // the deletion, so finishNotifications reports whichever step ran last.
          if (jobUi.askYesNo(kTitleAttention, "Удалить сообщения из ФН ?"_cpv)) {
            // The path is copied because compareAndDelete also gets `out` to write to, and
            // changing out.path during the call would change the very path it is reading.
            const std::string saved = out.path;
            r = compareAndDelete(archive.link, ctx.output, saved, identity, out, exportJob(job));
            if (r == rc::Ok && !out.none)
              jobUi.messageBox(kMessageTitle, "Все сообщения сохранённые в файле удалены из ФН!"_cpv,
                               BoxIcon::None);
          }
        }
        finishNotifications(ctx, jobUi, r, out);
      });
  return started ? rc::Ok : kWorkerBusy;
}

// Prints the counters that came back with the opened unload session. The log page is selected
// first so that the lines appear in view, and the captions are padded with spaces so that the
// numbers stand in one column.
ResultCode NtfInfoClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  ui.selectOutputPage(OutputPage::Log);
  UnloadSession s;
  const ResultCode r = FiskCmd_UnLoad_OpenSess(*link, false, s);
  if (r == rc::Ok) {
    TextOut& log = ctx.output.log();
    log.write("\n");
    log.printf("%s%u\n", "Общее количество уведомлений выгрузка которых не подтверждена:     "_cp,
               static_cast<unsigned>(s.unconfirmed));
    log.printf("%s%u\n", "Номер первого уведомления выгрузка которого не была подтверждена:  "_cp,
               static_cast<unsigned>(s.first));
    log.printf("%s%u\n", "Количество уведомлений для выгрузки в этой сессии:                 "_cp,
               static_cast<unsigned>(s.in_session));
    log.printf("%s%u\n", "Номер текущего уведомления для выгрузки:                           "_cp,
               static_cast<unsigned>(s.current));
    log.write("\n");
  }
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// The second half of NtfSaveClick for a file saved earlier: it is compared with the drive under
// the drive's current identity and the matching notifications are deleted, without a further
// question.
ResultCode NtfCompareClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::string path;
  if (!ui.openFileDialog({"*.ntf|*.ntf", ""}, path)) return rc::Ok;
  const NotificationIdentity identity = identityOf(ctx);
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, path, identity](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        NotificationOutcome out;
        const ResultCode r = compareAndDelete(archive.link, ctx.output, path, identity, out, exportJob(job));
        if (r == rc::Ok && !out.none)
          jobUi.messageBox(kMessageTitle, "Все сообщения сохранённые в файле удалены из ФН!"_cpv,
                           BoxIcon::None);
        finishNotifications(ctx, jobUi, r, out);
      });
  return started ? rc::Ok : kWorkerBusy;
}

// The waiting notification read out (BBh, BCh, BEh) without sending it; BDh after a failure.
ResultCode readNotification(DriveLink& drive, std::vector<std::uint8_t>& bytes, bool& none) {
  // Held from the queue request to the closing command, so that another thread taking the same
  // lock cannot put its commands into the middle of the reading.
  std::lock_guard<DriveMutex> hold(drive.mutex());
  QueueState q;
  ResultCode r = kIsmTransfer.readQueue(drive, q);
  none = r == rc::Ok && !q.waiting;
  if (r != rc::Ok || none) return r;
  // A reading that was begun earlier and not finished is dropped first, so the next one starts
  // from the beginning.
  if (q.begun) kIsmTransfer.cancelReading(drive);
  std::uint16_t length = 0;
  // Opening yields the length that readOut needs, and the close follows a complete read. After the
  // first failure the later steps are skipped, the reading is cancelled, and the code of that
  // failure is returned, not that of the cancel.
  r = kIsmTransfer.openReading(drive, length);
  if (r == rc::Ok) r = readOut(kIsmTransfer, drive, length, bytes);
  if (r == rc::Ok) r = kIsmTransfer.closeReading(drive);
  if (r != rc::Ok) kIsmTransfer.cancelReading(drive);
  return r;
}

ResultCode NtfFromDriveClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::vector<std::uint8_t> bytes;
  bool none = false;
  ResultCode r = readNotification(*link, bytes, none);
  // An empty queue is no error: the box is the whole report and finishOperation is not called.
  if (none) {
    ui.messageBox(kMessageTitle, "Нет уведомлений в ФН для ИСМ!"_cpv, BoxIcon::None);
    return rc::Ok;
  }
  // The drive's lock was released when readNotification returned, so the boxes of the display do
  // not keep other users of the drive waiting.
  if (r == rc::Ok) r = showOfdMessage(ctx.output, ui, bytes.data(), bytes.size());
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

ResultCode NtfFromFileClick(Context& ctx, Fields&, Ui& ui) {
  std::string bytes;
  ResultCode r = rc::Ok;
  if (!loadChosen(ctx, ui, "*.ntf|*.ntf", bytes, r)) return finishRead(ctx, ui, r, {}, false);
  std::string_view problem;
  // The reader takes the file apart and hands notification bytes to the callback, which shows them
  // like a message read from the drive. The callback's references to ctx and ui are good because
  // it is used within this call.
  r = readNotificationFile(
      ctx.output.tlv(), bytesOf(bytes), bytes.size(),
      [&ctx, &ui](const std::uint8_t* p, std::size_t n) { return showOfdMessage(ctx.output, ui, p, n); },
      problem);
  return finishRead(ctx, ui, r, problem, false);
}

// Entries are the handler's name, its control, caption, function and page. Caption lookups compare
// the whole text, so the trailing spaces of some captions count. Names must be unique across the
// tables, as Handlers keeps the first entry of a name and drops later ones.
const HandlerDef kCrptHandlers[] = {
    {"ButtonCrptMaxClick", "ButtonCrptMax", "Максимальный номер"_cp, CrptMaxClick, kCrptGroup},
    {"ButtonCrptSaveClick", "ButtonCrptSave", "Сохранение в файл архива ЦРПТ"_cp, CrptSaveClick, kCrptGroup},
    {"ButtonCrptReadClick", "ButtonCrptRead", "Чтение из файла архива ЦРПТ   "_cp, CrptReadClick, kCrptGroup},
    {"ButtonTlvSaveClick", "ButtonTlvSave", "Сохранить в файл в TLV формате"_cp, TlvSaveClick, kCrptGroup},
    {"ButtonTlvReadClick", "ButtonTlvRead", "Чтение из файла в TLV формате "_cp, TlvReadClick, kCrptGroup},
    {"ButtonNtfSaveClick", "ButtonNtfSave", "Сохранить в файл несчитанные уведомления"_cp, NtfSaveClick,
     kCrptPage},
    {"ButtonNtfInfoClick", "ButtonNtfInfo", "Информация по несчитанным уведомлениям из ФН"_cp, NtfInfoClick,
     kCrptPage},
    {"ButtonNtfCompareClick", "ButtonNtfCompare", "Сравнить считаные уведомления в файле и удалить из ФН"_cp,
     NtfCompareClick, kCrptPage},
};

// These work on the output pages and need no input fields, so the test page gets handlers here but
// no field table.
const HandlerDef kTestHandlers[] = {
    {"ButtonReadMsgFileClick", "ButtonReadMsgFile", "Чтение сообщения для ОФД из файла"_cp, MessageFileClick,
     "Тесты"_cp},
    {"ButtonReadNtfFMClick", "ButtonReadNtfFM", "Чтение уведомления из ФН"_cp, NtfFromDriveClick, "Тесты"_cp},
    {"ButtonReadNtfFileClick", "ButtonReadNtfFile", "Чтение уведомления из файла"_cp, NtfFromFileClick,
     "Тесты"_cp},
};

}  // namespace

FieldTable crptPageFields() {
  return kFields;
}

// Handlers stores pointers to the entries, which is sound because both tables are constants that
// last as long as the program.
HandlerTable crptPageHandlers() {
  return kCrptHandlers;
}

HandlerTable fileTestHandlers() {
  return kTestHandlers;
}

}  // namespace fnstand

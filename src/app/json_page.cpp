/*
 * Moves fiscal documents between the drive and JSON text files holding one document per line.
 * Saving collects the range on a drive job and writes the text in one step, so the button handler
 * returns before the work is done and the job reports the result itself. Opening runs entirely
 * inside its handler: it reads the file, converts each non-blank line to document bytes, and only
 * then passes them to the printing code in file order. The handler table at the end ties both
 * handlers to their buttons.
 */
#include "app/json_page.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "base/cp1251.h"
#include "base/file_io.h"
#include "operations/document_bytes.h"
#include "tlv/json_import.h"
#include "tlv/json_value.h"

namespace fnstand {

namespace {

// Ok means that the job was started or the dialog was cancelled, not that a file exists.
ResultCode ButtonSaveJsonClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::string path;
  if (!ui.saveFileDialog({"JSON|*.json", "documents"}, path) || path.empty()) return rc::Ok;
  // The range is read here, before the job starts, and copied into it together with the path; the
  // job itself never touches the fields.
  const auto first = static_cast<std::uint32_t>(fields.value("EditDocFirst"));
  const auto last = static_cast<std::uint32_t>(fields.value("EditDocLast"));
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, first, last, path](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        std::string text;
        std::uint32_t saved = 0;
        bool refused = false;
        // A refused range is told apart from other failures by its own flag, because it needs its
        // own message box. No file is written then, and `r` still goes to finishOperation below.
        ResultCode r = documents_json_range(archive, first, last, text, saved, refused, job);
        if (refused) {
          jobUi.messageBox(kTitleError, "Указан неверный диапазон номеров!"_cpv, BoxIcon::Error);
        } else if (r == rc::Ok) {
          // The whole file or none: a failed write leaves an earlier file as it was.
          std::string error;
          // The write result replaces `r`, so finishOperation reports a failed write instead of
          // the successful reading.
          r = writeFileAtomic(path, text, &error);
          if (r != rc::Ok) {
            ctx.output.log().write(std::string("Ошибка записи файла "_cpv) + path + ": " + error + "\n");
            jobUi.messageBox(kTitleError, "Ошибка записи файла!"_cpv, BoxIcon::Error);
          } else {
            char line[64];
            std::snprintf(line, sizeof line, "%u", saved);
            ctx.output.log().write(std::string("Сохранено документов в JSON: "_cpv) + line + " (" + path +
                                   ")\n");
          }
        }
        // A stopped job has written no file, and it ends with a log line instead of the usual
        // finishOperation report.
        if (r == kJobStopped) {
          ctx.output.log().write("Операция прервана\n"_cpv);
          jobUi.selectOutputPage(OutputPage::Log);
          return;
        }
        finishOperation(ctx, jobUi, r, ResultPage::Log);
      });
  return started ? rc::Ok : kWorkerBusy;
}

// A file of documents may hold a whole archive; more is no file of this kind.
constexpr std::size_t kMaxJsonFile = 64u << 20;

// The log gets the exact place and reason, the box only the general message. Callers return the
// result at once, which drops the documents converted so far.
ResultCode refuseFile(Context& ctx, Ui& ui, const std::string& line, ResultCode r) {
  ctx.output.log().write(line + "\n");
  ui.messageBox(kTitleError, "Ошибка формата файла!"_cpv, BoxIcon::Error);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

ResultCode ButtonOpenJsonClick(Context& ctx, Fields&, Ui& ui) {
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  std::string path;
  if (!ui.openFileDialog({"JSON|*.json", ""}, path) || path.empty()) return rc::Ok;
  std::string text, reason;
  if (read_regular_file(path, text, kMaxJsonFile, reason) != FileRead::Ok) {
    ctx.output.log().write(std::string("Нет доступа к файлу!"_cpv) + " " + path + ": " + reason + "\n");
    ui.messageBox(kTitleError, "Нет доступа к файлу!"_cpv, BoxIcon::Error);
    return finishOperation(ctx, ui, rc::FileIo, ResultPage::Log);
  }
  // Every line is converted before anything is shown: a damaged file shows nothing of itself.
  std::vector<std::vector<std::uint8_t>> documents;
  std::size_t line = 0;
  for (std::size_t from = 0; from < text.size(); ++line) {
    std::size_t end = text.find('\n', from);
    // A last line without a line end runs to the end of the text; `from` then lies past the size
    // and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string_view one(text.data() + from, end - from);
    from = end + 1;
    if (one.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const std::string where = path + ":" + std::to_string(line + 1) + ": ";
    JsonValue json;
    JsonParseError pe;
    if (!parse_json(one, json, &pe))
      return refuseFile(ctx, ui, where + cp1251_from_utf8(pe.what) + " (" + std::to_string(pe.offset) + ")",
                        rc::FileFormat);
    JsonImportError ie;
    documents.emplace_back();
    if (json_to_document(json, documents.back(), &ie) != rc::Ok)
      return refuseFile(ctx, ui, where + cp1251_from_utf8(ie.path) + ": " + cp1251_from_utf8(ie.what),
                        rc::FileFormat);
  }
  // A file with no documents is no error: nothing is printed and the log shows 0.
  ResultCode r = rc::Ok;
  ArchiveContext archive = archiveOf(ctx, ctx.drive.link);
  for (const auto& d : documents) {
    r = print_document_bytes(archive, d.data(), d.size());
    // The first failure ends the printing; documents already shown stay.
    if (r != rc::Ok) break;
  }
  ctx.output.log().write(std::string("Документов из JSON: "_cpv) + std::to_string(documents.size()) + " (" +
                         path + ")\n");
  return finishOperation(ctx, ui, r, ResultPage::Printout);
}

const HandlerDef kHandlers[] = {
    {"ButtonOpenJsonClick", "ButtonOpenJson", "Открыть документы JSON"_cp, ButtonOpenJsonClick,
     "Отчёты/Фискальные отчёты"_cp, "Файл документов JSON в панели TLV и печати"_cp},
    {"ButtonSaveJsonClick", "ButtonSaveJson", "Сохранить документы в JSON"_cp, ButtonSaveJsonClick,
     "Отчёты/Фискальные отчёты"_cp, "Документы с номерами от и до, по одному объекту JSON в строке"_cp},
};

}  // namespace

HandlerTable jsonPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

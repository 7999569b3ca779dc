#include "app/json_page.h"

#include <cstdio>
#include <string>

#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "base/cp1251.h"
#include "base/file_io.h"
#include "operations/document_bytes.h"

namespace fnstand {

namespace {

ResultCode ButtonSaveJsonClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::string path;
  if (!ui.saveFileDialog({"JSON|*.json", "documents"}, path) || path.empty()) return rc::Ok;
  const auto first = static_cast<std::uint32_t>(fields.value("EditDocFirst"));
  const auto last = static_cast<std::uint32_t>(fields.value("EditDocLast"));
  const bool started = startDriveJob(
      ctx, ui, *link, [&ctx, first, last, path](ArchiveContext& archive, Ui& jobUi, const JobProgress& job) {
        std::string text;
        std::uint32_t saved = 0;
        bool refused = false;
        ResultCode r = documents_json_range(archive, first, last, text, saved, refused, job);
        if (refused) {
          jobUi.messageBox(kTitleError, "Указан неверный диапазон номеров!"_cpv, BoxIcon::Error);
        } else if (r == rc::Ok) {
          // The whole file or none: a failed write leaves an earlier file as it was.
          std::string error;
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
        if (r == kJobStopped) {
          ctx.output.log().write("Операция прервана\n"_cpv);
          jobUi.selectOutputPage(OutputPage::Log);
          return;
        }
        finishOperation(ctx, jobUi, r, ResultPage::Log);
      });
  return started ? rc::Ok : kWorkerBusy;
}

const HandlerDef kHandlers[] = {
    {"ButtonSaveJsonClick", "ButtonSaveJson", "Сохранить документы в JSON"_cp, ButtonSaveJsonClick,
     "Отчёты/Фискальные отчёты"_cp, "Документы с номерами от и до, по одному объекту JSON в строке"_cp},
};

}  // namespace

HandlerTable jsonPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

#include "app/page_support.h"

#include <utility>

#include "app/window_queue.h"
#include "base/cp1251.h"

namespace fnstand {

DriveLink* driveOrBox(Session& ctx, Ui& ui) {
  DriveLink* link = connectedDrive(ctx);
  if (!link) ui.messageBox(kTitleError, "Нет соединения с ФН. Нажмите \"Подключить\"."_cpv, BoxIcon::Error);
  return link;
}

bool printerFree(Session& ctx, Ui& ui) {
  if (!ctx.worker.busy()) return true;
  ui.messageBox(kTitleAttention, "Предыдущая операция ещё выполняется.\r\nДождитесь её завершения."_cpv,
                BoxIcon::Warning);
  return false;
}

bool startDriveJob(Session& ctx, Ui& ui, DriveLink& link, DriveJob work) {
  DriveLink* drive = &link;
  return startJob(ctx, ui, [&ctx, drive, work = std::move(work)](const std::atomic<bool>& stopping) {
    QueuedUi jobUi(ctx.windowQueue);
    jobUi.setProgress(0);
    // One window call per step of the bar, however many documents a range has.
    int shown = 0;
    JobProgress job;
    job.progress = [&jobUi, &shown](int percent) {
      if (percent == shown) return;
      shown = percent;
      jobUi.setProgress(percent);
    };
    job.stop = &stopping;
    ArchiveContext archive = archiveOf(ctx, *drive);
    work(archive, jobUi, job);
    if (!stopping.load() && shown != 100) jobUi.setProgress(100);
  });
}

void reportPrintout(Session& ctx, Ui& ui, ResultCode r) {
  if (r == kJobStopped) {
    ctx.output.log().write("Операция прервана\n"_cpv);
    ui.selectOutputPage(OutputPage::Log);
    return;
  }
  finishOperation(ctx, ui, r, ResultPage::Printout);
}

}  // namespace fnstand

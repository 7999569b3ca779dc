/*
 * Common steps for pages that read or print from the drive. A handler first obtains the drive or
 * checks that the worker is free, and each of these shows its own box on refusal, so the caller
 * just returns. startDriveJob then runs the work on the worker thread with a queued Ui and a
 * progress callback, and reportPrintout gives the closing report. The rest are small helpers for
 * field text and the document time.
 */
#include "app/page_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/virtual_clock.h"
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
  // The job outlives this call, so it holds the work by value but the session by reference and the
  // drive by pointer; both must stay alive until the job ends.
  return startJob(ctx, ui, [&ctx, drive, work = std::move(work)](const std::atomic<bool>& stopping) {
    QueuedUi jobUi(ctx.windowQueue);
    jobUi.setProgress(0);
    // One window call per step of the bar, however many documents a range has.
    int shown = 0;
    JobProgress job;
    job.progress = [&jobUi, &shown](int percent) {
      // Repeats are dropped against the last value shown, which starts at 0 to match the call
      // above. With 1000 documents the callback may come 1000 times, but a rising percentage moves
      // the bar at most 100 times.
      if (percent == shown) return;
      shown = percent;
      jobUi.setProgress(percent);
    };
    job.stop = &stopping;
    ArchiveContext archive = archiveOf(ctx, *drive);
    work(archive, jobUi, job);
    // Fills the bar for work that never reported 100, and skips the call if it did.
    if (!stopping.load() && shown != 100) jobUi.setProgress(100);
  });
}

void reportPrintout(Session& ctx, Ui& ui, ResultCode r) {
  // A stop is the operator's own choice, so it gets one log line and the log page instead of
  // finishOperation's report.
  if (r == kJobStopped) {
    ctx.output.log().write("Операция прервана\n"_cpv);
    ui.selectOutputPage(OutputPage::Log);
    return;
  }
  finishOperation(ctx, ui, r, ResultPage::Printout);
}

ResultCode documentTime(const Fields& fields, DriveDateTime& out) {
  std::array<std::uint8_t, 5> bytes{};
  // The time is converted into a local array first, so `out` keeps its old value when the
  // conversion fails.
  const ResultCode r = driveDateTime(documentDateTime(fields), bytes);
  if (r != rc::Ok) return r;
  out = {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
  return rc::Ok;
}

std::string without_spaces_around(std::string value) {
  while (!value.empty() && value.back() == ' ') value.pop_back();
  // For an empty or all-space value the loop above leaves an empty string, and find_first_not_of
  // gives npos. Tabs and line ends are not trimmed.
  const std::size_t first = value.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : value.substr(first);
}

ResultCode refuseLong(Ui& ui, const char* caption, std::size_t max, ResultCode code) {
  char text[160];
  // snprintf cuts a long caption to fit the 160 bytes and still ends the text with NUL.
  std::snprintf(text, sizeof text, "%s: %s %zu %s", caption, "длиннее"_cp, max, "символов !"_cp);
  ui.messageBox(kTitleError, text, BoxIcon::Error);
  return code;
}

void copy_text(char* out, std::size_t capacity, const std::string& value) {
  // A longer value is cut without notice, so a caller that must reject it checks the length
  // beforehand. For a char[13] field copy_field passes 12: a 20-byte value gives 12 bytes and the
  // NUL at index 12.
  const std::size_t n = std::min(capacity, value.size());
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
}

}  // namespace fnstand

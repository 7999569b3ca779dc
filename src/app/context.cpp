#include "app/context.h"

#include "app/ui.h"
#include "base/cp1251.h"

namespace fnstand {

Context::Context(Clock& clock_, std::string workDir_)
    : clock(clock_), workDir(std::move(workDir_)), virtualClock(clock_) {
  output.setPanes(&logPane, &tlvPane, &printPane);
  // An empty call wakes a front end waiting for the job's last calls (fnstand-cli, tests).
  worker.setOnIdle([this] { windowQueue.post([](Ui&) {}); });
}

Context::~Context() {
  // Questions a job still waits for are answered "cancelled" first, so the join cannot hang.
  windowQueue.close();
  worker.stop();
  output.setPanes(nullptr, nullptr, nullptr);
}

PaneText& Context::pane(Channel which) {
  switch (which) {
    case Channel::Log:
      return logPane;
    case Channel::Tlv:
      return tlvPane;
    case Channel::Print:
      break;
  }
  return printPane;
}

bool startJob(Context& ctx, Ui& ui, ReportProcess::Job job) {
  if (ctx.worker.start(std::move(job))) return true;
  ui.messageBox(kTitleAttention, "Предыдущая операция ещё выполняется.\r\nДождитесь её завершения."_cpv,
                BoxIcon::Warning);
  return false;
}

}  // namespace fnstand

namespace fnstand {

ResultCode finishOperation(Context& ctx, Ui& ui, ResultCode result, ResultPage page) {
  if (ctx.hooks.errorReport) ctx.hooks.errorReport(ctx, result);
  const bool printed = page == ResultPage::Printout && result == rc::Ok;
  ui.selectOutputPage(printed ? OutputPage::Print : OutputPage::Log);
  return result;
}

}  // namespace fnstand

// fnstand-cli xreport full|short|unsent|op N [--width W]: an X-report over the drive's counters
// (36h-39h) as the print pane shows it; op N is one operation type (1 income, 2 income return,
// 3 expense, 4 expense return). The labels follow the BSO mode of the registration in force.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "documents/print_context.h"
#include "documents/registration.h"
#include "terminal.h"

namespace fnstand::cli {

int cmd_xreport(const CliOptions& options, int argc, char** argv) {
  XReportKind kind = XReportKind::Full;
  std::uint32_t operation = 0;
  int width = PrintContext::kDefaultWidth;
  bool ok = argc >= 2;
  int i = 2;
  if (ok) {
    const std::string_view what = argv[1];
    if (what == "full") {
      kind = XReportKind::Full;
    } else if (what == "short") {
      kind = XReportKind::Short;
    } else if (what == "unsent") {
      kind = XReportKind::Unsent;
    } else if (what == "op" && argc >= 3 && parseNumber(argv[2], operation) && operation >= 1 &&
               operation <= 4) {
      kind = XReportKind::Operation;
      i = 3;
    } else {
      ok = false;
    }
  }
  for (; ok && i < argc; ++i) {
    if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc && parseWidth(argv[i + 1], width))
      ++i;
    else
      ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "%s: xreport full|short|unsent|op 1-4 [--width 16-40]\n", options.program.c_str());
    return 2;
  }
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  const ResultCode connected = connectPort(options, session);
  terminal.flush();
  if (connected != rc::Ok) return 1;
  session.tapeWidth = width;
  // The registration the connection read, as the window's X-report buttons take it.
  const bool bso = (session.drive.driver.state.registration.params.work_mode & work_mode::kBso) != 0;
  ArchiveContext archive = archiveOf(session, session.drive.link);
  const ResultCode r = print_xreport(archive, kind, static_cast<std::uint8_t>(operation), bso);
  session.report(r);
  return r == rc::Ok ? 0 : 1;
}

}  // namespace fnstand::cli

// fnstand-cli xreport full|short|unsent|op N [--width W]: an X-report over the drive's counters
// (36h-39h) as the print pane shows it; op N is one operation type (1 income, 2 income return,
// 3 expense, 4 expense return). The labels follow the BSO mode of the current registration.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "archive_session.h"
#include "commands/archive_commands.h"
#include "documents/registration.h"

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
  ArchiveSession s;
  int status = 0;
  if (!s.open(options, status)) return status;
  s.print.set_width(width);
  RegTotals totals;
  const bool bso = GetFiskCurrTotal(s.session.link, totals) == rc::Ok && (totals.work_mode & work_mode::kBso);
  const ResultCode r = print_xreport(s.ctx, kind, static_cast<std::uint8_t>(operation), bso);
  if (r != rc::Ok) reportResult(s, r);
  s.finish();
  return r == rc::Ok ? 0 : 1;
}

}  // namespace fnstand::cli

// fnstand-cli regreport [--width W] N: the report of registration N (1 the registration, 2 and
// later its changes) as the print pane shows it, then its TLV trace.
#include <cstdio>
#include <cstring>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "documents/print_context.h"
#include "terminal.h"

namespace fnstand::cli {

int cmd_regreport(const CliOptions& options, int argc, char** argv) {
  int width = PrintContext::kDefaultWidth;
  std::uint32_t number = 0;
  bool ok = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc && parseWidth(argv[i + 1], width)) {
      ++i;
    } else if (!ok && parseNumber(argv[i], number) && number >= 1 && number <= 255) {
      ok = true;
    } else {
      ok = false;
      break;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "%s: regreport [--width 16-40] N (1-255)\n", options.program.c_str());
    return 2;
  }
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  const ResultCode connected = connectPort(options, session);
  terminal.flush();
  if (connected != rc::Ok) return 1;
  session.tapeWidth = width;
  ArchiveContext archive = archiveOf(session, session.drive.link);
  int printed = 0;
  const ResultCode r = BTD_PrnReportFisk(archive, number, printed);
  session.report(r);
  return r == rc::Ok && printed ? 0 : 1;
}

}  // namespace fnstand::cli

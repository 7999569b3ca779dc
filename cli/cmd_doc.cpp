// fnstand-cli doc [--compact] [--width W] N: document N read from the drive's archive and
// printed as the print pane shows it, then its TLV trace. --compact reads the drive's compact
// layout instead (50h on drives of format 1.1 and later, 40h on older ones).
#include <cstdio>
#include <cstring>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "commands/queries.h"
#include "documents/print_context.h"
#include "terminal.h"

namespace fnstand::cli {

int cmd_doc(const CliOptions& options, int argc, char** argv) {
  bool compact = false;
  int width = PrintContext::kDefaultWidth;
  std::uint32_t number = 0;
  bool have_number = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compact") == 0) {
      compact = true;
    } else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc && parseWidth(argv[i + 1], width)) {
      ++i;
    } else if (!have_number && parseNumber(argv[i], number)) {
      have_number = true;
    } else {
      have_number = false;
      break;
    }
  }
  if (!have_number) {
    std::fprintf(stderr, "%s: doc [--compact] [--width 16-40] N\n", options.program.c_str());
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
  ResultCode r;
  if (compact) {
    FfdFormat format;
    const bool extended = GetReqFM_Format(session.drive.link, format) == rc::Ok && format.supported >= 3;
    r = extended ? compact_read_ex(archive, number, printed) : compact_read(archive, number, printed);
  } else {
    // What "Запрос документов  из буфера чеков" does for each number of its range.
    r = BTD_GetReqDocTLV(archive, number, printed, 0, 1);
  }
  session.report(r);
  return r == rc::Ok && printed ? 0 : 1;
}

}  // namespace fnstand::cli

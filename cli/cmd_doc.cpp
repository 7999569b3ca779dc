// fnstand-cli doc [--compact] [--width W] N: document N read from the drive's archive and
// printed as the print pane shows it, then its TLV trace. --compact reads the drive's compact
// layout instead (50h on drives of format 1.1 and later, 40h on older ones).
#include <cstdio>
#include <cstring>

#include "archive_session.h"
#include "commands/queries.h"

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
  ArchiveSession s;
  int status = 0;
  if (!s.open(options, status)) return status;
  s.print.set_width(width);
  int printed = 0;
  ResultCode r;
  if (compact) {
    FfdFormat format;
    const bool extended = GetReqFM_Format(s.session.link, format) == rc::Ok && format.supported >= 3;
    r = extended ? compact_read_ex(s.ctx, number, printed) : compact_read(s.ctx, number, printed);
  } else {
    r = BTD_GetReqDocTLV(s.ctx, number, printed, 0, 1);
  }
  if (r != rc::Ok) reportResult(s, r);
  s.finish();
  return r == rc::Ok && printed ? 0 : 1;
}

}  // namespace fnstand::cli

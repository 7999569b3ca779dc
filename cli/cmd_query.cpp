// fnstand-cli query CODE [YYYY-MM-DDTHH:MM]: one drive query with the lines of its "Команды"
// button on stdout; the frames and the error report lines of a failure go to the log (stderr).
#include <cstdio>
#include <ctime>

#include "queries/query_lines.h"
#include "commands/drive_errors.h"
#include "drive_session.h"

namespace fnstand::cli {

namespace {

// 3Bh asks about a date: the one given, or the workstation's local date and time.
DriveDateTime localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {static_cast<std::uint8_t>(tm.tm_year - 100), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
          static_cast<std::uint8_t>(tm.tm_min)};
}

}  // namespace

int cmd_query(const CliOptions& options, int argc, char** argv) {
  std::uint8_t code = 0;
  if (argc < 2 || argc > 3 || !parseCommandCode(argv[1], code) || !IsQueryButton(code)) {
    std::fprintf(stderr, "%s: query CODE [YYYY-MM-DDTHH:MM]; CODE one of %s\n", options.program.c_str(),
                 QueryButtonCodes().c_str());
    return 2;
  }
  QueryButtonInput input;
  input.key_valid_at = localNow();
  if (argc == 3 && !parseDateTime(argv[2], input.key_valid_at)) {
    std::fprintf(stderr, "%s: bad date %s (YYYY-MM-DDTHH:MM, a day the calendar has, from 2000)\n",
                 options.program.c_str(), argv[2]);
    return 2;
  }
  LineOut log(stderr, !options.quiet);
  LineOut lines(stdout);
  DriveSession session(log);
  const ResultCode opened = openDrive(options, session);
  if (opened != rc::Ok) {
    WriteDriveErrorReport(log, opened, {});
    return 1;
  }
  const ResultCode r = RunQueryButton(session.link, lines, code, input, [&](ResultCode result) {
    lines.finish();
    WriteDriveErrorReport(log, result, session.link.lastStatus().get(StatusSlot::Current));
  });
  session.link.close();
  return r == rc::Ok ? 0 : 1;
}

}  // namespace fnstand::cli

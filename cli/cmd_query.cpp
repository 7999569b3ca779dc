// fnstand-cli query CODE [YYYY-MM-DDTHH:MM]: one drive query with the lines of its "Команды"
// button on stdout; the frames and the error report lines of a failure go to the log (stderr).
#include <cstdio>
#include <ctime>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "queries/query_lines.h"
#include "terminal.h"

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
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  const ResultCode connected = openPort(options, session);
  terminal.flush();
  if (connected != rc::Ok) return 1;
  // The button's lines are the result: stdout, where the window writes them to its log.
  LineOut lines(stdout);
  const ResultCode r = RunQueryButton(session.drive.link, lines, code, input, [&](ResultCode result) {
    lines.finish();
    session.report(result);
  });
  return r == rc::Ok ? 0 : 1;
}

}  // namespace fnstand::cli

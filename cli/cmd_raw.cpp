// fnstand-cli raw CODE [HEX]: one command with the given data bytes; both frames are printed
// on stdout as the log shows them (they are the result, --quiet leaves them), the error report
// lines of a failure go to the log (stderr).
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "base/hex.h"
#include "commands/catalogue.h"
#include "commands/fn_command.h"
#include "terminal.h"

namespace fnstand::cli {

int cmd_raw(const CliOptions& options, int argc, char** argv) {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  bool ok = argc >= 2 && parseCommandCode(argv[1], code);
  // Hex digits, with spaces, colons or hyphens between the bytes.
  for (int i = 2; ok && i < argc; ++i)
    ok = parseHex(argv[i], data, {" :-"}).kind == HexParseError::Kind::None;
  if (!ok) {
    std::fprintf(stderr, "%s: raw CODE [HEX] (for example: raw 3Bh 180c120a05)\n", options.program.c_str());
    return 2;
  }
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  const ResultCode connected = openPort(options, session);
  terminal.flush();
  if (connected != rc::Ok) return 1;
  // The catalogue's label when the command is known, its long time-out included; nothing is
  // quiet here, the operator asked for this command.
  const FnCommandInfo* known = find_command(code);
  FnCommandInfo info{code, "Raw", 24, true, false, false, false};
  if (known) {
    info = *known;
    info.quiet = false;
    info.length_variant = false;
    if (!info.label) info.label = "Raw";
  }
  std::vector<std::uint8_t> answer(1024);
  std::size_t length = 0;
  // The command's frames are the result, --quiet or not: the log pane goes to stdout meanwhile.
  terminal.setLogStream(stdout);
  session.output.setFrameTrace(true);
  const ResultCode r =
      FnCommand(session.drive.link, info, data.data(), data.size(), answer.data(), answer.size(), &length);
  terminal.flush();
  terminal.setLogStream(stderr);
  session.output.setFrameTrace(!options.quiet);
  session.report(r);
  return r == rc::Ok ? 0 : 1;
}

}  // namespace fnstand::cli

#include "commands/fn_command.h"

#include <optional>
#include <string>

#include "link/fn_exchange.h"

namespace fnstand {

void LogCommandLabel(TextOut& log, const FnCommandInfo& info) {
  if (!info.label || !log.traceFrames()) return;
  std::string line = "Fisk Cmd: ";
  line.append(info.hyphens, '-');
  if (info.space) line += ' ';
  line += info.label;
  line += '\n';
  log.write(line);
}

ResultCode FnCommand(DriveLink& link, const FnCommandInfo& info, const std::uint8_t* request,
                     std::size_t count, std::uint8_t* answer, std::size_t capacity,
                     std::size_t* answerLength) {
  DriveLock lock(link.mutex());
  FnLastStatus& status = link.lastStatus();
  // The exchange always runs in its length-reporting form so that every layout can be checked.
  // That form ignores the forced flag, so a quiet command under forced recording simply does
  // not go quiet: the failure is recorded exactly as the plain form would record it.
  const bool goQuiet = info.quiet && !status.forced();
  const bool wasQuiet = status.quiet();
  if (goQuiet) status.setQuiet(true);
  LogCommandLabel(link.log(), info);

  std::size_t length = 0;
  ResultCode r;
  {
    std::optional<LongTimeout> longTimeout;
    if (info.long_timeout) longTimeout.emplace(link);
    r = FnExchange(link, info.code, request, count, answer, capacity, length);
  }
  if (goQuiet) status.setQuiet(wasQuiet);

  if (r == rc::TlvEnd && !info.length_variant) r = rc::NoData;
  if (r == rc::Ok && answerLength) *answerLength = length;
  return r;
}

}  // namespace fnstand

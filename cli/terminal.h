// A session's panes on the terminal, as the window's memos show them: the print and TLV panes on
// stdout (the result), the log pane on stderr, each entry a whole line in one write. --quiet
// leaves the drive link's frame traces out of the log and keeps every other log line.
#pragma once

#include <atomic>
#include <cstdio>

#include "app/session.h"
#include "base/result.h"
#include "cli.h"

namespace fnstand::cli {

class Terminal {
 public:
  Terminal(Session& session, bool quiet);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // What the channels hold, into the panes and so to the terminal: the window's one-second
  // flush, called where a front end without a timer has something to show.
  void flush();
  // Where the log pane's lines go from the next flush on (raw shows its frames as the result).
  void setLogStream(std::FILE* to) { log_.store(to); }

 private:
  Session& session_;
  std::atomic<std::FILE*> log_{stderr};
};

// --capture FILE on `session`: Ok without the option; FileIo, said on stderr, when the file
// cannot be created.
ResultCode startCapture(const CliOptions& options, Session& session);

// Connects `session` to --port as "Подключить" does with the window's defaults (BTD_Init and
// its report), the exchange thread left alone unless `exchange`. Without --port, says so.
ResultCode connectPort(const CliOptions& options, Session& session, bool exchange = false);

// Opens --port for one command on its own (query, raw): nothing is sent before it, so the drive
// stays as it is (an open document is not cancelled). A failure is reported.
ResultCode openPort(const CliOptions& options, Session& session);

}  // namespace fnstand::cli

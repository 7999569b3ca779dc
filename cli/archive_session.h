// A drive connection for the archive subcommands: the printout goes to stdout as it is printed,
// the TLV pane after it (stdout), the frame traces and the log pane to the log (stderr), all as
// UTF-8.
#pragma once

#include <cstdio>
#include <string_view>

#include "output/output.h"
#include "cli.h"
#include "documents/print_context.h"
#include "drive_session.h"
#include "operations/archive_reading.h"

namespace fnstand::cli {

// Tape lines to a stream at once, the paper feed of the window's tape as one empty line.
class StreamPrintDevice final : public PrintDevice {
 public:
  explicit StreamPrintDevice(std::FILE* to) : to_(to) {}
  ResultCode begin() override { return rc::Ok; }
  ResultCode end(bool printed) override {
    if (printed) std::fputc('\n', to_);
    return rc::Ok;
  }
  void print_line(std::string_view line) override {
    // Trailing spaces fill the tape's width; the terminator does not need them.
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    printLine(to_, line);
  }

 private:
  std::FILE* to_;
};

struct ArchiveSession {
  ArchiveSession() : session(log), print(&device) { output.setPanes(&logPane, &tlvPane, nullptr); }
  // Connects (the log as --quiet asks); on failure the report is printed and the exit status
  // returned through `status`.
  bool open(const CliOptions& options, int& status);
  // Moves the trace lines out and closes the port.
  void finish();

  // The frames at once, the log pane's lines when the output is flushed; both whole.
  LineOut log{stderr};
  DriveSession session;
  Output output;
  LinePane logPane{log};
  StreamPane tlvPane{stdout};
  StreamPrintDevice device{stdout};
  PrintContext print;
  DocumentAccumulator accumulator;
  ArchiveContext ctx{session.link, output, print, accumulator};
};

// "--width W" at argv[i]: consumes it and sets the tape width. False for a bad value.
bool parseWidth(const char* text, int& width);
// A positive decimal number.
bool parseNumber(const char* text, std::uint32_t& value);

// The report lines after the action, in the log.
void reportResult(ArchiveSession& s, ResultCode r);

}  // namespace fnstand::cli

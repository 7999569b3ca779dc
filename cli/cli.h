// fnstand-cli: the utility's operations from a terminal, for scripts and CI. Each subcommand is
// one cmd_<name>.cpp file and one row of commands.def.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_out.h"
#include "output/pane.h"

namespace fnstand::cli {

// Options that come before the subcommand name.
struct CliOptions {
  std::string port;     // --port PATH: the port list entry to connect to ("USB" or a device path)
  bool quiet = false;   // --quiet: the log without the frame traces of the drive commands
  std::string capture;  // --capture FILE: every drive frame and server piece into a new pcapng file
  std::string program = "fnstand-cli";
  // The window options of `press` (--settings FILE, --set CONTROL=VALUE, --yes, --no, --file
  // PATH), in order, as given before the subcommand.
  std::vector<std::string> windowArgs;
};

// argv[0] is the subcommand's name, argv[1..argc-1] its own arguments. Returns the exit status.
using CommandFunction = int (*)(const CliOptions& options, int argc, char** argv);

// Declarations of every subcommand function (cmd_<name>).
#define FNSTAND_CLI_COMMAND(name, usage, help) \
  int cmd_##name(const CliOptions& options, int argc, char** argv);
#include "commands.def"
#undef FNSTAND_CLI_COMMAND

// Text in memory is cp1251; the terminal gets UTF-8. printLine writes the line and its end in
// one piece.
void printText(std::FILE* to, std::string_view cp1251);
void printLine(std::FILE* to, std::string_view cp1251);

// Every subcommand writes its result (the lines of a query, the print and TLV panes, the frames
// of raw, a message's trace) on stdout and its log (frame traces, the link's and the exchange's
// messages, the error report) on stderr. A LineOut is one of them: pieces gather into lines and
// each line goes out whole, so a line of one stream never lands inside a line of the other
// where both reach one terminal. Any thread may write.
class LineOut final : public TextOut {
 public:
  explicit LineOut(std::FILE* to, bool frames = true) : to_(to), frames_(frames) {}
  ~LineOut() override { finish(); }
  LineOut(const LineOut&) = delete;
  LineOut& operator=(const LineOut&) = delete;

  void write(std::string_view piece) override;
  bool traceFrames() const override { return frames_; }
  void setTraceFrames(bool on) { frames_ = on; }
  // Ends a line still open (a text without its line end), so what follows starts a line.
  void finish();

 private:
  std::mutex mutex_;
  std::FILE* to_;
  std::atomic<bool> frames_;
  std::string line_;  // cp1251: the line not ended yet
};

// A pane that prints each line as UTF-8 to a stream, for the channels of an Output.
class StreamPane final : public Pane {
 public:
  explicit StreamPane(std::FILE* to) : to_(to) {}
  void appendLine(std::string_view line) override {
    printLine(to_, line);
    ++lines_;
  }
  void clear() override {}
  std::size_t lineCount() const override { return lines_; }

 private:
  std::FILE* to_;
  std::size_t lines_ = 0;
};

}  // namespace fnstand::cli

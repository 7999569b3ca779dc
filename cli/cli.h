// fnstand-cli: the utility's operations from a terminal, for scripts and CI. Each subcommand is
// one cmd_<name>.cpp file and one row of commands.def.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/output/pane.h"

namespace fnstand::cli {

// Options that come before the subcommand name.
struct CliOptions {
  std::string port;  // --port PATH: the port list entry to connect to ("USB" or a device path)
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

// Text in memory is cp1251; the terminal gets UTF-8.
void printText(std::FILE* to, std::string_view cp1251);
void printLine(std::FILE* to, std::string_view cp1251);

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

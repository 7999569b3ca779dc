// Global options, then the subcommand from the table in commands.def.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/cp1251.h"
#include "base/options.h"
#include "cli.h"

namespace fnstand::cli {

namespace {

// One command of the table. The run function gets an argc and argv of its own, with the command's
// name as typed at argv[0].
struct CommandRow {
  const char* name;
  const char* usage;
  const char* help;
  CommandFunction run;
};

// Each line of commands.def becomes one row: a line named keys_update gives the string
// "keys_update" and the function cmd_keys_update. The help text and the dispatch in run both walk
// this table, so a new line there reaches both.
constexpr CommandRow kCommands[] = {
#define FNSTAND_CLI_COMMAND(name, usage, help) {#name, usage, help, &cmd_##name},
#include "commands.def"
#undef FNSTAND_CLI_COMMAND
};

void usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--port PATH] [--quiet] [--capture FILE] [--settings FILE] [--set "
               "CONTROL=VALUE]... [--yes|--no] "
               "[--file PATH]... COMMAND [ARGS]\n\ncommands:\n",
               program);
  // The width of 28 only pads: a longer usage text is printed whole and pushes its help to the
  // right.
  for (const CommandRow& row : kCommands) std::fprintf(to, "  %-28s %s\n", row.usage, row.help);
  std::fprintf(to,
               "\noptions:\n"
               "  --port PATH                  port to connect to: a device path, USB, or I2C\n"
               "                               (press: set by ComboBoxI2cWay, EditI2cLibrary, EditI2cBus)\n"
               "  --quiet                      the log without the frames of each drive command\n"
               "  --capture FILE               every drive frame and server packet into FILE (pcapng, for\n"
               "                               Wireshark with contrib/wireshark/fnstand.lua; trace FILE\n"
               "                               prints it); FILE must not exist\n"
               "  --settings FILE              press: the settings file to load (default: FileIni.cfg's)\n"
               "  --set CONTROL=VALUE          press: a window field by its control name, before connecting\n"
               "  --yes, --no                  press: the answer to every question (default: no)\n"
               "  --file PATH                  press: the answer to the next file dialog (else cancelled)\n"
               "\nA command's result (query lines, the print and TLV panes, raw's frames) goes to stdout,\n"
               "the log (frames, messages, the error report of a failure) to stderr.\n"
               "FNSTAND_PORTS (colon-separated device paths) adds ports to the port list, and so does\n"
               "make run's virtual drive while its link exists ($XDG_RUNTIME_DIR/fnstand/fnsim-link).\n");
}

// A row's name is an identifier: "keys_update" is typed as keys-update.
bool sameCommandName(const char* row, const char* typed) {
  for (; *row != '\0' && *typed != '\0'; ++row, ++typed)
    if (*row != *typed && !(*row == '_' && *typed == '-')) return false;
  // The loop ends at the shorter name's terminator, so the two are equal here only if both names
  // ended together. "keys" typed for keys_update compares '_' with the terminator and fails, so a
  // prefix is no match.
  return *row == *typed;
}

}  // namespace

void printText(std::FILE* to, std::string_view cp1251) {
  const std::string utf8 = utf8_from_cp1251(cp1251);
  std::fwrite(utf8.data(), 1, utf8.size(), to);
}

// The newline joins the converted text before the write, so text and line end go out in a single
// fwrite.
void printLine(std::FILE* to, std::string_view cp1251) {
  std::string utf8 = utf8_from_cp1251(cp1251);
  utf8.push_back('\n');
  std::fwrite(utf8.data(), 1, utf8.size(), to);
}

// Holds text back until its line is complete, under the lock because several threads may write.
// With "x" held, the piece "ab\ncd" prints "xab\n" and leaves "cd" in line_.
void LineOut::write(std::string_view piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t end = piece.rfind('\n');
  if (end == std::string_view::npos) {
    line_.append(piece);
    return;
  }
  line_.append(piece.substr(0, end + 1));
  printText(to_, line_);
  std::fflush(to_);
  line_.assign(piece.substr(end + 1));
}

// Prints a last line that never got its newline, and adds one. With nothing held it prints
// nothing, so a second call does no harm.
void LineOut::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (line_.empty()) return;
  printLine(to_, line_);
  std::fflush(to_);
  line_.clear();
}

// Returns the process's exit code: 0 after --help, 2 for a command line it can't use, otherwise
// whatever the command returns.
int run(int argc, char** argv) {
  // Whole lines, each in one write, whatever stdout is: the log on stderr goes between them.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  CliOptions options;
  // With argc 0 argv[0] is a null pointer, which a std::string must not be assigned from.
  if (argc > 0) options.program = argv[0];
  // clang-format off
  static constexpr OptionDef kOptions[] = {
      {.name = "--help", .alias = "-h"},
      {.name = "--port", .takesValue = true, .inlineValue = true},
      {.name = "--quiet"},
      {.name = "--capture", .takesValue = true},
      {.name = "--yes"}, {.name = "--no"},
      {.name = "--settings", .takesValue = true}, {.name = "--set", .takesValue = true},
      {.name = "--file", .takesValue = true},
  };
  // clang-format on
  OptionParser parser(kOptions, argc, argv);
  // Stops at the first operand, the command's name, so options typed after it, such as xreport's
  // --width, are left for the command to parse.
  for (ParsedOption o = parser.next(); o.kind != ParsedOption::Kind::Operand; o = parser.next()) {
    if (o.kind == ParsedOption::Kind::End) break;
    if (o.kind == ParsedOption::Kind::Unknown) {
      std::fprintf(stderr, "%s: unknown option %s\n", options.program.c_str(), argv[o.index]);
      usage(stderr, options.program.c_str());
      return 2;
    }
    // Unknown options have returned by now, so the definition is read only for an option of the
    // table.
    const std::string_view name = o.def->name;
    if (o.kind == ParsedOption::Kind::MissingValue) {
      if (name == "--port")
        std::fprintf(stderr, "%s: --port needs a path\n", options.program.c_str());
      else
        std::fprintf(stderr, "%s: %s needs a value\n", options.program.c_str(), argv[o.index]);
      return 2;
    }
    if (name == "--help") {
      usage(stdout, options.program.c_str());
      return 0;
    }
    if (name == "--port") {
      options.port = o.value;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--capture") {
      options.capture = o.value;
    } else {
      // The window's options go to press as typed.
      options.windowArgs.emplace_back(o.text);
      // An option with a value adds two entries, a flag such as --yes just one. Any option added
      // to kOptions without a branch of its own above also ends up here.
      if (o.value) options.windowArgs.emplace_back(o.value);
    }
  }
  const int i = parser.index();
  if (i >= argc) {
    usage(stderr, options.program.c_str());
    return 2;
  }
  // The command sees its own name as argv[0]. For "fnstand-cli --quiet xreport full" i is 2 and
  // argc 4, so it gets argc 2 with "full" at argv[1].
  for (const CommandRow& row : kCommands)
    if (sameCommandName(row.name, argv[i])) return row.run(options, argc - i, argv + i);
  std::fprintf(stderr, "%s: unknown command %s\n", options.program.c_str(), argv[i]);
  usage(stderr, options.program.c_str());
  return 2;
}

}  // namespace fnstand::cli

int main(int argc, char** argv) {
  return fnstand::cli::run(argc, argv);
}

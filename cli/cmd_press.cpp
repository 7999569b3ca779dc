// fnstand-cli press BUTTON...: the window without a screen. The same fields, start-up and
// handlers as the window: the settings file is loaded, --set fields are set by control name,
// "Подключить" connects to --port, and the buttons are pressed in order by handler name,
// objectName or caption. Questions are answered from --yes/--no, file dialogs from --file; the
// TLV and print panes go to stdout as UTF-8 as they fill, the log pane (without the frames under
// --quiet), boxes and questions to stderr. The exit status is 1 when a press, or the report of a
// job it started, failed. --list prints the buttons it accepts. --script FILE takes the same
// steps from the lines of a file (press_script.h), and stops at the first that fails.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui.h"
#include "app/window_model.h"
#include "app/window_tables.h"
#include "base/clock.h"
#include "base/cp1251.h"
#include "cli.h"
#include "link/port_list.h"
#include "pdf_output.h"
#include "press_options.h"
#include "press_script.h"
#include "terminal.h"

namespace fnstand::cli {

namespace {

constexpr std::string_view kConnectHandler = "ButtonConnectClick";

// A Ui from the command line. Every answer it gives is printed beside the question.
class CliUi final : public Ui {
 public:
  CliUi(bool yes, std::deque<std::string> files) : yes_(yes), files_(std::move(files)) {}
  // The log lines that led to a box go out before it.
  void setTerminal(Terminal* terminal) { terminal_ = terminal; }
  // A script's "yes"/"no" from its line on (`why` is printed beside each answer), and its "file".
  void setAnswer(bool yes, std::string why) {
    yes_ = yes;
    why_ = std::move(why);
  }
  void queueFile(std::string path) { files_.push_back(std::move(path)); }

  // Each box one line in one piece, as the log pane's lines beside it.
  void messageBox(std::string_view title, std::string_view text, BoxIcon) override {
    flushLog();
    printLine(stderr, "[" + std::string(title) + "] " + oneLine(text));
  }
  bool askYesNo(std::string_view title, std::string_view text) override {
    flushLog();
    printLine(stderr, "[" + std::string(title) + "] " + oneLine(text) + (yes_ ? " -> yes" : " -> no") +
                          (why_.empty() ? (yes_ ? " (--yes)" : "") : " (" + why_ + ")"));
    return yes_;
  }
  bool openFileDialog(const FileDialog& dialog, std::string& path) override { return file(dialog, path); }
  bool saveFileDialog(const FileDialog& dialog, std::string& path) override { return file(dialog, path); }
  bool folderDialog(std::string_view prompt, std::string& path) override { return file({prompt, ""}, path); }
  void selectPage(std::string_view, int) override {}
  void setProgress(int) override {}
  void setClipboard(std::string_view) override {}
  void setTitle(std::string_view) override {}

 private:
  static std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '\r') continue;
      out += c == '\n' ? ' ' : c;
    }
    return out;
  }
  void flushLog() {
    if (terminal_) terminal_->flush();
  }
  bool file(const FileDialog& dialog, std::string& path) {
    flushLog();
    if (files_.empty()) {
      std::fprintf(stderr, "[file dialog %.*s] cancelled (no --file left)\n",
                   static_cast<int>(dialog.filter.size()), dialog.filter.data());
      return false;
    }
    path = files_.front();
    files_.pop_front();
    std::fprintf(stderr, "[file dialog] %s\n", path.c_str());
    return true;
  }

  bool yes_;
  std::string why_;
  std::deque<std::string> files_;
  Terminal* terminal_ = nullptr;
};

// Takes the window options from `args` (the global ones first, then the subcommand's own).
bool parseOptions(const CliOptions& options, const std::vector<std::string>& args, PressOptions& out) {
  Settings pending;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--yes" || a == "--no") {
      out.yes = a == "--yes";
      continue;
    }
    if (a == "--settings" || a == "--set" || a == "--file" || a == "--script") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "%s: %s needs a value\n", options.program.c_str(), a.c_str());
        return false;
      }
      const std::string& v = args[++i];
      if (a == "--settings") {
        out.settings = v;
      } else if (a == "--script") {
        out.script = v;
      } else if (a == "--file") {
        out.files.push_back(v);
      } else {
        const auto eq = v.find('=');
        if (eq == std::string::npos || eq == 0) {
          std::fprintf(stderr, "%s: --set needs CONTROL=VALUE, got %s\n", options.program.c_str(), v.c_str());
          return false;
        }
        pending.push_back({v.substr(0, eq), v.substr(eq + 1), ""});
      }
      continue;
    }
    if (a == "--list") {
      out.list = true;
      continue;
    }
    if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "%s: press: unknown option %s\n", options.program.c_str(), a.c_str());
      return false;
    }
    // What was set before the first button is set before connecting; later, before this one.
    PressStep step;
    step.button = a;
    if (out.steps.empty())
      out.sets.insert(out.sets.end(), pending.begin(), pending.end());
    else
      step.sets = std::move(pending);
    out.steps.push_back(std::move(step));
    pending.clear();
  }
  // After the last button there is nothing left to set them for: they go before the connection,
  // as every --set did before fields could be set between buttons.
  out.sets.insert(out.sets.end(), pending.begin(), pending.end());
  return true;
}

bool applySettings(const CliOptions& options, WindowModel& model, Ui& ui, const Settings& sets) {
  for (const Setting& set : sets) {
    if (model.set(set.control, cp1251_from_utf8(set.value), ui) != rc::Ok) {
      std::fprintf(stderr, "%s: %scannot set %s to %s\n", options.program.c_str(), set.where.c_str(),
                   set.control.c_str(), set.value.c_str());
      return false;
    }
  }
  return true;
}

// --list: every handler press accepts, one a line: its name, its caption, its page, apart by
// tabs (UTF-8). A caption several buttons share is pressed by name only; a change handler has
// no caption and the page of its field; "-" for what a row lacks (the connection bar's and the
// menu's buttons have no page).
void listHandlers() {
  const Handlers& handlers = windowHandlers();
  const Fields fields(windowFieldTables());
  for (const HandlerDef* def : handlers.all()) {
    std::string line = def->name;
    line += '\t';
    if (!*def->caption)
      line += '-';
    else if (handlers.byCaption(def->caption).size() > 1)
      line += std::string(def->caption) + " [by name only]";
    else
      line += def->caption;
    line += '\t';
    const char* page = def->page;
    if (!page && !*def->caption)
      if (const FieldDef* field = fields.find(def->control)) page = field->page;
    line += page ? page : "-";
    printLine(stdout, line);
  }
}

// A worker job's result reaches only its report: the failures reported, so the exit status
// covers the jobs too.
struct FailureNote final : ReportListener {
  void reported(ResultCode r) override {
    if (r != rc::Ok) failed = true;
  }
  std::atomic<bool> failed{false};
};

// Runs what the worker leaves for the window and moves the panes out, until the job is
// done: the one-second flush of the window, without the second.
void settle(WindowModel& model, Ui& ui) {
  Context& ctx = model.context();
  while (true) {
    model.drain(ui);
    model.timer2();
    if (!ctx.worker.busy() && ctx.windowQueue.empty()) break;
    ctx.windowQueue.waitForCalls(std::chrono::milliseconds(100));
  }
  model.timer2();
  std::fflush(stdout);
}

std::string currentDir() {
  std::string dir(4096, '\0');
  if (!::getcwd(dir.data(), dir.size())) return ".";
  dir.resize(std::char_traits<char>::length(dir.c_str()));
  return dir;
}

}  // namespace

int cmd_press(const CliOptions& options, int argc, char** argv) {
  std::vector<std::string> args = options.windowArgs;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  PressOptions press;
  if (!parseOptions(options, args, press)) return 2;
  if (!press.script.empty()) {
    if (!press.steps.empty() || press.list) {
      std::fprintf(stderr, "%s: press --script takes its buttons from the file, not from the command line\n",
                   options.program.c_str());
      return 2;
    }
    std::string error;
    if (!readPressScript(press.script, press, error)) {
      std::fprintf(stderr, "%s: press: %s\n", options.program.c_str(), error.c_str());
      return 2;
    }
  }
  if (press.list && press.steps.empty()) {
    listHandlers();
    return 0;
  }
  if (press.steps.empty() || press.list) {
    std::fprintf(stderr,
                 "%s: press BUTTON... (a handler name such as Button30hClick, a button's objectName, or a "
                 "caption), press --script FILE, or press --list\n",
                 options.program.c_str());
    return 2;
  }

  FailureNote reportedFailure;  // outlives the model, whose end stops the worker
  WindowModel model(real_clock(), currentDir());
  Context& ctx = model.context();
  installTapePdf(ctx);
  CliUi ui(press.yes, press.files);
  Terminal terminal(ctx, options.quiet);
  ui.setTerminal(&terminal);
  if (startCapture(options, ctx) != rc::Ok) return 1;

  PortScan scan = portScanFromEnvironment("");
  if (!options.port.empty() && options.port != kPortUsb && options.port != kPortI2c)
    scan.extraPaths.push_back(options.port);
  model.start(ui, buildPortList(ctx.output.log(), scan));
  // A --settings path that is no regular file is refused (its box says why): a FIFO would hold
  // the read for ever, and nothing would be loaded from it anyway.
  if (!press.settings.empty() && openSettings(ctx, model.fields(), ui, press.settings) != rc::Ok) return 2;
  if (!options.port.empty() && model.set("ConfigComboBox", options.port, ui) != rc::Ok) {
    std::fprintf(stderr, "%s: %s is not in the port list\n", options.program.c_str(), options.port.c_str());
    return 2;
  }
  if (!applySettings(options, model, ui, press.sets)) return 2;
  // Every button and every field named later is known before anything is pressed.
  std::vector<const HandlerDef*> handlers;
  for (const PressStep& step : press.steps) {
    const HandlerDef* def = model.handlers().resolve(cp1251_from_utf8(step.button));
    if (!def) {
      std::fprintf(
          stderr,
          "%s: %sno button %s (a handler name, a button's objectName, or a caption that names one button)\n",
          options.program.c_str(), step.where.c_str(), step.button.c_str());
      return 2;
    }
    for (const auto& set : step.sets) {
      if (!model.fields().find(set.control)) {
        std::fprintf(stderr, "%s: %sno field %s\n", options.program.c_str(), set.where.c_str(),
                     set.control.c_str());
        return 2;
      }
    }
    handlers.push_back(def);
  }

  const HandlerDef* connect = model.handlers().find(kConnectHandler);
  if (!connect) {
    std::fprintf(stderr, "%s: this build cannot connect (no %.*s)\n", options.program.c_str(),
                 static_cast<int>(kConnectHandler.size()), kConnectHandler.data());
    return 1;
  }
  ctx.setReportListener(&reportedFailure);

  ResultCode r = model.press(connect->name, ui);
  settle(model, ui);
  if (r != rc::Ok) return 1;

  int status = 0;
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    const HandlerDef* def = handlers[i];
    const PressStep& step = press.steps[i];
    if (step.yes) ui.setAnswer(*step.yes, step.yesWhere.substr(0, step.yesWhere.size() - 2));
    for (const std::string& file : step.files) ui.queueFile(file);
    if (!applySettings(options, model, ui, step.sets)) return 2;
    reportedFailure.failed = false;
    r = model.press(def->name, ui);
    settle(model, ui);
    if (r != rc::Ok || reportedFailure.failed) {
      status = 1;
      // A script's later lines count on this one: they are not run.
      if (!step.where.empty()) {
        std::fprintf(stderr, "%s: %s%s failed; the script stops here\n", options.program.c_str(),
                     step.where.c_str(), step.button.c_str());
        break;
      }
    }
  }
  return status;
}

}  // namespace fnstand::cli

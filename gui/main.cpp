// fnstand: the window. Options set fields and press buttons as the operator would, after the
// settings file is loaded (make run points the port list and the server fields at the local
// simulators; the screenshot script connects and runs a query):
//   fnstand [--workdir DIR] [--set CONTROL=VALUE]... [--press BUTTON]... [--page NOTEBOOK=INDEX]...
//           [--ready FILE]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/options.h"
#include "main_window.h"
#include "qt_text.h"
#include "translations.h"

namespace {

// Goes to stdout when asked for with --help and to stderr after a wrong option.
void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: fnstand [--workdir DIR] [--set CONTROL=VALUE]... [--press BUTTON]... [--ready FILE]\n"
               "  --workdir DIR          folder of FileIni.cfg and FileToUse.ini (default: the current one)\n"
               "  --set CONTROL=VALUE    a field by its control name, after the settings file is loaded\n"
               "  --press BUTTON         a button by handler name, objectName or caption, when up\n"
               "  --page NOTEBOOK=INDEX  a notebook's page after the presses (PageControlMain=5: Команды)\n"
               "  --ready FILE           created when the presses are done and the panes show their text\n"
               "FNSTAND_PORTS (colon-separated device paths) adds ports to the port list, and so does\n"
               "make run's virtual drive while its link exists ($XDG_RUNTIME_DIR/fnstand/fnsim-link).\n");
}

// Qt ends the process itself when it cannot reach a display, so this is checked before
// QApplication is built and a useful message can be given. A variable set to an empty string
// counts as unset.
bool hasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;  // offscreen, vnc, ... chosen explicitly
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

// Works in stages: collect the options, check for a display, build and start the window, set the
// fields, then press buttons from inside the event loop. Returns 0 after --help, 2 for a wrong
// option, no display or a field that cannot be set, otherwise what the event loop returns.
int main(int argc, char** argv) {
  std::string workDir;
  std::string readyFile;
  // Options are only collected while parsing, as there is no window yet to apply them to. The
  // vectors keep repeats and their order on the command line.
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::string> presses;
  std::vector<std::pair<std::string, int>> pages;
  static constexpr fnstand::OptionDef kOptions[] = {
      {.name = "--help", .alias = "-h"},       {.name = "--workdir", .takesValue = true},
      {.name = "--set", .takesValue = true},   {.name = "--press", .takesValue = true},
      {.name = "--ready", .takesValue = true}, {.name = "--page", .takesValue = true},
  };
  fnstand::OptionParser parser(kOptions, argc, argv);
  for (fnstand::ParsedOption o = parser.next(); o.kind != fnstand::ParsedOption::Kind::End;
       o = parser.next()) {
    // An operand, or an option without its value, is no option this program has.
    if (o.kind != fnstand::ParsedOption::Kind::Option) {
      std::fprintf(stderr, "fnstand: unknown option %s\n", argv[o.index]);
      usage(stderr);
      return 2;
    }
    const std::string_view name = o.def->name;
    if (name == "--help") {
      usage(stdout);
      return 0;
    }
    const std::string value = o.value;
    if (name == "--page") {
      // "PageControlMain=5" splits into the name and page 5; a missing "=" or an empty name is
      // refused.
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "fnstand: --page needs NOTEBOOK=INDEX, got %s\n", value.c_str());
        return 2;
      }
      pages.emplace_back(value.substr(0, eq), std::atoi(value.c_str() + eq + 1));
    } else if (name == "--workdir") {
      workDir = value;
    } else if (name == "--press") {
      presses.push_back(value);
    } else if (name == "--ready") {
      readyFile = value;
    } else {
      // Splits at the first "=", so the value may contain more of them: "A=b=c" sets A to "b=c",
      // and "A=" sets it to an empty text.
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "fnstand: --set needs CONTROL=VALUE, got %s\n", value.c_str());
        return 2;
      }
      sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
  }
  // Comes after parsing, so --help and option errors work without a display too.
  if (!hasDisplay()) {
    std::fprintf(stderr,
                 "fnstand: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run the window under a virtual X server with a screen it fits:\n"
                 "  xvfb-run -a -s \"-screen 0 1600x900x24\" %s\n"
                 "or drive the same buttons from the terminal:\n"
                 "  fnstand-cli --port PATH press \"30h - Запрос статуса ФН\"\n",
                 argv[0]);
    return 2;
  }

  // Must exist before the window, since Qt allows no widget without it.
  QApplication app(argc, argv);
  fnstand::gui::installRussianTranslations(app);
  if (workDir.empty()) workDir = QDir::currentPath().toStdString();
  fnstand::gui::MainWindow window(fnstand::real_clock(), workDir);
  window.start();
  int status = 0;
  // Goes on after a failure so that each bad field is reported, then exits before the window is
  // shown.
  for (const auto& [control, value] : sets) {
    if (window.setField(control, QString::fromStdString(value)) != fnstand::rc::Ok) {
      std::fprintf(stderr, "fnstand: cannot set %s to %s\n", control.c_str(), value.c_str());
      status = 2;
    }
  }
  if (status != 0) return status;
  window.show();
  // The panes take long texts a slice per turn: the ready file waits until they hold them all,
  // then one more turn of the event loop paints what the presses showed.
  std::function<void()> whenShown = [&] {
    if (window.panesBehind()) {
      QTimer::singleShot(10, &window, whenShown);
      return;
    }
    QTimer::singleShot(200, &window, [&] {
      // Nothing is written: the file's existence is the signal, and the destructor closes it.
      QFile ready(QString::fromStdString(readyFile));
      if (!ready.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "fnstand: cannot create %s\n", readyFile.c_str());
    });
  };
  // A zero timer fires once the event loop runs, so the presses act on a window that is already
  // up.
  QTimer::singleShot(0, &window, [&] {
    for (const std::string& button : presses) {
      // The argument is read as UTF-8 and goes through toCp, as edited texts do on their way into
      // the field store.
      const fnstand::ResultCode r = window.press(fnstand::gui::toCp(QString::fromStdString(button)));
      // A failed press is reported, but the remaining ones still run and the exit status does not
      // change.
      if (r != fnstand::rc::Ok)
        std::fprintf(stderr, "fnstand: %s: result %u\n", button.c_str(), static_cast<unsigned>(r));
      // Lets the work a press started come to rest before the next one, so the presses do not
      // overlap.
      window.model().runUntilIdle(window.ui());
    }
    window.handleTimer2();
    // Selected last, so these pages win over any that a press may have brought up.
    for (const auto& [notebook, index] : pages) window.ui().selectPage(notebook, index);
    if (readyFile.empty()) return;
    whenShown();
  });
  return app.exec();
}

// fnstand: the window. Options set fields as the operator would, after the settings file is
// loaded (make run points the port list and the server fields at the local simulators):
//   fnstand [--workdir DIR] [--set CONTROL=VALUE]...
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "main_window.h"

namespace {

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: fnstand [--workdir DIR] [--set CONTROL=VALUE]...\n"
               "  --workdir DIR          folder of FileIni.cfg and FileToUse.ini (default: the current one)\n"
               "  --set CONTROL=VALUE    a field by its control name, after the settings file is loaded\n"
               "FNSTAND_PORTS (colon-separated device paths) adds ports to the port list.\n");
}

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

int main(int argc, char** argv) {
  std::string workDir;
  std::vector<std::pair<std::string, std::string>> sets;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if ((arg == "--workdir" || arg == "--set") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--workdir") {
        workDir = value;
        continue;
      }
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "fnstand: --set needs CONTROL=VALUE, got %s\n", value.c_str());
        return 2;
      }
      sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
      continue;
    }
    std::fprintf(stderr, "fnstand: unknown option %s\n", argv[i]);
    usage(stderr);
    return 2;
  }
  if (!hasDisplay()) {
    std::fprintf(stderr,
                 "fnstand: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run the window under a virtual X server:\n"
                 "  xvfb-run -a %s\n"
                 "or drive the same buttons from the terminal:\n"
                 "  fnstand-cli --port PATH press \"30h - Запрос статуса ФН\"\n",
                 argv[0]);
    return 2;
  }

  QApplication app(argc, argv);
  if (workDir.empty()) workDir = QDir::currentPath().toStdString();
  fnstand::gui::MainWindow window(fnstand::real_clock(), workDir);
  window.start();
  int status = 0;
  for (const auto& [control, value] : sets) {
    if (window.setField(control, QString::fromStdString(value)) != fnstand::rc::Ok) {
      std::fprintf(stderr, "fnstand: cannot set %s to %s\n", control.c_str(), value.c_str());
      status = 2;
    }
  }
  if (status != 0) return status;
  window.show();
  return app.exec();
}

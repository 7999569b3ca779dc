// What `press` is asked to do: from its command line, or from a script (press_script.h).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace fnstand::cli {

struct Setting {
  std::string control;  // UTF-8
  std::string value;    // UTF-8
  std::string where;    // "FILE:LINE: " for a script's line, else empty
};
using Settings = std::vector<Setting>;

// A button and what comes just before it is pressed: the fields set (a --set between it and the
// button before it) and, from a script, the answer to questions from here on and the files the
// next dialogs get.
struct PressStep {
  std::string button;  // UTF-8
  Settings sets;
  std::string where;  // "FILE:LINE: " for a script's line, else empty
  std::optional<bool> yes;
  std::string yesWhere;  // the line that gave `yes`
  std::vector<std::string> files;
};

struct PressOptions {
  std::string settings;
  Settings sets;  // before the connection: ahead of the first button, or after the last
  bool yes = false;
  std::deque<std::string> files;
  std::vector<PressStep> steps;
  bool list = false;
  std::string script;  // --script FILE
};

}  // namespace fnstand::cli

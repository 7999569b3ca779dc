// `press --script FILE`: the steps of a press run as lines of a file, one process and one
// connection for the whole of it.
//
//   # a comment            (blank lines too are skipped)
//   set CONTROL=VALUE      a field, before the next press (ahead of the first: before connecting)
//   press BUTTON           a handler name or caption, the rest of the line as it stands
//   yes | no               the answer to every question from here on
//   file PATH              the answer to the next file dialog
//
// The file is UTF-8, as a command line is; "-" reads standard input.
#pragma once

#include <string>

#include "press_options.h"

namespace fnstand::cli {

// Appends the script's steps to `out` (what comes before its first press goes where the command
// line's options before the first button go). False with "FILE:LINE: reason" in `error` for a
// line that is none of the above, or for a file that cannot be read.
bool readPressScript(const std::string& path, PressOptions& out, std::string& error);

}  // namespace fnstand::cli

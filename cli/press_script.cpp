#include "press_script.h"

#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "base/file_io.h"

namespace fnstand::cli {

namespace {

// A script of a long run (thousands of receipts, a few lines each) stays far below this.
constexpr std::size_t kMaxScriptSize = 64u << 20;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The verb of a line and what follows it, or the whole line when it has no argument.
void split(std::string_view line, std::string_view& verb, std::string_view& rest) {
  const std::size_t space = line.find_first_of(" \t");
  verb = line.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : trimmed(line.substr(space));
}

}  // namespace

bool readPressScript(const std::string& path, PressOptions& out, std::string& error) {
  std::string text;
  std::string reason;
  const FileRead r = path == "-" ? read_to_end(STDIN_FILENO, text, kMaxScriptSize, reason)
                                 : read_regular_file(path, text, kMaxScriptSize, reason);
  if (r != FileRead::Ok) {
    error =
        path + ": " +
        (r == FileRead::TooLarge ? "larger than " + std::to_string(kMaxScriptSize >> 20) + " MB" : reason);
    return false;
  }
  // What the lines before the next press ask for.
  PressStep next;
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trimmed(std::string_view(text).substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
    const auto fail = [&](const std::string& why) {
      error = where + why;
      return false;
    };
    if (line.find('\0') != std::string_view::npos) return fail("a NUL byte: this is no script");
    std::string_view verb, rest;
    split(line, verb, rest);
    if (verb == "set") {
      const std::size_t eq = rest.find('=');
      if (eq == std::string_view::npos || eq == 0) return fail("set needs CONTROL=VALUE");
      next.sets.push_back(
          {std::string(trimmed(rest.substr(0, eq))), std::string(trimmed(rest.substr(eq + 1))), where});
    } else if (verb == "press") {
      if (rest.empty()) return fail("press needs a button (a handler name or a caption)");
      next.button = std::string(rest);
      next.where = where;
      // Fields set ahead of the first press are set before connecting, as on the command line.
      if (out.steps.empty()) {
        out.sets.insert(out.sets.end(), next.sets.begin(), next.sets.end());
        next.sets.clear();
      }
      out.steps.push_back(std::move(next));
      next = {};
    } else if (verb == "yes" || verb == "no") {
      if (!rest.empty()) return fail(std::string(verb) + " takes nothing after it");
      next.yes = verb == "yes";
      next.yesWhere = where;
    } else if (verb == "file") {
      if (rest.empty()) return fail("file needs a path");
      next.files.emplace_back(rest);
    } else {
      return fail("unknown line \"" + std::string(line.substr(0, 80)) +
                  "\" (set CONTROL=VALUE, press BUTTON, yes, no, file PATH or a # comment)");
    }
  }
  // After the last press: the fields go before the connection, as the command line's do; an
  // answer or a file would be asked for by nothing.
  out.sets.insert(out.sets.end(), next.sets.begin(), next.sets.end());
  if (out.steps.empty()) {
    error = path + ": no press line";
    return false;
  }
  return true;
}

}  // namespace fnstand::cli

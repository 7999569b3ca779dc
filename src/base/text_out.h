// Where text pieces go: the output channels implement it, tests record it. A piece may hold
// part of a line, a whole line or several; the receiver decides where lines end.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace fnstand {

class TextOut {
 public:
  virtual ~TextOut() = default;
  virtual void write(std::string_view piece) = 0;
  // False when the receiver drops everything (logging switched off): callers may skip formatting.
  virtual bool enabled() const { return true; }
  // False when the receiver keeps its lines but not the drive link's frame traces (the label,
  // request and answer dumps of every command): the command line's --quiet.
  virtual bool traceFrames() const { return enabled(); }

  // printf rules, single-byte text.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprintf(const char* format, va_list args);
};

// Formats with printf rules into a std::string.
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string string_vprintf(const char* format, va_list args);

// Collects everything written; for tests and for callers that need the text as a string.
class StringOut final : public TextOut {
 public:
  void write(std::string_view piece) override { text_.append(piece); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace fnstand

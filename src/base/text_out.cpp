#include "base/text_out.h"

#include <cstdio>

namespace fnstand {

std::string string_vprintf(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string string_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = string_vprintf(format, args);
  va_end(args);
  return s;
}

void TextOut::vprintf(const char* format, va_list args) {
  if (!enabled()) return;
  write(string_vprintf(format, args));
}

void TextOut::printf(const char* format, ...) {
  if (!enabled()) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

}  // namespace fnstand

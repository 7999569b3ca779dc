/*
 * Turns argument text into command codes, dates, numbers and server addresses. Each parser takes
 * the whole text or returns false, so trailing characters are an error. The numeric and date
 * parsers write their result only on success, which lets a caller keep a default in the same
 * variable. parseServer only splits the text and leaves the checking to ServerAddress::build.
 */
#include "arguments.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include "app/local_time.h"
#include "base/hex.h"

namespace fnstand::cli {

bool parseCommandCode(std::string_view text, std::uint8_t& code) {
  // "0x30" and "30h" both become "30". A bare "0x" is too short to lose its prefix and then fails
  // on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
  if (text.empty() || text.size() > 2) return false;
  unsigned v = 0;
  for (char c : text) {
    const int d = hexDigitValue(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  code = static_cast<std::uint8_t>(v);
  return true;
}

bool parseDateTime(std::string_view text, DriveDateTime& out) {
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':')
    return false;
  auto number = [&](std::size_t at, std::size_t digits, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  CivilDate date;
  int hour = 0, minute = 0;
  if (!number(0, 4, date.year) || !number(5, 2, date.month) || !number(8, 2, date.day) ||
      !number(11, 2, hour) || !number(14, 2, minute))
    return false;
  // The upper bound keeps year - 2000 within one byte: 2255 gives 255.
  if (date.year < 2000 || date.year > 2255 || !validCivil(date) || hour > 23 || minute > 59) return false;
  out = {static_cast<std::uint8_t>(date.year - 2000), static_cast<std::uint8_t>(date.month),
         static_cast<std::uint8_t>(date.day), static_cast<std::uint8_t>(hour),
         static_cast<std::uint8_t>(minute)};
  return true;
}

bool parseNumber(const char* text, std::uint32_t& value) {
  // strtoul would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
  // first character must be a digit.
  if (!text || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  // Where unsigned long has 64 bits, 4294967296 sets no errno; the explicit bound rejects it.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFul) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool parseWidth(const char* text, int& width) {
  std::uint32_t v = 0;
  if (!parseNumber(text, v) || v < 16 || v > 40) return false;
  width = static_cast<int>(v);
  return true;
}

bool parseServer(std::string_view text, ServerAddress& out, std::string& problem) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    problem = "HOST:PORT expected\n";
    return false;
  }
  const std::string_view host = text.substr(0, colon);
  ServerAddressTexts texts{{}, {}, text.substr(colon + 1)};
  // Four dot-separated groups of digits are the octets; a name may hold dots and digits too.
  std::array<std::string_view, 4> octets{};
  std::size_t count = 0, start = 0;
  bool digits = true;
  // Runs one step past the end so that the last group, which no dot follows, is stored too.
  for (std::size_t i = 0; i <= host.size() && digits; ++i) {
    if (i == host.size() || host[i] == '.') {
      if (i == start || count == 4) {
        digits = false;
        break;
      }
      octets[count++] = host.substr(start, i - start);
      start = i + 1;
    } else if (host[i] < '0' || host[i] > '9') {
      digits = false;
    }
  }
  if (digits && count == 4)
    texts.ip = octets;
  else
    texts.url = host;
  return ServerAddress::build(texts, out, problem) == rc::Ok;
}

}  // namespace fnstand::cli

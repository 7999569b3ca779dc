/*
 * Converts between cp1251 and UTF-8 at run time. UTF-8 input goes through the header's
 * decode_utf8() and byte_of(), the pair the compile-time literals also use, so both agree on which
 * characters have a cp1251 byte.
 */
#include "base/cp1251.h"

namespace fnstand {

namespace {

// U+0410 takes the two-byte form: 0410h >> 6 is 10h, giving D0h, and the low six bits, 10h, give
// 90h.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string utf8_from_cp1251(std::string_view cp1251) {
  std::string out;
  out.reserve(cp1251.size() * 2);
  for (char c : cp1251) {
    const auto b = static_cast<unsigned char>(c);
    char32_t cp;
    if (b < 0x80)
      cp = b;
    else if (b >= 0xC0)
      cp = 0x0410 + (b - 0xC0);
    else
      cp = cp1251_detail::kHigh[b - 0x80];
    // Zero in kHigh marks the unassigned byte, so 98h becomes U+FFFD while a real NUL byte stays
    // NUL.
    append_utf8(out, cp == 0 && b != 0 ? 0xFFFD : cp);
  }
  return out;
}

std::string cp1251_from_utf8(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Moves `i` on by at least one byte even when the sequence is malformed, so the loop ends. A
    // byte that breaks a sequence is read again: D0h 41h gives the replacement, then 'A'.
    const char32_t cp = cp1251_detail::decode_utf8(utf8.data(), utf8.size(), i);
    const int b = cp == 0xFFFFFFFF ? -1 : cp1251_detail::byte_of(cp);
    out.push_back(b < 0 ? replacement : static_cast<char>(b));
  }
  return out;
}

bool cp1251_from_utf8_exact(std::string_view utf8, std::string& out) {
  // Emptied before the input is read, so `utf8` must not be a view of `out`.
  out.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = cp1251_detail::decode_utf8(utf8.data(), utf8.size(), i);
    const int b = cp == 0xFFFFFFFF ? -1 : cp1251_detail::byte_of(cp);
    if (b < 0) return false;
    out.push_back(static_cast<char>(b));
  }
  return true;
}

// Empty input passes, and so does well-formed text that cp1251 cannot hold.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size())
    if (cp1251_detail::decode_utf8(bytes.data(), bytes.size(), i) == 0xFFFFFFFF) return false;
  return true;
}

}  // namespace fnstand

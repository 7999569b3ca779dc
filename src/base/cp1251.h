// Text in memory is code page 1251, so widths and byte layouts match the drive's and the files'.
// Source files are UTF-8: Russian literals are written with the _cp suffix and converted to
// cp1251 at compile time; UTF-8 appears only at the terminal and the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fnstand {

namespace cp1251_detail {

// Unicode code points of cp1251 bytes 80h-BFh (C0h-FFh are U+0410-U+044F); 0 = unassigned (98h).
inline constexpr char32_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// cp1251 byte of a code point, or -1 when cp1251 has none.
constexpr int byte_of(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x0410 + 0xC0);
  for (int i = 0; i < 64; ++i)
    if (kHigh[i] == cp && cp != 0) return 0x80 + i;
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFFFFFF for a malformed sequence.
constexpr char32_t decode_utf8(const char* s, std::size_t n, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFFFFFF;
  }
  if (i + extra >= n) {  // truncated sequence
    i = n;
    return 0xFFFFFFFF;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      i += k;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  const char32_t min[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFF;
  return cp;
}

}  // namespace cp1251_detail

// A UTF-8 string literal converted to cp1251 at compile time. A character that cp1251 cannot
// hold makes the program ill-formed, so a typo in a Russian text is a compile error.
template <std::size_t N>
struct Cp1251Literal {
  char text[N]{};
  std::size_t size = 0;

  consteval Cp1251Literal(const char (&utf8)[N]) {
    std::size_t i = 0;
    const std::size_t n = N - 1;  // without the literal's terminator
    while (i < n) {
      const char32_t cp = cp1251_detail::decode_utf8(utf8, n, i);
      const int b = cp == 0xFFFFFFFF ? -1 : cp1251_detail::byte_of(cp);
      if (b < 0) throw "character outside code page 1251";
      text[size++] = static_cast<char>(b);
    }
    text[size] = '\0';
  }
  constexpr std::string_view view() const { return {text, size}; }
};

inline namespace literals {

// "Подключить"_cp is a NUL-terminated cp1251 text with static storage.
template <Cp1251Literal L>
constexpr const char* operator""_cp() {
  return L.text;
}

// "Подключить"_cpv is the same text as a std::string_view (embedded NULs kept).
template <Cp1251Literal L>
constexpr std::string_view operator""_cpv() {
  return L.view();
}

}  // namespace literals

// Boundary conversions. cp1251 -> UTF-8 is total (the one unassigned byte 98h becomes U+FFFD).
std::string utf8_from_cp1251(std::string_view cp1251);

// UTF-8 -> cp1251; characters cp1251 lacks and malformed sequences become `replacement`.
std::string cp1251_from_utf8(std::string_view utf8, char replacement = '?');

// UTF-8 -> cp1251 when every character has a cp1251 byte; false for the first that has none
// (or a malformed sequence), `out` then holds the text before it.
bool cp1251_from_utf8_exact(std::string_view utf8, std::string& out);

// True when the bytes are well-formed UTF-8 (pure ASCII included).
bool is_valid_utf8(std::string_view bytes);

}  // namespace fnstand

#include "tlv/tlv.h"

namespace fnstand {

namespace {

struct CodePair {
  unsigned char cp1251;
  unsigned char cp866;
};

// The letters outside А-я that the drive's code page holds: Ё, ё and № at their cp866 places,
// the Ukrainian, Belarusian and Serbian letters in B0h-C1h. Everything else of 80h-BFh
// (quotes, dashes, the euro) has no place and goes to the drive as a space.
constexpr CodePair kPairs[] = {
    {0xA8, 0xF0}, {0xB8, 0xF1}, {0xA3, 0xB0}, {0xBC, 0xB1}, {0xB2, 0xB2}, {0xB3, 0xB3}, {0xBD, 0xB4},
    {0xBE, 0xB5}, {0xAA, 0xB6}, {0xBA, 0xB7}, {0xAF, 0xB8}, {0xBF, 0xB9}, {0xA1, 0xBA}, {0xA2, 0xBB},
    {0x8D, 0xBC}, {0x9D, 0xBD}, {0xA5, 0xBE}, {0xB4, 0xBF}, {0x8E, 0xC0}, {0x9E, 0xC1}, {0xB9, 0xFC},
};

unsigned char to_866(unsigned char c) {
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xEF) return static_cast<unsigned char>(c - 0x40);
  if (c >= 0xF0) return static_cast<unsigned char>(c - 0x10);
  for (const CodePair& p : kPairs)
    if (p.cp1251 == c) return p.cp866;
  return 0x20;
}

unsigned char to_1251(unsigned char c) {
  if (c < 0x80) return c;
  if (c <= 0xAF) return static_cast<unsigned char>(c + 0x40);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<unsigned char>(c + 0x10);
  for (const CodePair& p : kPairs)
    if (p.cp866 == c) return p.cp1251;
  return 0x20;
}

template <unsigned char (*Map)(unsigned char)>
std::size_t convert(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[i] = static_cast<char>(Map(static_cast<unsigned char>(src[i])));
  return i;
}

template <unsigned char (*Map)(unsigned char)>
std::string convert(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(convert<Map>(out.data(), text.data(), text.size()));
  return out;
}

}  // namespace

std::size_t cp1251_to_cp866(char* dst, const char* src, std::size_t n) {
  return convert<to_866>(dst, src, n);
}
std::size_t cp866_to_cp1251(char* dst, const char* src, std::size_t n) {
  return convert<to_1251>(dst, src, n);
}
std::string cp1251_to_cp866(std::string_view text) {
  return convert<to_866>(text);
}
std::string cp866_to_cp1251(std::string_view text) {
  return convert<to_1251>(text);
}

}  // namespace fnstand

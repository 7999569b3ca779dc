#include "base/hex.h"

namespace fnstand {

char hexDigit(unsigned value, HexCase letters) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  return (letters == HexCase::Upper ? kUpper : kLower)[value & 0x0F];
}

void appendHex(std::string& out, const std::uint8_t* bytes, std::size_t count, const HexLayout& layout) {
  out.reserve(out.size() + count * (layout.separator != 0 ? 3 : 2) +
              (layout.perLine != 0 ? count / layout.perLine * layout.lineBreak.size() : 0));
  for (std::size_t i = 0; i < count; ++i) {
    if (layout.perLine != 0 && i > 0 && i % layout.perLine == 0) out.append(layout.lineBreak);
    if (layout.separator != 0) out.push_back(layout.separator);
    out.push_back(hexDigit(bytes[i] >> 4, layout.letters));
    out.push_back(hexDigit(bytes[i], layout.letters));
  }
}

std::string hexString(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string s;
  HexLayout layout;
  layout.letters = letters;
  appendHex(s, bytes.data(), bytes.size(), layout);
  return s;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HexParseError parseHex(std::string_view text, std::vector<std::uint8_t>& out, const HexSyntax& syntax) {
  HexParseError e;
  int high = -1;
  bool comment = false;
  for (const char c : text) {
    if (c == '\n') {
      ++e.line;
      comment = false;
    }
    if (comment) continue;
    if (syntax.comments && c == '#') {
      comment = true;
      continue;
    }
    if (syntax.separators.find(c) != std::string_view::npos) {
      if (high >= 0) {
        e.kind = HexParseError::Kind::HalfByte;
        return e;
      }
      continue;
    }
    const int v = hexDigitValue(c);
    if (v < 0) {
      e.kind = HexParseError::Kind::NotADigit;
      return e;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) e.kind = HexParseError::Kind::HalfByteAtEnd;
  return e;
}

}  // namespace fnstand

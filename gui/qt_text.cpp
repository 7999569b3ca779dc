/*
 * Converts text between cp1251 and QString, by way of UTF-8 for single strings and through a
 * lookup table for the bulk appends.
 */
#include "qt_text.h"

#include <QByteArray>

#include "base/cp1251.h"

namespace fnstand::gui {

QString fromCp(std::string_view cp1251) {
  const std::string utf8 = utf8_from_cp1251(cp1251);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

namespace {

struct Utf16Table {
  char16_t unit[256];
  constexpr Utf16Table() : unit() {
    for (int b = 0; b < 0x80; ++b) unit[b] = static_cast<char16_t>(b);
    for (int b = 0x80; b < 0xC0; ++b) {
      const char32_t cp = cp1251_detail::kHigh[b - 0x80];
      unit[b] = cp == 0 ? u'\uFFFD' : static_cast<char16_t>(cp);
    }
    // The Cyrillic letters lie in the same order in both sets: 0xC0 gives U+0410 and 0xFF gives
    // U+044F.
    for (int b = 0xC0; b < 0x100; ++b) unit[b] = static_cast<char16_t>(0x0410 + b - 0xC0);
  }
};
constexpr Utf16Table kUtf16;

}  // namespace

void appendFromCp(QString& out, std::string_view cp1251) {
  const qsizetype start = out.size();
  // Room for the longest case, one unit a byte; skipped carriage returns leave a tail that
  // truncate() cuts off.
  out.resize(start + static_cast<qsizetype>(cp1251.size()));
  QChar* to = out.data() + start;
  for (const char c : cp1251) {
    if (c == '\r') continue;
    *to++ = QChar(kUtf16.unit[static_cast<unsigned char>(c)]);
  }
  out.truncate(to - out.constData());
}

std::string toCp(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return cp1251_from_utf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace fnstand::gui

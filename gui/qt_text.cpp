#include "qt_text.h"

#include <QByteArray>

#include "base/cp1251.h"

namespace fnstand::gui {

QString fromCp(std::string_view cp1251) {
  const std::string utf8 = utf8_from_cp1251(cp1251);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toCp(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return cp1251_from_utf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace fnstand::gui

// The boundary between the model's cp1251 text and Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace fnstand::gui {

QString fromCp(std::string_view cp1251);
// Appends cp1251 text to `out` in one pass, without carriage returns: the panes convert whole
// runs of lines at once, so no intermediate UTF-8 copy per line.
void appendFromCp(QString& out, std::string_view cp1251);
// Characters outside cp1251 become '?', as the drive and the settings file could not hold them.
std::string toCp(const QString& text);

}  // namespace fnstand::gui

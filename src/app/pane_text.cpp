#include "app/pane_text.h"

namespace fnstand {

void PaneText::appendLine(std::string_view line) {
  entries_.emplace_back(line);
  if (observer_) observer_(line, false);
}

void PaneText::clear() {
  entries_.clear();
  if (observer_) observer_({}, true);
}

std::string PaneText::text(std::string_view eol) const {
  std::string out;
  for (const std::string& entry : entries_) {
    // A text file cannot hold the drawn code: its text stands in for it.
    std::string_view qr;
    if (qrPayload(entry, qr)) {
      out.append(qr);
      out.append(eol);
      continue;
    }
    for (std::size_t i = 0; i < entry.size(); ++i) {
      const char c = entry[i];
      if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') continue;
      if (c == '\n')
        out.append(eol);
      else
        out.push_back(c);
    }
    out.append(eol);
  }
  return out;
}

}  // namespace fnstand

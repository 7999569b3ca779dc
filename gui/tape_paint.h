// Drawing the tape on a Qt paint device: the PDF writer, a printer.
#pragma once

#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QString>
#include <string>
#include <vector>

namespace fnstand::gui {

// Lays the tape out for a device: the height it needs, in device units, and paints it from the
// top, on a new page where one of `pageHeight` units is full (0: all on one page).
class TapePainter {
 public:
  TapePainter(const std::vector<std::string>& entries, int width, QPaintDevice& device);
  double height() const;
  void paint(QPainter& painter, QPagedPaintDevice* pages, double pageHeight);

 private:
  double qrSide() const;

  const std::vector<std::string>& entries_;
  int width_;
  QFont font_;
  double mm_;  // device units a millimetre
  double lineHeight_;
};

// The memo and tape font: fixed pitch with Cyrillic (Liberation Mono stands in for Courier New).
QFont memoFont();

// A QR entry's code as lines of half-block characters, two module rows a character row, for a
// text pane in a fixed-pitch font; an empty string when the text cannot be encoded.
QString qrBlockText(std::string_view payload);

}  // namespace fnstand::gui

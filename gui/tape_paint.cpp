/*
 * Lays out tape entries on any paint device and turns QR codes into block characters for text
 * panes. The constructor fits the font to the device; height() and paint() then step down the
 * entries with the same two heights, one for a text line and one for a QR code. These must stay
 * equal in both, because a page sized by height() has to hold all that paint() draws.
 */
#include "tape_paint.h"

#include <QFontMetricsF>
#include <algorithm>

#include "output/pane.h"
#include "qr_code.h"
#include "qt_text.h"
#include "tape_pdf.h"

namespace fnstand::gui {

namespace {

constexpr double kCellMm = 1.5;
constexpr double kSideMarginMm = 4.0;
constexpr double kEndMarginMm = 3.0;
constexpr double kQrMaxMm = 30.0;
constexpr int kQuietModules = 4;  // the light border a scanner needs round the code

}  // namespace

QFont memoFont() {
  QFont font;
  font.setFamilies(
      {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(9);
  return font;
}

double tapePageWidthMm(int width) {
  return width * kCellMm + 2 * kSideMarginMm;
}

// Keeps a reference to `entries`, so the caller's vector must outlive the painter. Measurements
// hold for `device` alone; painting goes to that same device.
TapePainter::TapePainter(const std::vector<std::string>& entries, int width, QPaintDevice& device)
    : entries_(entries), width_(width), font_(memoFont()), mm_(device.logicalDpiX() / 25.4) {
  // One character a cell of the tape, whatever the font's own advance.
  font_.setPointSizeF(10.0);
  const double advance = QFontMetricsF(font_, &device).horizontalAdvance(QLatin1Char('0'));
  // The advance grows in proportion to the point size, so one trial at 10 points gives the right
  // size. At 300 dpi a cell is about 17.7 units; a trial advance of 25 units gives about 7.1
  // points.
  if (advance > 0) font_.setPointSizeF(10.0 * kCellMm * mm_ / advance);
  lineHeight_ = QFontMetricsF(font_, &device).lineSpacing();
}

double TapePainter::qrSide() const {
  // 32 characters make 48 mm, so the 30 mm limit applies; a tape of 19 characters gets a code of
  // 28.5 mm.
  return std::min(width_ * kCellMm, kQrMaxMm) * mm_;
}

double TapePainter::height() const {
  double h = 2 * kEndMarginMm * mm_;
  for (const std::string& entry : entries_) {
    std::string_view payload;
    h += qrPayload(entry, payload) ? qrSide() : lineHeight_;
  }
  return h;
}

void TapePainter::paint(QPainter& painter, QPagedPaintDevice* pages, double pageHeight) {
  painter.setFont(font_);
  painter.setPen(Qt::black);
  const QFontMetricsF metrics(font_, painter.device());
  const double left = kSideMarginMm * mm_;
  double y = kEndMarginMm * mm_;
  for (const std::string& entry : entries_) {
    std::string_view payload;
    const bool qr = qrPayload(entry, payload);
    const double h = qr ? qrSide() : lineHeight_;
    // The last condition keeps an entry that is already at the top of a page there: one taller
    // than the page would otherwise only leave a blank page before it.
    if (pages != nullptr && pageHeight > 0 && y + h > pageHeight - kEndMarginMm * mm_ &&
        y > kEndMarginMm * mm_) {
      pages->newPage();
      y = kEndMarginMm * mm_;
    }
    if (qr) {
      const QrModules code = encodeQr(payload);
      if (code.size > 0) {
        const double side = qrSide();
        // The side includes the quiet border: a code of 25 modules divides it by 33, about 0.91 mm
        // each at 30 mm.
        const double module = side / (code.size + 2 * kQuietModules);
        const double x0 = left + (width_ * kCellMm * mm_ - side) / 2 + kQuietModules * module;
        const double y0 = y + kQuietModules * module;
        for (int row = 0; row < code.size; ++row)
          for (int col = 0; col < code.size; ++col)
            if (code.at(col, row))
              // A hair of overlap, so neighbouring modules print as one dark area.
              painter.fillRect(QRectF(x0 + col * module, y0 + row * module, module * 1.02, module * 1.02),
                               Qt::black);
      }
    } else {
      // drawText() takes the baseline, so the ascent is added to bring the line's top to y.
      painter.drawText(QPointF(left, y + metrics.ascent()), fromCp(entry));
    }
    // A code that could not be encoded still takes its height, as height() counted it.
    y += h;
  }
}

QString qrBlockText(std::string_view payload) {
  const QrModules code = encodeQr(payload);
  if (code.size == 0) return {};
  constexpr int quiet = 2;
  const int span = code.size + 2 * quiet;
  // Any position outside the code counts as light, which makes the border and also the missing
  // lower half of the last line.
  auto dark = [&code](int x, int y) {
    x -= quiet;
    y -= quiet;
    return x >= 0 && y >= 0 && x < code.size && y < code.size && code.at(x, y);
  };
  QString text;
  // 21 modules with the border make 25 rows, so 13 lines; the last line has just an upper half.
  for (int y = 0; y < span; y += 2) {
    if (!text.isEmpty()) text += QChar('\n');
    for (int x = 0; x < span; ++x) {
      const bool top = dark(x, y);
      const bool bottom = dark(x, y + 1);
      text += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(' ');
    }
  }
  return text;
}

}  // namespace fnstand::gui

/*
 * Renders the tape into a PDF held in memory. The entries are checked first, then the width is
 * settled, and then a TapePainter measures the tape so that the page can be given its exact length
 * before painting starts. `pdf` is assigned at the end, so a failure leaves it untouched.
 */
#include "tape_pdf.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <memory>

#include "output/pane.h"
#include "qr_code.h"
#include "tape_paint.h"

namespace fnstand::gui {

namespace {

// The command line has no application object; a PDF needs fonts but no screen.
std::unique_ptr<QGuiApplication> guiApplication() {
  if (QCoreApplication::instance() != nullptr) return nullptr;
  // QGuiApplication keeps references to argc and argv for its whole life, so they are static and
  // not locals.
  static char name[] = "fnstand-cli";
  static char platform[] = "-platform";
  static char offscreen[] = "offscreen";
  static char* argv[] = {name, platform, offscreen, nullptr};
  static int argc = 3;
  return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace

ResultCode tapePdf(const std::vector<std::string>& entries, int width, std::string& pdf, std::string& error) {
  for (const std::string& entry : entries) {
    std::string_view payload;
    // TapePainter would leave a blank gap for such a code without reporting it, so it is refused
    // before anything is drawn.
    if (qrPayload(entry, payload) && encodeQr(payload).size == 0) {
      error = "the QR code text cannot be encoded: " + std::string(payload);
      return rc::FileFormat;
    }
  }
  // Lines printed at a wider tape before the width was changed still fit the page.
  for (const std::string& entry : entries) {
    std::string_view payload;
    // From a width of 32, a line of 36 characters widens the tape to 36, and one of 50 widens it
    // to 40.
    if (!qrPayload(entry, payload) && static_cast<int>(entry.size()) > width)
      width = std::min(static_cast<int>(entry.size()), 40);
  }
  // Declared before the writer and the painter so that it is destroyed after them; null when the
  // process already has an application.
  const std::unique_ptr<QGuiApplication> app = guiApplication();
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("fnstand"));
    writer.setTitle(QStringLiteral("Tape"));
    // The resolution must be set by now, as the painter takes its scale from the writer.
    TapePainter tape(entries, width, writer);
    // Device units to millimetres: 1181 units at 300 dpi are about 100 mm.
    const double heightMm = tape.height() * 25.4 / writer.resolution();
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(tapePageWidthMm(width), heightMm), QPageSize::Millimeter, QString(),
                                 QPageSize::ExactMatch));
    QPainter painter;
    if (!painter.begin(&writer)) {
      error = "the PDF writer did not start";
      return rc::FileIo;
    }
    // No page device and no page height: the single page is as long as the tape, so nothing
    // breaks.
    tape.paint(painter, nullptr, 0);
    painter.end();
  }
  // Read after the block has closed the writer, when the document is complete.
  pdf.assign(buffer.data().constData(), static_cast<std::size_t>(buffer.data().size()));
  return rc::Ok;
}

}  // namespace fnstand::gui

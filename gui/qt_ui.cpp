/*
 * Carries out the handlers' requests to the user with Qt's modal dialogs and by changing widgets
 * of one window. Texts arrive in cp1251 and pass through fromCp() or boxText(); chosen paths go
 * back as file name bytes instead. Widgets are looked up by object name at each call, so a name
 * the window does not have is silently passed over. The window is held by a QPointer, which turns
 * null when the window is destroyed.
 */
#include "qt_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QTabWidget>

#include "qt_text.h"
#include "tape_paint.h"

namespace fnstand::gui {

namespace {

QMessageBox::Icon qtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error:
      return QMessageBox::Critical;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// The file system's own encoding, not cp1251: the bytes must name the same file when they are used
// to open it.
std::string pathBytes(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

// Qt wants the patterns apart by spaces: "Logs|*.txt;*.log" becomes "Logs (*.txt *.log)". A filter
// without a bar is passed on as it is.
QString qtFilter(std::string_view filter) {
  const auto bar = filter.find('|');
  if (bar == std::string_view::npos) return fromCp(filter);
  const QString description = fromCp(filter.substr(0, bar));
  const QString pattern = fromCp(filter.substr(bar + 1)).replace(QChar(';'), QChar(' '));
  return description + QStringLiteral(" (") + pattern + QChar(')');
}

QString boxText(std::string_view cp1251) {
  QString text = fromCp(cp1251);
  text.remove(QChar('\r'));
  return text;
}

void QtUi::messageBox(std::string_view title, std::string_view text, BoxIcon icon) {
  QMessageBox box(qtIcon(icon), fromCp(title), boxText(text), QMessageBox::Ok, window_);
  // Without this Qt guesses the format, and a text that looks like HTML would be rendered instead
  // of shown literally.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool QtUi::askYesNo(std::string_view title, std::string_view text) {
  QMessageBox box(QMessageBox::Question, fromCp(title), boxText(text), QMessageBox::Yes | QMessageBox::No,
                  window_);
  box.setTextFormat(Qt::PlainText);
  // Enter pressed without reading declines; nothing but Yes gives true.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

bool QtUi::openFileDialog(const FileDialog& dialog, std::string& path) {
  const QString chosen =
      QFileDialog::getOpenFileName(window_, QString(), fromCp(dialog.defaultName), qtFilter(dialog.filter));
  // An empty name means the dialog was cancelled; `path` then keeps what the caller had in it.
  if (chosen.isEmpty()) return false;
  path = pathBytes(chosen);
  return true;
}

bool QtUi::saveFileDialog(const FileDialog& dialog, std::string& path) {
  const QString chosen =
      QFileDialog::getSaveFileName(window_, QString(), fromCp(dialog.defaultName), qtFilter(dialog.filter));
  if (chosen.isEmpty()) return false;
  path = pathBytes(chosen);
  return true;
}

bool QtUi::folderDialog(std::string_view prompt, std::string& path) {
  const QString chosen = QFileDialog::getExistingDirectory(window_, fromCp(prompt));
  if (chosen.isEmpty()) return false;
  path = pathBytes(chosen);
  return true;
}

void QtUi::selectPage(std::string_view notebook, int index) {
  if (!window_) return;
  auto* tabs = window_->findChild<QTabWidget*>(QString::fromLatin1(notebook.data(), notebook.size()));
  // An index outside the notebook leaves the current page as it is.
  if (tabs && index >= 0 && index < tabs->count()) tabs->setCurrentIndex(index);
}

void QtUi::setProgress(int percent) {
  if (!window_) return;
  if (auto* bar = window_->findChild<QProgressBar*>(QStringLiteral("ProgressBarMain")))
    bar->setValue(std::clamp(percent, 0, 100));
}

void QtUi::setClipboard(std::string_view text) {
  QApplication::clipboard()->setText(fromCp(text));
}

void QtUi::setTitle(std::string_view title) {
  if (window_) window_->setWindowTitle(fromCp(title));
}

}  // namespace fnstand::gui

namespace fnstand::gui {

ResultCode QtUi::printTape(const std::vector<std::string>& entries, int width) {
  QPrinter printer;
  QPrintDialog dialog(&printer, window_);
  // Cancelling is the operator's choice and not an error, hence Ok.
  if (dialog.exec() != QDialog::Accepted) return rc::Ok;
  // Built after the dialog, since the constructor measures the font at the printer's resolution,
  // which the dialog's settings may change.
  TapePainter tape(entries, width, printer);
  QPainter painter;
  if (!painter.begin(&printer)) return rc::NoPrintDevice;
  tape.paint(painter, &printer, printer.pageRect(QPrinter::DevicePixel).height());
  painter.end();
  return rc::Ok;
}

void QtUi::setEnabled(std::string_view control, bool on) {
  if (!window_) return;
  if (auto* w = window_->findChild<QWidget*>(
          QString::fromLatin1(control.data(), static_cast<qsizetype>(control.size()))))
    w->setEnabled(on);
}

void QtUi::setHint(std::string_view control, std::string_view text) {
  if (!window_) return;
  if (auto* w = window_->findChild<QWidget*>(
          QString::fromLatin1(control.data(), static_cast<qsizetype>(control.size()))))
    w->setToolTip(fromCp(text));
}

}  // namespace fnstand::gui

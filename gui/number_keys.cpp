#include "number_keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/receipt_page.h"

namespace fnstand::gui {

bool NumberKeys::eventFilter(QObject* watched, QEvent* event) {
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (!edit) return QObject::eventFilter(watched, event);
  const std::string name = edit->objectName().toStdString();
  if (event->type() == QEvent::FocusOut) {
    onExit_(name);
    return QObject::eventFilter(watched, event);
  }
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const NumberFilter filter = numberFilterOf(name);
  const QString typed = static_cast<QKeyEvent*>(event)->text();
  // Editing and moving keys (no text, or a control character) work as usual.
  if (filter == NumberFilter::None || typed.isEmpty() || typed.at(0).unicode() < 0x20 ||
      typed.at(0).unicode() == 0x7F)
    return QObject::eventFilter(watched, event);
  const QChar c = typed.at(0);
  const char key = c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\0';
  // The number fields hold ASCII only.
  const std::string text = edit->text().toLatin1().toStdString();
  const auto caret = static_cast<std::size_t>(edit->cursorPosition());
  KeyEdit e;
  if (filter == NumberFilter::Money)
    e = moneyKeyPress(text, caret, key);
  else if (filter == NumberFilter::Quantity)
    e = quantityKeyPress(text, caret, key);
  else
    e = digitKeyPress(text, caret, key);
  if (e.text != text) {
    const QString shown = QString::fromLatin1(e.text.data(), static_cast<qsizetype>(e.text.size()));
    edit->setText(shown);
    // As the operator's own edit: the field takes it and its change handler reformats it.
    Q_EMIT edit->textEdited(shown);
  }
  edit->setCursorPosition(static_cast<int>(std::min<std::size_t>(e.caret, edit->text().size())));
  return true;
}

}  // namespace fnstand::gui

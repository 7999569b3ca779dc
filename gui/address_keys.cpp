/*
 * Turns key presses on a line edit into toolkit-independent keys, asks filterKey for a verdict and
 * carries it out on the edit. Nothing is remembered between keys: the rule and the next field both
 * come from the edit's objectName, so that name must be the field's name. Returning false passes
 * the key on to the edit, true swallows it.
 */
#include "address_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include "app/key_filters.h"

namespace fnstand::gui {

namespace {

// Sets c for Key::Character only; a dot has a key of its own and leaves c at 0.
Key keyOf(const QKeyEvent& e, char& c) {
  c = 0;
  switch (e.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return Key::Enter;
    case Qt::Key_Tab:
      return Key::Tab;
    case Qt::Key_Backspace:
      return Key::Backspace;
    default:
      break;
  }
  const QString text = e.text();
  if (text == QStringLiteral(".")) return Key::Dot;
  if (text.size() == 1 && text[0].unicode() < 0x80 && text[0].isPrint()) {
    c = static_cast<char>(text[0].unicode());
    return Key::Character;
  }
  return Key::Other;
}

bool modifierOnly(const QKeyEvent& e) {
  switch (e.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool AddressKeys::eventFilter(QObject* watched, QEvent* event) {
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (!edit || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Shift alone would otherwise reach the rules as Key::Other.
  if (modifierOnly(*key)) return false;
  const std::string name = edit->objectName().toStdString();
  const KeyFilter filter = keyFilterOf(name);
  // What a typed character acts on: the text without its selection, the character at the cursor.
  QString rest = edit->text();
  int cursor = edit->cursorPosition();
  if (edit->hasSelectedText()) {
    cursor = edit->selectionStart();
    // With "92" selected in "192", rest is "1" and cursor 1, so typing 5 is judged as "15".
    rest.remove(cursor, static_cast<int>(edit->selectedText().size()));
  }
  char c = 0;
  const Key k = keyOf(*key, c);
  QString typed = rest;
  if (k == Key::Character) typed.insert(cursor, QChar(c));
  const KeyOutcome out = filterKey(filter, name, rest.toStdString(), k, c, typed.toStdString());
  if (out.beep) QApplication::beep();
  if (out.clearFirst) edit->clear();
  if (out.setZeros) {
    edit->setText(QStringLiteral("000"));
    // setText does not emit textEdited, so listeners for operator edits are told by hand.
    Q_EMIT edit->textEdited(edit->text());
  }
  if (out.focusNext) {
    const QString next = QString::fromStdString(nextOctetField(name));
    // After the character is in: the event goes on to the edit first.
    QTimer::singleShot(0, edit, [edit, next] {
      if (QWidget* w = edit->window()->findChild<QLineEdit*>(next)) w->setFocus(Qt::TabFocusReason);
    });
  }
  if (out.accept) return false;
  return true;
}

}  // namespace fnstand::gui

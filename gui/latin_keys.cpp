#include "latin_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace fnstand::gui {

namespace {

struct KeyRow {
  quint32 keycode;  // X keycode (evdev scan code + 8)
  char plain;
  char shifted;
};

// The US layout by key position.
constexpr KeyRow kUsKeys[] = {
    {10, '1', '!'},  {11, '2', '@'}, {12, '3', '#'}, {13, '4', '$'}, {14, '5', '%'},  {15, '6', '^'},
    {16, '7', '&'},  {17, '8', '*'}, {18, '9', '('}, {19, '0', ')'}, {20, '-', '_'},  {21, '=', '+'},
    {24, 'q', 'Q'},  {25, 'w', 'W'}, {26, 'e', 'E'}, {27, 'r', 'R'}, {28, 't', 'T'},  {29, 'y', 'Y'},
    {30, 'u', 'U'},  {31, 'i', 'I'}, {32, 'o', 'O'}, {33, 'p', 'P'}, {34, '[', '{'},  {35, ']', '}'},
    {38, 'a', 'A'},  {39, 's', 'S'}, {40, 'd', 'D'}, {41, 'f', 'F'}, {42, 'g', 'G'},  {43, 'h', 'H'},
    {44, 'j', 'J'},  {45, 'k', 'K'}, {46, 'l', 'L'}, {47, ';', ':'}, {48, '\'', '"'}, {49, '`', '~'},
    {51, '\\', '|'}, {52, 'z', 'Z'}, {53, 'x', 'X'}, {54, 'c', 'C'}, {55, 'v', 'V'},  {56, 'b', 'B'},
    {57, 'n', 'N'},  {58, 'm', 'M'}, {59, ',', '<'}, {60, '.', '>'}, {61, '/', '?'},
};

// The Russian layout's letters on the same keys, for events without a keycode.
struct LetterRow {
  char16_t russian;
  char latin;
};
constexpr LetterRow kRussianLetters[] = {
    {u'й', 'q'}, {u'ц', 'w'}, {u'у', 'e'}, {u'к', 'r'}, {u'е', 't'}, {u'н', 'y'}, {u'г', 'u'},  {u'ш', 'i'},
    {u'щ', 'o'}, {u'з', 'p'}, {u'х', '['}, {u'ъ', ']'}, {u'ф', 'a'}, {u'ы', 's'}, {u'в', 'd'},  {u'а', 'f'},
    {u'п', 'g'}, {u'р', 'h'}, {u'о', 'j'}, {u'л', 'k'}, {u'д', 'l'}, {u'ж', ';'}, {u'э', '\''}, {u'я', 'z'},
    {u'ч', 'x'}, {u'с', 'c'}, {u'м', 'v'}, {u'и', 'b'}, {u'т', 'n'}, {u'ь', 'm'}, {u'б', ','},  {u'ю', '.'},
    {u'ё', '`'}, {u'Й', 'Q'}, {u'Ц', 'W'}, {u'У', 'E'}, {u'К', 'R'}, {u'Е', 'T'}, {u'Н', 'Y'},  {u'Г', 'U'},
    {u'Ш', 'I'}, {u'Щ', 'O'}, {u'З', 'P'}, {u'Х', '{'}, {u'Ъ', '}'}, {u'Ф', 'A'}, {u'Ы', 'S'},  {u'В', 'D'},
    {u'А', 'F'}, {u'П', 'G'}, {u'Р', 'H'}, {u'О', 'J'}, {u'Л', 'K'}, {u'Д', 'L'}, {u'Ж', ':'},  {u'Э', '"'},
    {u'Я', 'Z'}, {u'Ч', 'X'}, {u'С', 'C'}, {u'М', 'V'}, {u'И', 'B'}, {u'Т', 'N'}, {u'Ь', 'M'},  {u'Б', '<'},
    {u'Ю', '>'}, {u'Ё', '~'}, {u'№', '#'},
};

}  // namespace

QChar latinFor(const QKeyEvent& event) {
  const QString text = event.text();
  if (text.size() != 1 || !text[0].isPrint()) return {};
  // By position first: the Russian layout moves punctuation too (Shift+7 is "?", "/" is ".").
  if (const quint32 code = event.nativeScanCode(); code != 0) {
    const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
    for (const KeyRow& row : kUsKeys) {
      if (row.keycode != code) continue;
      const QChar us(shift ? row.shifted : row.plain);
      return us == text[0] ? QChar() : us;
    }
  }
  if (text[0].unicode() < 0x80) return {};
  for (const LetterRow& row : kRussianLetters)
    if (row.russian == text[0].unicode()) return QChar(row.latin);
  return {};
}

bool LatinKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* edit = qobject_cast<QLineEdit*>(watched);
  // F8 types the group separator as the field writes it; the change handler sees it as an edit.
  if (edit && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F8) {
    edit->insert(QStringLiteral("\\u001d"));
    Q_EMIT edit->textEdited(edit->text());
    return true;
  }
  const QChar latin = edit ? latinFor(*static_cast<QKeyEvent*>(event)) : QChar();
  if (latin.isNull()) return QObject::eventFilter(watched, event);
  // The same key again, with the Latin text: the edit and its textEdited see a Latin character.
  auto* key = static_cast<QKeyEvent*>(event);
  QKeyEvent latinKey(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(),
                     key->nativeVirtualKey(), key->nativeModifiers(), QString(latin), key->isAutoRepeat(),
                     key->count());
  edit->removeEventFilter(this);
  QCoreApplication::sendEvent(edit, &latinKey);
  edit->installEventFilter(this);
  return true;
}

}  // namespace fnstand::gui

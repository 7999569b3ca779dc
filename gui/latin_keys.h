// The marking-code field takes Latin text whatever keyboard layout is active: a scanner types
// the code as key presses, and under a Russian layout those keys would arrive as Cyrillic. Keys
// are mapped by their position (the X keycode), or, where the platform gives none, by the
// Russian layout's character on that key. F8 inserts the group separator's escape "\u001d".
#pragma once

#include <QObject>
#include <QString>

class QKeyEvent;

namespace fnstand::gui {

class LatinKeys : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The US layout's character for a key event, or a null QChar when the event is Latin already
// or not a character key.
QChar latinFor(const QKeyEvent& event);

}  // namespace fnstand::gui

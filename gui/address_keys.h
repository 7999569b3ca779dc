// The key filters of the server address fields (IP octets and ports) on their line edits: the
// rules are the toolkit-independent ones of app/key_filters.h; this applies them to key events.
#pragma once

#include <QObject>

namespace fnstand::gui {

class AddressKeys : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace fnstand::gui

// The number fields of the "Чек" tab: their key filters (money, quantity, whole numbers) applied
// to the keys typed into the line edit, and the exit handler of a field run when it loses the
// focus ("EditCardPaymentExit" for "EditCardPayment").
#pragma once

#include <QObject>
#include <functional>
#include <string>

namespace fnstand::gui {

class NumberKeys : public QObject {
  Q_OBJECT
 public:
  // `onExit(field)` runs the field's exit handler; `onEdited(field)` tells the window that a
  // filtered key changed the field's text.
  NumberKeys(std::function<void(const std::string&)> onExit, QObject* parent)
      : QObject(parent), onExit_(std::move(onExit)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const std::string&)> onExit_;
};

}  // namespace fnstand::gui

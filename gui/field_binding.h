// Widgets for the field rows, kept in step with the field store both ways: an operator's edit
// goes into the store and runs the row's change handler; a change of the store (a handler, a
// timer, the settings file) is shown without running it again.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/fields.h"

namespace fnstand::gui {

class FieldBinding : public QObject {
  Q_OBJECT
 public:
  using Edited = std::function<void(const FieldDef&)>;

  FieldBinding(Fields& fields, Edited onEdited, QObject* parent = nullptr);
  ~FieldBinding() override;

  // The row's widget, objectName = the row's name. `caption` receives a label to put beside it,
  // or nullptr when the widget shows its caption itself (check boxes).
  QWidget* create(const FieldDef& def, QWidget* parent, QWidget** caption);
  QWidget* widget(std::string_view name) const;
  void showAll();

 private:
  void show(const FieldDef& def);
  void edited(const FieldDef& def);

  Fields& fields_;
  Edited onEdited_;
  int subscription_ = 0;
  std::unordered_map<std::string, QPointer<QWidget>> widgets_;
};

// Day numbers of the model (days since 1970-01-01) and Qt dates.
QDate dateFromDays(std::int64_t days);
std::int64_t daysFromDate(const QDate& date);

// The caption a row without one is shown with: its name without the widget kind prefix.
QString fallbackCaption(std::string_view name);

}  // namespace fnstand::gui

// The handler table: handler name (ButtonConnectClick) -> function over the context, the fields
// and the Ui. Front ends call handlers by name (or by their button's objectName or caption) and never do
// the work themselves. A handler returns its ResultCode for scripts; the window has reported it.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace fnstand {

class Context;
class Fields;
class Ui;

using HandlerFunction = ResultCode (*)(Context& ctx, Fields& fields, Ui& ui);

struct HandlerDef {
  const char* name;     // "ButtonCurrClick"
  const char* control;  // objectName of the control that fires it
  const char* caption;  // the control's caption (cp1251), "" for field change handlers
  HandlerFunction run;
  // The notebook page of its button (cp1251): a caption, or a path of captions ("Отчёты/Фискальные
  // отчёты") where a caption is used twice. nullptr for a change handler and for the buttons
  // outside the notebooks (connection bar, menu).
  const char* page = nullptr;
  const char* hint = nullptr;  // tool tip (cp1251)
};

using HandlerTable = std::span<const HandlerDef>;

class Handlers {
 public:
  explicit Handlers(std::initializer_list<HandlerTable> tables);
  explicit Handlers(const std::vector<HandlerTable>& tables);

  const HandlerDef* find(std::string_view name) const;
  // Every handler whose control has this caption: several pages share "Очистить" and "Сохранить".
  std::vector<const HandlerDef*> byCaption(std::string_view caption) const;
  // A handler name, else the objectName of exactly one button, else a caption that names exactly
  // one handler; nullptr otherwise.
  const HandlerDef* resolve(std::string_view nameOrCaption) const;
  const std::vector<const HandlerDef*>& all() const { return order_; }
  const std::vector<std::string_view>& duplicates() const { return duplicates_; }

 private:
  void add(HandlerTable table);
  std::vector<const HandlerDef*> order_;
  std::unordered_map<std::string_view, const HandlerDef*> byName_;
  std::vector<std::string_view> duplicates_;
};

}  // namespace fnstand

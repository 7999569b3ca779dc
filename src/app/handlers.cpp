/*
 * Collects handler tables into one list in table order and finds entries by name, control or
 * caption. The entries are kept as pointers and the names as views, so the tables must outlive the
 * object.
 */
#include "app/handlers.h"

namespace fnstand {

Handlers::Handlers(std::initializer_list<HandlerTable> tables) {
  for (HandlerTable t : tables) add(t);
}

Handlers::Handlers(const std::vector<HandlerTable>& tables) {
  for (HandlerTable t : tables) add(t);
}

void Handlers::add(HandlerTable table) {
  for (const HandlerDef& def : table) {
    // The first entry of a name wins. A later one is recorded in duplicates_ and stays out of
    // order_, so caption and control searches do not meet it either.
    if (!byName_.emplace(def.name, &def).second) {
      duplicates_.push_back(def.name);
      continue;
    }
    order_.push_back(&def);
  }
}

const HandlerDef* Handlers::find(std::string_view name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

std::vector<const HandlerDef*> Handlers::byCaption(std::string_view caption) const {
  std::vector<const HandlerDef*> out;
  if (caption.empty()) return out;
  for (const HandlerDef* def : order_)
    if (caption == def->caption) out.push_back(def);
  return out;
}

const HandlerDef* Handlers::resolve(std::string_view nameOrCaption) const {
  if (const HandlerDef* def = find(nameOrCaption)) return def;
  // A button's objectName (ButtonCloseActiv), as the window and its notes name it; change
  // handlers of fields have no caption and are not pressed this way.
  const HandlerDef* byControl = nullptr;
  int controls = 0;
  for (const HandlerDef* def : order_)
    if (def->caption[0] != '\0' && nameOrCaption == def->control) {
      byControl = def;
      ++controls;
    }
  if (controls == 1) return byControl;
  const auto matches = byCaption(nameOrCaption);
  // "Сохранить" on two pages gives two matches and therefore nullptr: an ambiguous caption presses
  // no button.
  return matches.size() == 1 ? matches.front() : nullptr;
}

}  // namespace fnstand

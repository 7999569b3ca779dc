#include "app/window_tables.h"

namespace fnstand {

std::vector<FieldTable> windowFieldTables() {
  return {connectionFields(), clockFields(),  outputPageFields(),
          statusFields(),     serverFields(), optionFields()};
}

const Handlers& windowHandlers() {
  static const Handlers handlers{outputPageHandlers(), clockHandlers(), settingsMenuHandlers()};
  return handlers;
}

}  // namespace fnstand

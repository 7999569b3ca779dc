#include "app/window_tables.h"

#include "app/commands_page.h"
#include "app/connection.h"

namespace fnstand {

std::vector<FieldTable> windowFieldTables() {
  return {connectionFields(), clockFields(),  outputPageFields(),   statusFields(),
          serverFields(),     optionFields(), commandsPageFields()};
}

const Handlers& windowHandlers() {
  static const Handlers handlers{outputPageHandlers(), clockHandlers(), settingsMenuHandlers(),
                                 commandsPageHandlers(), connectionHandlers()};
  return handlers;
}

}  // namespace fnstand

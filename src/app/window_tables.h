// Every field row and handler row of the window. A new control is one row in its group's table;
// a new group is one more table in window_tables.cpp.
#pragma once

#include <vector>

#include "app/fields.h"
#include "app/handlers.h"

namespace fnstand {

class Context;

// The window's caption; the title adds the settings path.
inline constexpr const char* kWindowCaption = "fnstand";

// The groups' tables (functions, so no table depends on another's static initialisation).
FieldTable connectionFields();
FieldTable clockFields();
FieldTable outputPageFields();
FieldTable statusFields();
FieldTable serverFields();
FieldTable optionFields();

HandlerTable outputPageHandlers();
HandlerTable clockHandlers();
HandlerTable settingsMenuHandlers();

std::vector<FieldTable> windowFieldTables();
// The output page's switches and tape width into the context (at start; afterwards their
// change handlers keep it in step).
void applyOutputSwitches(Context& ctx, const Fields& fields);
const Handlers& windowHandlers();

}  // namespace fnstand

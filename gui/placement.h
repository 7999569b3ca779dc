// Where the controls outside the notebooks sit: the connection bar, the status fields and the
// menu. Every other field and button names its notebook page in its own row (FieldDef::page,
// HandlerDef::page).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/cp1251.h"

namespace fnstand::gui {

enum class Region {
  ConnectionBar,
  Status,  // below the server notebook
  Menu,    // menu "Настройки"
};

struct Placement {
  const char* control;
  Region region;
};

// nullptr when the table does not place the control.
const Placement* findPlacement(std::string_view control);

// Where a control goes when nothing names its page.
inline constexpr std::string_view kFallbackPage = "Служебное"_cpv;

}  // namespace fnstand::gui

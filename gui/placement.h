// Where each control sits in the window. Field rows name their notebook page; this table places
// what has no page (the connection bar, the status fields, the menu) and the buttons, whose
// handler rows carry no page. A page is named by its caption, or by a path of captions
// ("Чек/Кассир") where a caption is used twice. cp1251, as in the field rows.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/cp1251.h"

namespace fnstand::gui {

enum class Region {
  ConnectionBar,
  Status,  // below the server notebook
  Menu,    // menu "Настройки"
  Page,    // a notebook page or a group on one
};

struct Placement {
  const char* control;
  Region region;
  const char* page = nullptr;  // Region::Page
};

// nullptr when the table does not place the control.
const Placement* findPlacement(std::string_view control);

// The page of a button the control table does not place, from its caption (cp1251): a drive
// command captioned with its code ("30h - ...") goes to "Команды", the captions of the tabs'
// buttons to their tabs. nullptr when the caption says nothing.
const char* pageForCaption(std::string_view caption);

// Where a control goes when nothing names its page.
inline constexpr std::string_view kFallbackPage = "Служебное"_cpv;

}  // namespace fnstand::gui

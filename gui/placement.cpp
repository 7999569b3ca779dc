/*
 * A fixed table ties control names to regions; the lookup walks it from the top for an exact,
 * case-sensitive match.
 */
#include "placement.h"

namespace fnstand::gui {

namespace {

using R = Region;

// clang-format off
const Placement kPlacements[] = {
    {"ConfigComboBox", R::ConnectionBar},
    {"ButtonConnect", R::ConnectionBar},
    {"ButtonDisconnect", R::ConnectionBar},
    {"CheckBoxAdapter", R::ConnectionBar},
    {"DatePicker", R::ConnectionBar},
    {"TimePicker", R::ConnectionBar},
    {"CheckBoxName", R::ConnectionBar},
    {"ButtonCurr", R::ConnectionBar},

    {"LabeledEditNoSendOFD", R::Status},
    {"LabeledEditNoSendISM", R::Status},

    {"MenuLoadFromFile", R::Menu},
    {"MenuSaveToNewFile", R::Menu},
    {"MenuSaveToCurrentFile", R::Menu},
};
// clang-format on

}  // namespace

// The result points into the static table, so it stays valid for the whole run and nobody frees
// it.
const Placement* findPlacement(std::string_view control) {
  for (const Placement& p : kPlacements)
    if (control == p.control) return &p;
  return nullptr;
}

}  // namespace fnstand::gui

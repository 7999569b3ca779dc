// The "Маркировка" tab of the receipt notebook: the code field with its kind label, identifier
// and code type ("Шаг 1"), the ISM request ("Шаг 2") and the drive's table of checked codes
// ("Шаг 3").
#pragma once

#include <cstdint>
#include <string>

#include "app/fields.h"
#include "app/handlers.h"
#include "marking/marking_code.h"

namespace fnstand {

// What the tab keeps for the receipt item: the current code (GS bytes restored) as last
// classified, and the drive's tag 2106 byte when the last code was accepted.
struct MarkingState {
  std::string code;
  MarkingCodeInfo info;
  bool accepted = false;
  std::uint8_t acceptedResult = 0;  // tag 2106
};

FieldTable markingPageFields();
HandlerTable markingPageHandlers();

}  // namespace fnstand

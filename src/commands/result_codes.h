// The program-wide texts of the ResultCode numbers (base/result.h). The error report prints
// them after "Error %u  "; the texts are the register's own, in cp1251, with the CR and LF
// that split them on the register's two-line display.
#pragma once

#include <cstddef>

#include "base/result.h"

namespace fnstand {

struct ResultCodeText {
  ResultCode code;
  const char* text;  // cp1251; "" for a code that has no text
};

// The rows in table order; a linear search from the first row, as the report does.
const ResultCodeText* result_code_table(std::size_t& count);

// Text of a code, "" when the code has no text or is not in the table. Never null.
const char* result_text(ResultCode code);

}  // namespace fnstand

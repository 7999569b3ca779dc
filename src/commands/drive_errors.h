// Texts of the drive's own status codes (the status byte of an error answer), and the lines
// the error report writes for a result and the drive status recorded with it.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "base/text_out.h"
#include "link/drive_link.h"

namespace fnstand {

// Text of a drive status code; a code the table lacks gets its closing row's text. Never null.
const char* drive_error_text(std::uint8_t status);

// The drive part of the report after an operator action:
//   "Error %u  %s\n" for a non-zero code with its text,
//   "Fisk Err: 0x%02x %s\n" for a recorded status, and for 0Bh/0Ch the tag of the error data,
//   for 0Dh each missing payment tag, as "Err Tag: %u \"%s\"\n".
// The server lines of the full report follow it elsewhere. Nothing is cleared.
void WriteDriveErrorReport(TextOut& log, ResultCode code, const FnStatusRecord& current);

}  // namespace fnstand

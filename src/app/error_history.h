// "Запрос последних ошибок ФН": the drive's own error history (35h) written to the log in
// readable form. It only reads; the drive keeps its history as it was.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "base/text_out.h"
#include "link/drive_link.h"

namespace fnstand {

// The entries the listing reads of a history with `count` registered errors. The drive numbers
// its entries from 1 and keeps at least the latest 256; a long history is read from the 128
// boundary below its newest entry, so at most 255 entries are read and the newest always is.
struct ErrorHistoryRange {
  std::uint32_t first = 1;
  std::uint32_t count = 0;
};
ErrorHistoryRange errorHistoryRange(std::uint32_t registered);

// The summary block as bytes, its fields when it carries the signature, then every entry of the
// range with its record. A failed read ends the listing where it is and is returned; a block
// without the signature is shown as bytes only, and that is success.
ResultCode ListDriveErrors(DriveLink& link, TextOut& log);

}  // namespace fnstand

// A document of the drive's archive as bytes, for the exports (JSON) that need the whole
// document rather than its printout.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "operations/archive_reading.h"

namespace fnstand {

// Document `number`: its 4-byte root (type, length; 45h) and every element (46h), under the
// drive mutex. Nothing is printed. A missing document is 345 (NoData); a drive that stops short
// of the announced length is 451, logged as the printout logs it. `out` is set on success only.
ResultCode read_document_bytes(ArchiveContext& ctx, std::uint32_t number, std::vector<std::uint8_t>& out);

}  // namespace fnstand

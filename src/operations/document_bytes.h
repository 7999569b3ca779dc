// Documents of the drive's archive as bytes and as JSON, for the exports that need the whole
// document rather than its printout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "operations/archive_reading.h"

namespace fnstand {

// Document `number`: its 4-byte root (type, length; 45h) and every element (46h), under the
// drive mutex. Nothing is printed. A missing document is 345 (NoData); a drive that stops short
// of the announced length is 451, logged as the printout logs it. `out` is set on success only.
ResultCode read_document_bytes(ArchiveContext& ctx, std::uint32_t number, std::vector<std::uint8_t>& out);

// Documents first..last as JSON, one object a line, appended to `out` with the count in
// `saved`. A range outside the drive's documents (or last below first) is refused with its log
// line and `refused` set, nothing read. A document that fails to read or convert ends the job
// with its code (342 with the FD and the offset in the log); the stop flag with kJobStopped.
// A document given as bytes (its container element, as read_document_bytes gives it, or as a
// JSON document imported from a file) printed as the archive read prints it, then traced to
// the TLV pane. The file carries no registration: the document's own 1209 picks the format its
// items print in. A damaged document is 342, with what was printed of it kept.
ResultCode print_document_bytes(ArchiveContext& ctx, const std::uint8_t* bytes, std::size_t n);

ResultCode documents_json_range(ArchiveContext& ctx, std::uint32_t first, std::uint32_t last,
                                std::string& out, std::uint32_t& saved, bool& refused,
                                const JobProgress& job = {});

}  // namespace fnstand

// Pieces the archive operations share: the drive as the source of a TlvReader (46h or 47h, one
// element per command) and the document root that restarts the accumulator.
#pragma once

#include <cstdint>

#include "commands/archive_commands.h"
#include "operations/archive_reading.h"
#include "tlv/tlv.h"

namespace fnstand::archive_detail {

// Registration reports are read up to this many bytes.
inline constexpr std::uint32_t kRegistrationReportLimit = 10240;

struct ElementSource {
  ArchiveContext* ctx;
  bool parameters;              // 47h instead of 46h
  bool accumulate;              // append each element to the accumulator
  std::uint32_t limit;          // most bytes to take (0: the reader's limit alone)
  std::uint32_t delivered;      // bytes taken so far
  std::uint32_t announced = 0;  // the document's length from its 45h (0: a registration report)
  std::uint32_t number = 0;     // the document, for the log line of a cut
  // A second pass over the document: what the drive delivered comes from the accumulator, and
  // only what lies past it from the drive.
  bool replay = false;
};

// The reader's source: the next element of the document (46h) or registration report (47h).
ResultCode element_source(void* user, std::uint32_t position, std::uint8_t* window, std::uint32_t size,
                          std::uint32_t& filled);
TlvIo element_io(ElementSource& source, std::uint32_t limit);
// After a document's renderer or decoder returned `r`: reads what it left of the document and
// checks that the drive delivered the length its 45h announced. A drive that stops short (a
// zero tag reads as the end to a reader) is 451, logged with both lengths.
ResultCode finish_document(TlvReader& reader, ElementSource& source, ResultCode r);
// 45h; on success the accumulator restarts with its 4-byte answer.
ResultCode doc_root(ArchiveContext& ctx, std::uint32_t number, DocRoot& root);
FnDateTime date_of(const DriveDateTime& d);
// Finishes a reader with the read's result and keeps that result: the reader's own finish
// would turn a 301 into the (absent) abort's 0.
ResultCode finish_reader(TlvReader& reader, ResultCode r);
void log_closing(ArchiveContext& ctx);

}  // namespace fnstand::archive_detail

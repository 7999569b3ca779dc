// Fills a virtual drive's archive with documents of every kind the register forms, through the
// drive's own commands, so benchmarks and tests get a large archive whose documents, counters
// and shift reports agree as a register's would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/virtual_drive.h"

namespace fnstand::sim {

struct FillResult {
  bool ok = false;
  std::uint32_t documents = 0;  // documents the archive holds at the end
  std::string error;            // the refused command and its status when not ok
};

// Adds documents until the archive holds `documents` of them: a registration in autonomous
// mode when the drive has none (so nothing waits for the OFD), then shifts of an opening,
// receipts of 1 to 10 items (incomes and returns), a correction, and the closing, with a
// current-state report where one document is left. The documents are dated one minute apart
// and the last is at `now` (on a drive that holds documents already, they follow its last one).
// `clock` is set to each document's time before its commands run, for the drive's wall clock.
// A shift or a document left open on the drive is refused.
FillResult fill_archive(VirtualDrive& drive, std::int64_t& clock, std::int64_t now, std::uint32_t documents);

}  // namespace fnstand::sim

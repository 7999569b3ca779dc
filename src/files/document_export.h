// Ranges of the drive's documents written to files: the .tlv file (every document as the drive
// delivers it, the 4-byte answer of 45h and its 46h elements) and the archive for the marking
// system's operator (.crpt: the registration in force and the receipts, optionally only those
// that sell marked goods). Each export holds DriveMutex from its first command to its last, so
// the exchange thread cannot come between a document's root and its elements, and writes its
// file through OutputFile: a failed or stopped export leaves no file and no temporary.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "link/drive_link.h"
#include "output/output.h"

namespace fnstand {

// The bar and the stop of an export on the worker. The stop flag is looked at before each
// document only.
struct ExportJob {
  std::function<void(int percent)> progress;
  const std::atomic<bool>* stop = nullptr;
};

// What a stopped export returns: the archive jobs' code for the same thing.
inline constexpr ResultCode kExportStopped = 399;

// Registration data of the archive are read up to this many bytes.
inline constexpr std::uint32_t kRegistrationDataMax = 10240;

struct ExportOutcome {
  bool refused = false;           // the range is outside the drive's documents (logged)
  bool noAccess = false;          // the file could not be created; `error` says why
  std::uint32_t lastMissing = 0;  // the last number the drive did not have, 0 for none
  bool lastWasMissing = false;    // the range's last document was among them
  std::uint32_t records = 0;      // records written (.crpt: with the registration's)
  std::string path;               // the file written
  std::string error;
};

// The documents `first`..`last` to the .tlv file `path`.
ResultCode exportTlvFile(DriveLink& link, Output& output, const std::string& path, std::uint32_t first,
                         std::uint32_t last, ExportOutcome& outcome, const ExportJob& job = {});

// The archive "Arc_<factory number>_<first>_<last>.crpt" in `folder`; `markedOnly` keeps the
// receipts with an item that carries a marking code (1162) only. A range whose last document
// is missing writes no archive.
ResultCode exportCrptFile(DriveLink& link, Output& output, const std::string& folder, std::uint32_t first,
                          std::uint32_t last, bool markedOnly, ExportOutcome& outcome,
                          const ExportJob& job = {});

}  // namespace fnstand

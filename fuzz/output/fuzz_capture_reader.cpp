// A frame capture is outside bytes: `fnstand-cli trace` opens whatever file it is given. The
// reader must refuse a damaged file with FileFormat and never read past it; what it accepts
// holds records no longer than the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<fnstand::CaptureRecord> records;
  std::string error;
  const fnstand::ResultCode r = fnstand::readCapture(data, size, records, error);
  if (r != fnstand::rc::Ok && r != fnstand::rc::FileFormat) std::abort();
  if (r == fnstand::rc::FileFormat && (error.empty() || !records.empty())) std::abort();
  std::size_t total = 0;
  for (const fnstand::CaptureRecord& record : records) total += record.bytes.size() + record.peer.size();
  if (total > size) std::abort();
  return 0;
}

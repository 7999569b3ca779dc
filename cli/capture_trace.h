// trace FILE.pcapng: a frame capture printed as the log showed it while it was written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/text_out.h"
#include "cli.h"

namespace fnstand::cli {

// The log's frame and server traces of every record of the capture, into `out`. False with the
// reason in `error` for a file that is no capture of this program's format.
bool traceCapture(const std::vector<std::uint8_t>& bytes, TextOut& out, std::string& error);

}  // namespace fnstand::cli

// What the operator sees of a failure: the log report after every action, and the printed
// warnings block after the status screen and every document.
#pragma once

#include <string_view>

#include "base/result.h"
#include "link/drive_link.h"
#include "operations/driver.h"

namespace fnstand {

// The log report after an operator action:
//   "Error %u  %s\n" for a non-zero code with its text,
//   "Fisk Err: 0x%02x %s\n" for the drive status recorded last, with the tags its error data
//   names ("Err Tag: %u \"%s\"\n"),
//   "OFD Pkt Err: %u %s\n" and "OFD Server Err: %u %s\n" for the server status.
// Nothing is cleared.
void ErrorReport(OperationDriver& driver, ResultCode code);

// Whether a log line (cp1251, without its line feed) tells a failure: a line of the report above
// or a pre-check's "Err: ..." line. The window draws these in red.
bool isErrorReportLine(std::string_view line);

// Prints the warnings block: the drive's warning flags, the drive error of `slot` (then cleared),
// and with `withServer` the OFD errors of the server status (the sticky copy for the failure
// slot; then its error fields are cleared). The result is the print context's failure, else the
// server's last error.
ResultCode WarningsBlock(OperationDriver& driver, StatusSlot slot, bool withServer);

}  // namespace fnstand

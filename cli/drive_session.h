// One connection to the drive on --port for a CLI subcommand: the serial link and the DriveLink.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "cli.h"
#include "commands/byte_cursor.h"
#include "link/drive_link.h"

namespace fnstand::cli {

struct DriveSession {
  // `trace` receives the frame traces and the serial port's messages.
  explicit DriveSession(TextOut& trace) : link(trace) {}
  DriveLink link;
};

// Opens the port of --port (added to the port list like a configured extra path). On failure
// prints a message on stderr and returns the result.
ResultCode openDrive(const CliOptions& options, DriveSession& session);

// Parses a command code as on the buttons: "30h", "30", "0x30" (hex).
bool parseCommandCode(std::string_view text, std::uint8_t& code);

// YYYY-MM-DDTHH:MM (or a space for the T): a date the calendar has, from 2000 (the drive counts
// years from there in one byte) to 2255, and a time of day. False on anything else.
bool parseDateTime(std::string_view text, DriveDateTime& out);

}  // namespace fnstand::cli

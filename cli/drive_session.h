// One connection to the drive on --port for a CLI subcommand: the serial link, the DriveLink
// and text outputs that print cp1251 pieces as UTF-8 on a stream.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "cli.h"
#include "link/drive_link.h"

namespace fnstand::cli {

// Prints every piece at once, converted to UTF-8.
class StreamOut final : public TextOut {
 public:
  explicit StreamOut(std::FILE* to) : to_(to) {}
  void write(std::string_view piece) override {
    printText(to_, piece);
    std::fflush(to_);
  }

 private:
  std::FILE* to_;
};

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

}  // namespace fnstand::cli

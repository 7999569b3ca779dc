// The "Служебное" page: the service console of the receipt printer behind the adapter board.
// The operator's lines become bytes for the board's printer channel; four ready-made commands
// set the printer's and the board's printer-port speed, print a test text and run the
// printer's self-test.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/fields.h"
#include "app/handlers.h"
#include "base/result.h"
#include "link/drive_link.h"

namespace fnstand {

// The console's lines, first to last: a line of hex pairs separated by single spaces ("12 54")
// adds its bytes; the first line that is anything else adds its own characters (cp1251) and
// CR LF instead, and ends the parsing. A line of one character adds nothing.
std::vector<std::uint8_t> parsePrinterCommands(std::string_view text);

// Sends the bytes to the printer channel of the adapter board the drive is reached through.
// 1500 when the connection is not through the board.
ResultCode sendToPrinter(DriveLink& link, const std::uint8_t* bytes, std::size_t count);

// The board's printer-port speed (command 4: the speed in bit/s, 0, 1). 1500 likewise.
ResultCode setAdapterPrinterSpeed(DriveLink& link, std::uint32_t bitsPerSecond);

FieldTable printerPageFields();
HandlerTable printerPageHandlers();

}  // namespace fnstand

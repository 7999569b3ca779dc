// The argument parsers the subcommands share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/byte_cursor.h"
#include "servers/server_address.h"

namespace fnstand::cli {

// Parses a command code as on the buttons: "30h", "30", "0x30" (hex).
bool parseCommandCode(std::string_view text, std::uint8_t& code);

// YYYY-MM-DDTHH:MM (or a space for the T): a date the calendar has, from 2000 (the drive counts
// years from there in one byte) to 2255, and a time of day. False on anything else.
bool parseDateTime(std::string_view text, DriveDateTime& out);

// A decimal number of 32 bits.
bool parseNumber(const char* text, std::uint32_t& value);
// A tape width: 16 to 40.
bool parseWidth(const char* text, int& width);

// HOST:PORT, checked as the server tabs' fields are (ServerAddress::build): a dotted IPv4
// address fills the octets, anything else is a host name to resolve. False with the problem
// (cp1251, one line) on anything else.
bool parseServer(std::string_view text, ServerAddress& out, std::string& problem);

}  // namespace fnstand::cli

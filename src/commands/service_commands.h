// The drive's error history (35h) and the two service commands of its debug firmware: 60h resets
// the drive, F0h sets its clock. Their access values come from the settings (DebugAccess) and
// never appear in the frame trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "commands/byte_cursor.h"
#include "commands/debug_access.h"
#include "link/drive_link.h"

namespace fnstand {

inline constexpr std::size_t kErrorHistoryMax = 1024;  // summary block and entry data

// The summary block that 35h gives without parameters, when it starts with the signature
// 41h 4Dh 4Fh 52h ("AMOR"); 39 bytes of it are fields.
struct ErrorSummary {
  static constexpr std::size_t kSize = 39;
  std::uint16_t count = 0;   // registered errors
  char release[12] = {};     // ended by a zero byte, at most 11 characters
  std::uint16_t applet = 0;  // crypto-processor applet version, big-endian on the wire
  std::uint8_t ta1 = 0;
  std::uint32_t current = 0;  // current error
  DriveDateTime clock;
  std::uint16_t battery_mv = 0;
  std::uint32_t bad_pages = 0;
  std::uint32_t fpa = 0;
};

// 35h record of one entry (part 0), 28 bytes.
struct ErrorRecord {
  static constexpr std::size_t kSize = 28;
  std::uint16_t sequence = 0;
  std::uint32_t global_code = 0;
  std::uint8_t drive_code = 0;
  std::uint32_t crypto_code = 0;
  std::uint32_t time = 0;  // seconds since 1970-01-01 00:00
  std::uint32_t document = 0;
  std::uint16_t shift = 0;
  std::uint16_t length = 0;
  std::uint8_t command = 0;
};

// 35h without parameters: the summary block, up to min(capacity, 1024) bytes.
ResultCode GetLastErr(DriveLink& link, std::uint8_t* out, std::size_t capacity, std::size_t& length);
// 35h part 0: the record of entry `index`.
ResultCode GetLastErr(DriveLink& link, std::uint16_t index, ErrorRecord& out);
// 35h part 1: the data of entry `index`, up to min(capacity, 1024) bytes.
ResultCode GetLastErrData(DriveLink& link, std::uint16_t index, std::uint8_t* out, std::size_t capacity,
                          std::size_t& length);

// True when a summary block carries the signature and so the layout of ErrorSummary.
bool has_error_summary(const std::uint8_t* p, std::size_t n);
// The fields of a signed summary block; 451 when the block lacks the signature or is shorter
// than the fields. Extra bytes after them are allowed: the block grows with the firmware.
ResultCode decode_error_summary(const std::uint8_t* p, std::size_t n, ErrorSummary& out);

// 60h "Clear DBG": resets a drive with debug firmware to its factory state.
ResultCode ClearDBG(DriveLink& link, const DebugAccess& access);
// F0h "DBG_SetDateTime": sets the clock of a drive with debug firmware.
ResultCode DBG_SetDateTime(DriveLink& link, const DebugAccess& access, const DriveDateTime& at);

ResultCode decode(const std::uint8_t* p, std::size_t n, ErrorRecord& out);

}  // namespace fnstand

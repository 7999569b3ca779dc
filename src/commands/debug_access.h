// The fixed access values of the drive's debug firmware: one byte with 60h "Clear DBG" and a
// 32-bit value before the date-time of F0h "DBG_SetDateTime". They are access values, so they
// come from the settings file rather than the code, and the frame trace must not show them.
//
// Settings keys and defaults: FM_DBG_CLEAR_ACCESS = 0 and FM_DBG_TIME_ACCESS = 0. The virtual
// drive accepts any value unless it is configured to enforce one; a drive with real debug
// firmware needs the values from that firmware's documentation.
#pragma once

#include <cstdint>

namespace fnstand {

struct DebugAccess {
  static constexpr const char* kClearKey = "FM_DBG_CLEAR_ACCESS";
  static constexpr const char* kSetTimeKey = "FM_DBG_TIME_ACCESS";

  std::uint8_t clear_access = 0;      // 60h
  std::uint32_t set_time_access = 0;  // F0h, little-endian on the wire
};

}  // namespace fnstand

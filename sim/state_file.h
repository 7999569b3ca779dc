// The virtual drive's state file: the whole DriveState in one file, so a restarted drive goes
// on exactly where it stopped, the way a powered-off drive keeps its memory.
//
// Layout: the 16-byte signature "fnsim-drive\r\n\x1a\0\0", a 32-bit format version, the 32-bit
// payload length, the payload, and a CRC-32 over version, length and payload. The payload is a
// sequence of sections {id 16, length 32, bytes}; a later version adds sections, and a section
// an older file lacks keeps its defaults. Every number is little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/drive_state.h"

namespace fnstand::sim {

inline constexpr std::uint32_t kStateFormatVersion = 1;

std::vector<std::uint8_t> encode_state(const DriveState& state);
// False with a reason for anything but a whole, undamaged file of a known version.
bool decode_state(const std::vector<std::uint8_t>& bytes, DriveState& state, std::string& error);

enum class LoadResult { Loaded, Missing, Damaged, IoError };
LoadResult load_state_file(const std::string& path, DriveState& state, std::string& error);

// Writes PATH.tmp (mode 0600: the file holds the drive's secret), syncs it, renames it over
// PATH and syncs the folder, so the file is always either the old state or the new one.
bool save_state_file(const std::string& path, const DriveState& state, std::string& error);

}  // namespace fnstand::sim

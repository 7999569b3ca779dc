// The two checksums of the drive world. crc16 (CCITT-FALSE: polynomial 1021h, preset FFFFh,
// MSB first, no final XOR) covers drive frames, adapter packets, message headers and check
// digits; crc32 (IEEE 802.3) covers marking codes and notification files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fnstand {

std::uint16_t crc16(const void* data, std::size_t n);
// Continues a crc16 register over one more piece (start with crc16 of the first piece, or FFFFh).
std::uint16_t crc16_update(std::uint16_t reg, const void* data, std::size_t n);

std::uint32_t crc32(const void* data, std::size_t n);
// One table step per byte on a given register, without preset or final inversion.
std::uint32_t crc32_update(std::uint32_t reg, const void* data, std::size_t n);

}  // namespace fnstand

/*
 * Computes both checksums a byte at a time from tables built at compile time. The update functions
 * carry a bare register from piece to piece, and the whole-buffer functions add the preset and,
 * for crc32, the final inversion.
 */
#include "tlv/crc.h"

#include <array>

namespace fnstand {

namespace {

// Entry i is byte i shifted out from the top of the register; entry 1 is 1021h.
constexpr std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t r = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) r = static_cast<std::uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
    t[i] = r;
  }
  return t;
}

// Here bits leave from the bottom, so entry 80h is the bare polynomial.
constexpr std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
    t[i] = r;
  }
  return t;
}

constexpr auto kCrc16 = make_crc16_table();
constexpr auto kCrc32 = make_crc32_table();

}  // namespace

std::uint16_t crc16_update(std::uint16_t reg, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i)
    reg = static_cast<std::uint16_t>(kCrc16[((reg >> 8) ^ p[i]) & 0xFF] ^ (reg << 8));
  return reg;
}

std::uint16_t crc16(const void* data, std::size_t n) {
  return crc16_update(0xFFFF, data, n);
}

std::uint32_t crc32_update(std::uint32_t reg, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) reg = kCrc32[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

// To continue over another piece, pass ~crc32 of the first to crc32_update. Empty data gives 0.
std::uint32_t crc32(const void* data, std::size_t n) {
  return ~crc32_update(0xFFFFFFFFu, data, n);
}

}  // namespace fnstand

/*
 * Converts the 30-byte transport header between its wire bytes and TransportHeader, with the same
 * offsets in both directions, so parsing a built header gives back the same fields. Nothing is
 * judged during parsing; version checks are separate calls.
 */
#include "sim/servers/transport.h"

#include <algorithm>

#include "base/hex.h"

namespace fnstand::sim::servers {

// The span's fixed size guarantees all 30 bytes, so no length check is needed.
TransportHeader parse_transport_header(std::span<const std::uint8_t, kTransportHeaderSize> b) {
  TransportHeader h;
  std::copy_n(b.begin(), 4, h.signature.begin());
  std::copy_n(b.begin() + 4, 2, h.s_version.begin());
  std::copy_n(b.begin() + 6, 2, h.p_version.begin());
  std::copy_n(b.begin() + 8, 16, h.drive_number.begin());
  // Low byte first: 2C 01 gives 0x012C = 300.
  h.body_size = static_cast<std::uint16_t>(b[24] | b[25] << 8);
  h.flags = static_cast<std::uint16_t>(b[26] | b[27] << 8);
  h.check_code = static_cast<std::uint16_t>(b[28] | b[29] << 8);
  return h;
}

std::array<std::uint8_t, kTransportHeaderSize> build_transport_header(const TransportHeader& h) {
  std::array<std::uint8_t, kTransportHeaderSize> b{};
  std::copy(h.signature.begin(), h.signature.end(), b.begin());
  std::copy(h.s_version.begin(), h.s_version.end(), b.begin() + 4);
  std::copy(h.p_version.begin(), h.p_version.end(), b.begin() + 6);
  std::copy(h.drive_number.begin(), h.drive_number.end(), b.begin() + 8);
  // Each pair is an offset and its value, written low byte first to match the parser.
  for (const auto& [at, v] :
       {std::pair<std::size_t, std::uint16_t>{24, h.body_size}, {26, h.flags}, {28, h.check_code}}) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return b;
}

bool is_ofd_p_version(const Pair& p) {
  static constexpr Pair kKnown[] = {{0x00, 0x00}, {0x00, 0x01}, {0x01, 0x00},
                                    {0x01, 0x05}, {0x01, 0x10}, {0x01, 0x20}};
  // Both bytes must match one entry; 01 00 is known, 00 05 is not.
  return std::find(std::begin(kKnown), std::end(kKnown), p) != std::end(kKnown);
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  return hexString(bytes);
}

}  // namespace fnstand::sim::servers

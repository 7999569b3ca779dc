// Answer and request frames built the way the drive builds them, for scripting peers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tlv/crc.h"

namespace fnstand::testing {

using Bytes = std::vector<std::uint8_t>;

// 04h, L = data + 1, code, data, CRC over everything after the start byte.
inline Bytes frame(std::uint8_t code, const Bytes& data) {
  const auto length = static_cast<std::uint16_t>(data.size() + 1);
  // Sized once: g++ 12 at -O2 warns falsely about inserting into a 4-byte initializer vector.
  Bytes f(4 + data.size());
  f[0] = 0x04;
  f[1] = static_cast<std::uint8_t>(length & 0xFF);
  f[2] = static_cast<std::uint8_t>(length >> 8);
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  const std::uint16_t crc = crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

inline Bytes counting(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

inline std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) {
    if (!s.empty()) s += ' ';
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

}  // namespace fnstand::testing

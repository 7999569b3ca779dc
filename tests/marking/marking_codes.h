// Marking codes built from their published formats, with check digits, CRCs and Base64 computed
// here from first principles, so the tests do not share the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fnstand::marking_test {

inline constexpr char GS = '\x1d';

// The digit that makes the weighted sum of all digits (weights 1, 3, 1, ... from the right)
// a multiple of 10.
inline char gs1CheckDigit(std::string_view body) {
  for (char d = '0'; d <= '9'; ++d) {
    const std::string all = std::string(body) + d;
    unsigned sum = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const unsigned v = static_cast<unsigned>(all[all.size() - 1 - i] - '0');
      sum += (i % 2 == 0) ? v : 3 * v;
    }
    if (sum % 10 == 0) return d;
  }
  return '?';
}

inline std::string withCheckDigit(std::string_view body) {
  return std::string(body) + gs1CheckDigit(body);
}

// IEEE 802.3 CRC-32, reflected, bit by bit.
inline std::uint32_t crc32Bitwise(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

inline std::uint32_t crc32Bitwise(std::string_view s) {
  return crc32Bitwise(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (left > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) v |= bytes[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += left > 1 ? abc[(v >> 6) & 63] : '=';
    out += left > 2 ? abc[v & 63] : '=';
  }
  return out;
}

// A 44-character crypto tail: 28 bytes and their CRC-32 little-endian, Base64. With `good`
// false the stored CRC is off by one.
inline std::string tail44(bool good) {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < 28; ++i) b.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  std::uint32_t crc = crc32Bitwise(b.data(), b.size());
  if (!good) crc += 1;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return base64(b);
}

// 88 characters of the Base64 alphabet, as a DataMatrix crypto tail looks.
inline std::string tail88() {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < 66; ++i) b.push_back(static_cast<std::uint8_t>(i * 53 + 7));
  return base64(b);
}

// A price in kopecks as the four characters of a short code (base 80, most significant first).
inline std::string base80(std::uint32_t value) {
  std::string abc;
  for (char c = 'A'; c <= 'Z'; ++c) abc += c;
  for (char c = 'a'; c <= 'z'; ++c) abc += c;
  for (char c = '0'; c <= '9'; ++c) abc += c;
  for (const int sign : {0x21, 0x22, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x2D, 0x2E, 0x2F, 0x5F, 0x2C, 0x3A, 0x3B,
                         0x3D, 0x3C, 0x3E, 0x3F})
    abc += static_cast<char>(sign);
  std::string out(4, 'A');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = abc[value % 80];
    value /= 80;
  }
  return out;
}

}  // namespace fnstand::marking_test

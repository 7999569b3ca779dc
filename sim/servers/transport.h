// The 30-byte transport header in front of every packet between the register and the OFD, ISM
// and OKP servers, as the test servers read and write it. Kept apart from the register's own
// code so that a mistake there shows up here instead of being mirrored.
//
// 0 signature (4), 4 S-protocol version (2), 6 P-protocol version (2), 8 drive number (16 ASCII
// characters, no terminator), 24 body size LE, 26 flags LE, 28 check code LE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fnstand::sim::servers {

inline constexpr std::size_t kTransportHeaderSize = 30;

using Pair = std::array<std::uint8_t, 2>;
using Signature = std::array<std::uint8_t, 4>;

inline constexpr Signature kOfdSignature = {0x2A, 0x08, 0x41, 0x0A};
inline constexpr Signature kServerSignature = {0xDD, 0x80, 0xCA, 0xA1};  // ISM and OKP
inline constexpr Pair kOfdSVersion = {0x81, 0xA2};
inline constexpr Pair kIsmSVersion = {0x82, 0xA2};
inline constexpr Pair kIsmOfdTestSVersion = {0x82, 0xFB};  // "answered by the OFD", sent to the ISM
inline constexpr Pair kOkpSVersion = {0x82, 0xA1};
inline constexpr Pair kServerPVersion = {0x00, 0x01};
inline constexpr std::uint16_t kDataFlags = 0x0014;
inline constexpr std::uint16_t kTestFlags = 0x0010;

// Bodies the register accepts at most, by the answer it waits for.
inline constexpr std::uint16_t kOfdAnswerLimit = 8192;
inline constexpr std::uint16_t kNotificationAnswerLimit = 8192;
inline constexpr std::uint16_t kRequestAnswerLimit = 1024;  // ISM request and OKP

struct TransportHeader {
  Signature signature{};
  Pair s_version{};
  Pair p_version{};
  std::array<char, 16> drive_number{};
  std::uint16_t body_size = 0;
  std::uint16_t flags = 0;
  std::uint16_t check_code = 0;

  std::string drive_number_text() const { return std::string(drive_number.begin(), drive_number.end()); }
};

// At least 30 bytes are read; the rest is ignored.
TransportHeader parse_transport_header(std::span<const std::uint8_t, kTransportHeaderSize> bytes);
std::array<std::uint8_t, kTransportHeaderSize> build_transport_header(const TransportHeader& h);

// The P-protocol versions an OFD message may carry: 0.1, 1.0, 1.05, 1.1, 1.2, and 00 00 while
// the register has not decided yet.
bool is_ofd_p_version(const Pair& p);

// "2A08410A", "81A2": bytes as the header dump shows them.
std::string hex_of(std::span<const std::uint8_t> bytes);

}  // namespace fnstand::sim::servers

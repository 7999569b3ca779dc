// The 30-byte header in front of every packet to and from the OFD, ISM and OKP servers:
//   0 signature (4)   4 S-protocol (2)   6 P-protocol (2)   8 drive number (16 ASCII, no NUL)
//  24 body size (2, LE)   26 flags (2, LE)   28 check code (2, LE; 0 when sending, never checked)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"

namespace fnstand {

enum class PacketKind : std::uint8_t {
  OfdMessage,       // a drive message to the OFD
  IsmNotification,  // a notification to the ISM
  IsmRequest,       // a marking-code request to the ISM
  OkpRequest,       // a key-update request to the OKP
  IsmTest,          // test packet answered by the ISM
  OfdTest,          // test packet answered by the OFD (sent to the ISM address)
};

struct TransportHeader {
  static constexpr std::size_t kSize = 30;

  // The fixed byte groups are held as the big-endian numbers of their wire bytes (2A 08 41 0A is
  // 2A08410Ah, P-protocol 01 05 is 0105h), which is also how the dump shows them.
  std::uint32_t signature = 0;
  std::uint16_t sProtocol = 0;
  std::uint16_t pProtocol = 0;
  std::array<char, 16> driveNumber{};
  std::uint16_t bodySize = 0;
  std::uint16_t flags = 0;
  std::uint16_t checkCode = 0;

  std::array<std::uint8_t, kSize> encode() const;
  // Reads the first kSize bytes.
  static TransportHeader decode(const std::uint8_t* bytes);

  bool operator==(const TransportHeader&) const = default;
};

inline constexpr std::uint32_t kOfdSignature = 0x2A08410A;
inline constexpr std::uint32_t kMarkingSignature = 0xDD80CAA1;  // ISM and OKP
inline constexpr std::uint16_t kPacketFlags = 0x0014;
inline constexpr std::uint16_t kTestPacketFlags = 0x0010;
inline constexpr std::uint16_t kMarkingPProtocol = 0x0001;

// P-protocol version for A-protocol version setting 0-4 (0.1, 1.0, 1.05, 1.1, 1.2); false for
// any other value, "automatic" included. The FFD version numbers of tag 1209 map the same way.
bool pProtocolForSetting(std::uint8_t setting, std::uint16_t& version);

// A header to send for `kind`. `driveNumber` is the drive's 16-character factory number (a
// shorter text is padded with spaces, a longer one cut). `ofdPProtocol` is the P-protocol
// version of an OFD message; the other kinds carry their own constant. Test packets carry no
// body: their body size is always 0.
TransportHeader makeTransportHeader(PacketKind kind, std::string_view driveNumber, std::uint16_t bodySize,
                                    std::uint16_t ofdPProtocol = 0);

// The largest body accepted in an answer to `kind` (0 for test packets, whose answers are only dumped).
std::uint16_t answerBodyLimit(PacketKind kind);

// Ok, or the kind's protocol failure (OfdProtocol, IsmProtocol, OkpProtocol) when the answer's
// signature, versions or body size do not fit. Answers to test packets are not checked.
ResultCode checkAnswerHeader(PacketKind kind, const TransportHeader& header);
// The same on received bytes; fewer than 30 bytes is a failure.
ResultCode checkAnswerHeader(PacketKind kind, const std::uint8_t* bytes, std::size_t count);

// The header dump of the log pane.
void dumpTransportHeader(TextOut& log, const TransportHeader& header);

}  // namespace fnstand

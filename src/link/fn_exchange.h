// The drive's frame protocol: one request frame out, one answer frame back.
//
//   request: 04h, L (16-bit LE, data bytes + 1), command, data, CRC (LE)
//   answer:  04h, L (never 0), status (bit 7 ignored), data or error data, CRC (LE)
//
// The CRC is crc16 over everything after the start byte. Every frame leaves a hex trace in the
// log. Callers hold the link's DriveMutex for the whole exchange; nothing here locks or retries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "link/drive_link.h"

namespace fnstand {

// The four header bytes of a frame: start, length (LE), command or status.
struct FnFrame {
  static constexpr std::uint8_t kStart = 0x04;
  static constexpr std::size_t kHeaderSize = 4;
  static constexpr std::size_t kCrcSize = 2;
  static constexpr std::size_t kOverhead = kHeaderSize + kCrcSize;
  // Largest answer buffer a caller may offer.
  static constexpr std::size_t kMaxAnswerCapacity = 1024;
  // The length field counts the command byte too.
  static constexpr std::size_t kMaxDataBytes = 0xFFFF - 1;

  std::array<std::uint8_t, kHeaderSize> header{};

  std::uint8_t start() const { return header[0]; }
  std::uint16_t length() const { return static_cast<std::uint16_t>(header[1] | (header[2] << 8)); }
  // The command byte of a request, the status byte as received (bit 7 included) of an answer.
  std::uint8_t code() const { return header[3]; }
  std::uint8_t status() const { return static_cast<std::uint8_t>(header[3] & 0x7F); }
  std::size_t dataCount() const { return length() == 0 ? 0 : length() - 1u; }
};

// Sends one request frame. Refuses (475, nothing written) data whose frame would not fit the
// 16-bit length field or the transport: more parameter bytes than one command can carry. The
// trace masks the link's maskedRequestBytes().
ResultCode MsgSend(DriveLink& link, std::uint8_t command, const std::uint8_t* data, std::size_t count);

// Receives one answer frame into `header` and `buffer` (error data of 1-128 bytes goes to the
// link's ErrorData instead). capacity above 1024: 451 before anything is read.
ResultCode MsgResponse(DriveLink& link, FnFrame& header, std::uint8_t* buffer, std::size_t capacity);

// One transaction: request, answer, status byte to ResultCode. A failed attempt pauses 100 ms.
// Status 08h gives 345, 30h gives 458, any other non-zero status 453 (recorded in lastStatus()).
ResultCode FnExchange(DriveLink& link, std::uint8_t command, const std::uint8_t* data, std::size_t count,
                      std::uint8_t* buffer, std::size_t capacity);

// The same, reporting the number of answer data bytes; status 08h gives 344 here, and the
// forced flag does not apply.
ResultCode FnExchange(DriveLink& link, std::uint8_t command, const std::uint8_t* data, std::size_t count,
                      std::uint8_t* buffer, std::size_t capacity, std::size_t& answerLength);

// The frame dump: `label`, then " %02x" per byte; before every 32nd byte a line end and an
// indent of 7 spaces (8 when `referenceLength` > 99, 9 when > 999); a final line end. The first
// `masked` bytes appear as " **".
void WriteHexTrace(TextOut& out, std::string_view label, const std::uint8_t* data, std::size_t count,
                   std::size_t referenceLength, std::size_t masked = 0);

}  // namespace fnstand

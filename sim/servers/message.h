// The pieces of the server messages that the test servers and the virtual drive share: the
// 32-byte message header that begins every message and receipt body, a bounded TLV element walk
// and builder, and the operator's fiscal sign (FPO) both sides compute from a shared test key.
//
// Message header: 0 length LE (header included), 2 CRC-16 LE over bytes 0-1 and 4..end,
// 4 message type, 5 document type, 6 crypto-protocol version, 7 processing flags, 8 protection
// flags (first form), 9 drive number as 8 bytes of packed BCD, 17 number (3 bytes BE),
// 20 four unused bytes, 24 protection flags (second form), 25 three unused bytes,
// 28 series BE, 30 length of the signed part BE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fnstand::sim::servers {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kMessageHeaderSize = 32;

// Byte 4 of the message header.
namespace message_type {
inline constexpr std::uint8_t DriveToOfd = 0xA5;
inline constexpr std::uint8_t OfdToDrive = 0x5A;
inline constexpr std::uint8_t DriveToServer = 0xA2;  // ISM and OKP
inline constexpr std::uint8_t ServerToDrive = 0x2A;
}  // namespace message_type

// Byte 5 (and the container tag) of the server messages that are no fiscal documents.
namespace document_type {
inline constexpr std::uint8_t OfdReceipt = 7;
inline constexpr std::uint8_t IsmRequest = 81;
inline constexpr std::uint8_t Notification = 82;
inline constexpr std::uint8_t IsmAnswer = 83;
inline constexpr std::uint8_t NotificationReceipt = 84;
inline constexpr std::uint8_t Okp = 0;
}  // namespace document_type

struct MessageHeader {
  std::uint16_t length = 0;
  std::uint16_t crc = 0;
  std::uint8_t message_type = 0;
  std::uint8_t document_type = 0;
  std::uint8_t crypto_version = 1;
  std::uint8_t processing_flags = 0;
  std::uint8_t protection_flags = 0;
  std::array<std::uint8_t, 8> drive_number{};  // packed BCD
  std::uint32_t number = 0;                    // 24 bits on the wire
  std::uint8_t protection_flags2 = 0;
  std::uint16_t series = 0;
  std::uint16_t signed_length = 0;
};

// Decodes the first 32 bytes; nothing when there are fewer.
std::optional<MessageHeader> parse_message_header(std::span<const std::uint8_t> message);

// Header followed by the payload, with the length and the CRC of `header` replaced by the true
// ones. A payload longer than 65535 - 32 bytes is cut: the length field has 16 bits.
Bytes build_message(const MessageHeader& header, std::span<const std::uint8_t> payload);

// CRC-16 of a message as its header carries it (bytes 2-3 skipped); 0 for fewer than 4 bytes.
std::uint16_t message_crc(std::span<const std::uint8_t> message);
// Writes the length and CRC fields from the bytes as they stand (at least 4 bytes).
void seal_message(Bytes& message);

// Why a message as a whole cannot be taken, in the drive's receipt error codes.
namespace message_error {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t Length = 7;  // shorter than the header or length field != size
inline constexpr std::uint8_t Crc = 5;
}  // namespace message_error
std::uint8_t check_message(std::span<const std::uint8_t> message);

// The 16-digit factory number as packed BCD; a character that is no digit counts as 0.
std::array<std::uint8_t, 8> bcd_drive_number(std::string_view factory_number);
// Back to 16 characters; a nibble above 9 shows as '?'.
std::string digits_of_bcd(const std::array<std::uint8_t, 8>& bcd);

// One TLV element inside a bounded walk.
struct TlvItem {
  std::uint16_t tag = 0;
  std::span<const std::uint8_t> value;
};

// Splits bytes into consecutive whole elements (tag LE, length LE, value). False when an element
// overruns the bytes or there are more than `max_items`; `out` then holds the whole ones before.
bool split_tlv(std::span<const std::uint8_t> bytes, std::vector<TlvItem>& out, std::size_t max_items = 4096);
const TlvItem* find_tlv(const std::vector<TlvItem>& items, std::uint16_t tag);
// Little-endian unsigned value of 1-8 bytes; nothing for an empty or longer value.
std::optional<std::uint64_t> tlv_unsigned(const TlvItem& item);

// Appends elements to a byte vector.
class TlvBuild {
 public:
  explicit TlvBuild(Bytes& out) : out_(out) {}
  void raw(std::uint16_t tag, std::span<const std::uint8_t> value);
  void byte(std::uint16_t tag, std::uint8_t v) { raw(tag, {&v, 1}); }
  void int32(std::uint16_t tag, std::uint32_t v);
  void time(std::uint16_t tag, std::uint32_t seconds) { int32(tag, seconds); }
  void text(std::uint16_t tag, std::string_view bytes);
  // An STLV: begin() returns a mark that end() closes with the length of what came between.
  std::size_t begin(std::uint16_t tag);
  void end(std::size_t mark);

 private:
  Bytes& out_;
};

// The test key shared by the OFD test server and the virtual drive. Each side holds it in its
// own configuration; both default to this value, so the two agree unless a test changes one.
inline constexpr std::string_view kDefaultOperatorSignKey = "FPO";

// Operator's fiscal sign (1078, 18 bytes): the first 18 bytes of the five CRC-32 values (each
// LE) of key || factory number (16 characters) || FD number (4, LE) || FP (4, LE) || i, for
// i = 0..4. FP is the document's fiscal sign, the last four bytes of its 1077 read big-endian.
std::array<std::uint8_t, 18> operator_fiscal_sign(std::string_view key, std::string_view factory_number,
                                                  std::uint32_t fd_number, std::uint32_t fiscal_sign);

// FP out of a 1077 value (the last four of its bytes, big-endian); nothing when shorter than 4.
std::optional<std::uint32_t> fiscal_sign_of_1077(std::span<const std::uint8_t> value);

}  // namespace fnstand::sim::servers

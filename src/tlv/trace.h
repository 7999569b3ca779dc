// The TLV trace: one line per element, indented by nesting depth, with the tag, the value decoded
// by the tag's type and the tag's name. Every block sent to the drive, every element read back,
// every document, message and TLV file passes through it on its way to the log or TLV pane.
//
// Text goes out piece by piece as the receiver's lines are assembled: the output channels end a
// line at a closing line feed and when the pending line passes 120 characters, so a long ARRAY
// continues on the following lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "base/text_out.h"
#include "tlv/tlv.h"

namespace fnstand {

inline constexpr std::size_t kTraceIndent = 11;             // spaces per nesting level
inline constexpr std::uint32_t kTraceValueCapacity = 1024;  // value bytes shown per element
// A crafted block could nest STLVs four bytes apiece down to the stack's end; real documents stay
// within four levels.
inline constexpr std::uint32_t kTraceMaxDepth = 16;
// trace_message on fewer than 32 bytes.
inline constexpr ResultCode kTraceTooShort = static_cast<ResultCode>(-1);

// The 32 bytes before the TLV of every message the drive gives out for a server and of every
// receipt that comes back.
struct MessageHeader {
  static constexpr std::size_t kSize = 32;
  std::uint16_t length = 0;           // 0, little-endian
  std::uint16_t crc = 0;              // 2, little-endian
  std::uint8_t message_type = 0;      // 4
  std::uint8_t document_type = 0;     // 5
  std::uint8_t crypto_version = 0;    // 6
  std::uint8_t processing_flags = 0;  // 7
  std::uint8_t protection = 0;        // 8: 99h encrypted; 0 means the second form at 24 is used
  std::uint8_t drive_number[8] = {};  // 9, raw bytes
  std::uint32_t document_number = 0;  // 17, 3 bytes big-endian
  std::uint8_t protection2 = 0;       // 24: ECh encrypted
  std::uint16_t series = 0;           // 28, big-endian (first form only)
  std::uint16_t signed_length = 0;    // 30, big-endian (first form only)

  static MessageHeader parse(const std::uint8_t* bytes);  // kSize bytes
};

// The reader's current element; an STLV with a tag of 1000 or more with its children. 0, the
// reader's failure, or 457 for STLVs nested deeper than kTraceMaxDepth.
ResultCode trace_element(TextOut& out, TlvReader& reader);
// Every element from the current one to the end of its level.
ResultCode trace_level(TextOut& out, TlvReader& reader);
// A block sent to or received from the drive, or a TLV part of a server exchange.
ResultCode trace_block(TextOut& out, const std::uint8_t* bytes, std::uint32_t n);
// One document or message container (its header between rule lines, then its children), or a
// block of plain elements. 457 when the first element claims more than n bytes.
ResultCode trace_document(TextOut& out, const std::uint8_t* bytes, std::uint32_t n);
// Document containers back to back (TLV files). 457 for a tag above 100 or a record that claims
// more bytes than the block holds.
ResultCode trace_documents(TextOut& out, const std::uint8_t* bytes, std::uint32_t n);
// The 32-byte message header.
void dump_message_header(TextOut& out, const std::uint8_t* bytes);
// A server message: the header dump, then the document after it; kTraceTooShort below 32 bytes.
ResultCode trace_message(TextOut& out, const std::uint8_t* bytes, std::uint32_t n);

// The dictionary name of a tag ("неизвестный тег" when absent), cut to capacity - 1 characters
// and terminated.
ResultCode tag_name(std::uint16_t tag, char* out, std::size_t capacity);

}  // namespace fnstand

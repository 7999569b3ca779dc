/*
 * Turns one OFD message into readable text in the TLV pane and decides whether it can be shown in
 * full. The raw bytes go out first, so they are on screen even when a later check refuses the
 * message. An optional transport header is then dumped and skipped, the message header is checked,
 * and trace_message decodes the rest. Each refusal puts up its own box and returns FileFormat.
 */
#include "app/message_dump.h"

#include <string>

#include "base/cp1251.h"
#include "base/hex.h"
#include "servers/transport_header.h"
#include "tlv/trace.h"

namespace fnstand {

namespace {

constexpr std::size_t kMessageHeaderSize = 32;
// Both offsets count from the message header, so they hold only after a leading transport header
// has been skipped.
constexpr std::size_t kTypeByte = 4;    // of the message header
constexpr std::size_t kCryptoByte = 8;  // first protection-flags byte
constexpr std::uint8_t kEncrypted = 0x99;

bool messageType(std::uint8_t type) {
  return type == 0xA5 || type == 0x5A || type == 0xA2 || type == 0x2A;
}

ResultCode refuse(Ui& ui, std::string_view text) {
  ui.messageBox(kTitleError, text, BoxIcon::Error);
  return rc::FileFormat;
}

}  // namespace

ResultCode showOfdMessage(Output& output, Ui& ui, const std::uint8_t* bytes, std::size_t n) {
  TextOut& tlv = output.tlv();
  tlv.printf("OFD MESSAGE [%02u]\n", static_cast<unsigned>(n));
  std::string hex;
  appendHex(hex, bytes, n, {.separator = ' ', .perLine = 32});
  tlv.write(hex + "\n\n");

  const std::uint8_t* p = bytes;
  std::size_t left = n;
  // The length test comes first in the chain, so the four signature bytes are not read from a
  // shorter buffer.
  if (left >= 4 && p[0] == 0x2A && p[1] == 0x08 && p[2] == 0x41 && p[3] == 0x0A) {
    if (left < TransportHeader::kSize) return refuse(ui, "Ошибка формата файла!"_cpv);
    dumpTransportHeader(tlv, TransportHeader::decode(p));
    p += TransportHeader::kSize;
    left -= TransportHeader::kSize;
  }
  // A message is at least its header; anything shorter cannot be one.
  if (left < kMessageHeaderSize || !messageType(p[kTypeByte])) return refuse(ui, "Ошибка формата файла!"_cpv);
  // Checked before tracing, because an encrypted body has no TLV structure to walk; the header
  // itself is still readable.
  if (p[kCryptoByte] == kEncrypted) {
    dump_message_header(tlv, p);
    return refuse(ui, "сообщение зашифровано!"_cpv);
  }
  if (trace_message(tlv, p, static_cast<std::uint32_t>(left)) != rc::Ok)
    return refuse(ui, "Ошибка формата TLV структуры!"_cpv);
  tlv.write(std::string(72, '~') + "\n");
  return rc::Ok;
}

}  // namespace fnstand

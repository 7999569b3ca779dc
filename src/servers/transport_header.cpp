/*
 * Builds, parses, checks and dumps the packet header, with the constants of each packet kind held
 * in one table indexed by PacketKind. A header to send comes from makeTransportHeader and becomes
 * wire bytes in encode; a received one goes through checkAnswerHeader, whose byte form decodes
 * first and then applies the same test. The signature and protocol versions are big-endian on the
 * wire, while body size, flags and check code are little-endian, so the two pairs of byte helpers
 * must not be mixed up.
 */
#include "servers/transport_header.h"

#include <string>

#include "base/cp1251.h"

namespace fnstand {

namespace {

struct KindRow {
  std::uint32_t signature;
  std::uint16_t sProtocol;
  std::uint16_t pProtocol;  // 0: the OFD's, chosen per message; not checked in its answers
  std::uint16_t flags;
  std::uint16_t answerBodyLimit;
  // Returned for any mismatch in an answer of this kind. The test rows hold Ok because their
  // answers leave the check before this is read.
  ResultCode failure;
};

// Indexed by PacketKind.
constexpr KindRow kKinds[] = {
    {kOfdSignature, 0x81A2, 0, kPacketFlags, 8192, rc::OfdProtocol},
    {kMarkingSignature, 0x82A2, kMarkingPProtocol, kPacketFlags, 8192, rc::IsmProtocol},
    {kMarkingSignature, 0x82A2, kMarkingPProtocol, kPacketFlags, 1024, rc::IsmProtocol},
    {kMarkingSignature, 0x82A1, kMarkingPProtocol, kPacketFlags, 1024, rc::OkpProtocol},
    {kMarkingSignature, 0x82A2, kMarkingPProtocol, kTestPacketFlags, 0, rc::Ok},
    {kMarkingSignature, 0x82FB, kMarkingPProtocol, kTestPacketFlags, 0, rc::Ok},
};

// The index is not bounds-checked, so a new PacketKind needs its row at the matching position in
// kKinds.
const KindRow& row(PacketKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

bool is_test(PacketKind kind) {
  return kind == PacketKind::IsmTest || kind == PacketKind::OfdTest;
}

void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
// The bytes 2C 01 read as 012Ch (300) here, whereas be16 would give 2C01h.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

}  // namespace

std::array<std::uint8_t, TransportHeader::kSize> TransportHeader::encode() const {
  std::array<std::uint8_t, kSize> b{};
  b[0] = static_cast<std::uint8_t>(signature >> 24);
  b[1] = static_cast<std::uint8_t>(signature >> 16);
  b[2] = static_cast<std::uint8_t>(signature >> 8);
  b[3] = static_cast<std::uint8_t>(signature);
  put_be16(&b[4], sProtocol);
  put_be16(&b[6], pProtocol);
  for (std::size_t i = 0; i < 16; ++i) b[8 + i] = static_cast<std::uint8_t>(driveNumber[i]);
  put_le16(&b[24], bodySize);
  put_le16(&b[26], flags);
  put_le16(&b[28], checkCode);
  return b;
}

// Reads all 30 bytes unconditionally and validates nothing, so the caller must have checked the
// count. The top signature bytes are widened before the shift: DDh moved up 24 bits would not fit
// a signed int.
TransportHeader TransportHeader::decode(const std::uint8_t* b) {
  TransportHeader h;
  h.signature = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  h.sProtocol = be16(&b[4]);
  h.pProtocol = be16(&b[6]);
  for (std::size_t i = 0; i < 16; ++i) h.driveNumber[i] = static_cast<char>(b[8 + i]);
  h.bodySize = le16(&b[24]);
  h.flags = le16(&b[26]);
  h.checkCode = le16(&b[28]);
  return h;
}

bool pProtocolForSetting(std::uint8_t setting, std::uint16_t& version) {
  static constexpr std::uint16_t kVersions[] = {0x0001, 0x0100, 0x0105, 0x0110, 0x0120};
  // Setting 2 gives 0105h; setting 5 or above returns false and leaves `version` as it was.
  if (setting >= sizeof kVersions / sizeof kVersions[0]) return false;
  version = kVersions[setting];
  return true;
}

TransportHeader makeTransportHeader(PacketKind kind, std::string_view driveNumber, std::uint16_t bodySize,
                                    std::uint16_t ofdPProtocol) {
  const KindRow& k = row(kind);
  TransportHeader h;
  h.signature = k.signature;
  h.sProtocol = k.sProtocol;
  // Only an OFD message uses the caller's version; leaving the argument at its default there sends
  // version 0.
  h.pProtocol = kind == PacketKind::OfdMessage ? ofdPProtocol : k.pProtocol;
  // Filling with spaces first provides the padding: a 10-character number leaves six trailing
  // spaces.
  h.driveNumber.fill(' ');
  for (std::size_t i = 0; i < driveNumber.size() && i < h.driveNumber.size(); ++i)
    h.driveNumber[i] = driveNumber[i];
  h.bodySize = is_test(kind) ? 0 : bodySize;
  h.flags = k.flags;
  h.checkCode = 0;
  return h;
}

std::uint16_t answerBodyLimit(PacketKind kind) {
  return row(kind).answerBodyLimit;
}

ResultCode checkAnswerHeader(PacketKind kind, const TransportHeader& header) {
  if (is_test(kind)) return rc::Ok;
  const KindRow& k = row(kind);
  if (header.signature != k.signature || header.sProtocol != k.sProtocol) return k.failure;
  // The OFD row holds 0 here, so an OFD answer may carry any P-protocol version.
  if (k.pProtocol != 0 && header.pProtocol != k.pProtocol) return k.failure;
  // The limit itself is accepted: for an ISM request a body of 1024 bytes passes and 1025 fails.
  if (header.bodySize > k.answerBodyLimit) return k.failure;
  return rc::Ok;
}

ResultCode checkAnswerHeader(PacketKind kind, const std::uint8_t* bytes, std::size_t count) {
  if (is_test(kind)) return rc::Ok;
  // Must come before decode, which would read past the end of a shorter buffer.
  if (bytes == nullptr || count < TransportHeader::kSize) return row(kind).failure;
  return checkAnswerHeader(kind, TransportHeader::decode(bytes));
}

void dumpTransportHeader(TextOut& log, const TransportHeader& h) {
  // Skips the formatting work when nothing would be logged; otherwise the dump is assembled whole
  // and written in one call.
  if (!log.enabled()) return;
  std::string text = "\n";
  text += "Транспортный заголовок:\n"_cpv;
  text += string_printf("%s%X\n", "Сигнатура:          "_cp, static_cast<unsigned>(h.signature));
  text += string_printf("%s%X\n", "Версия S-протокола: "_cp, static_cast<unsigned>(h.sProtocol));
  text += string_printf("%s%X\n", "Версия P-протокола: "_cp, static_cast<unsigned>(h.pProtocol));
  text += "Номер ФН:           "_cpv;
  text.append(h.driveNumber.data(), h.driveNumber.size());  // raw bytes, as "%c" each
  text += "\n";
  text += string_printf("%s%u\n", "Размер тела:        "_cp, static_cast<unsigned>(h.bodySize));
  text += string_printf("%s%02X\n", "Флаги:              "_cp, static_cast<unsigned>(h.flags));
  text += string_printf("%s%02X\n", "Проверочный код:    "_cp, static_cast<unsigned>(h.checkCode));
  text += "\n";
  log.write(text);
}

}  // namespace fnstand

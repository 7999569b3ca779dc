/*
 * Packs and unpacks the messages that pass between the drive and the test servers, and the TLV
 * elements inside them. On the way out, TlvBuild fills a payload vector, build_message puts the
 * header before it, and seal_message writes length and CRC last. On the way in, check_message has
 * to pass before the parsed header can be relied on, because parse_message_header tests only the
 * size; split_tlv then cuts the payload into items that point into the caller's bytes.
 */
#include "sim/servers/message.h"

#include <algorithm>

#include "tlv/crc.h"

namespace fnstand::sim::servers {

namespace {

// Low byte first; the caller must make sure that at + 1 lies inside m.
void put16le(Bytes& m, std::size_t at, std::uint16_t v) {
  m[at] = static_cast<std::uint8_t>(v);
  m[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::optional<MessageHeader> parse_message_header(std::span<const std::uint8_t> m) {
  if (m.size() < kMessageHeaderSize) return std::nullopt;
  MessageHeader h;
  h.length = static_cast<std::uint16_t>(m[0] | m[1] << 8);
  h.crc = static_cast<std::uint16_t>(m[2] | m[3] << 8);
  h.message_type = m[4];
  h.document_type = m[5];
  h.crypto_version = m[6];
  h.processing_flags = m[7];
  h.protection_flags = m[8];
  std::copy_n(m.begin() + 9, 8, h.drive_number.begin());
  // Number, series and signed length are big-endian, unlike length and CRC: bytes 01 02 03 give
  // 0x010203.
  h.number = static_cast<std::uint32_t>(m[17] << 16 | m[18] << 8 | m[19]);
  h.protection_flags2 = m[24];
  h.series = static_cast<std::uint16_t>(m[28] << 8 | m[29]);
  h.signed_length = static_cast<std::uint16_t>(m[30] << 8 | m[31]);
  return h;
}

// Runs the CRC in two parts, bytes 0-1 and then 4 to the end, so the stored CRC does not feed into
// itself.
std::uint16_t message_crc(std::span<const std::uint8_t> m) {
  if (m.size() < 4) return 0;
  return crc16_update(crc16(m.data(), 2), m.data() + 4, m.size() - 4);
}

void seal_message(Bytes& m) {
  if (m.size() < 4) return;
  // Length goes first because the CRC covers it; in the other order the CRC would be taken over
  // the old length.
  put16le(m, 0, static_cast<std::uint16_t>(m.size()));
  put16le(m, 2, message_crc(m));
}

Bytes build_message(const MessageHeader& h, std::span<const std::uint8_t> payload) {
  Bytes m(kMessageHeaderSize, 0);
  m[4] = h.message_type;
  m[5] = h.document_type;
  m[6] = h.crypto_version;
  m[7] = h.processing_flags;
  m[8] = h.protection_flags;
  std::copy(h.drive_number.begin(), h.drive_number.end(), m.begin() + 9);
  // Only the low 24 bits are written: 0x01020304 goes out as 02 03 04.
  m[17] = static_cast<std::uint8_t>(h.number >> 16);
  m[18] = static_cast<std::uint8_t>(h.number >> 8);
  m[19] = static_cast<std::uint8_t>(h.number);
  m[24] = h.protection_flags2;
  m[28] = static_cast<std::uint8_t>(h.series >> 8);
  m[29] = static_cast<std::uint8_t>(h.series);
  m[30] = static_cast<std::uint8_t>(h.signed_length >> 8);
  m[31] = static_cast<std::uint8_t>(h.signed_length);
  const std::size_t room = 0xFFFF - kMessageHeaderSize;
  m.insert(m.end(), payload.begin(),
           payload.begin() + static_cast<std::ptrdiff_t>(std::min(room, payload.size())));
  seal_message(m);
  return m;
}

std::uint8_t check_message(std::span<const std::uint8_t> m) {
  // The size test comes first so that m[0] and m[1] exist. A message with both length and CRC
  // wrong reports Length.
  if (m.size() < kMessageHeaderSize || static_cast<std::size_t>(m[0] | m[1] << 8) != m.size())
    return message_error::Length;
  if (message_crc(m) != static_cast<std::uint16_t>(m[2] | m[3] << 8)) return message_error::Crc;
  return message_error::None;
}

// Short input is padded with zeros on the right and characters past the sixteenth are ignored:
// "1234" becomes 12 34 and six zero bytes.
std::array<std::uint8_t, 8> bcd_drive_number(std::string_view n) {
  std::array<std::uint8_t, 8> out{};
  auto digit = [&](std::size_t k) -> std::uint8_t {
    const char c = k < n.size() ? n[k] : '0';
    return static_cast<std::uint8_t>(c >= '0' && c <= '9' ? c - '0' : 0);
  };
  for (std::size_t i = 0; i < 8; ++i)
    out[i] = static_cast<std::uint8_t>(digit(2 * i) << 4 | digit(2 * i + 1));
  return out;
}

std::string digits_of_bcd(const std::array<std::uint8_t, 8>& bcd) {
  std::string s;
  for (const std::uint8_t b : bcd) {
    for (const unsigned nibble : {static_cast<unsigned>(b >> 4), static_cast<unsigned>(b & 0xF)})
      s += nibble <= 9 ? static_cast<char>('0' + nibble) : '?';
  }
  return s;
}

// The items are views, so the memory behind bytes must outlive them.
bool split_tlv(std::span<const std::uint8_t> bytes, std::vector<TlvItem>& out, std::size_t max_items) {
  out.clear();
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4 || out.size() >= max_items) return false;
    const std::uint16_t tag = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    const std::size_t length = static_cast<std::size_t>(bytes[at + 2] | bytes[at + 3] << 8);
    // Comparing with what is left keeps `at` within the bytes. With 10 bytes and a first value of
    // 3, `at` moves to 7; the 3 bytes left hold no element header, so the result is false with one
    // item in `out`.
    if (bytes.size() - at - 4 < length) return false;
    out.push_back({tag, bytes.subspan(at + 4, length)});
    at += 4 + length;
  }
  return true;
}

// Returns the first match when a tag repeats; the pointer is valid only while the vector stays
// unchanged.
const TlvItem* find_tlv(const std::vector<TlvItem>& items, std::uint16_t tag) {
  for (const TlvItem& i : items)
    if (i.tag == tag) return &i;
  return nullptr;
}

std::optional<std::uint64_t> tlv_unsigned(const TlvItem& item) {
  if (item.value.empty() || item.value.size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  // Starts at the last, most significant byte: 34 12 gives 0x1234.
  for (std::size_t i = item.value.size(); i-- > 0;) v = v << 8 | item.value[i];
  return v;
}

void TlvBuild::raw(std::uint16_t tag, std::span<const std::uint8_t> value) {
  const std::size_t n = std::min<std::size_t>(value.size(), 0xFFFE);  // FFFFh marks an open STLV
  out_.push_back(static_cast<std::uint8_t>(tag));
  out_.push_back(static_cast<std::uint8_t>(tag >> 8));
  out_.push_back(static_cast<std::uint8_t>(n));
  out_.push_back(static_cast<std::uint8_t>(n >> 8));
  out_.insert(out_.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n));
}

void TlvBuild::int32(std::uint16_t tag, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  raw(tag, b);
}

void TlvBuild::text(std::uint16_t tag, std::string_view bytes) {
  raw(tag, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The mark is an offset just past the 4-byte element header, so it stays good when the vector
// reallocates.
std::size_t TlvBuild::begin(std::uint16_t tag) {
  raw(tag, {});
  return out_.size();
}

// Counts everything up to the end of the vector, so an inner STLV must be closed before its parent
// gets more elements.
void TlvBuild::end(std::size_t mark) {
  const std::size_t n = std::min<std::size_t>(out_.size() - mark, 0xFFFE);
  out_[mark - 2] = static_cast<std::uint8_t>(n);
  out_[mark - 1] = static_cast<std::uint8_t>(n >> 8);
}

std::array<std::uint8_t, 18> operator_fiscal_sign(std::string_view key, std::string_view factory_number,
                                                  std::uint32_t fd, std::uint32_t fp) {
  std::array<std::uint8_t, 20> all{};
  Bytes in;
  for (std::uint8_t i = 0; i < 5; ++i) {
    in.assign(key.begin(), key.end());
    in.insert(in.end(), factory_number.begin(), factory_number.end());
    for (const std::uint32_t v : {fd, fp})
      for (int k = 0; k < 4; ++k) in.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    in.push_back(i);
    const std::uint32_t v = crc32(in.data(), in.size());
    for (int k = 0; k < 4; ++k) all[i * 4 + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  // Five CRCs give 20 bytes; the last two of the fifth are dropped.
  std::array<std::uint8_t, 18> out{};
  std::copy_n(all.begin(), out.size(), out.begin());
  return out;
}

std::optional<std::uint32_t> fiscal_sign_of_1077(std::span<const std::uint8_t> v) {
  if (v.size() < 4) return std::nullopt;
  // For a 6-byte value this is 2, so bytes 2-5 are read.
  const std::size_t at = v.size() - 4;
  return static_cast<std::uint32_t>(v[at]) << 24 | static_cast<std::uint32_t>(v[at + 1]) << 16 |
         static_cast<std::uint32_t>(v[at + 2]) << 8 | v[at + 3];
}

}  // namespace fnstand::sim::servers

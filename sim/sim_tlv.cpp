/*
 * Splits a byte block into elements made of a little-endian tag, a little-endian length and a
 * value, and appends elements of the same shape to a vector the caller owns. The typed writers all
 * go through raw(), which lays out the four-byte head. begin() and end() bracket a nested element
 * whose length is known only once its contents are written.
 */
#include "sim/sim_tlv.h"

namespace fnstand::sim {

// The values are views into `bytes`, which must outlive them. On failure the elements split so far
// stay in `out`.
bool split_elements(std::span<const std::uint8_t> bytes, std::vector<Element>& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return false;
    const std::uint16_t tag = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    const std::size_t length = bytes[at + 2] | (bytes[at + 3] << 8);
    if (bytes.size() - at - 4 < length) return false;
    out.push_back({tag, bytes.subspan(at + 4, length)});
    at += 4 + length;
  }
  return true;
}

std::optional<std::uint64_t> le_value(std::span<const std::uint8_t> value) {
  if (value.size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = value.size(); i-- > 0;) v = (v << 8) | value[i];
  return v;
}

void TlvOut::raw(std::uint16_t tag, std::span<const std::uint8_t> value) {
  out_.push_back(static_cast<std::uint8_t>(tag));
  out_.push_back(static_cast<std::uint8_t>(tag >> 8));
  out_.push_back(static_cast<std::uint8_t>(value.size()));
  out_.push_back(static_cast<std::uint8_t>(value.size() >> 8));
  out_.insert(out_.end(), value.begin(), value.end());
}

void TlvOut::int16(std::uint16_t tag, std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  raw(tag, b);
}

void TlvOut::int32(std::uint16_t tag, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  raw(tag, b);
}

// 300 gives the two bytes 2C 01; 0 never enters the loop.
void TlvOut::vln(std::uint16_t tag, std::uint64_t v) {
  std::uint8_t b[8];
  std::size_t n = 0;
  while (v != 0) {
    b[n++] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  raw(tag, {b, n});
}

void TlvOut::ascii(std::uint16_t tag, std::string_view text) {
  raw(tag, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::size_t TlvOut::begin(std::uint16_t tag) {
  const std::size_t at = out_.size();
  raw(tag, {});
  return at;
}

// `at` is the offset begin() returned, which stays usable when the vector reallocates. Everything
// appended since counts as contents, so close an element before appending its sibling.
void TlvOut::end(std::size_t at) {
  const std::size_t length = out_.size() - at - 4;
  out_[at + 2] = static_cast<std::uint8_t>(length);
  out_[at + 3] = static_cast<std::uint8_t>(length >> 8);
}

}  // namespace fnstand::sim

// The few TLV operations the drive itself performs on the register's data: splitting a block
// into whole elements, reading little-endian numbers and appending its own elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace fnstand::sim {

struct Element {
  std::uint16_t tag = 0;
  std::span<const std::uint8_t> value;
  std::size_t size() const { return 4 + value.size(); }
};

// Splits bytes into consecutive whole elements; false when the last one overruns the bytes.
bool split_elements(std::span<const std::uint8_t> bytes, std::vector<Element>& out);

// Unsigned little-endian value of up to 8 bytes (VLN and the INT types); nothing for longer.
std::optional<std::uint64_t> le_value(std::span<const std::uint8_t> value);

class TlvOut {
 public:
  explicit TlvOut(std::vector<std::uint8_t>& out) : out_(out) {}
  void raw(std::uint16_t tag, std::span<const std::uint8_t> value);
  void byte(std::uint16_t tag, std::uint8_t v) { raw(tag, {&v, 1}); }
  void int16(std::uint16_t tag, std::uint16_t v);
  void int32(std::uint16_t tag, std::uint32_t v);
  // Without high zero bytes; 0 is an empty value.
  void vln(std::uint16_t tag, std::uint64_t v);
  void ascii(std::uint16_t tag, std::string_view text);
  // Starts an STLV; its length is filled in by end().
  std::size_t begin(std::uint16_t tag);
  void end(std::size_t at);

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace fnstand::sim

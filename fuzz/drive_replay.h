// What the targets that replay a drive's bytes share: a clock that only advances when slept on,
// a log that counts, the drive's answer frame around fuzzed data, and a check that stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/text_out.h"
#include "tlv/crc.h"

namespace fnstand::fuzz {

// Waits pass at once: a time-out the input provokes costs no real time.
class NullClock final : public Clock {
 public:
  std::uint32_t tick_ms() override { return tick_; }
  void sleep_ms(std::uint32_t ms) override { tick_ += ms; }
  std::int64_t unix_seconds() override { return 0; }

 private:
  std::uint32_t tick_ = 0;
};

class NullOut final : public TextOut {
 public:
  void write(std::string_view piece) override { size_ += piece.size(); }
  std::size_t size_ = 0;
};

inline void check(bool ok) {
  if (!ok) std::abort();
}

// A well-formed answer frame: start byte, length, status, data, CRC over length..data.
inline std::vector<std::uint8_t> answerFrame(std::uint8_t status, const std::uint8_t* data, std::size_t n) {
  const auto length = static_cast<std::uint16_t>(n + 1);
  std::vector<std::uint8_t> f{0x04, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                              status};
  f.insert(f.end(), data, data + n);
  const std::uint16_t crc = crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<std::uint8_t>(crc));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

}  // namespace fnstand::fuzz

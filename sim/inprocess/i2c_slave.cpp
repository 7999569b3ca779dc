/*
 * Answers a bus master in-process: a write runs the request through the drive front and stores the
 * whole answer, which later reads drain piece by piece.
 */
#include "sim/inprocess/i2c_slave.h"

#include <algorithm>

namespace fnstand::sim {

I2cSlave::I2cSlave(VirtualDrive& drive, Clock& clock, FaultConfig faults, DriveFront::Persist persist)
    : front_(drive, std::move(faults), std::move(persist)), clock_(clock) {}

int I2cSlave::write(std::uint16_t address, const std::uint8_t* bytes, std::size_t count) {
  // A refused write returns before touching the counters or the previous answer, which stays
  // readable.
  if (address != kAddress || count == 0 || count > kMaxTransaction || front_.failed()) return 0;
  ++writes_;
  writeSizes_.push_back(count);
  // A new request ends whatever was left of the previous answer.
  answer_.clear();
  front_.reset_stream();
  for (const auto& out : front_.feed({bytes, count}, clock_.tick_ms())) {
    // A closed link drops answer bytes already gathered, yet the write still reports full success;
    // the next read returns 0.
    if (out.close_link) {
      answer_.clear();
      break;
    }
    if (out.delay_ms) clock_.sleep_ms(out.delay_ms);
    answer_.insert(answer_.end(), out.bytes.begin(), out.bytes.end());
  }
  return static_cast<int>(count);
}

int I2cSlave::read(std::uint16_t address, std::uint8_t* bytes, std::size_t count) {
  if (address != kAddress) return 0;
  ++reads_;
  // A short answer is no error: 10 bytes asked with 4 left returns 4.
  const std::size_t n = std::min(count, answer_.size());
  std::copy_n(answer_.begin(), n, bytes);
  answer_.erase(answer_.begin(), answer_.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int>(n);
}

}  // namespace fnstand::sim

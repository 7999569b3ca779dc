/*
 * Passes each write straight to the board and queues its answers for later reads, spending the
 * board's delays on the clock inside write.
 */
#include "sim/inprocess/board_port.h"

namespace fnstand::sim {

int BoardPort::open() {
  open_ = true;
  input_.clear();
  board_.reset_stream();
  failure_ = {};
  return 0;
}

int BoardPort::write(const std::uint8_t* bytes, std::size_t count) {
  if (!open_) {
    failure_ = {LinkFailure::Kind::Misuse, 0, 0, "the port is not open"};
    return -1;
  }
  for (const auto& out : board_.feed({bytes, count}, clock_.tick_ms())) {
    if (out.delay_ms) clock_.sleep_ms(out.delay_ms);
    input_.insert(input_.end(), out.bytes.begin(), out.bytes.end());
  }
  return 0;
}

int BoardPort::read(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs) {
  // Reads are all or nothing: with 3 bytes queued and 5 wanted, the full time-out passes, the 3
  // are discarded and the caller gets none.
  if (!open_ || input_.size() < count) {
    clock_.sleep_ms(timeoutMs);
    failure_ = {LinkFailure::Kind::TimeOut, 0, 0, "no answer within the time-out"};
    input_.clear();
    return -1;
  }
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = input_.front();
    input_.pop_front();
  }
  return 0;
}

}  // namespace fnstand::sim

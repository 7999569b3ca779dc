// The virtual adapter board as the byte port under the utility's AdapterLink, in-process: what
// the link writes goes to the board, the board's answers are what it reads. With a board in
// front of an in-process drive, the whole adapter path runs without a pty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/clock.h"
#include "link/adapter_link.h"
#include "sim/adapter_board.h"

namespace fnstand::sim {

class BoardPort final : public AdapterPort {
 public:
  // The board outlives the port. A read the answers cannot satisfy waits out its time-out on
  // `clock` and fails as a silent line does.
  BoardPort(AdapterBoard& board, Clock& clock) : board_(board), clock_(clock) {}

  int open() override;
  int write(const std::uint8_t* bytes, std::size_t count) override;
  int read(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs) override;
  void discardInput() override { input_.clear(); }
  void close() override { open_ = false; }
  LinkFailure failure() const override { return failure_; }

 private:
  AdapterBoard& board_;
  Clock& clock_;
  std::deque<std::uint8_t> input_;
  LinkFailure failure_;
  bool open_ = false;
};

}  // namespace fnstand::sim

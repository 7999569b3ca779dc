#include "sim/inprocess/sim_link.h"

namespace fnstand::sim {

SimLink::SimLink(VirtualDrive& drive, Clock& clock, FaultConfig faults, DriveFront::Persist persist)
    : front_(drive, std::move(faults), std::move(persist)), clock_(clock) {}

ResultCode SimLink::open() {
  open_ = true;
  dropped_ = false;
  input_.clear();
  frame_.clear();
  front_.reset_stream();
  return rc::Ok;
}

ResultCode SimLink::write(const std::uint8_t* bytes, std::size_t count, bool last) {
  if (!open_ || front_.failed()) return rc::LinkFailed;
  // The pieces of one frame reach the drive together: nothing travels between them in-process,
  // and a writer held up between two pieces must not look like a line that stalled mid-frame.
  frame_.insert(frame_.end(), bytes, bytes + count);
  if (!last) return rc::Ok;
  std::vector<std::uint8_t> frame;
  frame.swap(frame_);
  for (const auto& out : front_.feed(frame, clock_.tick_ms())) {
    if (out.close_link) {
      open_ = false;
      dropped_ = true;
      input_.clear();
      return rc::Ok;  // the write went out; the answer never comes
    }
    if (out.delay_ms >= timeout_) {
      continue;  // arrives after the register stopped waiting: its discard drops it
    }
    if (out.delay_ms) clock_.sleep_ms(out.delay_ms);
    input_.insert(input_.end(), out.bytes.begin(), out.bytes.end());
  }
  return rc::Ok;
}

LinkFailure SimLink::failure() const {
  if (dropped_) return {LinkFailure::Kind::HangUp, 0, 0, "the drive closed the line"};
  return {};
}

ResultCode SimLink::read(std::uint8_t* bytes, std::size_t count, bool) {
  if (!open_ || input_.size() < count) {
    clock_.sleep_ms(timeout_);
    return rc::LinkFailed;
  }
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = input_.front();
    input_.pop_front();
  }
  return rc::Ok;
}

}  // namespace fnstand::sim

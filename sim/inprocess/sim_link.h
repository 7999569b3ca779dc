// The virtual drive as the utility's FnLink, in-process: written request bytes go to the
// drive's byte-stream front, its answer frames are what reads return. Tests of the command
// and operation layers run on it at full speed; it is the only place sim code meets src/link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/clock.h"
#include "link/fn_link.h"
#include "sim/drive_front.h"

namespace fnstand::sim {

class SimLink final : public FnLink {
 public:
  // The drive outlives the link. Time-outs and injected delays pass on `clock`.
  SimLink(VirtualDrive& drive, Clock& clock, FaultConfig faults = {}, DriveFront::Persist persist = {});

  ResultCode open() override;
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override;
  // Reads what the drive has answered; when that is short, the time-out passes on the clock
  // and the read fails with 450, as a silent drive would make it.
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override;
  void discardInput() override { input_.clear(); }
  void close() override {
    open_ = false;
    dropped_ = false;
    frame_.clear();
  }
  void setTimeout(std::uint32_t ms) override { timeout_ = ms; }
  // After an injected link drop the line reads as hung up, as a pty whose drive went away.
  LinkFailure failure() const override;

  // False after an injected link drop, until the next open().
  bool isOpen() const { return open_; }
  DriveFront& front() { return front_; }

 private:
  DriveFront front_;
  Clock& clock_;
  std::deque<std::uint8_t> input_;
  std::vector<std::uint8_t> frame_;  // the pieces written so far of the frame being written
  std::uint32_t timeout_ = 3000;
  bool open_ = false;
  bool dropped_ = false;
};

}  // namespace fnstand::sim

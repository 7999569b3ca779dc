// A DriveLink over an in-memory link whose answers the test scripts frame by frame; for the
// layout tests only (lengths, short answers, request bytes). Everything about the drive's
// behaviour is tested against the virtual drive instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/text_out.h"
#include "link/drive_link.h"
#include "link/frames.h"
#include "link/memory_link.h"
#include "support/fake_clock.h"

namespace fnstand::testing {

struct ScriptedDrive {
  StringOut log;
  FakeClock clock;
  DriveLink link{log, clock};
  MemoryLink* mem = nullptr;

  ScriptedDrive() {
    auto m = std::make_unique<MemoryLink>();
    mem = m.get();
    link.setLink(std::move(m));
  }
  void answer(std::uint8_t status, const Bytes& data = {}) { mem->queueAnswer(frame(status, data)); }
  // The request frames sent so far: command byte and data of frame i.
  std::uint8_t command(std::size_t i) const { return mem->frames().at(i).at(3); }
  Bytes data(std::size_t i) const {
    const Bytes& f = mem->frames().at(i);
    return Bytes(f.begin() + 4, f.end() - 2);
  }
  std::size_t sent() const { return mem->frames().size(); }
};

}  // namespace fnstand::testing

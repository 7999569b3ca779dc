// Waiting on work that another thread does in its own time (the exchange thread forwarding to
// the test servers): the condition is polled, never a time asserted.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace fnstand::testing {

// Polls `done` every 5 ms until it holds, `limit` of real time at most.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace fnstand::testing

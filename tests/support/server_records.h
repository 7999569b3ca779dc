// Waiting for what a loopback test server lists on its own connection threads: a packet is
// listed once its answer is out, a moment after the register has the answer. Each listing wakes
// the wait; its real-time guard only ends a broken test.
#pragma once

#include <chrono>
#include <cstddef>

#include "sim/servers/test_server.h"

namespace fnstand::testing {

constexpr std::chrono::seconds kServerGuard{120};

// Waits until `done(server.received())` holds; false only at the guard.
template <typename F>
bool listedUntil(const sim::servers::TestServer& server, F&& done) {
  const auto guard = std::chrono::steady_clock::now() + kServerGuard;
  for (;;) {
    // Dropped first: a record dropped between the two reads makes the count low, never high.
    const std::size_t dropped = server.dropped_records();
    const auto got = server.received();
    if (done(got)) return true;
    const auto left = guard - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    server.wait_received(got.size() + dropped + 1,
                         std::chrono::duration_cast<std::chrono::milliseconds>(left));
  }
}

}  // namespace fnstand::testing

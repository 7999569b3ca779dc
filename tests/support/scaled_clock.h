// A clock that runs a fixed number of times faster than real time, for tests with threads that
// pause in seconds (the exchange thread): every thread sees the same time, sleeps really pass
// (scaled down), and socket time-outs, which stay real, are long in its terms.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/clock.h"

namespace fnstand::testing {

class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(std::uint32_t scale = 100) : scale_(scale), start_(std::chrono::steady_clock::now()) {}
  std::uint32_t tick_ms() override {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(us) * scale_ / 1000u);
  }
  void sleep_ms(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::microseconds(std::uint64_t{ms} * 1000u / scale_));
  }
  std::int64_t unix_seconds() override { return 1700000000 + tick_ms() / 1000; }

 private:
  std::uint32_t scale_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace fnstand::testing

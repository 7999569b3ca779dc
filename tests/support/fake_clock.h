// A clock that only moves when told to, or when something sleeps on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace fnstand::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint32_t start_tick = 0, std::int64_t unix = 1700000000)
      : tick_(start_tick), unix_ms_(unix * 1000) {}
  std::uint32_t tick_ms() override { return tick_.load(); }
  void sleep_ms(std::uint32_t ms) override { advance(ms); }
  std::int64_t unix_seconds() override { return unix_ms_.load() / 1000; }
  std::int64_t unix_micros() override { return unix_ms_.load() * 1000; }
  void advance(std::uint32_t ms) {
    tick_ += ms;
    unix_ms_ += ms;
  }

 private:
  std::atomic<std::uint32_t> tick_;
  std::atomic<std::int64_t> unix_ms_;
};

}  // namespace fnstand::testing

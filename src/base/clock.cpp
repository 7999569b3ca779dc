/*
 * Implements Clock on the standard library: ticks come from the steady clock, so setting the
 * system time does not disturb measured intervals, while the wall-clock readings follow such a
 * change.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace fnstand {

namespace {

class RealClock final : public Clock {
 public:
  std::uint32_t tick_ms() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, so the count wraps about every 49.7 days; Stopwatch allows for a
    // wrap.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void sleep_ms(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  std::int64_t unix_seconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t unix_micros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace fnstand

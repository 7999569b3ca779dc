// Time and sleeping go through one interface so that the exchange thread's pauses, the link's
// time-outs and the virtual clock of the register run in milliseconds under test.
#pragma once

#include <cstdint>

namespace fnstand {

class Clock {
 public:
  virtual ~Clock() = default;
  // The system's millisecond tick counter; wraps at 2^32.
  virtual std::uint32_t tick_ms() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
  // Seconds since 1970-01-01 00:00 UTC of the wall clock.
  virtual std::int64_t unix_seconds() = 0;
  // Microseconds of the same wall clock (frame captures); a clock without a finer source
  // gives whole seconds.
  virtual std::int64_t unix_micros() { return unix_seconds() * 1000000; }
};

// The process's real clock (steady tick, system wall time). It holds no state.
Clock& real_clock();

// Millisecond stopwatch on a Clock's tick counter.
class Stopwatch {
 public:
  explicit Stopwatch(Clock& clock) : clock_(&clock) {}
  void start() { start_ = clock_->tick_ms(); }
  // Pauses 1 ms first, so a measured interval is never 0.
  std::uint32_t elapsed() {
    clock_->sleep_ms(1);
    return since_start();
  }
  bool expired(std::uint32_t limit) { return since_start() >= limit; }

 private:
  // A wrapped counter gives one less than the wrapped difference.
  std::uint32_t since_start() const {
    const std::uint32_t now = clock_->tick_ms();
    if (now >= start_) return now - start_;
    return static_cast<std::uint32_t>(now - start_) - 1;
  }
  Clock* clock_;
  std::uint32_t start_ = 0;
};

}  // namespace fnstand

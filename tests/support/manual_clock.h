// A clock for tests with several threads: sleep_ms blocks until the test moves the time past the
// sleeper's wake-up, so every step of a pause happens when the test says so. Each wait has a
// real-time guard far above any normal step, so a broken test fails instead of hanging; no
// test's result depends on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <utility>

#include "base/clock.h"

namespace fnstand::testing {

class ManualClock final : public Clock {
 public:
  static constexpr std::chrono::seconds kRealLimit{120};

  std::uint32_t tick_ms() override {
    std::lock_guard<std::mutex> g(m_);
    return now_;
  }
  std::int64_t unix_seconds() override { return 1700000000 + tick_ms() / 1000; }
  void sleep_ms(std::uint32_t ms) override {
    std::unique_lock<std::mutex> g(m_);
    const std::uint32_t wake = now_ + ms;
    ++sleeps_;
    ++sleeping_;
    const auto mine = wakes_.insert(wake);
    cv_.notify_all();
    if (!cv_.wait_for(g, kRealLimit, [&] { return now_ >= wake; })) timed_out_ = true;
    wakes_.erase(mine);
    --sleeping_;
    cv_.notify_all();
  }

  void advance(std::uint32_t ms) {
    std::lock_guard<std::mutex> g(m_);
    now_ += ms;
    cv_.notify_all();
  }
  // Moves the time to the earliest wake-up still to come (none: one second), so a short sleep
  // costs only its own length.
  void advanceToNextWake() {
    std::lock_guard<std::mutex> g(m_);
    const auto next = wakes_.upper_bound(now_);
    now_ = next == wakes_.end() ? now_ + 1000 : *next;
    cv_.notify_all();
  }
  // Waits until `total` sleeps have begun and `asleep` threads are sleeping; false on the real limit.
  bool waitSleeps(int total, int asleep = 1) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, kRealLimit, [&] { return sleeps_ >= total && sleeping_ == asleep; });
  }
  // Waits until a sleeper waits for a time still to come, so the next move is one it sees (a
  // sleeper whose time has come may not have woken yet); false on the real limit.
  bool waitPending() {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, kRealLimit, [&] { return !wakes_.empty() && *wakes_.rbegin() > now_; });
  }
  // Waits until a sleeper waits for a time still to come or `other` holds (asked under the
  // clock's lock: whoever changes what it reads calls poke()); false on the real limit.
  template <typename F>
  bool waitPendingOr(F&& other) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, kRealLimit,
                        [&] { return (!wakes_.empty() && *wakes_.rbegin() > now_) || other(); });
  }
  void poke() {
    std::lock_guard<std::mutex> g(m_);
    cv_.notify_all();
  }
  // Waits until a sleeper's wake-up is due within `ms` from now: a short sleep told apart from
  // longer pauses of other threads; false on the real limit.
  bool waitWakeWithin(std::uint32_t ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, kRealLimit, [&] {
      const auto next = wakes_.upper_bound(now_);
      return next != wakes_.end() && *next <= now_ + ms;
    });
  }
  int sleeps() {
    std::lock_guard<std::mutex> g(m_);
    return sleeps_;
  }
  // A sleeper was left asleep past the real limit: the test forgot to move the time.
  bool timedOut() {
    std::lock_guard<std::mutex> g(m_);
    return timed_out_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint32_t now_ = 0;
  int sleeps_ = 0;
  int sleeping_ = 0;
  std::multiset<std::uint32_t> wakes_;
  bool timed_out_ = false;
};

// Moves `clock` to each next wake-up until `done` holds, `limitSeconds` of the clock's time at
// most. `done` is asked only while a sleeper waits for a time still to come, so it sees the
// whole of the step before; the count of steps, not the machine's speed, bounds the wait.
template <typename F>
::testing::AssertionResult tickUntil(ManualClock& clock, F&& done, std::uint32_t limitSeconds) {
  const std::uint32_t end = clock.tick_ms() + limitSeconds * 1000u;
  for (;;) {
    if (!clock.waitPending()) return ::testing::AssertionFailure() << "nothing slept on the clock";
    if (done()) return ::testing::AssertionSuccess();
    if (clock.tick_ms() >= end) break;
    clock.advanceToNextWake();
  }
  return ::testing::AssertionFailure() << "not within " << limitSeconds << " s of the clock";
}

// The waits of a window fixture whose exchange thread sleeps on its `threadClock`: they step
// that clock and show the fixture's log when they give up. `Window` has threadClock, log() and
// unsent().
template <typename Window>
struct ExchangeTicks {
  // Steps the exchange thread's clock until `done` holds, `limit` seconds of it at most.
  template <typename F>
  ::testing::AssertionResult tickUntil(F done, std::uint32_t limit = 120) {
    Window& w = static_cast<Window&>(*this);
    ::testing::AssertionResult r = testing::tickUntil(w.threadClock, done, limit);
    if (!r) r << "\n" << w.log();
    return r;
  }
  // Every document forwarded and confirmed: the drive holds no unsent one.
  ::testing::AssertionResult allSent() {
    return tickUntil([this] { return static_cast<Window&>(*this).unsent() == 0; });
  }
};

// Runs `work` on a thread of its own while moving `clock` to each next wake-up, for work that
// sleeps on the clock while no other thread does; fails when the clock passes `limitSeconds`
// first (the work is still let finish).
template <typename F>
::testing::AssertionResult runTicking(ManualClock& clock, F&& work, std::uint32_t limitSeconds) {
  std::atomic<bool> done{false};
  auto task = std::async(std::launch::async, [&] {
    work();
    done.store(true);
    clock.poke();
  });
  const std::uint32_t end = clock.tick_ms() + limitSeconds * 1000u;
  bool inTime = true;
  while (!done.load()) {
    if (!clock.waitPendingOr([&] { return done.load(); })) inTime = false;
    if (done.load()) break;
    if (clock.tick_ms() >= end) inTime = false;
    clock.advanceToNextWake();
  }
  task.get();
  if (inTime) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not within " << limitSeconds << " s of the clock";
}

// Runs `stop` (which joins a thread that sleeps on `clock`) while moving the clock, since a
// sleeper wakes only when the time moves.
template <typename F>
void stopTicking(ManualClock& clock, F&& stop) {
  auto stopped = std::async(std::launch::async, std::forward<F>(stop));
  while (stopped.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.advance(1000);
  stopped.get();
}

// stopTicking at the end of a scope, however the test leaves it.
class StopTicking {
 public:
  template <typename F>
  StopTicking(ManualClock& clock, F stop) : clock_(clock), stop_(std::move(stop)) {}
  ~StopTicking() { stopTicking(clock_, stop_); }
  StopTicking(const StopTicking&) = delete;
  StopTicking& operator=(const StopTicking&) = delete;

 private:
  ManualClock& clock_;
  std::function<void()> stop_;
};

}  // namespace fnstand::testing

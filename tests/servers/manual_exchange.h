// The exchange thread on a manual clock beside an ExchangeBench's drive and OFD server: the
// test moves the thread's time one second at a time, and only while the thread sleeps, so every
// pause is counted exactly and nothing depends on how fast the machine runs.
#pragma once

#include "exchange_bench.h"
#include "support/manual_clock.h"

namespace fnstand::testing {

class ManualExchange {
 public:
  explicit ManualExchange(ExchangeBench& b) : b_(b), exchange(b.link, b.log, clock) {
    exchange.setAnswerLines(kExchangeAnswerLines);
  }
  ~ManualExchange() { stop(); }

  // Waits until the thread sleeps, then moves its clock one second.
  ::testing::AssertionResult tick() {
    if (!clock.waitPending()) return ::testing::AssertionFailure() << "the thread never slept";
    clock.advance(1000);
    return ::testing::AssertionSuccess();
  }
  // Ticks until `done` holds, `limit` seconds of the thread's clock at most. `done` is asked
  // while the thread sleeps, so it sees the whole of the step before.
  template <typename F>
  ::testing::AssertionResult tickUntil(F done, int limit) {
    for (int i = 0; i <= limit; ++i) {
      if (!clock.waitPending()) return ::testing::AssertionFailure() << "the thread never slept";
      if (done()) return ::testing::AssertionSuccess();
      if (i < limit) clock.advance(1000);
    }
    return ::testing::AssertionFailure() << "not within " << limit << " s\n" << b_.log.text();
  }
  // A thread asleep on the manual clock wakes only when it moves: stop it while ticking.
  void stop() {
    stopTicking(clock, [this] { exchange.stop(); });
  }
  std::uint8_t state() const { return exchange.threadState(); }

  ManualClock clock;

 private:
  ExchangeBench& b_;

 public:
  ExchangeThread exchange;
};

}  // namespace fnstand::testing

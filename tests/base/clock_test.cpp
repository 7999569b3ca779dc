/*
 * Drives the stopwatch with a clock moved by hand, which pins how its two readings round and what
 * happens when the 32-bit counter wraps.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

using fnstand::Stopwatch;
using fnstand::testing::FakeClock;

TEST(Stopwatch, ElapsedPausesOneMillisecondAndExpiredDoesNot) {
  FakeClock clock(1000);
  Stopwatch sw(clock);
  sw.start();
  clock.advance(250);
  EXPECT_FALSE(sw.expired(251));
  EXPECT_TRUE(sw.expired(250));
  EXPECT_EQ(sw.elapsed(), 251u);
}

// A wrap counts one short: 0x20 ticks past 0xFFFFFFF0 read as 0x1F.
TEST(Stopwatch, WrappedCounterGivesOneLessThanTheDifference) {
  FakeClock clock(0xFFFFFFF0u);
  Stopwatch sw(clock);
  sw.start();
  clock.advance(0x20);  // wraps to 0x10
  EXPECT_TRUE(sw.expired(0x1F));
  EXPECT_FALSE(sw.expired(0x20));
}

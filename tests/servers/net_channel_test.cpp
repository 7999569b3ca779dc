// The shared network channel: holders, polite waits, idle waits and resets. Pauses run on a
// fake clock; where two threads meet, on a clock that moves only when the test moves it.
#include "servers/net_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "servers/server_link.h"
#include "support/fake_clock.h"
#include "support/manual_clock.h"

namespace fnstand {
namespace {

using testing::FakeClock;
using testing::ManualClock;

// Checks how NetChannel counts its holders and shares out waiting time, through result codes, the
// holder and waiter counts, the log and a substituted clock. The ChannelTest cases read a pause as
// ticks passed on a fake clock, while the SharedChannelTest cases run calls on async threads and
// move a manual clock by hand. A caller keeps its own bool beside the channel's count: a
// successful acquire sets it, release clears it, and the same bool goes to both calls. TestDriver
// replaces the real driver where a failing start or an unready network is needed.
constexpr std::uint32_t kChannel = NetChannel::kNumber;

// A driver table whose one row counts its calls and fails on request.
struct TestDriver {
  // The driver table takes plain functions, which carry no object, so the counters and chosen
  // results are static. They outlive a test and have to be reset before the next one.
  static inline int inits = 0;
  static inline ResultCode init_result = rc::Ok;
  static inline ResultCode ready_result = rc::Ok;
  static inline std::uint32_t ready_ms = 0;
  static ResultCode init() {
    ++inits;
    return init_result;
  }
  static ResultCode waitReady(std::uint32_t ms) {
    // Keeps the time-out it was given, so that a test can check how the channel turns a limit in
    // seconds into milliseconds.
    ready_ms = ms;
    return ready_result;
  }
  static void reset() {
    inits = 0;
    init_result = rc::Ok;
    ready_result = rc::Ok;
    ready_ms = 0;
  }
};
ResultCode no_attach(ServerLink&) {
  return rc::Ok;
}
// The name is the one the channel looks up, the same that driverName() reports for the default
// table. The row with an empty name and null functions closes the table.
const NetDriver kCountingDrivers[] = {
    {"ETERNET", TestDriver::init, no_attach, TestDriver::waitReady},
    {"", nullptr, nullptr, nullptr},
};
// Has a working init under another name, so the lookup fails and inits staying at 0 proves that no
// other row was started instead.
const NetDriver kOtherDrivers[] = {
    {"MODEM", TestDriver::init, no_attach, nullptr},
    {"", nullptr, nullptr, nullptr},
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { TestDriver::reset(); }
  // The channel is built on the clock and the log, so both are declared before it and destroyed
  // after it.
  FakeClock clock;
  StringOut log;
  NetChannel channel{clock, log};
};

TEST_F(ChannelTest, OnlyChannelOneExists) {
  bool held = false;
  ServerLink link(log);
  // Takes the neighbours of the valid number on both sides and a far one. Each call has to refuse
  // before it touches the caller's flag, the count or the log.
  for (std::uint32_t number : {0u, 2u, 255u}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(channel.acquire(number, 2, held), rc::BadChannel);
    EXPECT_EQ(channel.release(number, held), rc::BadChannel);
    EXPECT_EQ(channel.attach(number, link), rc::BadChannel);
    EXPECT_EQ(channel.waitReady(number, 1000), rc::BadChannel);
    EXPECT_EQ(channel.idleWait(number, 1, 1), rc::BadChannel);
    EXPECT_EQ(channel.reset(number), rc::BadChannel);
  }
  EXPECT_FALSE(held);
  EXPECT_EQ(channel.holders(), 0u);
  EXPECT_EQ(log.text(), "");
}

TEST_F(ChannelTest, EachHolderCountsOnce) {
  bool thread = false, window = false;
  ASSERT_EQ(channel.acquire(kChannel, NetChannel::kNoLimit, thread), rc::Ok);
  EXPECT_TRUE(thread);
  EXPECT_EQ(channel.driverName(), "ETERNET");
  // The flag is already set, so this second acquire succeeds without counting again: the count
  // stays at 1.
  EXPECT_EQ(channel.acquire(kChannel, NetChannel::kNoLimit, thread), rc::Ok);
  EXPECT_EQ(channel.holders(), 1u);
  // A limit of 0 lets the second holder in at once although the first is busy; a second flag makes
  // it a second holder.
  ASSERT_EQ(channel.acquire(kChannel, 0, window), rc::Ok);
  EXPECT_EQ(channel.holders(), 2u);
  EXPECT_EQ(channel.release(kChannel, window), rc::Ok);
  EXPECT_FALSE(window);
  // The flag was cleared by the release before, so this one changes nothing. Without that rule the
  // count would drop to 0 while the thread still holds the channel.
  EXPECT_EQ(channel.release(kChannel, window), rc::Ok);
  EXPECT_EQ(channel.holders(), 1u);
  EXPECT_EQ(channel.release(kChannel, thread), rc::Ok);
  EXPECT_EQ(channel.holders(), 0u);
}

TEST_F(ChannelTest, AttachGivesTheLinkTheDriversOperations) {
  ServerLink link(log);
  EXPECT_EQ(channel.attach(kChannel, link), rc::ChannelError);  // no driver before the first holder
  // The same missing driver is reported differently here: attach answers ChannelError, waitReady
  // answers NetDriverNotFound.
  EXPECT_EQ(channel.waitReady(kChannel, 1000), rc::NetDriverNotFound);
  bool held = false;
  ASSERT_EQ(channel.acquire(kChannel, 2, held), rc::Ok);
  ASSERT_EQ(channel.attach(kChannel, link), rc::Ok);
  EXPECT_EQ(link.operations(), &kTcpLinkOperations);
  EXPECT_EQ(channel.waitReady(kChannel, 10000), rc::Ok);  // the one driver is always ready
  EXPECT_EQ(clock.tick_ms(), 0u);
}

TEST_F(ChannelTest, DriverFailuresGiveTheHoldBack) {
  {
    SCOPED_TRACE("first holder: driver missing from the table");
    NetChannel other(clock, log, kOtherDrivers);
    bool held = false;
    ServerLink link(log);
    EXPECT_EQ(other.acquire(kChannel, 2, held), rc::NetDriverNotFound);
    EXPECT_FALSE(held);
    EXPECT_EQ(other.holders(), 0u);
    EXPECT_EQ(other.attach(kChannel, link), rc::ChannelError);
    EXPECT_EQ(other.waitReady(kChannel, 10), rc::NetDriverNotFound);
    EXPECT_EQ(TestDriver::inits, 0);
  }
  NetChannel counted(clock, log, kCountingDrivers);
  {
    SCOPED_TRACE("first holder: init fails");
    // The driver is found but does not start. The hold must be given back, or the next caller
    // would count as a later holder and use a driver that never started.
    TestDriver::init_result = rc::EthernetFault;
    bool held = false;
    EXPECT_EQ(counted.acquire(kChannel, 2, held), rc::EthernetFault);
    EXPECT_FALSE(held);
    EXPECT_EQ(counted.holders(), 0u);
    TestDriver::init_result = rc::Ok;
  }
  bool first = false;
  ASSERT_EQ(counted.acquire(kChannel, 3, first), rc::Ok);
  // One init from the failed acquire and one from this successful one: after a failure the next
  // caller is a first holder again.
  EXPECT_EQ(TestDriver::inits, 2);
  {
    SCOPED_TRACE("later holder: the network is not ready");
    TestDriver::ready_result = rc::NoNetwork;
    bool held = false;
    EXPECT_EQ(counted.acquire(kChannel, 3, held), rc::NoNetwork);
    // The limit of 3 seconds reaches the driver as 3 * 1000 ms.
    EXPECT_EQ(TestDriver::ready_ms, 3000u);
    EXPECT_FALSE(held);
    // The failed newcomer took back its own count and left the first holder's alone.
    EXPECT_EQ(counted.holders(), 1u);
    EXPECT_EQ(TestDriver::inits, 2);  // only the first holder starts the driver
  }
}

TEST_F(ChannelTest, NewcomerWaitsAtMostItsLimitForABusyHolder) {
  bool busy = false, newcomer = false;
  ASSERT_EQ(channel.acquire(kChannel, NetChannel::kNoLimit, busy), rc::Ok);
  EXPECT_EQ(clock.tick_ms(), 0u);  // the first holder does not wait
  // The first holder never idles, so the newcomer uses up its whole limit, 2 s, and then goes
  // ahead with Ok: running out of patience is no error here.
  ASSERT_EQ(channel.acquire(kChannel, 2, newcomer), rc::Ok);
  EXPECT_TRUE(newcomer);
  EXPECT_EQ(clock.tick_ms(), 2000u);
  EXPECT_EQ(channel.idleWaiters(), 0u);

  bool impatient = false;
  ASSERT_EQ(channel.acquire(kChannel, 0, impatient), rc::Ok);
  EXPECT_EQ(clock.tick_ms(), 2000u);
  EXPECT_EQ(channel.holders(), 3u);
}

TEST_F(ChannelTest, IdleWaitSteps) {
  // The seconds are slept in any case; the limit matters while another holder is busy and then
  // stretches the pause up to itself. With a busy holder the pause is therefore the larger of the
  // two: 6 s and limit 2 give 6000 ms, 1 s and limit 5 give 5000 ms. With at most one holder the
  // limit adds nothing.
  struct Case {
    const char* name;
    int holders;
    std::uint32_t seconds;
    std::int32_t limit;
    std::uint32_t slept_ms;
  };
  const Case cases[] = {
      {"alone, no seconds", 0, 0, NetChannel::kNoLimit, 0},
      {"alone, three seconds", 0, 3, NetChannel::kNoLimit, 3000},
      {"alone among holders, limit left", 1, 0, 5, 0},
      {"busy holder, limit 4", 2, 0, 4, 4000},
      {"busy holder, seconds outlast the limit", 2, 6, 2, 6000},
      {"busy holder, limit outlasts the seconds", 2, 1, 5, 5000},
      {"busy holder, limit 0", 2, 1, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock fake;
    NetChannel ch(fake, log);
    std::vector<bool> held(c.holders, false);
    // The waiting caller is one of these holders and counts as idle, so two holders leave one busy
    // and a single holder leaves none. The limit of 0 keeps the setup from waiting.
    for (int i = 0; i < c.holders; ++i) {
      bool h = false;
      ASSERT_EQ(ch.acquire(kChannel, 0, h), rc::Ok);
    }
    const std::uint32_t start = fake.tick_ms();
    EXPECT_EQ(ch.idleWait(kChannel, c.seconds, c.limit), rc::Ok);
    EXPECT_EQ(fake.tick_ms() - start, c.slept_ms);
    EXPECT_EQ(ch.idleWaiters(), 0u);
  }
}

TEST_F(ChannelTest, ConcurrentHoldersLoseNoCount) {
  // 8 threads with 500 rounds make 4000 pairs of acquire and release. A single lost update would
  // leave the final count off 0.
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        bool held = false;
        // Failures go into an atomic counter and are checked once on the main thread after the
        // joins.
        if (channel.acquire(kChannel, 0, held) != rc::Ok || !held) ++failures;
        // With no seconds and no limit the wait returns without a pause, yet still goes through
        // the waiter count, which must come back to 0 as well.
        if (channel.idleWait(kChannel, 0, 0) != rc::Ok) ++failures;
        channel.release(kChannel, held);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(channel.holders(), 0u);
  EXPECT_EQ(channel.idleWaiters(), 0u);
}

// The exchange thread and a window-side exchange, each on its own thread, on a clock the test moves.
class SharedChannelTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_FALSE(clock.timedOut()) << "a pause was never ended by the test"; }
  ManualClock clock;
  StringOut log;
  NetChannel channel{clock, log};
};

TEST_F(SharedChannelTest, NewcomerGoesAheadWhileTheThreadIdlesAndTheThreadWaitsForIt) {
  bool thread_held = false, window_held = false;
  ASSERT_EQ(channel.acquire(kChannel, NetChannel::kNoLimit, thread_held), rc::Ok);
  // The exchange thread's pause between polls: 3 s at least, then for as long as another holder is busy.
  auto pause =
      std::async(std::launch::async, [&] { return channel.idleWait(kChannel, 3, NetChannel::kNoLimit); });
  // The thread must be in its pause, and so counted as idle, before the newcomer arrives.
  // Otherwise the newcomer could find it busy and wait.
  ASSERT_TRUE(clock.waitSleeps(1));

  ASSERT_EQ(channel.acquire(kChannel, 2, window_held), rc::Ok);
  EXPECT_EQ(clock.sleeps(), 1) << "the newcomer waited although the thread was idle";

  // Steps 1 to 3 use up the fixed 3 s, steps 4 and 5 belong to the wait for the window. Waiting
  // for the next sleep after each advance keeps the clock from moving while the thread is still
  // awake.
  for (int step = 1; step <= 5; ++step) {  // past the 3 s: the window still holds the channel
    clock.advance(1000);
    ASSERT_TRUE(clock.waitSleeps(1 + step));
  }
  // A wait of zero seconds only asks for the state: the pause must still be running.
  EXPECT_EQ(pause.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  ASSERT_EQ(channel.release(kChannel, window_held), rc::Ok);
  // The release does not wake the sleeper. It sees the free channel when its current second ends,
  // which makes 6 sleeps: the first one and one after each of the 5 steps.
  clock.advance(1000);
  EXPECT_EQ(pause.get(), rc::Ok);
  EXPECT_EQ(clock.sleeps(), 6);
  EXPECT_EQ(channel.idleWaiters(), 0u);
}

TEST_F(SharedChannelTest, NewcomerWaitEndsWhenTheBusyHolderStartsIdling) {
  bool thread_held = false, window_held = false;
  ASSERT_EQ(channel.acquire(kChannel, NetChannel::kNoLimit, thread_held), rc::Ok);
  auto join = std::async(std::launch::async, [&] { return channel.acquire(kChannel, 30, window_held); });
  ASSERT_TRUE(clock.waitSleeps(1));  // the thread is busy: the newcomer waits
  auto pause =
      std::async(std::launch::async, [&] { return channel.idleWait(kChannel, 10, NetChannel::kNoLimit); });
  // Both threads must be asleep before the clock moves, or the second would pass for one of them
  // alone.
  ASSERT_TRUE(clock.waitSleeps(2, 2));
  clock.advance(1000);  // both wake; the newcomer now finds the thread idle
  // The newcomer goes ahead after 1 s of its 30, because the thread it waited for is now idle.
  EXPECT_EQ(join.get(), rc::Ok);
  EXPECT_TRUE(window_held);
  // The window lets go before the pause's 10 s are over, so the pause ends on time instead of
  // being stretched by a busy holder.
  ASSERT_EQ(channel.release(kChannel, window_held), rc::Ok);
  // One of the 10 s has passed already, so nine remain. The two sleeps so far give 2 + s: the
  // first round waits for sleep 3, the last for sleep 11.
  for (int s = 1; s < 10; ++s) {
    ASSERT_TRUE(clock.waitSleeps(2 + s));
    clock.advance(1000);
  }
  EXPECT_EQ(pause.get(), rc::Ok);
}

TEST_F(SharedChannelTest, ResetInterruptsWaitsAndWaitsForEveryHolder) {
  bool thread_held = false, window_held = false, late_held = false;
  ASSERT_EQ(channel.acquire(kChannel, NetChannel::kNoLimit, thread_held), rc::Ok);
  ASSERT_EQ(channel.acquire(kChannel, 0, window_held), rc::Ok);  // a window exchange at work
  auto late = std::async(std::launch::async, [&] { return channel.acquire(kChannel, 2, late_held); });
  ASSERT_TRUE(clock.waitSleeps(1));
  // The newcomer counts as a holder while it is still waiting politely.
  ASSERT_EQ(channel.holders(), 3u);

  // The thread lets go of its own hold and resets.
  ASSERT_EQ(channel.release(kChannel, thread_held), rc::Ok);
  auto reset = std::async(std::launch::async, [&] { return channel.reset(kChannel); });
  ASSERT_TRUE(clock.waitSleeps(2, 2));
  EXPECT_TRUE(channel.resetting());
  // Wakes the newcomer in its polite wait, where it notices the reset. Of the 3 holds the thread's
  // and the newcomer's are now gone, which leaves the window's.
  clock.advance(1000);
  EXPECT_EQ(late.get(), rc::ChannelReset);  // the polite wait saw the reset and gave its count back
  EXPECT_FALSE(late_held);
  EXPECT_EQ(channel.holders(), 1u);
  EXPECT_EQ(channel.idleWait(kChannel, 5, NetChannel::kNoLimit), rc::ChannelReset);  // no sleep at all

  clock.advance(4000);  // the reset's 5 s are over, but the window exchange still holds
  ASSERT_TRUE(clock.waitSleeps(3));
  // The line appears once, however long the wait lasts: another second passes below and the final
  // log still has it a single time.
  EXPECT_EQ(log.text(), "Wait Reset..\n");
  clock.advance(1000);
  ASSERT_TRUE(clock.waitSleeps(4));
  ASSERT_EQ(channel.release(kChannel, window_held), rc::Ok);
  // The reset finds the count at 0 only when its current sleep ends, so the clock has to move once
  // more after the release.
  clock.advance(1000);
  EXPECT_EQ(reset.get(), rc::Ok);
  EXPECT_EQ(log.text(), "Wait Reset..\nReset Modem\n");
  EXPECT_FALSE(channel.resetting());
  EXPECT_EQ(channel.holders(), 0u);

  ASSERT_EQ(channel.acquire(kChannel, NetChannel::kNoLimit, thread_held), rc::Ok);  // the thread starts over
  EXPECT_EQ(channel.holders(), 1u);
}

}  // namespace
}  // namespace fnstand

// What forwarding costs on the drive's line: every request frame the thread sends to forward
// one message, counted on the in-process link. At 115200 baud each frame is a round trip of
// real time, so the count is a property of the protocol the thread speaks, not a timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/fn_exchange.h"
#include "manual_exchange.h"
#include "sim/servers/servers.h"

namespace fnstand {
namespace {

using testing::ExchangeBench;
using testing::ManualExchange;
using testing::quickConfig;

// The drive's transport with the command code of every request frame kept. A frame arrives in
// pieces (header, data, CRC); `last` closes it.
class FrameCounter final : public FnLink {
 public:
  explicit FrameCounter(std::unique_ptr<FnLink> inner) : inner_(std::move(inner)) {}
  ResultCode open() override { return inner_->open(); }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    frame_.insert(frame_.end(), bytes, bytes + count);
    if (last) {
      if (frame_.size() >= FnFrame::kOverhead) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(frame_[3]);
        if (onFrame) onFrame(frame_[3]);
      }
      frame_.clear();
    }
    return inner_->write(bytes, count, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override {
    return inner_->read(bytes, count, first);
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }

  // Called with each request's command code as it goes out (set before the thread starts).
  std::function<void(std::uint8_t)> onFrame;

  std::vector<std::uint8_t> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(commands_, {});
  }

 private:
  std::unique_ptr<FnLink> inner_;
  std::vector<std::uint8_t> frame_;
  std::mutex mutex_;
  std::vector<std::uint8_t> commands_;
};

// The bench's drive line, counted from here on; the link is not opened yet.
FrameCounter& countFrames(ExchangeBench& b) {
  auto owned = std::make_unique<FrameCounter>(std::make_unique<sim::SimLink>(*b.drive(), b.clock));
  FrameCounter& counter = *owned;
  b.link.setLink(std::move(owned));
  return counter;
}

std::string listed(const std::vector<std::uint8_t>& commands) {
  std::map<std::uint8_t, int> counts;
  for (std::uint8_t c : commands) ++counts[c];
  std::string text;
  char item[16];
  for (const auto& [code, n] : counts) {
    std::snprintf(item, sizeof item, "%02Xh x%d ", code, n);
    text += item;
  }
  return text;
}

// The thread's finished transfers so far. The OFD server lists a message on its own thread once
// its answer is out, so the thread's log tells first.
std::size_t transfers(ExchangeBench& b) {
  return b.log.count("err 0\n");
}

// A shift's documents gone, one receipt more: the frames from the thread's poll that finds it
// until the thread idles again, the message read out in one block and its receipt handed back.
// The factory number was read for the shift's documents on this line: a later connection does
// not ask 30h again. Nothing else uses the line meanwhile: the test only looks while the thread
// sleeps.
TEST(ExchangeFrames, ForwardingOneOfdMessageCostsEightDriveFrames) {
  ExchangeBench b;
  b.registerAndOpenShift();
  ManualExchange m(b);
  FrameCounter& counter = countFrames(b);
  ASSERT_EQ(b.link.open(), rc::Ok);
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(m.tickUntil([&] { return transfers(b) == 2 && m.state() == 7; }, 60));

  std::vector<std::vector<std::uint8_t>> runs;
  for (int i = 0; i < 3; ++i) {
    b.receipt();
    counter.take();
    m.exchange.signalNewDocument();
    const std::size_t want = 3 + static_cast<std::size_t>(i);
    ASSERT_TRUE(m.tickUntil([&] { return transfers(b) == want && m.state() == 7; }, 60));
    runs.push_back(counter.take());
    ASSERT_TRUE(b.ofd.wait_received(want, std::chrono::seconds(10)));
    EXPECT_EQ(b.unsent(), 0u);
  }
  // Poll 20h, 21h set, 22h, one 23h, 25h, 26h, the queue again (20h), 21h cleared.
  const std::vector<std::uint8_t> expected = {0x20, 0x21, 0x22, 0x23, 0x25, 0x26, 0x20, 0x21};
  for (const auto& run : runs) {
    SCOPED_TRACE(listed(run));
    std::cout << "[ frames   ] one OFD message: " << run.size() << " (" << listed(run) << ")\n";
    EXPECT_EQ(run, expected);
  }
  EXPECT_TRUE(b.allConfirmed(5));
}

// The factory number holds for the line it was read on only: a link opened again may lead to
// another drive, so the next message asks 30h once more, and the header carries its answer.
TEST(ExchangeFrames, ALinkOpenedAgainHasTheFactoryNumberAskedAgain) {
  ExchangeBench b;
  b.registerAndOpenShift();
  ManualExchange m(b);
  FrameCounter& counter = countFrames(b);
  ASSERT_EQ(b.link.open(), rc::Ok);
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(m.tickUntil([&] { return transfers(b) == 2 && m.state() == 7; }, 60));
  {
    std::lock_guard<DriveMutex> lock(b.link.mutex());
    b.link.close();
    ASSERT_EQ(b.link.open(), rc::Ok);
  }
  b.receipt();
  counter.take();
  m.exchange.signalNewDocument();
  ASSERT_TRUE(m.tickUntil([&] { return transfers(b) == 3 && m.state() == 7; }, 60));
  const auto run = counter.take();
  EXPECT_EQ(std::count(run.begin(), run.end(), 0x30), 1) << listed(run);
  ASSERT_TRUE(b.ofd.wait_received(3, std::chrono::seconds(10)));
  EXPECT_TRUE(b.allConfirmed(3));
}

// Three messages waiting at the poll go in one connection: each message after the first costs
// its reading, its receipt and one queue query.
TEST(ExchangeFrames, ThreeMessagesInOneConnectionCostEighteenDriveFrames) {
  ExchangeBench b;
  b.registerAndOpenShift();
  ManualExchange m(b);
  FrameCounter& counter = countFrames(b);
  ASSERT_EQ(b.link.open(), rc::Ok);
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(m.tickUntil([&] { return transfers(b) == 2 && m.state() == 7; }, 60));
  for (int i = 0; i < 3; ++i) b.receipt();
  counter.take();
  m.exchange.signalNewDocument();
  ASSERT_TRUE(m.tickUntil([&] { return transfers(b) == 5 && m.state() == 7; }, 60));
  const auto run = counter.take();
  ASSERT_TRUE(b.ofd.wait_received(5, std::chrono::seconds(10)));
  std::cout << "[ frames   ] three OFD messages: " << run.size() << " (" << listed(run) << ")\n";
  EXPECT_EQ(run.size(), 18u) << listed(run);
  EXPECT_EQ(std::count(run.begin(), run.end(), 0x30), 0) << "the factory number is known on this line";
  EXPECT_EQ(b.log.count("OFD Connect\n"), 2u) << "one connection for the shift's documents, one for these";
  EXPECT_TRUE(b.allConfirmed(5));
}

// One notification for the ISM, formed by a marked receipt, forwarded with the OFD off: the
// factory number once, the notification read out in one block, its receipt handed back and one
// queue query after it.
TEST(ExchangeFrames, ForwardingOneNotificationCostsAtMostSevenDriveFrames) {
  ExchangeBench b(testing::DriveKind::InProcess, {}, {}, testing::ThreadClock::Manual);
  sim::servers::IsmServer ism;
  std::string error;
  ASSERT_TRUE(ism.start(error)) << error;
  b.registerAndOpenShift();
  FrameCounter& counter = countFrames(b);
  ASSERT_EQ(b.link.open(), rc::Ok);
  DriverConfig c = quickConfig(b.ofd.port());
  c.ism = testing::loopback(ism.port());
  c.ismTimeout = 1;
  c.ofdSend = false;
  ASSERT_EQ(b.start(c), rc::Ok);
  IsmAnswer answer;
  const ResultCode r = b.markedReceipt(answer);
  if (r == 1) GTEST_SKIP() << "the virtual drive does not know the marking commands yet";
  ASSERT_EQ(r, rc::Ok) << b.log.text();
  ASSERT_TRUE(b.tickUntil([&] { return b.state() == 7 && !b.exchange.pendingWork(); }, 10));
  counter.take();
  c.ismSend = true;
  b.exchange.setConfig(c);
  b.exchange.signalNewDocument();
  ASSERT_TRUE(b.tickUntil([&] { return transfers(b) == 1 && b.state() == 7; }, 60));
  const auto run = counter.take();
  std::cout << "[ frames   ] one notification: " << run.size() << " (" << listed(run) << ")\n";
  EXPECT_LE(run.size(), 7u) << listed(run);
  EXPECT_EQ(b.notificationsWaiting(), 0u);
}

// A document formed while the poll's queue query is on the line is not in its answer: the
// signal it raises keeps the work pending, and the thread polls again after its idle pause
// instead of idling until the next document.
TEST(ExchangeFrames, ASignalDuringThePollsQueryIsNotLost) {
  ExchangeBench b;
  b.registerAndOpenShift();
  ManualExchange m(b);
  auto owned = std::make_unique<FrameCounter>(std::make_unique<sim::SimLink>(*b.drive(), b.clock));
  FrameCounter& counter = *owned;
  std::atomic<bool> armed{false};
  counter.onFrame = [&](std::uint8_t code) {
    if (code == 0x20 && armed.exchange(false)) m.exchange.signalNewDocument();
  };
  b.link.setLink(std::move(owned));
  ASSERT_EQ(b.link.open(), rc::Ok);
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(
      m.tickUntil([&] { return transfers(b) == 2 && m.state() == 7 && !m.exchange.pendingWork(); }, 60));
  counter.take();
  armed = true;
  m.exchange.signalNewDocument();
  ASSERT_TRUE(m.tickUntil([&] { return !armed && !m.exchange.pendingWork(); }, 10));
  const auto polls = counter.take();
  EXPECT_EQ(std::count(polls.begin(), polls.end(), 0x20), 2) << "polled again for the signal it read past";
}

}  // namespace
}  // namespace fnstand

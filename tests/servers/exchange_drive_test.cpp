// The exchange thread when the drive is the one that fails: a line that goes away and comes
// back, a status query that fails, a document the drive keeps refusing. The thread runs on a
// manual clock that the test moves one second at a time, whenever the thread sleeps, so every
// pause and back-off is counted exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "base/cp1251.h"
#include "exchange_bench.h"
#include "manual_exchange.h"
#include "queries/exchange_lines.h"

namespace fnstand {
namespace {

using testing::ExchangeBench;
using testing::ManualClock;
using testing::ManualExchange;
using testing::quickConfig;

// A drive line that can be pulled out: while gone every operation fails with 450, as on a pty
// whose drive died or a device that was unplugged; the drive behind it keeps its state.
class PluggableLink final : public FnLink {
 public:
  PluggableLink(std::unique_ptr<FnLink> inner, Clock& clock) : inner_(std::move(inner)), clock_(clock) {}
  ResultCode open() override {
    opens.push_back(clock_.tick_ms());
    if (gone) return rc::LinkFailed;
    return inner_->open();
  }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    if (gone) {
      ++writesWhileGone;
      return rc::LinkFailed;
    }
    return inner_->write(bytes, count, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override {
    return gone ? rc::LinkFailed : inner_->read(bytes, count, first);
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }
  LinkFailure failure() const override {
    if (gone) return {goneAs.load(), 0, 0, "scripted"};
    return inner_->failure();
  }

  std::atomic<bool> gone{false};
  std::atomic<LinkFailure::Kind> goneAs{LinkFailure::Kind::HangUp};  // what a failure says
  std::atomic<int> writesWhileGone{0};
  std::vector<std::uint32_t> opens;  // the manual clock's time of every open (the thread's only)

 private:
  std::unique_ptr<FnLink> inner_;
  Clock& clock_;
};

const std::string kLost = "Нет связи с ФН, передача остановлена: "_cp;
const std::string kBack = "Связь с ФН восстановлена\n"_cp;

TEST(ExchangeDrive, AGoneLineIsReportedOnceAndReopenedWithABackOffUntilItComesBack) {
  ExchangeBench b;
  b.registerAndOpenShift();
  ManualExchange m(b);
  auto owned = std::make_unique<PluggableLink>(std::make_unique<sim::SimLink>(*b.drive(), b.clock), m.clock);
  PluggableLink& line = *owned;
  b.link.setLink(std::move(owned));
  ASSERT_EQ(b.link.open(), rc::Ok);
  line.opens.clear();
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(m.tickUntil([&] { return b.unsent() == 0 && m.state() == 7; }, 60));
  b.receipt();                     // the thread sleeps in its idle pause meanwhile
  m.exchange.signalNewDocument();  // the bench's documents signal the bench's own thread
  line.gone = true;
  ASSERT_TRUE(m.tickUntil([&] { return m.state() == 10; }, 30));
  const int writes = line.writesWhileGone;
  const std::uint32_t lostAt = m.clock.tick_ms();

  // Five minutes of the thread's clock with the line gone: one report, no command sent, the
  // port tried again after 1, 2, 4, 8, 16 and then every 32 s.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(m.tick());
  EXPECT_EQ(b.log.count(kLost), 1u) << b.log.text();
  EXPECT_TRUE(b.logHas(kLost + "20h GetMsgStatus, 450\n")) << "the command that found it gone";
  EXPECT_EQ(line.writesWhileGone, writes) << "nothing is written to a line that did not open";
  ASSERT_GE(line.opens.size(), 8u);
  std::vector<std::uint32_t> gaps;
  std::uint32_t before = lostAt;
  for (std::uint32_t at : line.opens) {
    gaps.push_back((at - before + 500) / 1000);
    before = at;
  }
  const std::vector<std::uint32_t> expected = {1, 2, 4, 8, 16, 32, 32, 32};
  EXPECT_EQ(std::vector<std::uint32_t>(gaps.begin(), gaps.begin() + 8), expected);
  const ServerStatus lost = m.exchange.serverStatus();
  EXPECT_TRUE(lost.driveLost);
  EXPECT_EQ(lost.lastError, rc::LinkFailed);
  EXPECT_EQ(m.state(), 10);
  EXPECT_EQ(exchangeStateName(m.state()), "НЕТ СВЯЗИ С ФН"_cpv);

  // The line comes back: the next try opens it and the waiting document goes.
  line.gone = false;
  ASSERT_TRUE(m.tickUntil([&] { return b.logHas(kBack); }, 40));
  ASSERT_TRUE(m.tickUntil([&] { return b.unsent() == 0 && m.state() == 7; }, 60));
  EXPECT_TRUE(b.allConfirmed(3));
  EXPECT_FALSE(m.exchange.serverStatus().driveLost);
  EXPECT_EQ(m.exchange.serverStatus().lastError, rc::Ok);
  EXPECT_EQ(b.log.count(kLost), 1u);
  EXPECT_EQ(b.log.count(kBack), 1u);
}

// A 450 that does not say the line is gone (a drive that stays silent past its time-out) is an
// ordinary failure: the error pause and another attempt, and the link the window shares is
// neither closed nor reopened under it.
TEST(ExchangeDrive, ASilentDriveIsNoGoneLineAndItsLinkStaysOpen) {
  ExchangeBench b;
  b.registerAndOpenShift();
  ManualExchange m(b);
  auto owned = std::make_unique<PluggableLink>(std::make_unique<sim::SimLink>(*b.drive(), b.clock), m.clock);
  PluggableLink& line = *owned;
  line.goneAs = LinkFailure::Kind::TimeOut;
  b.link.setLink(std::move(owned));
  ASSERT_EQ(b.link.open(), rc::Ok);
  line.opens.clear();
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(m.tickUntil([&] { return b.unsent() == 0 && m.state() == 7; }, 60));
  b.receipt();
  m.exchange.signalNewDocument();
  line.gone = true;
  ASSERT_TRUE(m.tickUntil([&] { return m.exchange.serverStatus().lastError == rc::LinkFailed; }, 30));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(m.tick());
  line.gone = false;
  ASSERT_TRUE(m.tickUntil([&] { return b.unsent() == 0 && m.state() == 7; }, 60));
  EXPECT_EQ(b.log.count(kLost), 0u) << b.log.text();
  EXPECT_FALSE(m.exchange.serverStatus().driveLost);
  EXPECT_TRUE(line.opens.empty()) << "the thread reopened a line that did not go";
  EXPECT_TRUE(b.allConfirmed(3));
  // The window's next command runs on the same, still open link.
  std::lock_guard<DriveMutex> lock(b.link.mutex());
  MsgStatus msg;
  EXPECT_EQ(GetMsgStatus(b.link, msg), rc::Ok);
}

// A connection made again while the line is lost: the new link is the window's, opened by it.
// The thread asks it whether the drive is back and goes on, but never closes or reopens it.
TEST(ExchangeDrive, ALinkInstalledWhileTheLineIsLostIsAskedNotReopened) {
  ExchangeBench b;
  b.registerAndOpenShift();
  ManualExchange m(b);
  auto owned = std::make_unique<PluggableLink>(std::make_unique<sim::SimLink>(*b.drive(), b.clock), m.clock);
  PluggableLink& line = *owned;
  b.link.setLink(std::move(owned));
  ASSERT_EQ(b.link.open(), rc::Ok);
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(m.tickUntil([&] { return b.unsent() == 0 && m.state() == 7; }, 60));
  b.receipt();
  m.exchange.signalNewDocument();
  line.gone = true;
  ASSERT_TRUE(m.tickUntil([&] { return m.state() == 10; }, 30));
  ASSERT_TRUE(m.clock.waitPending());  // in its back-off, off the drive

  auto fresh = std::make_unique<PluggableLink>(std::make_unique<sim::SimLink>(*b.drive(), b.clock), m.clock);
  PluggableLink& again = *fresh;
  {
    std::lock_guard<DriveMutex> lock(b.link.mutex());
    b.link.setLink(std::move(fresh));  // the old line is gone with it
    ASSERT_EQ(b.link.open(), rc::Ok);
  }
  ASSERT_TRUE(m.tickUntil([&] { return b.logHas(kBack); }, 40));
  ASSERT_TRUE(m.tickUntil([&] { return b.unsent() == 0 && m.state() == 7; }, 60));
  EXPECT_EQ(again.opens.size(), 1u) << "only the window's own open";
  EXPECT_TRUE(b.allConfirmed(3));
  std::lock_guard<DriveMutex> lock(b.link.mutex());
  MsgStatus msg;
  EXPECT_EQ(GetMsgStatus(b.link, msg), rc::Ok);
}

// A status query that fails is no empty queue: the work stays pending and the query is asked
// again after the error pause, with the failure named.
TEST(ExchangeDrive, AFailedStatusQueryKeepsTheWorkPending) {
  sim::FaultConfig faults;
  faults.forced.push_back({0x20, 0x02, 0, {}});
  ExchangeBench b(testing::DriveKind::InProcess, faults);
  b.registerAndOpenShift();
  ManualExchange m(b);
  ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(m.clock.waitPending());
    EXPECT_NE(m.state(), 7) << "idle with a queue nobody could read";
    EXPECT_TRUE(m.exchange.pendingWork());
    m.clock.advance(1000);
  }
  const ServerStatus s = m.exchange.serverStatus();
  EXPECT_EQ(s.lastError, rc::DriveError);
  EXPECT_EQ(s.lastFailure, rc::DriveError);
  EXPECT_EQ(s.failedCommand, 0x20);
  EXPECT_EQ(s.failedStatus, 0x02);
  // Asked again after every pause, the pause growing while the refusal stays the same.
  EXPECT_GE(b.log.count("GetMsgStatus"), 5u);
  EXPECT_EQ(b.log.count("ФН отказал: 20h GetMsgStatus, статус 02h"_cp), 1u) << b.log.text();
}

// The drive refuses to finish the reading (25h) or to take the receipt (26h) of the same
// document again and again: reported once with the command and the status, and each new
// attempt waits twice as long as the one before.
TEST(ExchangeDrive, TheSameRefusalAgainBacksOffAndIsReportedOnce) {
  struct Row {
    const char* name;
    std::uint8_t command;
    std::string report;
  };
  const Row rows[] = {
      {"reading not finished", 0x25, "ФН отказал: 25h CloseMsgToOFD, статус 02h "_cp},
      {"receipt not taken", 0x26, "ФН отказал: 26h ReadMsgFromOFD, статус 02h "_cp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::FaultConfig faults;
    faults.forced.push_back({row.command, 0x02, 0, {}});
    ExchangeBench b(testing::DriveKind::InProcess, faults);
    b.registerAndOpenShift();
    ManualExchange m(b);
    ASSERT_EQ(m.exchange.startExchange(quickConfig(b.ofd.port())), rc::Ok);
    // The manual time of every connection to the OFD in the first ten minutes.
    std::vector<std::uint32_t> connects;
    for (int i = 0; i < 600; ++i) {
      ASSERT_TRUE(m.clock.waitPending());
      const std::size_t n = b.log.count("OFD Connect\n");
      if (n > connects.size()) connects.push_back(m.clock.tick_ms());
      m.clock.advance(1000);
    }
    EXPECT_EQ(b.log.count(row.report), 1u) << b.log.text();
    EXPECT_TRUE(b.logHas(", "_cp + std::string("документ "_cp) + "1\n")) << "the document refused";
    const ServerStatus s = m.exchange.serverStatus();
    EXPECT_EQ(s.lastFailure, rc::DriveError);
    EXPECT_EQ(s.failedCommand, row.command);
    EXPECT_EQ(s.failedStatus, 0x02);
    // Without the back-off a refused document went again every 6 s: a hundred times here.
    ASSERT_GE(connects.size(), 5u);
    EXPECT_LE(connects.size(), 12u);
    for (std::size_t i = 2; i + 1 < connects.size(); ++i)
      EXPECT_GT(connects[i + 1] - connects[i], connects[i] - connects[i - 1]) << "attempt " << i + 1;

    // The drive takes it once the refusal is gone.
    {
      std::lock_guard<DriveMutex> turn(b.link.mutex());
      b.link.setLink(std::make_unique<sim::SimLink>(*b.drive(), b.clock));
      ASSERT_EQ(b.link.open(), rc::Ok);
    }
    ASSERT_TRUE(m.tickUntil([&] { return b.unsent() == 0; }, 700));
    EXPECT_TRUE(b.allConfirmed(2));
  }
}

}  // namespace
}  // namespace fnstand

namespace fnstand {
namespace {

// fnsim on a real pty ends while the thread runs and comes back on the same link path: the
// thread says so once, stops, opens the new pty when it appears and forwards what the drive
// formed since.
TEST(ExchangeDrive, ADriveThatEndsAndComesBackOnItsLinkIsReopened) {
  testing::ExchangeBench b(testing::DriveKind::Pty, {}, {}, testing::ThreadClock::Manual);
  b.registerAndOpenShift();
  ASSERT_EQ(b.start(testing::quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0 && b.state() == 7; }, 60));
  ASSERT_TRUE(b.messagesListed(2)) << b.log.text();
  b.fnsim().stop();
  b.exchange.signalNewDocument();
  ASSERT_TRUE(b.tickUntil([&] { return b.state() == 10; }, 30));
  EXPECT_TRUE(b.exchange.serverStatus().driveLost);
  ASSERT_TRUE(b.startFnsim());
  ASSERT_TRUE(b.tickUntil([&] { return b.logHas(kBack) && b.state() == 7; }, 120));
  b.receipt();
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 60));
  ASSERT_TRUE(b.messagesListed(3)) << b.log.text();
  EXPECT_TRUE(b.everyDocumentArrived(3));
  EXPECT_TRUE(b.allConfirmed(3));
  EXPECT_EQ(b.log.count(kLost), 1u);
  EXPECT_EQ(b.log.count(kBack), 1u);
  // The line's own failure lines: the one command that found it gone, not one per retry.
  EXPECT_LE(b.log.count("Ошибка записи в порт"_cp) + b.log.count("Ошибка чтения из порта"_cp), 2u)
      << b.log.text();
  EXPECT_FALSE(b.exchange.serverStatus().driveLost);
}

}  // namespace
}  // namespace fnstand

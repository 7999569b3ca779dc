// The window-side exchanges beside the running thread: the key update through the OKP, the OKP
// address the drive keeps, the test packets, the sharing of the network channel, and what the
// thread leaves behind for the operator (the drive mutex, the recorded drive status).
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "base/cp1251.h"
#include "exchange_bench.h"

namespace fnstand {
namespace {

using sim::servers::Faults;
using testing::ExchangeBench;
using testing::loopback;
using testing::quickConfig;

DriveDateTime keyDate() {
  return testing::today_at(12, 0);
}

TEST(ExchangeWindow, EveryWindowExchangeNeedsTheStartedThread) {
  ExchangeBench b;
  IsmAnswer answer;
  std::uint32_t elapsed = 0;
  EXPECT_EQ(b.windowExchanges.ismRequest({}, answer), rc::IsmConfig);
  EXPECT_EQ(b.windowExchanges.testPacket(PacketKind::IsmTest, elapsed), rc::IsmConfig);
  EXPECT_EQ(b.windowExchanges.keyUpdate(keyDate()), rc::IsmConfig);
  EXPECT_EQ(b.exchange.channelNumber(), 0u);
  EXPECT_EQ(b.exchange.threadState(), 0);
  EXPECT_EQ(exchangeStateName(b.exchange.threadState()), "МОДУЛЬ ОТКЛЮЧЕН"_cpv);
}

TEST(ExchangeWindow, KeyUpdateRoundsWhileTheDriveAsksForThemUpToTheLimit) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> serverResults;  // per round; the last one repeats
    std::uint32_t repeats;
    ResultCode result;
    std::size_t rounds;
  };
  const Row rows[] = {
      {"done at once", {0}, 10, rc::Ok, 1},
      {"two repeats, then done", {1, 1, 0}, 10, rc::Ok, 3},
      {"the drive never stops asking", {1}, 4, rc::KeysUpdateAgain, 5},
      {"no repeat allowed", {1}, 0, rc::KeysUpdateAgain, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExchangeBench b;
    sim::servers::OkpConfig okpConfig;
    okpConfig.results = row.serverResults;
    sim::servers::OkpServer okp(okpConfig);
    std::string error;
    ASSERT_TRUE(okp.start(error)) << error;
    DriverConfig c = quickConfig(b.ofd.port());
    c.okp = loopback(okp.port());
    c.keyUpdateRepeats = row.repeats;
    ASSERT_EQ(b.start(c), rc::Ok);
    ASSERT_TRUE(b.threadHoldsChannel()) << b.log.text();
    EXPECT_EQ(b.windowExchanges.keyUpdate(keyDate()), row.result) << b.log.text();
    // The server records a packet once its answer is out, a moment after the client has it.
    EXPECT_TRUE(okp.wait_received(row.rounds, testing::kServerGuard));
    const auto got = okp.received();
    EXPECT_EQ(got.size(), row.rounds);
    for (const auto& p : got)
      EXPECT_EQ(p.connection, got.front().connection) << "one connection for every round";
    EXPECT_EQ(b.log.count("Запрос в ОКП отправлен успешно\n"_cp), row.rounds);
    EXPECT_EQ(b.exchange.channel().holders(), 1u) << "the window's hold is given back";
  }
}

TEST(ExchangeWindow, KeyUpdateFailuresEndTheExchange) {
  ExchangeBench b;
  sim::servers::OkpServer okp;
  std::string error;
  ASSERT_TRUE(okp.start(error)) << error;
  DriverConfig c = quickConfig(b.ofd.port());
  c.okp = loopback(okp.port());
  ASSERT_EQ(b.start(c), rc::Ok);
  ASSERT_TRUE(b.threadHoldsChannel()) << b.log.text();

  Faults f;
  f.wrong_s_version = true;
  okp.set_faults(f);
  EXPECT_EQ(b.windowExchanges.keyUpdate(keyDate()), rc::OkpProtocol);
  f = {};
  f.never_answer = true;
  okp.set_faults(f);
  EXPECT_EQ(b.windowExchanges.keyUpdate(keyDate()), rc::ReceiveFailed);
  EXPECT_TRUE(okp.wait_received(2, testing::kServerGuard));
  EXPECT_EQ(okp.received().size(), 2u) << "nothing is retried by time";

  okp.stop();
  EXPECT_EQ(b.windowExchanges.keyUpdate(keyDate()), rc::ConnectFailed);
  EXPECT_TRUE(b.logHas("Сервер ОКП недоступен!\n"_cp));
  EXPECT_EQ(b.exchange.channel().holders(), 1u);
}

TEST(ExchangeWindow, OkpAddressFromTheDriveOnlyWhenItHoldsAHostAndAPort) {
  sim::servers::OkpServer okp;
  std::string error;
  ASSERT_TRUE(okp.start(error)) << error;
  const std::string good = "tcp://127.0.0.1:" + std::to_string(okp.port());
  struct Row {
    const char* name;
    std::string text;
    bool fromDrive;
    bool taken;
  };
  const Row rows[] = {
      {"host and port", good, true, true},
      {"box unchecked", good, false, false},
      {"no colon", "tcp://127.0.0.1", true, false},
      {"port 0", "tcp://127.0.0.1:0", true, false},
      {"port above 65535", "tcp://127.0.0.1:70000", true, false},
      {"six characters only", "tcp://", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExchangeBench b(testing::DriveKind::InProcess, {}, row.text);
    DriverConfig c = quickConfig(b.ofd.port());
    c.okp.url = "okp.example";
    c.okp.port = 26101;
    c.okpAddressFromDrive = row.fromDrive;
    ASSERT_EQ(b.start(c), rc::Ok);
    const ServerStatus s = b.exchange.serverStatus();
    EXPECT_TRUE(s.okpAddressInDrive);
    const ServerAddress in = b.exchange.config().copy().okp;
    EXPECT_EQ(in, s.okpAddress);
    if (row.taken) {
      EXPECT_EQ(in.url, "127.0.0.1");
      EXPECT_EQ(in.port, okp.port());
      EXPECT_EQ(b.windowExchanges.keyUpdate(keyDate()), rc::Ok) << b.log.text();
    } else {
      EXPECT_EQ(in.url, "okp.example");
      EXPECT_EQ(in.port, 26101);
    }
  }
}

TEST(ExchangeWindow, OkpAddressButtonsAndTheKeyState) {
  ExchangeBench b(testing::DriveKind::InProcess, {}, "tcp://okp.test:9000");
  std::string host;
  std::uint16_t port = 0;
  ASSERT_EQ(b.windowExchanges.readOkpAddress(host, port), rc::Ok);
  EXPECT_EQ(host, "okp.test");
  EXPECT_EQ(port, 9000);
  // The port goes into the configuration at once; the host waits for "Применить".
  EXPECT_EQ(b.exchange.config().copy().okp.port, 9000);
  EXPECT_EQ(b.exchange.config().copy().okp.url, "");
  ASSERT_EQ(b.windowExchanges.showOkpUrl(), rc::Ok);
  EXPECT_TRUE(b.logHas("\nURL ОКП tcp://okp.test:9000\n"_cp));

  std::uint8_t state = 9;
  EXPECT_EQ(b.windowExchanges.keyUpdateState(state), rc::Ok);
  EXPECT_EQ(state, 0) << "no OKP address seen at start yet";
  ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
  EXPECT_EQ(b.windowExchanges.keyUpdateState(state), rc::Ok);
  EXPECT_LE(state, 2);
  // The quiet D7h leaves the operator's recorded status alone.
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current).status, 0);
}

TEST(ExchangeWindow, TestPacketsGoToTheIsmAddressWithTheirSProtocol) {
  ExchangeBench b;
  sim::servers::IsmServer ism;
  std::string error;
  ASSERT_TRUE(ism.start(error)) << error;
  DriverConfig c = quickConfig(b.ofd.port());
  c.ism = loopback(ism.port());
  ASSERT_EQ(b.start(c), rc::Ok);
  ASSERT_TRUE(b.threadHoldsChannel()) << b.log.text();
  std::uint32_t elapsed = 0;
  ASSERT_EQ(b.windowExchanges.testPacket(PacketKind::IsmTest, elapsed), rc::Ok) << b.log.text();
  EXPECT_GT(elapsed, 0u);
  ASSERT_EQ(b.windowExchanges.testPacket(PacketKind::OfdTest, elapsed), rc::Ok) << b.log.text();
  EXPECT_TRUE(ism.wait_received(2, testing::kServerGuard));
  const auto got = ism.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header.s_version, (sim::servers::Pair{0x82, 0xA2}));
  EXPECT_EQ(got[1].header.s_version, (sim::servers::Pair{0x82, 0xFB}));
  for (const auto& p : got) {
    EXPECT_EQ(p.header.flags, 0x0010);
    EXPECT_EQ(p.header.body_size, 0);
    EXPECT_EQ(p.header.drive_number_text(), "9999000000000001");
  }
  EXPECT_TRUE(b.logHas("Тестовый ответ от ИСМ в канале ОФД->ИСМ:\n"_cp));
  EXPECT_TRUE(b.logHas("Тестовый ответ от ОФД в канале ОФД->ИСМ:\n"_cp));
  ism.stop();
  EXPECT_EQ(b.windowExchanges.testPacket(PacketKind::IsmTest, elapsed), rc::ConnectFailed);
  EXPECT_TRUE(b.logHas("Сервер ИСМ недоступен!\n"_cp));
  EXPECT_EQ(b.exchange.channel().holders(), 1u);
}

// While the thread talks to the OFD, a window-side exchange waits at most 2 s for it and then
// goes ahead on the same channel.
TEST(ExchangeWindow, AWindowExchangeWaitsAtMostTwoSecondsForTheBusyThread) {
  ExchangeBench b(testing::DriveKind::InProcess, {}, {}, testing::ThreadClock::Manual);
  sim::servers::IsmServer ism;
  std::string error;
  ASSERT_TRUE(ism.start(error)) << error;
  Faults slow;
  slow.delay_ms = 3000;  // real time, while the test moves only the window's pauses
  b.ofd.set_faults(slow);
  DriverConfig c = quickConfig(b.ofd.port());
  c.ism = loopback(ism.port());
  c.threadReceiveTimeout = 20;
  b.registerAndOpenShift();
  ASSERT_EQ(b.start(c), rc::Ok);
  // Up to the transfer's first pause, then on into the receive, where the thread waits on the
  // socket and no longer on its clock. The server records a packet only once it has answered:
  // watch the thread's log instead.
  ASSERT_TRUE(b.tickUntil([&] { return b.state() == 5; }, 30));
  ASSERT_TRUE(b.tick());
  ASSERT_TRUE(b.log.waitFor("Ожидание данных от сервера ОФД..\n"_cpv)) << b.log.text();
  const std::uint32_t before = b.manualClock.tick_ms();
  std::uint32_t elapsed = 0;
  ResultCode r = rc::Ok;
  // Every pause moved now is the window's: the thread sits in its receive.
  ASSERT_TRUE(testing::runTicking(
      b.manualClock, [&] { r = b.windowExchanges.testPacket(PacketKind::IsmTest, elapsed); }, 30))
      << "it waited for the OFD's answer\n"
      << b.log.text();
  ASSERT_EQ(r, rc::Ok) << b.log.text();
  const std::uint32_t waited = b.manualClock.tick_ms() - before;
  EXPECT_GE(waited, 2000u);
  EXPECT_LT(waited, 3000u) << "it did not go ahead after the polite wait";
  EXPECT_EQ(b.state(), 5) << "the thread still waits for the OFD's receipt";
  EXPECT_FALSE(b.logHas("Приём квитанции из ОФД:\n"_cp));
  b.ofd.set_faults({});
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 120));
}

// A window-side exchange holding the channel keeps the idle thread from its next poll.
TEST(ExchangeWindow, TheThreadDoesNotPollWhileTheWindowHoldsTheChannel) {
  ExchangeBench b(testing::DriveKind::InProcess, {}, {}, testing::ThreadClock::Manual);
  sim::servers::IsmServer ism;
  std::string error;
  ASSERT_TRUE(ism.start(error)) << error;
  Faults slow;
  slow.delay_ms = 500;  // real time: the window holds the channel while the thread's clock moves
  ism.set_faults(slow);
  DriverConfig c = quickConfig(b.ofd.port());
  c.ism = loopback(ism.port());
  c.ismTimeout = 10;
  ASSERT_EQ(b.start(c), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.state() == 7 && !b.exchange.pendingWork(); }, 10));
  std::uint32_t elapsed = 0;
  // The thread sits in its idle pause, so the window takes the channel without a pause of its
  // own: its first one is the 1 ms of its stopwatch once the answer is in.
  auto ping = std::async(std::launch::async,
                         [&] { return b.windowExchanges.testPacket(PacketKind::IsmTest, elapsed); });
  ASSERT_TRUE(b.log.waitFor("Отправка тестового пакета в канал ОФД->ИСМ:\n"_cpv)) << b.log.text();
  b.registerAndOpenShift();  // two documents and the new-document signal
  // Five idle seconds of the thread while the window waits for the ISM's answer: enough for a
  // poll, were the window's hold not kept.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.tick());
  ASSERT_TRUE(b.manualClock.waitWakeWithin(1)) << b.log.text();
  b.manualClock.advanceToNextWake();
  ASSERT_EQ(ping.get(), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 60));
  const std::string log = b.log.text();
  const std::size_t answer = log.find("Тестовый ответ от ИСМ в канале ОФД->ИСМ:\n"_cp);
  const std::size_t sent = log.find("Отправка сообщения в ОФД:\n"_cp);
  ASSERT_NE(answer, std::string::npos);
  ASSERT_NE(sent, std::string::npos);
  EXPECT_LT(answer, sent);
}

// The thread's polls and receipts run many commands; the operator's next error report must
// still show the operator's own failed command.
TEST(ExchangeWindow, TheThreadLeavesTheOperatorsDriveStatusAlone) {
  sim::FaultConfig faults;
  faults.forced.push_back({0x31, 0x02, 0, {}});
  ExchangeBench b(testing::DriveKind::InProcess, faults, {}, testing::ThreadClock::Manual);
  b.registerAndOpenShift();
  char number[17];
  ASSERT_EQ(GetFM_Factory(b.link, number), rc::DriveError);
  const FnStatusRecord operatorsFailure = b.link.lastStatus().get(StatusSlot::Current);
  ASSERT_EQ(operatorsFailure.status, 0x02);
  Faults refuse;
  refuse.receipt = sim::servers::ReceiptFault::DocumentNumber;
  refuse.times = 1;  // the first receipt is refused (status 20h), the rest accepted
  b.ofd.set_faults(refuse);
  ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.exchange.serverStatus().ofdQueue == 0; }, 120));
  EXPECT_TRUE(b.logHas("ofd_pkt_err [3] "));
  // Read as the operator's side does, between the thread's turns: within a turn the slots show
  // the thread's own commands until the turn puts the operator's back.
  std::lock_guard<DriveMutex> turn(b.link.mutex());
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current), operatorsFailure);
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::LastFailure), operatorsFailure);
}

// A block read that fails half-way gives the drive mutex back after cancelling the reading, so
// the window's next command runs, and the document goes on the next attempt.
TEST(ExchangeWindow, AFailedBlockReadCancelsTheReadingAndFreesTheDrive) {
  sim::FaultConfig faults;
  faults.forced.push_back({0x23, 0x02, 1, {}});
  ExchangeBench b(testing::DriveKind::InProcess, faults, {}, testing::ThreadClock::Manual);
  b.registerAndOpenShift();
  ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.logHas("TerminateMsgToOFD"); }, 60));
  auto other = std::async(std::launch::async, [&] {
    FnStatus status;
    return ReqStatus(b.link, status);
  });
  // A guard only: the thread sleeps on its clock meanwhile, so the drive is free at once.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(120)), std::future_status::ready)
      << "the drive mutex was kept";
  EXPECT_EQ(other.get(), rc::Ok);
  const std::string log = b.log.text();
  const std::size_t terminate = log.find("TerminateMsgToOFD");
  EXPECT_NE(log.find("TCP Status", terminate), std::string::npos) << "transport reported closed";
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 120));
  EXPECT_TRUE(b.allConfirmed(2));
}

TEST(ExchangeWindow, StopEndsAThreadWaitingForAnAnswer) {
  ExchangeBench b;
  Faults silent;
  silent.never_answer = true;
  b.ofd.set_faults(silent);
  DriverConfig c = quickConfig(b.ofd.port());
  c.threadReceiveTimeout = 300;  // real seconds, beyond the guard below
  b.registerAndOpenShift();
  ASSERT_EQ(b.start(c), rc::Ok);
  ASSERT_TRUE(b.ofd.wait_received(1, testing::kServerGuard));
  // Stopping shuts the socket down: the receive ends at once, not at its time-out. The bound is
  // a guard between the two, not a measure.
  auto stopped = std::async(std::launch::async, [&] { b.exchange.stop(); });
  EXPECT_EQ(stopped.wait_for(testing::kServerGuard), std::future_status::ready) << "the receive ran on";
  stopped.get();
  EXPECT_EQ(b.exchange.channel().holders(), 0u);
  // A stopped thread is not started again.
  EXPECT_EQ(b.exchange.startExchange(c), rc::Ok);
}

TEST(ExchangeWindow, ReadingAMessageLeavesItWaitingForTheOfd) {
  ExchangeBench b(testing::DriveKind::InProcess, {}, {}, testing::ThreadClock::Manual);
  std::vector<std::uint8_t> message;
  ASSERT_EQ(b.windowExchanges.readMessage(message), rc::Ok);
  EXPECT_TRUE(message.empty()) << "nothing waits before registration";
  b.registerAndOpenShift();
  ASSERT_EQ(b.windowExchanges.readMessage(message), rc::Ok) << b.log.text();
  ASSERT_GE(message.size(), 32u);
  EXPECT_EQ(message.size(), std::size_t{message[0]} | (std::size_t{message[1]} << 8));
  EXPECT_EQ(b.unsent(), 2u);
  // The thread still sends it afterwards.
  ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 120));
  EXPECT_TRUE(b.allConfirmed(2));
}

}  // namespace
}  // namespace fnstand

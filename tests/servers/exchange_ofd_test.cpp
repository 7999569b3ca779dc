// The exchange thread forwarding the virtual drive's documents to the OFD test server and the
// receipts back: everything arrives once and in order, and every fault of the server or the
// configuration leads to its result code, pause or reset, after which nothing waiting is lost.
#include <gtest/gtest.h>

#include "base/cp1251.h"
#include "commands/exchange_commands.h"
#include "exchange_bench.h"
#include "servers/fault_sockets.h"

namespace fnstand {
namespace {

using sim::servers::Faults;
using testing::DriveKind;
using testing::ExchangeBench;
using testing::quickConfig;
using testing::ThreadClock;

// The in-process drive with the thread on the manual clock.
struct ManualBench : ExchangeBench {
  ManualBench() : ExchangeBench(DriveKind::InProcess, {}, {}, ThreadClock::Manual) {}
};

TEST(ExchangeOfd, ForwardsEveryDocumentOnceInOrderAndTheDriveHoldsEachReceipt) {
  for (DriveKind kind : {DriveKind::InProcess, DriveKind::Pty}) {
    SCOPED_TRACE(kind == DriveKind::Pty ? "pty" : "in-process");
    ExchangeBench b(kind, {}, {}, ThreadClock::Manual);
    b.registerAndOpenShift();
    b.receipt();
    b.receipt();
    ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
    // More documents while the thread runs: each one raises the new-document signal.
    for (int i = 0; i < 3; ++i) b.receipt(1000 + i);
    const std::uint32_t last = b.lastDocument();
    ASSERT_EQ(last, 7u);
    ASSERT_TRUE(b.tickUntil([&] { return b.exchange.serverStatus().ofdQueue == 0 && b.unsent() == 0; }, 120));
    ASSERT_TRUE(b.messagesListed(last)) << b.log.text();
    std::vector<std::uint32_t> expected;
    for (std::uint32_t fd = 1; fd <= last; ++fd) expected.push_back(fd);
    EXPECT_EQ(b.received(), expected);
    EXPECT_TRUE(b.allConfirmed(last));
    EXPECT_EQ(b.unsent(), 0u);
    for (const auto& p : b.ofd.received()) EXPECT_TRUE(p.problems.empty()) << p.problems.front();
    const ServerStatus s = b.exchange.serverStatus();
    EXPECT_EQ(s.lastError, rc::Ok);
    EXPECT_EQ(s.packetError, 0);
    EXPECT_EQ(s.ack, 0);
    EXPECT_TRUE(b.logHas("ofd_srv_ack 0\n"));
    EXPECT_TRUE(b.logHas("Отправка сообщения в ОФД:\n"_cp));
    EXPECT_TRUE(b.logHas("Приём квитанции из ОФД:\n"_cp));
    // Settled: the thread idles with nothing pending.
    EXPECT_TRUE(b.tickUntil([&] { return b.state() == 7 && !b.exchange.pendingWork(); }, 10));
  }
}

TEST(ExchangeOfd, PProtocolVersionFromTheSettingOrFromTheRegistration) {
  struct Row {
    const char* name;
    std::uint8_t apcl;
    std::uint16_t expected;
    bool asksDrive;
    std::uint8_t registeredFfd = 4;
  };
  const Row rows[] = {{"1.2 chosen", 4, 0x0120, false},
                      {"1.05 chosen", 2, 0x0105, false},
                      // The drive writes the registration's format into its tag 1209.
                      {"automatic, registered in 1.2", DriverConfig::kApclAuto, 0x0120, true},
                      {"automatic, registered in 1.1", DriverConfig::kApclAuto, 0x0110, true, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualBench b;
    b.registerAndOpenShift(row.registeredFfd);
    DriverConfig c = quickConfig(b.ofd.port());
    c.apclVersion = row.apcl;
    b.log.clear();
    ASSERT_EQ(b.start(c), rc::Ok);
    ASSERT_TRUE(b.tickUntil([&] { return b.log.count("err 0\n") >= 2; }, 60));
    // The server lists a message on its own thread once its answer is out.
    ASSERT_TRUE(b.ofd.wait_received(2, testing::kServerGuard));
    for (const auto& p : b.ofd.received())
      EXPECT_EQ((p.header.p_version[0] << 8) | p.header.p_version[1], row.expected);
    EXPECT_EQ(b.exchange.pProtocol(), row.expected);
    EXPECT_EQ(b.logHas("GetFiskParam"), row.asksDrive);
  }
}

TEST(ExchangeOfd, AReceiptTheDriveRefusesKeepsItsCodeThenTheDocumentGoesAgain) {
  ManualBench b;
  b.registerAndOpenShift();
  Faults f;
  f.receipt = sim::servers::ReceiptFault::Crc;
  b.ofd.set_faults(f);
  ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
  // A refused receipt is a hard error: the channel is reset.
  ASSERT_TRUE(b.tickUntil(
      [&] {
        const ServerStatus s = b.exchange.serverStatus();
        return s.packetError == 5 && s.lastError == rc::DriveError && b.logHas("Reset Modem\n");
      },
      60));
  EXPECT_TRUE(b.logHas(std::string("ofd_pkt_err [5] ") + std::string("Неверный CRC"_cpv) + "\n"));
  EXPECT_TRUE(b.logHas("Wait Reset..\n"));
  b.ofd.set_faults({});
  ASSERT_TRUE(b.tickUntil([&] { return b.exchange.serverStatus().ofdQueue == 0 && b.unsent() == 0; }, 60));
  EXPECT_TRUE(b.allConfirmed(2));
  EXPECT_EQ(b.exchange.serverStatus().packetError, 0);
}

// Server faults: an exchange that fails within the exchange limit since the poll is retried every
// 5 s; one that fails past it is a soft error with its pause. Neither resets the channel, and
// once the fault is gone every document arrives. The limit runs on the thread's manual clock,
// which moves only between the thread's pauses: a limit of 0 is past at the first failure, one
// of an hour is never reached, however long the server takes to fail in real time.
TEST(ExchangeOfd, ServerFaultsEndInTheirCodeAndNothingIsLost) {
  struct Row {
    const char* name;
    std::function<void(Faults&)> fault;
    ResultCode code;
  };
  const Row rows[] = {
      {"never answers", [](Faults& f) { f.never_answer = true; }, rc::ReceiveFailed},
      {"closes mid-answer", [](Faults& f) { f.close_mid_answer = true; }, rc::ReceiveFailed},
      {"closes at once", [](Faults& f) { f.close_at_once = true; }, rc::ReceiveFailed},
      {"wrong signature", [](Faults& f) { f.wrong_signature = true; }, rc::OfdProtocol},
      {"wrong S-protocol", [](Faults& f) { f.wrong_s_version = true; }, rc::OfdProtocol},
      {"body over 8192", [](Faults& f) { f.oversized_body = true; }, rc::OfdProtocol},
  };
  for (const Row& row : rows) {
    for (const bool pastTheLimit : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (pastTheLimit ? ", past the limit" : ", within the limit"));
      ManualBench b;
      b.registerAndOpenShift();
      Faults f;
      row.fault(f);
      b.ofd.set_faults(f);
      DriverConfig c = quickConfig(b.ofd.port());
      c.exchangeLimit = pastTheLimit ? 0 : 3600;
      ASSERT_EQ(b.start(c), rc::Ok);
      if (pastTheLimit) {
        ASSERT_TRUE(b.tickUntil([&] { return b.logHas("OFD Error\n"); }, 30));
        EXPECT_EQ(b.exchange.serverStatus().lastError, row.code);
        EXPECT_EQ(b.log.count("OFD Close "), 1u) << "no retry past the limit";
      } else {
        // The manual time of each attempt's close.
        std::vector<std::uint32_t> closes;
        ASSERT_TRUE(b.tickUntil(
            [&] {
              if (b.log.count("OFD Close ") > closes.size()) closes.push_back(b.manualClock.tick_ms());
              return closes.size() >= 3;
            },
            30));
        // 5 s, and the millisecond each "OFD Run"/"OFD Close" line's elapsed-time reading pauses.
        for (std::size_t i = 1; i < 3; ++i) {
          EXPECT_GE(closes[i] - closes[i - 1], 5000u);
          EXPECT_LT(closes[i] - closes[i - 1], 5010u);
        }
        EXPECT_FALSE(b.logHas("OFD Error\n"));
        EXPECT_EQ(b.exchange.serverStatus().lastError, row.code);
      }
      EXPECT_FALSE(b.logHas("Reset Modem\n")) << "neither kind resets the channel";
      b.ofd.set_faults({});
      b.receipt();
      ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 60));
      EXPECT_TRUE(b.everyDocumentArrived(3));
      EXPECT_TRUE(b.allConfirmed(3));
      EXPECT_TRUE(b.tickUntil([&] { return b.exchange.serverStatus().lastError == rc::Ok; }, 60));
    }
  }
}

TEST(ExchangeOfd, ARefusedConnectionIsRetriedEveryFiveSecondsWithinTheLimit) {
  ManualBench b;
  b.registerAndOpenShift();
  const std::uint16_t port = b.ofd.port();
  b.ofd.stop();
  DriverConfig c = quickConfig(port);
  c.exchangeLimit = 3600;
  ASSERT_EQ(b.start(c), rc::Ok);
  const std::uint32_t begun = b.manualClock.tick_ms();
  ASSERT_TRUE(b.tickUntil([&] { return b.log.count("OFD Connect\n") >= 4; }, 60));
  // Three pauses of 5 s between four attempts (and the log lines' millisecond readings), and
  // neither an error pause nor a reset.
  EXPECT_GE(b.manualClock.tick_ms() - begun, 15000u);
  EXPECT_LT(b.manualClock.tick_ms() - begun, 15100u);
  EXPECT_FALSE(b.logHas("OFD Error\n"));
  EXPECT_TRUE(b.logHas("Ошибка установки соединения\n"_cp));
  // The code is recorded only once the limit has passed.
  EXPECT_NE(b.exchange.serverStatus().lastError, rc::ConnectFailed);

  sim::servers::ServerOptions o;
  o.port = port;
  sim::servers::OfdServer again({}, o);
  std::string error;
  ASSERT_TRUE(again.start(error)) << error;
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 60));
  EXPECT_TRUE(b.allConfirmed(2));
  b.stop();
}

TEST(ExchangeOfd, NoServerAddressIsASoftErrorUntilTheAddressIsSet) {
  ManualBench b;
  b.registerAndOpenShift();
  DriverConfig c = quickConfig(b.ofd.port());
  c.ofd = {};
  ASSERT_EQ(b.start(c), rc::Ok);
  // Eleven soft failures are polled again; the twelfth resets the channel.
  ASSERT_TRUE(b.tickUntil([&] { return b.logHas("Reset Modem\n"); }, 120));
  const std::string log = b.log.text();
  EXPECT_EQ(testing::count_of(log.substr(0, log.find("Wait Reset..")), "OFD Error\n"), 12u);
  EXPECT_EQ(b.exchange.serverStatus().lastError, rc::ServerConfig);
  EXPECT_TRUE(b.ofd.received().empty());
  b.exchange.setConfig(quickConfig(b.ofd.port()));
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 60));
  EXPECT_TRUE(b.allConfirmed(2));
}

TEST(ExchangeOfd, WithBothSwitchesOffTheThreadPollsAfterEachDocumentAndIdles) {
  ManualBench b;
  b.registerAndOpenShift();
  DriverConfig c = quickConfig(b.ofd.port());
  c.ofdSend = false;
  ASSERT_EQ(b.start(c), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.state() == 7 && !b.exchange.pendingWork(); }, 10));
  b.receipt();
  EXPECT_TRUE(b.exchange.pendingWork());
  EXPECT_TRUE(b.tickUntil([&] { return !b.exchange.pendingWork(); }, 10));
  EXPECT_EQ(b.state(), 7);
  EXPECT_TRUE(b.ofd.received().empty());
  EXPECT_EQ(b.unsent(), 3u);
  EXPECT_FALSE(b.logHas("OFD Connect\n"));
  // The send box switched on through setConfig: the waiting documents go.
  b.exchange.setConfig(quickConfig(b.ofd.port()));
  b.exchange.signalNewDocument();
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 10));
}

TEST(ExchangeOfd, TheOperatorsAnswerCodeAndMessageReachTheStatus) {
  ManualBench b;
  b.registerAndOpenShift();
  sim::servers::OfdConfig answer;
  answer.answer_code = 11;
  answer.operator_text = "Проверьте настройки"_cp;
  b.ofd.set_config(answer);
  ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.exchange.serverStatus().ofdQueue == 0; }, 60));
  const ServerStatus s = b.exchange.serverStatus();
  EXPECT_EQ(s.ack, 11);
  EXPECT_EQ(s.message, "Проверьте настройки"_cp);
  EXPECT_TRUE(b.logHas("ofd_srv_ack 11\n"));
  EXPECT_TRUE(b.logHas(std::string("Server Message   ") + "Проверьте настройки"_cp + " \n"));
  // A later receipt without a message keeps the text; the sticky copy keeps the code.
  b.exchange.status().read();
  b.ofd.set_config({});
  b.receipt();
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0 && b.exchange.serverStatus().ack == 0; }, 60));
  EXPECT_EQ(b.exchange.serverStatus().message, "Проверьте настройки"_cp);
  EXPECT_EQ(b.exchange.status().sticky().ack, 11);
}

TEST(ExchangeOfd, AReadingLeftBegunIsCancelledBeforeTheMessageIsRead) {
  ManualBench b;
  b.registerAndOpenShift();
  std::uint16_t length = 0;
  ASSERT_EQ(TCPStatus(b.link, true), rc::Ok);
  ASSERT_EQ(OpenMsgToOFD(b.link, length), rc::Ok);
  MsgStatus msg;
  ASSERT_EQ(GetMsgStatus(b.link, msg), rc::Ok);
  ASSERT_EQ(msg.reading, 1);
  b.log.clear();
  ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 60));
  const std::string log = b.log.text();
  const std::size_t cancel = log.find("TerminateMsgToOFD");
  ASSERT_NE(cancel, std::string::npos);
  EXPECT_LT(cancel, log.find("OpenMsgToOFD"));
  EXPECT_TRUE(b.allConfirmed(2));
}

// Failures of the machine's own network (socket, option, name look-up) are hard errors: each
// resets the channel and takes it again.
TEST(ExchangeOfd, HardErrorsResetTheChannelAndTakeItAgain) {
  struct Row {
    const char* name;
    std::function<void(testing::FaultSockets&)> fault;
    ResultCode code;
  };
  const Row rows[] = {
      {"no socket", [](testing::FaultSockets& f) { f.socket_errno = EMFILE; }, rc::TcpStack},
      {"receive time-out refused", [](testing::FaultSockets& f) { f.setsockopt_errno = EINVAL; },
       rc::ServerConfig},
      {"host name unknown", [](testing::FaultSockets& f) { f.getaddrinfo_result = EAI_NONAME; },
       rc::HostNotResolved},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualBench b;
    b.registerAndOpenShift();
    testing::FaultSockets sockets;
    row.fault(sockets);
    ExchangeThread exchange(b.link, b.log, b.manualClock, sockets);
    DriverConfig c = quickConfig(b.ofd.port());
    c.ofd.url = "ofd.test";
    ASSERT_EQ(exchange.startExchange(c), rc::Ok);
    ASSERT_TRUE(b.tickUntil([&] { return b.log.count("Reset Modem\n") >= 5; }, 120));
    b.stopTicking(exchange);
    EXPECT_EQ(exchange.serverStatus().lastError, row.code);
    EXPECT_GE(b.log.count("OFD Init.. \n"), 5u) << "taken again after every reset";
    EXPECT_EQ(sockets.connect_calls, 0);
    EXPECT_TRUE(b.ofd.received().empty());
    EXPECT_EQ(b.unsent(), 2u) << "nothing is lost";
  }
}

}  // namespace
}  // namespace fnstand

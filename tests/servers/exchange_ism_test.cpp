// The ISM side against the virtual drive's marking commands and the ISM test server: requests
// with their repeats, notifications forwarded by the thread in turn with the OFD's messages,
// and the close-shift flags and the error kind that the answers set.
#include <gtest/gtest.h>

#include "base/cp1251.h"
#include "exchange_bench.h"

namespace fnstand {
namespace {

using sim::servers::Faults;
using sim::servers::IsmServer;
using testing::ExchangeBench;
using testing::loopback;
using testing::quickConfig;

// The drive before its marking commands existed answered them with 01h.
#define SKIP_WITHOUT_MARKING(result) \
  if ((result) == 1) GTEST_SKIP() << "the virtual drive does not know the marking commands yet"

// The thread on the manual clock: it stays in its idle pause while the test's window-side
// requests run, and forwards only when the test moves its time.
struct IsmBench : ExchangeBench {
  IsmBench() : ExchangeBench(testing::DriveKind::InProcess, {}, {}, testing::ThreadClock::Manual) {
    std::string error;
    EXPECT_TRUE(ism.start(error)) << error;
    registerAndOpenShift();
  }
  DriverConfig config(bool sendBoth = false) {
    DriverConfig c = quickConfig(ofd.port());
    c.ism = loopback(ism.port());
    c.ismTimeout = 1;
    c.ofdSend = sendBoth;
    c.ismSend = sendBoth;
    c.shiftFlags = &flags;
    return c;
  }
  IsmServer ism;
  ShiftFlagStore flags;
};

TEST(ExchangeIsm, ARequestIsAnsweredAndTheDriveTakesTheAnswer) {
  IsmBench b;
  ASSERT_EQ(b.start(b.config()), rc::Ok);
  IsmAnswer answer;
  const ResultCode r = b.markedReceipt(answer);
  SKIP_WITHOUT_MARKING(r);
  ASSERT_EQ(r, rc::Ok) << b.log.text();
  EXPECT_EQ(answer.checkResult, 0x0F);
  EXPECT_EQ(answer.processingCode, 0);
  EXPECT_EQ(answer.results, 0x0A);
  EXPECT_EQ(answer.statusInfo, 1);
  EXPECT_EQ(answer.codeType, 4);
  EXPECT_STREQ(answer.productId, "0104600439931256");
  EXPECT_TRUE(b.logHas("Запрос в ИСМ отправлен успешно\n"_cp));
  EXPECT_TRUE(b.logHas("Коды обработки запроса (тег\u00A02105) 0x00\n"_cp))
      << "no-break space before the tag";
  EXPECT_TRUE(b.logHas("Результат проверки сведений о товаре (тег 2106) 0x0f\n"_cp));
  EXPECT_TRUE(b.logHas("- 4. КМ длиной 44 символа, подлежащим проверке в ФН\n"_cp));
  EXPECT_EQ(b.flags.getA(), 0);
  EXPECT_EQ(b.flags.getB(), 0);
  EXPECT_EQ(b.exchange.serverStatus().ismErrorKind, 0);
  ASSERT_TRUE(b.ism.wait_received(1, std::chrono::seconds(10)));
  const auto got = b.ism.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "ism request");
  EXPECT_TRUE(got[0].problems.empty()) << got[0].problems.front();
}

TEST(ExchangeIsm, ARequestThatTimesOutIsFormedAndSentAgainUpToTheRepeatCount) {
  for (std::uint32_t repeats : {1u, 3u}) {
    SCOPED_TRACE(repeats);
    IsmBench b;
    Faults silent;
    silent.never_answer = true;
    b.ism.set_faults(silent);
    DriverConfig c = b.config();
    c.ismRepeats = repeats;
    ASSERT_EQ(b.start(c), rc::Ok);
    ASSERT_TRUE(b.threadHoldsChannel()) << b.log.text();
    IsmAnswer answer;
    const ResultCode r = b.markedReceipt(answer);
    SKIP_WITHOUT_MARKING(r);
    EXPECT_EQ(r, rc::ReceiveFailed);
    // A silent server lists what it read on its own thread, with no answer to order it.
    EXPECT_TRUE(b.ism.wait_received(repeats, std::chrono::seconds(10)));
    EXPECT_EQ(b.ism.received().size(), repeats);
    EXPECT_EQ(b.log.count("Fisk Cmd: ------------------------ ReqSendToISM\n"), repeats);
    EXPECT_EQ(b.exchange.channel().holders(), 1u);
  }
}

TEST(ExchangeIsm, RequestFailuresOtherThanATimeOutEndAtOnce) {
  IsmBench b;
  Faults f;
  f.wrong_s_version = true;
  b.ism.set_faults(f);
  DriverConfig c = b.config();
  c.ismRepeats = 3;
  ASSERT_EQ(b.start(c), rc::Ok);
  IsmAnswer answer;
  ResultCode r = b.markedReceipt(answer);
  SKIP_WITHOUT_MARKING(r);
  EXPECT_EQ(r, rc::IsmProtocol);
  ASSERT_TRUE(b.ism.wait_received(1, std::chrono::seconds(10)));
  EXPECT_EQ(b.ism.received().size(), 1u);

  // An unreachable ISM: the drive still forms the request, nothing is sent.
  b.ism.stop();
  b.log.clear();
  r = b.markedReceipt(answer);
  EXPECT_EQ(r, rc::ConnectFailed);
  EXPECT_TRUE(b.logHas("Сервер ИСМ недоступен!\n"_cp));
  EXPECT_TRUE(b.logHas("ReqSendToISM"));
  EXPECT_FALSE(b.logHas("Отправка запроса в ИСМ:\n"_cp));
}

TEST(ExchangeIsm, AnswersAndReceiptsSetTheShiftFlagsAndTheErrorKind) {
  struct Row {
    const char* name;
    sim::servers::IsmConfig server;
    std::uint8_t a, b;
    std::uint8_t requestKind;  // after the request
    std::uint8_t finalKind;    // after the notification's receipt: each exchange sets it anew
  };
  sim::servers::IsmConfig badCode;
  badCode.request.results = 0x02;  // status incorrect
  sim::servers::IsmConfig badRequest;
  badRequest.request.processing_code = 1;
  sim::servers::IsmConfig receiptBadCodes;
  receiptBadCodes.notification_results = 1;
  sim::servers::IsmConfig badNotification = receiptBadCodes;
  badNotification.notification_code = 1;
  const Row rows[] = {
      {"all correct", {}, 0x00, 0x00, 0, 0},
      {"answer with an incorrect code", badCode, 0x02, 0x00, 2, 0},
      {"incorrect request", badRequest, 0x00, 0x01, 1, 0},
      {"receipt with incorrect codes", receiptBadCodes, 0x04, 0x00, 0, 4},
      {"incorrect notification", badNotification, 0x04, 0x02, 0, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IsmBench b;
    b.ism.set_config(row.server);
    ASSERT_EQ(b.start(b.config()), rc::Ok);
    IsmAnswer answer;
    const ResultCode r = b.markedReceipt(answer);
    SKIP_WITHOUT_MARKING(r);
    ASSERT_EQ(r, rc::Ok) << b.log.text();
    EXPECT_EQ(b.exchange.serverStatus().ismErrorKind, row.requestKind);
    // The notification goes with the thread.
    b.exchange.setConfig(b.config(true));
    b.exchange.signalNewDocument();
    ASSERT_TRUE(b.tickUntil([&] { return b.notificationsWaiting() == 0; }, 60));
    EXPECT_EQ(b.flags.getA(), row.a);
    EXPECT_EQ(b.flags.getB(), row.b);
    EXPECT_EQ(b.exchange.serverStatus().ismErrorKind, row.finalKind);
  }
}

// When OFD messages and notifications both wait, the kinds take turns connection by connection.
TEST(ExchangeIsm, NotificationsAndOfdMessagesTakeTurns) {
  IsmBench b;
  ASSERT_EQ(b.start(b.config()), rc::Ok);
  IsmAnswer answer;
  for (int i = 0; i < 2; ++i) {
    const ResultCode r = b.markedReceipt(answer);
    SKIP_WITHOUT_MARKING(r);
    ASSERT_EQ(r, rc::Ok) << b.log.text();
  }
  ASSERT_EQ(b.notificationsWaiting(), 2u);
  // The first OFD connection fails, so both kinds still wait at its close.
  Faults once;
  once.close_mid_answer = true;
  once.times = 1;
  b.ofd.set_faults(once);
  b.log.clear();
  b.exchange.setConfig(b.config(true));
  b.exchange.signalNewDocument();
  ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0 && b.notificationsWaiting() == 0; }, 120));
  std::string order;
  const std::string log = b.log.text();
  const std::string ofdSent = "Отправка сообщения в ОФД:\n"_cp;
  const std::string ismSent = "Отправка уведомления в ИСМ:\n"_cp;
  for (std::size_t at = 0;;) {
    const std::size_t o = log.find(ofdSent, at), n = log.find(ismSent, at);
    if (o == std::string::npos && n == std::string::npos) break;
    order += o < n ? 'O' : 'N';
    at = std::min(o, n) + 1;
  }
  EXPECT_EQ(order, "ONNOOOO") << "the failed OFD connection, both notifications, then the four messages";
  EXPECT_TRUE(b.allConfirmed(b.lastDocument()));
  // The server lists the last notification once its receipt is out, a moment after the drive has it.
  EXPECT_TRUE(b.ism.wait_received(4, std::chrono::seconds(10)));
  EXPECT_EQ(b.ism.received().size(), 4u) << "two requests and two notifications";
}

}  // namespace
}  // namespace fnstand

// Every fault of the OFD test server against the exchange thread, one table: while the fault
// lasts nothing is confirmed and the thread keeps trying; once it clears, every document that
// waited (those before the fault and one formed during it) reaches the server and the drive takes
// each one's receipt exactly once. Time runs on the thread's manual clock; the real waits are the
// sockets' own one-second receive time-outs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "exchange_bench.h"

namespace fnstand {
namespace {

using sim::servers::Faults;
using sim::servers::OfdServer;
using testing::DriveKind;
using testing::ExchangeBench;
using testing::quickConfig;
using testing::ThreadClock;

struct ManualBench : ExchangeBench {
  ManualBench() : ExchangeBench(DriveKind::InProcess, {}, {}, ThreadClock::Manual) {}
};

TEST(ExchangeFaults, TheThreadHealsAndEveryWaitingDocumentIsConfirmedOnce) {
  struct Row {
    const char* name;
    std::function<void(Faults&)> fault;  // none: the server is gone, connections are refused
    bool resets;                         // a hard error: the drive refused the receipt
  };
  const Row rows[] = {
      {"no answer", [](Faults& f) { f.never_answer = true; }, false},
      {"closed mid-answer", [](Faults& f) { f.close_mid_answer = true; }, false},
      {"closed at once", [](Faults& f) { f.close_at_once = true; }, false},
      {"a bad header", [](Faults& f) { f.wrong_signature = true; }, false},
      {"a body over the limit", [](Faults& f) { f.oversized_body = true; }, false},
      {"a refused connection", nullptr, false},
      {"a bad receipt", [](Faults& f) { f.receipt = sim::servers::ReceiptFault::Crc; }, true},
      {"accepts and never reads", [](Faults& f) { f.never_read = true; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualBench b;
    b.registerAndOpenShift();
    const std::uint16_t port = b.ofd.port();
    std::unique_ptr<OfdServer> later;  // the server that comes back after a refusing port
    if (row.fault) {
      Faults f;
      row.fault(f);
      b.ofd.set_faults(f);
    } else {
      b.ofd.stop();
    }
    DriverConfig c = quickConfig(port);
    c.exchangeLimit = 3600;  // retried every 5 s, never given up
    ASSERT_EQ(b.start(c), rc::Ok);
    ASSERT_TRUE(b.tickUntil([&] { return b.log.count("OFD Connect\n") >= 3; }, 120));
    // A document formed while the server is down waits with the others.
    EXPECT_EQ(b.receipt(), 3u);
    ASSERT_TRUE(b.tickUntil([&] { return b.log.count("OFD Connect\n") >= 4; }, 120));
    EXPECT_EQ(b.unsent(), 3u);
    EXPECT_EQ(b.log.count("ofd_srv_ack "), 0u) << "a receipt was taken during the fault";
    EXPECT_EQ(b.logHas("Reset Modem\n"), row.resets);

    if (row.fault) {
      b.ofd.set_faults({});
    } else {
      sim::servers::ServerOptions o;
      o.port = port;
      later = std::make_unique<OfdServer>(sim::servers::OfdConfig{}, o);
      std::string error;
      ASSERT_TRUE(later->start(error)) << error;
    }
    const OfdServer& server = later ? *later : b.ofd;
    ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 120));
    EXPECT_TRUE(b.allConfirmed(3));
    // Each receipt the drive took is one "ofd_srv_ack" line: three documents, three receipts.
    EXPECT_EQ(b.log.count("ofd_srv_ack "), 3u);
    EXPECT_TRUE(testing::listedUntil(server, [](const std::vector<sim::servers::ReceivedPacket>& got) {
      std::set<std::uint32_t> answered;
      for (const auto& p : got)
        if (p.kind == "ofd message" && p.answered) answered.insert(p.number);
      return answered == std::set<std::uint32_t>{1, 2, 3};
    })) << "not every document reached the server that answered it";
    EXPECT_TRUE(b.tickUntil([&] { return b.exchange.serverStatus().lastError == rc::Ok; }, 60));
    // Healed for good: a document formed now goes at once, and once.
    EXPECT_EQ(b.receipt(), 4u);
    ASSERT_TRUE(b.tickUntil([&] { return b.unsent() == 0; }, 60));
    EXPECT_EQ(b.log.count("ofd_srv_ack "), 4u);
    EXPECT_TRUE(b.allConfirmed(4));
    b.stop();
  }
}

}  // namespace
}  // namespace fnstand

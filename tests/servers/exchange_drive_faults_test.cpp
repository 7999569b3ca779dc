// Message forwarding under every link fault the virtual drive injects, aimed at each drive step
// of the exchange thread's transfer: the opening of the reading, a block, its closing and the
// OFD's receipt handed back. The thread runs on the manual clock; a cell passes when the thread
// heals by itself, the drive holds a receipt for every document and nothing is left begun, and
// a document formed afterwards goes the same way. The row of outcomes goes to the test log.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "commands/exchange_commands.h"
#include "exchange_bench.h"

namespace fnstand {
namespace {

using Aimed = sim::FaultConfig::Aimed;
using testing::DriveKind;
using testing::ExchangeBench;
using testing::quickConfig;
using testing::ThreadClock;

struct FaultRow {
  const char* name;
  Aimed::Kind kind;
  bool forced;  // refused with status 03h instead
};

sim::FaultConfig faultAt(const FaultRow& f, std::uint8_t command) {
  sim::FaultConfig c;
  if (f.forced) {
    c.forced.push_back({command, sim::status::DriveFault, 1, {}});
    return c;
  }
  Aimed a;
  a.kind = f.kind;
  a.command = command;
  a.occurrence = 1;
  a.delay_ms = DriveLink::kLongTimeoutMs + 1000;
  c.aimed.push_back(a);
  return c;
}

TEST(ExchangeDriveFaults, EveryDriveFaultInAForwardingHealsAndEachDocumentIsConfirmedOnce) {
  const FaultRow faults[] = {
      {"lost", Aimed::Kind::Lose, false},
      {"bad CRC", Aimed::Kind::BadCrc, false},
      {"truncated", Aimed::Kind::Truncate, false},
      {"late", Aimed::Kind::Delay, false},
      {"line closed", Aimed::Kind::CloseLink, false},
      {"status 03h", Aimed::Kind::Lose, true},
  };
  struct Step {
    const char* name;
    std::uint8_t command;
    // The OFD may have had the message already when the reading's close or the receipt failed
    // (the message streams to the server as it is read): it is sent again, and the drive still
    // confirms it once.
    bool resendAllowed;
  };
  const Step steps[] = {{"open 22h", 0x22, false},
                        {"block 23h", 0x23, false},
                        {"close 25h", 0x25, true},
                        {"receipt 26h", 0x26, true}};

  std::string matrix = "forwarding step  ";
  for (const FaultRow& f : faults) {
    char head[24];
    std::snprintf(head, sizeof head, "| %-12s", f.name);
    matrix += head;
  }
  matrix += "\n";
  for (const Step& step : steps) {
    char head[24];
    std::snprintf(head, sizeof head, "%-16s ", step.name);
    matrix += head;
    for (const FaultRow& f : faults) {
      SCOPED_TRACE(std::string(step.name) + " / " + f.name);
      std::string cell = "ok";
      const auto failures = [] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      };
      const int before = failures();
      {
        ExchangeBench b(DriveKind::InProcess, faultAt(f, step.command), {}, ThreadClock::Manual);
        b.registerAndOpenShift();
        b.receipt();
        ASSERT_EQ(b.start(quickConfig(b.ofd.port())), rc::Ok);
        const std::uint32_t last = 3;
        // The thread's side on its clock: the queue read empty and no new document left to
        // look for. The server lists each message on its own thread a moment later.
        const auto settled = [&b] {
          return b.exchange.serverStatus().ofdQueue == 0 && !b.exchange.pendingWork();
        };
        const bool healed = b.tickUntil(settled, 120) && b.everyDocumentArrived(last);
        EXPECT_TRUE(healed);
        if (!healed) cell = "no heal";
        // The next document goes the same way.
        const std::uint32_t next = b.receipt();
        EXPECT_EQ(next, last + 1);
        EXPECT_TRUE(b.tickUntil(settled, 60));
        EXPECT_TRUE(b.everyDocumentArrived(next));
        b.stop();
        auto* line = dynamic_cast<sim::SimLink*>(b.link.link());
        ASSERT_NE(line, nullptr);
        EXPECT_FALSE(line->front().take_notes().empty()) << "the fault never fired";
        EXPECT_EQ(b.unsent(), 0u);
        EXPECT_TRUE(b.allConfirmed(next));
        QueueState q;
        ASSERT_EQ(kOfdTransfer.readQueue(b.link, q), rc::Ok);
        EXPECT_FALSE(q.begun) << "a reading left begun";
        std::map<std::uint32_t, int> times;
        for (std::uint32_t fd : b.received()) ++times[fd];
        int resent = 0;
        for (const auto& [fd, n] : times) {
          if (n > 1) ++resent;
          if (!step.resendAllowed) {
            EXPECT_EQ(n, 1) << "FD " << fd << " sent " << n << " times";
          }
        }
        if (resent) cell += " resent";
        if (failures() != before) cell += " FAIL";
      }
      char text[24];
      std::snprintf(text, sizeof text, "| %-12s", cell.c_str());
      matrix += text;
    }
    matrix += "\n";
  }
  std::printf("%s", matrix.c_str());
}

}  // namespace
}  // namespace fnstand

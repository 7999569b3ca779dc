// The command layer on the in-process virtual drive with a clock that moves only when the drive
// makes it wait: exact time-outs and timings, two drives side by side, and the drive mutex
// between a window-side sequence and a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::today_at;

// One virtual drive in this process and one DriveLink to it.
struct InProcessDrive {
  // The drive is built first, then the link over it, because SimLink is given the drive and the
  // clock, and open() needs a link in place. A failed open is recorded with EXPECT, since gtest's
  // ASSERT macros return and cannot be used in a constructor.
  explicit InProcessDrive(sim::FaultConfig faults = {}, const std::string& factory = "9999000000000001") {
    sim::DriveIdentity id;
    id.factory_number = factory;
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, wall()), wall);
    link.setLink(std::make_unique<sim::SimLink>(*drive, clock, faults));
    EXPECT_EQ(link.open(), rc::Ok);
  }
  // Declaration order matters: link is built from log and clock, and ctx from link, log and
  // signals, so each comes after what it uses. Destruction runs in reverse, so the link goes
  // before the drive.
  sim::WallClock wall = sim::local_wall_clock();
  std::unique_ptr<sim::VirtualDrive> drive;
  StringOut log;
  fnstand::testing::FakeClock clock;
  DriveLink link{log, clock};
  testing::SignalCounter signals;
  DocumentContext ctx{link, log, signals.signal()};

  // ASSERT leaves this helper only, so after a failure here the calling test still runs on.
  void register_and_open_shift() {
    DocumentSign sign;
    ASSERT_EQ(RegisterFiscalA2(
                  ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                  [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
              rc::Ok);
    ShiftReport shift;
    ASSERT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::Ok);
  }
  // Each step runs only if the one before it returned Ok, and the caller gets the first failure.
  // The single item of 10000 matches the closing data and the total.
  ResultCode one_item_receipt(ReceiptReport& report) {
    ReceiptDocument receipt;
    ResultCode r = OpenReceipt(ctx, receipt, today_at(10, 0), 4, false);
    if (r == rc::Ok) r = AddReceiptData(receipt, [](TlvWriter& w) { return testing::item_tlv(w, 1, 10000); });
    if (r == rc::Ok)
      r = CloseReceipt(
          ctx, receipt, [](TlvWriter& w) { return testing::receipt_closing_tlv(w, 10000); }, today_at(10, 5),
          1, 10000, report);
    return r;
  }
};

// The text is in cp1251 like the log. The label stands right before the number and a space right
// after it, so time_line(1) cannot match a line that says 701 or 5001.
std::string time_line(unsigned ms) {
  return "\n\n" + std::string("Время выполнения: "_cpv) + std::to_string(ms) + " " + std::string("млс"_cpv) +
         "\n\n";
}

sim::FaultConfig delayed(std::uint32_t ms, int command) {
  sim::FaultConfig f;
  f.delay_ms = ms;
  f.delay_command = command;
  return f;
}

// The 5000 ms wait lies between the two operator time-outs: with 3000 the closing can succeed only
// under a longer one. Two values also show that the previous time-out comes back, not a fixed one.
TEST(InProcess, ReceiptClosingWaitsUnderTheLongTimeoutAndRestoresTheOperatorsOne) {
  for (std::uint32_t operatorTimeout : {3000u, 10000u}) {
    InProcessDrive d(delayed(5000, 0x16));
    d.register_and_open_shift();
    d.link.setTimeout(operatorTimeout);
    ReceiptReport report;
    ASSERT_EQ(d.one_item_receipt(report), rc::Ok) << operatorTimeout;
    // The drive took 5000 ms; the stopwatch reads after its 1 ms pause.
    EXPECT_NE(d.log.text().find(time_line(5001)), std::string::npos);
    EXPECT_EQ(d.link.timeout(), operatorTimeout);
  }
  // A plain query with the same wait times out under the operator's 3 s.
  InProcessDrive d(delayed(5000, 0x30));
  FnStatus s;
  EXPECT_EQ(ReqStatus(d.link, s), rc::LinkFailed);
}

// The wait is put on 07h, which carries the document data, so a stopwatch started too early would
// show at least 701 ms. With 16h alone it shows its 1 ms pause.
TEST(InProcess, ClosingTimeCountsThe16hExchangeOnly) {
  InProcessDrive d(delayed(700, 0x07));
  d.register_and_open_shift();
  ReceiptReport report;
  ASSERT_EQ(d.one_item_receipt(report), rc::Ok);
  EXPECT_NE(d.log.text().find(time_line(1)), std::string::npos) << d.log.text();
}

TEST(InProcess, TwoDrivesSideBySide) {
  InProcessDrive a({}, "9999000000000001");
  InProcessDrive b({}, "9999000000000002");
  a.register_and_open_shift();
  FnStatus sa, sb;
  ASSERT_EQ(ReqStatus(a.link, sa), rc::Ok);
  ASSERT_EQ(ReqStatus(b.link, sb), rc::Ok);
  EXPECT_STREQ(sa.factory, "9999000000000001");
  EXPECT_STREQ(sb.factory, "9999000000000002");
  EXPECT_EQ(sa.phase, 0x03);
  EXPECT_EQ(sb.phase, 0x01);
  // A failure recorded on one connection is not the other's.
  ShiftReport shift;
  // Drive b is still in phase 0x01, without a registration, and refuses the shift with status
  // 0x02.
  EXPECT_EQ(OpenShift(b.ctx, today_at(9, 0), nullptr, shift), rc::DriveError);
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current).status, 0x02);
  EXPECT_EQ(a.link.lastStatus().get(StatusSlot::Current).status, 0x00);
  // One signal for the registration and one for the opened shift; the refused opening on b raises
  // none.
  EXPECT_EQ(a.signals.raised, 2);
  EXPECT_EQ(b.signals.raised, 0);
}

TEST(InProcess, SequenceHoldsTheDriveAgainstAnotherThread) {
  InProcessDrive d;
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                d.ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok);
  std::atomic<bool> started{false};
  // Starts as an error so that a poll that did not run cannot pass for Ok.
  std::atomic<ResultCode> polled{rc::BadArgument};
  std::thread poller;
  ShiftReport shift;
  // EXPECT keeps the test going to the join below; returning early would destroy a joinable
  // thread, which ends the process.
  EXPECT_EQ(OpenShift(
                d.ctx, today_at(9, 5),
                [&](TlvWriter& w) {
                  // The exchange thread wants the drive in the middle of the sequence.
                  poller = std::thread([&] {
                    // The flag goes up before the query, and the callback waits for the flag only.
                    // Waiting for the query itself would hang, because the sequence holds the
                    // drive until the callback has returned.
                    started = true;
                    MsgStatus m;
                    polled = GetMsgStatus(d.link, m);
                  });
                  while (!started) std::this_thread::yield();
                  return testing::shift_open_tlv(w);
                },
                shift),
            rc::Ok);
  // If the sequence failed before its callback, no thread was started and there is nothing to
  // join.
  if (poller.joinable()) poller.join();
  EXPECT_EQ(polled.load(), rc::Ok);
  // Its command ran after the whole sequence, never between the begin and the end.
  const std::string& log = d.log.text();
  const auto end = log.find("End Open Shift\n");
  const auto poll = log.find("Fisk Cmd: ------------------------ GetMsgStatus\n");
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(poll, std::string::npos);
  EXPECT_LT(end, poll);
}

TEST(InProcess, ExchangeThreadMayTalkBetweenTheItemsOfAReceipt) {
  InProcessDrive d;
  d.register_and_open_shift();
  ReceiptDocument receipt;
  ASSERT_EQ(OpenReceipt(d.ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
  ASSERT_EQ(AddReceiptData(receipt, [](TlvWriter& w) { return testing::item_tlv(w, 1, 10000); }), rc::Ok);
  ResultCode polled = rc::BadArgument;
  // Joined at once, so polled needs no atomic. If an open receipt kept the drive mutex between
  // calls, this would hang.
  std::thread([&] {
    MsgStatus m;
    polled = GetMsgStatus(d.link, m);
  }).join();
  EXPECT_EQ(polled, rc::Ok);
  ASSERT_EQ(AddReceiptData(receipt, [](TlvWriter& w) { return testing::item_tlv(w, 2, 10000); }), rc::Ok);
  ReceiptReport report;
  EXPECT_EQ(CloseReceipt(
                d.ctx, receipt, [](TlvWriter& w) { return testing::receipt_closing_tlv(w, 20000); },
                today_at(10, 5), 1, 20000, report),
            rc::Ok);
}

}  // namespace
}  // namespace fnstand

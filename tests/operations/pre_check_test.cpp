// The pre-check table of every entry point against the virtual drive in each phase it passes
// through, and the two date checks at their edges.
#include <gtest/gtest.h>

#include <string>

#include "base/cp1251.h"
#include "commands/documents.h"
#include "commands/queries.h"
#include "operations/driver_bench.h"
#include "operations/pre_check.h"

namespace fnstand {
namespace {

using testing::DriverBench;
using testing::today_at;

// The states in which the table is checked. These are the test's own values, not the drive's phase
// byte: Registered and ShiftOpen differ by the open shift.
enum class Phase { NotSetUp, Ready, Registered, ShiftOpen, ArchiveClosed };

const char* phase_name(Phase p) {
  switch (p) {
    case Phase::NotSetUp:
      return "not set up";
    case Phase::Ready:
      return "ready";
    case Phase::Registered:
      return "registered";
    case Phase::ShiftOpen:
      return "shift open";
    case Phase::ArchiveClosed:
      return "archive closed";
  }
  // Reached only by a value outside the enumeration. As the switch has no default, a compiler can
  // warn when a new enumerator is not handled.
  return "";
}

const char* entry_name(EntryPoint e) {
  switch (e) {
    case EntryPoint::Registration:
      return "registration";
    case EntryPoint::Reregistration:
      return "re-registration";
    case EntryPoint::CloseFiscal:
      return "closing the fiscal mode";
    case EntryPoint::OpenShift:
      return "shift opening";
    case EntryPoint::CloseShift:
      return "shift closing";
    case EntryPoint::Receipt:
      return "receipt";
    case EntryPoint::CurrentStateReport:
      return "current-state report";
  }
  return "";
}

// Expects a fresh bench, since the steps start from a factory drive and are not undone. The first
// and last states are forced by writing the phase byte, and the others are reached through the
// bench's ordinary operations.
void bring_to(DriverBench& b, Phase p) {
  switch (p) {
    case Phase::NotSetUp:
      b.set_phase(0x00);
      break;
    case Phase::Ready:
      b.open();
      break;
    case Phase::Registered:
      b.register_drive();
      break;
    case Phase::ShiftOpen:
      b.register_drive();
      b.open_shift();
      break;
    case Phase::ArchiveClosed:
      b.register_drive();
      b.set_phase(0x0F);
      break;
  }
}

// One cell of the table: the code preCheck must return and the log line that must go with it.
struct Expect {
  ResultCode code;
  const char* line;  // the refusal's log line, "" when it logs none
};

constexpr std::size_t kEntries = kEntryPointCount;
// Gives the meaning of the columns in every row of kTable, so the two must change together. If
// kEntryPointCount grows and this list does not, the language fills the tail with zero-valued
// entries and no error is raised.
constexpr EntryPoint kEntryOrder[kEntries] = {EntryPoint::Registration,      EntryPoint::Reregistration,
                                              EntryPoint::CloseFiscal,       EntryPoint::OpenShift,
                                              EntryPoint::CloseShift,        EntryPoint::Receipt,
                                              EntryPoint::CurrentStateReport};

// A row needs an entry for each column. An omitted one would be filled with a null line pointer,
// from which the test cannot build a std::string.
struct PhaseRow {
  Phase phase;
  Expect expect[kEntries];  // in kEntryOrder
};

constexpr Expect kNoSetting{rc::DriveNotSetUp, "Err: no setting\n"};
constexpr Expect kClosed{rc::ArchiveClosed, "Err: fiskal close\n"};
// Same code as the next constant but another log line: Reregistration and CloseFiscal log one
// text, shift, receipt and report entry points the other. The table therefore compares the text as
// well as the code.
constexpr Expect kNoFiscalMode{rc::NotRegistered, "Err: no open fiskal\n"};
constexpr Expect kNotRegistered{rc::NotRegistered, "Err: fiskal no open\n"};
constexpr Expect kAlready{rc::Registered, "Err: fiskal already open\n"};
// The registration report is still waiting for the OFD.
constexpr Expect kUnsent{rc::UnsentReports, ""};
// The empty text equals none of the refusal lines, so for such a cell the test demands that none
// of them is logged.
constexpr Expect kPass{rc::Ok, ""};

// Read a cell by row and column: for a registered drive with no shift, the fifth column is
// CloseShift and gives ShiftClosed with "already close shift", while the sixth, Receipt, gives the
// same code with "no open shift".
const PhaseRow kTable[] = {
    {Phase::NotSetUp, {kNoSetting, kNoSetting, kNoSetting, kNoSetting, kNoSetting, kNoSetting, kNoSetting}},
    {Phase::Ready,
     {kPass, kNotRegistered, kNotRegistered, kNoFiscalMode, kNoFiscalMode, kNoFiscalMode, kNoFiscalMode}},
    {Phase::Registered,
     {kAlready,
      kUnsent,
      kUnsent,
      kPass,
      {rc::ShiftClosed, "Err: already close shift\n"},
      {rc::ShiftClosed, "Err: no open shift\n"},
      kPass}},
    {Phase::ShiftOpen,
     {kAlready, kUnsent, kUnsent, {rc::ShiftOpen, "Err: shift already open\n"}, kPass, kPass, kPass}},
    {Phase::ArchiveClosed, {kClosed, kClosed, kClosed, kClosed, kClosed, kClosed, kClosed}},
};

// Holds each nonempty line used in kTable. A line added to the table but not here would never be
// searched for, and its cell would pass without the text being checked.
const char* const kRefusalLines[] = {
    "Err: no setting\n",          "Err: fiskal close\n",   "Err: fiskal already open\n",
    "Err: fiskal no open\n",      "Err: no open fiskal\n", "Err: shift already open\n",
    "Err: already close shift\n", "Err: no open shift\n",
};

TEST(PreCheck, EveryEntryPointInEveryPhase) {
  for (const PhaseRow& row : kTable) {
    for (std::size_t i = 0; i < kEntries; ++i) {
      const EntryPoint entry = kEntryOrder[i];
      SCOPED_TRACE(std::string(entry_name(entry)) + " on a drive " + phase_name(row.phase));
      // A new bench for each of the 35 cells, because preCheck changes what it works on: it
      // refreshes the status copy and may cancel an open document.
      DriverBench b;
      bring_to(b, row.phase);
      // Drops what the preparation logged, so that the search below sees only lines from preCheck.
      b.clear_output();
      // Noon is later than the registration at 9:00 and the shift opening at 9:05, so the document
      // time cannot be the reason for a refusal.
      EXPECT_EQ(preCheck(b.driver, entry, today_at(12, 0)), row.expect[i].code);
      const std::string log = b.log();
      for (const char* line : kRefusalLines) {
        // Compares contents, not pointers. The expected line must be present and each of the other
        // seven absent, which also catches a check that logs two refusals.
        if (std::string(line) == row.expect[i].line)
          EXPECT_NE(log.find(line), std::string::npos) << log;
        else
          EXPECT_EQ(log.find(line), std::string::npos) << line << " in\n" << log;
      }
      // The status read by the check is the driver's copy from then on.
      EXPECT_EQ(b.driver.state.status.phase, b.drive->state().phase);
    }
  }
}

TEST(PreCheck, DocumentLeftOpenIsCancelledExceptBeforeTheCurrentStateReport) {
  // Both entry points pass on a registered drive with no shift, so the open document is the only
  // thing that can make them behave differently.
  for (EntryPoint entry : {EntryPoint::OpenShift, EntryPoint::CurrentStateReport}) {
    SCOPED_TRACE(entry_name(entry));
    DriverBench b;
    b.register_drive();
    ASSERT_EQ(StartOpenShift(b.link, today_at(9, 10)), rc::Ok);
    // Makes sure there is something to cancel; otherwise the drive would look cancelled for both
    // entry points.
    ASSERT_NE(b.drive->state().open.kind, sim::DocKind::None);
    EXPECT_EQ(preCheck(b.driver, entry, today_at(12, 0)), rc::Ok);
    const bool cancelled = b.drive->state().open.kind == sim::DocKind::None;
    EXPECT_EQ(cancelled, entry == EntryPoint::OpenShift) << b.log();
  }
}

TEST(PreCheck, DocumentTimeAgainstTheLastDocument) {
  struct Case {
    const char* name;
    DriveDateTime at;
    ResultCode code;
  };
  // Has to agree with the time at which the bench's open_shift dates its document, because the
  // cases are placed around it.
  const DriveDateTime last = today_at(9, 5);  // the shift opening
  // The third case moves by -24 * 60 + 120 = -1320 minutes, from 9:05 to 11:05 the day before. Its
  // hour is later but its day is earlier, so comparing the time of day alone would wrongly accept
  // it.
  const Case cases[] = {
      {"same minute as the last document", last, rc::Ok},
      {"one minute earlier", {last.year, last.month, last.day, 9, 4}, rc::BadDateTime},
      {"a day earlier at a later hour", testing::add_minutes(last, -24 * 60 + 120), rc::BadDateTime},
      {"a minute later", testing::add_minutes(last, 1), rc::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverBench b;
    b.register_drive();
    b.open_shift();
    b.clear_output();
    EXPECT_EQ(preCheck(b.driver, EntryPoint::CloseShift, c.at), c.code);
    // The date is logged for refused times as well as accepted ones, day first and with a
    // two-digit year; 9:04 appears as "Time: 09:04". The braces turn the small fields into
    // unsigned, as %u requires.
    const std::string date =
        string_printf("Date: %02u/%02u/%02u \nTime: %02u:%02u \n", unsigned{c.at.day}, unsigned{c.at.month},
                      unsigned{c.at.year}, unsigned{c.at.hour}, unsigned{c.at.minute});
    EXPECT_NE(b.log().find(date), std::string::npos) << b.log();
  }
}

TEST(CheckDocTime, CalendarLimits) {
  struct Case {
    const char* name;
    DriveDateTime at;
    ResultCode code;
  };
  // Years count from 2000 and 15 to 99 are accepted. The day limit follows the month and leap
  // years: 29 February passes in year 24 and fails in year 25.
  const Case cases[] = {
      {"first year", {15, 1, 1, 0, 0}, rc::Ok},
      {"year before", {14, 12, 31, 23, 59}, rc::BadDateTime},
      {"last year", {99, 12, 31, 23, 59}, rc::Ok},
      {"year 2100", {100, 1, 1, 0, 0}, rc::BadDateTime},
      {"leap day", {24, 2, 29, 12, 0}, rc::Ok},
      {"no leap day", {25, 2, 29, 12, 0}, rc::BadDateTime},
      {"31 April", {25, 4, 31, 12, 0}, rc::BadDateTime},
      {"31 December", {25, 12, 31, 12, 0}, rc::Ok},
      {"month 0", {25, 0, 10, 12, 0}, rc::BadDateTime},
      {"month 13", {25, 13, 10, 12, 0}, rc::BadDateTime},
      {"day 0", {25, 5, 0, 12, 0}, rc::BadDateTime},
      {"hour 24", {25, 5, 10, 24, 0}, rc::BadDateTime},
      {"minute 60", {25, 5, 10, 23, 60}, rc::BadDateTime},
  };
  DriverBench b;  // no drive command: the check works on the status copy
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_doc_time(b.driver, c.at), c.code);
  }
  // Year, month, day, hour, minute compared in that order.
  b.driver.state.status.last_document = {25, 6, 15, 12, 30};
  EXPECT_EQ(check_doc_time(b.driver, {25, 6, 15, 12, 30}), rc::Ok);
  EXPECT_EQ(check_doc_time(b.driver, {25, 6, 15, 12, 29}), rc::BadDateTime);
  // Day, hour and minute are all greater than in the last document, yet the earlier month decides.
  // The next line is the reverse: only the year is greater, and that is enough.
  EXPECT_EQ(check_doc_time(b.driver, {25, 5, 31, 23, 59}), rc::BadDateTime);
  EXPECT_EQ(check_doc_time(b.driver, {26, 1, 1, 0, 0}), rc::Ok);
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current).status, 0);
}

TEST(CheckOfflineTime, ThirtyDaysSinceTheFirstUnsentDocument) {
  struct Case {
    const char* name;
    std::int32_t minutes;  // after the first unsent document
    ResultCode code;
    const char* line;
  };
  // The limit is inclusive: 30 * 24 * 60 = 43200 minutes is logged as 720:00 and passes, and one
  // minute more expires. Hours are not padded or split into days, and a time before the document
  // counts as 0:00 instead of going negative.
  const Case cases[] = {
      {"exactly thirty days", 30 * 24 * 60, rc::Ok, "offline time 720:00 \n"},
      {"thirty days and a minute", 30 * 24 * 60 + 1, rc::OfflineExpired, "offline time 720:01 \n"},
      {"an hour and a half", 90, rc::Ok, "offline time 1:30 \n"},
      {"before the document", -5, rc::Ok, "offline time 0:00 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverBench b;
    b.register_drive();  // its report is the first unsent document, dated 9:00
    b.clear_output();
    const DriveDateTime at = testing::add_minutes(today_at(9, 0), c.minutes);
    EXPECT_EQ(check_offline_time(b.driver, at), c.code);
    EXPECT_NE(b.log().find(c.line), std::string::npos) << b.log();
    // The public call has to give the same answer as the check used inside the driver.
    EXPECT_EQ(offlineTime(b.driver, at), c.code);
  }
}

TEST(CheckOfflineTime, NothingUnsentOrAutonomousNeverExpires) {
  // Forty days is well past the limit, so Ok can only mean that the limit was not applied.
  const DriveDateTime late = testing::add_minutes(today_at(9, 0), 40 * 24 * 60);
  DriverBench unregistered;
  unregistered.open();
  EXPECT_EQ(check_offline_time(unregistered.driver, late), rc::Ok);
  EXPECT_EQ(unregistered.log().find("offline time"), std::string::npos);

  // A registration in force that is autonomous sends nothing, so nothing waits for the OFD.
  DriverBench b;
  b.register_drive();
  // Only the driver's copy of the registration is changed. The drive still holds its unsent
  // report, which would have expired by this time.
  b.driver.state.registration.params.work_mode = work_mode::kAutonomous;
  b.clear_output();
  EXPECT_EQ(check_offline_time(b.driver, late), rc::Ok);
  EXPECT_EQ(b.log().find("offline time"), std::string::npos) << b.log();
  // The queue was read and is not empty, so it is the autonomous mode that prevents the expiry.
  EXPECT_EQ(b.driver.state.messages.count, 1);
}

TEST(CheckOfflineTime, MessageStatusFailureIsReturned) {
  DriverBench b;  // never opened: the link refuses every exchange
  EXPECT_EQ(check_offline_time(b.driver, today_at(12, 0)), rc::LinkFailed);
  // The pre-check needs the drive's status, so a dead link is reported as such and not as a
  // refusal of the operation.
  EXPECT_EQ(preCheck(b.driver, EntryPoint::Registration, today_at(12, 0)), rc::LinkFailed);
}

TEST(EntryPoint, FrameWithAndWithoutThePreCheck) {
  const std::string closing = "---------------------------\n";
  // Runs one shift opening through the common frame, with the document work passed in as a lambda.
  // The bench is captured by reference, so it must live until the call returns.
  auto open_shift = [](DriverBench& b) {
    return runEntryPoint(b.driver, "BTD_OpenShift", EntryPoint::OpenShift, today_at(9, 5), true, [&b] {
      DocumentContext docs = documentContext(b.driver);
      ShiftReport shift;
      return OpenShift(docs, today_at(9, 5), testing::shift_open_tlv, shift);
    });
  };

  // Switched on: the drive's state is checked first and nothing is sent.
  DriverBench on;
  on.open();
  on.config.update([](DriverConfig& c) { c.checkDocuments = true; });
  // NotRegistered comes from the driver's own check. With the check off, the same drive and call
  // give DriveError below, which shows who refused.
  EXPECT_EQ(open_shift(on), rc::NotRegistered);
  std::string log = on.log();
  EXPECT_EQ(log.rfind("-----BTD_OpenShift-----\n", 0), 0u) << log;
  EXPECT_NE(log.find("Err: no open fiskal\n"), std::string::npos);
  EXPECT_EQ(log.find("Start Open Shift"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - closing.size()), closing);
  EXPECT_EQ(on.exchange.refreshes, 0);

  // Switched off: no status query first; the drive refuses by itself.
  DriverBench off;
  off.open();
  off.config.update([](DriverConfig& c) { c.checkDocuments = false; });
  EXPECT_EQ(open_shift(off), rc::DriveError);
  log = off.log();
  EXPECT_EQ(log.find("Req Status"), std::string::npos) << log;
  // The refusal status of the drive stays in the Current slot, where a caller can read the reason
  // behind the general DriveError.
  EXPECT_EQ(off.link.lastStatus().get(StatusSlot::Current).status, 0x02);
  EXPECT_EQ(off.exchange.refreshes, 0);

  // A completed document: the exchange thread hears of it and the queues are read again.
  DriverBench done;
  done.register_drive();
  // The shift is dated 9:05, after the registration at 9:00, so the document can go through to the
  // end.
  EXPECT_EQ(open_shift(done), rc::Ok) << done.log();
  EXPECT_EQ(done.exchange.signals, 1);
  EXPECT_EQ(done.exchange.refreshes, 1);
}

}  // namespace
}  // namespace fnstand

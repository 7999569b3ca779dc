// The shift reports and the current-state report on the in-process virtual drive: what each
// format's report carries, what the flag store gives up and keeps, the pre-check switch, and the
// window's receipt after a pre-check cancelled the drive's document.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/documents.h"
#include "operations/driver_bench.h"
#include "operations/shifts.h"
#include "support/command_tap.h"
#include "support/tlv_elements.h"
#include "tlv/tlv.h"

namespace fnstand {
namespace {

using testing::DriverBench;
using testing::today_at;
using testing::tlv::text;
using testing::tlv::Value;

// The top-level elements of a stored document, first occurrence of each tag.
std::map<std::uint16_t, Value> elements(const sim::StoredDocument& doc) {
  // emplace leaves a tag that is already present alone, so a repeated tag keeps its first value;
  // assigning through out[tag] would keep the last one instead.
  std::map<std::uint16_t, Value> out;
  for (const auto& [tag, value] : testing::tlv::elements(doc.tlv)) out.emplace(tag, value);
  return out;
}

enum class Format { Ffd105, Ffd11, Ffd12 };

// The format's code in tag 1209 (and registration_tlv's 1189).
std::uint8_t ffdOf(Format f) {
  // Whatever is neither 1.05 nor 1.1 falls through to 4, so a new enumerator needs an arm of its
  // own here.
  return f == Format::Ffd105 ? 2 : f == Format::Ffd11 ? 3 : 4;
}

const char* format_name(Format f) {
  switch (f) {
    case Format::Ffd105:
      return "1.05";
    case Format::Ffd11:
      return "1.1";
    case Format::Ffd12:
      return "1.2";
  }
  return "";
}

// The driver gets the address of flags in connect, so a bench has to stay where it is from then
// on. Tests set and read the flag bytes through the same object the driver uses.
struct ShiftBench : DriverBench {
  // A drive registered at 9:00 today in `format`, connected with the flag store and the KKT
  // version "001".
  void connect(Format format, bool checkDocuments = true) {
    open();
    // The registration becomes document 1 at 9:00. That is why the first report of a test is
    // document 2, and why a report time before 9:00 would lie ahead of the drive's last document.
    const RegistrationEnd end = testing::registration_end(today_at(9, 0));
    DocumentSign sign;
    ASSERT_EQ(testing::register_in_format(docs, ffdOf(format), end, sign), rc::Ok) << log();
    DriverConfig c;
    c.shiftFlags = &flags;
    c.registerVersion = "001";
    c.checkDocuments = checkDocuments;
    ASSERT_EQ(BTD_Init(driver, c), rc::Ok) << log();
    // Registration and BTD_Init write to the log too; emptying it here lets a test search only for
    // what its own calls produced. The ASSERTs above leave connect alone when they fail, and the
    // calling test runs on.
    clear_output();
  }

  ShiftParams params(std::uint8_t hour, std::uint8_t minute, std::string_view cashier = "Иванов И.И."_cpv,
                     std::string_view inn = "500100732259") {
    ShiftParams p;
    // Copies the name's bytes without a terminator and without a length check, so a name passed
    // here must fit the cashier field.
    std::memcpy(p.cashier, cashier.data(), cashier.size());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(shift_inn_field(inn, p.cashier_inn), rc::Ok);
    p.date_time = today_at(hour, minute);
    return p;
  }

  // Needs at least one stored document, which connect provides. The map is a copy, so later
  // reports do not change it. Reading a missing tag with [] adds an empty value, so ask count for
  // a tag before using [] on it.
  std::map<std::uint16_t, Value> last_document() { return elements(drive->state().documents.back()); }

  ShiftFlagStore flags;
};

TEST(Shifts, EachFormatsReportsCarryTheirTags) {
  struct Row {
    Format format;
    std::uint8_t version1189;
    std::uint8_t version1209;  // the register's 2 for 1.05, else the drive's own
    bool flagsSent;
  };
  // All three rows set the same flag bytes before the close. Only 1.2 sends them as 2112 and 2113;
  // for 1.05 and 1.1 they have to stay in the store.
  const Row rows[] = {
      {Format::Ffd105, 2, 2, false},
      {Format::Ffd11, 3, 3, false},
      {Format::Ffd12, 4, 4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(format_name(row.format));
    // A new bench for each row restarts the numbering: registration 1, opening 2, closing 3, and
    // shift number 1 again.
    ShiftBench b;
    b.connect(row.format);
    ShiftReport opened;
    ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0), opened), rc::Ok) << b.log();
    EXPECT_EQ(opened.shift_number, 1);
    EXPECT_EQ(opened.fd, 2u);
    auto open = b.last_document();
    EXPECT_EQ(b.drive->state().documents.back().type, 2);
    EXPECT_EQ(open[1189], Value{row.version1189});
    EXPECT_EQ(open[1188], text("001"));
    EXPECT_EQ(open[1209], Value{row.version1209});
    EXPECT_EQ(open[1021], text("Иванов И.И."_cpv));
    EXPECT_EQ(open[1203], text("500100732259"));

    // Both bytes must be non-zero here, since a zero byte leaves its tag out of the 1.2 report as
    // well and the rows could not be told apart.
    b.flags.setA(ShiftFlagStore::kReceiptBadCode);
    b.flags.setB(ShiftFlagStore::kBadRequest);
    ShiftReport closed;
    ASSERT_EQ(BTD_CloseShift(b.driver, b.params(18, 0), closed), rc::Ok) << b.log();
    EXPECT_EQ(closed.shift_number, 1);
    EXPECT_EQ(closed.fd, 3u);
    auto close = b.last_document();
    EXPECT_EQ(b.drive->state().documents.back().type, 5);
    // The versions in 1189 and 1188 belong to the opening report alone, while 1209 is in both.
    EXPECT_EQ(close.count(1189), 0u);
    EXPECT_EQ(close.count(1188), 0u);
    EXPECT_EQ(close[1209], Value{row.version1209});
    EXPECT_EQ(close[1021], text("Иванов И.И."_cpv));
    EXPECT_EQ(close[1203], text("500100732259"));
    EXPECT_EQ(close.count(2112), row.flagsSent ? 1u : 0u);
    EXPECT_EQ(close.count(2113), row.flagsSent ? 1u : 0u);
    if (row.flagsSent) {
      EXPECT_EQ(close[2112], Value{ShiftFlagStore::kReceiptBadCode});
      EXPECT_EQ(close[2113], Value{ShiftFlagStore::kBadRequest});
    }
    // The driver keeps what it took; the store gives up only what went into the report.
    EXPECT_EQ(b.driver.state.close_shift_flags[0], ShiftFlagStore::kReceiptBadCode);
    EXPECT_EQ(b.driver.state.close_shift_flags[1], ShiftFlagStore::kBadRequest);
    EXPECT_EQ(b.flags.getA(), row.flagsSent ? 0 : ShiftFlagStore::kReceiptBadCode);
    EXPECT_EQ(b.flags.getB(), row.flagsSent ? 0 : ShiftFlagStore::kBadRequest);
    // One refresh and one signal for each of the two reports; connect adds none.
    EXPECT_EQ(b.exchange.refreshes, 2);
    EXPECT_EQ(b.exchange.signals, 2);
  }
}

TEST(Shifts, EmptyCashierIsOneZeroByteAndNoInnTag) {
  ShiftBench b;
  b.connect(Format::Ffd12);
  ShiftReport shift;
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0, "", ""), shift), rc::Ok) << b.log();
  auto open = b.last_document();
  // The comparison also proves that the tag is there: a missing 1021 would read as an empty value,
  // not as one zero byte. The empty INN is treated differently and drops its tag altogether.
  EXPECT_EQ(open[1021], Value{0});
  EXPECT_EQ(open.count(1203), 0u);
  ASSERT_EQ(BTD_CloseShift(b.driver, b.params(11, 0, "", ""), shift), rc::Ok) << b.log();
  auto close = b.last_document();
  EXPECT_EQ(close[1021], Value{0});
  EXPECT_EQ(close.count(1203), 0u);
  // Both flag bytes 0: neither tag.
  EXPECT_EQ(close.count(2112), 0u);
  EXPECT_EQ(close.count(2113), 0u);
}

// A 10-digit number is padded with two spaces to the field's 12 characters, a 12-digit one fills
// it, and 13 digits are refused.
TEST(Shifts, CashierInnField) {
  struct Row {
    const char* entry;
    ResultCode result;
    const char* field;
  };
  const Row rows[] = {
      {"", rc::Ok, ""},
      {"7701234567", rc::Ok, "7701234567  "},
      {"500100732259", rc::Ok, "500100732259"},
      // One digit more is another number, not a cut one.
      {"5001007322591", rc::BadParameters, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    char field[ShiftParams::kInnSize + 1];
    // Filled with 'x' so that the padding and the terminator can only come from shift_inn_field.
    // The refused row expects an empty string, so the function has to write a zero into the first
    // byte even when it fails.
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(shift_inn_field(row.entry, field), row.result);
    EXPECT_STREQ(field, row.field);
  }
}

TEST(Shifts, WithThePreCheckOffTheDriveRefusesASecondOpening) {
  ShiftBench b;
  b.connect(Format::Ffd12, false);
  ShiftReport shift;
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0), shift), rc::Ok) << b.log();
  // Removes the first opening's log; otherwise its "Start Open Shift" line would satisfy the
  // search below.
  b.clear_output();
  EXPECT_EQ(BTD_OpenShift(b.driver, b.params(10, 5), shift), rc::DriveError);
  const std::string log = b.log();
  // The driver's own refusal text is absent and the start line is present, which shows that the
  // driver went ahead and the error came from the drive.
  EXPECT_EQ(log.find("Err: shift already open"), std::string::npos) << log;
  EXPECT_NE(log.find("Start Open Shift"), std::string::npos) << log;
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current).status, 0x02);
  // The registration and the first opening; the refused opening stores nothing.
  EXPECT_EQ(b.drive->state().documents.size(), 2u);
}

TEST(Shifts, PreCheckRefusalsSendNoShiftCommand) {
  ShiftBench b;
  b.connect(Format::Ffd12);
  ShiftReport shift;
  b.clear_output();
  EXPECT_EQ(BTD_CloseShift(b.driver, b.params(10, 0), shift), rc::ShiftClosed);
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0), shift), rc::Ok);
  // Empties the log after the one opening that succeeds, because its "Start Open Shift" line would
  // fail the search below. The log then covers the two refusals that follow.
  b.clear_output();
  EXPECT_EQ(BTD_OpenShift(b.driver, b.params(10, 5), shift), rc::ShiftOpen);
  // Earlier than the opening report.
  EXPECT_EQ(BTD_CloseShift(b.driver, b.params(9, 30), shift), rc::BadDateTime);
  const std::string log = b.log();
  EXPECT_NE(log.find("Err: shift already open\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Start Open Shift"), std::string::npos) << log;
  EXPECT_EQ(log.find("Start Close Shift"), std::string::npos) << log;
  // Only the successful opening counts as a refresh; the three refusals add none.
  EXPECT_EQ(b.exchange.refreshes, 1);
}

TEST(Shifts, AFailedCloseKeepsTheFlagBytes) {
  ShiftBench b;
  // The pre-check is off so that the 9:30 date gets as far as the drive. With it on, the driver
  // itself answers BadDateTime and the failure under test never happens.
  b.connect(Format::Ffd12, false);
  ShiftReport shift;
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0), shift), rc::Ok) << b.log();
  b.flags.setA(ShiftFlagStore::kAnswerBadCode);
  b.flags.setB(ShiftFlagStore::kBadNotification);
  // The drive refuses 13h dated before its last document.
  EXPECT_EQ(BTD_CloseShift(b.driver, b.params(9, 30), shift), rc::DriveError);
  // The bytes leave the store only once the drive has accepted the report. The refused close
  // leaves both in place, and the repeated one at 11:00 carries them and clears them.
  EXPECT_EQ(b.flags.getA(), ShiftFlagStore::kAnswerBadCode);
  EXPECT_EQ(b.flags.getB(), ShiftFlagStore::kBadNotification);
  ASSERT_EQ(BTD_CloseShift(b.driver, b.params(11, 0), shift), rc::Ok) << b.log();
  auto close = b.last_document();
  EXPECT_EQ(close[2112], Value{ShiftFlagStore::kAnswerBadCode});
  EXPECT_EQ(close[2113], Value{ShiftFlagStore::kBadNotification});
  EXPECT_EQ(b.flags.getA(), 0);
  EXPECT_EQ(b.flags.getB(), 0);
}

TEST(Shifts, ABitSetWhileTheReportIsFormedWaitsForTheNextClose) {
  ShiftBench b;
  b.connect(Format::Ffd12);
  // What the exchange thread would do from an ISM receipt while the report is on its way.
  b.link.setLink(std::make_unique<testing::CommandTap>(std::make_unique<sim::SimLink>(*b.drive, b.clock),
                                                       [&b](std::uint8_t code) {
                                                         if (code == 0x14)
                                                           b.flags.addA(ShiftFlagStore::kAnswerBadCode);
                                                       }));
  // setLink has replaced the link that connect opened, so the bench is opened again before the
  // next command.
  b.open();
  ShiftReport shift;
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0), shift), rc::Ok) << b.log();
  b.flags.setA(ShiftFlagStore::kReceiptBadCode);
  ASSERT_EQ(BTD_CloseShift(b.driver, b.params(11, 0), shift), rc::Ok) << b.log();
  // The store starts with kReceiptBadCode and gains kAnswerBadCode on the way. The report carries
  // the first alone and the store keeps the second alone, so the driver must take out just the
  // bits it sent; zeroing the whole byte would lose the new one.
  EXPECT_EQ(b.last_document()[2112], Value{ShiftFlagStore::kReceiptBadCode});
  EXPECT_EQ(b.flags.getA(), ShiftFlagStore::kAnswerBadCode);
}

TEST(Shifts, ShiftsAcrossMidnight) {
  ShiftBench b;
  b.connect(Format::Ffd12);
  ShiftReport shift;
  ShiftParams late = b.params(23, 50);
  ASSERT_EQ(BTD_OpenShift(b.driver, late, shift), rc::Ok) << b.log();
  ShiftParams next = b.params(0, 10);
  // params can only give a time today, and 0:10 today is before the opening. Counting from 23:50
  // gives 0:10 tomorrow after 20 minutes and 0:20 after 30, so the dates keep rising across
  // midnight.
  next.date_time = testing::add_minutes(late.date_time, 20);
  ASSERT_EQ(BTD_CloseShift(b.driver, next, shift), rc::Ok) << b.log();
  EXPECT_EQ(shift.shift_number, 1);
  next.date_time = testing::add_minutes(late.date_time, 30);
  ASSERT_EQ(BTD_OpenShift(b.driver, next, shift), rc::Ok) << b.log();
  EXPECT_EQ(shift.shift_number, 2);
  const sim::StoredDocument& opened = b.drive->state().documents.back();
  EXPECT_EQ(opened.type, 2);
  EXPECT_EQ(opened.shift, 2);
}

TEST(CurrStatus, ReportsTheUnsentDocuments) {
  ShiftBench b;
  b.connect(Format::Ffd12);
  CurrStatusReport report;
  ASSERT_EQ(BTD_FormCurrStatus(b.driver, today_at(10, 0), report), rc::Ok) << b.log();
  // The report takes number 2, yet the unsent count below is 1: the report does not count itself.
  EXPECT_EQ(report.fd, 2u);
  // The registration report waits for the OFD.
  EXPECT_EQ(report.unsent, 1u);
  EXPECT_EQ(report.first_unsent_day, today_at(9, 0).day);
  EXPECT_EQ(report.first_unsent_month, today_at(9, 0).month);
  EXPECT_EQ(report.first_unsent_year, today_at(9, 0).year);
  EXPECT_EQ(b.drive->state().documents.back().type, 21);
  EXPECT_EQ(b.exchange.refreshes, 1);
  const std::string log = b.log();
  // Position 0, not merely found: the banner has to be the first thing logged, which holds because
  // connect emptied the log.
  EXPECT_EQ(log.find("-----BTD_FormCurrStatus-----\n"), 0u) << log;
}

TEST(CurrStatus, RefusedWhileTheWindowHasAReceiptOpen) {
  ShiftBench b;
  b.connect(Format::Ffd12);
  ShiftReport shift;
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0), shift), rc::Ok) << b.log();
  // Without the pre-check nothing cancels the receipt; the report must not end it either.
  b.driver.config().update([](DriverConfig& c) { c.checkDocuments = false; });
  // Opened through the document commands with the driver's own receipt object, so the drive and
  // the driver both hold an open receipt when the report is asked for.
  ASSERT_EQ(OpenReceipt(b.docs, b.driver.receipt, today_at(10, 5), 4, false), rc::Ok);
  CurrStatusReport report;
  EXPECT_EQ(BTD_FormCurrStatus(b.driver, today_at(10, 10), report), rc::DriveSequence);
  EXPECT_TRUE(b.driver.receipt.is_open());
}

TEST(PreCheckCancel, TheWindowsReceiptIsForgottenWithTheDrivesDocument) {
  ShiftBench b;
  b.connect(Format::Ffd12);
  ShiftReport shift;
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 0), shift), rc::Ok) << b.log();
  ASSERT_EQ(OpenReceipt(b.docs, b.driver.receipt, today_at(10, 5), 4, false), rc::Ok);
  ASSERT_EQ(AddReceiptData(b.driver.receipt, [](TlvWriter& w) { return testing::item_tlv(w, 1, 1000); }),
            rc::Ok);
  // The close's pre-check cancels the receipt on the drive.
  ASSERT_EQ(BTD_CloseShift(b.driver, b.params(10, 10), shift), rc::Ok) << b.log();
  // The receipt's state lives in two places, on the drive and in driver.receipt. If the pre-check
  // cancelled only the drive's side, the driver would still take items for a document that no
  // longer exists.
  EXPECT_FALSE(b.driver.receipt.is_open());
  // No item of the cancelled receipt reaches the drive's next document.
  EXPECT_EQ(AddReceiptData(b.driver.receipt, [](TlvWriter& w) { return testing::item_tlv(w, 2, 1000); }),
            rc::DriveSequence);
  ASSERT_EQ(BTD_OpenShift(b.driver, b.params(10, 20), shift), rc::Ok) << b.log();
  // Tag 1059 holds a receipt item; neither the item added before the cancel nor the refused one
  // may turn up in the new opening report.
  EXPECT_EQ(b.last_document().count(1059), 0u);
}

}  // namespace
}  // namespace fnstand

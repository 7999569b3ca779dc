// Every query against the virtual drive over a real pty and the real serial code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/cp1251.h"
#include "commands/drive_errors.h"
#include "commands/drive_support.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "queries/query_lines.h"

namespace fnstand {
namespace {

using testing::PtyDrive;
using testing::today_at;

// Registers the drive (format 1.2) and opens a shift, so the queries have state to show.
void register_and_open_shift(DriveLink& link, StringOut& trace) {
  // The context ties the link to the trace sink, and both documents below share it, so they run in
  // order on one drive. Registration dated 9:00 becomes document 1 and the shift opening at 9:05
  // becomes document 2; the registered-drive test relies on these numbers and times.
  DocumentContext ctx{link, trace, {}};
  DocumentSign sign;
  // ASSERT_EQ leaves by a bare return, so the helper has to be void, and a failed assertion ends
  // this helper rather than the test that called it. The value 4 is passed twice, as the command's
  // format argument and inside the TLV data, and both must name the same format.
  ASSERT_EQ(RegisterFiscalA2(
                ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok)
      << link.log().enabled();
  ShiftReport shift;
  ASSERT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::Ok);
}

TEST(DriveQueries, FreshDrive) {
  PtyDrive d("queries-fresh");
  ASSERT_TRUE(d.start({"--factory-number", "9999000000004242", "--firmware", "serial"}));

  FnStatus s;
  ASSERT_EQ(ReqStatus(d.link, s), rc::Ok);
  EXPECT_EQ(s.phase, 0x01);
  EXPECT_EQ(s.document, 0);
  EXPECT_EQ(s.shift, 0);
  EXPECT_STREQ(s.factory, "9999000000004242");
  EXPECT_EQ(s.last_fd, 0u);

  // Sixteen digits plus the terminating zero that EXPECT_STREQ depends on. The number must match
  // both the start option and the factory field of the status answer.
  char factory[17];
  ASSERT_EQ(GetFM_Factory(d.link, factory), rc::Ok);
  EXPECT_STREQ(factory, "9999000000004242");

  FnVersion v;
  ASSERT_EQ(GetVersion(d.link, v), rc::Ok);
  EXPECT_EQ(std::strlen(v.text), 16u);
  EXPECT_NE(v.kind, 0);

  ValidTime valid;
  ASSERT_EQ(GetValidTime(d.link, valid), rc::Ok);
  EXPECT_EQ(valid.done, 0);
  EXPECT_GT(valid.remaining, 0);

  // Before registration no format is in use, so in_use is 0, while supported already reports 4.
  // After a registration with format 4 the registered-drive test expects in_use to be 4 as well.
  FfdFormat f;
  ASSERT_EQ(GetReqFM_Format(d.link, f), rc::Ok);
  EXPECT_EQ(f.in_use, 0);
  EXPECT_EQ(f.supported, 4);

  // 36 months come to about 1095 days, so the bound of 1000 leaves roughly three months of slack
  // and needs no exact calendar arithmetic.
  std::uint16_t days = 0;
  ASSERT_EQ(GetReqKeyValid(d.link, today_at(12, 0), days), rc::Ok);
  EXPECT_GT(days, 1000);  // 36 months of validity from today

  std::uint32_t documents = 0, kbytes = 0;
  ASSERT_EQ(GetReqFreeMemory(d.link, &documents, &kbytes), rc::Ok);
  EXPECT_GT(documents, 0u);
  EXPECT_GT(kbytes, 0u);

  char release[kVersionReleaseMax + 1];
  ASSERT_EQ(VersionRelease(d.link, release, false), rc::Ok);
  EXPECT_GT(std::strlen(release), 0u);

  std::uint32_t seconds = 0;
  ASSERT_EQ(GetDateTime(d.link, seconds), rc::Ok);
  EXPECT_GT(seconds, 1600000000u);

  VersionMod mod;
  ASSERT_EQ(GetVersionMod(d.link, mod), rc::Ok);

  // With no document written yet the query still succeeds and reports number 0, as does the
  // last-shift query below. The registration query differs: it answers NoData instead of an empty
  // record.
  DocumentSign last;
  ASSERT_EQ(GetLastDocCrypt(d.link, last), rc::Ok);
  EXPECT_EQ(last.fd, 0u);

  LastShift lastShift;
  ASSERT_EQ(GetLastNumShift(d.link, lastShift), rc::Ok);
  EXPECT_EQ(lastShift.shift_number, 0);

  // Not registered yet: the drive has no registration to report.
  CurrRegParam reg;
  EXPECT_EQ(GetCurrRegParam(d.link, reg), rc::NoData);

  NotifStatus notif;
  ASSERT_EQ(Get_Notif_Status(d.link, notif), rc::Ok);
  EXPECT_EQ(notif.count, 0);

  // Starting from 0xFF makes the upper bound meaningful: a query that returned Ok without storing
  // anything would leave 255 and fail the check against 2.
  std::uint8_t keys = 0xFF;
  ASSERT_EQ(GetOKL_Status(d.link, keys), rc::Ok);
  EXPECT_LE(keys, 2);

  char url[kOkpAddressMax + 1];
  ASSERT_EQ(GetOKL_Address(d.link, url), rc::Ok);
  EXPECT_GT(std::strlen(url), 6u);

  MsgStatus msg;
  ASSERT_EQ(GetMsgStatus(d.link, msg), rc::Ok);
  EXPECT_EQ(msg.count, 0);

  ShiftState shift;
  ASSERT_EQ(ReqCurrShift(d.link, shift), rc::Ok);
  EXPECT_EQ(shift.open, 0);
}

TEST(DriveQueries, RegisteredDriveWithAnOpenShift) {
  PtyDrive d("queries-registered");
  ASSERT_TRUE(d.start());
  // The same log receives the link's frames and the documents' trace, so a failed step can be read
  // in one sequence.
  register_and_open_shift(d.link, d.log);

  FnStatus s;
  ASSERT_EQ(ReqStatus(d.link, s), rc::Ok);
  EXPECT_EQ(s.phase, 0x03);
  EXPECT_TRUE(s.fiscal_mode_open());
  EXPECT_EQ(s.shift, 1);
  // Registration took number 1 and the shift opening number 2, so the latest document is the
  // second, and its date is the 9:05 of the shift rather than the 9:00 of the registration.
  EXPECT_EQ(s.last_fd, 2u);
  EXPECT_EQ(s.last_document, today_at(9, 5));

  CurrRegParam reg;
  ASSERT_EQ(GetCurrRegParam(d.link, reg), rc::Ok);
  // Values come back padded with spaces to a fixed width: the ten-digit numbers to 12 characters
  // and the sixteen-digit registration number to 20. The expected strings must keep those trailing
  // spaces.
  EXPECT_STREQ(reg.inn, "7701234567  ");
  EXPECT_STREQ(reg.ofd_inn, "7704211201  ");
  EXPECT_STREQ(reg.reg_number, "0000000001012345    ");
  EXPECT_EQ(reg.date_time, today_at(9, 0));

  FfdFormat f;
  ASSERT_EQ(GetReqFM_Format(d.link, f), rc::Ok);
  EXPECT_EQ(f.in_use, 4);

  ValidTime valid;
  ASSERT_EQ(GetValidTime(d.link, valid), rc::Ok);
  EXPECT_EQ(valid.done, 1);

  ShiftState shift;
  ASSERT_EQ(ReqCurrShift(d.link, shift), rc::Ok);
  EXPECT_EQ(shift.open, 1);
  EXPECT_EQ(shift.shift_number, 1);
  // Opening a shift is a document but not a receipt, so the receipt counter still stands at 0
  // while the document number is already 2.
  EXPECT_EQ(shift.receipt_number, 0);

  LastShift lastShift;
  ASSERT_EQ(GetLastNumShift(d.link, lastShift), rc::Ok);
  EXPECT_EQ(lastShift.shift_number, 1);

  DocumentSign last;
  ASSERT_EQ(GetLastDocCrypt(d.link, last), rc::Ok);
  EXPECT_EQ(last.fd, 2u);
  EXPECT_NE(last.fp, 0u);

  MsgStatus msg;
  ASSERT_EQ(GetMsgStatus(d.link, msg), rc::Ok);
  EXPECT_EQ(msg.count, 2);  // both documents wait for the OFD
  EXPECT_EQ(msg.first_document, 1u);
  EXPECT_EQ(msg.first_date, today_at(9, 0));
}

TEST(DriveQueries, QuietQueriesKeepTheOperatorsErrorOnAnOlderDrive) {
  // A format 1.05 drive does not know 3Ah, 3Fh, 6Ch, BAh or D7h.
  PtyDrive d("queries-quiet");
  // The format limit is what makes the drive reject the newer commands, so the failures below come
  // from real answers and not from a broken link.
  ASSERT_TRUE(d.start({"--max-ffd", "1.05"}));
  // The operator's real failure: opening a shift on an unregistered drive.
  DocumentContext ctx{d.link, d.log, {}};
  ShiftReport shift;
  ASSERT_EQ(OpenShift(ctx, today_at(9, 0), nullptr, shift), rc::DriveError);
  // The record is copied by value, so the later comparisons hold the operator's original failure
  // even if a query overwrites the slot.
  const FnStatusRecord real = d.link.lastStatus().get(StatusSlot::Current);
  // This has to be a fatal check: if the failure was not recorded as 0x02, comparing the slots
  // with it afterwards would prove nothing.
  ASSERT_EQ(real.status, 0x02);

  FfdFormat f;
  char release[kVersionReleaseMax + 1];
  VersionMod mod;
  NotifStatus notif;
  std::uint8_t keys;
  char url[kOkpAddressMax + 1];
  EXPECT_EQ(GetReqFM_Format(d.link, f), rc::DriveError);
  EXPECT_EQ(VersionRelease(d.link, release, false), rc::DriveError);
  EXPECT_EQ(GetVersionMod(d.link, mod), rc::DriveError);
  EXPECT_EQ(Get_Notif_Status(d.link, notif), rc::DriveError);
  EXPECT_EQ(GetOKL_Status(d.link, keys), rc::DriveError);
  EXPECT_EQ(GetOKL_Address(d.link, url), rc::DriveError);
  // Six rejected queries have run since the operator's failure, and neither slot may have moved. A
  // leak would show as 0x01, the status of an unknown command, in place of 0x02.
  EXPECT_EQ(d.link.lastStatus().get(StatusSlot::Current), real);
  EXPECT_EQ(d.link.lastStatus().get(StatusSlot::LastFailure), real);

  // The 3Ah and BAh buttons record their own failure.
  for (std::uint8_t code : {std::uint8_t{0x3A}, std::uint8_t{0xBA}}) {
    // Current still holds 0x02 from the shift opening. Clearing it first ensures that the 0x01
    // checked below was recorded by this button, and on the second pass not by the previous one.
    d.link.lastStatus().clear(StatusSlot::Current);
    StringOut lines;
    // The callback reads the status slot while the button is still running, so the failure must be
    // recorded before it is called. It writes to the same output as the button, which lets the
    // exact comparison below also show that nothing else was printed.
    EXPECT_EQ(RunQueryButton(d.link, lines, code, {},
                             [&](ResultCode r) {
                               WriteDriveErrorReport(lines, r, d.link.lastStatus().get(StatusSlot::Current));
                             }),
              rc::DriveError);
    EXPECT_EQ(d.link.lastStatus().get(StatusSlot::Current).status, 0x01) << int(code);
    EXPECT_EQ(lines.text(), "Error 453  " + std::string("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x01 " +
                                std::string("Неизвестная команда"_cpv) + "\n");
  }
  // Neither mode may outlive the calls that used it, or later failures on this link would be
  // recorded under the wrong rule.
  EXPECT_FALSE(d.link.lastStatus().quiet());
  EXPECT_FALSE(d.link.lastStatus().forced());
}

TEST(DriveQueries, ButtonsPrintTheDrivesState) {
  PtyDrive d("queries-buttons");
  ASSERT_TRUE(d.start({"--factory-number", "9999000000000077"}));
  StringOut lines;
  // No error callback is given because the command is expected to succeed; the output then holds
  // just the query's own line.
  ASSERT_EQ(RunQueryButton(d.link, lines, 0x31, {}, nullptr), rc::Ok);
  EXPECT_EQ(utf8_from_cp1251(lines.text()), "\nЗаводской номер ФН: 9999000000000077\n");
  // The frames of the button's command are in the link's log, after its label.
  EXPECT_NE(d.log.text().find("Fisk Cmd: ------------------------ GetFM_Factory\nMsgSend "),
            std::string::npos);
}

}  // namespace
}  // namespace fnstand

// What the drive refuses, with which status and error data, and that a refusal changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "sim/state_file.h"
#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

using Setup = std::function<void(SimDrive&)>;

// Setup for the rows whose command an unregistered drive must refuse. It does nothing, so the
// drive stays as its identity and profile made it.
void fresh(SimDrive&) {}
void registered(SimDrive& d) {
  d.register_drive();
}
// Registers with 3 as the second argument, which the row for marking data in format 1.1 depends
// on: after the default registration the same B7h block is refused with 3Eh, not 0Ah.
void registered_11(SimDrive& d) {
  d.register_drive(0, 3);
}
// The 10:00 opening is the reference point for several rows: a receipt at 9:59 is refused with
// 07h, and one at 10:01 the next day with 16h. Moving it means moving those times too.
void shift_open(SimDrive& d) {
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
}
// Leaves the receipt begun but not ended. Rows that close it use 10:31 so that the time is
// acceptable, except the one that uses 10:29 to get 17h.
void receipt_open(SimDrive& d) {
  shift_open(d);
  d.ok(0x15, when(2026, 3, 1, 10, 30));
}
// One item of 4500 and no payments. Rows about payment data start from here directly, while rows
// about totals first add payments through 07h.
void receipt_with_item(SimDrive& d) {
  receipt_open(d);
  d.ok(0x07, SimDrive::item("Bread", 4500, 4500));
}
// Begins the closing report without ending it, so a document of another type is open when a row
// sends 16h or a tag that this report does not take.
void shift_open_closing(SimDrive& d) {
  shift_open(d);
  d.ok(0x13, when(2026, 3, 1, 11, 0));
}

// Builds a complete A3h request in which just the date varies: 5 + 12 + 20 + 3 + 12 = 52 bytes.
// That length is why the row that is one byte short sends 51.
Bytes a3_data(const Bytes& dt) {
  return cat({dt,
              padded("7700000000", 12),
              padded("0000000001012345", 20),
              {0x01, 0x00, 0x10},
              padded("7704211201", 12)});
}

// Encodes the state with its error history blanked, so that two states compare equal when nothing
// else differs. The parameter is a copy, so clearing it leaves the drive's own history alone.
std::vector<std::uint8_t> without_errors(DriveState s) {
  s.error_count = 0;
  s.errors.clear();
  return encode_state(s);
}

// One refusal: the setup brings a new drive to the needed state, then cmd with data must be
// answered by status and error_data. The profile comes last and has a default, so a row names it
// just when it needs an older drive.
struct Row {
  const char* name;
  Setup setup;
  std::uint8_t cmd;
  Bytes data;
  std::uint8_t status;
  Bytes error_data;
  Profile profile = Profile::Fn12;
};

TEST(SimRefusals, StatusAndErrorData) {
  // Rows are grouped by expected status. Among the totals, the items sum to 4500: 4600 is above it
  // and 4400 is a full 100 below, so both get 09h. Error data that names a tag is low byte first:
  // 1040 is 0410h, hence 10 04.
  const Row rows[] = {
      // 01h
      {"unknown command", fresh, 0x99, {}, 0x01, {}},
      {"format query on a 1.05 drive", fresh, 0x3A, {}, 0x01, {}, Profile::Fn105},
      {"later registration on a 1.05 drive", fresh, 0xA2, {0}, 0x01, {}, Profile::Fn105},
      {"notification status on a 1.1 drive", fresh, 0xBA, {}, 0x01, {}, Profile::Fn11},
      {"marking data on a 1.1 drive", fresh, 0xB7, {1, 0}, 0x01, {}, Profile::Fn11},
      // 02h
      {"shift before registration", fresh, 0x11, when(2026, 3, 1, 10, 0), 0x02, {}},
      {"receipt with the shift closed", registered, 0x15, when(2026, 3, 1, 10, 0), 0x02, {}},
      {"second shift opening", shift_open, 0x11, when(2026, 3, 1, 10, 0), 0x02, {}},
      {"begin while a document is open", receipt_open, 0x18, when(2026, 3, 1, 10, 40), 0x02, {}},
      {"registration twice", registered, 0xA2, {0, 4}, 0x02, {}},
      {"end of another document", shift_open_closing, 0x16, SimDrive::close_data(when(2026, 3, 1, 11, 1), 1, 1), 0x02, {}},
      {"end with nothing open", registered, 0x12, {}, 0x02, {}},
      {"data with nothing open", registered, 0x07, tlv_text(1021, "x"), 0x02, {}},
      {"closing the fiscal mode in a shift", shift_open, 0x04, {}, 0x02, {}},
      {"re-registration in a shift", shift_open, 0xA2, {2, 4}, 0x02, {}},
      {"first-generation end for a later begin", [](SimDrive& d) { d.ok(0xA2, {0, 4}); }, 0x03,
       cat({when(2026, 3, 1, 9, 0), padded("7700000000", 12), padded("1", 20), {1, 0}}), 0x02, {}},
      // 07h
      {"shift dated before the last document", registered, 0x11, when(2026, 3, 1, 8, 59), 0x07, {}},
      {"receipt dated before the last document", shift_open, 0x15, when(2026, 3, 1, 9, 59), 0x07, {}},
      {"February 30", registered, 0x11, when(2026, 2, 30, 10, 0), 0x07, {}},
      {"hour 24", registered, 0x11, when(2026, 3, 1, 24, 0), 0x07, {}},
      {"registration end dated 13th month", [](SimDrive& d) { d.ok(0xA2, {0, 4}); }, 0xA3,
       a3_data(when(2026, 13, 1, 9, 0)), 0x07, {}},
      {"key validity of an invalid date", fresh, 0x3B, when(2026, 0, 1, 0, 0), 0x07, {}},
      // 09h
      {"registration kind 3", fresh, 0xA2, {3}, 0x09, {}},
      {"format code other than 4", fresh, 0xA2, {0, 3}, 0x09, {}},
      {"format 1.2 on a 1.1 drive", fresh, 0xA2, {0, 4}, 0x09, {}, Profile::Fn11},
      {"registration end one byte short", [](SimDrive& d) { d.ok(0xA2, {0, 4}); }, 0xA3,
       Bytes(51, 0x01), 0x09, {}},
      {"taxation 0", [](SimDrive& d) { d.ok(0xA2, {0, 4}); }, 0xA3,
       cat({when(2026, 3, 1, 9, 0), padded("7700000000", 12), padded("1", 20), {0x00, 0x00, 0x00}, padded("", 12)}), 0x09, {}},
      {"status query with data", fresh, 0x30, {0}, 0x09, {}},
      {"block above 1024 bytes", receipt_open, 0x07, tlv(1192, Bytes(1021, 'a')), 0x09, {}},
      {"block ending inside an element", receipt_open, 0x07, {0x0D, 0x04, 0x05, 0x00, 'a'}, 0x09, {}},
      {"operation type 5", receipt_with_item, 0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 5, 4500), 0x09, {}},
      {"total above the items' sum", [](SimDrive& d) { receipt_with_item(d); d.ok(0x07, SimDrive::payments(4600, 0)); },
       0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 1, 4600), 0x09, {}},
      {"total a rouble below the items' sum", [](SimDrive& d) { receipt_with_item(d); d.ok(0x07, SimDrive::payments(4400, 0)); },
       0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 1, 4400), 0x09, {}},
      {"payments not adding up to the total", [](SimDrive& d) { receipt_with_item(d); d.ok(0x07, SimDrive::payments(4000, 0)); },
       0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 1, 4500), 0x09, {}},
      {"key-update state parameter 2", fresh, 0xD7, {2}, 0x09, {}},
      // 0Ah
      {"re-registration back to format 1.1", [](SimDrive& d) { registered(d); }, 0xA2, {2}, 0x0A, {}},
      {"marking data in format 1.1", [](SimDrive& d) { registered_11(d); d.open_shift(when(2026, 3, 1, 10, 0)); d.ok(0x15, when(2026, 3, 1, 10, 1)); },
       0xB7, cat({{1}, tlv(2007, tlv_text(2000, "0104600439931256215Olg"))}), 0x0A, {}},
      // 0Bh: error data = the tag
      {"receipt carrying the FD number", receipt_open, 0x07, tlv(1040, le(7, 4)), 0x0B, {0x10, 0x04}},
      {"receipt carrying its total", receipt_open, 0x07, tlv_vln(1020, 100), 0x0B, {0xFC, 0x03}},
      {"format 1.2 receipt carrying the format", receipt_open, 0x07, tlv_byte(1209, 4), 0x0B, {0xB9, 0x04}},
      {"shift opening carrying the shift number", [](SimDrive& d) { registered(d); d.ok(0x11, when(2026, 3, 1, 10, 0)); },
       0x07, tlv(1038, le(1, 4)), 0x0B, {0x0E, 0x04}},
      {"later registration carrying the OFD INN", [](SimDrive& d) { d.ok(0xA2, {0, 4}); }, 0x07,
       tlv_text(1017, "7704211201  "), 0x0B, {0xF9, 0x03}},
      {"closing report carrying the documents count", shift_open_closing, 0x07, tlv(1111, le(1, 4)), 0x0B, {0x57, 0x04}},
      // 0Ch: error data = the tag
      {"cashier twice in one block", receipt_open, 0x07, cat({tlv_text(1021, "A"), tlv_text(1021, "B")}), 0x0C, {0xFD, 0x03}},
      {"cashier again in a later block", [](SimDrive& d) { receipt_open(d); d.ok(0x07, tlv_text(1021, "A")); },
       0x07, tlv_text(1021, "B"), 0x0C, {0xFD, 0x03}},
      // 0Dh: error data = presence mask of 1031, 1081, 1215, 1216, 1217
      {"no payment data at all", receipt_with_item, 0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 1, 4500), 0x0D, {0x00}},
      {"other consideration missing", [](SimDrive& d) {
         receipt_with_item(d);
         // Four of the five payment tags are sent, zero amounts included, because presence counts
         // and not the value. Bits 0 to 3 are set and bit 4, for 1217, is clear: 0Fh.
         d.ok(0x07, cat({tlv_vln(1031, 4500), tlv_vln(1081, 0), tlv_vln(1215, 0), tlv_vln(1216, 0)}));
       }, 0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 1, 4500), 0x0D, {0x0F}},
      {"only cash and card", [](SimDrive& d) {
         receipt_with_item(d);
         // The first two tags set bits 0 and 1, giving 03h, although the cash alone already covers
         // the total of 4500.
         d.ok(0x07, cat({tlv_vln(1031, 4500), tlv_vln(1081, 0)}));
       }, 0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 1, 4500), 0x0D, {0x03}},
      // 0Fh
      {"empty data block", receipt_open, 0x07, {}, 0x0F, {}},
      {"shift opening without its date", registered, 0x11, {}, 0x0F, {}},
      // 10h
      {"shift report data above 10240 bytes", [](SimDrive& d) {
         registered(d);
         d.ok(0x11, when(2026, 3, 1, 10, 0));
         // Ten elements of 4 + 1000 bytes make 10040, each within the 1024-byte block limit. The
         // 304 bytes that follow would bring the report to 10344, above 10240. The tags differ so
         // that no block repeats one already sent.
         for (std::uint16_t tag = 30000; tag < 30010; ++tag) d.ok(0x07, tlv(tag, Bytes(1000, 'u')));
       }, 0x07, tlv(30010, Bytes(300, 'u')), 0x10, {}},
      {"receipt data past 51200 bytes", [](SimDrive& d) {
         // Each item takes 4 + 4 + 1016 = 1024 bytes, and 50 of them make 51200, so even the 5
         // bytes of the next element do not fit.
         receipt_open(d);
         // Fifty blocks of one 1024-byte item each: the receipt holds exactly its limit.
         for (int i = 0; i < 50; ++i) d.ok(0x07, tlv(1059, tlv_text(1030, std::string(1016, 'n'))));
       }, 0x07, tlv_text(1021, "x"), 0x10, {}},
      // 16h
      {"receipt 24 hours and a minute after the opening", shift_open, 0x15, when(2026, 3, 2, 10, 1), 0x16, {}},
      {"correction 24 hours and a minute after the opening", shift_open, 0x17, when(2026, 3, 2, 10, 1), 0x16, {}},
      // 17h
      {"receipt closed before it was opened", [](SimDrive& d) {
         receipt_with_item(d);
         // Payments match the total, which leaves the closing time as the reason for the refusal:
         // 10:29 is later than the shift opening but earlier than the receipt's own 10:30.
         d.ok(0x07, SimDrive::payments(4500, 0));
       }, 0x16, SimDrive::close_data(when(2026, 3, 1, 10, 29), 1, 4500), 0x17, {}},
      // 18h
      {"BYTE element of two bytes", receipt_open, 0x07, tlv(1055, {1, 0}), 0x18, {}},
      {"item with a broken child", receipt_open, 0x07, tlv(1059, {0x16, 0x04, 0x09, 0x00, 0x01}), 0x18, {}},
      // Marking order
      {"marked item without its code", receipt_open, 0xB7, cat({{2}, SimDrive::item("Shoes", 100, 100)}), 0x33, {}},
      {"marking code never checked", receipt_open, 0xB7, cat({{1}, tlv(2007, tlv_text(2000, "0104600439931256215Olg"))}), 0x3E, {}},
      {"marking block without a code", receipt_open, 0xB7, cat({{1}, tlv(2007, tlv_byte(2100, 3))}), 0x3C, {}},
      {"marking block of only the parameter", receipt_open, 0xB7, {1}, 0x0F, {}},
      {"correction without its reason", [](SimDrive& d) {
         shift_open(d);
         d.ok(0x17, when(2026, 3, 1, 10, 30));
         // The payments are complete, so the check reaches the missing correction data and answers
         // 3Ch instead of the 0Dh for absent payments.
         d.ok(0x07, SimDrive::payments(100, 0));
       }, 0x16, SimDrive::close_data(when(2026, 3, 1, 10, 31), 1, 100), 0x3C, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row gets a drive of its own, so neither an open document nor an error entry carries
    // over to the next row.
    SimDrive d(test_identity(r.profile));
    r.setup(d);
    // Drains the changed flag that the setup may have raised. Without this the last check of the
    // loop could pass on the setup's changes and not on the refusal's.
    d.drive.take_changed();
    const std::vector<std::uint8_t> before = without_errors(d.drive.state());
    // Taken after the setup, so the check below measures the one refused command whatever the
    // history held before it.
    const std::uint32_t errors = d.drive.state().error_count;
    // Request frame in, answer frame out: status byte and error data, framed and checked.
    const Bytes answer = d.drive.handle_frame(frame(r.cmd, r.data));
    EXPECT_EQ(hex(answer), hex(frame(r.status, r.error_data)));
    // A refusal leaves everything as it was but for its entry in the error history.
    EXPECT_TRUE(without_errors(d.drive.state()) == before);
    // This has to be an ASSERT: the next two lines call back() on the history, which is undefined
    // on an empty vector.
    ASSERT_EQ(d.drive.state().error_count, errors + 1);
    EXPECT_EQ(d.drive.state().errors.back().status, r.status);
    EXPECT_EQ(d.drive.state().errors.back().command, r.cmd);
    // The new history entry is itself a change of state, so a refusal must raise the flag too.
    EXPECT_TRUE(d.drive.take_changed());
  }
}

// The history counts every error since manufacture; at its 32-bit end it stays there rather than
// starting again below the entries it keeps, which the state file could no longer hold.
TEST(SimRefusals, ErrorCounterStopsAtItsEnd) {
  // The first start value has one step left before the end and the second is already there. After
  // three errors both must read FFFFFFFFh.
  for (const std::uint32_t count : {0xFFFFFFFEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    SimDrive d(test_identity());
    DriveState s = d.drive.state();
    s.error_count = count;
    // Gives the history three blank entries, so the counter and the number of entries can be told
    // apart later.
    s.errors.resize(3);
    // A second drive is built from the edited state, with a clock fixed at 1772359200, which is
    // 2026-03-01 10:00 counted without a time zone.
    VirtualDrive drive(std::move(s), [] { return std::int64_t{1772359200}; });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(drive.execute(0x99, {}).status, 0x01);
    EXPECT_EQ(drive.state().error_count, 0xFFFFFFFFu);
    // Three entries from the edited state plus three new ones: the history goes on growing after
    // the counter has stopped.
    EXPECT_EQ(drive.state().errors.size(), 6u);
    DriveState back;
    std::string error;
    EXPECT_TRUE(decode_state(encode_state(drive.state()), back, error)) << error;
  }
}

TEST(SimRefusals, ResourceLimits) {
  {
    SCOPED_TRACE("archive full");
    DriveIdentity id = test_identity();
    // The registration report and the shift opening fill both places, so the begin of the receipt
    // is already refused with 06h.
    id.archive_capacity = 2;
    SimDrive d(id);
    d.register_drive();
    d.open_shift(when(2026, 3, 1, 10, 0));
    EXPECT_EQ(d.run(0x15, when(2026, 3, 1, 10, 1)).status, 0x06);
    EXPECT_EQ(d.ok(0x30)[4] & 0x04, 0x04);  // the 99 % warning
    const Bytes memory = d.ok(0x3D);
    EXPECT_EQ(hex(Bytes(memory.begin(), memory.begin() + 4)), "00 00 00 00");
  }
  {
    SCOPED_TRACE("key validity over");
    DriveIdentity id = test_identity();
    id.validity_end = {26, 3, 10};
    SimDrive d(id);
    d.register_drive();
    // The answer is a count of days, low byte first: from 8 March to 10 March is 2. For a date
    // past the end it is 0 and does not wrap below zero.
    EXPECT_EQ(hex(d.ok(0x3B, when(2026, 3, 8, 0, 0))), "02 00");
    EXPECT_EQ(hex(d.ok(0x3B, when(2026, 4, 8, 0, 0))), "00 00");
    EXPECT_EQ(d.ok(0x30)[4] & 0x03, 0x02);  // under 30 days, not yet under 3
    // The end date itself still counts as valid: 11 March is refused, 10 March opens. The earlier
    // date can follow the later one because the refusal left the last document's date untouched.
    EXPECT_EQ(d.run(0x11, when(2026, 3, 11, 10, 0)).status, 0x12);
    d.open_shift(when(2026, 3, 10, 10, 0));
    // Closing a shift is still allowed after the end of validity.
    d.ok(0x13, when(2026, 3, 11, 9, 0));
  }
  {
    SCOPED_TRACE("no registrations left");
    DriveIdentity id = test_identity();
    id.registrations_allowed = 1;
    SimDrive d(id);
    d.register_drive();
    EXPECT_EQ(d.run(0xA2, {2, 4}).status, 0x14);
    // Each byte takes three characters in the hex text, so substr(9) skips three bytes and leaves
    // the registrations left, 00, and those done, 01.
    EXPECT_EQ(hex(d.ok(0x32)).substr(9), "00 01");
  }
  {
    SCOPED_TRACE("30 days without the OFD");
    SimDrive d;
    d.register_drive();
    d.open_shift(when(2026, 3, 1, 10, 0));
    d.close_shift(when(2026, 3, 1, 11, 0));
    // The documents date from 1 March and none has been sent. 1 April is past the 30 days, while
    // 31 March at 9:00 is still accepted below.
    EXPECT_EQ(d.run(0x11, when(2026, 4, 1, 9, 1)).status, 0x15);
    d.open_shift(when(2026, 3, 31, 9, 0));
  }
}

}  // namespace
}  // namespace fnstand::sim

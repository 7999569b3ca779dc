// The registration reads the utility makes at connection (43h, 44h, 47h) and the counters of
// the X-reports (36h-39h).
#include <gtest/gtest.h>

#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// Reads n bytes from offset at as a little-endian number. It does no bounds check, so the tests
// assert the answer's size before they use it.
std::uint64_t sum_at(const Bytes& b, std::size_t at, std::size_t n) {
  return le_of(Bytes(b.begin() + at, b.begin() + at + n));
}

// Registration, then a change of parameters with reasons 21h.
struct Registered : SimDrive {
  // The constructor leaves the drive unregistered; the caller runs both() when it wants the two
  // reports, because the first test also reads 43h before any registration.
  explicit Registered(Profile p = Profile::Fn12) : SimDrive(test_identity(p)) {}
  // Produces documents 1 and 2. The second changes the user name, so a read shows which report it
  // came from, and its reasons 21h are bits 0 and 5.
  void both() {
    register_drive();
    ok(0xA2, {2, 4});
    ok(0x07, cat({tlv_text(1048, "OOO Lyutik"), tlv_text(1021, "Petrov")}));
    ok(0xA3, cat({when(2026, 3, 2, 9, 0),
                  padded("7700000000", 12),
                  padded("0000000001012345", 20),
                  {0x01, 0x00, 0x10},
                  padded("7704211201", 12),
                  le(0x21, 4)}));
  }
};

TEST(SimRegistrationReads, TotalsByLayout) {
  Registered d;
  EXPECT_EQ(d.run(0x43).status, 0x08);  // nothing registered
  d.both();
  const Bytes current = d.ok(0x43);
  // 5 date + 12 INN + 20 registration number + 3 mode bytes + 12 OFD INN + 4 document number + 4
  // fiscal sign = 60.
  ASSERT_EQ(current.size(), 60u);
  EXPECT_EQ(Bytes(current.begin(), current.begin() + 5), when(2026, 3, 2, 9, 0));
  EXPECT_EQ(std::string(current.begin() + 17, current.begin() + 37), "0000000001012345    ");
  EXPECT_EQ(hex(Bytes(current.begin() + 37, current.begin() + 40)), "01 00 10");
  EXPECT_EQ(std::string(current.begin() + 40, current.begin() + 52), "7704211201  ");
  EXPECT_EQ(sum_at(current, 52, 4), 2u);
  EXPECT_EQ(sum_at(current, 56, 4), d.drive.state().documents[1].fp);
  const Bytes first = d.ok(0x43, {1});
  // Asking by number adds four bytes of reasons at offset 52, so the document number moves from 52
  // to 56. The first registration has no reasons and reads 0 there.
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(sum_at(first, 52, 4), 0u);
  EXPECT_EQ(sum_at(first, 56, 4), 1u);
  EXPECT_EQ(sum_at(d.ok(0x43, {2}), 52, 4), 0x21u);
  // Registrations count from 1: 3 is past the last, and 0 does not stand for the current one.
  EXPECT_EQ(d.run(0x43, {3}).status, 0x08);
  EXPECT_EQ(d.run(0x43, {0}).status, 0x08);

  Registered old(Profile::Fn105);
  old.ok(0x02, {0});
  old.ok(0x03, cat({when(2026, 3, 1, 9, 0), padded("7700000000", 12), padded("1", 20), {0x01, 0x00}}));
  old.ok(0x02, {2});
  old.ok(0x03, cat({when(2026, 3, 1, 9, 5), padded("7700000000", 12), padded("1", 20), {0x01, 0x00, 0x04}}));
  const Bytes short_current = old.ok(0x43);
  // The older layout has two mode bytes and no OFD INN: 5 + 12 + 20 + 2 + 4 + 4 = 47. By number,
  // one byte for the reason is added at 39, here the 4 sent at the end of the second 03h.
  ASSERT_EQ(short_current.size(), 47u);
  EXPECT_EQ(sum_at(short_current, 39, 4), 2u);
  const Bytes short_second = old.ok(0x43, {2});
  ASSERT_EQ(short_second.size(), 48u);
  EXPECT_EQ(short_second[39], 4);  // the reason code
  EXPECT_EQ(sum_at(short_second, 40, 4), 2u);
}

TEST(SimRegistrationReads, ParametersAndTheWholeReport) {
  Registered d;
  d.both();
  struct Row {
    const char* name;
    Bytes request;
    std::uint8_t status;
    Bytes value;
  } rows[] = {
      {"user of the current registration", le(1048, 2), 0, text("OOO Lyutik")},
      {"user of the first", cat({{1}, le(1048, 2)}), 0, text("OOO Romashka")},
      {"format the drive wrote", cat({{1}, le(1209, 2)}), 0, {4}},
      {"OFD INN the drive wrote", cat({{1}, le(1017, 2)}), 0, padded("7704211201", 12)},
      {"reasons of the change", le(1205, 2), 0, le(0x21, 4)},
      {"tag the report lacks", le(1036, 2), 0x08, {}},
      {"registration 3", cat({{3}, le(1048, 2)}), 0x08, {}},
  };
  // A request of two bytes is a tag of the current registration; three bytes put the registration
  // number first. The answer repeats the tag, then gives length and value, so the expected text
  // takes the tag from the request's last two bytes.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Answer a = d.run(0x44, r.request);
    EXPECT_EQ(a.status, r.status);
    if (r.status == 0) {
      EXPECT_EQ(hex(a.data),
                hex(cat({Bytes(r.request.end() - 2, r.request.end()), le(r.value.size(), 2), r.value})));
    }
  }
  // 44h with FFFFh and then 47h gives the elements 46h gives for that report.
  EXPECT_EQ(d.run(0x47).status, 0x08);
  d.ok(0x44, cat({{1}, le(0xFFFF, 2)}));
  Bytes all;
  // Joins the elements until the first status other than 0. Document 2 is selected through 45h
  // between reads, so a cursor shared by the two would mix its elements into this report.
  for (Answer a = d.run(0x47); a.status == 0; a = d.run(0x47)) {
    all.insert(all.end(), a.data.begin(), a.data.end());
    d.ok(0x45, le(2, 4));  // the other cursor moves independently
  }
  EXPECT_TRUE(all == d.drive.state().documents[0].tlv);
}

TEST(SimCounters, ShiftAndDriveTotals) {
  SimDrive d;
  const Bytes zero = d.ok(0x36, {0});  // before registration: zeros
  ASSERT_EQ(zero.size(), 354u);
  EXPECT_EQ(zero, Bytes(354, 0));
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.receipt(when(2026, 3, 1, 10, 5), 1000, 1);
  d.receipt(when(2026, 3, 1, 10, 6), 250, 2);
  d.ok(0x17, when(2026, 3, 1, 10, 10));
  // The correction needs its type and reason, 1173 and 1174, before it can be closed; the next
  // line closes it as operation 3, an expense.
  d.ok(0x07, cat({tlv_byte(1173, 0), tlv(1174, tlv_text(1179, "N1")), SimDrive::payments(70, 0)}));
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 11), 3, 70));

  const Bytes full = d.ok(0x36, {0});
  // 2 shift + 4 receipts + 4 blocks of 76 + 4 corrections + 4 pairs of 10 = 354. The blocks start
  // at 6, 82, 158 and 234, and the corrections at 310.
  ASSERT_EQ(full.size(), 354u);
  EXPECT_EQ(sum_at(full, 0, 2), 1u);          // shift
  EXPECT_EQ(sum_at(full, 2, 4), 2u);          // receipts
  EXPECT_EQ(sum_at(full, 6, 4), 1u);          // income count
  EXPECT_EQ(sum_at(full, 10, 6), 1000u);      // income total
  EXPECT_EQ(sum_at(full, 16, 6), 1000u);      // cash
  EXPECT_EQ(sum_at(full, 6 + 58, 6), 1000u);  // without VAT (1105)
  EXPECT_EQ(sum_at(full, 82, 4), 1u);         // income return count
  EXPECT_EQ(sum_at(full, 86, 6), 250u);
  EXPECT_EQ(sum_at(full, 310, 4), 1u);       // corrections
  // Each pair is a 4-byte count and a 6-byte total, so expense, the third operation, starts 20
  // bytes after the first pair at 314.
  EXPECT_EQ(sum_at(full, 314 + 20, 4), 1u);  // expense correction count
  EXPECT_EQ(sum_at(full, 314 + 24, 6), 70u);
  EXPECT_EQ(hex(d.ok(0x37, {0})), hex(cat({le(1, 2), le(2, 4), le(1, 4), le(1, 4), le(0, 4), le(0, 4),
                                           le(1, 4), le(0, 4), le(0, 4), le(1, 4), le(0, 4)})));
  const Bytes expense = d.ok(0x38, {1, 3});
  // One 76-byte block for the operation followed by its 10-byte correction pair, hence the offsets
  // 76 and 80.
  ASSERT_EQ(expense.size(), 86u);
  EXPECT_EQ(sum_at(expense, 76, 4), 1u);
  EXPECT_EQ(sum_at(expense, 80, 6), 70u);
  EXPECT_EQ(d.run(0x38, {0, 0}).status, 0x09);
  EXPECT_EQ(d.run(0x36, {2}).status, 0x09);
  // Three receipts waiting for the OFD.
  const Bytes waiting = d.ok(0x39);
  ASSERT_EQ(waiting.size(), 44u);
  // The correction is counted with the receipts here, under expense. The registration and opening
  // reports are unsent too but are not in the 3.
  EXPECT_EQ(hex(waiting), hex(cat({le(3, 4), le(1, 4), le(1000, 6), le(1, 4), le(250, 6), le(1, 4), le(70, 6),
                                   le(0, 4), le(0, 6)})));

  // The shift totals of the closing report are the shift counters just before it; after the
  // closing they stay, and the next opening clears them while the drive's own go on.
  d.close_shift(when(2026, 3, 1, 20, 0));
  const auto closing = top_level(d.drive.state().documents.back().tlv);
  const auto totals = top_level(find_tag(closing, 1194)->value);
  EXPECT_EQ(le_of(find_tag(totals, 1134)->value), sum_at(full, 2, 4));
  // Compares the whole answer with the one taken before the closing, so a single counter changed
  // by the closing report would show.
  EXPECT_EQ(hex(d.ok(0x36, {0})), hex(full));
  d.open_shift(when(2026, 3, 2, 8, 0));
  EXPECT_EQ(sum_at(d.ok(0x36, {0}), 2, 4), 0u);
  EXPECT_EQ(sum_at(d.ok(0x36, {1}), 2, 4), 2u);

  SimDrive old(test_identity(Profile::Fn105));
  EXPECT_EQ(old.run(0x36, {0}).status, 0x01);
}

}  // namespace
}  // namespace fnstand::sim

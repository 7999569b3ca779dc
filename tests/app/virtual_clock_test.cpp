/*
 * Runs a simulated clock on a fake workstation clock and compares the date and time pickers after
 * each stretch of ticks. The simulated moment is the workstation's plus a date offset and a time
 * offset: picking a value sets an offset, and each tick writes the result back to the pickers. The
 * remaining tests cover the local time zone, the calendar arithmetic and the five date bytes for
 * the drive. Time zones are pinned, so the host's own has no influence.
 */
#include "app/virtual_clock.h"

#include <gtest/gtest.h>

#include "app/fields.h"
#include "app/local_time.h"
#include "app/window_tables.h"
#include "app_support.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::FakeClock;
using testing::ScopedTimeZone;

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kStart = 1700000000;
// Pickers hold dates as days since 1970-01-01; this one is 19675.
const std::int64_t kNov14 = daysFromCivil({2023, 11, 14});
// 80000 seconds since midnight; 19675 * 86400 + 80000 gives kStart.
constexpr std::int64_t kAt221320 = 22 * 3600 + 13 * 60 + 20;

// The clock group over the window's own field rows, ticking as Timer1 does.
class ClockGroup : public ::testing::Test {
 protected:
  // Starts the pickers at the workstation's moment with both offsets zero.
  ClockGroup() : fields_(windowFieldTables()), vclock_(clock_) {
    fields_.reset(kNov14, kAt221320);
    clockFromWorkstation(vclock_, fields_, kDatePicker, kTimePicker);
  }
  // Moves the workstation by 1000 ms before each update, so no second is skipped.
  void tick(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) {
      clock_.advance(1000);
      advanceClock(vclock_, fields_);
    }
  }
  std::string shown() const {
    return dateText(fields_.value(kDatePicker)) + " " + timeText(fields_.value(kTimePicker));
  }
  // Setting a picker's text does not tell the clock; the change call after it does. A null leaves
  // that picker alone.
  void pick(const char* date, const char* time) {
    if (date) {
      ASSERT_EQ(fields_.setFromText(kDatePicker, date), rc::Ok);
      vclock_.dateChanged(fields_.value(kDatePicker));
    }
    if (time) {
      ASSERT_EQ(fields_.setFromText(kTimePicker, time), rc::Ok);
      vclock_.timeChanged(fields_.value(kTimePicker));
    }
  }

  ScopedTimeZone utc_{"UTC"};
  // Must stay above vclock_, which is built from it.
  FakeClock clock_{0, kStart};
  Fields fields_;
  VirtualClock vclock_;
};

TEST_F(ClockGroup, RunsWithTheWorkstation) {
  EXPECT_EQ(shown(), "14.11.2023 22:13:20");
  tick(100);
  EXPECT_EQ(shown(), "14.11.2023 22:15:00");
  EXPECT_EQ(vclock_.dateOffset(), 0);
  EXPECT_EQ(vclock_.timeOffset(), 0);
}

TEST_F(ClockGroup, PickedMomentRunsOn) {
  pick("01.03.2024", "10:00:00");
  tick(61);
  EXPECT_EQ(shown(), "01.03.2024 10:01:01");
}

TEST_F(ClockGroup, StoppedClockStandsStillAndRunsOnFromTheSameMoment) {
  pick(nullptr, "12:00:00");
  ASSERT_EQ(fields_.setChecked(kClockRuns, false), rc::Ok);
  tick(3 * 3600);  // three hours of the workstation, across its midnight
  EXPECT_EQ(shown(), "14.11.2023 12:00:00");
  ASSERT_EQ(fields_.setChecked(kClockRuns, true), rc::Ok);
  tick(1);
  EXPECT_EQ(shown(), "14.11.2023 12:00:01");
  // The operator moved the stopped pickers: the clock runs on from there.
  ASSERT_EQ(fields_.setChecked(kClockRuns, false), rc::Ok);
  // No timeChanged call here: a stopped clock must pick up the moved value by itself.
  ASSERT_EQ(fields_.setFromText(kTimePicker, "08:30:00"), rc::Ok);
  tick(10);
  ASSERT_EQ(fields_.setChecked(kClockRuns, true), rc::Ok);
  tick(2);
  EXPECT_EQ(shown(), "14.11.2023 08:30:02");
}

TEST_F(ClockGroup, SimulatedMidnightMovesTheDate) {
  pick("31.12.2025", "23:59:58");
  tick(3);
  EXPECT_EQ(shown(), "01.01.2026 00:00:01");
  // Exactly one day later: same time, next date.
  tick(86400);
  EXPECT_EQ(shown(), "02.01.2026 00:00:01");
}

// The workstation's midnight comes while the simulated clock is hours behind it: the simulated
// date must not jump, nor the time go below zero.
TEST_F(ClockGroup, WorkstationMidnightLeavesTheSimulatedDate) {
  pick("10.05.2024", "02:00:00");  // 20 h behind the workstation's 22:13
  // 22:13:20 plus two hours is 00:13:20 of the next day.
  tick(2 * 3600);                  // the workstation passes midnight
  EXPECT_EQ(shown(), "10.05.2024 04:00:00");
  tick(20 * 3600);  // and the simulated clock its own
  EXPECT_EQ(shown(), "11.05.2024 00:00:00");
}

TEST_F(ClockGroup, TimeFromWorkstationClearsBothOffsets) {
  pick("01.01.2030", "01:00:00");
  tick(5);
  clockFromWorkstation(vclock_, fields_, kDatePicker, kTimePicker);
  EXPECT_EQ(vclock_.dateOffset(), 0);
  EXPECT_EQ(vclock_.timeOffset(), 0);
  // The five ticks stay counted: 22:13:20 becomes 22:13:25.
  EXPECT_EQ(shown(), "14.11.2023 22:13:25");
}

TEST_F(ClockGroup, DocumentDateTimeIsThePickersInDriveBytes) {
  pick("07.08.2026", "09:41:59");
  const FnDateTime at = documentDateTime(fields_);
  // Seconds are dropped, not rounded: 09:41:59 gives minute 41.
  EXPECT_EQ(at, (FnDateTime{2026, 8, 7, 9, 41}));
  std::array<std::uint8_t, 5> bytes{};
  ASSERT_EQ(driveDateTime(at, bytes), rc::Ok);
  // The year is stored as its distance from 2000 in one byte, so 2000 to 2255 fit.
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 5>{26, 8, 7, 9, 41}));
  EXPECT_EQ(driveDateTime({1999, 12, 31, 23, 59}, bytes), rc::BadDateTime);
  EXPECT_EQ(driveDateTime({2256, 1, 1, 0, 0}, bytes), rc::BadDateTime);
  EXPECT_EQ(driveDateTime({2255, 1, 1, 0, 0}, bytes), rc::Ok);
  EXPECT_EQ(bytes[0], 255);
}

TEST(LocalTime, TodayAndNowAreTheLocalZones) {
  FakeClock clock(0, kStart);
  {
    ScopedTimeZone zone("UTC");
    const LocalMoment m = localNow(clock);
    EXPECT_EQ(m.date, kNov14);
    EXPECT_EQ(m.time, kAt221320);
  }
  {
    ScopedTimeZone zone("MSK-3");  // three hours east of UTC: already the next day
    const LocalMoment m = localNow(clock);
    // 22:13:20 plus three hours is 01:13:20.
    EXPECT_EQ(m.date, kNov14 + 1);
    EXPECT_EQ(m.time, 1 * 3600 + 13 * 60 + 20);
  }
}

TEST(LocalTime, CalendarRoundTrips) {
  // Covers both sides of day 0, a leap day, and the day after February in 2100, which has no 29th.
  for (const CivilDate d : {CivilDate{1970, 1, 1}, CivilDate{2000, 2, 29}, CivilDate{2024, 12, 31},
                            CivilDate{2100, 3, 1}, CivilDate{1969, 12, 31}}) {
    EXPECT_EQ(civilFromDays(daysFromCivil(d)), d) << d.year << "-" << d.month << "-" << d.day;
  }
  EXPECT_EQ(daysFromCivil({1970, 1, 1}), 0);
  EXPECT_EQ(daysFromCivil({2023, 11, 14}), 19675);
  EXPECT_FALSE(validCivil({2100, 2, 29}));
  EXPECT_TRUE(validCivil({2000, 2, 29}));
}

}  // namespace
}  // namespace fnstand

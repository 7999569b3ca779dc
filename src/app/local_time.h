// Calendar arithmetic for the window's date and time pickers. A date is a day number (days since
// 1970-01-01, proleptic Gregorian), a time is seconds since midnight; "today" and "now" are the
// workstation's local time (the process's time zone).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace fnstand {

inline constexpr std::int64_t kSecondsPerDay = 86400;

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  bool operator==(const CivilDate&) const = default;
};

std::int64_t daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(std::int64_t days);
bool validCivil(const CivilDate& date);

// The workstation's local date and time of day.
struct LocalMoment {
  std::int64_t date = 0;  // day number
  std::int64_t time = 0;  // seconds since midnight
};
LocalMoment localNow(Clock& clock);

// "18.12.2026" and "09:05:00": the date and time texts of the settings file and the command line.
std::string dateText(std::int64_t days);
std::string timeText(std::int64_t seconds);
// Also accept "2026-12-18" and "9:05" (seconds optional). False on anything else.
bool parseDateText(std::string_view text, std::int64_t& days);
bool parseTimeText(std::string_view text, std::int64_t& seconds);

}  // namespace fnstand

/*
 * Converts between calendar dates and day numbers, reads the local clock, and formats and parses
 * date and time texts. Day numbers are the common form: formatting goes through civilFromDays, and
 * parsing checks the calendar date before daysFromCivil turns it into a number. The parsers walk
 * the text with a shared position that the small helpers advance, and write their result only on
 * success.
 */
#include "app/local_time.h"

#include <cstdio>
#include <ctime>

namespace fnstand {

namespace {

// `month` must be 1-12, as it indexes the table; validCivil tests the month first.
int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By the century rule 1900 is a common year and 2000 a leap year.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads up to `max` digits; false when there are none.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t max, int& out) {
  // The digit limit, at most 4 in the calls here, also keeps the number well inside an int.
  std::size_t n = 0;
  int value = 0;
  while (pos < text.size() && n < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  out = value;
  return n > 0;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t daysFromCivil(const CivilDate& date) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  const std::int64_t y = date.month <= 2 ? date.year - 1 : date.year;
  // Division truncates toward zero; the shift by 399 makes it round down for negative years, so
  // that `yoe` stays 0-399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = date.month > 2 ? date.month - 3 : date.month + 9;
  // Gives the days before a month counted from March: April (mp 1) starts at 155 / 5 = 31, May (mp
  // 2) at 308 / 5 = 61.
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4, yoe 369 and doy 306, so doe is 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this gives
  // 145999 / 365 = 399 rather than 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year they were moved out of.
  out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2 ? 1 : 0));
  return out;
}

bool validCivil(const CivilDate& date) {
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= daysInMonth(date.year, date.month);
}

LocalMoment localNow(Clock& clock) {
  const std::time_t t = static_cast<std::time_t>(clock.unix_seconds());
  std::tm tm{};
  LocalMoment out;
  if (!localtime_r(&t, &tm)) {
    // Out of the C library's range: fall back to UTC arithmetic rather than a garbage date.
    const std::int64_t s = clock.unix_seconds();
    // Rounds down before 1970: second -1 is day -1, with 86399 as its time.
    out.date = s >= 0 ? s / kSecondsPerDay : (s - kSecondsPerDay + 1) / kSecondsPerDay;
    out.time = s - out.date * kSecondsPerDay;
    return out;
  }
  // The day number comes from the local calendar fields, so it changes at local midnight, not at
  // UTC midnight.
  out.date = daysFromCivil({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
  // A leap second (tm_sec 60) counts as the last second of the minute.
  out.time = tm.tm_hour * 3600 + tm.tm_min * 60 + (tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return out;
}

std::string dateText(std::int64_t days) {
  const CivilDate d = civilFromDays(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
  return buf;
}

std::string timeText(std::int64_t seconds) {
  // Any count is wrapped into one day: 86400 gives "00:00:00" and -1 gives "23:59:59".
  seconds %= kSecondsPerDay;
  if (seconds < 0) seconds += kSecondsPerDay;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

bool parseDateText(std::string_view text, std::int64_t& days) {
  text = trimmed(text);
  std::size_t pos = 0;
  CivilDate d;
  int first = 0;
  if (!readNumber(text, pos, 4, first)) return false;
  // Four leading digits select the year-first form; fewer are taken as a day.
  if (pos == 4) {  // 2026-12-18
    d.year = first;
    if (!expect(text, pos, '-') || !readNumber(text, pos, 2, d.month) || !expect(text, pos, '-') ||
        !readNumber(text, pos, 2, d.day))
      return false;
  } else {  // 18.12.2026
    d.day = first;
    if (pos > 2 || !expect(text, pos, '.') || !readNumber(text, pos, 2, d.month) || !expect(text, pos, '.') ||
        !readNumber(text, pos, 4, d.year))
      return false;
  }
  // Refuses trailing text and dates that do not exist, such as 31.02.2026.
  if (pos != text.size() || !validCivil(d)) return false;
  days = daysFromCivil(d);
  return true;
}

bool parseTimeText(std::string_view text, std::int64_t& seconds) {
  text = trimmed(text);
  std::size_t pos = 0;
  int h = 0, m = 0, s = 0;
  if (!readNumber(text, pos, 2, h) || !expect(text, pos, ':') || !readNumber(text, pos, 2, m)) return false;
  // Seconds may be left out altogether, but "9:05:" fails because a colon must be followed by
  // digits.
  if (pos < text.size() && (!expect(text, pos, ':') || !readNumber(text, pos, 2, s))) return false;
  // 24:00 and a leap second's 60 are refused.
  if (pos != text.size() || h > 23 || m > 59 || s > 59) return false;
  seconds = h * 3600 + m * 60 + s;
  return true;
}

}  // namespace fnstand

#include "tlv/tlv.h"

namespace fnstand {

std::uint32_t seconds_from_date(const FnDateTime& date) {
  // March-based year, so the leap day is the last day of the counted year.
  std::int64_t y = date.year;
  std::int64_t m = date.month;
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  const std::int64_t days =
      (3 * m + 3) / 5 + 30 * m + date.day + 365 * y + y / 4 + y / 400 - y / 100 - 719561;
  const std::int64_t seconds = days * 86400 + std::int64_t{date.hour} * 3600 + std::int64_t{date.minute} * 60;
  return static_cast<std::uint32_t>(seconds);
}

FnDateTime date_from_seconds(std::uint32_t seconds) {
  FnDateTime out;
  out.minute = static_cast<std::uint8_t>(seconds / 60 % 60);
  out.hour = static_cast<std::uint8_t>(seconds / 3600 % 24);
  // Proleptic Gregorian date of a day count, in 400-year eras starting on 0000-03-01.
  const std::int64_t z = std::int64_t{seconds / 86400} + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.year = static_cast<std::uint16_t>(year);
  out.month = static_cast<std::uint8_t>(month);
  out.day = static_cast<std::uint8_t>(day);
  return out;
}

}  // namespace fnstand

// Helpers the parts of the drive core share: answers, little-endian fields, calendar
// arithmetic of the drive's date-times, and checks of the register's TLV elements.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_tlv.h"
#include "sim/virtual_drive.h"
#include "tlv/dictionary.h"

namespace fnstand::sim::detail {

using Bytes = std::vector<std::uint8_t>;
using In = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxBlock = 1024;
inline constexpr std::size_t kMaxElement = 1024;         // a stored top-level element, header included
inline constexpr std::size_t kReceiptDataLimit = 51200;  // receipts, corrections, current-state report
inline constexpr std::size_t kOtherDataLimit = 10240;
inline constexpr std::int64_t kShiftSeconds = 86400;
// 30 days of 86400 seconds.
inline constexpr std::int64_t kOfflineSeconds = 2592000;
inline constexpr std::int64_t kOfdLateSeconds = 5 * 86400;

inline Answer ok(Bytes data = {}) {
  return {status::Ok, std::move(data)};
}
inline Answer fail(std::uint8_t s) {
  return {s, {}};
}
// The refusal's data names the tag, low byte first: 1102 (0x044E) goes out as 4E 04.
inline Answer fail_tag(std::uint8_t s, std::uint16_t tag) {
  return {s, {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8)}};
}

inline void put8(Bytes& b, std::uint8_t v) {
  b.push_back(v);
}
inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <std::size_t N>
inline void put(Bytes& b, const std::array<std::uint8_t, N>& a) {
  b.insert(b.end(), a.begin(), a.end());
}
// A fixed text field: cut or padded with spaces.
inline void put_text(Bytes& b, const std::string& s, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : ' ');
}
// No bounds check here or in dt_at and text_at: the caller must have checked that the field fits.
// The top byte is widened before its shift because an int shifted by 24 could reach the sign bit.
inline std::uint32_t le32(In d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
inline DateTime dt_at(In d, std::size_t at) {
  DateTime dt;
  std::copy_n(d.begin() + at, 5, dt.begin());
  return dt;
}
inline std::string text_at(In d, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(d.data() + at), n);
}

inline bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
// month must be 1..12, since it indexes the table directly.
inline int month_days(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}
// Days since 1970-01-01 of a civil date.
inline std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day last in the
  // counted year. 2024-03-01 gives era 5, yoe 24, doy 0 and doe 8766, hence 730485 + 8766 - 719468
  // = 19783.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
inline std::int64_t days_of(const Date& d) {
  return days_from_civil(2000 + d[0], d[1], d[2]);
}
inline Date date_of(const DateTime& dt) {
  return {dt[0], dt[1], dt[2]};
}
inline Date date_from_seconds(std::int64_t s) {
  std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  // Broken down as UTC, so the host's time zone does not shift the date. The year is then clamped
  // to what one byte holds.
  gmtime_r(&t, &tm);
  const int year = std::clamp(tm.tm_year + 1900 - 2000, 0, 255);
  return {static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday)};
}
// Pulls the day back to the end of a shorter month: 31 January 2024 plus 1 gives 29 February.
// months must not take the month index below zero, where % could yield a month outside 1..12.
inline Date add_months(Date d, int months) {
  int m = d[1] - 1 + months;
  int y = d[0] + m / 12;
  m = m % 12 + 1;
  const int day = std::min<int>(d[2], month_days(2000 + y, m));
  return {static_cast<std::uint8_t>(std::min(y, 255)), static_cast<std::uint8_t>(m),
          static_cast<std::uint8_t>(day)};
}

// Whether an element's length fits its dictionary type; STLVs are checked down to the leaves.
inline bool element_fits(const Element& e, int depth = 0) {
  const TagInfo& info = tag_info(e.tag);
  const std::size_t n = e.value.size();
  switch (info.type) {
    case TlvType::BYTE:
      return n == 1;
    case TlvType::INT16:
      return n == 2;
    case TlvType::INT32:
    case TlvType::TIME:
      return n == 4;
    case TlvType::VLN:
      return n <= 8;
    case TlvType::FVLN:
      return n >= 1 && n <= 9;
    case TlvType::STLV: {
      // Bounds the recursion on nested input: an STLV at depth 9 is refused before it is split.
      if (depth > 8) return false;
      std::vector<Element> children;
      if (!split_elements(e.value, children)) return false;
      for (const auto& c : children)
        if (!element_fits(c, depth + 1)) return false;
      return true;
    }
    default:
      return true;
  }
}

// Returns the first match on duplicates; the pointer is into elements and lasts no longer than
// that vector's contents.
inline const Element* find(const std::vector<Element>& elements, std::uint16_t tag) {
  for (const auto& e : elements)
    if (e.tag == tag) return &e;
  return nullptr;
}
// Absent and undecodable elements both read as 0, so use find where a missing tag must differ from
// a zero.
inline std::uint64_t value_of(const std::vector<Element>& elements, std::uint16_t tag) {
  const Element* e = find(elements, tag);
  if (!e) return 0;
  return le_value(e->value).value_or(0);
}

// The top-level element at `offset` of stored TLV, or nothing at the end (or at a damaged tail).
inline bool element_at(const std::vector<std::uint8_t>& tlv, std::size_t offset, std::size_t& size) {
  // Tested in this order because the unsigned subtraction would wrap for an offset past the end. A
  // walk adds size to offset after each element and stops at false.
  if (offset > tlv.size() || tlv.size() - offset < 4) return false;
  // Header of 4 plus the value: length bytes 05 00 give 9. It is set even when the value is cut
  // short, so rely on it after true alone.
  size = 4 + (tlv[offset + 2] | (tlv[offset + 3] << 8));
  return tlv.size() - offset >= size;
}

// Whether an item (1059) carries the drive's verdict on its marking code (2106).
bool carries_verdict(const Element& item);

// Six bytes, low first; bits from 48 up are dropped.
inline void put_sum(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline constexpr std::uint16_t kPaymentTags[5] = {1031, 1081, 1215, 1216, 1217};
// Same order as OperationTotals::vat, so index i here is index i there.
inline constexpr std::uint16_t kVatTags[6] = {1102, 1103, 1104, 1105, 1106, 1107};

}  // namespace fnstand::sim::detail

/*
 * Reads the drive's error history over the link and writes it to the log as text. The summary
 * block comes first, because its error count decides which entries are requested afterwards. Each
 * entry then takes two reads, its record and its data, in that order. A failed read ends the
 * listing and its code is returned, with everything logged so far left in place.
 */
#include "app/error_history.h"

#include <ctime>
#include <string>

#include "base/cp1251.h"
#include "commands/service_commands.h"

namespace fnstand {

namespace {

constexpr std::uint32_t kShortHistory = 256;
constexpr std::uint32_t kTailBlock = 128;
constexpr std::size_t kBytesPerRow = 16;

// 48 dashes match a full dump row: 16 bytes at three characters each.
const std::string kDashes(48, '-');

// Seconds since 1970 as the drive counts them, shown as UTC.
std::string entryTime(std::uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // A time that cannot be converted gives an empty text, so the rest of the entry is still listed.
  if (!gmtime_r(&t, &tm)) return {};
  char text[32] = {};
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M", &tm);
  return text;
}

void logSummaryBytes(TextOut& log, const std::uint8_t* block, std::size_t n) {
  log.write("Список последних ошибок:\n"_cpv);
  log.write(kDashes + "\n");
  std::string row;
  for (std::size_t i = 0; i < n; ++i) {
    // A full row is written when the next byte arrives, not when it fills up. 40 bytes give rows
    // of 16, 16 and 8, and exactly 16 bytes give one row with no blank one after it.
    if (i > 0 && i % kBytesPerRow == 0) {
      log.write(row + "\n");
      row.clear();
    }
    row += string_printf("%02x ", block[i]);
  }
  log.write(row + "\n");
  log.write(kDashes + "\n");
}

void logSummary(TextOut& log, const ErrorSummary& s) {
  log.printf("%s%s\n", "Версия релиза ПрО:         "_cp, s.release);
  log.printf("%s%02xh\n", "Апплет криптопроц:         "_cp, static_cast<unsigned>(s.applet));
  log.printf("TA1:                       %02xh\n", static_cast<unsigned>(s.ta1));
  log.printf("%s%u\n", "Текущая ошибка:            "_cp, static_cast<unsigned>(s.current));
  log.printf("%s%u\n", "Количество зарег. ошибок:  "_cp, static_cast<unsigned>(s.count));
  log.printf("%s%02u/%02u/%02u %02u:%02u\n", "Время по часам             "_cp, unsigned{s.clock.day},
             unsigned{s.clock.month}, unsigned{s.clock.year}, unsigned{s.clock.hour},
             unsigned{s.clock.minute});
  log.printf("%s%u\n", "Напряжение на батарее(мВ): "_cp, static_cast<unsigned>(s.battery_mv));
  log.printf("%s%u\n", "Кол. плохих страниц :      "_cp, static_cast<unsigned>(s.bad_pages));
  log.printf("%s%u\n", "ФПА:                       "_cp, static_cast<unsigned>(s.fpa));
  log.write("\n");
}

void logEntry(TextOut& log, const ErrorRecord& e) {
  log.write("\n");
  log.printf("%s%u\n", "Порядновый номер:           "_cp, static_cast<unsigned>(e.sequence));
  log.printf("%s%u\n", "Номер смены:                "_cp, static_cast<unsigned>(e.shift));
  log.printf("%s%u\n", "Номер документа:            "_cp, static_cast<unsigned>(e.document));
  log.printf("%s%u\n", "Глобальный код ошибки:      "_cp, static_cast<unsigned>(e.global_code));
  log.printf("%s%xh\n", "Ошибка ФН:                  "_cp, static_cast<unsigned>(e.drive_code));
  log.printf("%s%xh\n", "Ошибка Криптопроц:          "_cp, static_cast<unsigned>(e.crypto_code));
  log.printf("%s%s\n", "Время возникновения ошибки: "_cp, entryTime(e.time).c_str());
  log.printf("%s%xh\n", "Код команды:                "_cp, static_cast<unsigned>(e.command));
  log.printf("%s%u\n", "Длина:                      "_cp, static_cast<unsigned>(e.length));
}

}  // namespace

ErrorHistoryRange errorHistoryRange(std::uint32_t registered) {
  // An empty history gives a count of 0, so the listing loop does not run.
  if (registered < kShortHistory) return {1, registered};
  // Both branches count from 1: the long one ends on the newest entry, as the short one does.
  const std::uint32_t count = registered % kTailBlock + kTailBlock;
  // For 300 registered errors, 300 % 128 + 128 is 172, so entries 129 to 300 are read. For 256 the
  // count is 128 and the range is 129 to 256.
  return {registered - count + 1, count};
}

ResultCode ListDriveErrors(DriveLink& link, TextOut& log) {
  std::uint8_t block[kErrorHistoryMax];
  std::size_t length = 0;
  ResultCode r = GetLastErr(link, block, sizeof block, length);
  if (r != rc::Ok) return r;
  logSummaryBytes(log, block, length);
  // The signature is checked before decoding, since without it the bytes cannot be taken as
  // summary fields.
  if (!has_error_summary(block, length)) return rc::Ok;
  ErrorSummary summary;
  // A signed block too short for its fields cannot be listed further.
  r = decode_error_summary(block, length, summary);
  if (r != rc::Ok) return r;
  logSummary(log, summary);

  const ErrorHistoryRange range = errorHistoryRange(summary.count);
  for (std::uint32_t i = 0; i < range.count; ++i) {
    const auto index = static_cast<std::uint16_t>(range.first + i);
    ErrorRecord record;
    r = GetLastErr(link, index, record);
    if (r != rc::Ok) break;
    logEntry(log, record);
    // The entry's data is read as the drive expects, and not shown.
    std::size_t dataLength = 0;
    // `block` is reused here and overwrites the summary bytes, which is possible because the
    // summary has already been decoded and logged. If this read fails, the entry's record is
    // already in the log.
    r = GetLastErrData(link, index, block, sizeof block, dataLength);
    if (r != rc::Ok) break;
  }
  // The closing line is written after a break too, and `r` then still holds the failing code.
  log.write(kDashes + "\n");
  return r;
}

}  // namespace fnstand

/*
 * Keeps a simulated time as two offsets from the workstation clock and turns picker values into
 * the drive's date bytes. advanceClock passes the pickers through tick and writes them back while
 * the clock runs; documents then read the pickers through pickerDateTime and driveDateTime.
 */
#include "app/virtual_clock.h"

#include "app/fields.h"

namespace fnstand {

void VirtualClock::reset() {
  dateOffset_ = 0;
  timeOffset_ = 0;
}

void VirtualClock::dateChanged(std::int64_t pickerDate) {
  dateOffset_ = pickerDate - workstation().date;
}

void VirtualClock::timeChanged(std::int64_t pickerTime) {
  timeOffset_ = pickerTime - workstation().time;
}

LocalMoment VirtualClock::tick(bool running, LocalMoment pickers) {
  // Read once, so date and time belong to the same moment even at midnight.
  const LocalMoment now = workstation();
  if (!running) {
    dateOffset_ = pickers.date - now.date;
    timeOffset_ = pickers.time - now.time;
    return pickers;
  }
  std::int64_t t = now.time + timeOffset_;
  // Workstation 23:59:50 (86390) with offset 20 gives 86410: the time offset becomes -86380, the
  // date offset grows by 1 and t is 10.
  while (t >= kSecondsPerDay) {
    timeOffset_ -= kSecondsPerDay;
    dateOffset_ += 1;
    t -= kSecondsPerDay;
  }
  // The way back: at workstation midnight that -86380 makes t negative, so the offset returns to
  // 20 and the extra day is removed.
  while (t < 0) {
    timeOffset_ += kSecondsPerDay;
    dateOffset_ -= 1;
    t += kSecondsPerDay;
  }
  return {now.date + dateOffset_, t};
}

void advanceClock(VirtualClock& clock, Fields& fields) {
  const LocalMoment pickers{fields.value(kDatePicker), fields.value(kTimePicker)};
  const bool running = fields.checked(kClockRuns);
  const LocalMoment shown = clock.tick(running, pickers);
  if (!running) return;
  fields.setValue(kTimePicker, shown.time);
  fields.setValue(kDatePicker, shown.date);
}

void clockFromWorkstation(VirtualClock& clock, Fields& fields, const char* datePicker,
                          const char* timePicker) {
  clock.reset();
  const LocalMoment now = clock.workstation();
  fields.setValue(datePicker, now.date);
  fields.setValue(timePicker, now.time);
}

FnDateTime pickerDateTime(const Fields& fields, const char* datePicker, const char* timePicker) {
  const CivilDate d = civilFromDays(fields.value(datePicker));
  const std::int64_t t = fields.value(timePicker);
  FnDateTime out;
  // Clamped before narrowing, so year 70000 becomes 65535, which driveDateTime refuses, instead of
  // wrapping to 4464.
  out.year = static_cast<std::uint16_t>(d.year < 0 ? 0 : d.year > 65535 ? 65535 : d.year);
  out.month = static_cast<std::uint8_t>(d.month);
  out.day = static_cast<std::uint8_t>(d.day);
  out.hour = static_cast<std::uint8_t>(t / 3600);
  out.minute = static_cast<std::uint8_t>(t / 60 % 60);
  return out;
}

ResultCode driveDateTime(const FnDateTime& at, std::array<std::uint8_t, 5>& out) {
  if (at.year < 2000 || at.year > 2255) return rc::BadDateTime;
  out = {static_cast<std::uint8_t>(at.year - 2000), at.month, at.day, at.hour, at.minute};
  return rc::Ok;
}

}  // namespace fnstand

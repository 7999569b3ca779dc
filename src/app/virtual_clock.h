// The clock of the simulated cash register: the workstation's clock moved by a date offset
// (days) and a time offset (seconds), shown in the pickers DatePicker and TimePicker. Every
// document takes its date-time from the pickers, so it is what the operator sees.
#pragma once

#include <array>
#include <cstdint>

#include "app/local_time.h"
#include "base/clock.h"
#include "base/result.h"
#include "tlv/tlv.h"

namespace fnstand {

class Fields;

class VirtualClock {
 public:
  explicit VirtualClock(Clock& clock) : clock_(&clock) {}

  LocalMoment workstation() const { return localNow(*clock_); }
  std::int64_t dateOffset() const { return dateOffset_; }
  std::int64_t timeOffset() const { return timeOffset_; }

  // Both offsets to 0.
  void reset();
  // The operator picked a date or a time: the offset becomes picker minus workstation.
  void dateChanged(std::int64_t pickerDate);
  void timeChanged(std::int64_t pickerTime);

  // One second of Timer1. Running: the pickers get workstation + offsets, a time that passes
  // midnight moving one day into the date offset (and back, when the workstation's own midnight
  // would otherwise pull a time offset below zero). Stopped: the pickers stay and the offsets
  // follow them, so the simulated moment stands still and runs on from there when restarted.
  LocalMoment tick(bool running, LocalMoment pickers);

 private:
  Clock* clock_;
  std::int64_t dateOffset_ = 0;
  std::int64_t timeOffset_ = 0;
};

// Picker field names of the clock group and of the "Тесты" clock.
inline constexpr const char* kDatePicker = "DatePicker";
inline constexpr const char* kTimePicker = "TimePicker";
inline constexpr const char* kClockRuns = "CheckBoxName";
inline constexpr const char* kDatePickerSetFM = "DatePickerSetFM";
inline constexpr const char* kTimePickerSetFM = "TimePickerSetFM";

// Timer1's clock step over the fields.
void advanceClock(VirtualClock& clock, Fields& fields);
// "Время с ПК" / "Текущее время": offsets cleared, the named pickers set to the workstation.
void clockFromWorkstation(VirtualClock& clock, Fields& fields, const char* datePicker,
                          const char* timePicker);

// The date-time of a pair of pickers (seconds dropped).
FnDateTime pickerDateTime(const Fields& fields, const char* datePicker, const char* timePicker);
// The document date-time of the clock group.
inline FnDateTime documentDateTime(const Fields& fields) {
  return pickerDateTime(fields, kDatePicker, kTimePicker);
}
// The drive's five bytes: year - 2000, month, day, hour, minute. BadDateTime for a year the
// byte cannot hold (before 2000, after 2255).
ResultCode driveDateTime(const FnDateTime& at, std::array<std::uint8_t, 5>& out);

}  // namespace fnstand

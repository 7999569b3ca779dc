// What the archive, report and service pages share: the connected drive (or the box saying there
// is none), the archive operations' view of the window's drive, the refusal of a print while a
// worker job prints, and the last step of a worker job.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "app/fields.h"
#include "app/session.h"
#include "app/ui.h"
#include "base/result.h"
#include "commands/byte_cursor.h"
#include "link/drive_link.h"
#include "operations/archive_reading.h"

namespace fnstand {

// What a handler refused because the worker is busy returns to scripts (the box has told the
// operator).
inline constexpr ResultCode kWorkerBusy = rc::BadArgument;

// The drive of a connected window, else nullptr after the "Нет соединения" box.
DriveLink* driveOrBox(Session& session, Ui& ui);

// The print context and the accumulator serve one operation at a time: a printout on the window
// thread while a worker job runs is refused with the same box as a second job. True when free.
bool printerFree(Session& session, Ui& ui);

// A worker job over the drive, with the progress bar at 0 before and 100 after. `work` runs on
// the worker with the window queue's Ui and ends with the job's own report; `job` moves the bar
// and carries the worker's stop flag (a stopped job leaves the bar where it was). False (and the
// box) when the worker is busy.
using DriveJob = std::function<void(ArchiveContext& archive, Ui& jobUi, const JobProgress& job)>;
bool startDriveJob(Session& session, Ui& ui, DriveLink& link, DriveJob work);

// The error report, then the print page after a printout that succeeded, else the log page. A
// job ended by its stop flag (kJobStopped) logs that it was stopped, without the error lines.
// Safe on the worker: the report writes only to the output channels.
void reportPrintout(Session& session, Ui& ui, ResultCode r);

// The document date-time of the window's clock, in the drive's five bytes.
ResultCode documentTime(const Fields& fields, DriveDateTime& out);

// `value` without the spaces at either end.
std::string without_spaces_around(std::string value);

// The box for a text longer than its field ("<caption>: длиннее <max> символов !"); returns `code`.
ResultCode refuseLong(Ui& ui, const char* caption, std::size_t max, ResultCode code);

// At most `capacity` bytes of `value` and a terminating NUL (`out` holds capacity + 1).
void copy_text(char* out, std::size_t capacity, const std::string& value);
template <std::size_t N>
void copy_field(char (&out)[N], const Fields& f, const char* name) {
  copy_text(out, N - 1, f.text(name));
}

}  // namespace fnstand

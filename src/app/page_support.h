// What the archive, report and service pages share: the connected drive (or the box saying there
// is none), the archive operations' view of the window's drive, the refusal of a print while a
// worker job prints, and the last step of a worker job.
#pragma once

#include <functional>

#include "app/context.h"
#include "app/fields.h"
#include "app/ui.h"
#include "base/result.h"
#include "link/drive_link.h"
#include "operations/archive_reading.h"

namespace fnstand {

// What a handler refused because the worker is busy returns to scripts (the box has told the
// operator).
inline constexpr ResultCode kWorkerBusy = rc::BadArgument;

// The drive of a connected window, else nullptr after the "Нет соединения" box.
DriveLink* driveOrBox(Context& ctx, Ui& ui);

// The archive operations over the window's drive, print context and accumulator; the tape
// takes "Ширина ленты" each time.
ArchiveContext archiveOf(Context& ctx, DriveLink& link);

// The print context and the accumulator serve one operation at a time: a printout on the window
// thread while a worker job runs is refused with the same box as a second job. True when free.
bool printerFree(Context& ctx, Ui& ui);

// A worker job over the drive, with the progress bar at 0 before and 100 after. `work` runs on
// the worker with the window queue's Ui and ends with the job's own report; `job` moves the bar
// and carries the worker's stop flag (a stopped job leaves the bar where it was). False (and the
// box) when the worker is busy.
using DriveJob = std::function<void(ArchiveContext& archive, Ui& jobUi, const JobProgress& job)>;
bool startDriveJob(Context& ctx, Ui& ui, DriveLink& link, DriveJob work);

// The error report, then the print page after a printout that succeeded, else the log page. A
// job ended by its stop flag (kJobStopped) logs that it was stopped, without the error lines.
// Safe on the worker: the report writes only to the output channels.
void reportPrintout(Context& ctx, Ui& ui, ResultCode r);

}  // namespace fnstand

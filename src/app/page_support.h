// What the archive, report and service pages share: the connected drive (or the box saying there
// is none), the archive operations' view of the window's drive, the refusal of a print while a
// worker job prints, and the last step of a worker job.
#pragma once

#include <functional>

#include "app/fields.h"
#include "app/session.h"
#include "app/ui.h"
#include "base/result.h"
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

}  // namespace fnstand

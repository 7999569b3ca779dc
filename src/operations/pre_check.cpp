/*
 * Decides whether a document may be started, from a table of ordered checks per entry point.
 * preCheck runs a table until a row fails, so the order decides which code the caller sees.
 * StatusRead stands first because it refills the status copy that the later rows and the date
 * check test. OpenDocument stands last where it is used, so a document is cancelled only after the
 * other rows have passed.
 */
#include "operations/pre_check.h"

#include <tuple>

#include "commands/documents.h"
#include "commands/queries.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

using R = PreCheckRow;

constexpr PreCheckRow kRegistration[] = {R::StatusRead,        R::NotSetUp, R::ArchiveClosed,
                                         R::AlreadyRegistered, R::DocTime,  R::OfflineTime,
                                         R::OpenDocument};
// Re-registration and the closing of the fiscal mode both need every document sent first.
constexpr PreCheckRow kRegisteredOnly[] = {R::StatusRead,    R::NotSetUp,        R::ArchiveClosed,
                                           R::NotRegistered, R::UnsentDocuments, R::DocTime,
                                           R::OfflineTime,   R::OpenDocument};
constexpr PreCheckRow kOpenShift[] = {R::StatusRead,       R::NotSetUp, R::ArchiveClosed, R::NoFiscalMode,
                                      R::ShiftAlreadyOpen, R::DocTime,  R::OfflineTime,   R::OpenDocument};
constexpr PreCheckRow kCloseShift[] = {R::StatusRead,         R::NotSetUp, R::ArchiveClosed, R::NoFiscalMode,
                                       R::ShiftAlreadyClosed, R::DocTime,  R::OfflineTime,   R::OpenDocument};
// Fiscal mode is tested before the archive here: phase 0x09 gives 470, where the shift tables give
// 472.
constexpr PreCheckRow kReceipt[] = {R::StatusRead,  R::NotSetUp, R::NoFiscalMode, R::ArchiveClosed,
                                    R::NoOpenShift, R::DocTime,  R::OfflineTime,  R::OpenDocument};
// The report itself is a document, so an open one is left for the drive to refuse.
constexpr PreCheckRow kCurrentState[] = {R::StatusRead,   R::NotSetUp, R::ArchiveClosed,
                                         R::NoFiscalMode, R::DocTime,  R::OfflineTime};

constexpr std::uint8_t kPhaseSetUp = 0x01;
constexpr std::uint8_t kPhaseFiscal = 0x02;
constexpr std::uint8_t kPhaseArchiveClosed = 0x08;

constexpr std::uint32_t kOfflineLimitSeconds = 30u * 24 * 3600;

// Enough for the years 2000 to 2099, which hold no century exception.
bool leap(unsigned yy) {
  return yy % 4 == 0;
}

// The month must be 1 to 12, or the index leaves the array; check_doc_time tests it before
// calling.
unsigned month_length(unsigned yy, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leap(yy)) return 29;
  return kDays[month - 1];
}

ResultCode fail(OperationDriver& d, const char* line, ResultCode code) {
  d.log().write(line);
  return code;
}

ResultCode run_row(OperationDriver& d, PreCheckRow row, const DriveDateTime& at) {
  // A reference into the driver's state, so the rows test what StatusRead wrote there.
  const FnStatus& s = d.state.status;
  switch (row) {
    case R::StatusRead:
      return ReqStatus(d.link(), d.state.status);
    case R::NotSetUp:
      return (s.phase & kPhaseSetUp) ? rc::Ok : fail(d, "Err: no setting\n", rc::DriveNotSetUp);
    case R::ArchiveClosed:
      return (s.phase & kPhaseArchiveClosed) ? fail(d, "Err: fiskal close\n", rc::ArchiveClosed) : rc::Ok;
    case R::AlreadyRegistered:
      return (s.phase & kPhaseFiscal) ? fail(d, "Err: fiskal already open\n", rc::Registered) : rc::Ok;
    case R::NotRegistered:
      return (s.phase & kPhaseFiscal) ? rc::Ok : fail(d, "Err: fiskal no open\n", rc::NotRegistered);
    case R::NoFiscalMode:
      return (s.phase & kPhaseFiscal) ? rc::Ok : fail(d, "Err: no open fiskal\n", rc::NotRegistered);
    // Shift state 1 counts as open and every other value as closed.
    case R::ShiftAlreadyOpen:
      return s.shift == 1 ? fail(d, "Err: shift already open\n", rc::ShiftOpen) : rc::Ok;
    case R::ShiftAlreadyClosed:
      return s.shift == 1 ? rc::Ok : fail(d, "Err: already close shift\n", rc::ShiftClosed);
    case R::NoOpenShift:
      return s.shift == 1 ? rc::Ok : fail(d, "Err: no open shift\n", rc::ShiftClosed);
    case R::UnsentDocuments: {
      const ResultCode r = GetMsgStatus(d.link(), d.state.messages);
      if (r != rc::Ok) return r;
      // The work mode comes from the registration copy held in the driver, not from the drive; an
      // autonomous registration passes with unsent documents.
      const bool autonomous = d.state.registration.params.work_mode & work_mode::kAutonomous;
      return d.state.messages.count != 0 && !autonomous ? rc::UnsentReports : rc::Ok;
    }
    case R::DocTime:
      return check_doc_time(d, at);
    case R::OfflineTime:
      return check_offline_time(d, at);
    case R::OpenDocument:
      return s.document != 0 ? cancelOpenDocument(d) : rc::Ok;
  }
  return rc::Ok;
}

std::uint32_t seconds_of(const DriveDateTime& dt) {
  return seconds_from_date(
      FnDateTime{static_cast<std::uint16_t>(2000 + dt.year), dt.month, dt.day, dt.hour, dt.minute});
}

}  // namespace

std::span<const PreCheckRow> preCheckRows(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::Registration:
      return kRegistration;
    case EntryPoint::Reregistration:
    case EntryPoint::CloseFiscal:
      return kRegisteredOnly;
    case EntryPoint::OpenShift:
      return kOpenShift;
    case EntryPoint::CloseShift:
      return kCloseShift;
    case EntryPoint::Receipt:
      return kReceipt;
    case EntryPoint::CurrentStateReport:
      break;
  }
  // A value outside the enum would end up with this table too.
  return kCurrentState;
}

ResultCode preCheck(OperationDriver& d, EntryPoint entry, const DriveDateTime& at) {
  for (PreCheckRow row : preCheckRows(entry)) {
    const ResultCode r = run_row(d, row, at);
    if (r != rc::Ok) return r;
  }
  return rc::Ok;
}

ResultCode check_doc_time(OperationDriver& d, const DriveDateTime& at) {
  // Logged before any test, so a refused date can still be read in the log.
  d.log().printf("Date: %02u/%02u/%02u \n", unsigned{at.day}, unsigned{at.month}, unsigned{at.year});
  d.log().printf("Time: %02u:%02u \n", unsigned{at.hour}, unsigned{at.minute});
  if (at.year < 15 || at.year > 99) return rc::BadDateTime;
  if (at.month < 1 || at.month > 12) return rc::BadDateTime;
  // The month is known to be valid by now. 29/02/23 fails against 28 days, 29/02/24 passes.
  if (at.day < 1 || at.day > month_length(at.year, at.month)) return rc::BadDateTime;
  if (at.hour > 23 || at.minute > 59) return rc::BadDateTime;
  // When no StatusRead row ran before, this is whatever the last 30h left.
  const DriveDateTime& last = d.state.status.last_document;
  // Compared field by field from the year down: 01/03/25 00:05 is later than 28/02/25 23:59, since
  // the month decides first.
  if (std::tie(at.year, at.month, at.day, at.hour, at.minute) <
      std::tie(last.year, last.month, last.day, last.hour, last.minute))
    return rc::BadDateTime;
  return rc::Ok;
}

ResultCode check_offline_time(OperationDriver& d, const DriveDateTime& at) {
  const ResultCode r = GetMsgStatus(d.link(), d.state.messages);
  if (r != rc::Ok) return r;
  const bool autonomous = d.state.registration.params.work_mode & work_mode::kAutonomous;
  // With no unsent document, first_date is not used.
  if (d.state.messages.count == 0 || autonomous) return rc::Ok;
  const std::uint32_t first = seconds_of(d.state.messages.first_date);
  const std::uint32_t now = seconds_of(at);
  // A first document dated after `at` counts as zero; the unsigned difference would wrap to a huge
  // span.
  const std::uint32_t offline = now > first ? now - first : 0;
  // A span of 93,780 seconds is logged as 26:03.
  d.log().printf("offline time %u:%02u \n", offline / 3600, (offline / 60) % 60);
  // Exactly 30 days (2,592,000 seconds, logged as 720:00) still passes; one minute more fails.
  return offline > kOfflineLimitSeconds ? rc::OfflineExpired : rc::Ok;
}

}  // namespace fnstand

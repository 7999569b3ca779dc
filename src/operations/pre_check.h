// The state pre-checks the document entry points run before they send anything, when the
// pre-check switch (DriverConfig::checkDocuments) is on, and the two date checks they share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/byte_cursor.h"
#include "operations/driver.h"

namespace fnstand {

// The entry points whose pre-checks differ.
enum class EntryPoint : std::uint8_t {
  Registration,    // report kinds 0 and 1
  Reregistration,  // report kind 2
  CloseFiscal,
  OpenShift,
  CloseShift,
  Receipt,  // receipts and correction receipts
  CurrentStateReport,
};
inline constexpr std::size_t kEntryPointCount = 7;

// One check of the pre-check table, by name for tests and logs.
enum class PreCheckRow : std::uint8_t {
  StatusRead,          // 30h fails: its code
  NotSetUp,            // phase bit 0 clear: 454
  ArchiveClosed,       // phase bit 3 set: 472
  AlreadyRegistered,   // phase bit 1 set: 471
  NotRegistered,       // phase bit 1 clear: 470 ("Err: fiskal no open")
  NoFiscalMode,        // phase bit 1 clear: 470 ("Err: no open fiskal")
  ShiftAlreadyOpen,    // 473
  ShiftAlreadyClosed,  // 474 ("Err: already close shift")
  NoOpenShift,         // 474 ("Err: no open shift")
  UnsentDocuments,     // 20h fails: its code; unsent documents while not autonomous: 482
  DocTime,             // check_doc_time: 476
  OfflineTime,         // check_offline_time: 478
  OpenDocument,        // a document is being formed: cancelled (06h), its failure
};

// The rows an entry point applies, in its order.
std::span<const PreCheckRow> preCheckRows(EntryPoint entry);

// Runs the entry point's rows against the drive; the first failure is returned. The status
// read here refreshes the driver's copy, which the date check compares with.
ResultCode preCheck(OperationDriver& driver, EntryPoint entry, const DriveDateTime& at);

// Logs the date and time, then 476 unless the date-time is a valid one from 2015 to 2099 and
// not earlier than the drive's last document (the driver's status copy; equal passes).
ResultCode check_doc_time(OperationDriver& driver, const DriveDateTime& at);

// 20h (its failure returned); with unsent documents and a registration that is not autonomous,
// logs the time since the first unsent document and gives 478 beyond 30 days.
ResultCode check_offline_time(OperationDriver& driver, const DriveDateTime& at);

// The frame of every document entry point: its label ("-----BTD_OpenShift-----\n"), the
// pre-check of `entry` when DriverConfig::checkDocuments is on, the body, the closing row of
// hyphens, and on success of an entry point that completes a document the queue refresh. The
// first failure is returned.
template <typename Body>
ResultCode runEntryPoint(OperationDriver& driver, std::string_view name, EntryPoint entry,
                         const DriveDateTime& at, bool completesDocument, Body&& body) {
  TextOut& log = driver.log();
  log.write("-----" + std::string(name) + "-----\n");
  ResultCode r = rc::Ok;
  if (driver.config().copy().checkDocuments) r = preCheck(driver, entry, at);
  if (r == rc::Ok) r = body();
  log.write("---------------------------\n");
  if (r == rc::Ok && completesDocument && driver.exchange()) driver.exchange()->refreshQueues();
  return r;
}

// The driver's offline-time check, as the window's operations call it.
inline ResultCode offlineTime(OperationDriver& driver, const DriveDateTime& at) {
  return check_offline_time(driver, at);
}

}  // namespace fnstand

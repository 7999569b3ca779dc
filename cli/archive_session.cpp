/*
 * Connects an archive subcommand to the drive, closes the connection and logs the outcome. When
 * open returns false the report is already written and the exit status set, so the caller has only
 * to return it.
 */
#include "archive_session.h"

#include <cerrno>
#include <cstdlib>

#include "commands/drive_errors.h"

namespace fnstand::cli {

bool ArchiveSession::open(const CliOptions& options, int& status) {
  // Set before connecting, so that --quiet also covers the frames of the connection itself.
  log.setTraceFrames(!options.quiet);
  const ResultCode r = openDrive(options, session);
  if (r == rc::Ok) return true;
  WriteDriveErrorReport(log, r, {});
  status = 1;
  return false;
}

void ArchiveSession::finish() {
  output.flush();
  session.link.close();
}

bool parseNumber(const char* text, std::uint32_t& value) {
  if (!text || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFul) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool parseWidth(const char* text, int& width) {
  std::uint32_t v = 0;
  if (!parseNumber(text, v) || v < 16 || v > 40) return false;
  width = static_cast<int>(v);
  return true;
}

void reportResult(ArchiveSession& s, ResultCode r) {
  // The log pane's lines share the log with the report and must come before it.
  s.output.flush();
  WriteDriveErrorReport(s.log, r, s.session.link.lastStatus().get(StatusSlot::Current));
}

}  // namespace fnstand::cli

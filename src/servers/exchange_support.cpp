#include "servers/exchange_support.h"

#include "commands/answers.h"
#include "commands/queries.h"

namespace fnstand::exchange_detail {

void ThreadDriveTurn::lock() {
  if (held_) return;
  link_.mutex().lock();
  held_ = true;
  saved_current_ = link_.lastStatus().get(StatusSlot::Current);
  saved_failure_ = link_.lastStatus().get(StatusSlot::LastFailure);
}

void ThreadDriveTurn::unlock() {
  if (!held_) return;
  FnLastStatus& status = link_.lastStatus();
  // record() also makes a non-zero status the last failure, so put the current slot back first
  // and mend the failure slot after it. A non-zero current slot always equals the failure slot
  // unless that was cleared since: clearing is the only way they part.
  if (saved_current_.status != 0) {
    status.record(saved_current_);
    if (saved_failure_.status == 0 && saved_failure_.errorData == 0) status.clear(StatusSlot::LastFailure);
  } else {
    if (saved_failure_.status != 0) {
      status.record(saved_failure_);
    } else {
      status.clear(StatusSlot::LastFailure);
    }
    status.record(saved_current_);
  }
  held_ = false;
  link_.mutex().unlock();
}

void rule(TextOut& log) {
  log.write(std::string(96, '-') + "\n");
}

ResultCode driveNumber(DriveLink& link, std::string& number) {
  FnStatus status;
  const ResultCode r = ReqStatus(link, status);
  if (r != rc::Ok) return r;
  number.assign(status.factory, 16);
  return rc::Ok;
}

bool receiptErrorCode(const FnStatusRecord& status, std::uint8_t& code) {
  if (status.status != 0x20) return false;
  code = static_cast<std::uint8_t>(status.errorData & 0xFF);
  return true;
}

}  // namespace fnstand::exchange_detail

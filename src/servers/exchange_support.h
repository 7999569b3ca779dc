// Pieces the OFD, ISM and OKP exchanges share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/text_out.h"
#include "link/drive_link.h"

namespace fnstand::exchange_detail {

// The exchange thread's turn on the drive: holds DriveMutex, and when it ends puts back the
// drive status the operator's error report reads, so the thread's own polls and receipts never
// overwrite it. Inside the turn the current slot holds the thread's own last status. Released
// on every path out of a scope; unlock() lets go early (after the last block of a reading).
class ThreadDriveTurn {
 public:
  explicit ThreadDriveTurn(DriveLink& link, bool hold = true) : link_(link) {
    if (hold) lock();
  }
  ~ThreadDriveTurn() { unlock(); }
  ThreadDriveTurn(const ThreadDriveTurn&) = delete;
  ThreadDriveTurn& operator=(const ThreadDriveTurn&) = delete;

  void lock();
  void unlock();
  // The status of the thread's last recorded command in this turn.
  FnStatusRecord own() const { return link_.lastStatus().get(StatusSlot::Current); }

 private:
  DriveLink& link_;
  bool held_ = false;
  FnStatusRecord saved_current_;
  FnStatusRecord saved_failure_;
};

// A line of 96 hyphens.
void rule(TextOut& log);

// The drive's factory number for a transport header (30h); its failure is returned.
ResultCode driveNumber(DriveLink& link, std::string& number);

// The first error-data byte of the drive's last refusal, when that refusal was status 20h
// ("Сообщение от ОФД не может быть принято"): the receipt error code. False otherwise.
bool receiptErrorCode(const FnStatusRecord& status, std::uint8_t& code);

}  // namespace fnstand::exchange_detail

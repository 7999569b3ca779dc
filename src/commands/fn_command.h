// The shape every drive command function shares: take DriveMutex, log the label, run one
// exchange, and hand back the answer with its real length so the caller can check its layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/answers.h"
#include "commands/catalogue.h"
#include "link/drive_link.h"

namespace fnstand {

// Holds the link's DriveMutex; nested takes by the same thread are allowed.
using DriveLock = std::lock_guard<DriveMutex>;

// Raises the answer time-out to 30000 ms for its lifetime and then restores the value that was
// in force, so an operator's longer time-out survives a long command. Construct and destroy it
// while holding DriveMutex.
class LongTimeout {
 public:
  explicit LongTimeout(DriveLink& link) : link_(link), saved_(link.timeout()) {
    link_.setTimeout(DriveLink::kLongTimeoutMs);
  }
  ~LongTimeout() { link_.setTimeout(saved_); }
  LongTimeout(const LongTimeout&) = delete;
  LongTimeout& operator=(const LongTimeout&) = delete;

 private:
  DriveLink& link_;
  std::uint32_t saved_;
};

// "Fisk Cmd: " + 24 or 25 hyphens + " " + name + "\n"; nothing for a row without a label.
void LogCommandLabel(TextOut& log, const FnCommandInfo& info);

// Runs one command. `answerLength` (may be null) receives the number of answer data bytes on
// success. Quiet rows do not record their failure unless the forced flag is on; status 08h is
// 345, or 344 for the length-variant rows.
ResultCode FnCommand(DriveLink& link, const FnCommandInfo& info, const std::uint8_t* request,
                     std::size_t count, std::uint8_t* answer, std::size_t capacity,
                     std::size_t* answerLength = nullptr);

// Runs a command whose answer is a fixed layout of exactly Record::kSize bytes and decodes it;
// a success answer of another length is 451.
template <typename Record>
ResultCode FnQuery(DriveLink& link, const FnCommandInfo& info, const std::uint8_t* request, std::size_t count,
                   Record& out);

// Sets the forced flag of the link's FnLastStatus for its lifetime (the window's 3Ah and BAh
// buttons record the failure of those quiet commands). It holds DriveMutex meanwhile, so the
// exchange thread's own quiet polls are not forced by the window's button.
class ForcedRecording {
 public:
  explicit ForcedRecording(DriveLink& link)
      : lock_(link.mutex()), link_(link), saved_(link.lastStatus().forced()) {
    link_.lastStatus().setForced(true);
  }
  ~ForcedRecording() { link_.lastStatus().setForced(saved_); }
  ForcedRecording(const ForcedRecording&) = delete;
  ForcedRecording& operator=(const ForcedRecording&) = delete;

 private:
  DriveLock lock_;
  DriveLink& link_;
  bool saved_;
};

template <typename Record>
ResultCode FnQuery(DriveLink& link, const FnCommandInfo& info, const std::uint8_t* request, std::size_t count,
                   Record& out) {
  std::uint8_t answer[Record::kSize] = {};
  std::size_t length = 0;
  const ResultCode r = FnCommand(link, info, request, count, answer, sizeof answer, &length);
  if (r != rc::Ok) return r;
  return decode(answer, length, out);
}

}  // namespace fnstand

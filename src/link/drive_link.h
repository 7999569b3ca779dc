// One connection to one drive: the transport, the drive mutex, the answer time-out, the error
// data of the last error answer and the recorded drive status. A process may hold several
// (tests run two virtual drives side by side); nothing here is global.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/text_out.h"
#include "link/fn_link.h"
#include "output/capture.h"

namespace fnstand {

// Serialises the window, the report worker and the exchange thread on the drive. Re-entrant:
// command sequences hold it across several commands and the TLV sink takes it again per block.
// BasicLockable, so std::lock_guard<DriveMutex> and std::unique_lock work.
class DriveMutex {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// The data bytes of an error answer (1-128 of them), kept apart so that a failing command never
// writes into its caller's answer buffer.
struct ErrorData {
  static constexpr std::size_t kCapacity = 128;
  std::array<std::uint8_t, kCapacity> bytes{};
  std::size_t count = 0;
};

// A recorded drive status: the status code with bit 7 removed, and the error data
// (first error byte + 256 x second, 0 unless the error answer carried one or two bytes).
struct FnStatusRecord {
  std::uint8_t status = 0;
  std::uint32_t errorData = 0;
  friend bool operator==(const FnStatusRecord&, const FnStatusRecord&) = default;
};

enum class StatusSlot { Current, LastFailure };

// The drive status of the latest recorded exchange and of the latest failing one. The error
// report reads it after every operator action; only an explicit clear empties the failure slot.
class FnLastStatus {
 public:
  FnStatusRecord get(StatusSlot slot) const;
  void clear(StatusSlot slot);
  // Quiet: commands whose failure is expected (format and notification queries) do not record.
  void setQuiet(bool on);
  // Forced: the window records a quiet command's failure anyway (first exchange variant only).
  void setForced(bool on);
  bool quiet() const;
  bool forced() const;
  // Sets current; a non-zero status also becomes the last failure.
  void record(FnStatusRecord status);

 private:
  mutable std::mutex mutex_;
  FnStatusRecord current_;
  FnStatusRecord lastFailure_;
  bool quiet_ = false;
  bool forced_ = false;
};

class DriveLink {
 public:
  static constexpr std::uint32_t kDefaultTimeoutMs = 3000;
  static constexpr std::uint32_t kLongTimeoutMs = 30000;
  // Pause after a failed exchange, so a drive that lost sync has time to drop the rest.
  static constexpr std::uint32_t kFailurePauseMs = 100;

  // `log` receives the frame traces and the transport's messages; `clock` times the pauses.
  explicit DriveLink(TextOut& log, Clock& clock = real_clock());
  DriveLink(const DriveLink&) = delete;
  DriveLink& operator=(const DriveLink&) = delete;

  // Installs the transport (closing the previous one); it gets the current time-out at once.
  void setLink(std::unique_ptr<FnLink> link, TransportKind kind = TransportKind::Serial);
  bool hasLink() const { return link_ != nullptr; }
  FnLink* link() { return link_.get(); }

  // FnLink operations on the installed transport; without one they fail with 450 (misuse). A
  // failure the transport reports is kept in failure().
  ResultCode open();
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last);
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first);
  void discardInput();
  void close();
  // FnTimeout: 0 sets the default 3000 ms.
  void setTimeout(std::uint32_t ms);
  std::uint32_t timeout() const { return timeout_; }
  std::size_t maxFrameSize() const;
  // Why the current exchange (or the last open) failed: the transport's failure, or the frame's
  // (framing, CRC, device status). Kind None once a frame goes out, and when the transport keeps
  // no failure of its own. Read it under DriveMutex.
  const LinkFailure& failure() const { return failure_; }
  // The operator's text of failure(): the system's reason.
  const std::string& failureText() const { return failure_.text; }
  // Records a failure seen above the transport and gives its result code (linkResultCode).
  ResultCode fail(LinkFailure failure, bool lengthReported = false);
  void clearFailure() { failure_ = LinkFailure{}; }
  // Counts the transports installed and the opens: a failure seen at one generation says
  // nothing about the line after it (a connection made again, a port reopened). Read it under
  // DriveMutex.
  std::uint64_t generation() const { return generation_; }

  DriveMutex& mutex() { return mutex_; }
  FnLastStatus& lastStatus() { return lastStatus_; }
  const FnLastStatus& lastStatus() const { return lastStatus_; }
  ErrorData& errorData() { return errorData_; }
  const ErrorData& errorData() const { return errorData_; }
  TextOut& log() { return *log_; }
  Clock& clock() { return *clock_; }
  // Leading request data bytes that the frame trace shows as "**" instead of their value; the
  // bytes themselves go out unchanged. Set it through MaskedRequest, under DriveMutex.
  void setMaskedRequestBytes(std::size_t n) { maskedRequestBytes_ = n; }
  std::size_t maskedRequestBytes() const { return maskedRequestBytes_; }
  // The frame capture of this connection (empty: none); the server links share it.
  CaptureSlot& capture() { return capture_; }
  TransportKind transportKind() const { return kind_; }

 private:
  TextOut* log_;
  Clock* clock_;
  std::unique_ptr<FnLink> link_;
  TransportKind kind_ = TransportKind::Serial;
  CaptureSlot capture_;
  std::uint32_t timeout_ = kDefaultTimeoutMs;
  DriveMutex mutex_;
  FnLastStatus lastStatus_;
  ErrorData errorData_;
  std::size_t maskedRequestBytes_ = 0;
  LinkFailure failure_;
  std::uint64_t generation_ = 0;

  ResultCode track(ResultCode r);
};

// Keeps the first `count` data bytes of the requests sent during its lifetime out of the frame
// trace (the debug firmware's access values). It holds DriveMutex meanwhile, so no other
// thread's request is masked and none of its own goes out unmasked.
class MaskedRequest {
 public:
  MaskedRequest(DriveLink& link, std::size_t count)
      : lock_(link.mutex()), link_(link), saved_(link.maskedRequestBytes()) {
    link_.setMaskedRequestBytes(count);
  }
  ~MaskedRequest() { link_.setMaskedRequestBytes(saved_); }
  MaskedRequest(const MaskedRequest&) = delete;
  MaskedRequest& operator=(const MaskedRequest&) = delete;

 private:
  std::lock_guard<DriveMutex> lock_;
  DriveLink& link_;
  std::size_t saved_;
};

}  // namespace fnstand

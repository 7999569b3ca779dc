// The results of the server exchanges for the window and the error report. The exchange thread
// and the worker write it while the window reads it, so it lives in a SharedServerStatus: every
// access takes its lock and readers get a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "servers/server_address.h"

namespace fnstand {

// What the last ISM exchange reported, for the label of the ISM tab.
enum class IsmErrorKind : std::uint8_t {
  None = 0,
  BadRequest = 1,       // "НЕКОРРЕКТНЫЙ ЗАПРОС"
  AnswerBadCode = 2,    // "ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"
  BadNotification = 3,  // "НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"
  ReceiptBadCode = 4,   // "ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"
};

struct ServerStatus {
  static constexpr std::size_t kMessageMax = 128;

  std::uint8_t ack = 0;           // OFD answer code the drive reported for the last receipt; 0 none
  std::uint8_t packetError = 0;   // receipt error code of the last receipt the drive refused; 0 none
  ResultCode lastError = rc::Ok;  // of the last exchange step
  std::string message;            // operator message of the last receipt that carried one (cp1251, <= 128)
  std::uint32_t ofdQueue = 0;     // documents not yet sent to the OFD (last value read)
  std::uint32_t notificationQueue = 0;  // notifications not yet sent to the ISM
  bool okpAddressInDrive = false;       // the drive answered the OKP address query at start
  ServerAddress okpAddress;             // the OKP address in use since the thread started
  std::uint8_t ismErrorKind = 0;        // last ISM exchange: 0 none, 1-4 (IsmErrorKind)
  // The latest step that failed, retried or not (lastError waits for the exchange limit); a later
  // success leaves it. When a drive command failed: its code and the drive's status (0 when the
  // drive gave no answer); 0 and 0 for a server failure.
  ResultCode lastFailure = rc::Ok;
  std::uint8_t failedCommand = 0;
  std::uint8_t failedStatus = 0;
  // The drive's line is gone: nothing is forwarded and the port is reopened with a back-off.
  bool driveLost = false;

  // The error fields only (lastError, packetError, ack, message, the last failure); the queues,
  // the OKP address, the ISM error kind and the drive's line state stay.
  void clearErrors() {
    ack = 0;
    packetError = 0;
    lastError = rc::Ok;
    message.clear();
    lastFailure = rc::Ok;
    failedCommand = 0;
    failedStatus = 0;
  }
  bool operator==(const ServerStatus&) const = default;
};

// The receipt error text of a packet error (drive status 20h): 1-7 their own, any other value
// the text of 8, "Неизвесная ошибка". cp1251.
std::string_view receiptErrorText(std::uint8_t code);

// The text of LabelErrCM for an ISM error kind (cp1251); empty for 0 and unknown kinds, which the
// label shows as a row of dashes.
std::string_view ismErrorKindText(std::uint8_t kind);

// ServerStatus with the sticky copy the error report keeps: read() first copies every error
// field that is set (lastError, packetError, ack not 0; message not empty) into the sticky copy,
// so a failure stays visible after a later success overwrote the live record.
class SharedServerStatus {
 public:
  SharedServerStatus() = default;
  SharedServerStatus(const SharedServerStatus&) = delete;
  SharedServerStatus& operator=(const SharedServerStatus&) = delete;

  // The live record, without touching the sticky copy (the periodic refresh of the labels).
  ServerStatus copy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  // The error report's read: the sticky update, then the live record.
  ServerStatus read() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_.lastError != rc::Ok) sticky_.lastError = status_.lastError;
    if (status_.packetError != 0) sticky_.packetError = status_.packetError;
    if (status_.ack != 0) sticky_.ack = status_.ack;
    if (!status_.message.empty()) sticky_.message = status_.message;
    return status_;
  }
  ServerStatus sticky() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sticky_;
  }
  // After a warnings block has shown them: the error fields only.
  void clearErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.clearErrors();
  }
  void clearStickyErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    sticky_.clearErrors();
  }

  // Changes fields in place under the lock: `change(ServerStatus&)`. Keep it short; it must not
  // call back into this object.
  template <typename F>
  void update(F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::forward<F>(change)(status_);
  }
  void setLastError(ResultCode code) {
    update([code](ServerStatus& s) { s.lastError = code; });
  }

 private:
  mutable std::mutex mutex_;
  ServerStatus status_;
  ServerStatus sticky_;
};

}  // namespace fnstand

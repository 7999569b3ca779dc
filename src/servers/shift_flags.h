// The two close-shift flag bytes the register keeps for the current shift (tags 2112 and 2113 of
// the close-shift report). The exchange thread sets bits from ISM receipts while the window and
// the worker read and change them, so every step is under one lock and a bit is added in one step.
#pragma once

#include <cstdint>
#include <mutex>

namespace fnstand {

class ShiftFlagStore {
 public:
  // Byte A, tag 2112.
  static constexpr std::uint8_t kAnswerBadCode = 0x02;   // an answer to a request carried an incorrect code
  static constexpr std::uint8_t kReceiptBadCode = 0x04;  // a notification receipt reported incorrect codes
  // Byte B, tag 2113.
  static constexpr std::uint8_t kBadRequest = 0x01;       // a request was reported incorrect
  static constexpr std::uint8_t kBadNotification = 0x02;  // a notification was reported incorrect

  void setA(std::uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    a_ = value;
  }
  std::uint8_t getA() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return a_;
  }
  void setB(std::uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    b_ = value;
  }
  std::uint8_t getB() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return b_;
  }
  void addA(std::uint8_t bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    a_ = static_cast<std::uint8_t>(a_ | bits);
  }
  void addB(std::uint8_t bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    b_ = static_cast<std::uint8_t>(b_ | bits);
  }
  // Clearing is per bit too: a bit the thread adds between a read and the clear must survive.
  void removeA(std::uint8_t bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    a_ = static_cast<std::uint8_t>(a_ & ~bits);
  }
  void removeB(std::uint8_t bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    b_ = static_cast<std::uint8_t>(b_ & ~bits);
  }
  // Both bytes as one reading.
  struct Bytes {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
  };
  Bytes read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {a_, b_};
  }

 private:
  mutable std::mutex mutex_;
  std::uint8_t a_ = 0;
  std::uint8_t b_ = 0;
};

}  // namespace fnstand

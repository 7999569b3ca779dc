// A TextOut that several threads may write while a test reads it, and wait for a piece of.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "base/text_out.h"

namespace fnstand::testing {

class LockedOut final : public TextOut {
 public:
  void write(std::string_view piece) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(piece);
    }
    written_.notify_all();
  }
  // Waits until the text holds `what`, woken by each write; false only at the guard, which ends
  // a broken test.
  bool waitFor(std::string_view what, std::chrono::seconds guard = std::chrono::seconds(120)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_.wait_for(lock, guard, [&] { return text_.find(what) != std::string::npos; });
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool contains(std::string_view what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.find(what) != std::string::npos;
  }
  std::size_t count(std::string_view what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (std::size_t at = text_.find(what); at != std::string::npos; at = text_.find(what, at + what.size()))
      ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::string text_;
};

}  // namespace fnstand::testing

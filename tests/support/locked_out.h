// A TextOut that several threads may write while a test reads it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "base/text_out.h"

namespace fnstand::testing {

class LockedOut final : public TextOut {
 public:
  void write(std::string_view piece) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(piece);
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
  std::string text_;
};

}  // namespace fnstand::testing

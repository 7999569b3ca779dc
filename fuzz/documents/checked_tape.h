// The print device of the printout fuzz targets: it keeps nothing but traps on a line that is not
// exactly the tape's width or carries a NUL, and on an unbalanced begin/end, so a layout fault
// shows as a crash the fuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "documents/print_context.h"

namespace fnstand::fuzzing {

class CheckedTape final : public PrintDevice {
 public:
  explicit CheckedTape(int width) : width_(static_cast<std::size_t>(width)) {}

  ResultCode begin() override {
    if (open_) std::abort();
    open_ = true;
    return rc::Ok;
  }
  ResultCode end(bool printed) override {
    if (!open_ || printed != (lines_ > 0)) std::abort();
    open_ = false;
    return rc::Ok;
  }
  void print_line(std::string_view line) override {
    if (!open_ || line.size() != width_ || line.find('\0') != std::string_view::npos) std::abort();
    ++lines_;
    for (char c : line) digest_ = (digest_ ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    digest_ = (digest_ ^ '\n') * 0x100000001B3ull;
  }

  std::size_t lines() const { return lines_; }
  // FNV-1a over the lines, to compare two printouts without keeping them.
  std::uint64_t digest() const { return digest_; }

 private:
  std::size_t width_;
  std::size_t lines_ = 0;
  std::uint64_t digest_ = 0xCBF29CE484222325ull;
  bool open_ = false;
};

inline constexpr int kWidths[] = {16, 32, 40};

}  // namespace fnstand::fuzzing

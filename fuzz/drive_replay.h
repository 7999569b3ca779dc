// What the targets that replay a drive's bytes share: a clock that only advances when slept on,
// a log that counts (and traces frames for a sample of the inputs), the drive's answer frame
// around fuzzed data, a link that serves such frames, and a check that stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/text_out.h"
#include "link/fn_link.h"
#include "tlv/crc.h"

namespace fnstand::fuzz {

// Waits pass at once: a time-out the input provokes costs no real time.
class NullClock final : public Clock {
 public:
  std::uint32_t tick_ms() override { return tick_; }
  void sleep_ms(std::uint32_t ms) override { tick_ += ms; }
  std::int64_t unix_seconds() override { return 0; }

 private:
  std::uint32_t tick_ = 0;
};

// Counts what is written. The drive link's frame traces (label and hex dump of every request and
// answer) are formatted only when `frames` is set: a target sets it for a sample of its inputs.
class NullOut final : public TextOut {
 public:
  explicit NullOut(bool frames = true) : frames_(frames) {}
  void write(std::string_view piece) override { size_ += piece.size(); }
  bool traceFrames() const override { return frames_; }
  std::size_t size_ = 0;

 private:
  bool frames_;
};

inline void check(bool ok) {
  if (!ok) std::abort();
}

// A well-formed answer frame: start byte, length, status, data, CRC over length..data.
inline std::vector<std::uint8_t> answerFrame(std::uint8_t status, const std::uint8_t* data, std::size_t n) {
  const auto length = static_cast<std::uint16_t>(n + 1);
  std::vector<std::uint8_t> f{0x04, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                              status};
  f.insert(f.end(), data, data + n);
  const std::uint16_t crc = crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<std::uint8_t>(crc));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

// Serves scripted answer frames, one per request frame, and keeps nothing that is written: the
// test link's records of every frame cost more than the code a target fuzzes. A read the answer
// cannot satisfy fails like a silent drive (450).
class AnswerLink final : public FnLink {
 public:
  // Frames the answer {status, data} with a correct CRC, as answerFrame does.
  void queueAnswer(std::uint8_t status, const std::uint8_t* data, std::size_t n) {
    const std::size_t start = frames_.size();
    const auto length = static_cast<std::uint16_t>(n + 1);
    frames_.insert(frames_.end(),
                   {0x04, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), status});
    frames_.insert(frames_.end(), data, data + n);
    const std::uint16_t crc = crc16(frames_.data() + start + 1, frames_.size() - start - 1);
    frames_.push_back(static_cast<std::uint8_t>(crc));
    frames_.push_back(static_cast<std::uint8_t>(crc >> 8));
    ends_.push_back(frames_.size());
  }

  ResultCode open() override { return rc::Ok; }
  ResultCode write(const std::uint8_t*, std::size_t, bool last) override {
    if (last && next_ < ends_.size()) {
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
      const std::size_t from = next_ == 0 ? 0 : ends_[next_ - 1];
      input_.insert(input_.end(), frames_.begin() + static_cast<std::ptrdiff_t>(from),
                    frames_.begin() + static_cast<std::ptrdiff_t>(ends_[next_]));
      ++next_;
    }
    return rc::Ok;
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool) override {
    if (input_.size() - at_ < count) {
      discardInput();
      timedOut_ = true;
      return rc::LinkFailed;
    }
    for (std::size_t i = 0; i < count; ++i) bytes[i] = input_[at_++];
    return rc::Ok;
  }
  void discardInput() override {
    input_.clear();
    at_ = 0;
  }
  void close() override {}
  void setTimeout(std::uint32_t) override {}
  LinkFailure failure() const override {
    if (!timedOut_) return {};
    return {LinkFailure::Kind::TimeOut, 0, 0, "no answer"};
  }

 private:
  std::vector<std::uint8_t> frames_;  // every answer, back to back
  std::vector<std::size_t> ends_;     // where each answer ends in frames_
  std::size_t next_ = 0;              // the answer to the next request frame
  std::vector<std::uint8_t> input_;   // received, read up to at_
  std::size_t at_ = 0;
  bool timedOut_ = false;
};

}  // namespace fnstand::fuzz

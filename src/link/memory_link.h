// An FnLink over two byte queues, for tests of the layers above the link: the test queues the
// drive's answer bytes and reads back what was sent. A read that the queue cannot satisfy fails
// like a time-out (450). Not thread-safe; one test thread drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/fn_link.h"

namespace fnstand {

class MemoryLink final : public FnLink {
 public:
  // Optional answerer, asked with each complete request frame (the piece with last = true closes
  // it); whatever it returns is queued as the answer.
  using Responder = std::vector<std::uint8_t> (*)(const std::vector<std::uint8_t>& request, void* context);

  ResultCode open() override {
    ++opens_;
    return openResult_;
  }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override;
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override;
  void discardInput() override {
    discarded_ += input_.size();
    input_.clear();
  }
  void close() override { ++closes_; }
  void setTimeout(std::uint32_t ms) override { timeout_ = ms; }
  std::size_t maxFrameSize() const override { return maxFrame_; }

  // Queues bytes for the next reads.
  void queueInput(const std::vector<std::uint8_t>& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void setResponder(Responder responder, void* context) {
    responder_ = responder;
    responderContext_ = context;
  }
  void setOpenResult(ResultCode r) { openResult_ = r; }
  // Writes fail with `r` after `okWrites` successful ones.
  void failWrites(std::size_t okWrites, ResultCode r) {
    okWrites_ = okWrites;
    writeFailure_ = r;
  }
  void setMaxFrameSize(std::size_t n) { maxFrame_ = n; }

  // Everything written, all frames concatenated.
  const std::vector<std::uint8_t>& written() const { return written_; }
  // Every complete frame written, in order.
  const std::vector<std::vector<std::uint8_t>>& frames() const { return frames_; }
  std::size_t pendingInput() const { return input_.size(); }
  std::size_t discarded() const { return discarded_; }
  std::size_t writeCalls() const { return writeCalls_; }
  std::uint32_t timeout() const { return timeout_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }

 private:
  std::deque<std::uint8_t> input_;
  std::vector<std::uint8_t> written_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::vector<std::uint8_t>> frames_;
  Responder responder_ = nullptr;
  void* responderContext_ = nullptr;
  ResultCode openResult_ = rc::Ok;
  std::size_t okWrites_ = static_cast<std::size_t>(-1);
  ResultCode writeFailure_ = rc::LinkFailed;
  std::size_t maxFrame_ = static_cast<std::size_t>(-1);
  std::size_t discarded_ = 0;
  std::size_t writeCalls_ = 0;
  std::uint32_t timeout_ = 0;
  int opens_ = 0;
  int closes_ = 0;
};

inline ResultCode MemoryLink::write(const std::uint8_t* bytes, std::size_t count, bool last) {
  if (writeCalls_++ >= okWrites_) return writeFailure_;
  written_.insert(written_.end(), bytes, bytes + count);
  frame_.insert(frame_.end(), bytes, bytes + count);
  if (last) {
    frames_.push_back(frame_);
    frame_.clear();
    if (responder_) queueInput(responder_(frames_.back(), responderContext_));
  }
  return rc::Ok;
}

inline ResultCode MemoryLink::read(std::uint8_t* bytes, std::size_t count, bool) {
  if (input_.size() < count) {
    input_.clear();
    return rc::LinkFailed;
  }
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = input_.front();
    input_.pop_front();
  }
  return rc::Ok;
}

}  // namespace fnstand

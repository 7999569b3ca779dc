// An FnLink over byte queues, for tests of the layers above the link: the test scripts the
// drive's answers (one per request frame) and reads back what was sent. A read that the input
// cannot satisfy fails like a time-out (450). Not thread-safe; one test thread drives it.
//
//   MemoryLink* mem = ...; mem->queueAnswer({0x04, 0x01, 0x00, 0x00, crcLo, crcHi});
//   FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf);  // mem->frames()[0] is the request
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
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
  LinkFailure failure() const override { return failure_; }

  // The answer to the next request frame not answered yet; it becomes input once that frame's
  // last piece is written (so the discard before each request does not drop it).
  void queueAnswer(const std::vector<std::uint8_t>& bytes) { answers_.push_back(bytes); }
  // Bytes that are already waiting (a late answer): the next request's discard drops them.
  void queueInput(const std::vector<std::uint8_t>& bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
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
  std::deque<std::vector<std::uint8_t>> answers_;
  std::vector<std::uint8_t> written_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::vector<std::uint8_t>> frames_;
  Responder responder_ = nullptr;
  void* responderContext_ = nullptr;
  ResultCode openResult_ = rc::Ok;
  std::size_t okWrites_ = static_cast<std::size_t>(-1);
  ResultCode writeFailure_ = rc::LinkFailed;
  std::size_t maxFrame_ = static_cast<std::size_t>(-1);
  LinkFailure failure_;
  std::size_t discarded_ = 0;
  std::size_t writeCalls_ = 0;
  std::uint32_t timeout_ = 0;
  int opens_ = 0;
  int closes_ = 0;
};

inline ResultCode MemoryLink::write(const std::uint8_t* bytes, std::size_t count, bool last) {
  if (writeCalls_++ >= okWrites_) {
    failure_ = {LinkFailure::Kind::OsError, EIO, 0, "write: scripted failure"};
    return writeFailure_;
  }
  written_.insert(written_.end(), bytes, bytes + count);
  frame_.insert(frame_.end(), bytes, bytes + count);
  if (last) {
    frames_.push_back(frame_);
    frame_.clear();
    if (!answers_.empty()) {
      queueInput(answers_.front());
      answers_.pop_front();
    } else if (responder_)
      queueInput(responder_(frames_.back(), responderContext_));
  }
  return rc::Ok;
}

inline ResultCode MemoryLink::read(std::uint8_t* bytes, std::size_t count, bool) {
  if (input_.size() < count) {
    failure_ = {LinkFailure::Kind::TimeOut, 0, 0,
                "no answer: " + std::to_string(input_.size()) + " of " + std::to_string(count) + " bytes"};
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

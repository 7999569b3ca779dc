// The drive's transport with a hook run as each request frame goes out, with its command code.
// A frame arrives in pieces (header, data, CRC); the hook runs when the last one is handed on,
// before the drive sees the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "link/fn_link.h"

namespace fnstand::testing {

class CommandTap final : public FnLink {
 public:
  using Hook = std::function<void(std::uint8_t code)>;

  CommandTap(std::unique_ptr<FnLink> inner, Hook hook) : inner_(std::move(inner)), hook_(std::move(hook)) {}
  // Every command code in order into `codes`.
  CommandTap(std::unique_ptr<FnLink> inner, std::vector<std::uint8_t>& codes)
      : CommandTap(std::move(inner), [&codes](std::uint8_t code) { codes.push_back(code); }) {}

  ResultCode open() override { return inner_->open(); }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    frame_.insert(frame_.end(), bytes, bytes + count);
    if (last) {
      // 04h, length (2), command.
      if (frame_.size() > 3) hook_(frame_[3]);
      frame_.clear();
    }
    return inner_->write(bytes, count, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override {
    return inner_->read(bytes, count, first);
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }
  std::size_t maxFrameSize() const override { return inner_->maxFrameSize(); }
  LinkFailure failure() const override { return inner_->failure(); }

 private:
  std::unique_ptr<FnLink> inner_;
  Hook hook_;
  std::vector<std::uint8_t> frame_;
};

}  // namespace fnstand::testing

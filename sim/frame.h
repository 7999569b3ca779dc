// The drive's side of the frame protocol: checking request frames as they arrive and building
// answer frames. Written apart from the utility's link code on purpose, so a mistake on one
// side is not mirrored on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fnstand::sim {

inline constexpr std::uint8_t kFrameStart = 0x04;
// Server bodies (OFD receipts) travel in one request of up to 8192 data bytes.
inline constexpr std::size_t kMaxRequestData = 8192;
inline constexpr std::size_t kMaxRequestFrame = 3 + 1 + kMaxRequestData + 2;
// A partial frame with no new byte for this long is dropped.
inline constexpr std::uint32_t kPartialFrameTimeoutMs = 1000;

enum class FrameCheck { Invalid, Complete, NeedMore };

enum class FrameFault {
  None,
  BadStart,    // first byte is not 04h
  ZeroLength,  // L = 0
  TooLong,     // L beyond the largest request
  BadCrc,
};

struct FrameVerdict {
  FrameCheck check = FrameCheck::NeedMore;
  FrameFault fault = FrameFault::None;
  std::size_t size = 0;  // bytes of the whole frame once its length is known
};

// Looks at bytes that begin at a (supposed) frame start. Nothing beyond the announced frame is
// examined; the length is checked against its maximum before anything else is trusted.
FrameVerdict check_request_frame(std::span<const std::uint8_t> bytes);

// A complete, checked request frame.
struct Request {
  std::uint8_t command = 0;
  std::span<const std::uint8_t> data;
};
// Splits a frame that check_request_frame called complete.
Request request_of(std::span<const std::uint8_t> frame);

// 04h, L, command/status, data, CRC (little-endian, over everything after the start byte).
std::vector<std::uint8_t> build_frame(std::uint8_t code, std::span<const std::uint8_t> data);

// Collects request frames from a byte stream that arrives in arbitrary pieces: skips noise
// before a start byte, drops frames with a bad length or CRC, and forgets a partial frame that
// stalled. Holds at most one frame's worth of bytes.
class FrameAssembler {
 public:
  struct Event {
    FrameCheck check;  // Complete: `frame` holds it; Invalid: `fault` says why it was dropped
    FrameFault fault;
    std::vector<std::uint8_t> frame;
  };

  // Feeds bytes received at tick `now_ms`; returns what they completed or broke, in order.
  std::vector<Event> push(std::span<const std::uint8_t> bytes, std::uint32_t now_ms);
  std::size_t pending() const { return buffer_.size(); }
  void reset() { buffer_.clear(); }

 private:
  void scan(std::vector<Event>& events);
  std::vector<std::uint8_t> buffer_;
  std::uint32_t last_byte_ms_ = 0;
};

}  // namespace fnstand::sim

/*
 * Finds request frames in a byte stream and builds frames in the same layout. push adds input in
 * bounded pieces; scan strips noise, asks check_request_frame for a verdict on the buffer's head,
 * then removes as many bytes as the verdict's size says. For a rejected frame that size is the
 * resynchronising step, not a frame length.
 */
#include "sim/frame.h"

#include <algorithm>

#include "tlv/crc.h"

namespace fnstand::sim {

FrameVerdict check_request_frame(std::span<const std::uint8_t> bytes) {
  FrameVerdict v;
  if (bytes.empty()) return v;
  if (bytes[0] != kFrameStart) return {FrameCheck::Invalid, FrameFault::BadStart, 1};
  if (bytes.size() < 3) return v;
  const std::size_t length = bytes[1] | (bytes[2] << 8);
  if (length == 0) return {FrameCheck::Invalid, FrameFault::ZeroLength, 3};
  // The extra 1 is the command byte, so L may reach 8193. Only the start byte is given up, since a
  // stray 04h can stand just before a real one.
  if (length > kMaxRequestData + 1) return {FrameCheck::Invalid, FrameFault::TooLong, 1};
  v.size = 3 + length + 2;
  if (bytes.size() < v.size) return v;
  const std::uint16_t crc = crc16(bytes.data() + 1, 2 + length);
  const std::uint16_t got = static_cast<std::uint16_t>(bytes[3 + length] | (bytes[4 + length] << 8));
  if (crc != got) return {FrameCheck::Invalid, FrameFault::BadCrc, v.size};
  v.check = FrameCheck::Complete;
  return v;
}

Request request_of(std::span<const std::uint8_t> frame) {
  // Nothing is bounds-checked here: L = 0 would wrap length - 1. The returned data is a view into
  // frame, whose bytes must outlive it.
  const std::size_t length = frame[1] | (frame[2] << 8);
  return {frame[3], frame.subspan(4, length - 1)};
}

std::vector<std::uint8_t> build_frame(std::uint8_t code, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> f;
  f.reserve(data.size() + 6);
  // L counts the code byte too: 300 data bytes give 301 = 012Dh, sent as 2Dh 01h.
  const std::size_t length = data.size() + 1;
  f.push_back(kFrameStart);
  f.push_back(static_cast<std::uint8_t>(length));
  f.push_back(static_cast<std::uint8_t>(length >> 8));
  f.push_back(code);
  f.insert(f.end(), data.begin(), data.end());
  const std::uint16_t crc = crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<std::uint8_t>(crc));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

std::vector<FrameAssembler::Event> FrameAssembler::push(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t now_ms) {
  std::vector<Event> events;
  // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
  if (!buffer_.empty() && now_ms - last_byte_ms_ >= kPartialFrameTimeoutMs) buffer_.clear();
  if (!bytes.empty()) last_byte_ms_ = now_ms;
  // Bytes go in no faster than frames come out, so the buffer never holds more than one
  // frame's worth plus the piece being fed.
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Room is never zero: scan leaves only an unfinished frame, shorter than the 8198-byte
    // maximum, so each turn makes progress.
    const std::size_t room = kMaxRequestFrame - buffer_.size();
    const std::size_t take = std::min(room, bytes.size() - at);
    buffer_.insert(buffer_.end(), bytes.begin() + at, bytes.begin() + at + take);
    at += take;
    scan(events);
  }
  return events;
}

void FrameAssembler::scan(std::vector<Event>& events) {
  for (;;) {
    // Noise before a start byte is skipped silently: the drive resynchronises on 04h.
    auto start = std::find(buffer_.begin(), buffer_.end(), kFrameStart);
    buffer_.erase(buffer_.begin(), start);
    if (buffer_.empty()) return;
    const FrameVerdict v = check_request_frame(buffer_);
    if (v.check == FrameCheck::NeedMore) return;
    Event e{v.check, v.fault, {}};
    if (v.check == FrameCheck::Complete) e.frame.assign(buffer_.begin(), buffer_.begin() + v.size);
    // Every verdict other than NeedMore has a nonzero size, so the loop always shrinks the buffer
    // and ends.
    buffer_.erase(buffer_.begin(), buffer_.begin() + v.size);
    events.push_back(std::move(e));
  }
}

}  // namespace fnstand::sim

// Bounds-checked access to drive answers and requests. Decoders touch answer bytes only
// through ByteReader: a read past the end yields zeros and marks the reader failed with the
// offset of the first overrun, so a short answer becomes 451 instead of a read of stale bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/result.h"

namespace fnstand {

// Date and time as the drive carries them: year - 2000, month, day, hour, minute.
struct DriveDateTime {
  std::uint8_t year = 0;  // year - 2000
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  friend bool operator==(const DriveDateTime&, const DriveDateTime&) = default;
};

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t u8() {
    std::uint8_t v = 0;
    take(&v, 1);
    return v;
  }
  std::uint16_t u16() {
    std::uint8_t b[2] = {};
    take(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint32_t u32() {
    std::uint8_t b[4] = {};
    take(b, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  DriveDateTime date_time() {
    std::uint8_t b[5] = {};
    take(b, 5);
    return {b[0], b[1], b[2], b[3], b[4]};
  }
  // Copies n bytes and writes a terminator after them: `dst` holds n + 1.
  void text(char* dst, std::size_t n) {
    take(dst, n);
    dst[n] = '\0';
  }
  void bytes(void* dst, std::size_t n) { take(dst, n); }
  void skip(std::size_t n) {
    if (!failed_ && n <= size_ - pos_) {
      pos_ += n;
    } else {
      fail();
    }
  }

  bool ok() const { return !failed_; }
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }
  // Offset of the first read that ran past the end (meaningful when !ok()).
  std::size_t failed_at() const { return failed_at_; }
  ResultCode result() const { return failed_ ? rc::FrameFormat : rc::Ok; }

 private:
  void take(void* dst, std::size_t n) {
    if (!failed_ && n <= size_ - pos_) {
      if (n) std::memcpy(dst, data_ + pos_, n);
      pos_ += n;
      return;
    }
    if (n) std::memset(dst, 0, n);
    fail();
  }
  void fail() {
    if (!failed_) failed_at_ = pos_;
    failed_ = true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t failed_at_ = 0;
  bool failed_ = false;
};

// Builds one request's data in a fixed buffer. Overflow marks the builder failed; the caller
// then refuses the command with 475 before anything is sent.
class RequestBuilder {
 public:
  static constexpr std::size_t kCapacity = 1025;  // B7h: parameter byte + 1024

  RequestBuilder& u8(std::uint8_t v) { return put(&v, 1); }
  RequestBuilder& u16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return put(b, 2);
  }
  RequestBuilder& u32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return put(b, 4);
  }
  // The low 5 bytes of v (receipt totals in kopecks).
  RequestBuilder& u40(std::uint64_t v) {
    std::uint8_t b[5];
    for (int i = 0; i < 5; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return put(b, 5);
  }
  RequestBuilder& date_time(const DriveDateTime& d) {
    const std::uint8_t b[5] = {d.year, d.month, d.day, d.hour, d.minute};
    return put(b, 5);
  }
  // A fixed text field: the text as entered, cut to `width` and padded on the right with spaces.
  RequestBuilder& padded(std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      const char c = i < text.size() ? text[i] : ' ';
      put(&c, 1);
    }
    return *this;
  }
  RequestBuilder& bytes(const void* p, std::size_t n) { return put(p, n); }

  const std::uint8_t* data() const { return buf_; }
  std::size_t size() const { return n_; }
  bool ok() const { return !overflow_; }

 private:
  RequestBuilder& put(const void* p, std::size_t n) {
    if (overflow_ || n > kCapacity - n_) {
      overflow_ = true;
      return *this;
    }
    if (n) std::memcpy(buf_ + n_, p, n);
    n_ += n;
    return *this;
  }

  std::uint8_t buf_[kCapacity] = {};
  std::size_t n_ = 0;
  bool overflow_ = false;
};

}  // namespace fnstand

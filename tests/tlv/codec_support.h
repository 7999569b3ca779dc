// Shared by the codec tests: hex dumps, a recording sink and an element builder that knows
// nothing of the cursor, so expected streams do not come from the code under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tlv/tlv.h"

namespace fnstand::codec_test {

using Bytes = std::vector<std::uint8_t>;

// "03 E8 03" -> {0x03, 0xE8, 0x03}; spaces are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string dump(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}
inline std::string dump(const Bytes& b) {
  return dump(b.data(), b.size());
}

// One element's bytes: tag and length little-endian, then the value.
inline Bytes element(std::uint16_t tag, const Bytes& value) {
  Bytes out = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
               static_cast<std::uint8_t>(value.size()), static_cast<std::uint8_t>(value.size() >> 8)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Records every hand-over and abort; can be told to fail a given hand-over.
struct RecordingSink {
  std::vector<Bytes> blocks;
  int aborts = 0;
  ResultCode abort_result = rc::Ok;
  int fail_call = -1;  // index of the hand-over that fails
  ResultCode fail_code = rc::LinkFailed;

  static ResultCode sink(void* user, const std::uint8_t* bytes, std::uint32_t count) {
    auto* self = static_cast<RecordingSink*>(user);
    if (static_cast<int>(self->blocks.size()) == self->fail_call) {
      self->fail_call = -1;
      return self->fail_code;
    }
    self->blocks.emplace_back(bytes, bytes + count);
    return rc::Ok;
  }
  static ResultCode abort(void* user) {
    auto* self = static_cast<RecordingSink*>(user);
    ++self->aborts;
    return self->abort_result;
  }
  TlvIo io(std::uint32_t limit, std::uint32_t window = kTlvDriveWindow) {
    TlvIo io;
    io.sink = sink;
    io.abort = abort;
    io.user = this;
    io.limit = limit;
    io.window = window;
    return io;
  }
  Bytes stream() const {
    Bytes out;
    for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  std::vector<std::size_t> sizes() const {
    std::vector<std::size_t> out;
    for (const Bytes& b : blocks) out.push_back(b.size());
    return out;
  }
};

}  // namespace fnstand::codec_test

// Collects one outgoing packet and sends it in blocks of 1024 bytes; the last, shorter block
// goes on flush.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace fnstand {

class ServerLink;

class LinkWriter {
 public:
  static constexpr std::size_t kBlock = 1024;

  explicit LinkWriter(ServerLink& link) { init(link); }
  // Starts a new packet on `link`: nothing waiting, no error.
  void init(ServerLink& link);

  // Sends every full block as it fills. After a failed send the packet is broken: the failure
  // is kept and every later write and flush returns it without sending anything more.
  ResultCode write(const void* bytes, std::size_t count);
  ResultCode flush();

  std::size_t fill() const { return fill_; }
  ResultCode lastError() const { return last_error_; }

 private:
  ResultCode send_buffer();

  ServerLink* link_ = nullptr;
  std::size_t fill_ = 0;
  ResultCode last_error_ = rc::Ok;
  std::array<std::uint8_t, kBlock> buffer_{};
};

}  // namespace fnstand

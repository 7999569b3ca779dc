// The byte link to the drive over the selected transport. Every drive frame travels through
// one of these; the frame protocol above it does not know whether a serial line, an I2C bus or
// the adapter board carries the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/result.h"

namespace fnstand {

// Chosen at connection. Any value other than the three named ones makes every link operation
// fail with 450 (the byte comes from the settings file and the window).
enum class TransportKind : std::uint8_t {
  Serial = 0,   // COM port or the drive's USB device
  I2c = 1,      // I2C host adapter
  Adapter = 2,  // fiscal-registrar adapter board
};

class FnLink {
 public:
  virtual ~FnLink() = default;

  virtual ResultCode open() = 0;
  // `last` marks the final piece of a frame: packet transports collect pieces and send on it.
  virtual ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) = 0;
  // Reads exactly `count` bytes within the time-out; `first` marks the first read of an answer.
  virtual ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) = 0;
  // Drops whatever has been received and not read (a late answer to an earlier command).
  virtual void discardInput() = 0;
  virtual void close() = 0;
  // The answer time-out in ms, already defaulted (never 0).
  virtual void setTimeout(std::uint32_t ms) = 0;
  // Largest whole frame (header, data, CRC) the transport can carry; the I2C bus buffer is finite.
  virtual std::size_t maxFrameSize() const { return std::numeric_limits<std::size_t>::max(); }
  // Why the last operation failed, for the operator: the system's reason where there is one.
  // Empty when the transport keeps none.
  virtual std::string failureText() const { return {}; }
};

// A link for a transport this build cannot reach: every operation fails with 450, and the
// failure names the transport.
class UnavailableLink final : public FnLink {
 public:
  explicit UnavailableLink(std::string reason = "this transport is not available")
      : reason_(std::move(reason)) {}
  ResultCode open() override { return rc::LinkFailed; }
  ResultCode write(const std::uint8_t*, std::size_t, bool) override { return rc::LinkFailed; }
  ResultCode read(std::uint8_t*, std::size_t, bool) override { return rc::LinkFailed; }
  void discardInput() override {}
  void close() override {}
  void setTimeout(std::uint32_t) override {}
  std::string failureText() const override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace fnstand

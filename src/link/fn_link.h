// The byte link to the drive over the selected transport. Every drive frame travels through
// one of these; the frame protocol above it does not know whether a serial line, an I2C bus or
// the adapter board carries the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/link_failure.h"
#include "base/result.h"

namespace fnstand {

// Chosen at connection. Any value other than the three named ones makes every link operation
// fail with 450 (the byte comes from the settings file and the window).
enum class TransportKind : std::uint8_t {
  Serial = 0,   // COM port or the drive's USB device
  I2c = 1,      // I2C host adapter
  Adapter = 2,  // fiscal-registrar adapter board
};

// Drive status codes the link itself interprets.
namespace fn_status {
inline constexpr std::uint8_t Ok = 0x00;
inline constexpr std::uint8_t NoData = 0x08;  // the drive has no requested data
inline constexpr std::uint8_t KeysUpdateAgain = 0x30;
}  // namespace fn_status

// The one place a link failure becomes a result code: every transport failure and time-out is
// 450, a frame that does not parse 451, a CRC mismatch 452; a device status 08h is 345 (344 when
// the caller asked for the answer's length), 30h is 458, any other 453. None is 0.
ResultCode linkResultCode(const LinkFailure& failure, bool lengthReported = false);

class FnLink {
 public:
  virtual ~FnLink() = default;

  virtual ResultCode open() = 0;
  // `last` marks the final piece of a frame: packet transports collect pieces and send on it.
  virtual ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) = 0;
  // Reads exactly `count` bytes within the time-out; `first` marks the first read of an answer.
  virtual ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) = 0;
  // Drops whatever has been received and not read (a late answer to an earlier command). MsgSend
  // calls it once per request frame, before the first piece; write() itself keeps the input.
  virtual void discardInput() = 0;
  virtual void close() = 0;
  // The answer time-out in ms, already defaulted (never 0).
  virtual void setTimeout(std::uint32_t ms) = 0;
  // Largest whole frame (header, data, CRC) the transport can carry; the I2C bus buffer is finite.
  virtual std::size_t maxFrameSize() const { return std::numeric_limits<std::size_t>::max(); }
  // Why the last operation failed: its kind and the system's reason. Kind None when the
  // transport keeps none (its result codes are its own, as the adapter board's are).
  virtual LinkFailure failure() const { return {}; }
};

// A link for a transport this build cannot reach: every operation fails with 450 as misuse, and
// the failure names the transport.
class UnavailableLink final : public FnLink {
 public:
  explicit UnavailableLink(std::string reason = "this transport is not available")
      : failure_{LinkFailure::Kind::Misuse, 0, 0, std::move(reason)} {}
  ResultCode open() override { return linkResultCode(failure_); }
  ResultCode write(const std::uint8_t*, std::size_t, bool) override { return linkResultCode(failure_); }
  ResultCode read(std::uint8_t*, std::size_t, bool) override { return linkResultCode(failure_); }
  void discardInput() override {}
  void close() override {}
  void setTimeout(std::uint32_t) override {}
  LinkFailure failure() const override { return failure_; }

 private:
  LinkFailure failure_;
};

}  // namespace fnstand

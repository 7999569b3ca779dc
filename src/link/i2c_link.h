// FnLink for transport kind 1: the drive as an I2C slave (address 2). A request frame is one
// write transaction; each piece of the answer (header, data, CRC) is one read transaction,
// repeated while the drive has nothing ready yet. Two masters can carry the transactions: the
// I2C host adapter's library, loaded at run time, and the kernel's i2c-dev bus device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/link_failure.h"
#include "base/text_out.h"
#include "link/fn_link.h"

namespace fnstand {

// One I2C master as the link uses it. Transactions give the bytes moved, 0 when the slave took
// or gave nothing, or a negative status that statusText() explains.
class I2cBus {
 public:
  virtual ~I2cBus() = default;
  // Logs what it did and, on failure, what is missing; `failure` says why. A failed open leaves
  // nothing open, so the next open starts clean.
  virtual bool open(TextOut& log, std::uint16_t slave, LinkFailure& failure) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  virtual int write(std::uint16_t slave, const std::uint8_t* bytes, std::uint16_t count) = 0;
  virtual int read(std::uint16_t slave, std::uint8_t* bytes, std::uint16_t count) = 0;
  // The bus lock time-out actually set (ms), or a negative status.
  virtual int setBusTimeout(std::uint16_t ms) = 0;
  virtual std::string statusText(int status) = 0;
};

class I2cLink final : public FnLink {
 public:
  static constexpr std::uint16_t kSlaveAddress = 2;  // 7-bit
  // The largest frame the system sends is 1030 bytes.
  static constexpr std::size_t kFrameBufferSize = 1032;

  I2cLink(TextOut& log, Clock& clock, std::unique_ptr<I2cBus> bus);
  ~I2cLink() override { close(); }

  ResultCode open() override;
  // Collects the pieces of a frame; the piece with `last` sends the whole frame as one write.
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override;
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override;
  // The slave holds no stale bytes between transactions: a read asks for exactly what it wants.
  void discardInput() override {}
  void close() override;
  void setTimeout(std::uint32_t ms) override { timeout_ = ms; }
  std::size_t maxFrameSize() const override { return kFrameBufferSize; }
  LinkFailure failure() const override { return failure_; }

 private:
  ResultCode fail(LinkFailure::Kind kind, int error, std::string text);

  TextOut* log_;
  Clock* clock_;
  std::unique_ptr<I2cBus> bus_;
  std::array<std::uint8_t, kFrameBufferSize> frame_{};
  std::size_t fill_ = 0;
  std::uint32_t timeout_ = 3000;
  // The bus lock time-out last set; none until the first read.
  bool busTimeoutSet_ = false;
  std::uint32_t busTimeout_ = 0;
  LinkFailure failure_;
};

// Which I2C master kind 1 uses, and where it is; the window's "Опции" tab holds these.
struct I2cConfig {
  enum class Way : std::uint8_t {
    HostLibrary = 0,  // the I2C host adapter's library, loaded at run time
    I2cDev = 1,       // Linux i2c-dev: /dev/i2c-N
  };
  Way way = Way::HostLibrary;
  std::string library;  // absolute path of the host adapter's library
  std::string bus;      // i2c-dev device path
};

// The bus of `config`, with the real system calls and the real loader.
std::unique_ptr<I2cBus> makeI2cBus(const I2cConfig& config);

}  // namespace fnstand

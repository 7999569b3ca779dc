// The virtual drive as an I2C slave, for the I2C masters' fakes: a write transaction carries one
// whole request frame, and the answer frame is fetched by read transactions of the sizes the
// master asks for (header, data, CRC). While nothing is ready a read gives 0 bytes, as a drive
// still busy with a command does, and the master asks again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sim/drive_front.h"

namespace fnstand::sim {

class I2cSlave {
 public:
  static constexpr std::uint16_t kAddress = 2;
  static constexpr std::size_t kMaxTransaction = 1032;

  I2cSlave(VirtualDrive& drive, Clock& clock, FaultConfig faults = {}, DriveFront::Persist persist = {});

  // A write transaction addressed to `address`: the bytes taken (all of one frame), 0 when the
  // address is not the drive's or the transaction is longer than the drive takes.
  int write(std::uint16_t address, const std::uint8_t* bytes, std::size_t count);
  // A read transaction: up to `count` bytes of the answer, 0 when none is ready.
  int read(std::uint16_t address, std::uint8_t* bytes, std::size_t count);

  std::size_t writes() const { return writes_; }
  std::size_t reads() const { return reads_; }
  // The sizes of the write transactions taken, in order.
  const std::vector<std::size_t>& writeSizes() const { return writeSizes_; }
  DriveFront& front() { return front_; }

 private:
  DriveFront front_;
  Clock& clock_;
  std::deque<std::uint8_t> answer_;
  std::size_t writes_ = 0;
  std::size_t reads_ = 0;
  std::vector<std::size_t> writeSizes_;
};

}  // namespace fnstand::sim

// The control block of the fake I2C host adapter library that the tests build: the test loads
// the same shared object the link loads, points its transactions at a virtual I2C slave and
// reads back what the link asked of the adapter.
#pragma once

#include <cstdint>

extern "C" {

struct FakeI2cHost {
  // Set by the test. Transactions go to these; without them every transaction moves nothing.
  void* context;
  int (*write)(void* context, std::uint16_t slave, const std::uint8_t* data, std::uint16_t count);
  int (*read)(void* context, std::uint16_t slave, std::uint8_t* data, std::uint16_t count);
  int openResult;     // what c_aa_open gives: a handle > 0, or a status <= 0
  int bitrateResult;  // the rate c_aa_i2c_bitrate reports as set (0: the rate asked)
  int timeoutResult;  // the time-out c_aa_i2c_bus_timeout reports as set (0: the one asked)
  int writeStatus;    // when not 0, every write transaction gives this
  int readStatus;     // when not 0, every read transaction gives this
  // Recorded by the library.
  int opens, closes, openHandles;
  int port, mode, powerMask, bitrateAsked, busTimeoutAsked;
  std::uint32_t sleptMs;
  int lastHandle;
};

// Exported by the fake library; one block per loaded library.
FakeI2cHost* fake_i2c_host();
using FakeI2cHostFn = FakeI2cHost* (*)();
}

// The calls of the I2C host adapter's library that the I2C link uses, as this system declares
// them: the library is found at run time by these names. Handles and statuses are ints; a
// transaction gives the bytes moved or a negative status.
#pragma once

#include <cstdint>

namespace fnstand::i2c_host {

using OpenFn = int (*)(int port);  // a handle > 0, or a status <= 0
using CloseFn = int (*)(int handle);
using ConfigureFn = int (*)(int handle, int mode);
using TargetPowerFn = int (*)(int handle, std::uint8_t mask);
using BitrateFn = int (*)(int handle, int kHz);  // the rate set
using SleepFn = int (*)(std::uint32_t ms);
using WriteFn = int (*)(int handle, std::uint16_t slave, int flags, std::uint16_t count,
                        const std::uint8_t* data);
using ReadFn = int (*)(int handle, std::uint16_t slave, int flags, std::uint16_t count, std::uint8_t* data);
using BusTimeoutFn = int (*)(int handle, std::uint16_t ms);  // the time-out set
using StatusStringFn = const char* (*)(int status);

inline constexpr int kModeI2cAndSpi = 3;
inline constexpr std::uint8_t kTargetPowerBoth = 3;
inline constexpr int kBitrateKHz = 100;
// The target is powered at open; the drive needs this long before it answers.
inline constexpr std::uint32_t kPowerUpMs = 2000;
inline constexpr int kNoFlags = 0;

}  // namespace fnstand::i2c_host

// A fake I2C host adapter library: the calls the I2C link loads, over whatever the test's
// control block points them at. Built twice: whole, and without the bus time-out call, so the
// link's refusal of a library that lacks a call can be seen.
#include <cstdint>
#include <type_traits>

#include "link/i2c_host_api.h"
#include "support/fake_i2c_host.h"

namespace {

FakeI2cHost host{};
constexpr int kHandle = 7;
constexpr int kNotOpen = -2;
constexpr int kBusy = -3;

bool open_handle(int handle) {
  return host.openHandles > 0 && handle == host.lastHandle;
}

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeI2cHost* fake_i2c_host() {
  return &host;
}

FAKE_EXPORT int c_aa_open(int port) {
  ++host.opens;
  host.port = port;
  // The adapter is one device: it cannot be opened again while a handle holds it.
  if (host.openHandles > 0) return kBusy;
  const int handle = host.openResult != 0 ? host.openResult : kHandle;
  if (handle > 0) {
    ++host.openHandles;
    host.lastHandle = handle;
  }
  return handle;
}

FAKE_EXPORT int c_aa_close(int handle) {
  ++host.closes;
  if (!open_handle(handle)) return kNotOpen;
  --host.openHandles;
  return 1;
}

FAKE_EXPORT int c_aa_configure(int, int mode) {
  host.mode = mode;
  return mode;
}

FAKE_EXPORT int c_aa_target_power(int, std::uint8_t mask) {
  host.powerMask = mask;
  return mask;
}

FAKE_EXPORT int c_aa_i2c_bitrate(int, int kHz) {
  host.bitrateAsked = kHz;
  return host.bitrateResult != 0 ? host.bitrateResult : kHz;
}

FAKE_EXPORT int c_aa_sleep_ms(std::uint32_t ms) {
  host.sleptMs += ms;  // never really sleeps: the tests' time is their own
  return static_cast<int>(ms);
}

FAKE_EXPORT int c_aa_i2c_write(int handle, std::uint16_t slave, int, std::uint16_t count,
                               const std::uint8_t* data) {
  if (!open_handle(handle)) return kNotOpen;
  if (host.writeStatus != 0) return host.writeStatus;
  return host.write ? host.write(host.context, slave, data, count) : 0;
}

FAKE_EXPORT int c_aa_i2c_read(int handle, std::uint16_t slave, int, std::uint16_t count, std::uint8_t* data) {
  if (!open_handle(handle)) return kNotOpen;
  if (host.readStatus != 0) return host.readStatus;
  return host.read ? host.read(host.context, slave, data, count) : 0;
}

#ifndef FAKE_I2C_WITHOUT_BUS_TIMEOUT
FAKE_EXPORT int c_aa_i2c_bus_timeout(int, std::uint16_t ms) {
  host.busTimeoutAsked = ms;
  return host.timeoutResult != 0 ? host.timeoutResult : ms;
}
#endif

FAKE_EXPORT const char* c_aa_status_string(int status) {
  switch (status) {
    case kNotOpen:
      return "handle not open";
    case -7:
      return "I2C bus error";
    default:
      return "unknown status";
  }
}

// The library's calls have the shapes the link declares for them.
static_assert(std::is_same_v<decltype(&c_aa_open), fnstand::i2c_host::OpenFn>);
static_assert(std::is_same_v<decltype(&c_aa_close), fnstand::i2c_host::CloseFn>);
static_assert(std::is_same_v<decltype(&c_aa_configure), fnstand::i2c_host::ConfigureFn>);
static_assert(std::is_same_v<decltype(&c_aa_target_power), fnstand::i2c_host::TargetPowerFn>);
static_assert(std::is_same_v<decltype(&c_aa_i2c_bitrate), fnstand::i2c_host::BitrateFn>);
static_assert(std::is_same_v<decltype(&c_aa_sleep_ms), fnstand::i2c_host::SleepFn>);
static_assert(std::is_same_v<decltype(&c_aa_i2c_write), fnstand::i2c_host::WriteFn>);
static_assert(std::is_same_v<decltype(&c_aa_i2c_read), fnstand::i2c_host::ReadFn>);
static_assert(std::is_same_v<decltype(&c_aa_status_string), fnstand::i2c_host::StatusStringFn>);

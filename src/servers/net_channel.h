// The one network channel that every server exchange holds while it talks. The exchange thread
// holds it for good and pauses its polling in idle waits; a window-side exchange joins it, waits
// politely until the thread is idle (or its limit passes), talks, and leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "base/text_out.h"
#include "servers/net_driver.h"

namespace fnstand {

class ServerLink;

class NetChannel {
 public:
  static constexpr std::uint32_t kNumber = 1;  // the only channel number
  static constexpr std::int32_t kNoLimit = -1;

  // Pauses sleep on `clock`; the reset writes its two lines to `log`. `drivers` is the driver
  // table to look the channel's driver up in.
  NetChannel(Clock& clock, TextOut& log, const NetDriver* drivers = kNetDrivers)
      : clock_(clock), log_(log), drivers_(drivers) {}
  NetChannel(const NetChannel&) = delete;
  NetChannel& operator=(const NetChannel&) = delete;

  // Every call refuses a channel number other than 1 with BadChannel.

  // Joins the channel; `held` is the caller's own flag (already set: nothing happens). The first
  // holder starts the driver; a later one waits until every other holder is idle, at most
  // `waitSeconds` (kNoLimit: for ever). ChannelReset when a reset interrupted that wait.
  ResultCode acquire(std::uint32_t channel, std::int32_t waitSeconds, bool& held);
  // Leaves the channel; nothing happens when `held` is clear.
  ResultCode release(std::uint32_t channel, bool& held);
  // Gives the link the operations of the channel's driver; ChannelError without a driver.
  ResultCode attach(std::uint32_t channel, ServerLink& link);
  // NetDriverNotFound without a driver; a driver without waitReady is always ready.
  ResultCode waitReady(std::uint32_t channel, std::uint32_t milliseconds);
  // Sleeps in one-second steps for at least `seconds`, then on while another holder is busy,
  // for `limitSeconds` more at most (kNoLimit: no end). ChannelReset when a reset interrupted it.
  ResultCode idleWait(std::uint32_t channel, std::uint32_t seconds, std::int32_t limitSeconds);
  // Lets every holder go: at least 5 s, then until nobody holds the channel. The caller must
  // have released its own hold first.
  ResultCode reset(std::uint32_t channel);

  std::uint32_t holders() const { return holders_.load(); }
  std::uint32_t idleWaiters() const { return idle_waiters_.load(); }
  bool resetting() const { return resetting_.load(); }
  // Empty until the first acquisition.
  std::string_view driverName() const;

 private:
  const NetDriver* driver() const;
  void drop_holder();

  Clock& clock_;
  TextOut& log_;
  const NetDriver* drivers_;
  std::mutex lock_;  // guards the first holder's driver start and the holder count's steps
  std::atomic<std::uint32_t> holders_{0};
  std::atomic<std::uint32_t> idle_waiters_{0};
  std::atomic<bool> resetting_{false};
  std::atomic<const char*> driver_name_{nullptr};
};

}  // namespace fnstand

/*
 * Shares one network channel by keeping two counts, the holders and the callers in an idle wait;
 * comparing them tells a newcomer whether another holder is busy. acquire raises the holder count,
 * then starts the driver or waits its turn; attach equips a link from that driver, and release
 * lowers the count. reset raises a flag that idle waits poll, then sleeps until the count is zero.
 */
#include "servers/net_channel.h"

#include <limits>

#include "servers/server_link.h"

namespace fnstand {

std::string_view NetChannel::driverName() const {
  const char* name = driver_name_.load();
  return name == nullptr ? std::string_view() : std::string_view(name);
}

// Looked up by the stored name on each call, so before the first acquire the empty name finds no
// row.
const NetDriver* NetChannel::driver() const {
  return findNetDriver(drivers_, driverName());
}

// The loop stops at zero, so a surplus call cannot wrap the unsigned count.
void NetChannel::drop_holder() {
  std::uint32_t n = holders_.load();
  while (n != 0 && !holders_.compare_exchange_weak(n, n - 1)) {
  }
}

ResultCode NetChannel::acquire(std::uint32_t channel, std::int32_t waitSeconds, bool& held) {
  if (channel != kNumber) return rc::BadChannel;
  if (held) return rc::Ok;
  std::unique_lock<std::mutex> guard(lock_);
  if (++holders_ == 1) {
    driver_name_.store(kEthernetDriverName.data());
    const NetDriver* d = driver();
    ResultCode r = rc::NetDriverNotFound;
    if (d != nullptr) r = d->init == nullptr ? rc::Ok : d->init();
    if (r != rc::Ok) {
      // Giving the count back lets the next caller be first again and retry the start.
      drop_holder();
      return r;
    }
    held = true;
    return rc::Ok;
  }
  const NetDriver* d = driver();
  if (d == nullptr) {
    drop_holder();
    return rc::NetDriverNotFound;
  }
  if (d->waitReady != nullptr) {
    const std::uint32_t ms = waitSeconds < 0 ? std::numeric_limits<std::uint32_t>::max()
                                             : static_cast<std::uint32_t>(waitSeconds) * 1000u;
    const ResultCode r = d->waitReady(ms);
    if (r != rc::Ok) {
      drop_holder();
      return r;
    }
  }
  // The idle wait can be endless; keeping the lock would block other acquire calls meanwhile.
  guard.unlock();
  // The newcomer counts itself among the idle while it waits, so the wait ends once every
  // other holder sits in an idle wait too.
  if (idleWait(channel, 0, waitSeconds) == rc::ChannelReset) {
    drop_holder();
    return rc::ChannelReset;
  }
  held = true;
  return rc::Ok;
}

ResultCode NetChannel::release(std::uint32_t channel, bool& held) {
  if (channel != kNumber) return rc::BadChannel;
  if (!held) return rc::Ok;
  held = false;
  drop_holder();
  return rc::Ok;
}

ResultCode NetChannel::attach(std::uint32_t channel, ServerLink& link) {
  if (channel != kNumber) return rc::BadChannel;
  const NetDriver* d = driver();
  if (d == nullptr || d->attach == nullptr) return rc::ChannelError;
  return d->attach(link);
}

ResultCode NetChannel::waitReady(std::uint32_t channel, std::uint32_t milliseconds) {
  if (channel != kNumber) return rc::BadChannel;
  const NetDriver* d = driver();
  if (d == nullptr) return rc::NetDriverNotFound;
  return d->waitReady == nullptr ? rc::Ok : d->waitReady(milliseconds);
}

ResultCode NetChannel::idleWait(std::uint32_t channel, std::uint32_t seconds, std::int32_t limitSeconds) {
  if (channel != kNumber) return rc::BadChannel;
  ++idle_waiters_;
  std::uint32_t left = seconds;
  std::int32_t limit = limitSeconds < 0 ? kNoLimit : limitSeconds;
  // A newcomer beside one busy holder sees 2 holders and 1 waiter and sleeps; once that holder
  // idles too, 2 > 2 fails and the wait ends. A limit of -1 is not counted down, so it never
  // reaches 0.
  while (!resetting_.load() && (left != 0 || (limit != 0 && holders_.load() > idle_waiters_.load()))) {
    clock_.sleep_ms(1000);
    if (left != 0) --left;
    if (limit > 0) --limit;
  }
  --idle_waiters_;
  return resetting_.load() ? rc::ChannelReset : rc::Ok;
}

ResultCode NetChannel::reset(std::uint32_t channel) {
  if (channel != kNumber) return rc::BadChannel;
  // While the flag is up, a newly started idle wait ends at once with ChannelReset.
  resetting_.store(true);
  log_.write("Wait Reset..\n");
  clock_.sleep_ms(5000);  // lets every idle wait see the flag and its holder let go
  while (holders_.load() != 0) clock_.sleep_ms(1000);
  log_.write("Reset Modem\n");
  resetting_.store(false);
  return rc::Ok;
}

}  // namespace fnstand

/*
 * Carries drive frames over an I2cBus, which is either the Linux i2c-dev node or the host
 * adapter's library. write() collects the pieces of a frame and sends them as one bus transaction
 * on the last piece; read() repeats a read transaction until the drive has something to say or the
 * time-out passes. Failures are kept in failure_ and turned into result codes by linkResultCode().
 * close() clears the collected bytes and forgets the bus time-out, and open() starts with it.
 */
#include "link/i2c_link.h"

#include <cstring>

#include "link/i2c_dev.h"
#include "link/i2c_host_library.h"

namespace fnstand {

I2cLink::I2cLink(TextOut& log, Clock& clock, std::unique_ptr<I2cBus> bus)
    : log_(&log), clock_(&clock), bus_(std::move(bus)) {}

// Records the failure and returns its code in one step, so the stored reason and the returned
// result always agree.
ResultCode I2cLink::fail(LinkFailure::Kind kind, int error, std::string text) {
  failure_ = {kind, error, 0, std::move(text)};
  return linkResultCode(failure_);
}

ResultCode I2cLink::open() {
  close();
  failure_ = {};
  if (!bus_) return fail(LinkFailure::Kind::Misuse, 0, "no I2C bus configured");
  if (!bus_->open(*log_, kSlaveAddress, failure_)) {
    // Whatever the failed open got hold of is let go, so the next "Подключить" starts clean.
    bus_->close();
    // A bus that gave no reason would leave kind None, which linkResultCode() maps to Ok, and the
    // failed open would look like a success.
    if (!failure_.failed()) failure_ = {LinkFailure::Kind::Misuse, 0, 0, "the I2C bus did not open"};
    return linkResultCode(failure_);
  }
  return rc::Ok;
}

void I2cLink::close() {
  fill_ = 0;
  // A newly opened bus does not know the earlier time-out, so the next read must set it again.
  busTimeoutSet_ = false;
  if (bus_) bus_->close();
}

ResultCode I2cLink::write(const std::uint8_t* bytes, std::size_t count, bool last) {
  if (!bus_ || !bus_->isOpen()) {
    // Drops the pieces collected so far; otherwise they would end up in front of the next frame.
    fill_ = 0;
    return fail(LinkFailure::Kind::Misuse, 0, "the I2C bus is not open");
  }
  // Compares with the room left instead of adding first, so a very large count cannot wrap around.
  // This check also keeps fill_ within the buffer, which the subtraction relies on.
  if (count > kFrameBufferSize - fill_) {
    const std::size_t frame = fill_ + count;
    fill_ = 0;
    log_->printf("error: a frame of %zu bytes does not fit the I2C frame buffer of %zu\n", frame,
                 kFrameBufferSize);
    return fail(LinkFailure::Kind::Misuse, 0,
                string_printf("a frame of %zu bytes does not fit the I2C frame buffer of %zu", frame,
                              kFrameBufferSize));
  }
  if (count > 0) std::memcpy(frame_.data() + fill_, bytes, count);
  fill_ += count;
  // A request with 10 data bytes arrives as pieces of 4, 10 and 2 and leaves as a single 16-byte
  // transaction.
  if (!last) return rc::Ok;

  const auto n = static_cast<std::uint16_t>(fill_);
  // Emptied before the transfer, so the next frame starts clean whether or not this one succeeds.
  fill_ = 0;
  const int written = bus_->write(kSlaveAddress, frame_.data(), n);
  if (written < 0) {
    const std::string status = bus_->statusText(written);
    log_->printf("error write: %s\n", status.c_str());
    return fail(LinkFailure::Kind::OsError, 0, "write: " + status);
  }
  if (written == 0) {
    log_->write("error: no bytes written\n");
    log_->write("  are you sure you have the right slave address?\n");
    return fail(LinkFailure::Kind::TimeOut, 0, "write: the slave took no bytes");
  }
  if (written < n) {
    log_->write("error: only a partial number of bytes written\n");
    log_->printf("  (%d) instead of full (%d)\n", written, static_cast<int>(n));
    return fail(LinkFailure::Kind::OsError, 0,
                string_printf("write: %d of %d bytes", written, static_cast<int>(n)));
  }
  return rc::Ok;
}

ResultCode I2cLink::read(std::uint8_t* bytes, std::size_t count, bool) {
  if (!bus_ || !bus_->isOpen()) return fail(LinkFailure::Kind::Misuse, 0, "the I2C bus is not open");
  // One read transaction carries at most a 16-bit count; an answer piece is never near it.
  if (count == 0 || count > 0xFFFF) return fail(LinkFailure::Kind::Misuse, 0, "bad I2C read size");
  // The time-out is passed to the bus only on the first read after opening and when it has
  // changed, not on every read.
  if (!busTimeoutSet_ || timeout_ != busTimeout_) {
    const int set = bus_->setBusTimeout(static_cast<std::uint16_t>(timeout_));
    log_->printf("Bus lock timeout set to %d ms\n", set);
    busTimeout_ = timeout_;
    busTimeoutSet_ = true;
  }

  const auto n = static_cast<std::uint16_t>(count);
  Stopwatch watch(*clock_);
  watch.start();
  // The loop reads at least once, whatever the time-out. Only 0 is asked again; a negative status
  // or any number of bytes ends it.
  int got = 0;
  // The drive answers a read with nothing until its answer is ready.
  do {
    got = bus_->read(kSlaveAddress, bytes, n);
  } while (got == 0 && watch.elapsed() < timeout_);

  if (got < 0) {
    const std::string status = bus_->statusText(got);
    log_->printf("error read: %s\n", status.c_str());
    return fail(LinkFailure::Kind::OsError, 0, "read: " + status);
  }
  if (got == 0) {
    log_->printf("error: no bytes read timeout %u ms\n", timeout_);
    log_->write("  are you sure you have the right slave address?\n");
    return fail(LinkFailure::Kind::TimeOut, 0, string_printf("no answer within %u ms", timeout_));
  }
  // A short read is a failure and is not continued, because the caller is promised exactly `count`
  // bytes.
  if (got < n) {
    log_->write("error: only a partial number of bytes read\n");
    log_->printf("  (%d) instead of full (%d)\n", got, static_cast<int>(n));
    return fail(LinkFailure::Kind::OsError, 0,
                string_printf("read: %d of %d bytes", got, static_cast<int>(n)));
  }
  return rc::Ok;
}

// Any way other than I2cDev selects the host adapter's library. Nothing is opened here; a wrong
// path shows up only when the link is opened.
std::unique_ptr<I2cBus> makeI2cBus(const I2cConfig& config) {
  if (config.way == I2cConfig::Way::I2cDev) return makeI2cDevBus(config.bus, realI2cDevCalls());
  return makeHostLibraryBus(config.library);
}

}  // namespace fnstand

/*
 * Puts one replaceable transport behind a fixed connection object and remembers how its last
 * exchanges ended. Each DriveLink operation forwards to the installed transport, or fails as
 * misuse when there is none, and leaves the reason of a failure in failure_. The drive status is
 * kept apart in FnLastStatus under a mutex of its own, so it can be read without holding the drive
 * mutex.
 */
#include "link/drive_link.h"

#include <limits>

namespace fnstand {

// Returns a copy made under the lock, so status and error data belong to the same exchange.
FnStatusRecord FnLastStatus::get(StatusSlot slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot == StatusSlot::Current ? current_ : lastFailure_;
}

void FnLastStatus::clear(StatusSlot slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  (slot == StatusSlot::Current ? current_ : lastFailure_) = FnStatusRecord{};
}

void FnLastStatus::setQuiet(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  quiet_ = on;
}

void FnLastStatus::setForced(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  forced_ = on;
}

bool FnLastStatus::quiet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quiet_;
}

bool FnLastStatus::forced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forced_;
}

// Status 5 followed by 0 leaves 0 in the current slot and 5 in the failure slot. The quiet and
// forced flags are not consulted here; the caller has to weigh them first.
void FnLastStatus::record(FnStatusRecord status) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = status;
  if (status.status != 0) lastFailure_ = status;
}

DriveLink::DriveLink(TextOut& log, Clock& clock) : log_(&log), clock_(&clock) {}

// A null link is allowed and leaves the connection without a transport.
void DriveLink::setLink(std::unique_ptr<FnLink> link, TransportKind kind) {
  if (link_) link_->close();
  link_ = std::move(link);
  kind_ = kind;
  ++generation_;
  if (link_) link_->setTimeout(timeout_);
}

namespace {

LinkFailure noTransport() {
  return {LinkFailure::Kind::Misuse, 0, 0, "no transport installed"};
}

}  // namespace

// The transport's own code stands (the adapter board has codes of its own); its failure is kept.
ResultCode DriveLink::track(ResultCode r) {
  if (r != rc::Ok) failure_ = link_->failure();
  return r;
}

ResultCode DriveLink::fail(LinkFailure failure, bool lengthReported) {
  failure_ = std::move(failure);
  return linkResultCode(failure_, lengthReported);
}

ResultCode DriveLink::open() {
  if (!link_) return fail(noTransport());
  // Counted before the attempt, so a failed open starts a new generation too.
  ++generation_;
  failure_ = LinkFailure{};
  return track(link_->open());
}

ResultCode DriveLink::write(const std::uint8_t* bytes, std::size_t count, bool last) {
  return link_ ? track(link_->write(bytes, count, last)) : fail(noTransport());
}

ResultCode DriveLink::read(std::uint8_t* bytes, std::size_t count, bool first) {
  return link_ ? track(link_->read(bytes, count, first)) : fail(noTransport());
}

void DriveLink::discardInput() {
  if (link_) link_->discardInput();
}

void DriveLink::close() {
  if (link_) link_->close();
}

void DriveLink::setTimeout(std::uint32_t ms) {
  // Stored even without a transport; setLink() hands it to the next one.
  timeout_ = ms == 0 ? kDefaultTimeoutMs : ms;
  if (link_) link_->setTimeout(timeout_);
}

// Without a transport the size check passes and the write reports the missing link (450).
std::size_t DriveLink::maxFrameSize() const {
  return link_ ? link_->maxFrameSize() : std::numeric_limits<std::size_t>::max();
}

}  // namespace fnstand

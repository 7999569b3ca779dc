/*
 * Runs jobs one at a time on a single thread: start() hands a job over under the mutex and loop()
 * runs it unlocked. busy_ stays set until the job has returned, although job_ empties as soon as
 * the loop takes it.
 */
#include "app/worker.h"

namespace fnstand {

// thread_ is the last member, so the mutex, the flags and the condition variable exist before
// loop() uses them.
ReportProcess::ReportProcess() : thread_([this] { loop(); }) {}

ReportProcess::~ReportProcess() {
  stop();
}

bool ReportProcess::start(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ || quit_ || !job) return false;
    job_ = std::move(job);
    busy_ = true;
  }
  cv_.notify_all();
  return true;
}

bool ReportProcess::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void ReportProcess::setOnIdle(std::function<void()> onIdle) {
  std::lock_guard<std::mutex> lock(mutex_);
  onIdle_ = std::move(onIdle);
}

void ReportProcess::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  stopping_ = true;
  cv_.notify_all();
  // The id check covers a stop() made from within a job, since a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ReportProcess::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return quit_ || job_; });
    // job_ is tested rather than quit_, so a job accepted before stop() still runs.
    if (!job_) return;  // quit with nothing to do
    Job job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    job(stopping_);
    job = nullptr;  // its captures go before the window hears the job is over
    lock.lock();
    busy_ = false;
    std::function<void()> onIdle = onIdle_;
    lock.unlock();
    if (onIdle) onIdle();
    lock.lock();
  }
}

}  // namespace fnstand

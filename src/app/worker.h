// ReportProcess: the worker thread of the long jobs (archive reads, reports, file exports, the
// ISM request, the key update, server pings). One thread, one job at a time: a request while a
// job runs is refused, never queued and never run beside it. A job gets only the inputs the
// window collected before it started; it reports through the output channels and a QueuedUi.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace fnstand {

class ReportProcess {
 public:
  // `stopping` turns true when the program ends; a long loop checks it between drive commands.
  using Job = std::function<void(const std::atomic<bool>& stopping)>;

  // The thread starts at once and waits for its first job.
  ReportProcess();
  ~ReportProcess();
  ReportProcess(const ReportProcess&) = delete;
  ReportProcess& operator=(const ReportProcess&) = delete;

  // False (and the job dropped) while another job runs or after stop().
  bool start(Job job);
  bool busy() const;
  // Called on the worker thread after each job, once busy() is false again.
  void setOnIdle(std::function<void()> onIdle);
  // Asks the running job to stop, waits for it and ends the thread. Idempotent.
  void stop();

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Job job_;
  bool busy_ = false;
  bool quit_ = false;
  std::atomic<bool> stopping_{false};
  std::function<void()> onIdle_;
  std::thread thread_;
};

}  // namespace fnstand

// Calls waiting for the window thread. Worker jobs never touch the window: they post what the
// window must do (a message box, a field update, the progress bar) here, and the front end runs
// the calls on its own thread: the Qt window from its event loop, fnstand-cli and tests by
// calling drain(). A question or dialog from a job waits for its answer; closing the queue
// answers every waiting call with "cancelled" so a stopping worker is never stuck.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/ui.h"

namespace fnstand {

class WindowQueue {
 public:
  using Call = std::function<void(Ui&)>;

  // Dropped when the queue is closed.
  void post(Call call);
  // Runs `call` on the window thread and waits for it. False when the queue closed first (the
  // call may then never run).
  bool callAndWait(Call call);
  // Runs every call posted so far; returns how many ran. Window thread only.
  std::size_t drain(Ui& ui);
  // Waits until something is posted, the queue is closed or the time is up.
  void waitForCalls(std::chrono::milliseconds limit);
  bool empty() const;
  // Optional: told (on the posting thread) that a call is waiting, so an event loop can wake.
  void setWakeUp(std::function<void()> wake);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Call> calls_;
  std::function<void()> wake_;
  bool closed_ = false;
};

// A Ui for worker jobs: every call goes through the queue to the window thread.
class QueuedUi final : public Ui {
 public:
  explicit QueuedUi(WindowQueue& queue) : queue_(&queue) {}
  void messageBox(std::string_view title, std::string_view text, BoxIcon icon) override;
  bool askYesNo(std::string_view title, std::string_view text) override;
  bool openFileDialog(const FileDialog& dialog, std::string& path) override;
  bool saveFileDialog(const FileDialog& dialog, std::string& path) override;
  bool folderDialog(std::string_view prompt, std::string& path) override;
  void selectPage(std::string_view notebook, int index) override;
  void setProgress(int percent) override;
  void setClipboard(std::string_view text) override;
  void setTitle(std::string_view title) override;

 private:
  bool fileDialog(bool save, const FileDialog& dialog, std::string& path);
  WindowQueue* queue_;
};

}  // namespace fnstand

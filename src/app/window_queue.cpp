/*
 * Hands work from worker jobs to the window thread through one locked deque. QueuedUi turns a Ui
 * call into a closure: notices go through post() and return at once, while questions and dialogs
 * go through callAndWait() and block until drain() has run them. The mutex guards the deque, the
 * closed flag and the wake callback, and is released before a call or the callback runs.
 */
#include "app/window_queue.h"

#include <string>

namespace fnstand {

void WindowQueue::post(Call call) {
  // Copied under the lock but run after it, so a callback that comes back to the queue does not
  // deadlock on the non-recursive mutex.
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    calls_.push_back(std::move(call));
    wake = wake_;
  }
  // waitForCalls() and callAndWait() sleep on this same variable; waking a single thread could
  // pick one whose condition still fails.
  cv_.notify_all();
  if (wake) wake();
}

// Must not be called on the window thread, which would then wait for a call that only it can
// drain.
bool WindowQueue::callAndWait(Call call) {
  // The call may refer to the waiting thread's locals: once the waiter gives up (queue closed)
  // the call must not start, and once it started the waiter stays until it ends.
  struct State {
    bool started = false;
    bool done = false;
  };
  // Shared, because the closure can outlive this frame: after close() the waiter returns while a
  // batch taken by drain() may still hold the closure.
  auto state = std::make_shared<State>();
  post([this, state, call = std::move(call)](Ui& ui) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      state->started = true;
    }
    call(ui);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state->done = true;
    }
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return state->done || (closed_ && !state->started); });
  return state->done;
}

std::size_t WindowQueue::drain(Ui& ui) {
  std::deque<Call> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping lets the calls run unlocked; what they post meanwhile waits for the next drain.
    // close() empties only the deque, so plain posts already in the batch still run.
    batch.swap(calls_);
  }
  for (Call& call : batch) call(ui);
  return batch.size();
}

void WindowQueue::waitForCalls(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return !calls_.empty() || closed_; });
}

bool WindowQueue::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.empty();
}

void WindowQueue::setWakeUp(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

void WindowQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    calls_.clear();
  }
  cv_.notify_all();
}

bool WindowQueue::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void QueuedUi::messageBox(std::string_view title, std::string_view text, BoxIcon icon) {
  // The texts are copied because the caller goes on at once and its views may be gone when the box
  // is shown.
  queue_->post([t = std::string(title), x = std::string(text), icon](Ui& ui) { ui.messageBox(t, x, icon); });
}

bool QueuedUi::askYesNo(std::string_view title, std::string_view text) {
  // Owned by the waiting thread; the call only runs while that thread waits for it.
  bool yes = false;
  const bool ran = queue_->callAndWait(
      [&yes, t = std::string(title), x = std::string(text)](Ui& ui) { yes = ui.askYesNo(t, x); });
  // A closed queue counts as No.
  return ran && yes;
}

bool QueuedUi::fileDialog(bool save, const FileDialog& dialog, std::string& path) {
  bool chosen = false;
  // The dialog works on a copy, so a cancelled dialog or a closed queue leaves `path` as it was.
  std::string answer = path;
  const std::string filter(dialog.filter), name(dialog.defaultName);
  const bool ran = queue_->callAndWait([&, save](Ui& ui) {
    const FileDialog d{filter, name};
    chosen = save ? ui.saveFileDialog(d, answer) : ui.openFileDialog(d, answer);
  });
  if (!ran || !chosen) return false;
  path = std::move(answer);
  return true;
}

bool QueuedUi::openFileDialog(const FileDialog& dialog, std::string& path) {
  return fileDialog(false, dialog, path);
}

bool QueuedUi::saveFileDialog(const FileDialog& dialog, std::string& path) {
  return fileDialog(true, dialog, path);
}

bool QueuedUi::folderDialog(std::string_view prompt, std::string& path) {
  bool chosen = false;
  std::string answer = path;
  const bool ran =
      queue_->callAndWait([&, p = std::string(prompt)](Ui& ui) { chosen = ui.folderDialog(p, answer); });
  if (!ran || !chosen) return false;
  path = std::move(answer);
  return true;
}

void QueuedUi::selectPage(std::string_view notebook, int index) {
  queue_->post([n = std::string(notebook), index](Ui& ui) { ui.selectPage(n, index); });
}

void QueuedUi::setProgress(int percent) {
  queue_->post([percent](Ui& ui) { ui.setProgress(percent); });
}

void QueuedUi::setClipboard(std::string_view text) {
  queue_->post([x = std::string(text)](Ui& ui) { ui.setClipboard(x); });
}

void QueuedUi::setTitle(std::string_view title) {
  queue_->post([x = std::string(title)](Ui& ui) { ui.setTitle(x); });
}

}  // namespace fnstand

/*
 * Checks that a window runs one background job at a time and that the job reaches the window
 * through a queue. startJob gives the callable to the context's worker; inside it a QueuedUi turns
 * each call into a queue entry, which runUntilIdle executes on the test's own thread. A question
 * blocks the job until it is answered or the queue closes, and the stopping flag then tells the
 * job to end.
 */
#include "app/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "app/window_queue.h"
#include "base/cp1251.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::FakeClock;

// Records the thread every call arrives on.
class ThreadCheckingUi : public ScriptedUi {
 public:
  // Notes the thread first, then passes the call on, so scripted answers and recorded boxes work
  // as usual.
  void messageBox(std::string_view title, std::string_view text, BoxIcon icon) override {
    threads.push_back(std::this_thread::get_id());
    ScriptedUi::messageBox(title, text, icon);
  }
  bool askYesNo(std::string_view title, std::string_view text) override {
    threads.push_back(std::this_thread::get_id());
    return ScriptedUi::askYesNo(title, text);
  }
  bool openFileDialog(const FileDialog& dialog, std::string& path) override {
    threads.push_back(std::this_thread::get_id());
    return ScriptedUi::openFileDialog(dialog, path);
  }
  void setProgress(int percent) override {
    threads.push_back(std::this_thread::get_id());
    ScriptedUi::setProgress(percent);
  }
  std::vector<std::thread::id> threads;
};

class Worker : public ::testing::Test {
 protected:
  FakeClock clock_;
  WindowModel model_{clock_, "/nonexistent"};
  // Refers into model_, so it must be declared after it.
  Context& ctx_ = model_.context();
};

TEST_F(Worker, RefusesASecondJobWhileOneRuns) {
  std::promise<void> release;
  // A shared future can be waited on repeatedly: the first job blocks on it, and the later one
  // passes straight through once the value is set.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, most{0}, runs{0};
  // running counts the jobs inside at this moment and most keeps the peak, so an overlap would
  // leave 2 there.
  auto job = [&](const std::atomic<bool>&) {
    const int now = ++running;
    if (now > most) most = now;
    released.wait();
    ++runs;
    --running;
  };
  ScriptedUi ui;
  ASSERT_TRUE(startJob(ctx_, ui, job));
  EXPECT_TRUE(ctx_.worker.busy());
  EXPECT_FALSE(startJob(ctx_, ui, job));
  // Asking the worker directly is refused silently; the warning comes from startJob, hence one box
  // for two refusals.
  EXPECT_FALSE(ctx_.worker.start(job));
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].title, "Внимание"_cpv);
  EXPECT_EQ(ui.boxes()[0].icon, BoxIcon::Warning);
  // Must come before runUntilIdle, since the job cannot finish while it waits for this value.
  release.set_value();
  model_.runUntilIdle(ui);
  EXPECT_FALSE(ctx_.worker.busy());
  EXPECT_EQ(runs, 1);  // the refused job was dropped, not queued
  ASSERT_TRUE(startJob(ctx_, ui, job));
  model_.runUntilIdle(ui);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(most, 1);
}

TEST_F(Worker, JobReachesTheWindowOnlyThroughTheQueue) {
  ThreadCheckingUi ui;
  ui.answer(true);
  ui.choose("/tmp/archive.crpt");
  std::atomic<bool> answer{false};
  std::string chosen;
  // Inputs are collected on the window thread before the job starts.
  const std::string input = model_.fields().text("EditPort");
  // input is copied into the job, so the worker never reads the fields. The other variables are
  // captured by reference and are checked only after runUntilIdle.
  ASSERT_TRUE(startJob(ctx_, ui, [&, input](const std::atomic<bool>&) {
    QueuedUi wui(ctx_.windowQueue);
    wui.setProgress(50);
    answer = wui.askYesNo("Внимание"_cpv, input);
    std::string path;
    if (wui.openFileDialog({"*.crpt|*.crpt", ""}, path)) chosen = path;
    wui.messageBox("Ошибка"_cpv, "done", BoxIcon::Error);
    // The result goes back as a call too: only the window thread touches the fields.
    ctx_.windowQueue.post([this](Ui&) { model_.fields().setLabel("LabelErrCM", "ok", Colour::Green); });
  }));
  model_.runUntilIdle(ui);
  EXPECT_TRUE(answer);
  EXPECT_EQ(chosen, "/tmp/archive.crpt");
  ASSERT_EQ(ui.questions().size(), 1u);
  EXPECT_EQ(ui.questions()[0].text, "7902");
  EXPECT_EQ(ui.progress(), std::vector<int>{50});
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "done");
  EXPECT_EQ(model_.fields().text("LabelErrCM"), "ok");
  // Progress, question, file dialog and message box make four; the posted label change does not
  // call the ui.
  ASSERT_EQ(ui.threads.size(), 4u);
  for (const auto id : ui.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(WorkerStop, EndsWhileAJobWaitsForAnAnswer) {
  FakeClock clock;
  // Starts at -1 so that a question never answered differs from one answered "no", which gives 0.
  std::atomic<int> answered{-1};
  std::atomic<bool> sawStop{false};
  {
    // The inner scope is the point of the test: leaving it destroys the model while the job is
    // still blocked in its question.
    WindowModel model(clock, "/nonexistent");
    Context& ctx = model.context();
    ScriptedUi ui;
    ASSERT_TRUE(startJob(ctx, ui, [&](const std::atomic<bool>& stopping) {
      QueuedUi wui(ctx.windowQueue);
      answered = wui.askYesNo("Внимание"_cpv, "?") ? 1 : 0;
      while (!stopping) std::this_thread::yield();
      // Reached only after the flag is set, so it proves that the job itself saw the stop.
      sawStop = true;
    }));
    while (ctx.windowQueue.empty()) ctx.windowQueue.waitForCalls(std::chrono::milliseconds(50));
    // Nobody drains: closing the window must still end the job and join the thread.
  }
  // Both values can be read here because the model's destruction has already joined the thread.
  EXPECT_EQ(answered, 0);
  EXPECT_TRUE(sawStop);
}

// Stopping needs no earlier start, can be repeated, and is final: later jobs are turned away.
TEST(WorkerStop, RefusesJobsAfterStopAndStopsTwice) {
  ReportProcess worker;
  worker.stop();
  EXPECT_FALSE(worker.start([](const std::atomic<bool>&) {}));
  EXPECT_FALSE(worker.busy());
  worker.stop();
}

// Closing discards the call already waiting as well as later ones, so ran stays 0.
TEST(WindowQueueTest, ClosedQueueDropsCallsAndReleasesWaiters) {
  WindowQueue queue;
  int ran = 0;
  queue.post([&](Ui&) { ++ran; });
  queue.close();
  queue.post([&](Ui&) { ++ran; });
  ScriptedUi ui;
  EXPECT_EQ(queue.drain(ui), 0u);
  // Returns false at once; waiting for a drain here would hang the test.
  EXPECT_FALSE(queue.callAndWait([&](Ui&) { ++ran; }));
  EXPECT_EQ(ran, 0);
  QueuedUi wui(queue);
  std::string path = "kept";
  EXPECT_FALSE(wui.openFileDialog({"", ""}, path));
  // A refused dialog leaves the caller's path as it was.
  EXPECT_EQ(path, "kept");
}

}  // namespace
}  // namespace fnstand

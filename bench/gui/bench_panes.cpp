// The window's log pane under the trace's load, on the real widgets (offscreen unless a display
// is chosen): the flush of 10,000 pending lines into the memo with the frame it paints (one
// frame is 16 ms), and the longest stall of the event loop while another thread traces a burst
// of 100,000 lines (goal 50 ms), measured by a 1 ms timer's lateness. Then the window's cold
// start: a new fnstand process until its --ready file says the panes show their text.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"
#include "main_window.h"

extern char** environ;

using namespace fnstand;
using namespace fnstand::gui;

namespace {

// A trace line of the length the frame dumps have.
void trace_line(TextOut& log, int i) {
  log.printf("MsgResponse 04 1A 00 00 %08X 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 3A 7F\n",
             static_cast<unsigned>(i));
}

struct Flush {
  double total_ms = 0;
  double channels_ms = 0;  // the channels into the pane texts (and the memo's pending text)
  double memo_ms = 0;      // the pending text into the memo
  double paint_ms = 0;     // the frame
};

Flush flush_10000(MainWindow& w, QPlainTextEdit* memo) {
  Context& ctx = w.model().context();
  for (int i = 0; i < 10000; ++i) trace_line(ctx.output.log(), i);
  Flush f;
  QElapsedTimer t;
  t.start();
  w.model().timer2();
  f.channels_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  w.handleTimer2();  // nothing left to flush: the memo takes what its pane collected
  f.memo_ms = static_cast<double>(t.nsecsElapsed()) / 1e6 - f.channels_ms;
  memo->viewport()->repaint();
  f.total_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  f.paint_ms = f.total_ms - f.channels_ms - f.memo_ms;
  return f;
}

struct Stall {
  double longest_ms = 0;
  double burst_ms = 0;
  int ticks = 0;
};

Stall burst_100000(MainWindow& w) {
  Context& ctx = w.model().context();
  Stall s;
  std::atomic<bool> done{false};
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    s.longest_ms = std::max(s.longest_ms, static_cast<double>(now - last) / 1e6);
    last = now;
    ++s.ticks;
  });
  // The window's one-second flush, as Timer2 runs it.
  QTimer flush;
  flush.setInterval(1000);
  QObject::connect(&flush, &QTimer::timeout, &w, &MainWindow::handleTimer2);
  tick.start();
  flush.start();
  std::thread writer([&] {
    for (int i = 0; i < 100000; ++i) trace_line(ctx.output.log(), i);
    done = true;
  });
  // Until the burst is written and two flushes have shown it.
  QEventLoop loop;
  int after = 0;
  QObject::connect(&flush, &QTimer::timeout, [&] {
    if (done && ++after == 2) loop.quit();
  });
  const qint64 start = clock.nsecsElapsed();
  loop.exec();
  writer.join();
  s.burst_ms = static_cast<double>(clock.nsecsElapsed() - start) / 1e6;
  return s;
}

double window_cold_start() {
  QTemporaryDir dir;
  const std::string ready = (dir.path() + "/ready").toStdString();
  std::string path = FNSTAND_WINDOW_PATH, workdir = dir.path().toStdString();
  std::vector<char*> argv = {path.data(),
                             const_cast<char*>("--workdir"),
                             workdir.data(),
                             const_cast<char*>("--ready"),
                             const_cast<char*>(ready.c_str()),
                             nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  double ms = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    if (::access(ready.c_str(), F_OK) == 0) {
      ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000;
      break;
    }
    ::usleep(200);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  MainWindow w(real_clock(), dir.path().toStdString());
  w.start();
  w.show();
  QPlainTextEdit* memo = findMemo(&w, "MemoLog");
  if (!memo) return 1;
  // The log's "не сбрасывать лог" is off here, so the pane keeps its 10,000-line limit.
  w.model().context().output.setKeepLog(false);
  w.handleTimer2();

  Flush flushes[5];
  for (Flush& f : flushes) f = flush_10000(w, memo);
  std::sort(std::begin(flushes), std::end(flushes),
            [](const Flush& a, const Flush& b) { return a.total_ms < b.total_ms; });
  const Flush& m = flushes[2];
  std::printf(
      "flush of 10,000 pending log lines into the memo and its frame: median %.1f ms (channels %.1f, "
      "memo %.1f, paint %.1f), worst %.1f ms (goal 16 ms)\n",
      m.total_ms, m.channels_ms, m.memo_ms, m.paint_ms, flushes[4].total_ms);
  std::printf("log memo after them: %d lines (the pane keeps at most 10,000)\n", memo->blockCount());

  const Stall s = burst_100000(w);
  std::printf(
      "100,000-line burst from another thread: longest event-loop stall %.1f ms (goal 50 ms), %d ticks of "
      "1 ms in %.0f ms\n",
      s.longest_ms, s.ticks, s.burst_ms);
  std::printf("window cold start to its panes shown (--ready): %.0f ms\n", window_cold_start());
  return 0;
}

// The window's log pane under the trace's load, on the real widgets (offscreen unless a display
// is chosen): the flush of 10,000 pending lines into the memo, which takes them a slice per turn
// of the event loop (its longest turn against one frame, 16 ms, and the time until every line
// is in and painted), and the longest stall of the event loop while another thread traces a
// burst of 100,000 lines (goal 50 ms), measured by a 1 ms timer's lateness, with the pane's
// 10,000-line limit and with the whole log kept. Then the window's cold start: a new fnstand
// process until its --ready file says the panes show their text.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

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
  double total_ms = 0;         // until the memo shows every line and has painted its frame
  double channels_ms = 0;      // the channels into the pane texts (and the memo's pending text)
  double longest_turn_ms = 0;  // the longest turn of the event loop meanwhile (one frame is 16 ms)
  int turns = 0;
};

Flush flush_10000(MainWindow& w, QPlainTextEdit* memo) {
  Context& ctx = w.model().context();
  for (int i = 0; i < 10000; ++i) trace_line(ctx.output.log(), i);
  Flush f;
  QElapsedTimer t;
  t.start();
  w.model().timer2();
  f.channels_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  w.handleTimer2();  // nothing left to flush: the memo takes its first slice of what its pane collected
  qint64 turnEnd = t.nsecsElapsed();
  f.longest_turn_ms = static_cast<double>(turnEnd) / 1e6;
  f.turns = 1;
  // A slice per turn: the rest, with the paints and whatever else the loop has to do between them.
  while (w.panesBehind()) {
    QCoreApplication::processEvents();
    const qint64 now = t.nsecsElapsed();
    f.longest_turn_ms = std::max(f.longest_turn_ms, static_cast<double>(now - turnEnd) / 1e6);
    turnEnd = now;
    ++f.turns;
  }
  memo->viewport()->repaint();
  const qint64 now = t.nsecsElapsed();
  f.longest_turn_ms = std::max(f.longest_turn_ms, static_cast<double>(now - turnEnd) / 1e6);
  f.total_ms = static_cast<double>(now) / 1e6;
  return f;
}

struct Stall {
  double longest_ms = 0;
  double burst_ms = 0;
  int ticks = 0;
  double channels_ms = 0;  // the longest flush of the channels into the pane texts
  double slice_ms = 0;     // the longest first slice into the memo after it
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
  // The window's one-second flush, as its Timer2 runs it (stopped here), in its two parts.
  QTimer flush;
  flush.setInterval(1000);
  QObject::connect(&flush, &QTimer::timeout, &w, [&] {
    QElapsedTimer t;
    t.start();
    w.model().timer2();
    const qint64 channels = t.nsecsElapsed();
    w.handleTimer2();
    s.channels_ms = std::max(s.channels_ms, static_cast<double>(channels) / 1e6);
    s.slice_ms = std::max(s.slice_ms, static_cast<double>(t.nsecsElapsed() - channels) / 1e6);
  });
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
  // The log's page in front, so that its frames are painted.
  for (QWidget* page = memo; page && page->parentWidget(); page = page->parentWidget())
    if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget()))
      tabs->setCurrentWidget(page);
  QCoreApplication::processEvents();
  if (!memo->isVisible()) std::printf("the log memo is not shown: no frames painted\n");
  // The log's "не сбрасывать лог" is off here, so the pane keeps its 10,000-line limit.
  w.model().context().output.setKeepLog(false);
  w.handleTimer2();

  constexpr int kRuns = 7;
  Flush flushes[kRuns];
  for (Flush& f : flushes) f = flush_10000(w, memo);
  auto median_and_worst = [&](double Flush::*figure) {
    std::vector<double> v;
    for (const Flush& f : flushes) v.push_back(f.*figure);
    std::sort(v.begin(), v.end());
    return std::pair<double, double>(v[v.size() / 2], v.back());
  };
  const auto turn = median_and_worst(&Flush::longest_turn_ms);
  const auto total = median_and_worst(&Flush::total_ms);
  const auto channels = median_and_worst(&Flush::channels_ms);
  std::printf(
      "flush of 10,000 pending log lines, %d runs: longest turn of the event loop median %.1f ms, "
      "worst %.1f ms (goal 16 ms); all lines in the memo and painted after median %.1f ms, "
      "worst %.1f ms, in %d turns (channels median %.1f ms)\n",
      kRuns, turn.first, turn.second, total.first, total.second, flushes[0].turns, channels.first);
  std::printf("log memo after them: %d lines (the pane keeps at most 10,000)\n", memo->blockCount());

  if (auto* timer2 = w.findChild<QTimer*>(QStringLiteral("Timer2"))) timer2->stop();
  // The default keeps the whole log: every line of the burst goes into the memo.
  for (const bool keep : {false, true}) {
    w.model().context().output.setKeepLog(keep);
    constexpr int kBursts = 3;
    std::vector<Stall> bursts;
    for (int i = 0; i < kBursts; ++i) bursts.push_back(burst_100000(w));
    std::sort(bursts.begin(), bursts.end(),
              [](const Stall& a, const Stall& b) { return a.longest_ms < b.longest_ms; });
    std::printf(
        "100,000-line burst from another thread, %s, %d runs: longest event-loop stall median %.1f ms, worst "
        "%.1f ms (goal 50 ms); %d ticks of 1 ms in %.0f ms, longest flush of the channels %.1f ms and "
        "first slice after it %.1f ms (median run)\n",
        keep ? "whole log kept" : "pane of 10,000 lines", kBursts, bursts[kBursts / 2].longest_ms,
        bursts.back().longest_ms, bursts[kBursts / 2].ticks, bursts[kBursts / 2].burst_ms,
        bursts[kBursts / 2].channels_ms, bursts[kBursts / 2].slice_ms);
    std::printf("log memo after them: %d lines\n", memo->blockCount());
  }
  std::printf("window cold start to its panes shown (--ready): %.0f ms\n", window_cold_start());
  return 0;
}

// One second of heavy trace as the exchange thread produces it: 10,000 frame-trace lines written
// piece by piece into the log channel from a second thread, then moved into a pane by one flush
// (the window's one-second timer). The window must take this without stalling, so the figure to
// watch is the flush: the time the window thread spends per second of trace.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>

#include "output/output.h"
#include "output/pane.h"

namespace {

constexpr int kLinesPerSecond = 10000;

// The four pieces of a request header line, then a 32-byte hex row: two log lines per frame.
void write_frames(fnstand::LogChannel& log, int lines) {
  for (int i = 0; i < lines / 2; ++i) {
    log.write("MsgSend ");
    log.printf("mst %x ", 4);
    log.printf("len %u ", 33u);
    log.printf("cmd %x \n", 0x46);
    log.write(
        "Out [32] 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e "
        "1f "
        "20\n");
  }
}

void BM_TraceSecondWritten(benchmark::State& state) {
  fnstand::Output output;
  fnstand::RecordingPane pane;
  output.setPanes(&pane, nullptr, nullptr);
  for (auto _ : state) {
    std::thread writer([&] { write_frames(output.log(), kLinesPerSecond); });
    writer.join();
    state.PauseTiming();
    output.flush();
    pane.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerSecond);
}
BENCHMARK(BM_TraceSecondWritten)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TraceSecondFlushed(benchmark::State& state) {
  fnstand::Output output;
  fnstand::RecordingPane pane;
  output.setPanes(&pane, nullptr, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    write_frames(output.log(), kLinesPerSecond);
    pane.clear();
    state.ResumeTiming();
    output.flush();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerSecond);
}
BENCHMARK(BM_TraceSecondFlushed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

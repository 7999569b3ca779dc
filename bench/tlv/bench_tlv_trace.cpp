// Tracing a 64 KB TLV file of receipt documents (trace_documents, the TLV file view): once into
// a receiver that only counts the text, once into a string, to separate the trace's own cost
// from the cost of keeping its text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/cp1251.h"
#include "base/text_out.h"
#include "tlv/tlv.h"
#include "tlv/trace.h"

using namespace fnstand;

namespace {

// Drops the text and keeps two totals, which are never reset: they grow over all iterations of a
// run.
class CountingOut final : public TextOut {
 public:
  void write(std::string_view piece) override {
    bytes += piece.size();
    ++pieces;
  }
  std::uint64_t bytes = 0;
  std::uint64_t pieces = 0;
};

// One receipt of four items, the way the receipt operations write it.
bool put_receipt(TlvWriter& top, std::uint32_t number) {
  // The document is written through doc and each item through its own writer, which must be closed
  // before doc goes on. The result tells only whether the container could be opened and closed.
  TlvWriter doc;
  if (top.begin_stlv(3, 2048, doc) != rc::Ok) return false;
  doc.put_ascii(1048, "ООО \"Ромашка\""_cpv, 256);
  doc.put_ascii(1018, "7712345678  ", 12);
  doc.put_time(1012, {2021, 11, 18, 9, 48});
  doc.put_int32(1040, number);
  doc.put_ascii(1041, "9999078900012345", 16);
  doc.put_int32(1042, number % 100);
  doc.put_int32(1038, 3);
  doc.put_byte(1054, 1);
  doc.put_byte(1055, 1);
  doc.put_ascii(1021, "Иванова А.А."_cpv, 64);
  for (int i = 0; i < 4; ++i) {
    TlvWriter item;
    doc.begin_stlv(1059, 512, item);
    item.put_ascii(1030, "Молоко 3,2% 1 л"_cpv, 128);
    item.put_money(1079, 8990);
    item.put_fvln(1023, {3, 1500});
    item.put_byte(1199, 2);
    item.put_byte(1212, 1);
    item.put_byte(1214, 4);
    item.put_money(1043, 13485);
    const std::uint8_t code[8] = {0x45, 0x0D, 0x04, 0x30, 0xA7, 0x55, 0x97, 0x4E};
    item.put_array(1162, code, sizeof code);
    doc.end_stlv(item);
  }
  // Four items of 13485 (8990 times 1.500) make 53940; keep this in step with the item count.
  doc.put_money(1031, 53940);
  doc.put_money(1020, 53940);
  const std::uint8_t sign[6] = {0x3A, 0x7F, 0x12, 0x9C, 0x4B, 0x01};
  doc.put_array(1077, sign, sizeof sign);
  return top.end_stlv(doc) == rc::Ok;
}

// Receipts back to back until the next one would pass 64 KB.
std::vector<std::uint8_t> receipts_64k(std::size_t& count) {
  std::vector<std::uint8_t> block(65536);
  TlvBuffer buffer{block.data(), static_cast<std::uint32_t>(block.size()), 0};
  TlvWriter w;
  w.open(memory_sink_io(buffer));
  // The loop below demands 700 free bytes before each receipt, a round allowance rather than the
  // size of one, so it stops once the position passes 64836.
  count = 0;
  while (w.position() + 700 <= block.size() && put_receipt(w, static_cast<std::uint32_t>(count + 1))) ++count;
  // The writer is finished before buffer.size is read, and block keeps its storage until then
  // because the sink writes straight into it.
  w.finish(rc::Ok);
  block.resize(buffer.size);
  return block;
}

void BM_TraceReceipts64K_Counting(benchmark::State& state) {
  std::size_t documents = 0;
  const std::vector<std::uint8_t> block = receipts_64k(documents);
  CountingOut out;
  for (auto _ : state) {
    const ResultCode rc = trace_documents(out, block.data(), static_cast<std::uint32_t>(block.size()));
    // The local rc does not get in the way of rc::Ok: a name before :: is looked up only among
    // namespaces, types and templates.
    if (rc != rc::Ok) state.SkipWithError("trace failed");
  }
  // The rate counts the TLV bytes read, not the text produced.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
  state.counters["documents"] = static_cast<double>(documents);
  state.counters["docs/s"] =
      benchmark::Counter(static_cast<double>(documents * state.iterations()), benchmark::Counter::kIsRate);
  // out has gathered the text of every iteration, so the division gives the length of one trace.
  state.counters["text/iter"] = static_cast<double>(out.bytes / state.iterations());
}
BENCHMARK(BM_TraceReceipts64K_Counting)->Unit(benchmark::kMicrosecond);

void BM_TraceReceipts64K_String(benchmark::State& state) {
  std::size_t documents = 0;
  const std::vector<std::uint8_t> block = receipts_64k(documents);
  StringOut out;
  for (auto _ : state) {
    // Without this the string would hold the text of all iterations so far, and memory use would
    // grow with the length of the run.
    out.clear();
    const ResultCode rc = trace_documents(out, block.data(), static_cast<std::uint32_t>(block.size()));
    if (rc != rc::Ok) state.SkipWithError("trace failed");
    // Marks the text as used, so that the compiler cannot drop the work of keeping it.
    benchmark::DoNotOptimize(out.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
  state.counters["docs/s"] =
      benchmark::Counter(static_cast<double>(documents * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceReceipts64K_String)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

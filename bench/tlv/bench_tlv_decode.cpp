// Decoding documents read back from the drive: a receipt of 404 bytes (as 45h/46h deliver it)
// and a 64 KB block of receipts (a TLV file), each decoded alone (every element read into its
// type, containers entered) and decoded with its trace. The figures: documents/s, MB/s, and the
// heap allocations per document, which should be none: a reader over memory reads the bytes
// where they lie.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "base/cp1251.h"
#include "base/text_out.h"
#include "tlv/dictionary.h"
#include "tlv/tlv.h"
#include "tlv/trace.h"

namespace {
// Counts calls to the replaced operator new below. Relaxed order is enough because the counter
// guards no other data.
std::atomic<std::uint64_t> g_allocations{0};
}

// Replaces the global operator new for the whole program, so allocations made by the libraries
// through it count as well. malloc may return null for zero bytes, while new must return a real
// pointer, hence the request for at least one byte.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both forms of delete must give it back with
// free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

using namespace fnstand;

namespace {

// Keeps only the length of the text, so the receiver adds no allocations of its own to the trace's
// count.
class CountingOut final : public TextOut {
 public:
  void write(std::string_view piece) override { bytes += piece.size(); }
  std::uint64_t bytes = 0;
};

// A receipt of three items, the way the drive files it: 404 bytes with its container.
bool put_receipt(TlvWriter& top, std::uint32_t number) {
  // doc writes inside the container opened on top, and each item inside doc. A nested writer has
  // to be closed with end_stlv before its parent takes the next element. Only the opening and
  // closing of the document are checked here.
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
  doc.put_ascii(1009, "г. Москва, ул. Тверская, д. 1"_cpv, 256);
  doc.put_ascii(1117, "check@romashka.ru", 64);
  for (int i = 0; i < 3; ++i) {
    TlvWriter item;
    doc.begin_stlv(1059, 512, item);
    item.put_ascii(1030, "Молоко 3,2% 1 л"_cpv, 128);
    // The sums agree: 8990 times 1.500 (1500 with three decimals) is 13485, and three such items
    // give the 40455 written after the loop.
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
  doc.put_money(1031, 40455);
  doc.put_money(1020, 40455);
  doc.put_money(1102, 6742);
  const std::uint8_t sign[6] = {0x3A, 0x7F, 0x12, 0x9C, 0x4B, 0x01};
  doc.put_array(1077, sign, sizeof sign);
  return top.end_stlv(doc) == rc::Ok;
}

// Writes receipts back to back while 404 more bytes still fit within limit, and returns the block
// cut to what was written. With limit 404 the test passes at position 0 and fails after the first
// receipt, so a single one results.
std::vector<std::uint8_t> receipts(std::size_t limit, std::size_t& count) {
  // The spare 2048 bytes match the largest size put_receipt asks for its container. The sink keeps
  // a pointer into block, so block must not be resized until the writer has finished.
  std::vector<std::uint8_t> block(limit + 2048);
  TlvBuffer buffer{block.data(), static_cast<std::uint32_t>(block.size()), 0};
  TlvWriter w;
  w.open(memory_sink_io(buffer));
  count = 0;
  while (w.position() + 404 <= limit && put_receipt(w, static_cast<std::uint32_t>(count + 1))) ++count;
  w.finish(rc::Ok);
  block.resize(buffer.size);
  return block;
}

// Every element of the level read into its type; containers entered. Returns the elements.
std::uint64_t decode_level(TlvReader& reader) {
  // Walks one level and calls itself for each container, which is counted as an element along with
  // its contents. Any result other than Ok ends the level, be it the end of the data or an error,
  // so a damaged document shows only as a smaller count.
  std::uint64_t elements = 0;
  for (ResultCode r = reader.status(); r == rc::Ok; r = reader.next()) {
    ++elements;
    const TagInfo& info = tag_info(reader.tag());
    // 1280 bytes on the stack, aligned for 64-bit values, so that reading a field needs no heap.
    std::uint64_t scratch[160];
    // Tags below 1000, such as the 3 of put_receipt, are entered as containers whatever type the
    // dictionary gives them.
    if (info.type == TlvType::STLV || reader.tag() < 1000) {
      TlvReader child;
      if (reader.enter(child) == rc::Ok) elements += decode_level(child);
    } else if (info.type == TlvType::ASCII) {
      reader.get_ascii(reinterpret_cast<char*>(scratch), sizeof scratch - 1);
    } else if (info.type == TlvType::ARRAY) {
      reader.get_field(TlvType::ARRAY, scratch, sizeof scratch);
    } else {
      reader.get_field(info.type, scratch, sizeof scratch);
    }
    // Makes the compiler keep the reads, whose results nobody uses otherwise.
    benchmark::DoNotOptimize(scratch[0]);
  }
  return elements;
}

// Called after the timing loop, when iterations() is final. documents and bytes are amounts per
// iteration, while allocations is the total over all iterations and is divided by both.
void report(benchmark::State& state, std::size_t documents, std::size_t bytes, std::uint64_t allocations) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["docs/s"] =
      benchmark::Counter(static_cast<double>(documents * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/doc"] =
      static_cast<double>(allocations) / static_cast<double>(documents * state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_DecodeReceipt404(benchmark::State& state) {
  std::size_t count = 0;
  const std::vector<std::uint8_t> doc = receipts(404, count);
  // Read after the receipt is built, so the allocations of building it are left out.
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    // A new reader per iteration, so opening and finishing it are part of the measured time.
    TlvReader reader;
    reader.open_memory(doc.data(), static_cast<std::uint32_t>(doc.size()), kTlvDriveWindow);
    benchmark::DoNotOptimize(decode_level(reader));
    reader.finish(rc::Ok);
  }
  report(state, 1, doc.size(), g_allocations.load() - before);
}
BENCHMARK(BM_DecodeReceipt404);

void BM_DecodeAndTraceReceipt404(benchmark::State& state) {
  std::size_t count = 0;
  const std::vector<std::uint8_t> doc = receipts(404, count);
  CountingOut out;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state)
    if (trace_document(out, doc.data(), static_cast<std::uint32_t>(doc.size())) != rc::Ok)
      state.SkipWithError("trace failed");
  report(state, 1, doc.size(), g_allocations.load() - before);
}
BENCHMARK(BM_DecodeAndTraceReceipt404);

void BM_DecodeBlock64K(benchmark::State& state) {
  std::size_t count = 0;
  // A limit of 63488 plus the spare in receipts makes a buffer of exactly 65536 bytes.
  const std::vector<std::uint8_t> block = receipts(65536 - 2048, count);
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    TlvReader reader;
    reader.open_memory(block.data(), static_cast<std::uint32_t>(block.size()), kTlvBlockWindow);
    benchmark::DoNotOptimize(decode_level(reader));
    reader.finish(rc::Ok);
  }
  report(state, count, block.size(), g_allocations.load() - before);
}
BENCHMARK(BM_DecodeBlock64K)->Unit(benchmark::kMicrosecond);

// The same through a window filled from a source (as a reader over the drive works): the cost
// of a copy per window, for comparison with the reader in place.
void BM_DecodeBlock64K_WindowCopy(benchmark::State& state) {
  std::size_t count = 0;
  const std::vector<std::uint8_t> block = receipts(65536 - 2048, count);
  const TlvBlock source{block.data(), static_cast<std::uint32_t>(block.size())};
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    TlvReader reader;
    // Differs from BM_DecodeBlock64K only in how the reader is opened, so the gap between the two
    // figures is the price of filling the window.
    reader.open(memory_source_io(source, kTlvBlockWindow));
    benchmark::DoNotOptimize(decode_level(reader));
    reader.finish(rc::Ok);
  }
  report(state, count, block.size(), g_allocations.load() - before);
}
BENCHMARK(BM_DecodeBlock64K_WindowCopy)->Unit(benchmark::kMicrosecond);

void BM_DecodeReceipt404_WindowCopy(benchmark::State& state) {
  std::size_t count = 0;
  const std::vector<std::uint8_t> doc = receipts(404, count);
  const TlvBlock source{doc.data(), static_cast<std::uint32_t>(doc.size())};
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    TlvReader reader;
    reader.open(memory_source_io(source, kTlvDriveWindow));
    benchmark::DoNotOptimize(decode_level(reader));
    reader.finish(rc::Ok);
  }
  report(state, 1, doc.size(), g_allocations.load() - before);
}
BENCHMARK(BM_DecodeReceipt404_WindowCopy);

// Uses trace_documents, which takes the whole run of receipts, where the single receipt above goes
// through trace_document.
void BM_DecodeAndTraceBlock64K(benchmark::State& state) {
  std::size_t count = 0;
  const std::vector<std::uint8_t> block = receipts(65536 - 2048, count);
  CountingOut out;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state)
    if (trace_documents(out, block.data(), static_cast<std::uint32_t>(block.size())) != rc::Ok)
      state.SkipWithError("trace failed");
  report(state, count, block.size(), g_allocations.load() - before);
}
BENCHMARK(BM_DecodeAndTraceBlock64K)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// A receipt of 10,000 items written through a TlvWriter with the drive's 1024-byte window; the
// sink only counts, so the figures are the codec's own cost per item and per byte.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>

#include "base/cp1251.h"
#include "tlv/tlv.h"

using namespace fnstand;

namespace {

constexpr int kItems = 10000;

// The running totals behind the figures. They are not reset between iterations, so after the loop
// they cover every receipt written in that run.
struct Counter {
  std::uint64_t bytes = 0;
  std::uint64_t windows = 0;
  // The data pointer is ignored and the result is Ok each time, so an error in a run comes from
  // the writer and not from its output.
  static ResultCode sink(void* user, const std::uint8_t*, std::uint32_t count) {
    auto* self = static_cast<Counter*>(user);
    self->bytes += count;
    ++self->windows;
    return rc::Ok;
  }
};

// Must stay standard-layout, because kItemSchema finds the fields with offsetof. The order on the
// wire comes from the schema rows, so the fields here may be reordered.
struct Item {
  // The 128 bytes allowed for tag 1030 in both benchmarks, plus the terminator.
  char name[129];
  std::uint64_t price;
  FvlnValue quantity;
  std::uint64_t sum;
  std::uint8_t vat;
  std::uint8_t subject;
  std::uint8_t method;
};

// Lists the same tags in the same order as the put calls of BM_WriterItemsByPut; change both
// together or the two timings stop being comparable. The first End ends the rows inside 1059, the
// second the table itself.
constexpr TlvEncodeRow kItemSchema[] = {
    {1059, TlvType::STLV, 512, 0, nullptr},
    {1030, TlvType::ASCII, 128, offsetof(Item, name), nullptr},
    {1079, TlvType::VLN, 6, offsetof(Item, price), nullptr},
    {1023, TlvType::FVLN, 8, offsetof(Item, quantity), nullptr},
    {1043, TlvType::VLN, 6, offsetof(Item, sum), nullptr},
    {1199, TlvType::BYTE, 1, offsetof(Item, vat), nullptr},
    {1212, TlvType::BYTE, 1, offsetof(Item, subject), nullptr},
    {1214, TlvType::BYTE, 1, offsetof(Item, method), nullptr},
    {0, TlvType::End, 0, 0, nullptr},
    {0, TlvType::End, 0, 0, nullptr},
};

Item sample_item() {
  Item item{};
  std::strcpy(item.name, "Молоко пастеризованное 3,2% 930 мл"_cp);
  item.price = 8990;
  // 2500 with three decimals is 2.5, so the sum below is 8990 * 2.5 = 22475.
  item.quantity = {3, 2500};
  item.sum = 22475;
  item.vat = 2;
  item.subject = 1;
  item.method = 4;
  return item;
}

TlvIo counting_io(Counter& counter) {
  TlvIo io;
  io.sink = Counter::sink;
  // Only the address is kept, so the counter has to outlive the writer; both benchmarks declare it
  // outside their loop.
  io.user = &counter;
  io.limit = 0xFFFFFFFFu;  // the counting sink takes any length
  io.window = kTlvDriveWindow;
  return io;
}

void report(benchmark::State& state, const Counter& counter) {
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(static_cast<std::int64_t>(counter.bytes));
  // Bytes and items are reported as totals, but this one is divided by the iterations to give
  // windows per receipt.
  state.counters["windows"] = benchmark::Counter(static_cast<double>(counter.windows) / state.iterations());
}

void BM_WriterItemsByPut(benchmark::State& state) {
  const Item item = sample_item();
  Counter counter;
  for (auto _ : state) {
    TlvWriter w;
    // The variable hides the namespace of the same name, yet rc::Ok still compiles: a name before
    // :: is looked up among namespaces and types only.
    ResultCode rc = w.open(counting_io(counter));
    for (int i = 0; i < kItems && rc == rc::Ok; ++i) {
      TlvWriter child;
      rc = w.begin_stlv(1059, 512, child);
      if (rc == rc::Ok) rc = child.put_ascii(1030, item.name, 128);
      if (rc == rc::Ok) rc = child.put_money(1079, item.price);
      if (rc == rc::Ok) rc = child.put_fvln(1023, item.quantity);
      if (rc == rc::Ok) rc = child.put_money(1043, item.sum);
      if (rc == rc::Ok) rc = child.put_byte(1199, item.vat);
      if (rc == rc::Ok) rc = child.put_byte(1212, item.subject);
      if (rc == rc::Ok) rc = child.put_byte(1214, item.method);
      // Reached only when each put succeeded. After a failure the child stays open, the loop ends
      // and the error goes to finish.
      if (rc == rc::Ok) rc = w.end_stlv(child);
    }
    rc = w.finish(rc);
    if (rc != rc::Ok) state.SkipWithError("writer failed");
  }
  report(state, counter);
}
BENCHMARK(BM_WriterItemsByPut)->Unit(benchmark::kMillisecond);

void BM_WriterItemsBySchema(benchmark::State& state) {
  const Item item = sample_item();
  Counter counter;
  for (auto _ : state) {
    TlvWriter w;
    ResultCode rc = w.open(counting_io(counter));
    // One call replaces the whole begin, put and end chain, so the difference from the other
    // benchmark is the cost of walking the table.
    for (int i = 0; i < kItems && rc == rc::Ok; ++i) rc = w.encode(kItemSchema, item);
    rc = w.finish(rc);
    if (rc != rc::Ok) state.SkipWithError("writer failed");
  }
  report(state, counter);
}
BENCHMARK(BM_WriterItemsBySchema)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

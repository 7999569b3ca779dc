// Arbitrary bytes as a TLV block: the first byte picks the window, the rest is the stream. Every
// element is read as every type and entered as an STLV, at every level, then the block is
// decoded with a small receipt schema twice (the second time after a rewind).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tlv/tlv.h"

using namespace fnstand;

namespace {

// The first input byte modulo 8 is the index here: 10 gives index 2, a window of 16 bytes.
constexpr std::uint32_t kWindows[] = {4, 7, 16, 64, 300, 1024, 4096, 65536};

void read_values(TlvReader& r) {
  std::uint8_t buf[1025];
  // Types 0 to 10 are tried whatever the element holds. The limit passed is one less than the
  // buffer, 1024 of 1025 bytes here and 7 of 8 below.
  for (int t = 0; t <= 10; ++t) r.get_field(static_cast<TlvType>(t), buf, sizeof buf - 1);
  char text[8];
  r.get_field(TlvType::ASCII, text, sizeof text - 1);
  std::string all;
  r.get_ascii(all);
  unsigned sum = 0;
  // Touches each byte of the value; the volatile sink keeps the compiler from dropping the loop.
  for (std::uint8_t b : r.value()) sum += b;
  volatile unsigned sink = sum;
  (void)sink;
}

// Starts from status(), so the same loop serves a reader just opened, rewound or entered. The
// depth limit bounds the recursion: deeply nested input cannot exhaust the stack.
void walk(TlvReader& r, int depth) {
  for (ResultCode rc = r.status(); rc == rc::Ok; rc = r.next()) {
    read_values(r);
    TlvReader child;
    if (depth < 48 && r.enter(child) == rc::Ok) walk(child, depth + 1);
  }
}

// The text arrays have one byte more than their limits in kSchema (65 for 64, 129 for 128).
struct Record {
  std::uint8_t operation, operation_set;
  char cashier[65];
  FnDateTime when;
  std::uint32_t number;
  std::uint16_t keys;
  std::uint64_t total;
  FvlnValue quantity;
  char name[129];
  std::uint8_t sign[6];
  std::uint8_t item_set;
  unsigned items;
};

// The cast holds only while kSchema is decoded into a Record.
void count_item(std::uint16_t, void* record) {
  ++static_cast<Record*>(record)->items;
}

// The fourth column is a length limit for ASCII and ARRAY rows, otherwise a flag's offset or
// kTlvNoFlag. The three End rows balance the table itself and its two STLV rows.
constexpr TlvDecodeRow kSchema[] = {
    {1054, TlvType::BYTE, offsetof(Record, operation), offsetof(Record, operation_set), nullptr},
    {1021, TlvType::ASCII, offsetof(Record, cashier), 64, nullptr},
    {1012, TlvType::TIME, offsetof(Record, when), kTlvNoFlag, nullptr},
    {1040, TlvType::INT32, offsetof(Record, number), kTlvNoFlag, nullptr},
    {1213, TlvType::INT16, offsetof(Record, keys), kTlvNoFlag, nullptr},
    {1020, TlvType::VLN, offsetof(Record, total), kTlvNoFlag, nullptr},
    {1077, TlvType::ARRAY, offsetof(Record, sign), 6, nullptr},
    {1059, TlvType::STLV, 0, offsetof(Record, item_set), count_item},
    {1030, TlvType::ASCII, offsetof(Record, name), 128, nullptr},
    {1023, TlvType::FVLN, offsetof(Record, quantity), kTlvNoFlag, nullptr},
    {1224, TlvType::STLV, 0, kTlvNoFlag, nullptr},
    {1020, TlvType::VLN, offsetof(Record, total), kTlvNoFlag, nullptr},
    {0, TlvType::End, 0, 0, nullptr},
    {0, TlvType::End, 0, 0, nullptr},
    {0, TlvType::End, 0, 0, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no window to pick, so this must come before data[0] is read.
  if (size == 0) {
    TlvReader r;
    r.open_memory(nullptr, 0);
    walk(r, 0);
    r.finish(rc::Ok);
    return 0;
  }
  const std::uint32_t window = kWindows[data[0] % (sizeof kWindows / sizeof kWindows[0])];
  const std::uint8_t* block = data + 1;
  const auto n = static_cast<std::uint32_t>(size - 1);

  TlvReader r;
  r.open_memory(block, n, window);
  walk(r, 0);
  r.rewind();
  walk(r, 0);
  // A failure code goes into finish here and Ok elsewhere, so both are exercised.
  r.finish(rc::TlvLogic);

  Record record{};
  r.open_memory(block, n, window);
  r.decode(kSchema, record);
  // The record is not cleared, so the second pass writes over filled fields and items goes on
  // counting.
  r.rewind();
  r.decode(kSchema, record);
  r.finish(rc::Ok);
  return 0;
}

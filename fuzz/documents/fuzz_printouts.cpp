// Documents read back from the drive's archive are outside bytes. Input: a selector byte (the
// document type, a registration report read by number, or a type without a printout; and how
// the elements arrive), four bytes of the registration in force (format registered, format in
// use, work mode, extra mode), 60 bytes the drive would give for a 1.0 registration's
// identification, then the document's elements. Each is printed at 16, 32 and 40 characters on a
// tape that checks every line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "checked_tape.h"
#include "documents/printouts.h"

using namespace fnstand;

namespace {

constexpr std::uint16_t kTypes[] = {1, 11, 2, 5, 3, 4, 31, 41, 6, 21};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
// Then 1 and 11 read by number, and a type without a printout.
constexpr std::size_t kKinds = kTypeCount + 3;
constexpr std::size_t kIdentitySize = 60;
constexpr std::size_t kPrefix = 1 + 4 + kIdentitySize;

void copy_text(char* field, std::size_t size, const char* text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = '\0';
}

// The identification a 1.0 drive gives from its totals, taken byte for byte from the input: the
// renderer must cope with unterminated texts and any date.
class InputQueries final : public RegistrationQueries {
 public:
  explicit InputQueries(const std::uint8_t* bytes) : bytes_(bytes) {}
  ResultCode fiscal_identity(std::uint32_t, FiscalIdentity& out) override {
    const std::uint8_t* p = bytes_;
    out.date = FnDateTime{static_cast<std::uint16_t>(1990 + p[0]), p[1], p[2], p[3], p[4]};
    p += 5;
    std::memcpy(out.inn, p, sizeof out.inn);
    p += sizeof out.inn;
    std::memcpy(out.rnm, p, sizeof out.rnm);
    p += sizeof out.rnm;
    std::memcpy(&out.fiscal_sign, p, 4);
    out.document_number = p[4];
    out.work_mode = p[5];
    out.taxation = p[6];
    out.reason = p[7];
    std::memcpy(out.fn_serial, p + 8, sizeof out.fn_serial - 4);
    ++calls;
    return (p[0] & 0x0F) == 0x0F ? rc::FrameFormat : rc::Ok;
  }
  int calls = 0;

 private:
  const std::uint8_t* bytes_;
};

// The drive hands out one element per request: the window is filled with the element that
// starts at the position and nothing after it.
struct ElementBlock {
  const std::uint8_t* data;
  std::uint32_t size;
};

ResultCode element_source(void* user, std::uint32_t position, std::uint8_t* window, std::uint32_t window_size,
                          std::uint32_t& filled) {
  const auto* block = static_cast<const ElementBlock*>(user);
  filled = 0;
  if (position >= block->size) return rc::Ok;
  const std::uint32_t left = block->size - position;
  std::uint32_t n = left;
  if (left >= 4)
    n = 4u + (block->data[position + 2] | static_cast<std::uint32_t>(block->data[position + 3]) << 8);
  n = std::min({n, left, window_size});
  std::memcpy(window, block->data + position, n);
  filled = n;
  return rc::Ok;
}

int restarts = 0;
ResultCode count_restart(void*, std::uint32_t) {
  ++restarts;
  return rc::Ok;
}

bool known_result(ResultCode r) {
  return r == rc::Ok || r == rc::NoMemory || r == rc::TlvFormat || r == rc::FrameFormat || r == rc::TlvEnd ||
         r == rc::TlvNoElement || r == rc::TlvLogic;
}

// One printout of the document at one width: its result and the tape's digest.
struct Printout {
  ResultCode result;
  std::uint64_t digest;
  bool operator==(const Printout&) const = default;
};

Printout print_once(const std::uint8_t* data, std::size_t kind, unsigned arrival, const Registration& reg,
                    const ElementBlock& block, int width) {
  fuzzing::CheckedTape tape(width);
  PrintContext ctx(&tape, width);
  if (ctx.begin() != rc::Ok) std::abort();
  TlvReader reader;
  ResultCode r;
  switch (arrival) {
    case 0:
      r = reader.open_memory(block.data, block.size);
      break;
    case 1:
      r = reader.open_memory(block.data, block.size, kTlvBlockWindow);
      break;
    case 2:
      r = reader.open_memory(block.data, block.size, 64);
      break;
    default: {
      TlvIo io;
      io.source = element_source;
      io.user = const_cast<ElementBlock*>(&block);
      io.limit = block.size;
      io.window = kTlvDriveWindow;
      r = reader.open(io);
      break;
    }
  }
  restarts = 0;
  if (r == rc::Ok) {
    if (kind < kTypeCount) {
      r = render_tlv_document(ctx, reader, reg, kTypes[kind], 127, {count_restart, nullptr});
      if (restarts > 1) std::abort();
    } else if (kind == kKinds - 1) {
      r = render_tlv_document(ctx, reader, reg, 7, 127, {count_restart, nullptr});
      if (r != rc::Ok || tape.lines() != 0 || restarts != 0) std::abort();
    } else {
      InputQueries queries(data + 5);
      const bool rereg = kind == kTypeCount + 1;
      r = render_registration_report(ctx, reader, reg, rereg, rereg ? 2 : 1, &queries);
      if (queries.calls > 1) std::abort();
    }
  }
  r = reader.finish(r);
  if (!known_result(r)) std::abort();
  if (ctx.end() != rc::Ok) std::abort();
  return {r, tape.digest()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kPrefix || size > kPrefix + 8192) return 0;
  const std::uint8_t selector = data[0];
  const std::size_t kind = (selector & 0x0F) % kKinds;
  // 0: the drive's window, and again one element per request, which must print the same;
  // 1: a block in memory; 2: a small window.
  const unsigned arrival = (selector >> 4 & 3) % 3;

  Registration reg;
  copy_text(reg.params.user_name, sizeof reg.params.user_name,
            "\xCE\xCE\xCE \"\xD0\xEE\xEC\xE0\xF8\xEA\xE0\"");
  copy_text(reg.params.address, sizeof reg.params.address, "\xE3. \xCC\xEE\xF1\xEA\xE2\xE0, \xF3\xEB. 1");
  copy_text(reg.params.place, sizeof reg.params.place,
            "\xCC\xE0\xE3\xE0\xE7\xE8\xED \xB9"
            "3");
  copy_text(reg.params.automat_no, sizeof reg.params.automat_no, "A-001");
  reg.ffd_registered = data[1];
  reg.ffd_in_use = data[2];
  reg.params.work_mode = data[3];
  reg.params.extra_mode = data[4];

  const ElementBlock block{data + kPrefix, static_cast<std::uint32_t>(size - kPrefix)};
  for (int width : fuzzing::kWidths) {
    const Printout printout = print_once(data, kind, arrival, reg, block, width);
    if (arrival == 0 && print_once(data, kind, 3, reg, block, width) != printout) std::abort();
  }
  return 0;
}

// Compact answers of the drive (40h, and 50h with a receipt's items as TLV) are outside bytes of
// any length. Input: one byte choosing the answer (bit 0: 50h rather than 40h; bit 1: the answer's
// first bytes also give the operator's confirmation printed under it), then the answer. Each is
// printed at 16, 32 and 40 characters on a tape that checks every line; an answer that fails
// prints nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "checked_tape.h"
#include "documents/printouts.h"

using namespace fnstand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 + 2048) return 0;
  const bool ex = (data[0] & 1) != 0;
  const bool confirmation = (data[0] & 2) != 0;
  constexpr std::size_t kConfirmation = 5 + 4 + 18;
  const std::size_t n = size - 1;
  // A heap copy of exactly the answer's length, so a read past it is caught.
  std::unique_ptr<std::uint8_t[]> answer(new std::uint8_t[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(answer.get(), data + 1, n);
  for (int width : fuzzing::kWidths) {
    fuzzing::CheckedTape tape(width);
    PrintContext ctx(&tape, width);
    if (ctx.begin() != rc::Ok) std::abort();
    const ResultCode r =
        ex ? render_compact_ex(ctx, answer.get(), n) : render_compact_document(ctx, answer.get(), n);
    if (r != rc::Ok && r != rc::FrameFormat && r != rc::TlvFormat && r != rc::NoMemory) std::abort();
    if (r != rc::Ok && tape.lines() != 0) std::abort();
    if (confirmation) {
      // The 41h block under the document: date, document number, the operator's sign.
      if (n >= kConfirmation) {
        const std::uint8_t* p = answer.get();
        const FnDateTime date{static_cast<std::uint16_t>(2000 + p[0]), p[1], p[2], p[3], p[4]};
        std::uint8_t sign[18];
        std::memcpy(sign, p + 9, sizeof sign);
        print_confirmation(ctx, date, static_cast<std::uint32_t>(p[5] | p[6] << 8 | p[7] << 16 | p[8] << 24),
                           sign);
      } else {
        print_no_confirmation(ctx);
      }
    }
    if (ctx.end() != rc::Ok) std::abort();
  }
  return 0;
}

// Answers of the drive are outside bytes. Input: one byte choosing the query (an index into the
// button codes), one status byte, then the answer's data bytes; they arrive as one valid frame,
// so the answer layouts and the button lines are what is exercised. Every decoder is also fed the
// data directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../drive_replay.h"
#include "../sample.h"
#include "base/text_out.h"
#include "commands/answers.h"
#include "commands/exchange_commands.h"
#include "commands/marking_commands.h"
#include "commands/service_commands.h"
#include "link/memory_link.h"
#include "queries/query_lines.h"

namespace {

constexpr std::uint8_t kCodes[] = {0x10, 0x20, 0x30, 0x31, 0x32, 0x33, 0x3A, 0x3B, 0x3D,
                                   0x3F, 0x66, 0x6C, 0x7A, 0x7B, 0x7E, 0xBA, 0xD7};

template <typename Record>
void decode_direct(const std::uint8_t* data, std::size_t n) {
  Record r;
  (void)fnstand::decode(data, n, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnstand;
  if (size < 2 || size > 1100) return 0;
  const std::uint8_t code = kCodes[data[0] % sizeof kCodes];
  const std::uint8_t status = data[1];
  const std::uint8_t* body = data + 2;
  const std::size_t n = size - 2;

  decode_direct<FnStatus>(body, n);
  decode_direct<ShiftState>(body, n);
  decode_direct<MsgStatus>(body, n);
  decode_direct<ValidTime>(body, n);
  decode_direct<FnVersion>(body, n);
  decode_direct<FfdFormat>(body, n);
  decode_direct<FreeMemory>(body, n);
  decode_direct<VersionMod>(body, n);
  decode_direct<DocumentSign>(body, n);
  decode_direct<LastShift>(body, n);
  decode_direct<CurrRegParam>(body, n);
  decode_direct<NotifStatus>(body, n);
  decode_direct<ShiftReport>(body, n);
  decode_direct<ReceiptReport>(body, n);
  decode_direct<CurrStatusReport>(body, n);
  decode_direct<UnloadSession>(body, n);
  decode_direct<UnloadEntry>(body, n);
  decode_direct<UnloadQueue>(body, n);
  decode_direct<CmStatus>(body, n);
  decode_direct<CmVerifyResult>(body, n);
  decode_direct<ErrorRecord>(body, n);
  {
    ErrorSummary summary;
    (void)decode_error_summary(body, n, summary);
  }

  fuzz::NullOut log(fuzz::sampled(data, size, 16));
  fuzz::NullClock clock;
  DriveLink link(log, clock);
  auto mem = std::make_unique<MemoryLink>();
  mem->queueAnswer(fuzz::answerFrame(status, body, n));
  link.setLink(std::move(mem));
  QueryButtonInput input;
  input.release_cp866 = (status & 0x80) != 0;
  (void)RunQueryButton(link, log, code, input, nullptr);
  return 0;
}

// Answer frames from the drive are outside bytes. Input: two bytes of answer-buffer capacity
// (little-endian, up to 1100 so the 1024 limit is crossed), one byte of flags (bit 0 the length
// variant, bit 1 quiet, bit 2 forced), then the bytes the drive sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../drive_replay.h"
#include "../sample.h"
#include "base/text_out.h"
#include "link/fn_exchange.h"
#include "link/memory_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnstand;
  using fuzz::check;
  using fuzz::NullClock;
  if (size < 3) return 0;
  const std::size_t capacity = static_cast<std::size_t>(data[0] | (data[1] << 8)) % 1101;
  const std::uint8_t flags = data[2];
  const std::vector<std::uint8_t> answer(data + 3, data + size);

  fuzz::NullOut log(fuzz::sampled(data, size, 16));
  NullClock clock;
  DriveLink drive(log, clock);
  auto owned = std::make_unique<MemoryLink>();
  MemoryLink* mem = owned.get();
  drive.setLink(std::move(owned));
  drive.lastStatus().setQuiet(flags & 2);
  drive.lastStatus().setForced(flags & 4);

  // Exactly `capacity` bytes, so a write past it is a heap overflow.
  std::vector<std::uint8_t> buffer(capacity);
  {
    mem->queueAnswer(answer);
    check(MsgSend(drive, 0x30, nullptr, 0) == rc::Ok);
    FnFrame header;
    const ResultCode r = MsgResponse(drive, header, buffer.data(), capacity);
    if (r == rc::Ok && header.status() == 0) check(header.dataCount() <= capacity);
    if (capacity > FnFrame::kMaxAnswerCapacity)
      check(r == rc::FrameFormat && mem->pendingInput() == answer.size());
  }
  {
    mem->queueAnswer(answer);
    std::size_t length = 0;
    const ResultCode r = (flags & 1) ? FnExchange(drive, 0x30, nullptr, 0, buffer.data(), capacity, length)
                                     : FnExchange(drive, 0x30, nullptr, 0, buffer.data(), capacity);
    if (r == rc::Ok && (flags & 1)) check(length <= capacity);
    const FnStatusRecord current = drive.lastStatus().get(StatusSlot::Current);
    check(current.status < 0x80 && current.errorData <= 0xFFFF);
  }
  return 0;
}

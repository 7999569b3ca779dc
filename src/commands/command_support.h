// Pieces the message, marking and service command functions share: blocks read at an offset,
// server packets handed to the drive as they came, the elapsed-time lines of the timed commands
// and the rule lines around a TLV dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/clock.h"
#include "base/result.h"
#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "commands/catalogue.h"
#include "commands/fn_command.h"
#include "link/drive_link.h"

namespace fnstand::command_support {

// Largest block the drive gives out per read, and largest answer of any command.
inline constexpr std::size_t kBlockMax = 1024;

// `count` bytes at `offset` of what the drive holds for reading (23h, BCh, D5h): exactly `count`
// bytes come back. A count of 0, above 1024 or above `capacity`: 475 and nothing is sent.
ResultCode read_block(DriveLink& link, const FnCommandInfo& info, std::uint16_t offset, std::uint16_t count,
                      std::uint8_t* out, std::size_t capacity);

// A server's packet given to the drive exactly as it arrived (26h, BFh, B6h, D1h). An empty
// packet is 475 and nothing is sent; the answer goes to `answer` up to min(capacity, 1024).
ResultCode pass_through(DriveLink& link, const FnCommandInfo& info, const std::uint8_t* body,
                        std::size_t count, std::uint8_t* answer, std::size_t capacity, std::size_t* length);

// "\n", "Время выполнения: %u млс\n", "\n" with the stopwatch reading.
void log_elapsed(TextOut& log, std::uint32_t ms);

// A line of 96 hyphens.
void log_rule(TextOut& log);

// Runs one command of the timed kind: the stopwatch starts right before it, and its time is
// logged whatever the result, before DriveMutex is released.
template <typename Run>
ResultCode timed(DriveLink& link, Run run) {
  DriveLock lock(link.mutex());
  Stopwatch stopwatch(link.clock());
  stopwatch.start();
  const ResultCode r = run();
  log_elapsed(link.log(), stopwatch.elapsed());
  return r;
}

// Decodes a fixed layout into a copy and commits it only when the answer has exactly its size
// and every field was inside it.
template <typename Record, typename Fill>
ResultCode decode_exact(const std::uint8_t* p, std::size_t n, Record& out, Fill fill) {
  if (n != Record::kSize || (n && !p)) return rc::FrameFormat;
  ByteReader reader(p, n);
  Record record;
  fill(reader, record);
  if (!reader.ok() || reader.remaining() != 0) return rc::FrameFormat;
  out = record;
  return rc::Ok;
}

}  // namespace fnstand::command_support

/*
 * Implements the shared block read, the packet hand-over and the log lines. Both exchanges check
 * their arguments first, so a bad size or a null buffer is refused before FnCommand is called.
 */
#include "commands/command_support.h"

#include <algorithm>
#include <string>

#include "base/cp1251.h"

namespace fnstand::command_support {

ResultCode read_block(DriveLink& link, const FnCommandInfo& info, std::uint16_t offset, std::uint16_t count,
                      std::uint8_t* out, std::size_t capacity) {
  if (count == 0 || count > kBlockMax || count > capacity || !out) return rc::BadParameters;
  RequestBuilder req;
  // Both fields go low byte first: offset 1024 and count 256 become 00 04 00 01.
  req.u16(offset).u16(count);
  std::size_t length = 0;
  const ResultCode r = FnCommand(link, info, req.data(), req.size(), out, count, &length);
  if (r != rc::Ok) return r;
  // A shorter block would leave the rest of the caller's message unwritten.
  return length == count ? rc::Ok : rc::FrameFormat;
}

ResultCode pass_through(DriveLink& link, const FnCommandInfo& info, const std::uint8_t* body,
                        std::size_t count, std::uint8_t* answer, std::size_t capacity, std::size_t* length) {
  if (count == 0 || !body || (capacity > 0 && !answer)) return rc::BadParameters;
  // The answer limit is capped at kBlockMax even when the caller's buffer is larger; a capacity of
  // 0 allows a null answer.
  return FnCommand(link, info, body, count, answer, std::min(capacity, kBlockMax), length);
}

void log_elapsed(TextOut& log, std::uint32_t ms) {
  log.write("\n");
  log.printf("Время выполнения: %u млс\n"_cp, ms);
  log.write("\n");
}

void log_rule(TextOut& log) {
  log.write(std::string(96, '-') + "\n");
}

}  // namespace fnstand::command_support

// The byte-stream face of the virtual drive: request bytes in, answer frames out, with the
// state saved before an answer leaves and the configured faults applied. The pty server and
// the in-process link both sit on one of these.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/frame.h"
#include "sim/virtual_drive.h"

namespace fnstand::sim {

// Faults for tests. Answer numbers count every answer the drive produces, from 1.
struct FaultConfig {
  std::uint32_t lose_answer = 0;     // this answer is not sent (the register times out)
  std::uint32_t bad_crc_answer = 0;  // this answer goes out with its CRC inverted
  std::uint32_t delay_ms = 0;        // answers wait this long before they are sent
  int delay_command = -1;            // only answers to this command wait (-1: all)
  struct ForcedStatus {
    std::uint8_t command = 0;
    std::uint8_t status = 0;
    std::uint32_t occurrence = 0;  // the n-th request with this command (0: every one)
    std::vector<std::uint8_t> error_data;
  };
  // The command is refused with this status and not executed.
  std::vector<ForcedStatus> forced;
  // The link goes down right after the drive accepted this 07h block (its answer is lost).
  std::uint32_t close_in_document = 0;
  // A fault on the answer to the n-th request with one command, after the command ran (or was
  // refused with a forced status): a test can hit the one step of a sequence it means.
  struct Aimed {
    enum class Kind : std::uint8_t {
      Lose,       // the answer is not sent
      BadCrc,     // the answer goes out with its CRC inverted
      Truncate,   // only the first half of the answer goes out
      Delay,      // the answer waits delay_ms
      CloseLink,  // the link goes down instead of the answer
    };
    Kind kind = Kind::Lose;
    std::uint8_t command = 0;
    std::uint32_t occurrence = 1;  // the n-th request with this command (0: every one)
    std::uint32_t delay_ms = 0;
  };
  std::vector<Aimed> aimed;
};

// The processing time of a real drive before its answer: `ms` for every command, `long_ms` for
// the commands that close a document (it signs and files it). Zero answers at once.
struct Latency {
  std::uint32_t ms = 0;
  std::uint32_t long_ms = 0;
};

// True for the end commands of a document: 03h, 05h, 12h, 14h, 16h, 19h and A3h.
bool closes_document(std::uint8_t command);

// Parses the fnsim option values: "N", "MS" or "MS:CMD", "CMD:STATUS[:N[:ERRHEX]]" (hex bytes).
bool parse_forced_status(const std::string& text, FaultConfig::ForcedStatus& out);
bool parse_delay(const std::string& text, FaultConfig& out);

// One answer a front wants sent on its line.
struct FrontOutput {
  std::vector<std::uint8_t> bytes;  // empty when the answer is lost
  std::uint32_t delay_ms = 0;       // processing time and injected delay before it is sent
  bool close_link = false;
  // Non-zero: the bytes go out in two writes split after this many bytes, with a pause between,
  // so the reader sees the answer arrive in pieces.
  std::size_t split_at = 0;
};

// What the pty server serves: received bytes in, answers out. The drive and the adapter board
// are two of these.
class StreamFront {
 public:
  virtual ~StreamFront() = default;
  // Feeds received bytes (tick `now_ms` for the stalled-frame rule); returns the answers due.
  virtual std::vector<FrontOutput> feed(std::span<const std::uint8_t> bytes, std::uint32_t now_ms) = 0;
  // True once the front cannot go on (its state could not be kept).
  virtual bool failed() const = 0;
  // Lines describing dropped frames and injected faults since the last call, for the log.
  virtual std::vector<std::string> take_notes() = 0;
  // A client left: forget any partial request.
  virtual void reset_stream() = 0;
};

class DriveFront final : public StreamFront {
 public:
  // Called with the drive's state after every command that changed it, before the answer is
  // sent; false stops the front (an answer for a change that was not kept must not go out).
  using Persist = std::function<bool(const DriveState&)>;
  using Output = FrontOutput;

  DriveFront(VirtualDrive& drive, FaultConfig faults, Persist persist = {});
  void set_latency(Latency latency) { latency_ = latency; }

  std::vector<Output> feed(std::span<const std::uint8_t> bytes, std::uint32_t now_ms) override;
  bool failed() const override { return failed_; }
  std::vector<std::string> take_notes() override;
  void reset_stream() override { assembler_.reset(); }

 private:
  Output answer(std::span<const std::uint8_t> frame);
  void apply(const FaultConfig::Aimed& fault, Output& o);

  VirtualDrive& drive_;
  FaultConfig faults_;
  Latency latency_;
  Persist persist_;
  FrameAssembler assembler_;
  std::uint32_t answers_ = 0;
  std::uint32_t blocks_ = 0;
  std::vector<std::uint32_t> seen_;  // requests per command code
  std::vector<std::string> notes_;
  bool failed_ = false;
};

}  // namespace fnstand::sim

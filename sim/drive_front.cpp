/*
 * Turns a stream of request bytes into answers and bends those answers as the fault settings ask.
 * Received bytes go through the assembler; each whole frame is either answered with a forced
 * status or run by the drive, whose changed state is persisted before the answer may leave. Delays
 * and faults are then laid on in a fixed order. The counts of requests, answers and accepted
 * blocks run for the life of the object, so dropping a partial request does not restart the fault
 * numbering. Once persisting fails, the front stays stopped.
 */
#include "sim/drive_front.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fnstand::sim {

namespace {

// Accepts a value only if the whole string is a number within max, and leaves out untouched
// otherwise. The leading minus is tested because strtoul would wrap "-1" to a huge value instead
// of failing.
bool parse_number(const std::string& s, int base, unsigned long max, unsigned long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so an older error
  // would otherwise look like a failure.
  errno = 0;
  const unsigned long v = std::strtoul(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max || s[0] == '-') return false;
  out = v;
  return true;
}

// Keeps empty parts: "03:" gives "03" and "", and an empty string gives one empty part. Callers
// may therefore read parts[0] without a size test.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const auto at = s.find(sep, from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

const char* fault_name(FrameFault f) {
  switch (f) {
    case FrameFault::BadStart:
      return "bad start byte";
    case FrameFault::ZeroLength:
      return "length 0";
    case FrameFault::TooLong:
      return "length beyond the largest request";
    case FrameFault::BadCrc:
      return "CRC mismatch";
    case FrameFault::None:
      break;
  }
  return "?";
}

}  // namespace

bool closes_document(std::uint8_t command) {
  switch (command) {
    case 0x03:
    case 0x05:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x19:
    case 0xA3:
      return true;
    default:
      return false;
  }
}

// For example "03:10:2:0A1B" refuses the second 03h request with status 10h and error data 0A 1B.
// Use out only when the result is true, since a bad hex pair is found after the other fields are
// written.
bool parse_forced_status(const std::string& text, FaultConfig::ForcedStatus& out) {
  const auto parts = split(text, ':');
  if (parts.size() < 2 || parts.size() > 4) return false;
  unsigned long cmd = 0, st = 0, n = 0;
  if (!parse_number(parts[0], 16, 0xFF, cmd) || !parse_number(parts[1], 16, 0xFF, st)) return false;
  // When the count is left out, n stays 0, which matches every request with the command.
  if (parts.size() >= 3 && !parse_number(parts[2], 10, 0xFFFFFFFFul, n)) return false;
  out = {};
  out.command = static_cast<std::uint8_t>(cmd);
  out.status = static_cast<std::uint8_t>(st);
  out.occurrence = static_cast<std::uint32_t>(n);
  if (parts.size() == 4) {
    const std::string& hex = parts[3];
    if (hex.size() % 2 != 0 || hex.empty()) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      unsigned long b = 0;
      if (!parse_number(hex.substr(i, 2), 16, 0xFF, b)) return false;
      out.error_data.push_back(static_cast<std::uint8_t>(b));
    }
  }
  return true;
}

bool parse_delay(const std::string& text, FaultConfig& out) {
  const auto parts = split(text, ':');
  if (parts.size() > 2) return false;
  unsigned long ms = 0, cmd = 0;
  if (!parse_number(parts[0], 10, 600000, ms)) return false;
  if (parts.size() == 2 && !parse_number(parts[1], 16, 0xFF, cmd)) return false;
  out.delay_ms = static_cast<std::uint32_t>(ms);
  // "250:07" delays only answers to 07h by 250 ms; a plain "250" stores -1 and delays all of them.
  out.delay_command = parts.size() == 2 ? static_cast<int>(cmd) : -1;
  return true;
}

DriveFront::DriveFront(VirtualDrive& drive, FaultConfig faults, Persist persist)
    : drive_(drive), faults_(std::move(faults)), persist_(std::move(persist)), seen_(256, 0) {}

std::vector<std::string> DriveFront::take_notes() {
  std::vector<std::string> n;
  n.swap(notes_);
  return n;
}

std::vector<DriveFront::Output> DriveFront::feed(std::span<const std::uint8_t> bytes, std::uint32_t now_ms) {
  std::vector<Output> out;
  // After a failed save further input is ignored, so no later command runs on a state that was not
  // kept.
  if (failed_) return out;
  for (auto& e : assembler_.push(bytes, now_ms)) {
    if (e.check == FrameCheck::Invalid) {
      // Only frames that looked like frames are worth a note; skipped noise is silent.
      if (e.fault != FrameFault::BadStart)
        notes_.push_back(std::string("request dropped: ") + fault_name(e.fault));
      continue;
    }
    out.push_back(answer(e.frame));
    // Frames still waiting in this batch are not executed once the link is to close or the state
    // could not be saved.
    if (failed_ || out.back().close_link) break;
  }
  return out;
}

// Works on the finished answer only; whatever the command changed in the drive stays changed.
void DriveFront::apply(const FaultConfig::Aimed& f, Output& o) {
  using Kind = FaultConfig::Aimed::Kind;
  char line[96];
  switch (f.kind) {
    case Kind::Lose:
      o.bytes.clear();
      std::snprintf(line, sizeof line, "answer to command %02Xh lost", f.command);
      break;
    case Kind::BadCrc:
      if (o.bytes.size() >= 2) {
        o.bytes[o.bytes.size() - 1] ^= 0xFF;
        o.bytes[o.bytes.size() - 2] ^= 0xFF;
      }
      std::snprintf(line, sizeof line, "answer to command %02Xh sent with a bad CRC", f.command);
      break;
    case Kind::Truncate:
      // Halving rounds down, so a 7-byte answer is cut to 3 bytes.
      o.bytes.resize(o.bytes.size() / 2);
      std::snprintf(line, sizeof line, "answer to command %02Xh cut to %zu bytes", f.command, o.bytes.size());
      break;
    case Kind::Delay:
      // Replaces the delay set so far, latency and general delay included, rather than adding to
      // it.
      o.delay_ms = f.delay_ms;
      std::snprintf(line, sizeof line, "answer to command %02Xh held %u ms", f.command, unsigned{f.delay_ms});
      break;
    case Kind::CloseLink:
      o.bytes.clear();
      o.close_link = true;
      std::snprintf(line, sizeof line, "link closed instead of the answer to command %02Xh", f.command);
      break;
  }
  notes_.push_back(line);
}

DriveFront::Output DriveFront::answer(std::span<const std::uint8_t> frame) {
  Output o;
  const Request r = request_of(frame);
  const std::uint32_t nth = ++seen_[r.command];
  const FaultConfig::ForcedStatus* forced = nullptr;
  // There is no early exit, so the last matching entry in the list wins.
  for (const auto& f : faults_.forced)
    if (f.command == r.command && (f.occurrence == 0 || f.occurrence == nth)) forced = &f;
  if (forced) {
    o.bytes = build_frame(forced->status, forced->error_data);
    char line[64];
    std::snprintf(line, sizeof line, "command %02Xh answered with forced status %02Xh", r.command,
                  forced->status);
    notes_.push_back(line);
  } else {
    o.bytes = drive_.handle_frame(frame);
    // The state is saved only when the command changed it. If that fails, the empty output
    // returned here is not counted as an answer.
    if (drive_.take_changed() && persist_ && !persist_(drive_.state())) {
      failed_ = true;
      o.bytes.clear();
      return o;
    }
  }
  ++answers_;
  o.delay_ms = closes_document(r.command) ? latency_.long_ms : latency_.ms;
  if (faults_.delay_ms && (faults_.delay_command < 0 || faults_.delay_command == r.command))
    o.delay_ms += faults_.delay_ms;
  // The block count grows only when all the earlier conditions hold, so refused and forced 07h
  // requests are not counted. With close_in_document at 3, the third accepted block closes the
  // link; 0 matches no block because counting starts at 1.
  if (r.command == 0x07 && !forced && o.bytes.size() > 3 && o.bytes[3] == status::Ok &&
      ++blocks_ == faults_.close_in_document) {
    o.bytes.clear();
    o.close_link = true;
    notes_.push_back("link closed in the middle of a document");
    return o;
  }
  // Several aimed faults can hit one answer and apply in list order, each on the result of the one
  // before.
  for (const auto& f : faults_.aimed)
    if (f.command == r.command && (f.occurrence == 0 || f.occurrence == nth)) apply(f, o);
  if (o.close_link) return o;
  if (answers_ == faults_.lose_answer) {
    o.bytes.clear();
    notes_.push_back("answer " + std::to_string(answers_) + " lost");
  } else if (answers_ == faults_.bad_crc_answer && o.bytes.size() >= 2) {
    o.bytes[o.bytes.size() - 1] ^= 0xFF;
    o.bytes[o.bytes.size() - 2] ^= 0xFF;
    notes_.push_back("answer " + std::to_string(answers_) + " sent with a bad CRC");
  }
  return o;
}

}  // namespace fnstand::sim

// Frame captures: every drive frame and every server packet, as sent and as received, into a
// pcapng file that Wireshark opens (contrib/wireshark/fnstand.lua dissects it) and that
// `fnstand-cli trace` prints as the log showed it.
//
// The file holds one section and two interfaces of the user link types:
//   interface 0, link type 147 (USER0), "fn": drive frames, each after a 6-byte record header
//     0 direction (0 to the drive, 1 from it)   1 transport kind (0 serial, 1 I2C, 2 adapter)
//     2 masked request bytes (2, LE): leading data bytes written as zeros, so a secret the log
//       shows as "**" is not in the file either (the frame's CRC no longer matches them)
//     4 the answer buffer's capacity (2, LE), which the log's dump of an answer is laid out by
//   interface 1, link type 148 (USER1), "servers": server link pieces, each after
//     0 direction (0 to the server, 1 from it)   1 peer length P   2 peer "host:port" (P bytes)
// Timestamps are microseconds of the session's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace fnstand {

enum class CaptureDirection : std::uint8_t { Out = 0, In = 1 };

inline constexpr std::uint16_t kCaptureLinkDrive = 147;
inline constexpr std::uint16_t kCaptureLinkServer = 148;

class FrameCapture {
 public:
  // Creates `path` (it must not exist: a capture never replaces a file) and writes the
  // section and interface blocks. FileIo with the system's reason in `error`.
  static ResultCode create(const std::string& path, Clock& clock, std::unique_ptr<FrameCapture>& out,
                           std::string& error);
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // Any thread. A failed write stops the capture (failed() then says so); the link goes on.
  void driveFrame(CaptureDirection direction, std::uint8_t transportKind, const std::uint8_t* frame,
                  std::size_t count, std::size_t maskedBytes = 0, std::size_t capacity = 0);
  void serverPiece(CaptureDirection direction, std::string_view peer, const std::uint8_t* bytes,
                   std::size_t count);
  bool failed() const;
  const std::string& path() const { return path_; }

 private:
  FrameCapture(int fd, Clock& clock, std::string path) : fd_(fd), clock_(clock), path_(std::move(path)) {}
  void packet(std::uint32_t interface, std::uint8_t direction, const std::string& record);
  bool writeAll(const std::string& block);

  mutable std::mutex mutex_;
  int fd_;
  Clock& clock_;
  std::string path_;
  bool failed_ = false;
};

// The capture in use, shared by the drive link and the server links of one session: a link
// takes its own reference per frame, so a capture stopped meanwhile is closed only after it.
class CaptureSlot {
 public:
  void set(std::shared_ptr<FrameCapture> capture) {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = std::move(capture);
  }
  std::shared_ptr<FrameCapture> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FrameCapture> capture_;
};

// One record read back from a capture.
struct CaptureRecord {
  std::uint16_t linkType = 0;  // kCaptureLinkDrive or kCaptureLinkServer
  std::uint64_t micros = 0;
  CaptureDirection direction = CaptureDirection::Out;
  std::uint8_t transportKind = 0;  // drive frames
  std::uint16_t maskedBytes = 0;   // drive requests
  std::uint16_t capacity = 0;      // drive answers
  std::string peer;                // server pieces
  std::vector<std::uint8_t> bytes;
};

// Reads a capture of this format. FileFormat with the offset and the reason in `error` on
// anything else: another byte order, a block that overruns the file, an unknown interface, a
// record shorter than its header; `out` is then empty.
ResultCode readCapture(const std::uint8_t* bytes, std::size_t size, std::vector<CaptureRecord>& out,
                       std::string& error);

// True when the bytes begin as a pcapng file does.
bool looksLikeCapture(const std::uint8_t* bytes, std::size_t size);

}  // namespace fnstand

// The adapter board's line to a virtual drive that runs as its own fnsim: the drive's pty opened
// as a client, one request frame written, its answer frame read back within the board's wait.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fnstand::sim {

class PtyDriveRelay {
 public:
  PtyDriveRelay() = default;
  ~PtyDriveRelay() { close(); }
  PtyDriveRelay(const PtyDriveRelay&) = delete;
  PtyDriveRelay& operator=(const PtyDriveRelay&) = delete;

  // Opens the drive's port (a pty path or the link fnsim drive made) raw.
  bool open(const std::string& path, std::string& error);
  void close();
  // The drive's answer frame to `frame`, or nothing when none came within `wait_ms` or the line
  // failed (`error` then says why; a failed line is reopened on the next request).
  std::vector<std::uint8_t> exchange(std::span<const std::uint8_t> frame, std::uint32_t wait_ms,
                                     std::string& error);

 private:
  bool read_exactly(std::uint8_t* out, std::size_t n, std::uint32_t deadline_ms, std::string& error);
  std::string path_;
  int fd_ = -1;
};

}  // namespace fnstand::sim

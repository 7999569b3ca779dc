// Serves a StreamFront (the drive, the adapter board) on a pseudo-terminal: the utility opens the slave side
// (through a symlink at a fixed path) as if it were the drive's serial port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/drive_front.h"

namespace fnstand::sim {

// The right to serve one link path: an flock on PATH.lock, held as long as the process lives.
// A killed fnsim loses it with its last descriptor, so the link it left behind is taken over;
// a live one keeps the next fnsim from repointing the link and removing it on exit.
class LinkClaim {
 public:
  explicit LinkClaim(const std::string& link_path) : lock_path_(link_path + ".lock") {}
  // Removes the lock file while still holding it, so no newcomer locks a file on its way out.
  ~LinkClaim();
  LinkClaim(const LinkClaim&) = delete;
  LinkClaim& operator=(const LinkClaim&) = delete;

  bool acquire(std::string& error);
  const std::string& lock_path() const { return lock_path_; }

 private:
  std::string lock_path_;
  int fd_ = -1;
};

// Wire time of `bytes` on an asynchronous line of `baud` bit/s with 8N1 framing: 10 bits per
// byte (start, 8 data, stop).
inline std::int64_t wire_ns(std::size_t bytes, std::uint32_t baud) {
  return baud == 0 ? 0 : static_cast<std::int64_t>(bytes) * 10 * 1000000000 / baud;
}

class PtyServer {
 public:
  using Line = std::function<void(const std::string&)>;

  // `announce` gets the slave path every time a link comes up; `log` gets one line per event.
  PtyServer(StreamFront& front, std::string link_path, Line announce, Line log);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pty, puts it into raw mode and points the symlink at it.
  bool open(std::string& error);
  const std::string& slave_path() const { return slave_path_; }

  // Serves until `stop_fd` turns readable (0 is returned) or something fails (1, logged).
  int serve(int stop_fd);

  // Paces both directions as a serial line of `baud` bit/s would (0: at memory speed, the
  // default): a request is taken once its last byte would have arrived, an answer leaves no
  // faster than the line carries it.
  void set_baud(std::uint32_t baud) { baud_ = baud; }

 private:
  bool make_pty(std::string& error);
  bool link(std::string& error);
  void close_pty();
  bool send(const std::uint8_t* bytes, std::size_t size, int stop_fd, bool& stopped);
  // Sleeps until the monotonic time `until` (ns); false when `stop_fd` turned readable first.
  // `exact`: a late wake-up would delay what the reader waits for.
  bool wait_until(std::int64_t until, int stop_fd, bool exact = false);
  // The first byte leaves at `not_before` or when the line falls idle, whichever is later.
  bool send_paced(const std::uint8_t* bytes, std::size_t size, std::int64_t not_before, int stop_fd,
                  bool& stopped);
  bool send_output(const FrontOutput& o, std::int64_t not_before, int stop_fd, bool& stopped);

  StreamFront& front_;
  std::string link_path_;
  Line announce_;
  Line log_;
  int master_ = -1;
  // Held open so the master never sees EIO while no client has the port open, and the raw
  // settings survive between clients.
  int slave_ = -1;
  // Close events of the slave device. The port stays exclusive after a client that opened it
  // so has gone (the master keeps the tty alive, unlike a real serial port), so the next
  // client would get EBUSY; the drive lifts the flag when a client closes.
  int closes_ = -1;
  std::string slave_path_;
  // Expires at the absolute times the paced line waits for (-1: a relative poll instead).
  int timer_ = -1;
  std::uint32_t baud_ = 0;
  // Monotonic times (ns) at which the receive and the send direction of the line fall idle.
  std::int64_t rx_idle_ = 0;
  std::int64_t tx_idle_ = 0;
};

}  // namespace fnstand::sim

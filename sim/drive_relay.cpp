/*
 * Sends one request frame over a nonblocking terminal line and collects its answer, doing its
 * waiting in poll. exchange reopens the line if needed, drops stale input, writes the frame, then
 * has read_exactly fetch the answer piece by piece against one shared deadline. The methods share
 * the descriptor: closing it on a line error is what makes the next exchange open the kept path
 * again.
 */
#include "sim/drive_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "sim/frame.h"

namespace fnstand::sim {

bool PtyDriveRelay::open(const std::string& path, std::string& error) {
  close();
  // Kept even if the open below fails, so exchange can try the same path later.
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  termios tio{};
  // A path that is not a terminal fails here, skips the raw setup and still counts as opened.
  if (::tcgetattr(fd_, &tio) == 0) {
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
  return true;
}

void PtyDriveRelay::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PtyDriveRelay::read_exactly(std::uint8_t* out, std::size_t n, std::uint32_t deadline_ms,
                                 std::string& error) {
  Clock& clock = real_clock();
  std::size_t got = 0;
  while (got < n) {
    const std::uint32_t now = clock.tick_ms();
    // The signed difference survives the tick counter's wrap: deadline 5 and now 0xFFFFFFFE leave
    // 7 ms.
    if (static_cast<std::int32_t>(deadline_ms - now) <= 0) {
      error = "the drive did not answer in time";
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(deadline_ms - now));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // Back to the top, where the deadline test turns a spent wait into the error.
    if (r == 0) continue;
    const ssize_t k = ::read(fd_, out + got, n - got);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) {
      close();  // reopened on the next request
      error = k == 0 ? std::string("the drive's line closed") : std::string("read: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<std::size_t>(k);
  }
  return true;
}

std::vector<std::uint8_t> PtyDriveRelay::exchange(std::span<const std::uint8_t> frame, std::uint32_t wait_ms,
                                                  std::string& error) {
  if (fd_ < 0 && !open(path_, error)) return {};
  // A late answer to an earlier request is not this one's.
  ::tcflush(fd_, TCIFLUSH);
  std::size_t done = 0;
  // Taken before the write, so time spent sending shortens the wait for the answer.
  const std::uint32_t deadline = real_clock().tick_ms() + wait_ms;
  while (done < frame.size()) {
    const ssize_t k = ::write(fd_, frame.data() + done, frame.size() - done);
    if (k > 0) {
      done += static_cast<std::size_t>(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EINTR) {
      error = std::string("write: ") + std::strerror(errno);
      close();
      return {};
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 100) < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      close();
      return {};
    }
  }
  // The answer: start byte, length, then length + 2 more bytes (status, data, CRC).
  std::vector<std::uint8_t> answer(3);
  do {
    if (!read_exactly(answer.data(), 1, deadline, error)) return {};
  } while (answer[0] != kFrameStart);
  if (!read_exactly(answer.data() + 1, 2, deadline, error)) return {};
  const std::size_t length = answer[1] | (answer[2] << 8);
  // Length bytes 04 00 give 4 and a frame of 9 bytes, 6 of them still to read.
  answer.resize(3 + length + 2);
  if (!read_exactly(answer.data() + 3, length + 2, deadline, error)) return {};
  return answer;
}

}  // namespace fnstand::sim

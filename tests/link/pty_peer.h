// A pseudo-terminal pair with a scripted drive on the master side. The code under test opens
// the slave by its path like a real port; the peer thread reads each request frame and answers
// with the scripted bytes, or stays silent.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"

namespace fnstand::testing {

class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &probe_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    slavePath_ = name;
  }
  ~PtyPair() {
    closeMaster();
    if (probe_ >= 0) ::close(probe_);
  }
  // The drive side goes away: the slave then reads as hung up.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  // A descriptor of our own on the slave: it keeps the line alive and shows its settings and
  // input queue.
  int probe() const { return probe_; }
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int probe_ = -1;
  std::string slavePath_;
};

// Reads exactly n bytes from fd within timeoutMs; false on time-out or error.
inline bool readExactly(int fd, std::uint8_t* out, std::size_t n, int timeoutMs) {
  std::size_t got = 0;
  while (got < n) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t k = ::read(fd, out + got, n - got);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

inline void writeAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    done += static_cast<std::size_t>(k);
  }
}

// Answers one request per script entry; std::nullopt stays silent for that request. `delaysMs`
// holds the pause before each answer (none where it is shorter than the script): a late drive.
class ScriptedPeer {
 public:
  ScriptedPeer(int master, std::vector<std::optional<Bytes>> script, std::vector<int> delaysMs = {})
      : master_(master),
        script_(std::move(script)),
        delaysMs_(std::move(delaysMs)),
        thread_([this] { run(); }) {}
  ~ScriptedPeer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // The request frames received, complete.
  const std::vector<Bytes>& requests() {
    join();
    return requests_;
  }

 private:
  void run() {
    for (std::size_t i = 0; i < script_.size(); ++i) {
      const auto& answer = script_[i];
      Bytes header(4);
      if (!readExactly(master_, header.data(), 4, 5000)) return;
      const std::size_t rest = static_cast<std::size_t>(header[1] | (header[2] << 8)) + 1;  // data, CRC
      Bytes tail(rest);
      if (!readExactly(master_, tail.data(), rest, 5000)) return;
      header.insert(header.end(), tail.begin(), tail.end());
      requests_.push_back(header);
      if (i < delaysMs_.size()) std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs_[i]));
      if (answer) writeAll(master_, *answer);
    }
  }

  int master_;
  std::vector<std::optional<Bytes>> script_;
  std::vector<int> delaysMs_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

}  // namespace fnstand::testing

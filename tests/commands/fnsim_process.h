// fnsim as a child process serving a virtual drive on a pty, for the end-to-end tests: the test
// owns the pid, waits for the printed pty path (no sleeping) and stops it with SIGTERM.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fnstand::testing {

// A directory of its own under the build tree, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    path_ =
        std::filesystem::path(FNSTAND_BINARY_DIR) / "tests-tmp" / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class FnsimProcess {
 public:
  FnsimProcess() = default;
  FnsimProcess(const FnsimProcess&) = delete;
  FnsimProcess& operator=(const FnsimProcess&) = delete;
  ~FnsimProcess() { stop(); }

  // Starts `fnsim drive --state STATE --link LINK extra...` and waits (at most 20 s) for the
  // pty path it prints. Returns false when it exits or prints nothing. The drive logs to
  // STATE.log.
  bool start(const std::string& state, const std::string& link, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"drive", "--state", state, "--link", link};
    args.insert(args.end(), extra.begin(), extra.end());
    return spawn(args, link, state + ".log");
  }

  // Starts `fnsim adapter --link LINK extra...` (the board in front of a drive of its own, given
  // by --state, or of a running one, given by --drive), logging to LINK.log.
  bool startAdapter(const std::string& link, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"adapter", "--link", link};
    args.insert(args.end(), extra.begin(), extra.end());
    return spawn(args, link, link + ".log");
  }

  // `fnsim ARGS...` with stdout read for the pty path and stderr into `log`.
  bool spawn(const std::vector<std::string>& fnsimArgs, const std::string& link, const std::string& log) {
    stop();
    link_ = link;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    const std::string program = std::string(FNSTAND_BINARY_DIR) + "/sim/fnsim";
    std::vector<std::string> args = {program};
    args.insert(args.end(), fnsimArgs.begin(), fnsimArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (err != 0) {
      ::close(out[0]);
      pid_ = -1;
      return false;
    }
    stdout_ = out[0];
    return !next_path().empty();
  }

  // The next pty path fnsim prints (after a start or a reconnection); empty on a time-out.
  std::string next_path(int timeout_ms = 20000) {
    std::string line;
    while (true) {
      pollfd p{stdout_, POLLIN, 0};
      const int n = ::poll(&p, 1, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {};
      char c;
      const ssize_t got = ::read(stdout_, &c, 1);
      if (got <= 0) return {};
      if (c == '\n') {
        path_ = line;
        return line;
      }
      line += c;
    }
  }

  // SIGTERM and wait; the drive saves its state before it exits. Returns the exit status.
  int stop() {
    int status = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (stdout_ >= 0) {
      ::close(stdout_);
      stdout_ = -1;
    }
    return status;
  }

  // SIGKILL and wait: the drive gets no chance to save anything; what its state file holds is
  // what it kept before the answers it sent.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (stdout_ >= 0) {
      ::close(stdout_);
      stdout_ = -1;
    }
  }

  const std::string& link() const { return link_; }
  const std::string& pty() const { return path_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string link_;
  std::string path_;
};

}  // namespace fnstand::testing

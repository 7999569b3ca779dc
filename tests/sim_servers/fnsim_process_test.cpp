// The real fnsim program serving a test server: the port on stdout, answers, and a clean exit on
// SIGTERM. The test owns the process it starts and waits for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wire.h"

#ifdef FNSIM_PATH

extern char** environ;

namespace {

using namespace wire;

class Fnsim {
 public:
  explicit Fnsim(std::vector<std::string> args) {
    args.insert(args.begin(), FNSIM_PATH);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Fnsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The first line of stdout, within 30 s.
  std::string line() {
    std::string s;
    for (;;) {
      pollfd p = {out_, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 30000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return s;
      s += c;
    }
  }
  // Sends the signal and returns the exit status (-1 when it did not exit normally).
  int stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(FnsimProcess, ServesUntilSigtermOrSigint) {
  for (const int signal : {SIGTERM, SIGINT}) {
    Fnsim ofd({"ofd", "--port", "0", "--answer-code", "14"});
    const std::string port = ofd.line();
    ASSERT_FALSE(port.empty());
    {
      Client c(static_cast<std::uint16_t>(std::stoi(port)));
      Bytes h, b;
      ASSERT_TRUE(c.send(packet(kOfd, ofd_message(3, 3))) && c.answer(h, b));
      EXPECT_EQ(elements(elements(b, 32)[7])[1022], Bytes{14});
    }
    EXPECT_EQ(ofd.stop(signal), 0);
  }
}

TEST(FnsimProcess, UsageErrorExitsWithTwo) {
  Fnsim bad({"okp", "--port", "0", "--results", "nope"});
  EXPECT_EQ(bad.line(), "");
  EXPECT_EQ(bad.stop(0), 2);  // signal 0: only waits for the exit
}

}  // namespace

#endif

// fnstand-cli of this build (or another program) as a child process that the test waits for:
// stdout (the result) and stderr (the log) collected apart, or both into `out` through one pipe
// as a terminal sees them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace fnstand::testing {

struct CliRun {
  int status = -1;  // the exit status; -1 when it could not start or did not exit
  std::string out;  // UTF-8
  std::string err;  // UTF-8
};

// `program` (a path) with `args`; `dir`: the working folder to run in, else the test's.
inline CliRun runProgram(const std::string& program, std::vector<std::string> args, bool oneStream = false,
                         const std::string& dir = "") {
  CliRun run;
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, oneStream ? out[1] : err[1], STDERR_FILENO);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  const int e = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (e == 0) {
    // Both pipes at once: a child that fills one while the test waits on the other would stall.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          into[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  ::close(err[0]);
  return run;
}

// `dir`: the working folder to run in (press keeps its settings file there), else the test's.
inline CliRun cli(std::vector<std::string> args, bool oneStream = false, const std::string& dir = "") {
  return runProgram(std::string(FNSTAND_BINARY_DIR) + "/cli/fnstand-cli", std::move(args), oneStream, dir);
}

// The "Регистрация" tab's fields as press sets them for a registration the drive accepts: the
// INN's control digit and the registration number's CRC-16 part valid for each other and the
// serial.
inline std::vector<std::string> registrationFieldArgs() {
  return {"--set", "EditUser=ООО Ромашка",
          "--set", "EditInn=7707083893",
          "--set", "EditReg=0000000001015655",
          "--set", "EditNumKKM=0000000000000777",
          "--set", "EditRetailAddr=Москва, ул. Тверская, 1",
          "--set", "EditRetailPlace=Касса 1",
          "--set", "EditOperator=Иванов",
          "--set", "EditNameOFD=ОФД",
          "--set", "EditInnOFD=7704211201"};
}

}  // namespace fnstand::testing

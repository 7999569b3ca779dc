// fnsim: serves the virtual fiscal drive on a pseudo-terminal, and the test servers on loopback.
//
//   fnsim drive --state FILE --link PATH [options]
//   fnsim ofd|ism|okp --port N [options]
//
// The drive prints the pty path on stdout (again after every reconnection), logs to stderr,
// serves until SIGTERM or SIGINT, and keeps its state in FILE.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/options.h"
#include "sim/drive_front.h"
#include "sim/pty_server.h"
#include "sim/state_file.h"
#include "sim/virtual_drive.h"
#ifdef FNSIM_WITH_SERVERS
#include "sim/servers/fnsim_server.h"
#endif

using namespace fnstand::sim;

namespace {

int g_stop_pipe[2] = {-1, -1};

void on_signal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &b, 1);
  errno = saved;
}

void usage(FILE* to) {
  std::fputs(
      "usage: fnsim drive --state FILE --link PATH [options]\n"
      "       fnsim ofd|ism|okp --port N [options]   (fnsim ofd --help for its options)\n"
      "\n"
      "The drive (used when FILE does not exist yet; an existing drive must match them):\n"
      "  --factory-number N     16 digits (default 9999000000000001)\n"
      "  --firmware KIND        debug (default) or serial\n"
      "  --max-ffd V            highest format: 1.05, 1.1 or 1.2 (default)\n"
      "Faults for tests:\n"
      "  --lose-answer N        the N-th answer is not sent\n"
      "  --bad-crc-answer N     the N-th answer is sent with a wrong CRC\n"
      "  --delay MS[:CMD]       answers (to command CMD, hex) wait MS milliseconds\n"
      "  --force-status CMD:ST[:N[:HEX]]  command CMD (its N-th request) is refused with\n"
      "                         status ST and error data HEX; repeatable\n"
      "  --close-in-document N  the link drops after the N-th accepted 07h block and comes\n"
      "                         back as a new pty at PATH\n"
      "  --ofd-sign-key KEY     key of the OFD test server's receipts (default FPO)\n"
      "  --check-numbers        refuse a registration whose user INN or registration number\n"
      "                         has wrong check digits (status 09h)\n",
      to);
}

void log_line(const std::string& line) {
  std::fprintf(stderr, "fnsim: %s\n", line.c_str());
  std::fflush(stderr);
}

bool parse_count(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno || *end || !*text || text[0] == '-' || v == 0 || v > 0xFFFFFFFFul) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

int drive_main(int argc, char** argv) {
  std::string state_path, link_path;
  DriveIdentity wanted;
  bool factory_given = false, firmware_given = false, ffd_given = false;
  FaultConfig faults;
  std::string ofd_key = kDefaultOfdSignKey;
  bool check_numbers = false;
  // clang-format off
  static constexpr fnstand::OptionDef kOptions[] = {
      {.name = "--help", .alias = "-h"},
      {.name = "--state", .takesValue = true},         {.name = "--link", .takesValue = true},
      {.name = "--factory-number", .takesValue = true}, {.name = "--firmware", .takesValue = true},
      {.name = "--max-ffd", .takesValue = true},       {.name = "--lose-answer", .takesValue = true},
      {.name = "--bad-crc-answer", .takesValue = true}, {.name = "--close-in-document", .takesValue = true},
      {.name = "--ofd-sign-key", .takesValue = true},  {.name = "--delay", .takesValue = true},
      {.name = "--force-status", .takesValue = true}, {.name = "--check-numbers"},
  };
  // clang-format on
  fnstand::OptionParser parser(kOptions, argc, argv, 0);
  for (fnstand::ParsedOption o = parser.next(); o.kind != fnstand::ParsedOption::Kind::End;
       o = parser.next()) {
    const std::string a(o.text);
    if (o.kind == fnstand::ParsedOption::Kind::MissingValue) {
      log_line("option " + a + " needs a value");
      return 2;
    }
    if (o.kind != fnstand::ParsedOption::Kind::Option) {
      log_line("unknown option " + a);
      usage(stderr);
      return 2;
    }
    const char* v = o.value;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--state") {
      state_path = v;
    } else if (a == "--link") {
      link_path = v;
    } else if (a == "--factory-number") {
      wanted.factory_number = v;
      factory_given = true;
      if (wanted.factory_number.size() != 16 ||
          wanted.factory_number.find_first_not_of("0123456789") != std::string::npos) {
        log_line("the factory number must be 16 digits");
        return 2;
      }
    } else if (a == "--firmware") {
      firmware_given = true;
      if (std::strcmp(v, "debug") == 0) {
        wanted.firmware_kind = 0;
      } else if (std::strcmp(v, "serial") == 0) {
        wanted.firmware_kind = 1;
      } else {
        log_line("--firmware takes debug or serial");
        return 2;
      }
    } else if (a == "--max-ffd") {
      ffd_given = true;
      if (std::strcmp(v, "1.05") == 0) {
        wanted.profile = Profile::Fn105;
      } else if (std::strcmp(v, "1.1") == 0) {
        wanted.profile = Profile::Fn11;
      } else if (std::strcmp(v, "1.2") == 0) {
        wanted.profile = Profile::Fn12;
      } else {
        log_line("--max-ffd takes 1.05, 1.1 or 1.2");
        return 2;
      }
    } else if (a == "--lose-answer" || a == "--bad-crc-answer" || a == "--close-in-document") {
      std::uint32_t& n = a == "--lose-answer"      ? faults.lose_answer
                         : a == "--bad-crc-answer" ? faults.bad_crc_answer
                                                   : faults.close_in_document;
      if (!parse_count(v, n)) {
        log_line(a + " takes a count from 1");
        return 2;
      }
    } else if (a == "--check-numbers") {
      check_numbers = true;
    } else if (a == "--ofd-sign-key") {
      ofd_key = v;
    } else if (a == "--delay") {
      if (!parse_delay(v, faults)) {
        log_line("--delay takes MS or MS:CMD");
        return 2;
      }
    } else if (a == "--force-status") {
      FaultConfig::ForcedStatus f;
      if (!parse_forced_status(v, f)) {
        log_line("--force-status takes CMD:STATUS[:N[:HEX]]");
        return 2;
      }
      faults.forced.push_back(f);
    }
  }
  if (state_path.empty() || link_path.empty()) {
    usage(stderr);
    return 2;
  }

  std::string error;
  // One process per state file: two drives writing one file would lose documents.
  const std::string lock_path = state_path + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    log_line(state_path + " is in use by another fnsim (or " + lock_path + " cannot be locked)");
    return 2;
  }
  // One process per link path: a second one would repoint the link, and remove it on exit while
  // the first still serves. Checked before a new state file is made for a drive that cannot run.
  LinkClaim claim(link_path);
  if (!claim.acquire(error)) {
    log_line(link_path + ": " + error);
    return 2;
  }

  WallClock wall = local_wall_clock();
  DriveState state;
  switch (load_state_file(state_path, state, error)) {
    case LoadResult::Loaded: {
      const DriveIdentity& id = state.identity;
      if ((factory_given && id.factory_number != wanted.factory_number) ||
          (firmware_given && id.firmware_kind != wanted.firmware_kind) ||
          (ffd_given && id.profile != wanted.profile)) {
        log_line(state_path + " holds another drive (" + id.factory_number +
                 "); its identity options cannot change");
        return 2;
      }
      log_line("drive " + id.factory_number + " continues from " + state_path);
      break;
    }
    case LoadResult::Missing:
      state = VirtualDrive::factory_state(wanted, wall());
      if (!save_state_file(state_path, state, error)) {
        log_line(error);
        return 1;
      }
      log_line("new drive " + state.identity.factory_number + " in " + state_path);
      break;
    case LoadResult::Damaged:
      log_line("refusing a damaged state file: " + error + " (the file is left as it is)");
      return 2;
    case LoadResult::IoError:
      log_line(error);
      return 1;
  }

  VirtualDrive drive(std::move(state), wall);
  drive.set_ofd_sign_key(ofd_key);
  drive.set_number_checks(check_numbers);
  DriveFront front(drive, faults, [&](const DriveState& s) {
    std::string why;
    if (save_state_file(state_path, s, why)) return true;
    log_line(why);
    return false;
  });

  if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log_line(std::string("pipe: ") + std::strerror(errno));
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  PtyServer server(
      front, link_path,
      [&](const std::string& path) {
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        log_line("serving on " + path + " (link " + link_path + ")");
      },
      log_line);
  if (!server.open(error)) {
    log_line(error);
    return 1;
  }
  const int rc = server.serve(g_stop_pipe[0]);
  // Every change was saved before its answer went out; nothing is pending here.
  log_line(rc == 0 ? "stopped" : "stopped on an error");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "drive") == 0) return drive_main(argc - 2, argv + 2);
#ifdef FNSIM_WITH_SERVERS
  for (const char* kind : {"ofd", "ism", "okp"})
    if (argc >= 2 && std::strcmp(argv[1], kind) == 0) return fnsim_server_main(kind, argc - 2, argv + 2);
#endif
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  usage(stderr);
  return 2;
}

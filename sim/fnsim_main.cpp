// fnsim: serves the virtual fiscal drive on a pseudo-terminal, and the test servers on loopback.
//
//   fnsim drive --state FILE --link PATH [options]
//   fnsim adapter --link PATH (--state FILE [drive options] | --drive PORT) [adapter options]
//   fnsim ofd|ism|okp --port N [options]
//   fnsim mark-code --mark-key HEX [--length 44|88] HEAD
//
// The drive prints the pty path on stdout (again after every reconnection), logs to stderr,
// serves until SIGTERM or SIGINT, and keeps its state in FILE.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/hex.h"
#include "base/options.h"
#include "sim/adapter_board.h"
#include "sim/drive_fill.h"
#include "sim/drive_front.h"
#include "sim/drive_relay.h"
#include "sim/pty_server.h"
#include "sim/state_file.h"
#include "sim/virtual_drive.h"
#ifdef FNSIM_WITH_SERVERS
#include "sim/servers/fnsim_server.h"
#endif

using namespace fnstand::sim;

namespace {

// Wakes the server from a signal: on_signal writes a byte to [1] and serve_on_pty hands [0] to the
// server. Both ends stay -1 until install_stop_signals has run, so it must come before serving.
int g_stop_pipe[2] = {-1, -1};

// Runs in signal context, so it keeps to write, which POSIX permits there, and restores errno for
// the code it interrupted. The result is ignored: when the pipe is full, a stop byte is already
// waiting in it.
void on_signal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &b, 1);
  errno = saved;
}

// Callers pick the stream: stdout with exit code 0 for --help, stderr with 2 for a mistake. The
// text is kept by hand, so a change to an option table or a default belongs here too.
void usage(FILE* to) {
  std::fputs(
      "usage: fnsim drive --state FILE --link PATH [options]\n"
      "       fnsim adapter --link PATH (--state FILE [options] | --drive PORT) [adapter options]\n"
      "       fnsim ofd|ism|okp --port N [options]   (fnsim ofd --help for its options)\n"
      "       fnsim mark-code --mark-key HEX [--length 44|88] HEAD\n"
      "\n"
      "The drive (used when FILE does not exist yet; an existing drive must match them):\n"
      "  --factory-number N     16 digits (default 9999000000000001)\n"
      "  --firmware KIND        debug (default) or serial\n"
      "  --max-ffd V            highest format: 1.05, 1.1 or 1.2 (default)\n"
      "Before serving:\n"
      "  --fill N               fill the archive up to N documents through the drive's own\n"
      "                         commands (registration, shifts, receipts with items,\n"
      "                         corrections); a drive holding documents gets more after them\n"
      "The line (default: answers at once, at memory speed):\n"
      "  --baud N               pace both directions as a serial line of N bit/s, 8N1\n"
      "                         (10 bits of wire time per byte)\n"
      "  --latency MS           processing time of every command, from the arrival of the\n"
      "                         request (saving the state is part of it)\n"
      "  --latency-long MS      processing time of the document-closing commands instead\n"
      "                         (03h, 05h, 12h, 14h, 16h, 19h, A3h; default: --latency)\n"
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
      "                         has wrong check digits (status 09h)\n"
      "Marking codes (B1h):\n"
      "  --mark-key HEX         the drive's code-check key: the crypto tail of a code of type\n"
      "                         2 or 4 must be the one fnsim mark-code makes with it (without\n"
      "                         a key an AI 91 value FFFF marks a fake, other codes are valid)\n"
      "  --no-mark-keys         the drive holds no code-check keys (B1h: not checked, reason 2)\n"
      "\n"
      "fnsim mark-code prints HEAD (the code up to the \"92\" of AI 92, GS written as \\u001d)\n"
      "followed by \"92\" and the 44-character (default) or 88-character crypto tail that a\n"
      "drive with --mark-key HEX accepts.\n"
      "\n"
      "The adapter board (fnsim adapter) serves the board's packet protocol at PATH, relaying the\n"
      "drive channel to a drive of its own (--state and the options above) or to the running\n"
      "virtual drive at PORT (--drive); --baud paces the board's own line at PATH:\n"
      "  --drive PORT           relay to the drive served at PORT (fnsim drive's link)\n"
      "  --printer-log FILE     append every byte of the printer channel to FILE\n"
      "  --eeprom FILE          keep the board's EEPROM image in FILE across runs\n"
      "  --packet-size N        packet data size the board reports, 1..1024 (default 1024)\n"
      "  --drive-wait MS        longest wait for the drive's answer before status 2 (35000)\n"
      "Adapter faults (answers counted from 1, the information answer included):\n"
      "  --wrong-sequence N     answer N carries a wrong sequence number\n"
      "  --bad-packet-crc N     answer N has a bad packet CRC\n"
      "  --status2-answer N     answer N is status 2 (the drive is not asked)\n"
      "  --status3-answer N     answer N is status 3 with an error code\n"
      "  --status3-short N      answer N is status 3 with length 2\n"
      "  --garbage-before N     noise bytes go out before answer N\n"
      "  --split-at N           every answer goes out in two pieces split after byte N\n",
      to);
}

// Log lines stay off stdout because serve_on_pty prints the pty path there for a caller to read.
void log_line(const std::string& line) {
  std::fprintf(stderr, "fnsim: %s\n", line.c_str());
  std::fflush(stderr);
}

// A code-check key: pairs of hex digits, at least one byte.
bool parse_key(const char* text, std::vector<std::uint8_t>& key) {
  // Emptied first so that the bytes of an earlier --mark-key cannot satisfy the !empty() test for
  // an empty text.
  key.clear();
  return fnstand::parseHex(text, key).kind == fnstand::HexParseError::Kind::None && !key.empty();
}

// Takes a decimal number from 1 to 4294967295 and leaves out alone on failure. Zero is refused,
// which lets drive_main use 0 in fill for an option not given.
bool parse_count(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  // *end catches trailing text such as "12x" and *text the empty string; a leading minus needs its
  // own test because strtoul accepts "-1" and wraps it to a huge value.
  if (errno || *end || !*text || text[0] == '-' || v == 0 || v > 0xFFFFFFFFul) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Same checks as parse_count, except that 0 is a valid time and the ceiling is 600000, ten
// minutes.
bool parse_milliseconds(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno || *end || !*text || text[0] == '-' || v > 600000) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Appends the printer channel's bytes to the file of --printer-log (none: they are only counted
// in the log).
AdapterBoard::PrinterSink printer_sink(int fd) {
  // The descriptor is copied into the callback and must stay open as long as the board may call
  // it; -1 skips the write loop.
  return [fd](std::span<const std::uint8_t> bytes) {
    log_line("printer: " + std::to_string(bytes.size()) + " bytes");
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as a failure too, otherwise the loop could spin. The rest of
      // this batch is lost to the file, but the next batch is tried afresh.
      if (n <= 0) {
        log_line(std::string("printer log: ") + std::strerror(errno));
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  };
}

// The pipe is made before the handlers are set, so on_signal does not meet a descriptor of -1. Its
// nonblocking ends keep the handler from hanging on a full pipe.
bool install_stop_signals() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log_line(std::string("pipe: ") + std::strerror(errno));
    return false;
  }
  // Zeroed flags mean no SA_RESTART: a stop signal makes a blocking read return with EINTR.
  // SIGPIPE is ignored further down so that writing to a closed pipe yields an error instead of
  // ending the process.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// Shared last step of the plain drive and both forms of the adapter. Needs install_stop_signals
// first, blocks until the server stops, and returns 0 for an orderly stop or 1 when the pty cannot
// be opened; drive_main folds the journal only on 0.
int serve_on_pty(StreamFront& front, const std::string& link_path, std::uint32_t baud) {
  PtyServer server(
      front, link_path,
      [&](const std::string& path) {
        // Flushed at once because stdout is block-buffered when it is a pipe, and a script waiting
        // for the path would otherwise see nothing.
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        log_line("serving on " + path + " (link " + link_path + ")");
      },
      log_line);
  server.set_baud(baud);
  std::string error;
  if (!server.open(error)) {
    log_line(error);
    return 1;
  }
  const int rc = server.serve(g_stop_pipe[0]);
  log_line(rc == 0 ? "stopped" : "stopped on an error");
  return rc;
}

// --eeprom: the image from an earlier run (a missing file is a new, erased EEPROM), and every
// change written back whole, atomically.
bool keep_eeprom(AdapterBoard& board, const std::string& path) {
  if (path.empty()) return true;
  std::string bytes, reason;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Capped at 65536 bytes, which bounds what a wrong path can pull into memory; load_eeprom then
    // turns down an image of the wrong size.
    if (fnstand::read_regular_file(path, bytes, 1 << 16, reason) != fnstand::FileRead::Ok) {
      log_line(path + ": " + reason);
      return false;
    }
    if (!board.load_eeprom(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
      log_line(path + " holds " + std::to_string(bytes.size()) + " bytes, not the EEPROM's " +
               std::to_string(board.eeprom().size()) + "; the file is left as it is");
      return false;
    }
  }
  // Attached after the load, so restoring the image does not write it straight back. path is
  // captured by value because the sink outlives this call. A failed write is logged and goes no
  // further.
  board.set_eeprom_sink([path](const std::vector<std::uint8_t>& image) {
    std::string why;
    if (fnstand::writeFileAtomic(path, std::string(image.begin(), image.end()), &why) != fnstand::rc::Ok)
      log_line("EEPROM not kept: " + why);
  });
  return true;
}

// The board in front of a drive that another fnsim serves at `drive_path`.
int adapter_relay_main(const std::string& link_path, const std::string& drive_path,
                       const AdapterConfig& board, int printer_fd, const std::string& eeprom_path,
                       std::uint32_t baud) {
  // Taken before the drive is opened, so a second fnsim on the same link stops without touching
  // the drive. As a local it lives until serving ends.
  LinkClaim claim(link_path);
  std::string error;
  if (!claim.acquire(error)) {
    log_line(link_path + ": " + error);
    return 2;
  }
  PtyDriveRelay relay;
  // Opened now so that a wrong path ends the program at startup; a line that closes later is
  // reopened by exchange.
  if (!relay.open(drive_path, error)) {
    log_line(error);
    return 1;
  }
  const std::uint32_t wait = board.drive_wait_ms;
  AdapterBoard front(
      board,
      [&relay, wait](std::span<const std::uint8_t> frame, std::uint32_t) {
        std::string why;
        AdapterBoard::DriveAnswer a;
        // Synchronous: exchange returns with the answer, a timeout or a line error. The board's
        // own time argument goes unused, as the relay reads the clock itself. Empty bytes stand
        // for no answer, and why then holds the reason.
        a.bytes = relay.exchange(frame, wait, why);
        if (a.bytes.empty()) log_line("drive: " + why);
        return a;
      },
      printer_sink(printer_fd));
  if (!keep_eeprom(front, eeprom_path)) return 2;
  if (!install_stop_signals()) return 1;
  log_line("adapter board relaying to the drive at " + drive_path);
  return serve_on_pty(front, link_path, baud);
}

// `adapter`: serve the adapter board at the link, in front of the drive (its own, from the state
// file, or the one at --drive).
int drive_main(int argc, char** argv, bool adapter) {
  std::string state_path, link_path, relay_path, printer_log, eeprom_path;
  AdapterConfig board;
  DriveIdentity wanted;
  // Tell an option given from a default. A state file with profile Fn105 loads without --max-ffd
  // although wanted says Fn12, while an explicit --max-ffd 1.2 is refused for it.
  bool factory_given = false, firmware_given = false, ffd_given = false;
  FaultConfig faults;
  std::string ofd_key = kDefaultOfdSignKey;
  bool check_numbers = false;
  std::vector<std::uint8_t> mark_key;
  bool mark_keyed = false, no_mark_keys = false;
  std::uint32_t baud = 0;
  std::uint32_t fill = 0;
  Latency latency;
  bool long_given = false;
  // clang-format off
  static constexpr fnstand::OptionDef kOptions[] = {
      {.name = "--help", .alias = "-h"},
      {.name = "--state", .takesValue = true},         {.name = "--link", .takesValue = true},
      {.name = "--factory-number", .takesValue = true}, {.name = "--firmware", .takesValue = true},
      {.name = "--max-ffd", .takesValue = true},       {.name = "--lose-answer", .takesValue = true},
      {.name = "--bad-crc-answer", .takesValue = true}, {.name = "--close-in-document", .takesValue = true},
      {.name = "--ofd-sign-key", .takesValue = true},  {.name = "--delay", .takesValue = true},
      {.name = "--force-status", .takesValue = true}, {.name = "--check-numbers"},
      {.name = "--mark-key", .takesValue = true},     {.name = "--no-mark-keys"},
      {.name = "--drive", .takesValue = true},        {.name = "--printer-log", .takesValue = true},
      {.name = "--packet-size", .takesValue = true},  {.name = "--drive-wait", .takesValue = true},
      {.name = "--wrong-sequence", .takesValue = true}, {.name = "--bad-packet-crc", .takesValue = true},
      {.name = "--status2-answer", .takesValue = true}, {.name = "--status3-answer", .takesValue = true},
      {.name = "--status3-short", .takesValue = true}, {.name = "--garbage-before", .takesValue = true},
      {.name = "--split-at", .takesValue = true}, {.name = "--eeprom", .takesValue = true},
      {.name = "--baud", .takesValue = true},         {.name = "--latency", .takesValue = true},
      {.name = "--latency-long", .takesValue = true}, {.name = "--fill", .takesValue = true},
  };
  // Refused under plain drive. Each name must be in kOptions as well, or the adapter's parser
  // would not know it either.
  static constexpr std::string_view kAdapterOnly[] = {
      "--drive", "--printer-log", "--packet-size", "--drive-wait", "--wrong-sequence", "--bad-packet-crc",
      "--status2-answer", "--status3-answer", "--status3-short", "--garbage-before", "--split-at", "--eeprom"};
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
    if (!adapter &&
        std::find(std::begin(kAdapterOnly), std::end(kAdapterOnly), a) != std::end(kAdapterOnly)) {
      log_line(a + " is an option of fnsim adapter");
      return 2;
    }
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
      // Bound by reference so that one parse and one message serve three fields. The last is
      // reached by elimination, so a new name in the condition above needs its own arm here.
      std::uint32_t& n = a == "--lose-answer"      ? faults.lose_answer
                         : a == "--bad-crc-answer" ? faults.bad_crc_answer
                                                   : faults.close_in_document;
      if (!parse_count(v, n)) {
        log_line(a + " takes a count from 1");
        return 2;
      }
    } else if (a == "--fill") {
      if (!parse_count(v, fill)) {
        log_line("--fill takes a count of documents from 1");
        return 2;
      }
    } else if (a == "--baud") {
      if (!parse_count(v, baud) || baud < 50 || baud > 4000000) {
        log_line("--baud takes a rate from 50 to 4000000 bit/s");
        return 2;
      }
    } else if (a == "--latency" || a == "--latency-long") {
      std::uint32_t& ms = a == "--latency" ? latency.ms : latency.long_ms;
      // Remembers that the option appeared, since 0 is a valid latency and cannot mark its
      // absence.
      long_given |= a == "--latency-long";
      if (!parse_milliseconds(v, ms)) {
        log_line(a + " takes milliseconds from 0 to 600000");
        return 2;
      }
    } else if (a == "--check-numbers") {
      check_numbers = true;
    } else if (a == "--ofd-sign-key") {
      ofd_key = v;
    } else if (a == "--mark-key") {
      if (!parse_key(v, mark_key)) {
        log_line("--mark-key takes pairs of hex digits");
        return 2;
      }
      mark_keyed = true;
    } else if (a == "--no-mark-keys") {
      no_mark_keys = true;
    } else if (a == "--delay") {
      if (!parse_delay(v, faults)) {
        log_line("--delay takes MS or MS:CMD");
        return 2;
      }
    } else if (a == "--drive") {
      relay_path = v;
    } else if (a == "--printer-log") {
      printer_log = v;
    } else if (a == "--eeprom") {
      eeprom_path = v;
    } else if (a == "--packet-size") {
      if (!parse_packet_size(v, board.packet_size)) {
        log_line("--packet-size takes 1..1024");
        return 2;
      }
    } else if (a == "--drive-wait" || a == "--wrong-sequence" || a == "--bad-packet-crc" ||
               a == "--status2-answer" || a == "--status3-answer" || a == "--status3-short" ||
               a == "--garbage-before" || a == "--split-at") {
      AdapterFaults& f = board.faults;
      std::uint32_t n = 0;
      if (!parse_count(v, n)) {
        log_line(a + " takes a count from 1");
        return 2;
      }
      if (a == "--drive-wait") board.drive_wait_ms = n;
      if (a == "--wrong-sequence") f.wrong_sequence = n;
      if (a == "--bad-packet-crc") f.bad_crc = n;
      if (a == "--status2-answer") f.status2 = n;
      if (a == "--status3-answer") f.status3 = n;
      if (a == "--status3-short") f.status3_short = n;
      if (a == "--garbage-before") f.garbage = n;
      if (a == "--split-at") f.split_at = n;
    } else if (a == "--force-status") {
      FaultConfig::ForcedStatus f;
      if (!parse_forced_status(v, f)) {
        log_line("--force-status takes CMD:STATUS[:N[:HEX]]");
        return 2;
      }
      faults.forced.push_back(f);
    }
  }
  // Done after the loop, so the order of the options does not matter: --latency 20 alone gives 20
  // for both, and --latency-long 0 with it keeps 0 for the closing commands.
  if (!long_given) latency.long_ms = latency.ms;
  // Equal emptiness means that both paths or neither were given, and one drive source is required:
  // adapter with --state and --drive compares false == false and stops here. Plain drive needs
  // --state.
  if (link_path.empty() || (state_path.empty() == relay_path.empty()) || (!adapter && state_path.empty())) {
    if (adapter && !state_path.empty() && !relay_path.empty())
      log_line("--state and --drive exclude each other: the board relays to one drive");
    usage(stderr);
    return 2;
  }
  // -1 means no log file, and printer_sink then just logs the byte counts. O_NOFOLLOW below makes
  // the open fail when the path itself is a symbolic link.
  int printer_fd = -1;
  if (!printer_log.empty()) {
    // Appended raw, so the file holds exactly what reached the printer over every run.
    printer_fd = ::open(printer_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (printer_fd < 0) {
      log_line("open " + printer_log + ": " + std::strerror(errno));
      return 1;
    }
  }
  // The relay needs no state file, so it leaves before the lock, the store and the virtual drive
  // are set up.
  if (!relay_path.empty())
    return adapter_relay_main(link_path, relay_path, board, printer_fd, eeprom_path, baud);

  std::string error;
  // One process per state file: two drives writing one file would lose documents.
  const std::string lock_path = state_path + ".lock";
  // flock belongs to the open descriptor, which stays open until the process ends; the kernel then
  // drops the lock even after a crash, so a leftover .lock file blocks nobody. LOCK_NB makes a
  // second fnsim fail at once instead of waiting.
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
  std::unique_ptr<StateMedium> medium = file_medium(state_path);
  StateStore store(*medium);
  // A loaded drive is checked against the options and a missing one is created. A damaged or
  // unreadable one ends the program before create is reached, so its file is not replaced by a
  // fresh drive.
  switch (store.load(state, error)) {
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
      if (store.dropped_bytes())
        log_line("a change cut short by a crash was dropped (" + std::to_string(store.dropped_bytes()) +
                 " bytes at the end of the journal; it was never answered)");
      break;
    }
    case LoadResult::Missing:
      // The one place where wanted becomes a drive. The file is created before anything is served,
      // so a path that cannot be written shows up here.
      state = VirtualDrive::factory_state(wanted, wall());
      if (!store.create(state, error)) {
        log_line(error);
        return 1;
      }
      log_line("new drive " + state.identity.factory_number + " in " + state_path);
      break;
    case LoadResult::Damaged:
      log_line("refusing a damaged state file: " + state_path + ": " + error +
               " (the file is left as it is)");
      return 2;
    case LoadResult::IoError:
      log_line(error);
      return 1;
  }

  // The drive's wall clock; --fill moves it along the documents it forms, then hands it back.
  std::int64_t fill_clock = 0;
  bool filling = false;
  // state is moved from here, so later code must go through drive.state(). The clock callback
  // holds references to fill_clock, filling and wall, which are declared earlier and therefore
  // outlive the drive.
  VirtualDrive drive(std::move(state), [&] { return filling ? fill_clock : wall(); });
  // Keys and checks go in ahead of --fill, because the fill runs the drive's own commands and
  // would otherwise work under different settings.
  drive.set_ofd_sign_key(ofd_key);
  drive.set_number_checks(check_numbers);
  if (mark_keyed) drive.set_mark_key(mark_key);
  drive.set_mark_keys_absent(no_mark_keys);
  if (fill) {
    // While set, the drive's clock reads fill_clock instead of the wall; it is cleared straight
    // after the fill, so served commands see real time.
    filling = true;
    const FillResult r = fill_archive(drive, fill_clock, wall(), fill);
    filling = false;
    // One snapshot for the whole archive rather than a journal record per command.
    if (!store.compact(drive.state(), error)) {
      log_line(error);
      return 1;
    }
    // Tested after the compact, so documents formed before the fill stopped are kept in the state
    // file even though the program then exits with 1.
    if (!r.ok) {
      log_line("--fill stopped: " + r.error);
      return 1;
    }
    log_line("archive holds " + std::to_string(r.documents) + " documents");
  }
  // The callback is how front gets a change stored: it commits the state with drive.touched(),
  // logs a failure and returns false so that front learns the commit failed.
  DriveFront front(drive, faults, [&](const DriveState& s) {
    std::string why;
    if (store.commit(s, drive.touched(), why)) return true;
    log_line(why);
    return false;
  });
  front.set_latency(latency);

  if (!install_stop_signals()) return 1;
  // Every change was saved before its answer went out; nothing is pending at the stop. A clean
  // stop folds the journal into the state file, so a stopped drive is that one file again.
  auto fold_journal = [&](int rc) {
    std::string why;
    if (rc == 0 && store.journal_bytes() > store.empty_journal_bytes() && !store.compact(drive.state(), why))
      log_line("the journal stays beside the state file: " + why);
    return rc;
  };
  // The plain drive puts front on the pty itself; the adapter puts the board there and lets it
  // call front in-process.
  if (!adapter) return fold_journal(serve_on_pty(front, link_path, baud));
  AdapterBoard adapter_board(
      board,
      [&front](std::span<const std::uint8_t> frame, std::uint32_t now_ms) {
        AdapterBoard::DriveAnswer a;
        // Each output overwrites the one before, so the last ahead of a dropped link is what the
        // board gets; with no output the answer stays empty.
        auto outputs = front.feed(frame, now_ms);
        for (const auto& line : front.take_notes()) log_line(line);
        for (auto& o : outputs) {
          if (o.close_link) break;  // a dropped drive line is a silent drive to the board
          a.bytes = std::move(o.bytes);
          a.delay_ms = o.delay_ms;
        }
        return a;
      },
      printer_sink(printer_fd));
  // PtyServer is given the board here and not front, so the board needs its own way to learn that
  // front has failed.
  adapter_board.set_failed_check([&front] { return front.failed(); });
  if (!keep_eeprom(adapter_board, eeprom_path)) return 2;
  return fold_journal(serve_on_pty(adapter_board, link_path, baud));
}

// A code with the crypto tail a keyed drive accepts, in the form the marking field takes.
int mark_code_main(int argc, char** argv) {
  static constexpr fnstand::OptionDef kOptions[] = {
      {.name = "--help", .alias = "-h"},
      {.name = "--mark-key", .takesValue = true},
      {.name = "--length", .takesValue = true},
  };
  std::vector<std::uint8_t> key;
  std::size_t length = 44;
  std::string head;
  bool keyed = false, have_head = false;
  fnstand::OptionParser parser(kOptions, argc, argv, 0);
  for (fnstand::ParsedOption o = parser.next(); o.kind != fnstand::ParsedOption::Kind::End;
       o = parser.next()) {
    const std::string a(o.text);
    // The first operand is HEAD, and options may stand on either side of it. A second operand
    // falls through to the error below.
    if (o.kind == fnstand::ParsedOption::Kind::Operand && !have_head) {
      head = a;
      have_head = true;
      parser.skip();
    } else if (o.kind != fnstand::ParsedOption::Kind::Option) {
      log_line(o.kind == fnstand::ParsedOption::Kind::MissingValue ? "option " + a + " needs a value"
                                                                   : "unexpected " + a);
      return 2;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--mark-key") {
      if (!parse_key(o.value, key)) {
        log_line("--mark-key takes pairs of hex digits");
        return 2;
      }
      keyed = true;
    } else if (a == "--length") {
      if (std::strcmp(o.value, "44") != 0 && std::strcmp(o.value, "88") != 0) {
        log_line("--length takes 44 or 88");
        return 2;
      }
      length = o.value[0] == '4' ? 44 : 88;
    }
  }
  if (!keyed || !have_head) {
    log_line("mark-code needs --mark-key HEX and the code's HEAD");
    return 2;
  }
  static constexpr std::string_view kEscape = "\\u001d";
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::string_view(head).substr(i, kEscape.size()) == kEscape) {
      bytes.push_back(0x1D);
      i += kEscape.size() - 1;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(head[i]));
    }
  }
  // HEAD is printed as typed, with its escapes, while the tail comes from the decoded bytes; the
  // 92 is added in the output and is not among the bytes passed in.
  std::printf("%s92%s\n", head.c_str(), marking_crypto_tail(key, bytes, length).c_str());
  return 0;
}

}  // namespace

// Picks the mode by the first argument and hands on the rest, so each mode's parser starts at its
// own first option. The exit code is the mode's own.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "mark-code") == 0) return mark_code_main(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "drive") == 0) return drive_main(argc - 2, argv + 2, false);
  if (argc >= 2 && std::strcmp(argv[1], "adapter") == 0) return drive_main(argc - 2, argv + 2, true);
#ifdef FNSIM_WITH_SERVERS
  // Without FNSIM_WITH_SERVERS these names fall through to the usage text and exit code 2.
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

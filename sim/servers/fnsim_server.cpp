/*
 * Turns a command line into one running test server of the kind ofd, ism or okp and keeps it up
 * until a stop descriptor turns readable. The entry point at the end routes SIGTERM and SIGINT
 * into a signalfd and passes it to the run function, which works with any pollable descriptor and
 * any two output streams. Options fill one common settings object and one config per kind, and
 * only the chosen kind's config reaches a server. No server is built until the whole command line
 * has been accepted. The result is the exit code: 0 after a stop or --help, 1 when set-up or start
 * fails, 2 for a wrong command line.
 */
#include "sim/servers/fnsim_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/cp1251.h"
#include "sim/servers/servers.h"

namespace fnstand::sim::servers {

namespace {

// The caller picks the stream: the normal output for --help, the error output for a wrong call.
// The defaults and ranges named here are plain text, so a change to an option must be made here as
// well as in the parsing loop.
void usage(std::FILE* to) {
  std::fputs(
      "usage: fnsim ofd|ism|okp --port N [options]\n"
      "\n"
      "Serves one test server on 127.0.0.1:N (0: any free port); prints the port, serves until\n"
      "SIGTERM or SIGINT.\n"
      "  --record DIR            write every message received to DIR, one file each\n"
      "  --max-connections N     connections served at once (default 32)\n"
      "  --idle-timeout MS       close a connection silent for MS milliseconds (default 300000)\n"
      "OFD:\n"
      "  --answer-code N         1022 of the receipts (default 0)\n"
      "  --operator-text TEXT    send 1067 {1019 TEXT} with every receipt\n"
      "  --fn-bits N             send 1068 {1206 N} with every receipt\n"
      "  --ofd-inn INN           send 1017 INN with every receipt\n"
      "  --sign-key TEXT         the test key of the operator's fiscal sign (default FPO; the\n"
      "                          virtual drive must hold the same)\n"
      "ISM:\n"
      "  --notification-code N   2111 of the notification receipts (default 0)\n"
      "  --notification-results N  2006 of the notification receipts (default 0)\n"
      "  --request A:B:C         2105:2005:2109 of every request answer (default 0:10:1)\n"
      "  --code CODE=A:B:C       the same for one marking code; repeatable\n"
      "OKP:\n"
      "  --results R,R,...       result of each round on a connection (default 0; 1 repeat\n"
      "                          needed, 2 and others refused); the last one repeats\n"
      "Faults:\n"
      "  --refuse                refuse connections (the port is reserved, nothing listens)\n"
      "  --close-at-once         accept and close before reading\n"
      "  --never-answer          read every packet, answer none\n"
      "  --never-read            accept and read nothing\n"
      "  --unanswered N          the first N packets of each connection get no answer\n"
      "  --delay MS              wait MS milliseconds before each answer\n"
      "  --close-mid-answer      close after half the answer\n"
      "  --wrong-signature       answer headers carry a wrong signature\n"
      "  --wrong-s-version       answer headers carry another server's S-protocol version\n"
      "  --oversized-body        answer bodies one byte over the register's limit\n"
      "  --bad-receipt KIND      drive-number, document-number, crc, length, sign or format\n"
      "  --fault-times N         the answer faults hit the first N answers only\n",
      to);
}

// Decimal, or hexadecimal after 0x (handy for bit masks); a leading zero is no octal here.
bool parse_number(const char* text, unsigned long max, unsigned long& out) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  // strtoul itself would skip leading spaces and take a sign, so "-1" could come out as a huge
  // value; asking for a digit first rules that out, and also an empty text or a bare "0x". A
  // letter passes this test in decimal too, but then fails the check that the whole text was used.
  if (!*digits || !std::isxdigit(static_cast<unsigned char>(*digits))) return false;
  char* end = nullptr;
  // strtoul reports overflow only through errno, which it never clears, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const unsigned long v = std::strtoul(digits, &end, hex ? 16 : 10);
  // `out` is written only on success: "010" gives 10, "0x1F" gives 31, "12a" fails because `end`
  // stops at the "a".
  if (errno || *end || v > max) return false;
  out = v;
  return true;
}

// Splits "A:B:C" into exactly three numbers of 0-255 and leaves `out` alone unless all three
// parse.
bool parse_result(std::string_view text, IsmCodeResult& out) {
  unsigned long v[3];
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // The last field runs to the end of the text, so a fourth field is refused: for "0:10:1:5" the
    // third part is "1:5", which parse_number rejects at the colon. For "0:10:1" the parts start
    // at 0, 2 and 5.
    const std::size_t colon = i < 2 ? text.find(':', at) : text.size();
    if (colon == std::string_view::npos) return false;
    const std::string part(text.substr(at, colon - at));
    if (!parse_number(part.c_str(), 255, v[i])) return false;
    at = colon + 1;
  }
  out = {static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2])};
  return true;
}

}  // namespace

// `argv` holds the options only, read from index 0, without program name or kind. `stop_fd` stays
// the caller's: it is polled here, neither read nor closed.
int fnsim_server_run(const char* kind_text, int argc, char** argv, int stop_fd, std::FILE* out,
                     std::FILE* err) {
  const std::string kind = kind_text ? kind_text : "";
  if (kind != "ofd" && kind != "ism" && kind != "okp") {
    usage(err);
    return 2;
  }
  auto fail = [&](const std::string& why) {
    std::fprintf(err, "fnsim %s: %s\n", kind.c_str(), why.c_str());
    return 2;
  };
  ServerOptions options;
  OfdConfig ofd;
  IsmConfig ism;
  OkpConfig okp;
  bool port_given = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = nullptr;
    unsigned long n = 0;
    // Moves `i` on to the option's argument, so it must run once per option. The next word is
    // taken whatever it looks like, even if it starts with dashes; at the end of the list `v`
    // stays null.
    auto value = [&]() {
      v = i + 1 < argc ? argv[++i] : nullptr;
      return v != nullptr;
    };
    auto number = [&](unsigned long max) { return value() && parse_number(v, max, n); };
    // An option of another kind fails this test, falls through the chain and is reported as
    // unknown.
    auto only = [&](const char* k) { return kind == k; };
    if (a == "--help" || a == "-h") {
      usage(out);
      return 0;
    } else if (a == "--port") {
      if (!number(65535)) return fail("--port takes 0-65535");
      options.port = static_cast<std::uint16_t>(n);
      port_given = true;
    } else if (a == "--record") {
      if (!value() || !*v) return fail("--record takes a folder");
      options.record_dir = v;
    } else if (a == "--max-connections") {
      if (!number(1024) || n == 0) return fail("--max-connections takes 1-1024");
      options.max_connections = static_cast<std::uint32_t>(n);
    } else if (a == "--idle-timeout") {
      if (!number(86400000) || n == 0) return fail("--idle-timeout takes milliseconds from 1");
      options.idle_timeout_ms = static_cast<std::uint32_t>(n);
    } else if (a == "--answer-code" && only("ofd")) {
      if (!number(255)) return fail("--answer-code takes 0-255");
      ofd.answer_code = static_cast<std::uint8_t>(n);
    } else if (a == "--operator-text" && only("ofd")) {
      if (!value()) return fail("--operator-text takes a text");
      // Text that is valid UTF-8 is converted to CP1251; other bytes are passed on as given.
      ofd.operator_text = is_valid_utf8(v) ? cp1251_from_utf8(v) : std::string(v);
    } else if (a == "--fn-bits" && only("ofd")) {
      if (!number(255)) return fail("--fn-bits takes 0-255");
      ofd.fn_message_bits = static_cast<std::uint8_t>(n);
    } else if (a == "--ofd-inn" && only("ofd")) {
      if (!value() || std::strlen(v) > 12) return fail("--ofd-inn takes at most 12 characters");
      ofd.ofd_inn = v;
    } else if (a == "--sign-key" && only("ofd")) {
      if (!value() || !*v) return fail("--sign-key takes a text");
      ofd.sign_key = v;
    } else if ((a == "--notification-code" || a == "--notification-results") && only("ism")) {
      if (!number(255)) return fail(a + " takes 0-255");
      (a == "--notification-code" ? ism.notification_code : ism.notification_results) =
          static_cast<std::uint8_t>(n);
    } else if (a == "--request" && only("ism")) {
      if (!value() || !parse_result(v, ism.request)) return fail("--request takes 2105:2005:2109");
    } else if (a == "--code" && only("ism")) {
      // Splitting at the last "=" lets the code itself contain one: "AB=C=0:10:1" sets the result
      // for "AB=C". An empty code is refused, and a code given twice keeps the later result.
      const char* eq = value() ? std::strrchr(v, '=') : nullptr;
      IsmCodeResult r;
      if (!eq || eq == v || !parse_result(eq + 1, r)) return fail("--code takes CODE=2105:2005:2109");
      ism.per_code[std::string(v, eq)] = r;
    } else if (a == "--results" && only("okp")) {
      if (!value()) return fail("--results takes a list");
      // The list replaces the default and whatever an earlier --results gave.
      okp.results.clear();
      std::string list = v;
      std::size_t at = 0;
      // `<=` makes an empty last part count, so "0,1," and an empty list are refused instead of
      // being shortened. For "0,1" the parts start at 0 and 2, then `at` becomes 4, past the size
      // of 3, and the loop ends.
      while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string part = list.substr(at, comma - at);
        if (!parse_number(part.c_str(), 255, n) || okp.results.size() >= 64)
          return fail("--results takes up to 64 results 0-255");
        okp.results.push_back(static_cast<std::uint8_t>(n));
        at = comma + 1;
      }
    } else if (a == "--refuse") {
      // The fault options are not tied to a kind; each of the three servers accepts them on its
      // command line.
      options.faults.refuse_connections = true;
    } else if (a == "--close-at-once") {
      options.faults.close_at_once = true;
    } else if (a == "--never-answer") {
      options.faults.never_answer = true;
    } else if (a == "--never-read") {
      options.faults.never_read = true;
    } else if (a == "--close-mid-answer") {
      options.faults.close_mid_answer = true;
    } else if (a == "--wrong-signature") {
      options.faults.wrong_signature = true;
    } else if (a == "--wrong-s-version") {
      options.faults.wrong_s_version = true;
    } else if (a == "--oversized-body") {
      options.faults.oversized_body = true;
    } else if (a == "--unanswered" || a == "--delay" || a == "--fault-times") {
      if (!number(3600000)) return fail(a + " takes a number");
      (a == "--unanswered" ? options.faults.unanswered_per_connection
       : a == "--delay"    ? options.faults.delay_ms
                           : options.faults.times) = static_cast<std::uint32_t>(n);
    } else if (a == "--bad-receipt") {
      static constexpr std::pair<const char*, ReceiptFault> kKinds[] = {
          {"drive-number", ReceiptFault::DriveNumber},
          {"document-number", ReceiptFault::DocumentNumber},
          {"crc", ReceiptFault::Crc},
          {"length", ReceiptFault::Length},
          {"sign", ReceiptFault::Sign},
          {"format", ReceiptFault::Format}};
      if (!value()) return fail("--bad-receipt takes a kind");
      bool found = false;
      // The comma makes both assignments part of the `if`, so `found` is set only on a match.
      for (const auto& [name, f] : kKinds)
        if (std::strcmp(v, name) == 0) options.faults.receipt = f, found = true;
      if (!found)
        return fail("--bad-receipt takes drive-number, document-number, crc, length, sign or format");
    } else {
      std::fprintf(err, "fnsim %s: unknown option %s\n", kind.c_str(), a.c_str());
      usage(err);
      return 2;
    }
  }
  // A separate flag is needed because 0 is a valid port value.
  if (!port_given) return fail("--port is needed (0 for any free port)");
  // `err` is captured as a pointer, so the stream must stay open as long as the server may log.
  options.log = [err, kind](const std::string& line) {
    std::fprintf(err, "fnsim %s\n", line.c_str());
    std::fflush(err);
  };
  // Declared after the options and configs, so it is destroyed before them on return.
  std::unique_ptr<TestServer> server;
  if (kind == "ofd")
    server = std::make_unique<OfdServer>(ofd, options);
  else if (kind == "ism")
    server = std::make_unique<IsmServer>(ism, options);
  else
    server = std::make_unique<OkpServer>(okp, options);
  std::string error;
  if (!server->start(error)) {
    std::fprintf(err, "fnsim %s: %s\n", kind.c_str(), error.c_str());
    return 1;
  }
  // Printed only after a successful start, when port() can tell which port was chosen for --port
  // 0. The flush matters when a parent process reads this through a pipe, where the line would
  // otherwise sit in the buffer.
  std::fprintf(out, "%u\n", static_cast<unsigned>(server->port()));
  std::fflush(out);
  for (;;) {
    pollfd p = {stop_fd, POLLIN, 0};
    // errno is looked at only when poll did not return a ready descriptor: an interrupted wait is
    // repeated, another error ends serving as a stop does.
    if (::poll(&p, 1, -1) > 0 || errno != EINTR) break;
  }
  server->stop();
  return 0;
}

}  // namespace fnstand::sim::servers

// SIGPIPE is ignored so that writing to a connection the peer has closed gives an error instead of
// ending the process. A null `kind` is allowed and ends in the usage text and code 2.
int fnsim_server_main(const char* kind, int argc, char** argv) {
  // Blocked before any server thread exists, so the signals reach only the signalfd.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  // The signals must already be blocked here, or their default action would end the process before
  // the descriptor could report them.
  const int stop = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (stop < 0) {
    std::fprintf(stderr, "fnsim %s: signalfd: %s\n", kind ? kind : "", std::strerror(errno));
    return 1;
  }
  // The descriptor is closed only after this returns, since the run waits on it until the server
  // is to stop.
  const int rc = fnstand::sim::servers::fnsim_server_run(kind, argc, argv, stop, stdout, stderr);
  ::close(stop);
  return rc;
}

// fnstand-cli --port PATH keys-update [--okp HOST:PORT] [--at YYYY-MM-DDTHH:MM] [--repeats N]:
// the marking-check key update through the OKP. Without --okp the address the drive keeps
// (D7h) is used.
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "base/cp1251.h"
#include "servers/exchange_thread.h"
#include "terminal.h"

namespace fnstand::cli {

namespace {

bool parseCount(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  // "-1" wraps to a huge value in strtoul and is refused by the upper bound; end == text catches
  // text with no digits.
  if (end == text || *end != '\0' || v > 1000) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

DriveDateTime localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and the drive from 2000, so 2024 is 124 here and 24 in the result.
  // tm_mon starts at 0, hence the + 1.
  return {static_cast<std::uint8_t>(tm.tm_year - 100), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
          static_cast<std::uint8_t>(tm.tm_min)};
}

}  // namespace

int cmd_keys_update(const CliOptions& options, int argc, char** argv) {
  DriverConfig config;
  config.ofdSend = false;
  config.ismSend = false;
  // Holds until --okp is parsed successfully.
  config.okpAddressFromDrive = true;
  // Taken before the options are read; a rejected --at leads to the usage text, so this value is
  // used only when --at is absent.
  DriveDateTime at = localNow();
  std::string problem;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    // A malformed address fails this condition and falls through to the last branch, where the
    // text left in problem is printed before the usage line.
    if (a == "--okp" && hasValue && parseServer(argv[i + 1], config.okp, problem)) {
      config.okpAddressFromDrive = false;
      ++i;
    } else if (a == "--at" && hasValue && parseDateTime(argv[i + 1], at)) {
      ++i;
    } else if (a == "--repeats" && hasValue && parseCount(argv[i + 1], config.keyUpdateRepeats)) {
      ++i;
    } else {
      if (!problem.empty())
        std::fprintf(stderr, "%s: %s", options.program.c_str(), utf8_from_cp1251(problem).c_str());
      std::fprintf(stderr, "%s: keys-update [--okp HOST:PORT] [--at YYYY-MM-DDTHH:MM] [--repeats N]\n",
                   options.program.c_str());
      return 2;
    }
  }
  Session session(real_clock());
  // Declared after the session it refers to, so it is destroyed first.
  Terminal terminal(session, options.quiet);
  ExchangeThread& exchange = session.drive.thread;
  ResultCode r = openPort(options, session);
  if (r != rc::Ok) return 1;
  r = exchange.startExchange(config);
  // The update is requested only once the exchange thread has started. With both send flags off,
  // the configuration asks for no OFD or ISM traffic alongside it. A failure of either step
  // reaches the same report and exit status 1, while bad arguments give 2.
  if (r == rc::Ok) r = session.drive.windowExchanges.keyUpdate(at);
  if (r != rc::Ok) {
    session.report(r);
    return 1;
  }
  return 0;
}

}  // namespace fnstand::cli

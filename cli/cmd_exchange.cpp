// fnstand-cli --port PATH exchange [--ofd HOST:PORT] [--ism HOST:PORT] [--until-empty]
// [--timeout SECONDS] [--poll SECONDS] [--apcl 0-4]: runs the exchange thread with the log on
// stderr and the queues at the end on stdout. Messages go to the OFD when --ofd is given,
// notifications to the ISM with --ism. Ends on SIGINT/SIGTERM, or with --until-empty once the
// thread idles with both queues empty (exit 1 when that has not happened within the time-out).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "exchange_session.h"

namespace fnstand::cli {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) {
  g_stop = 1;
}

bool parseSeconds(const char* text, unsigned max, unsigned& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > max) return false;
  out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

int cmd_exchange(const CliOptions& options, int argc, char** argv) {
  DriverConfig config;
  config.ofdSend = false;
  config.ismSend = false;
  config.pollPeriod = 1;
  config.errorPause = 5;
  bool untilEmpty = false;
  unsigned timeout = 120, value = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--ofd" && hasValue && parseServer(argv[i + 1], config.ofd)) {
      config.ofdSend = true;
      ++i;
    } else if (a == "--ism" && hasValue && parseServer(argv[i + 1], config.ism)) {
      config.ismSend = true;
      ++i;
    } else if (a == "--until-empty") {
      untilEmpty = true;
    } else if (a == "--timeout" && hasValue && parseSeconds(argv[i + 1], 86400, timeout)) {
      ++i;
    } else if (a == "--poll" && hasValue && parseSeconds(argv[i + 1], 60, value)) {
      config.pollPeriod = static_cast<std::uint16_t>(value);
      ++i;
    } else if (a == "--apcl" && hasValue && parseSeconds(argv[i + 1], 4, value)) {
      config.apclVersion = static_cast<std::uint8_t>(value);
      ++i;
    } else {
      std::fprintf(stderr,
                   "%s: exchange [--ofd HOST:PORT] [--ism HOST:PORT] [--until-empty] [--timeout SECONDS] "
                   "[--poll SECONDS] [--apcl 0-4]\n",
                   options.program.c_str());
      return 2;
    }
  }
  ExchangeSession session(options);
  ResultCode r = openDrive(options, session.drive);
  if (r != rc::Ok) {
    session.report(r);
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  r = session.exchange.startExchange(config);
  if (r != rc::Ok) {
    session.report(r);
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  bool emptied = false;
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!untilEmpty) continue;
    const ServerStatus s = session.exchange.serverStatus();
    if (session.exchange.threadState() == static_cast<std::uint8_t>(ExchangeState::Idle) &&
        !session.exchange.pendingWork() && (!config.ofdSend || s.ofdQueue == 0) &&
        (!config.ismSend || s.notificationQueue == 0)) {
      emptied = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) break;
  }
  session.exchange.stop();
  const ServerStatus s = session.exchange.serverStatus();
  std::printf("ofdQueue %u notificationQueue %u lastError %u\n", s.ofdQueue, s.notificationQueue,
              s.lastError);
  if (untilEmpty && !emptied) {
    session.report(s.lastError);
    return 1;
  }
  return 0;
}

}  // namespace fnstand::cli

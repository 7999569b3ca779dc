// fnstand-cli --port PATH exchange [--ofd HOST:PORT] [--ism HOST:PORT] [--until-empty]
// [--timeout SECONDS] [--poll SECONDS] [--apcl 0-4]: runs the exchange thread with the log on
// stderr and the result on stdout. Messages go to the OFD when --ofd is given, notifications to
// the ISM with --ism. Ends on SIGINT/SIGTERM, or with --until-empty once the thread idles and the
// drive itself, asked afresh (20h, BAh), reports both queues empty. Exit 1 when that has not
// happened within the time-out (naming the last failure), when a queue waits for a server that
// was not given, or when the queues cannot be read.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/session.h"
#include "arguments.h"
#include "base/clock.h"
#include "base/cp1251.h"
#include "commands/catalogue.h"
#include "commands/drive_errors.h"
#include "commands/result_codes.h"
#include "servers/exchange_thread.h"
#include "terminal.h"

namespace fnstand::cli {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) {
  g_stop = 1;
}

// "20h GetMsgStatus, status 01h <text>"; "" for no drive command.
std::string commandText(std::uint8_t command, std::uint8_t status) {
  if (command == 0) return {};
  const FnCommandInfo* info = find_command(command);
  std::string text = string_printf("%02Xh %s", command, info != nullptr && info->label ? info->label : "");
  if (status != 0) text += string_printf(", status %02Xh %s", status, drive_error_text(status));
  return text;
}

// "error 453 <text>" with the command that failed, when one did.
std::string failureText(ResultCode r, std::uint8_t command, std::uint8_t status) {
  std::string text = string_printf("error %u %s", r, result_text(r));
  const std::string what = commandText(command, status);
  if (!what.empty()) text += " (" + what + ")";
  return text;
}

// What keeps --until-empty from ending: a waiting queue that has no server to go to.
std::string unserved(const DriveQueues& q, const DriverConfig& c) {
  std::string text;
  if (q.ofd != 0 && !c.ofdSend)
    text += string_printf("%u document(s) wait for the OFD and no --ofd was given\n", q.ofd);
  if (q.notifications != 0 && !c.ismSend)
    text += string_printf("%u notification(s) wait for the ISM and no --ism was given\n", q.notifications);
  return text;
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
  std::string problem;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--ofd" && hasValue && parseServer(argv[i + 1], config.ofd, problem)) {
      config.ofdSend = true;
      ++i;
    } else if (a == "--ism" && hasValue && parseServer(argv[i + 1], config.ism, problem)) {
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
      if (!problem.empty())
        std::fprintf(stderr, "%s: %s: %s", options.program.c_str(), argv[i + 1],
                     utf8_from_cp1251(problem).c_str());
      std::fprintf(stderr,
                   "%s: exchange [--ofd HOST:PORT] [--ism HOST:PORT] [--until-empty] [--timeout SECONDS] "
                   "[--poll SECONDS] [--apcl 0-4]\n",
                   options.program.c_str());
      return 2;
    }
  }
  Session session(real_clock());
  Terminal terminal(session, options.quiet);
  ExchangeThread& exchange = session.drive.thread;
  ResultCode r = openPort(options, session);
  terminal.flush();
  if (r != rc::Ok) return 1;
  DriveQueues queues;
  ResultCode read = rc::Ok;
  if (untilEmpty && !config.ofdSend && !config.ismSend) {
    // Nothing can empty a queue: say what waits instead of waiting out the time-out.
    read = readDriveQueues(session.drive.link, queues);
    if (read != rc::Ok) {
      std::printf("the drive's queues cannot be read: %s\n",
                  utf8_from_cp1251(failureText(read, queues.command, queues.status)).c_str());
      session.report(read);
      return 1;
    }
    const std::string waiting = unserved(queues, config);
    std::printf("ofdQueue %u notificationQueue %u lastError 0\n", queues.ofd, queues.notifications);
    if (waiting.empty()) return 0;
    std::fputs(waiting.c_str(), stdout);
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  r = exchange.startExchange(config);
  if (r != rc::Ok) {
    session.report(r);
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  bool emptied = false, checked = false;
  std::string waiting;
  auto nextCheck = std::chrono::steady_clock::now();
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    terminal.flush();
    if (!untilEmpty) continue;
    if (std::chrono::steady_clock::now() > end) break;
    // The thread's own figures may be stale or never read: only a fresh read of the drive's
    // queues, after the thread has settled, says they are empty.
    if (exchange.threadState() != static_cast<std::uint8_t>(ExchangeState::Idle) || exchange.pendingWork() ||
        std::chrono::steady_clock::now() < nextCheck)
      continue;
    // At most once a second: a drive whose figures keep disagreeing with the thread's polls
    // would otherwise be asked ten times a second.
    nextCheck = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    read = readDriveQueues(session.drive.link, queues);
    checked = true;
    if (read != rc::Ok) continue;
    if (queues.ofd == 0 && queues.notifications == 0) {
      emptied = true;
      break;
    }
    const bool served = (queues.ofd != 0 && config.ofdSend) || (queues.notifications != 0 && config.ismSend);
    if (!served) {
      waiting = unserved(queues, config);
      break;
    }
    exchange.signalNewDocument();
  }
  exchange.stop();
  terminal.flush();
  const ServerStatus s = exchange.serverStatus();
  if (!untilEmpty) {
    std::printf("ofdQueue %u notificationQueue %u lastError %u\n", s.ofdQueue, s.notificationQueue,
                s.lastError);
    return 0;
  }
  if (!emptied && waiting.empty()) {
    // The figures of the summary are the drive's own, asked once more.
    read = readDriveQueues(session.drive.link, queues);
    checked = true;
  }
  // The failure to name: the thread's last one, else the failed read of the queues.
  ResultCode failure = s.lastFailure;
  std::uint8_t command = s.failedCommand, status = s.failedStatus;
  if (failure == rc::Ok && read != rc::Ok) {
    failure = read;
    command = queues.command;
    status = queues.status;
  }
  if (read == rc::Ok && checked)
    std::printf("ofdQueue %u notificationQueue %u lastError %u\n", queues.ofd, queues.notifications,
                emptied ? rc::Ok : failure);
  else
    std::printf("ofdQueue unknown notificationQueue unknown lastError %u\n", failure);
  if (emptied) return 0;
  if (!waiting.empty()) {
    std::fputs(waiting.c_str(), stdout);
    return 1;
  }
  std::string reason = string_printf("the queues did not empty within %u s", timeout);
  if (g_stop) reason = "stopped before the queues were empty";
  if (failure != rc::Ok) reason += ": last " + failureText(failure, command, status);
  std::printf("%s\n", utf8_from_cp1251(reason).c_str());
  session.report(failure);
  return 1;
}

}  // namespace fnstand::cli

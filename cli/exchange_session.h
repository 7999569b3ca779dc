// The drive session of the server subcommands: the drive on --port, the log (stderr; the
// exchange thread writes it too), the result lines (stdout), and the exchange with its network
// channel.
#pragma once

#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "arguments.h"
#include "base/clock.h"
#include "base/cp1251.h"
#include "base/text_out.h"
#include "cli.h"
#include "commands/drive_errors.h"
#include "link/drive_link.h"
#include "link/port_list.h"
#include "link/serial_link.h"
#include "servers/exchange_thread.h"

namespace fnstand::cli {

struct DriveSession {
  // `trace` receives the frame traces and the serial port's messages.
  explicit DriveSession(TextOut& trace) : link(trace) {}
  DriveLink link;
};

// Opens the port of --port (added to the port list like a configured extra path). On failure
// prints a message on stderr and returns the result.
inline ResultCode openDrive(const CliOptions& options, DriveSession& session) {
  if (options.port.empty()) {
    std::fprintf(stderr, "%s: --port PATH is needed to reach the drive\n", options.program.c_str());
    return rc::LinkFailed;
  }
  SerialLinkConfig config;
  config.port = options.port;
  config.scan = portScanFromEnvironment("");
  if (options.port != "USB") config.scan.extraPaths.push_back(options.port);
  session.link.setLink(makeFnLink(TransportKind::Serial, session.link.log(), real_clock(), config));
  const ResultCode r = session.link.open();
  if (r != rc::Ok) {
    std::fprintf(stderr, "%s: cannot open %s: ", options.program.c_str(), options.port.c_str());
    printLine(stderr, session.link.failureText());
  }
  return r;
}

// HOST:PORT; a dotted IPv4 address goes into ip, anything else is a host name to resolve.
inline bool parseServer(std::string_view text, ServerAddress& out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon), digits = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) return false;
  ServerAddress a;
  a.port = static_cast<std::uint16_t>(port);
  unsigned o[4];
  char tail = 0;
  const std::string h(host);
  if (std::sscanf(h.c_str(), "%u.%u.%u.%u%c", &o[0], &o[1], &o[2], &o[3], &tail) == 4 && o[0] < 256 &&
      o[1] < 256 && o[2] < 256 && o[3] < 256) {
    for (int i = 0; i < 4; ++i) a.ip[i] = static_cast<std::uint8_t>(o[i]);
  } else {
    if (h.size() > ServerAddress::kUrlMax) return false;
    a.url = h;
  }
  out = a;
  return true;
}

struct ExchangeSession {
  explicit ExchangeSession(const CliOptions& options)
      : log(stderr, !options.quiet), drive(log), exchange(drive.link, log, real_clock()) {}
  ~ExchangeSession() {
    exchange.stop();
    drive.link.close();
  }
  // The error report lines of a failure: the result, the drive's status, the server errors.
  void report(ResultCode r) {
    WriteDriveErrorReport(log, r, drive.link.lastStatus().get(StatusSlot::Current));
    const ServerStatus s = exchange.status().read();
    if (s.packetError != 0)
      log.printf("OFD Pkt Err: %u %s\n", s.packetError, std::string(receiptErrorText(s.packetError)).c_str());
    if (s.ack != 0) log.printf("OFD Server Err: %u %s\n", s.ack, s.message.c_str());
  }

  LineOut log;
  LineOut out{stdout};
  DriveSession drive;
  ExchangeThread exchange;
};

}  // namespace fnstand::cli

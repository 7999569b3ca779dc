#include "terminal.h"

#include <string>

#include "app/connection.h"
#include "app/fields.h"
#include "app/window_tables.h"
#include "link/port_list.h"

namespace fnstand::cli {

Terminal::Terminal(Session& session, bool quiet) : session_(session) {
  session_.output.setFrameTrace(!quiet);
  // Every line reaches the terminal, also those a pane with "не сбрасывать лог" off lets go.
  session_.output.setShowsEveryLine(true);
  session_.logPane.setObserver([this](std::string_view entry, bool cleared) {
    if (!cleared) printLine(log_.load(), entry);
  });
  session_.tlvPane.setObserver([](std::string_view entry, bool cleared) {
    if (!cleared) printLine(stdout, entry);
  });
  session_.printPane.setObserver([](std::string_view entry, bool cleared) {
    if (cleared) return;
    // A terminal cannot draw the receipt's QR code: its text is printed where it would be.
    std::string_view qr;
    if (qrPayload(entry, qr)) {
      printLine(stdout, qr);
      return;
    }
    // Tape lines are padded to the tape's width; the terminal does not need the padding.
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    printLine(stdout, entry);
  });
}

Terminal::~Terminal() {
  // The exchange thread writes the log too: its last lines go out with the rest.
  session_.drive.thread.stop();
  flush();
  // A line the log left open (a text without its line end) still reaches the terminal whole.
  const std::string open = session_.output.pendingLine(Channel::Log);
  if (!open.empty()) printLine(log_.load(), open);
  for (PaneText* pane : {&session_.logPane, &session_.tlvPane, &session_.printPane})
    pane->setObserver(nullptr);
}

void Terminal::flush() {
  session_.output.flush();
  std::fflush(stdout);
}

namespace {

bool havePort(const CliOptions& options, Session& session) {
  if (!options.port.empty()) return true;
  std::fprintf(stderr, "%s: --port PATH is needed to reach the drive\n", options.program.c_str());
  session.report(rc::LinkFailed);
  return false;
}

// The window's fields as they start, before a settings file: the same time-out and
// DriverConfig "Подключить" takes from them, with --port in the port selector.
ConnectRequest requestFor(const CliOptions& options) {
  const Fields defaults(windowFieldTables());
  ConnectRequest request = connectRequest(defaults);
  request.kind = options.port == kPortI2c ? TransportKind::I2c : TransportKind::Serial;
  request.serial.port = options.port;
  if (options.port != kPortUsb && options.port != kPortI2c)
    request.serial.scan.extraPaths.push_back(options.port);
  return request;
}

}  // namespace

ResultCode startCapture(const CliOptions& options, Session& session) {
  if (options.capture.empty() || session.capturing()) return rc::Ok;
  std::string error;
  const ResultCode r = session.startCapture(options.capture, error);
  if (r != rc::Ok)
    std::fprintf(stderr, "%s: cannot create %s: %s\n", options.program.c_str(), options.capture.c_str(),
                 error.c_str());
  return r;
}

ResultCode connectPort(const CliOptions& options, Session& session, bool exchange) {
  if (!havePort(options, session)) return rc::LinkFailed;
  if (const ResultCode r = startCapture(options, session); r != rc::Ok) return r;
  ConnectRequest request = requestFor(options);
  request.exchange = exchange;
  return connectDrive(session, request);
}

ResultCode openPort(const CliOptions& options, Session& session) {
  if (!havePort(options, session)) return rc::LinkFailed;
  if (const ResultCode r = startCapture(options, session); r != rc::Ok) return r;
  const ConnectRequest request = requestFor(options);
  DriveLink& link = session.drive.link;
  link.setTimeout(request.timeoutSeconds * 1000);
  link.setLink(session.drive.makeLink(request.kind, request.serial), request.kind);
  const ResultCode r = link.open();
  if (r != rc::Ok) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", options.program.c_str(), options.port.c_str(),
                 link.failureText().c_str());
    session.report(r);
    link.close();
    return r;
  }
  session.drive.setConnected();
  return r;
}

}  // namespace fnstand::cli

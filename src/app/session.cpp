#include "app/session.h"

#include <mutex>
#include <string_view>

#include "app/ui.h"
#include "base/cp1251.h"
#include "operations/error_report.h"
#include "queries/exchange_lines.h"

namespace fnstand {

namespace {

// What a connection chose and from which control, so a failure can say what was tried.
std::string transport_choice(TransportKind kind, const SerialLinkConfig& link) {
  const std::string& port = link.port;
  switch (kind) {
    case TransportKind::I2c:
      if (link.i2c.way == I2cConfig::Way::I2cDev)
        return "I2C bus " + link.i2c.bus + " (port selector entry \"I2C\")";
      return "I2C host adapter (port selector entry \"I2C\")";
    case TransportKind::Adapter:
      return "adapter board on " + port + " (\"" + std::string("ФР Вельда-4"_cpv) +
             "\" is checked, settings key SETTING/Adapter)";
    case TransportKind::Serial:
      break;
  }
  return "serial line " + port;
}

}  // namespace

DriveConnection::DriveConnection(Output& output, Clock& clock, Clock& exchangeClock)
    : link(output.log(), clock),
      thread(link, output.log(), exchangeClock),
      driver(link, output, thread.config(), thread.status(), &exchange) {
  thread.setAnswerLines(kExchangeAnswerLines);
  makeLink = [&output, &clock](TransportKind kind, const SerialLinkConfig& serial) {
    return makeFnLink(kind, output.log(), clock, serial);
  };
}

Session::Session(Clock& clock_, Clock& exchangeClock_) : clock(clock_), exchangeClock(exchangeClock_) {
  output.setPanes(&logPane, &tlvPane, &printPane);
  // An empty call wakes a front end waiting for the job's last calls (fnstand-cli, tests).
  worker.setOnIdle([this] { windowQueue.post([](Ui&) {}); });
}

Session::~Session() {
  // Questions a job still waits for are answered "cancelled" first, so the join cannot hang.
  windowQueue.close();
  worker.stop();
  output.setPanes(nullptr, nullptr, nullptr);
}

PaneText& Session::pane(Channel which) {
  switch (which) {
    case Channel::Log:
      return logPane;
    case Channel::Tlv:
      return tlvPane;
    case Channel::Print:
      break;
  }
  return printPane;
}

ResultCode Session::startCapture(const std::string& path, std::string& error) {
  stopCapture();
  std::unique_ptr<FrameCapture> capture;
  const ResultCode r = FrameCapture::create(path, clock, capture, error);
  if (r == rc::Ok) drive.link.capture().set(std::move(capture));
  return r;
}

void Session::stopCapture() {
  drive.link.capture().set(nullptr);
}

void Session::report(ResultCode result) {
  ErrorReport(drive.driver, result);
  if (ReportListener* listener = listener_.load()) listener->reported(result);
}

ServerStatusView Session::serverStatus() {
  const ServerStatus s = readServerStatus(drive.driver);
  ServerStatusView v;
  v.ofdQueue = s.ofdQueue;
  v.notificationQueue = s.notificationQueue;
  v.packetError = s.packetError;
  v.packetErrorText = std::string(receiptErrorText(s.packetError));
  v.ack = s.ack;
  v.message = s.message;
  v.ismErrorKind = s.ismErrorKind;
  const std::uint8_t state = drive.thread.threadState();
  v.exchangeState = std::string(exchangeStateName(state));
  v.exchangeAlarm = s.driveLost || state == static_cast<std::uint8_t>(ExchangeState::ErrorPause);
  return v;
}

ResultCode connectDrive(Session& session, const ConnectRequest& request, std::string* linkFailure) {
  DriveConnection& drive = session.drive;
  TextOut& log = session.output.log();
  drive.link.setTimeout(request.timeoutSeconds * 1000);
  log.printf("TimeOut FM %u \n", request.timeoutSeconds);
  if (!request.problems.empty()) log.write(request.problems);
  DriverConfig config = request.config;
  config.shiftFlags = &drive.shiftFlags;
  drive.driver.setExchange(request.exchange ? &drive.exchange : nullptr);

  const std::string transport = transport_choice(request.kind, request.serial);
  log.write("Transport: " + transport + "\n");
  {
    // A connection made again while the exchange thread runs: the thread's exchange on the old
    // transport ends before the transport goes.
    std::lock_guard<DriveMutex> lock(drive.link.mutex());
    drive.link.setLink(drive.makeLink(request.kind, request.serial), request.kind);
  }
  const ResultCode r = BTD_Init(drive.driver, config);
  session.report(r);
  if (r != rc::Ok) {
    // Whatever transport was opened is let go, so the operator can pick another port (or fix
    // the cable) and try again.
    std::string reason;
    {
      std::lock_guard<DriveMutex> lock(drive.link.mutex());
      reason = drive.link.failureText();
      drive.link.close();
    }
    if (r == rc::LinkFailed) {
      // The box alone would not tell a wrong port from a transport this build cannot reach.
      const std::string why = transport + (reason.empty() ? std::string() : ": " + reason);
      log.write("Connection failed: " + why + "\n");
      if (linkFailure) *linkFailure = why;
    }
    return r;
  }
  drive.setConnected();
  if (request.exchange) drive.exchange.refreshQueues();
  return r;
}

void disconnectDrive(Session& session) {
  DriveConnection& drive = session.drive;
  if (!drive.connected()) return;
  // The thread first: it may be in the middle of its turn on the drive.
  drive.thread.halt();
  {
    std::lock_guard<DriveMutex> lock(drive.link.mutex());
    drive.link.close();
  }
  drive.driver.setExchange(nullptr);
  drive.setDisconnected();
  session.output.log().write("Disconnected\n");
}

DriveLink* connectedDrive(Session& session) {
  return session.drive.connected() ? &session.drive.link : nullptr;
}

ArchiveContext archiveOf(Session& session, DriveLink& link) {
  PrintContext& print = session.drive.driver.print();
  print.set_width(session.tapeWidth.load());
  // The connection's cache only for its own link: it is keyed by that link's generation.
  RegistrationCache* cache = &link == &session.drive.link ? &session.drive.registrations : nullptr;
  return ArchiveContext{link, session.output, print, session.accumulator, cache};
}

bool startJob(Session& session, Ui& ui, ReportProcess::Job job) {
  if (session.worker.start(std::move(job))) return true;
  ui.messageBox(kTitleAttention, "Предыдущая операция ещё выполняется.\r\nДождитесь её завершения."_cpv,
                BoxIcon::Warning);
  return false;
}

ResultCode finishOperation(Session& session, Ui& ui, ResultCode result, ResultPage page) {
  session.report(result);
  const bool printed = page == ResultPage::Printout && result == rc::Ok;
  ui.selectOutputPage(printed ? OutputPage::Print : OutputPage::Log);
  return result;
}

}  // namespace fnstand

// One drive session, whatever the front end: the output channels and their pane texts, the drive
// connection (link, exchange thread, operation driver), the worker with its window queue and the
// document accumulator. The window's context adds its own parts on top; fnstand-cli runs its
// subcommands on a Session alone. Nothing here knows a field or a widget.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/pane_text.h"
#include "app/window_queue.h"
#include "app/worker.h"
#include "base/clock.h"
#include "base/result.h"
#include "link/drive_link.h"
#include "link/serial_link.h"
#include "operations/archive_reading.h"
#include "operations/driver.h"
#include "output/output.h"
#include "servers/exchange_thread.h"
#include "servers/shift_flags.h"
#include "servers/window_exchange.h"

namespace fnstand {

class Ui;

// The driver's view of the exchange thread.
class ThreadExchange final : public ExchangeControl {
 public:
  explicit ThreadExchange(ExchangeThread& thread) : thread_(thread) {}
  ResultCode startExchange(const DriverConfig& config) override { return thread_.startExchange(config); }
  ResultCode refreshQueues() override { return thread_.refreshQueues(); }
  void signalNewDocument() override { thread_.signalNewDocument(); }

 private:
  ExchangeThread& thread_;
};

// Builds the transport of a connection: the serial link of makeFnLink, or in tests the
// virtual drive.
using LinkFactory = std::function<std::unique_ptr<FnLink>(TransportKind, const SerialLinkConfig&)>;

// The drive side of a session: the link to the drive, the exchange thread (which owns the shared
// DriverConfig and ServerStatus), the close-shift flag bytes and the operation driver over them.
class DriveConnection {
 public:
  // The link's time-outs run on `clock`; the exchange thread and the window's exchanges beside
  // it pause on `exchangeClock`.
  DriveConnection(Output& output, Clock& clock, Clock& exchangeClock);
  DriveConnection(const DriveConnection&) = delete;
  DriveConnection& operator=(const DriveConnection&) = delete;

  // Set by the first successful connection; from then on the main notebook is enabled.
  bool connected() const { return connected_.load(); }
  void setConnected() { connected_.store(true); }
  void setDisconnected() { connected_.store(false); }

  DriveLink link;
  ExchangeThread thread;  // stopped and joined before the link goes
  ThreadExchange exchange{thread};
  WindowExchanges windowExchanges{thread};  // the worker's exchanges beside the thread
  ShiftFlagStore shiftFlags;
  OperationDriver driver;
  LinkFactory makeLink;
  // The parameters of the registration the last document read asked, for the next read of a
  // document under the same registration (keyed by the link's generation, so a new connection
  // starts empty). Under the link's DriveMutex.
  RegistrationCache registrations;

 private:
  std::atomic<bool> connected_{false};
};

// What the periodic refresh shows of the server exchange.
struct ServerStatusView {
  std::uint32_t ofdQueue = 0;
  std::uint32_t notificationQueue = 0;
  std::uint8_t packetError = 0;
  std::string packetErrorText;  // the receipt error table's text of packetError (cp1251)
  std::uint8_t ack = 0;
  std::string message;  // the operator message of the last receipt (cp1251)
  // The exchange thread's state as the status screen names it (cp1251; empty for the states
  // without a name), and whether it is one the operator must act on: the drive's line gone or
  // the error pause.
  std::string exchangeState;
  bool exchangeAlarm = false;
  std::uint8_t ismErrorKind = 0;  // of the last ISM exchange, 0 none
};

// Told of every error report, on the thread that made it (the window thread or the worker).
class ReportListener {
 public:
  virtual ~ReportListener() = default;
  virtual void reported(ResultCode result) = 0;
};

class Session {
 public:
  explicit Session(Clock& clock) : Session(clock, clock) {}
  // `exchangeClock`: what the exchange thread pauses on, when it is not the session's clock (a
  // test moves the thread's time by hand while the window keeps the real one).
  Session(Clock& clock, Clock& exchangeClock);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  PaneText& pane(Channel which);

  // The log report after every operator action (the result's text, the drive's last error, the
  // OFD errors), then the listener.
  void report(ResultCode result);
  // nullptr for none. The listener must outlive the jobs that report.
  void setReportListener(ReportListener* listener) { listener_.store(listener); }

  // Captures every drive frame and server piece from now on into `path`, which must not exist
  // (FileIo with the reason in `error`); a capture already running is closed first.
  ResultCode startCapture(const std::string& path, std::string& error);
  void stopCapture();
  bool capturing() { return drive.link.capture().get() != nullptr; }

  // The server status as the periodic refresh shows it (all zero before a connection).
  ServerStatusView serverStatus();

  Clock& clock;
  Clock& exchangeClock;
  Output output;
  PaneText logPane;
  PaneText tlvPane;
  PaneText printPane;
  WindowQueue windowQueue;
  ReportProcess worker;
  // "Ширина ленты", for printouts made away from the window thread.
  std::atomic<int> tapeWidth{32};
  // The print pane's entries as the bytes of a PDF file, from a front end that can draw them
  // (the window; fnstand-cli when built with Qt); empty where none can.
  using TapePdfWriter = std::function<ResultCode(const std::vector<std::string>& entries, int width,
                                                 std::string& pdf, std::string& error)>;
  TapePdfWriter tapePdf;
  DriveConnection drive{output, clock, exchangeClock};
  // The image of the last document read (45h/46h, 44h/47h): the TLV pane's trace and the files.
  DocumentAccumulator accumulator;

 private:
  std::atomic<ReportListener*> listener_{nullptr};
};

// What a connection is made with: the window collects it from its fields (connectRequest in
// connection.h), fnstand-cli from the same fields' defaults and its --port.
struct ConnectRequest {
  TransportKind kind = TransportKind::Serial;
  SerialLinkConfig serial;
  std::uint32_t timeoutSeconds = 0;  // "Таймаут ФН"
  DriverConfig config;
  std::string problems;  // the server addresses the fields hold wrongly (cp1251 lines)
  // The exchange thread is started and the queues read; a one-shot command that ends after one
  // operation leaves the exchange to `fnstand-cli exchange`.
  bool exchange = true;
};

// Selects and opens the transport, initialises the driver (BTD_Init) and reports. A failure
// closes the transport, so another port can be tried at once; for 450 the log names the
// transport tried and `linkFailure` (when given) gets that text. Success marks the session
// connected and, with the exchange, reads its queues.
ResultCode connectDrive(Session& session, const ConnectRequest& request, std::string* linkFailure = nullptr);

// "Отключить": the exchange thread stopped (a transfer under way ends at once, its socket shut
// down), the drive line closed (its lock given back) and the session no longer connected, so
// the same or another port can be connected without restarting. Logs "Disconnected"; a session
// that is not connected is left alone.
void disconnectDrive(Session& session);

// The drive of a connected session, else nullptr (nothing talks to the drive before connecting).
DriveLink* connectedDrive(Session& session);

// The archive operations over the session's drive, print context and accumulator; the tape
// takes the session's width each time.
ArchiveContext archiveOf(Session& session, DriveLink& link);

// Starts a worker job, or shows why not: a job is already running.
bool startJob(Session& session, Ui& ui, ReportProcess::Job job);

// What a drive button shows when it is done.
enum class ResultPage { Printout, Log };

// The last step of every drive button: the result report, then the output page (the print page
// after a printed document that succeeded; the log page after a failure, a query or a file
// function). Returns `result`.
ResultCode finishOperation(Session& session, Ui& ui, ResultCode result, ResultPage page);

}  // namespace fnstand

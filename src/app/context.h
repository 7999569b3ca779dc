// One per window (tests make several): everything the handlers work on besides the fields.
// Later layers add their members here (the drive link, the driver state, the exchange thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/connection.h"
#include "app/ini_file.h"
#include "output/output.h"
#include "app/pane_text.h"
#include "app/virtual_clock.h"
#include "app/window_queue.h"
#include "app/worker.h"
#include "base/clock.h"
#include "base/result.h"
#include "operations/archive_reading.h"

namespace fnstand {

class Context;
class Fields;
class Ui;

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
};

// Seams for the layers that come with the drive and the servers; empty until they are set.
struct ContextHooks {
  // "Применить": the server tabs into DriverConfig. Also run by the settings menu commands.
  std::function<void(Context&, Fields&, Ui&)> applyServerSettings;
  // Timer1: the server status (none before a connection: all zero).
  std::function<ServerStatusView(Context&)> readServerStatus;
  // Timer1: refresh steps of later layers, after the status labels.
  std::function<void(Context&, Fields&)> refreshMore;
  // The log report after every operator action (the result's text, the drive's last error, the
  // OFD errors); it lives with the operation driver.
  std::function<void(Context&, ResultCode)> errorReport;
};

class Context {
 public:
  Context(Clock& clock, std::string workDir);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  PaneText& pane(Channel which);

  Clock& clock;
  const std::string workDir;  // where FileIni.cfg lives
  Output output;
  PaneText logPane;
  PaneText tlvPane;
  PaneText printPane;
  IniFile settings;  // the current settings file
  VirtualClock virtualClock;
  WindowQueue windowQueue;
  ReportProcess worker;
  // "Ширина ленты", for printouts made away from the window thread.
  std::atomic<int> tapeWidth{32};
  ContextHooks hooks;
  // The drive link, the exchange thread and the operation driver; it installs its hooks.
  DriveConnection drive{output, clock, hooks};
  // The image of the last document read (45h/46h, 44h/47h): the TLV pane's trace and the files.
  DocumentAccumulator accumulator;
};

// Starts a worker job, or shows why not: a job is already running.
bool startJob(Context& ctx, Ui& ui, ReportProcess::Job job);

// What a drive button shows when it is done.
enum class ResultPage { Printout, Log };

// The last step of every drive button: the result report, then the output page (the print page
// after a printed document that succeeded; the log page after a failure, a query or a file
// function). Returns `result`.
ResultCode finishOperation(Context& ctx, Ui& ui, ResultCode result, ResultPage page);

}  // namespace fnstand

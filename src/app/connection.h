// The drive side of a window: the link to the drive, the exchange thread (which owns the shared
// DriverConfig and ServerStatus), the close-shift flag bytes and the operation driver over them;
// and the connection bar's "Подключить", the server tabs' "Применить" and the hooks that give
// the window the error report and the server status.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/fields.h"
#include "app/handlers.h"
#include "output/output.h"
#include "base/clock.h"
#include "base/result.h"
#include "link/drive_link.h"
#include "link/serial_link.h"
#include "operations/driver.h"
#include "servers/exchange_thread.h"
#include "servers/shift_flags.h"

namespace fnstand {

class Context;
struct ContextHooks;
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

class DriveConnection {
 public:
  // Installs the error report, the server status read and "Применить" into `hooks`.
  DriveConnection(Output& output, Clock& clock, ContextHooks& hooks);
  DriveConnection(const DriveConnection&) = delete;
  DriveConnection& operator=(const DriveConnection&) = delete;

  // Set by the first successful "Подключить"; from then on the main notebook is enabled.
  bool connected() const { return connected_.load(); }
  void setConnected() { connected_.store(true); }

  DriveLink link;
  ExchangeThread thread;  // stopped and joined before the link goes
  ThreadExchange exchange{thread};
  ShiftFlagStore shiftFlags;
  OperationDriver driver;
  LinkFactory makeLink;

 private:
  std::atomic<bool> connected_{false};
};

// The drive of a connected window, else nullptr (nothing talks to the drive before "Подключить").
DriveLink* connectedDrive(Context& ctx);

// The DriverConfig fields the window holds (the server tabs, "Таймеры", "Опции", the tape
// width, the A-protocol selector and the register version). A server address the window holds
// wrongly stays empty, and its problem line (cp1251) is added to `problems`.
void driverConfigFromFields(const Fields& fields, DriverConfig& config, std::string& problems);
// What "Применить" copies: the same less the A-protocol version, the tape width and the register
// version.
void applyServerFields(const Fields& fields, DriverConfig& config, std::string& problems);

// "Подключить": selects and opens the transport, initialises the driver (BTD_Init), reports,
// and on success writes the connection keys, enables the main notebook and disables itself.
// A failure closes the transport, so another port can be tried at once.
ResultCode ButtonConnectClick(Context& ctx, Fields& fields, Ui& ui);

// "Подключить", the four "Применить" buttons and the two send switches.
HandlerTable connectionHandlers();

}  // namespace fnstand

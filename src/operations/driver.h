// The operation driver: the layer between the window and the drive commands. It owns the
// DriverState that the BTD_ entry points draw on (the drive status copy, the current
// registration, the print context) and reaches the drive, the output channels, the shared
// DriverConfig and ServerStatus and the exchange thread through references it is given. One per
// application context; nothing here is global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "commands/answers.h"
#include "commands/sequences.h"
#include "documents/print_context.h"
#include "documents/registration.h"
#include "link/drive_link.h"
#include "output/output.h"
#include "servers/driver_config.h"
#include "servers/server_status.h"

namespace fnstand {

// The exchange thread as the driver uses it. The application context implements it over the
// ExchangeThread, whose DriverConfig and ServerStatus the driver then shares; a context without
// one (tests, the command line) passes nullptr.
class ExchangeControl {
 public:
  virtual ~ExchangeControl() = default;
  // Starts the thread once with the connection's DriverConfig; a running thread is left as it
  // is (0).
  virtual ResultCode startExchange(const DriverConfig& config) = 0;
  // The queue lengths (20h, BAh) into ServerStatus.
  virtual ResultCode refreshQueues() = 0;
  // A document was completed: look for its message at once.
  virtual void signalNewDocument() = 0;
};

// The window's print device: the lines of a printout go to the print channel; a document that
// printed anything ends with three empty lines of paper feed.
class PrintChannelDevice final : public PrintDevice {
 public:
  explicit PrintChannelDevice(PrintChannel& channel) : channel_(channel) {}
  ResultCode begin() override { return channel_.beginDocument(); }
  ResultCode end(bool printed) override { return channel_.endDocument(printed); }
  void print_line(std::string_view line) override { channel_.printLine(line); }
  void print_qr(std::string_view payload) override { channel_.printQr(payload); }

 private:
  PrintChannel& channel_;
};

// FFD version names by version code (tags 1189, 1190, 1209, 3Ah); "" beyond 4.
const char* ffd_version_name(std::uint8_t code);

// The registration in force as read back from the drive, with the KKT version of its report.
struct CurrentRegistration {
  Registration registration;
  char kkt_version[9] = {};  // tag 1188
};

// The driver's state; BTD_Init clears and refills it.
struct DriverState {
  static constexpr std::size_t kKktVersionMax = 8;

  FnStatus status;                            // the last 30h the driver issued
  ShiftState shift;                           // the last 10h
  MsgStatus messages;                         // the last 20h
  Registration registration;                  // the current registration and the FFD versions
  char kkt_version[kKktVersionMax + 1] = {};  // from DriverConfig::registerVersion
  char factory[17] = {};                      // factory number found at connection
  std::uint8_t close_shift_flags[2] = {};     // copied from the ShiftFlagStore before a shift closes
};

// What the closing of a receipt needs of its items, beside the drive side in ReceiptDocument.
struct ReceiptState {
  static constexpr std::size_t kVatRates = 6;

  std::uint64_t vat_sum[kVatRates] = {};  // per rate index: written under its receipt tag
  bool vat_used[kVatRates] = {};
  bool marked = false;        // a marked item went to a format 1.2 drive (B7h)
  bool not_positive = false;  // some such item's check was not fully positive
  // The receipt writer's sink and cancel talk through this; it lives from the opening on.
  std::optional<DocumentContext> documents;
};

// What BTD_GetStatus reports.
struct StatusSummary {
  std::uint8_t fiscal_open = 0;    // phase bit 1 set and bit 2 clear
  std::uint8_t fiscal_closed = 0;  // phase bit 2
  std::uint8_t shift_open = 0;     // 10h state is 1
  std::uint8_t unsent_ofd = 0;     // 20h count not 0
  std::uint32_t last_document = 0;
};

class OperationDriver {
 public:
  // `exchange` may be null: no thread is started and no queue is refreshed.
  OperationDriver(DriveLink& link, Output& output, SharedDriverConfig& config,
                  SharedServerStatus& serverStatus, ExchangeControl* exchange = nullptr);
  OperationDriver(const OperationDriver&) = delete;
  OperationDriver& operator=(const OperationDriver&) = delete;

  DriveLink& link() { return link_; }
  TextOut& log() { return output_.log(); }
  // The TLV trace: the log or the TLV channel, as the operator chose.
  TextOut& trace() { return output_.trace(); }
  Output& output() { return output_; }
  PrintContext& print() { return print_; }
  SharedDriverConfig& config() { return config_; }
  SharedServerStatus& serverStatus() { return serverStatus_; }
  ExchangeControl* exchange() { return exchange_; }
  void setExchange(ExchangeControl* exchange) { exchange_ = exchange; }

  DriverState state;
  // The receipt the window has open on the drive (the drive side of its receipt state). Not in
  // DriverState: a writer is not copied. Every cancel of the drive's document forgets it.
  ReceiptDocument receipt;
  ReceiptState receiptState;

 private:
  DriveLink& link_;
  Output& output_;
  PrintChannelDevice printDevice_;
  PrintContext print_;
  SharedDriverConfig& config_;
  SharedServerStatus& serverStatus_;
  ExchangeControl* exchange_;
};

// Cancels the drive's open document (06h) and forgets the window's receipt with it.
ResultCode cancelOpenDocument(OperationDriver& driver);

// How long the drive (and the adapter board) needs after the port is opened before it answers.
inline constexpr std::uint32_t kDriveSettleMs = 1000;

// Connects and initialises: clears the state, sets up the print context, pauses 1000 ms (the
// drive needs it after the port opens), opens the installed transport, reads the status,
// cancels a document left open, reads the current registration when the fiscal mode is open,
// clears the send switches the registration does not allow, and starts the exchange thread.
// `config` becomes the driver's DriverConfig. The first failure is returned; the transport is
// left as it is (the caller closes it).
ResultCode BTD_Init(OperationDriver& driver, const DriverConfig& config);

// The current registration from the drive: 32h for the registration count, 3Ah for the format
// in use (1 when it fails), 43h totals of that registration (no data: 456) and the 44h
// parameters. With format 1.0 in use the additional modes come from their tags.
ResultCode ReadCurrentRegistration(OperationDriver& driver, CurrentRegistration& out);

// 30h, 10h and 20h into a summary (and into the driver's copies).
ResultCode BTD_GetStatus(OperationDriver& driver, StatusSummary& summary);

// The ServerStatus with the sticky-copy update.
ServerStatus readServerStatus(OperationDriver& driver);

// What the document sequences need: the link, the TLV trace channel the operator chose, and the
// new-document signal to the exchange thread.
DocumentContext documentContext(OperationDriver& driver);

}  // namespace fnstand

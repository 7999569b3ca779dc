// The background ExchangeThread that forwards the drive's messages to the OFD and its
// notifications to the ISM and hands their receipts back: the state machine over the transfer
// table. One per application context: it owns the network channel the window-side exchanges
// share (window_exchange.h), the shared DriverConfig and ServerStatus and its thread, and stops
// and joins that thread when destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "commands/catalogue.h"
#include "link/drive_link.h"
#include "servers/driver_config.h"
#include "servers/net_channel.h"
#include "servers/server_link.h"
#include "servers/server_status.h"
#include "servers/socket_api.h"
#include "servers/transfer.h"
#include "servers/transport_header.h"
#include "tlv/tlv.h"

namespace fnstand {

// States of the thread; the status screen names all but Poll and IsmTransfer.
enum class ExchangeState : std::uint8_t {
  NotStarted = 0,
  TakeChannel = 1,
  Poll = 2,
  Connect = 3,
  Close = 4,
  OfdTransfer = 5,
  IsmTransfer = 6,
  Idle = 7,
  ErrorPause = 8,
  WaitNetwork = 9,
  // The drive's line is gone: nothing is forwarded; the port is reopened with a back-off.
  DriveLost = 10,
};

// Wraps the context's clock for everything the exchange sleeps on: once stop is requested every
// sleep returns at once (after a real millisecond, so a loop that waits for another holder does
// not spin), and sleeps on the real clock wait on a condition variable that the stop wakes.
class ExchangeClock final : public Clock {
 public:
  explicit ExchangeClock(Clock& base) : base_(base) {}
  std::uint32_t tick_ms() override { return base_.tick_ms(); }
  std::int64_t unix_seconds() override { return base_.unix_seconds(); }
  void sleep_ms(std::uint32_t ms) override;
  void requestStop();
  // Sleeps wait again (the exchange is to start anew).
  void resume() { stopping_.store(false); }
  bool stopping() const { return stopping_.load(); }

 private:
  Clock& base_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
};

// The drive's two queues read afresh, for a caller that must know they are empty: 20h's count
// (and its message-waiting flag) and BAh's count. A drive made before marking refuses BAh as an
// unknown command (status 01h) and has no notifications: 0. Any other failure is returned, with
// the failing command's code and the drive's status (0 when it gave no answer) in `out`.
struct DriveQueues {
  std::uint32_t ofd = 0;
  std::uint32_t notifications = 0;
  std::uint8_t command = 0;
  std::uint8_t status = 0;
};
ResultCode readDriveQueues(DriveLink& drive, DriveQueues& out);

// The OKP address text of D7h(1): six leading characters the register skips, then host:port.
// True only for a text longer than six characters whose rest is a host name, ":" and a port of
// 1-65535; anything else leaves host and port alone.
bool parseOkpAddress(std::string_view text, std::string& host, std::uint16_t& port);

namespace exchange_detail {
class ThreadDriveTurn;
}

class ExchangeThread {
 public:
  static constexpr std::size_t kTraceBufferSize = 65536;
  static constexpr std::uint32_t kConnectReadyMs = 10000;
  static constexpr std::uint32_t kNetworkWaitMs = 1800000;
  static constexpr std::uint32_t kRetryPauseSeconds = 5;
  static constexpr std::uint32_t kSoftErrorsBeforeReset = 10;
  static constexpr std::uint32_t kHardErrorsBeforePause = 3;
  static constexpr std::uint16_t kOfdReceiptMax = 8192;
  // Reopening a drive line that went away: the first try after 1 s, each later one waits twice
  // as long, at most 32 s.
  static constexpr std::uint32_t kDriveRetryFirstSeconds = 1;
  static constexpr std::uint32_t kDriveRetryMaxSeconds = 32;
  // The same document refused again by the same command with the same status: the next attempt
  // waits errorPause + 1 s, then twice as long each time, at most 10 minutes.
  static constexpr std::uint32_t kRefusalPauseMaxSeconds = 600;

  // `drive` is the connection to the drive, `log` the log channel (any thread may write it),
  // `clock` the context's clock; the network goes through `sockets`.
  ExchangeThread(DriveLink& drive, TextOut& log, Clock& clock, SocketApi& sockets = posix_sockets());
  ~ExchangeThread();
  ExchangeThread(const ExchangeThread&) = delete;
  ExchangeThread& operator=(const ExchangeThread&) = delete;

  // Once, at the end of a successful connection: takes `config`, decides the P-protocol version
  // from its apclVersion, reads the queues and the OKP address and starts the thread. A thread
  // already running changes nothing and gives 0; NoMemory when it cannot be created.
  ResultCode startExchange(const DriverConfig& config);
  // The send check boxes and "Применить": the thread reads the new values at its next use.
  void setConfig(const DriverConfig& config) { config_.assign(config); }
  // A document was formed: the thread polls after its current idle pause.
  void signalNewDocument() {
    signals_.fetch_add(1);
    pending_.store(true);
  }
  // 20h into ofdQueue, BAh into notificationQueue. The result is that of 20h: BAh is missing
  // on older drives.
  ResultCode refreshQueues();

  // Asks the thread to end and waits for it; an open server connection is shut down so a
  // pending receive returns, and every later pause of the exchange ends at once (program exit:
  // a stopped exchange is not started again). Idempotent; the destructor calls it.
  void stop();
  // "Отключить": ends the thread as stop() does, then leaves it as before its first start, so
  // the next connection starts it again (on whatever drive that connection reaches).
  void halt();

  ServerStatus serverStatus() const { return status_.copy(); }
  std::uint8_t threadState() const { return state_.load(); }
  std::uint32_t channelNumber() const { return channel_number_.load(); }
  bool pendingWork() const { return pending_.load(); }
  // 0 until decided.
  std::uint16_t pProtocol() const { return p_protocol_.load(); }

  SharedDriverConfig& config() { return config_; }
  SharedServerStatus& status() { return status_; }
  NetChannel& channel() { return channel_; }
  DriveLink& drive() { return drive_; }
  TextOut& log() { return log_; }
  Clock& clock() { return clock_; }
  SocketApi& sockets() { return sockets_; }
  // How decoded answers read in the log (the presentation layer's renderings); set by the owner
  // before the thread starts.
  void setAnswerLines(const AnswerLines& lines) { answer_lines_ = lines; }
  const AnswerLines& answerLines() const { return answer_lines_; }
  // The window-side exchanges may use the channel.
  bool started() const { return channel_number_.load() != 0; }

 private:
  struct Target {
    ServerAddress address;
    const TransferKind* kind = nullptr;
  };

  void run();
  // One pass of the state machine; returns the next state.
  ExchangeState stepTakeChannel();
  ExchangeState stepPoll();
  ExchangeState stepConnect();
  ExchangeState stepTransfer();
  ExchangeState stepClose();
  ExchangeState stepIdle();
  ExchangeState stepErrorPause();
  ExchangeState stepWaitNetwork();
  ExchangeState stepDriveLost();
  void setState(ExchangeState s) { state_.store(static_cast<std::uint8_t>(s)); }
  bool wantsWork(const DriverConfig& c);
  // A failure that gives the channel back: recorded for the window, then ErrorPause.
  ExchangeState hardFailure(ResultCode r);
  // A status query of the poll failed: the line gone, or a soft error with the pending work kept
  // (a failed query never reads as an empty queue).
  ExchangeState pollFailure(ResultCode r);
  // `r` of the thread's drive command `command`: the first failure of a step is kept with the
  // drive's status, so the window and the report can name it. Returns `r`.
  ResultCode noteDrive(const FnCommandInfo& command, ResultCode r);
  // Whether the step's 450 says the drive's line is gone (hang-up, an error of the port), as
  // opposed to a drive that stayed silent or a link that was not open.
  bool lineGone() const;
  // lastError (and the last failure when `r` is one).
  void recordError(ResultCode r);
  // The last failure only: a retried step leaves lastError to the exchange limit.
  void noteFailure(ResultCode r);
  // A drive refusal of the step's document: reported the first time; the same refusal again
  // sets the back-off that the error pause waits before the next attempt.
  void noteRefusal();
  void clearRefusal();
  // The end of an OFD or ISM transfer: its result to the window, the log and Close.
  void endTransfer(ResultCode r);
  // An idle pause on the channel; true (a hard error) when another holder reset it meanwhile.
  bool resetDuringPause(std::uint32_t seconds);

  // The transfer engine over one row of its table (transfer.cpp). readQueue runs inside the
  // caller's turn on the drive; a queue the drive does not know is an empty one.
  ResultCode readQueue(const TransferKind& kind, exchange_detail::ThreadDriveTurn& turn, QueueState& out);
  // The document queue_ names read out of the drive into the packet, the reading closed.
  ResultCode sendDocument(const TransferKind& kind, ServerLink& link);
  // The server's receipt of it, handed back to the drive.
  ResultCode takeReceipt(const TransferKind& kind, ServerLink& link);
  std::uint16_t choosePProtocol();
  void readOkpAddressAtStart(DriverConfig& config);

  // The thread's link close, under the lock stop() shuts the socket down under.
  void closeThreadLink();

  DriveLink& drive_;
  TextOut& log_;
  ExchangeClock clock_;
  SocketApi& sockets_;
  NetChannel channel_;
  SharedDriverConfig config_;
  SharedServerStatus status_;
  AnswerLines answer_lines_;

  std::atomic<std::uint8_t> state_{0};
  std::atomic<std::uint32_t> channel_number_{0};
  std::atomic<bool> pending_{false};
  std::atomic<std::uint32_t> signals_{0};  // new-document signals so far
  std::atomic<std::uint16_t> p_protocol_{0};
  std::atomic<bool> stop_{false};
  std::mutex start_mutex_;
  std::thread thread_;

  // Private to the thread.
  ServerLink link_;
  std::mutex link_mutex_;  // link_'s socket against stop()'s shutdown
  bool link_open_ = false;
  bool channel_held_ = false;
  Target target_;
  QueueState queue_;  // the target queue's state as last read: what the transfer sends
  // The drive's factory number and the link generation it was read at: a drive's own number
  // never changes, so it is asked again only on a line opened anew (it may be another drive).
  std::string factory_;
  std::uint64_t factory_generation_ = 0;
  // The queue state the last transfer ended on, good for the poll right after it unless a
  // document was formed since (a signal came after the query).
  struct Fresh {
    const TransferKind* kind = nullptr;
    QueueState state;
    std::uint32_t signals = 0;
  };
  Fresh fresh_;
  Stopwatch stopwatch_;
  std::uint32_t exchange_limit_ms_ = 0;
  bool hard_error_ = false;
  std::uint32_t soft_errors_ = 0;
  std::uint32_t hard_errors_ = 0;
  bool ism_first_ = false;
  struct DriveFailure {
    std::uint8_t command = 0;
    std::uint8_t status = 0;
    std::uint32_t document = 0;  // the FD or notification being sent; 0 in a poll
    bool operator==(const DriveFailure&) const = default;
  };
  DriveFailure failure_;  // of the current step
  std::uint32_t document_ = 0;
  DriveFailure refusal_;  // the last refusal reported
  std::uint32_t refusals_ = 0;
  std::uint32_t refusal_pause_ = 0;  // s, waited before the next attempt
  // What the link said of the step's first 450, and on which of its generations it was seen.
  struct LineFailure {
    LinkFailure::Kind kind = LinkFailure::Kind::None;
    std::uint64_t generation = 0;
  };
  LineFailure line_;
  bool drive_lost_ = false;
  std::uint32_t drive_retry_ = 0;    // s, before the next reopening
  ResultCode result_ = rc::Ok;       // what the connect or transfer hands to Close
  std::vector<std::uint8_t> trace_;  // the message being sent, for its dump after it went out
};

}  // namespace fnstand

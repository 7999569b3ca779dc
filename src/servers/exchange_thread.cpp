#include "servers/exchange_thread.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/drive_errors.h"
#include "commands/exchange_commands.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "servers/exchange_support.h"

namespace fnstand {

using exchange_detail::ThreadDriveTurn;

ResultCode readDriveQueues(DriveLink& drive, DriveQueues& out) {
  out = {};
  // Forced: BAh is quiet, and its refusal must be told from a drive without notifications.
  ForcedRecording recording(drive);
  auto failed = [&](const FnCommandInfo& command, ResultCode r) {
    out.command = command.code;
    out.status = r == rc::DriveError ? drive.lastStatus().get(StatusSlot::Current).status : 0;
    return r;
  };
  MsgStatus msg;
  ResultCode r = GetMsgStatus(drive, msg);
  if (r != rc::Ok) return failed(cmd::GetMsgStatus, r);
  // A waiting message with a count of 0 is still a waiting message.
  out.ofd = msg.count != 0 || !(msg.flags & 0x02) ? msg.count : 1;
  NotifStatus notif;
  r = Get_Notif_Status(drive, notif);
  if (r == rc::DriveError && drive.lastStatus().get(StatusSlot::Current).status == 0x01) return rc::Ok;
  if (r != rc::Ok) return failed(cmd::Get_Notif_Status, r);
  out.notifications = notif.count;
  return rc::Ok;
}

void ExchangeClock::sleep_ms(std::uint32_t ms) {
  if (stopping_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  if (&base_ != &real_clock()) {
    base_.sleep_ms(ms);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void ExchangeClock::requestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
}

ExchangeThread::ExchangeThread(DriveLink& drive, TextOut& log, Clock& clock, SocketApi& sockets)
    : drive_(drive),
      log_(log),
      clock_(clock),
      sockets_(sockets),
      channel_(clock_, log),
      link_(log, sockets),
      stopwatch_(clock_) {
  link_.setCapture(&drive_.capture());
}

ExchangeThread::~ExchangeThread() {
  stop();
}

void ExchangeThread::stop() {
  stop_.store(true);
  clock_.requestStop();
  {
    // A receive may wait for the whole receive time-out; shutting the socket down ends it now.
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (link_open_ && link_.hasSocket()) sockets_.shutdown(link_.socket(), SHUT_RDWR);
  }
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (thread_.joinable()) thread_.join();
}

void ExchangeThread::halt() {
  stop();
  std::lock_guard<std::mutex> lock(start_mutex_);
  // The thread is joined: what it kept of the drive and the queues goes with the connection.
  stop_.store(false);
  clock_.resume();
  fresh_ = {};
  refusal_ = {};
  failure_ = {};
  pending_.store(false);
  channel_number_.store(0);
  setState(ExchangeState::NotStarted);
}

ResultCode ExchangeThread::refreshQueues() {
  // Only for the labels: the operator's error report keeps showing the operator's own command.
  ThreadDriveTurn turn(drive_);
  MsgStatus msg;
  const ResultCode r = GetMsgStatus(drive_, msg);
  if (r == rc::Ok) status_.update([&](ServerStatus& s) { s.ofdQueue = msg.count; });
  NotifStatus notif;
  if (Get_Notif_Status(drive_, notif) == rc::Ok)
    status_.update([&](ServerStatus& s) { s.notificationQueue = notif.count; });
  return r;
}

ResultCode ExchangeThread::startExchange(const DriverConfig& config) {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (state_.load() != 0 || thread_.joinable()) return rc::Ok;
  std::uint16_t version = 0;
  p_protocol_.store(pProtocolForSetting(config.apclVersion, version) ? version : 0);
  DriverConfig c = config;
  refreshQueues();
  readOkpAddressAtStart(c);
  config_.assign(c);
  status_.update([&](ServerStatus& s) { s.okpAddress = c.okp; });
  stop_.store(false);
  setState(ExchangeState::TakeChannel);
  // The first take of the channel happens here, not on the thread: a window-side exchange begun
  // once this returns joins the thread's hold instead of racing it to be the first holder.
  setState(stepTakeChannel());
  channel_number_.store(NetChannel::kNumber);
  pending_.store(true);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    channel_.release(NetChannel::kNumber, channel_held_);
    status_.setLastError(rc::NoMemory);
    setState(ExchangeState::NotStarted);
    channel_number_.store(0);
    return rc::NoMemory;
  }
  return rc::Ok;
}

bool ExchangeThread::wantsWork(const DriverConfig& c) {
  const ServerStatus s = status_.copy();
  return (c.ofdSend && s.ofdQueue != 0) || (c.ismSend && s.notificationQueue != 0);
}

void ExchangeThread::run() {
  ExchangeState state = static_cast<ExchangeState>(state_.load());
  while (!stop_.load()) {
    switch (state) {
      case ExchangeState::TakeChannel:
        state = stepTakeChannel();
        break;
      case ExchangeState::Poll:
        state = stepPoll();
        break;
      case ExchangeState::Connect:
        state = stepConnect();
        break;
      case ExchangeState::Close:
        state = stepClose();
        break;
      case ExchangeState::OfdTransfer:
      case ExchangeState::IsmTransfer:
        state = stepTransfer();
        break;
      case ExchangeState::Idle:
        state = stepIdle();
        break;
      case ExchangeState::ErrorPause:
        state = stepErrorPause();
        break;
      case ExchangeState::WaitNetwork:
        state = stepWaitNetwork();
        break;
      case ExchangeState::DriveLost:
        state = stepDriveLost();
        break;
      case ExchangeState::NotStarted:
        state = ExchangeState::TakeChannel;
        break;
    }
    if (!stop_.load()) setState(state);
  }
  closeThreadLink();
  channel_.release(NetChannel::kNumber, channel_held_);
}

void ExchangeThread::closeThreadLink() {
  std::lock_guard<std::mutex> lock(link_mutex_);
  if (link_open_) link_.close();
  link_open_ = false;
}

ExchangeState ExchangeThread::stepTakeChannel() {
  log_.write("OFD Init.. \n");
  const ResultCode r = channel_.acquire(NetChannel::kNumber, NetChannel::kNoLimit, channel_held_);
  if (r != rc::Ok) return hardFailure(r);
  hard_error_ = false;
  channel_.attach(NetChannel::kNumber, link_);
  ism_first_ = false;
  return ExchangeState::Poll;
}

ExchangeState ExchangeThread::stepPoll() {
  stopwatch_.start();
  failure_ = {};
  line_ = {};
  document_ = 0;
  const DriverConfig c = config_.copy();
  // Read before the queries: a document formed after them is not in what they tell.
  const std::uint32_t signals = signals_.load();
  const Fresh fresh = std::exchange(fresh_, {});
  // The OFD first, the ISM first after an OFD turn, so neither queue starves the other.
  const TransferKind* order[2] = {&kOfdTransfer, &kIsmTransfer};
  if (ism_first_) std::swap(order[0], order[1]);
  for (const TransferKind* kind : order) {
    if (!kind->enabled(c)) continue;
    QueueState q;
    if (fresh.kind == kind && fresh.signals == signals) {
      q = fresh.state;
    } else {
      ResultCode r;
      {
        ThreadDriveTurn turn(drive_);
        r = readQueue(*kind, turn, q);
      }
      if (r != rc::Ok) return pollFailure(r);
    }
    if (q.waiting) {
      target_ = {kind == &kOfdTransfer ? c.ofd : c.ism, kind};
      queue_ = q;
      return ExchangeState::Connect;
    }
  }
  if (!wantsWork(c) && signals_.load() == signals) pending_.store(false);
  return ExchangeState::Idle;
}

ExchangeState ExchangeThread::stepConnect() {
  ResultCode r = channel_.waitReady(NetChannel::kNumber, kConnectReadyMs);
  if (r != rc::Ok) {
    status_.setLastError(r);
    return ExchangeState::WaitNetwork;
  }
  log_.write("OFD Connect\n");
  {
    std::lock_guard<std::mutex> lock(link_mutex_);
    r = link_.open();
    link_open_ = r == rc::Ok;
  }
  if (r != rc::Ok) return hardFailure(r);
  const DriverConfig c = config_.copy();
  exchange_limit_ms_ = std::uint32_t{c.exchangeLimit} * 1000u;
  r = link_.applyOptions(std::uint32_t{c.threadReceiveTimeout} * 1000u);
  if (r != rc::Ok) {
    closeThreadLink();
    return hardFailure(r);
  }
  r = link_.connect(target_.address);
  if (r != rc::Ok) {
    result_ = r;
    return ExchangeState::Close;
  }
  return static_cast<ExchangeState>(target_.kind->state);
}

ExchangeState ExchangeThread::stepTransfer() {
  const TransferKind& kind = *target_.kind;
  failure_ = {};
  line_ = {};
  document_ = 0;
  if (kind.runLine) log_.printf("OFD Run %u (%u)\n", stopwatch_.elapsed(), exchange_limit_ms_);
  ResultCode r = sendDocument(kind, link_);
  if (r == rc::Ok && queue_.waiting) r = takeReceipt(kind, link_);
  endTransfer(r);
  if (r != rc::Ok) return ExchangeState::Close;
  const DriverConfig c = config_.copy();
  ThreadDriveTurn turn(drive_);
  if (kind.enabled(c)) {
    // The one query a message costs besides the poll: it tells the next one, or that none waits.
    const std::uint32_t signals = signals_.load();
    QueueState q;
    r = readQueue(kind, turn, q);
    if (r == rc::LinkFailed) {
      // The line went away after the receipt: nothing more goes, not even 21h.
      noteFailure(r);
      result_ = r;
      return ExchangeState::Close;
    }
    if (r == rc::Ok) {
      queue_ = q;
      if (q.waiting) return static_cast<ExchangeState>(kind.state);
      fresh_ = {&kind, q, signals};
    }
  }
  if (kind.transportFlag) TCPStatus(drive_, false);
  return ExchangeState::Close;
}

ExchangeState ExchangeThread::stepClose() {
  log_.printf("OFD Close %u (%u)\n", stopwatch_.elapsed(), exchange_limit_ms_);
  closeThreadLink();
  ism_first_ = !ism_first_;
  const ResultCode r = result_;
  result_ = rc::Ok;
  if (r != rc::Ok) {
    noteFailure(r);
    fresh_ = {};
  }
  switch (r) {
    case rc::Ok:
      return ExchangeState::Poll;
    case rc::LinkFailed:
      if (lineGone()) return ExchangeState::DriveLost;
      // A silent drive or a link being replaced: the next attempt after the pause finds out.
      recordError(r);
      return ExchangeState::ErrorPause;
    case rc::ServerConfig:
      // No address to connect to: nothing was sent, but the window must see why.
      recordError(r);
      return ExchangeState::ErrorPause;
    case rc::ConnectFailed:
    case rc::ServerClosed:
    case rc::SendFailed:
    case rc::ReceiveFailed:
    case rc::OfdProtocol:
      if (stopwatch_.expired(exchange_limit_ms_)) {
        recordError(r);
        return ExchangeState::ErrorPause;
      }
      if (resetDuringPause(kRetryPauseSeconds)) return ExchangeState::ErrorPause;
      return ExchangeState::Poll;
    default:
      if (r == rc::DriveError) noteRefusal();
      return hardFailure(r);
  }
}

ExchangeState ExchangeThread::stepIdle() {
  hard_errors_ = 0;
  clearRefusal();
  const DriverConfig c = config_.copy();
  if (resetDuringPause(std::uint32_t{c.pollPeriod} + 1u)) return ExchangeState::ErrorPause;
  if (wantsWork(config_.copy())) pending_.store(true);
  return pending_.load() ? ExchangeState::Poll : ExchangeState::Idle;
}

ExchangeState ExchangeThread::stepErrorPause() {
  log_.write("OFD Error\n");
  const DriverConfig c = config_.copy();
  const std::uint32_t pause = std::uint32_t{c.errorPause} + 1u;
  if (refusal_pause_ != 0) {
    const std::uint32_t wait = refusal_pause_;
    refusal_pause_ = 0;
    if (resetDuringPause(wait)) return ExchangeState::ErrorPause;
  }
  if (!hard_error_ && resetDuringPause(pause)) return ExchangeState::ErrorPause;
  if (hard_error_) {
    ++hard_errors_;
    channel_.release(NetChannel::kNumber, channel_held_);
    channel_.reset(NetChannel::kNumber);
    if (hard_errors_ > kHardErrorsBeforePause) {
      hard_errors_ = 0;
      // The channel is released here, so nothing can reset this pause: it is plain time.
      if (resetDuringPause(pause)) return ExchangeState::ErrorPause;
    }
    clock_.sleep_ms(500);
    return ExchangeState::TakeChannel;
  }
  if (soft_errors_ > kSoftErrorsBeforeReset) {
    soft_errors_ = 0;
    channel_.release(NetChannel::kNumber, channel_held_);
    channel_.reset(NetChannel::kNumber);
    clock_.sleep_ms(500);
    return ExchangeState::TakeChannel;
  }
  ++soft_errors_;
  return ExchangeState::Poll;
}

ExchangeState ExchangeThread::stepWaitNetwork() {
  const ResultCode r = channel_.waitReady(NetChannel::kNumber, kNetworkWaitMs);
  if (r != rc::Ok) return hardFailure(r);
  return ExchangeState::Connect;
}

ExchangeState ExchangeThread::stepDriveLost() {
  if (!drive_lost_) {
    ThreadDriveTurn turn(drive_);
    // A link installed or reopened since the failure (a connection made again) is not the line
    // that failed: it is left alone and the work goes on over it.
    if (drive_.generation() != line_.generation) {
      pending_.store(true);
      return ExchangeState::Poll;
    }
    // Reported once: every command on a gone line would only fail again with its own line.
    drive_lost_ = true;
    drive_retry_ = kDriveRetryFirstSeconds;
    recordError(rc::LinkFailed);
    status_.update([](ServerStatus& s) { s.driveLost = true; });
    log_.write("Нет связи с ФН, передача остановлена: "_cpv);
    const FnCommandInfo* command = find_command(failure_.command);
    if (failure_.command != 0)
      log_.printf("%02Xh %s, ", failure_.command,
                  command != nullptr && command->label != nullptr ? command->label : "");
    log_.printf("%u\n", rc::LinkFailed);
    drive_.close();
  }
  if (resetDuringPause(drive_retry_)) return ExchangeState::ErrorPause;
  drive_retry_ = std::min(drive_retry_ * 2u, kDriveRetryMaxSeconds);
  bool back = false;
  {
    ThreadDriveTurn turn(drive_);
    // A line that came back is a new one (a replugged device, a new pty at the same path). A
    // link installed or opened meanwhile by someone else is only asked, never closed; if it
    // fails too, it is the one reopened from then on.
    const bool own = drive_.generation() == line_.generation;
    ResultCode r = rc::Ok;
    if (own) {
      drive_.close();
      r = drive_.open();
    }
    if (r == rc::Ok) {
      MsgStatus msg;
      back = GetMsgStatus(drive_, msg) != rc::LinkFailed;
    }
    if (!back && own) drive_.close();
    line_.generation = drive_.generation();
  }
  if (!back) return ExchangeState::DriveLost;
  drive_lost_ = false;
  status_.update([](ServerStatus& s) { s.driveLost = false; });
  log_.write("Связь с ФН восстановлена\n"_cpv);
  pending_.store(true);
  return ExchangeState::Poll;
}

ExchangeState ExchangeThread::hardFailure(ResultCode r) {
  recordError(r);
  hard_error_ = true;
  return ExchangeState::ErrorPause;
}

bool ExchangeThread::lineGone() const {
  return line_.kind == LinkFailure::Kind::HangUp || line_.kind == LinkFailure::Kind::OsError;
}

ExchangeState ExchangeThread::pollFailure(ResultCode r) {
  if (r == rc::LinkFailed && lineGone()) return ExchangeState::DriveLost;
  recordError(r);
  if (r == rc::DriveError) noteRefusal();
  return ExchangeState::ErrorPause;
}

ResultCode ExchangeThread::noteDrive(const FnCommandInfo& command, ResultCode r) {
  // Taken now, inside the thread's turn: once the turn ends the link may be someone else's.
  if (r == rc::LinkFailed && line_.kind == LinkFailure::Kind::None)
    line_ = {drive_.failure().kind, drive_.generation()};
  if (r == rc::Ok || failure_.command != 0) return r;
  failure_.command = command.code;
  failure_.status = r == rc::DriveError ? drive_.lastStatus().get(StatusSlot::Current).status : 0;
  failure_.document = document_;
  return r;
}

void ExchangeThread::noteFailure(ResultCode r) {
  status_.update([&](ServerStatus& s) {
    s.lastFailure = r;
    s.failedCommand = failure_.command;
    s.failedStatus = failure_.status;
  });
}

void ExchangeThread::recordError(ResultCode r) {
  status_.setLastError(r);
  if (r != rc::Ok) noteFailure(r);
}

void ExchangeThread::noteRefusal() {
  if (failure_.command == 0) return;
  if (refusals_ != 0 && failure_ == refusal_) {
    ++refusals_;
    const std::uint32_t base = std::uint32_t{config_.copy().errorPause} + 1u;
    const std::uint32_t doublings = std::min<std::uint32_t>(refusals_ - 2, 16);
    refusal_pause_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{base} << doublings, kRefusalPauseMaxSeconds));
    return;
  }
  refusal_ = failure_;
  refusals_ = 1;
  refusal_pause_ = 0;
  const FnCommandInfo* command = find_command(failure_.command);
  log_.printf("%s%02Xh %s, %s%02Xh %s", "ФН отказал: "_cp, failure_.command,
              command != nullptr && command->label != nullptr ? command->label : "", "статус "_cp,
              failure_.status, drive_error_text(failure_.status));
  if (failure_.document != 0) log_.printf(", %s%u", "документ "_cp, failure_.document);
  log_.write("\n");
}

void ExchangeThread::clearRefusal() {
  refusal_ = {};
  refusals_ = 0;
  refusal_pause_ = 0;
}

void ExchangeThread::endTransfer(ResultCode r) {
  recordError(r);
  log_.printf("err %u\n", r);
  result_ = r;
  soft_errors_ = 0;
  if (r == rc::Ok) clearRefusal();
}

bool ExchangeThread::resetDuringPause(std::uint32_t seconds) {
  if (channel_.idleWait(NetChannel::kNumber, seconds, NetChannel::kNoLimit) != rc::ChannelReset) return false;
  hard_error_ = true;
  return true;
}

}  // namespace fnstand

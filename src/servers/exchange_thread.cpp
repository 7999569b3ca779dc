#include "servers/exchange_thread.h"

#include <sys/socket.h>

#include <chrono>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/exchange_commands.h"
#include "commands/queries.h"
#include "servers/exchange_support.h"

namespace fnstand {

using exchange_detail::ThreadDriveTurn;

std::string_view exchangeStateName(std::uint8_t state) {
  switch (state) {
    case 0:
      return "МОДУЛЬ ОТКЛЮЧЕН"_cpv;
    case 1:
      return "РЕГ.В СЕТИ.."_cpv;
    case 3:
      return "СОЕДИНЕНИЕ.."_cpv;
    case 4:
      return "ЗАВЕРШЕНИЕ.."_cpv;
    case 5:
      return "ПЕРЕДАЧА ДОК."_cpv;
    case 7:
      return "ОЖИДАНИЕ ДОК."_cpv;
    case 8:
      return "АВАРИЙНАЯ ПАУЗА"_cpv;
    case 9:
      return "СЕТИ НЕТ"_cpv;
    default:
      return {};
  }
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
      stopwatch_(clock_) {}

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
  channel_number_.store(NetChannel::kNumber);
  pending_.store(true);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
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
        state = stepOfd();
        break;
      case ExchangeState::IsmTransfer:
        state = stepIsm();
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
  const DriverConfig c = config_.copy();
  bool chosen = false;
  ExchangeState next = ExchangeState::Idle;
  bool goNow = false;
  if (c.ofdSend) {
    MsgStatus msg;
    ResultCode r;
    {
      ThreadDriveTurn turn(drive_);
      r = GetMsgStatus(drive_, msg);
    }
    if (r != rc::Ok) {
      status_.setLastError(r);
    } else {
      status_.update([&](ServerStatus& s) { s.ofdQueue = msg.count; });
      if (msg.flags & 0x02) {
        target_ = {c.ofd, false};
        chosen = true;
        next = ExchangeState::Connect;
        goNow = !ism_first_;
      }
    }
  }
  if (!goNow && c.ismSend) {
    NotifStatus notif;
    ResultCode r;
    {
      ThreadDriveTurn turn(drive_);
      r = Get_Notif_Status(drive_, notif);
    }
    if (r == rc::Ok) {
      status_.update([&](ServerStatus& s) { s.notificationQueue = notif.count; });
      if (notif.count != 0) {
        target_ = {c.ism, true};
        chosen = true;
        next = ExchangeState::Connect;
      }
    }
  }
  if (goNow) return next;
  if (!chosen) next = ExchangeState::Idle;
  if (!wantsWork(c)) pending_.store(false);
  return next;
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
  return target_.ism ? ExchangeState::IsmTransfer : ExchangeState::OfdTransfer;
}

ExchangeState ExchangeThread::stepOfd() {
  log_.printf("OFD Run %u (%u)\n", stopwatch_.elapsed(), exchange_limit_ms_);
  ResultCode r = sendMessage(link_);
  if (r == rc::Ok) r = takeReceipt(link_);
  endTransfer(r);
  if (r != rc::Ok) return ExchangeState::Close;
  const DriverConfig c = config_.copy();
  ThreadDriveTurn turn(drive_);
  MsgStatus msg;
  if (c.ofdSend && GetMsgStatus(drive_, msg) == rc::Ok) {
    status_.update([&](ServerStatus& s) { s.ofdQueue = msg.count; });
    if (msg.flags & 0x02) return ExchangeState::OfdTransfer;
  }
  TCPStatus(drive_, false);
  return ExchangeState::Close;
}

ExchangeState ExchangeThread::stepIsm() {
  ResultCode r = sendNotification(link_);
  if (r == rc::Ok) r = receiveNotificationReceipt(link_);
  endTransfer(r);
  if (r != rc::Ok) return ExchangeState::Close;
  const DriverConfig c = config_.copy();
  if (!c.ismSend) return ExchangeState::Close;
  NotifStatus notif;
  ResultCode q;
  {
    ThreadDriveTurn turn(drive_);
    q = Get_Notif_Status(drive_, notif);
  }
  if (q != rc::Ok) return ExchangeState::Close;
  status_.update([&](ServerStatus& s) { s.notificationQueue = notif.count; });
  return notif.count != 0 ? ExchangeState::IsmTransfer : ExchangeState::Close;
}

ExchangeState ExchangeThread::stepClose() {
  log_.printf("OFD Close %u (%u)\n", stopwatch_.elapsed(), exchange_limit_ms_);
  closeThreadLink();
  ism_first_ = !ism_first_;
  const ResultCode r = result_;
  result_ = rc::Ok;
  switch (r) {
    case rc::Ok:
      return ExchangeState::Poll;
    case rc::ServerConfig:
      // No address to connect to: nothing was sent, but the window must see why.
      status_.setLastError(r);
      return ExchangeState::ErrorPause;
    case rc::ConnectFailed:
    case rc::ServerClosed:
    case rc::SendFailed:
    case rc::ReceiveFailed:
    case rc::OfdProtocol:
      if (stopwatch_.expired(exchange_limit_ms_)) {
        status_.setLastError(r);
        return ExchangeState::ErrorPause;
      }
      if (resetDuringPause(kRetryPauseSeconds)) return ExchangeState::ErrorPause;
      return ExchangeState::Poll;
    default:
      return hardFailure(r);
  }
}

ExchangeState ExchangeThread::stepIdle() {
  hard_errors_ = 0;
  const DriverConfig c = config_.copy();
  if (resetDuringPause(std::uint32_t{c.pollPeriod} + 1u)) return ExchangeState::ErrorPause;
  if (wantsWork(config_.copy())) pending_.store(true);
  return pending_.load() ? ExchangeState::Poll : ExchangeState::Idle;
}

ExchangeState ExchangeThread::stepErrorPause() {
  log_.write("OFD Error\n");
  const DriverConfig c = config_.copy();
  const std::uint32_t pause = std::uint32_t{c.errorPause} + 1u;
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

ExchangeState ExchangeThread::hardFailure(ResultCode r) {
  status_.setLastError(r);
  hard_error_ = true;
  return ExchangeState::ErrorPause;
}

void ExchangeThread::endTransfer(ResultCode r) {
  status_.setLastError(r);
  log_.printf("err %u\n", r);
  result_ = r;
  soft_errors_ = 0;
}

bool ExchangeThread::resetDuringPause(std::uint32_t seconds) {
  if (channel_.idleWait(NetChannel::kNumber, seconds, NetChannel::kNoLimit) != rc::ChannelReset) return false;
  hard_error_ = true;
  return true;
}

}  // namespace fnstand

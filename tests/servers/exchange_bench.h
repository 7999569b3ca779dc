// The exchange thread between a virtual drive and the loopback test servers: the drive
// in-process (SimLink) or served by fnsim on a pty through the real serial code, documents
// formed with the register's own command sequences, and the thread's clock a manual one the test
// steps (ThreadClock::Manual) or one running a hundred times faster than real time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/marking_commands.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "link/serial_link.h"
#include "queries/exchange_lines.h"
#include "servers/exchange_thread.h"
#include "servers/window_exchange.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "support/locked_out.h"
#include "support/manual_clock.h"
#include "support/scaled_clock.h"
#include "support/server_records.h"

namespace fnstand::testing {

inline ServerAddress loopback(std::uint16_t port) {
  ServerAddress a;
  a.ip = {127, 0, 0, 1};
  a.port = port;
  return a;
}

// Server settings of the tests: the OFD on `ofdPort`, nothing else; quick pauses.
inline DriverConfig quickConfig(std::uint16_t ofdPort) {
  DriverConfig c;
  c.ofd = loopback(ofdPort);
  c.ofdSend = true;
  c.ismSend = false;
  c.serverTimeout = 1;
  c.threadReceiveTimeout = 1;  // real seconds on the socket
  c.exchangeLimit = 10;        // 100 ms of real time
  c.pollPeriod = 0;
  c.errorPause = 0;
  c.apclVersion = 4;
  return c;
}

enum class DriveKind { InProcess, Pty };

// The thread's clock: a hundred times real time, or a manual clock the test moves with tick()
// and tickUntil() while the thread sleeps, so no pause depends on how fast the machine runs.
enum class ThreadClock { Scaled, Manual };

class ExchangeBench {
 public:
  // `okpAddress`: the OKP address text the in-process drive reports (D7h); empty keeps its own.
  explicit ExchangeBench(DriveKind kind = DriveKind::InProcess, sim::FaultConfig faults = {},
                         const std::string& okpAddress = {}, ThreadClock threadClock = ThreadClock::Scaled)
      : dir_("exchange"), manual_(threadClock == ThreadClock::Manual) {
    exchange.setAnswerLines(kExchangeAnswerLines);
    if (kind == DriveKind::InProcess) {
      sim::DriveIdentity id;
      id.factory_number = "9999000000000001";
      if (!okpAddress.empty()) id.okp_address = okpAddress;
      drive_ = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, wall_()), wall_);
      link.setLink(std::make_unique<sim::SimLink>(*drive_, clock, faults));
    } else {
      if (!fnsim_.start(dir_.file("drive.state"), dir_.file("link"))) {
        ADD_FAILURE() << "fnsim did not start";
        return;
      }
      SerialLinkConfig config;
      config.port = fnsim_.link();
      config.scan.extraPaths = {fnsim_.link()};
      // The line's answer time-out stays real, as the sockets' do: on the hundredfold clock its
      // 3 s would leave fnsim 30 ms to answer, short for a loaded machine.
      link.setLink(makeFnLink(TransportKind::Serial, log, real_clock(), config));
    }
    EXPECT_EQ(link.open(), rc::Ok) << log.text();
    std::string error;
    EXPECT_TRUE(ofd.start(error)) << error;
  }
  ~ExchangeBench() {
    stop();
    link.close();
    EXPECT_FALSE(manualClock.timedOut()) << "a sleeper on the manual clock waited for a move that never came";
  }

  // ThreadClock::Manual: waits until the thread sleeps, then moves its clock to the sleep's end.
  ::testing::AssertionResult tick() {
    if (!manualClock.waitPending()) return ::testing::AssertionFailure() << "the thread never slept";
    manualClock.advanceToNextWake();
    return ::testing::AssertionSuccess();
  }
  // Ticks until `done` holds, `limit` seconds of the thread's clock at most. `done` is asked
  // while the thread sleeps, so it sees the whole of the step before.
  template <typename F>
  ::testing::AssertionResult tickUntil(F done, std::uint32_t limit) {
    ::testing::AssertionResult r = testing::tickUntil(manualClock, done, limit);
    if (!r) r << "\n" << log.text();
    return r;
  }
  // A thread asleep on the manual clock wakes only when it moves: stopped while ticking.
  void stop() {
    if (manual_)
      stopTicking(exchange);
    else
      exchange.stop();
  }
  void stopTicking(ExchangeThread& thread) {
    testing::stopTicking(manualClock, [&thread] { thread.stop(); });
  }

  // Registration (format 1.2, or `ffd`) and a shift opening: two documents for the OFD.
  void registerAndOpenShift(std::uint8_t ffd = 4) {
    DocumentSign sign;
    RegistrationEnd end = registration_end(today_at(9, 0));
    end.extra_mode = 0x10;  // marked goods: the drive checks codes and forms notifications
    ASSERT_EQ(RegisterFiscalA2(
                  docs, 0, ffd, end, [ffd](TlvWriter& w) { return registration_tlv(w, ffd); }, sign),
              rc::Ok)
        << log.text();
    ShiftReport shift;
    ASSERT_EQ(OpenShift(
                  docs, today_at(9, 5),
                  [ffd](TlvWriter& w) {
                    ResultCode r = w.put_byte(1189, ffd);
                    if (r == rc::Ok) r = w.put_ascii(1188, "fnstand", 8);
                    if (r == rc::Ok) r = cashier_tlv(w);
                    return r;
                  },
                  shift),
              rc::Ok)
        << log.text();
  }
  // One cash receipt; its document number.
  std::uint32_t receipt(std::uint64_t price = 10000) {
    ReceiptDocument receipt;
    ReceiptReport report;
    const DriveDateTime opened = nextTime();
    const DriveDateTime closed = nextTime();
    ResultCode r = OpenReceipt(docs, receipt, opened, 4, false);
    if (r == rc::Ok) r = AddReceiptData(receipt, [price](TlvWriter& w) { return item_tlv(w, 1, price); });
    if (r == rc::Ok)
      r = CloseReceipt(
          docs, receipt, [price](TlvWriter& w) { return receipt_closing_tlv(w, price); }, closed, 1, price,
          report);
    EXPECT_EQ(r, rc::Ok);
    return report.fd;
  }
  // The next date-time of a document: the drive refuses one before its last document.
  DriveDateTime nextTime() {
    const unsigned at = 600 + receipts_++;
    return today_at(static_cast<std::uint8_t>(at / 60), static_cast<std::uint8_t>(at % 60));
  }
  // A receipt for one marked item: the code checked by the drive (B1h), the ISM asked through
  // the exchange (its answer in `answer`), the code accepted (B2h), the receipt with the code's
  // blocks (B7h). The drive forms a notification for the ISM besides the document. 1 when the
  // drive does not know the marking commands yet.
  ResultCode markedReceipt(IsmAnswer& answer, const IsmRequestParams* params = nullptr) {
    std::string code = "0104600439931256" + std::string("21ABC") + std::to_string(100 + receipts_) + "\x1D";
    CmOffsets offsets;
    offsets.ai91 = static_cast<std::uint8_t>(code.size());
    code += "91EE10\x1D";
    offsets.ai92 = static_cast<std::uint8_t>(code.size());
    code += "92" + std::string(44, 'A');
    CmVerifyResult verified;
    ResultCode r = CM_Load_Verify(link, 4, code, &offsets, verified);
    if (r == rc::DriveError && link.lastStatus().get(StatusSlot::Current).status == 0x01) return 1;
    if (r != rc::Ok) return r;
    IsmRequestParams request;
    request.at = nextTime();
    if (params) request = *params;
    // On the manual clock the request joins the thread once it sits in a pause: met mid-step,
    // its polite wait would sleep on a clock that nobody moves meanwhile.
    if (manual_) {
      EXPECT_TRUE(manualClock.waitPending());
    }
    r = windowExchanges.ismRequest(request, answer);
    if (r != rc::Ok) return r;
    std::uint8_t saved = 0;
    r = CM_SaveInTab(link, true, &saved);
    if (r != rc::Ok) return r;
    ReceiptDocument receipt;
    ReceiptReport report;
    r = OpenReceipt(docs, receipt, nextTime(), 4, false);
    if (r == rc::Ok)
      r = SendMarkedBlock(docs, 1, [&](TlvWriter& w) {
        TlvWriter info;
        ResultCode q = w.begin_stlv(2007, 512, info);
        if (q == rc::Ok) q = info.put_array(2000, code.data(), static_cast<std::uint32_t>(code.size()));
        if (q == rc::Ok) q = info.put_byte(2100, 4);
        if (q == rc::Ok) q = info.put_byte(2110, 1);
        if (q == rc::Ok) q = w.end_stlv(info);
        return q;
      });
    if (r == rc::Ok) r = SendMarkedBlock(docs, 2, [](TlvWriter& w) { return item_tlv(w, 1, 500000); });
    if (r == rc::Ok)
      r = SendMarkedBlock(docs, 3, [](TlvWriter& w) {
        ResultCode q = w.put_ascii(1009, "Moscow", 256);
        if (q == rc::Ok) q = w.put_byte(1055, 1);
        return q;
      });
    if (r == rc::Ok)
      r = CloseReceipt(
          docs, receipt, [](TlvWriter& w) { return receipt_closing_tlv(w, 500000); }, nextTime(), 1, 500000,
          report);
    return r;
  }
  std::uint32_t notificationsWaiting() {
    NotifStatus notif;
    return Get_Notif_Status(link, notif) == rc::Ok ? notif.count : 0xFFFFFFFFu;
  }
  std::uint32_t lastDocument() {
    FnStatus status;
    EXPECT_EQ(ReqStatus(link, status), rc::Ok);
    return status.last_fd;
  }
  std::uint32_t unsent() {
    MsgStatus msg;
    return GetMsgStatus(link, msg) == rc::Ok ? msg.count : 0xFFFFFFFFu;
  }
  // The drive holds the OFD's receipt (41h) for every document 1..last.
  ::testing::AssertionResult allConfirmed(std::uint32_t last) {
    for (std::uint32_t fd = 1; fd <= last; ++fd) {
      OfdAnswer answer;
      const ResultCode r = GetReqOFD_Answer(link, fd, answer);
      if (r != rc::Ok) return ::testing::AssertionFailure() << "no receipt for FD " << fd << ": " << r;
      if (answer.document_number != fd)
        return ::testing::AssertionFailure() << "receipt of FD " << answer.document_number << " for " << fd;
    }
    return ::testing::AssertionSuccess();
  }
  // The FD numbers of the messages the OFD server received, in order.
  std::vector<std::uint32_t> received() const {
    std::vector<std::uint32_t> numbers;
    for (const auto& p : ofd.received())
      if (p.kind == "ofd message") numbers.push_back(p.number);
    return numbers;
  }
  // Waits until the server listed at least `count` OFD messages.
  bool messagesListed(std::size_t count) const {
    return listedUntil(ofd, [count](const std::vector<sim::servers::ReceivedPacket>& got) {
      std::size_t n = 0;
      for (const auto& p : got) n += p.kind == "ofd message";
      return n >= count;
    });
  }
  // The server lists a message on its own thread once its answer is out, a moment after the
  // drive has the receipt: waited for, as an event.
  ::testing::AssertionResult everyDocumentArrived(std::uint32_t last) {
    std::uint32_t missing = 0;
    const bool all = listedUntil(ofd, [&](const std::vector<sim::servers::ReceivedPacket>& got) {
      std::set<std::uint32_t> unique;
      for (const auto& p : got)
        if (p.kind == "ofd message") unique.insert(p.number);
      for (std::uint32_t fd = 1; fd <= last; ++fd)
        if (!unique.count(fd)) {
          missing = fd;
          return false;
        }
      return true;
    });
    if (!all) return ::testing::AssertionFailure() << "FD " << missing << " never reached the OFD";
    return ::testing::AssertionSuccess();
  }
  ResultCode start(const DriverConfig& config) { return exchange.startExchange(config); }
  // start() returns with the channel taken for the thread, so a window exchange begun after it
  // joins the thread's hold.
  bool threadHoldsChannel() { return exchange.channel().holders() == 1; }
  bool logHas(const std::string& text) const { return log.contains(text); }
  std::uint8_t state() const { return exchange.threadState(); }

  ScaledClock clock{100};
  ManualClock manualClock;
  LockedOut log;

 private:
  unsigned receipts_ = 0;
  TempDir dir_;
  const bool manual_;
  FnsimProcess fnsim_;
  sim::WallClock wall_ = sim::local_wall_clock();
  std::unique_ptr<sim::VirtualDrive> drive_;

 public:
  DriveLink link{log, clock};
  sim::servers::OfdServer ofd;
  ExchangeThread exchange{link, log, manual_ ? static_cast<Clock&>(manualClock) : clock};
  WindowExchanges windowExchanges{exchange};
  DocumentContext docs{
      link, log, {[](void* user) { static_cast<ExchangeThread*>(user)->signalNewDocument(); }, &exchange}};
  sim::VirtualDrive* drive() { return drive_.get(); }
  // The thread's clock, whichever it is.
  Clock& threadClock() { return manual_ ? static_cast<Clock&>(manualClock) : clock; }
  // The pty fnsim serves the drive on (DriveKind::Pty).
  std::string ptyPath() const { return fnsim_.link(); }
  // DriveKind::Pty: fnsim stopped and started again on the same state file and link path with
  // `faults` (its test options); the bench's own link is closed first. False when it did not
  // come back.
  bool restartFnsim(const std::vector<std::string>& faults) {
    link.close();
    fnsim_.stop();
    return startFnsim(faults);
  }
  // fnsim (stopped through fnsim().stop()) started again on the same state and link path; the
  // bench's link is left to whoever reopens it.
  bool startFnsim(const std::vector<std::string>& faults = {}) {
    return fnsim_.start(dir_.file("drive.state"), dir_.file("link"), faults);
  }
  FnsimProcess& fnsim() { return fnsim_; }
};

}  // namespace fnstand::testing

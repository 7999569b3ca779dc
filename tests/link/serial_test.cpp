#include "link/serial_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>

#include "base/cp1251.h"
#include "link/fn_exchange.h"
#include "link/serial_link.h"
#include "pty_peer.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::counting;
using testing::frame;
using testing::hex;
using testing::PtyPair;
using testing::ScriptedPeer;

constexpr std::uint32_t kShortTimeoutMs = 200;

SerialLinkConfig configFor(const std::string& path) {
  SerialLinkConfig c;
  c.port = path;
  return c;
}

class PtyExchangeTest : public ::testing::Test {
 protected:
  PtyExchangeTest() : drive(log) {
    auto owned = std::make_unique<SerialLink>(log, real_clock(), configFor(pty.slavePath()));
    serial = owned.get();
    drive.setLink(std::move(owned));
    drive.setTimeout(kShortTimeoutMs);
  }
  void SetUp() override { ASSERT_EQ(drive.open(), rc::Ok) << log.text(); }

  PtyPair pty;
  StringOut log;
  DriveLink drive;
  SerialLink* serial;
};

TEST_F(PtyExchangeTest, LineIsRaw115200ExclusiveAndTraced) {
  struct termios t {};
  ASSERT_EQ(tcgetattr(pty.probe(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  int exclusive = 0;
  ASSERT_EQ(ioctl(pty.probe(), TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0) << "the line must be opened exclusively";

  // Bytes that a cooked line would mangle: CR, LF, XON/XOFF, DEL, the interrupt character.
  const Bytes data{0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x03, 0x00, 0xFF};
  ScriptedPeer peer(pty.master(), {frame(0x00, data)});
  std::uint8_t answer[16] = {};
  std::size_t length = 0;
  ASSERT_EQ(FnExchange(drive, 0x07, data.data(), data.size(), answer, sizeof answer, length), rc::Ok)
      << log.text();
  EXPECT_EQ(hex(peer.requests().at(0)), hex(frame(0x07, data)));
  EXPECT_EQ(hex(Bytes(answer, answer + length)), hex(data));
  EXPECT_EQ(log.text(),
            "MsgSend mst 4 len 9 cmd 7 \n"
            "In [8] 0d 0a 11 13 7f 03 00 ff\n"
            "wait read \n"
            "MsgResponse mst 4 len 9 ack 0 \n"
            "Out [08] 0d 0a 11 13 7f 03 00 ff\n");
}

TEST_F(PtyExchangeTest, SecondOpenOfTheLineIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens exclusive lines anyway";
  StringOut otherLog;
  SerialPort other(otherLog, real_clock());
  EXPECT_EQ(other.openPath(pty.slavePath(), 115200), -1);
  EXPECT_NE(otherLog.text().find(pty.slavePath()), std::string::npos) << otherLog.text();
}

struct PtyCase {
  const char* name;
  std::optional<Bytes> answer;  // nullopt: the drive stays silent
  std::size_t capacity;
  ResultCode expected;
  std::string logTail;
};

class PtyAnswerTest : public PtyExchangeTest, public ::testing::WithParamInterface<PtyCase> {};

TEST_P(PtyAnswerTest, Answer) {
  const PtyCase& c = GetParam();
  ScriptedPeer peer(pty.master(), {c.answer});
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(c.capacity, 1));
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buffer.data(), c.capacity), c.expected) << log.text();
  peer.join();
  const std::string& text = log.text();
  ASSERT_GE(text.size(), c.logTail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - c.logTail.size()), c.logTail) << text;
}

Bytes badCrc(Bytes f) {
  f[f.size() - 2] ^= 0x5A;
  return f;
}

Bytes cut(Bytes f, std::size_t keep) {
  f.resize(keep);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Serial, PtyAnswerTest,
    ::testing::Values(
        PtyCase{"silent_drive_times_out", std::nullopt, 30, rc::LinkFailed, "wait read \ntime out 0\n"},
        PtyCase{"header_cut_short", cut(frame(0x00, {1, 2, 3}), 3), 30, rc::LinkFailed,
                "wait read \ntime out 3\n"},
        PtyCase{"data_cut_short", cut(frame(0x00, {1, 2, 3, 4}), 6), 30, rc::LinkFailed,
                "ack 0 \ntime out 2\n"},
        PtyCase{"crc_missing", cut(frame(0x00, {1}), 5), 30, rc::LinkFailed, "Out [01] 01\ntime out 0\n"},
        PtyCase{"crc_mismatch", badCrc(frame(0x00, {1})), 30, rc::FrameCrc, ""},
        PtyCase{"oversized_success", frame(0x00, counting(31)), 30, rc::FrameFormat, "ack 0 \n"},
        PtyCase{"error_one_byte", frame(0x02, {0x09}), 30, rc::DriveError, "Out [01] 09\n"},
        PtyCase{"error_two_bytes", frame(0x11, {0x09, 0x01}), 30, rc::DriveError, "Out [02] 09 01\n"},
        PtyCase{"status_88h_is_no_data", frame(0x88, {}), 30, rc::NoData, "ack 88 \nOut [00]\n"},
        PtyCase{"capacity_1024_full_answer", frame(0x00, counting(1024)), 1024, rc::Ok, " ff\n"},
        PtyCase{"capacity_1025_refused", frame(0x00, {1}), 1025, rc::FrameFormat, "wait read \n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyExchangeTest, ErrorDataOverTheLine) {
  ScriptedPeer peer(pty.master(), {frame(0x11, {0x09, 0x01}), frame(0x02, {0x07})});
  std::uint8_t buf[8];
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::DriveError);
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::Current), (FnStatusRecord{0x11, 0x0109}));
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::DriveError);
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::Current), (FnStatusRecord{0x02, 0x07}));
}

// A late answer to an earlier command is waiting in the line's input queue when the next request
// goes out; the write discards it, so the read sees only the new answer.
TEST_F(PtyExchangeTest, StaleInputIsPurgedBeforeTheRequest) {
  testing::writeAll(pty.master(), frame(0x00, {0xDE, 0xAD}));
  struct pollfd p {
    pty.probe(), POLLIN, 0
  };
  ASSERT_EQ(::poll(&p, 1, 2000), 1) << "stale bytes never reached the line";
  ScriptedPeer peer(pty.master(), {frame(0x00, {0x01, 0x02})});
  std::uint8_t buf[4] = {};
  ASSERT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::Ok) << log.text();
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x02);
}

TEST_F(PtyExchangeTest, PeerHangUpFailsTheReadAtOnce) {
  pty.closeMaster();
  std::uint8_t buf[4];
  const auto start = std::chrono::steady_clock::now();
  drive.setTimeout(60000);
  EXPECT_EQ(drive.read(buf, 4, true), rc::LinkFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "waited for the deadline";
  EXPECT_EQ(log.text(), "Ошибка чтения из порта\n"_cpv);
}

TEST(SerialLink, OpenFailuresGive450) {
  StringOut log;
  SerialLink missing(log, real_clock(), configFor("/nonexistent/ttyX"));
  EXPECT_EQ(missing.open(), rc::LinkFailed);
  EXPECT_NE(log.text().find("/nonexistent/ttyX"), std::string::npos);
  SerialLink i2c(log, real_clock(), configFor("I2C"));
  EXPECT_EQ(i2c.open(), rc::LinkFailed);
  std::uint8_t b[1] = {};
  EXPECT_EQ(i2c.write(b, 1, true), rc::LinkFailed) << "writing a port that is not open";
  EXPECT_EQ(i2c.read(b, 1, true), rc::LinkFailed);
}

TEST(SerialLink, OnlyKindZeroIsSerial) {
  StringOut log;
  PtyPair pty;
  for (int kind : {1, 2, 3, 255}) {
    auto link = makeFnLink(static_cast<TransportKind>(kind), log, real_clock(), configFor(pty.slavePath()));
    EXPECT_EQ(link->open(), rc::LinkFailed) << kind;
  }
  auto serial = makeFnLink(TransportKind::Serial, log, real_clock(), configFor(pty.slavePath()));
  EXPECT_EQ(serial->open(), rc::Ok) << log.text();
}

// System calls scripted per call, on a fake descriptor; the clock moves only when told.
class FakeSys final : public SysCalls {
 public:
  struct Step {
    Step(ssize_t r, int e = 0, Bytes b = {}, std::uint32_t advance = 0)
        : result(r), error(e), bytes(std::move(b)), advanceMs(advance) {}
    ssize_t result;
    int error;
    Bytes bytes;              // delivered by a read; for poll, the first byte is revents
    std::uint32_t advanceMs;  // clock movement during the call
  };
  explicit FakeSys(testing::FakeClock& clock) : clock_(clock) {}

  int open(const char*, int) override { return pop(opens).result; }
  int close(int) override {
    ++closes;
    return 0;
  }
  ssize_t read(int, void* buffer, std::size_t count) override {
    Step s = pop(reads);
    if (s.result > 0) {
      const std::size_t n = std::min<std::size_t>(count, s.bytes.size());
      std::copy(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                static_cast<std::uint8_t*>(buffer));
      return static_cast<ssize_t>(n);
    }
    return s.result;
  }
  ssize_t write(int, const void*, std::size_t count) override {
    Step s = pop(writes);
    return s.result == kAll ? static_cast<ssize_t>(count) : s.result;
  }
  int poll(struct pollfd* fds, nfds_t, int) override {
    Step s = pop(polls);
    fds[0].revents = static_cast<short>(s.result > 0 ? (s.bytes.empty() ? fds[0].events : s.bytes[0]) : 0);
    return static_cast<int>(s.result);
  }
  int tcflush(int, int) override {
    ++flushes;
    return 0;
  }
  int tcgetattr(int, struct termios* t) override {
    *t = {};
    return 0;
  }
  int tcsetattr(int, int, const struct termios*) override { return pop(setattrs).result; }
  int ioctl(int, unsigned long) override { return 0; }

  static constexpr ssize_t kAll = 1 << 30;
  std::deque<Step> opens{{7}}, reads, writes, polls, setattrs{{0}};
  int closes = 0;
  int flushes = 0;

 private:
  Step pop(std::deque<Step>& q) {
    if (q.empty()) {
      errno = EIO;
      return {-1, EIO};
    }
    Step s = q.front();
    q.pop_front();
    clock_.advance(s.advanceMs);
    errno = s.error;
    return s;
  }
  testing::FakeClock& clock_;
};

class SeamTest : public ::testing::Test {
 protected:
  SeamTest() : sys(clock), port(log, clock, sys) {}
  void open() { ASSERT_EQ(port.openPath("/dev/fake", 115200), 0) << log.text(); }
  testing::FakeClock clock{1000};
  StringOut log;
  FakeSys sys;
  SerialPort port;
};

TEST_F(SeamTest, RefusedConfigurationClosesThePort) {
  sys.setattrs = {{-1, EINVAL}};
  EXPECT_EQ(port.openPath("/dev/fake", 115200), -1);
  EXPECT_EQ(log.text(), "Ошибка конфигурации порта\n"_cpv);
  EXPECT_EQ(sys.closes, 1);
  EXPECT_FALSE(port.isOpen());
}

TEST_F(SeamTest, InterruptedCallsAreRetried) {
  sys.opens = {{-1, EINTR}, {7}};
  sys.setattrs = {{-1, EINTR}, {0}};
  open();
  sys.writes = {{-1, EINTR}, {2}, {FakeSys::kAll}};
  const Bytes frameBytes = frame(0x30, {});
  EXPECT_EQ(port.writePort(frameBytes.data(), frameBytes.size()), 0);
  EXPECT_EQ(sys.flushes, 1) << "input is discarded once before the write";
  sys.polls = {{-1, EINTR}, {1}, {1}, {1}};
  sys.reads = {{-1, EINTR}, {2, 0, {0x04, 0x01}}, {1, 0, {0x00}}};
  std::uint8_t buf[3] = {};
  EXPECT_EQ(port.readPort(buf, 3, 200), 0) << log.text();
  EXPECT_EQ(hex(Bytes(buf, buf + 3)), "04 01 00");
  EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST_F(SeamTest, BytesCompletingAfterTheDeadlineStillTimeOut) {
  open();
  sys.polls = {{1}, {1}};
  sys.reads = {{2, 0, {0x04, 0x01}, 50}, {2, 0, {0x00, 0x30}, 200}};
  std::uint8_t buf[4];
  EXPECT_EQ(port.readPort(buf, 4, 200), -1);
  EXPECT_EQ(log.text(), "time out 2\n");
}

// A line of its own: the result report printed next must not run on from it.
TEST_F(SeamTest, ReadFailureIsALineOfItsOwn) {
  open();
  sys.polls = {{1}};
  sys.reads = {{-1, EIO}};
  std::uint8_t buf[4];
  EXPECT_EQ(port.readPort(buf, 4, 200), -1);
  EXPECT_EQ(log.text(), "Ошибка чтения из порта\n"_cpv);
  log.clear();
  sys.polls = {{-1, EBADF}};
  EXPECT_EQ(port.readPort(buf, 4, 200), -1);
  EXPECT_EQ(log.text(), "Ошибка чтения из порта\n"_cpv);
}

struct WriteCase {
  const char* name;
  std::deque<FakeSys::Step> writes;
  std::deque<FakeSys::Step> polls;
  int expected;
};

class WriteSeamTest : public SeamTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSeamTest, Write) {
  const WriteCase& c = GetParam();
  open();
  sys.writes = c.writes;
  sys.polls = c.polls;
  const Bytes data = counting(10);
  EXPECT_EQ(port.writePort(data.data(), data.size()), c.expected);
  EXPECT_EQ(log.text(), c.expected == 0 ? "" : std::string("Ошибка записи в порт\n"_cpv));
}

INSTANTIATE_TEST_SUITE_P(
    Serial, WriteSeamTest,
    ::testing::Values(WriteCase{"whole", {{FakeSys::kAll}}, {}, 0},
                      WriteCase{"short_writes_continue", {{3}, {3}, {4}}, {}, 0},
                      WriteCase{"write_call_fails", {{3}, {-1, EIO}}, {}, -1},
                      WriteCase{
                          "two_empty_writes_tolerated", {{0}, {-1, EAGAIN}, {FakeSys::kAll}}, {{0}, {1}}, 0},
                      WriteCase{"third_empty_write_fails", {{0}, {0}, {0}}, {{0}, {0}}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeamTest, ClosedPortRefusesEverything) {
  std::uint8_t b[1] = {};
  EXPECT_EQ(port.writePort(b, 1), -1);
  EXPECT_EQ(port.readPort(b, 1, 100), -1);
  port.discardInput();
  EXPECT_EQ(sys.flushes, 0);
}

}  // namespace
}  // namespace fnstand

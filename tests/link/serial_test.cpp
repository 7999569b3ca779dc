/*
 * Checks the serial port and the link built on it at two levels. The pty tests make real system
 * calls on the slave end of a pseudo-terminal, while a ScriptedPeer thread plays the drive on the
 * master end and answers request frames in script order. The seam tests replace the system calls
 * with FakeSys, whose queues of scripted results also move a FakeClock, so time-outs and
 * interrupted calls need no real waiting. Both levels compare return codes, failure() and exact
 * log text, which makes the log wording part of the contract. Read scripts are set after the port
 * is opened, because the discard on open would use them up.
 */
#include "link/serial_port.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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

// Long enough for the peer thread to answer a request, short enough that the cases ending in a
// time-out stay quick. LateAnswerIsNotTakenByTheNextCommand derives its peer delay from this
// value, so the two move together.
constexpr std::uint32_t kShortTimeoutMs = 200;

// Sets the port alone and leaves the other settings at their defaults; the first pty test relies
// on those defaults giving 115200 baud.
SerialLinkConfig configFor(const std::string& path) {
  SerialLinkConfig c;
  c.port = path;
  return c;
}

// Member order matters: pty and log are built before drive and outlive it, because the link opens
// the slave path of pty and both drive and link write to log.
class PtyExchangeTest : public ::testing::Test {
 protected:
  PtyExchangeTest() : drive(log) {
    // The raw pointer is taken before ownership moves to drive; after the move, `owned` is null.
    auto owned = std::make_unique<SerialLink>(log, real_clock(), configFor(pty.slavePath()));
    serial = owned.get();
    drive.setLink(std::move(owned));
    drive.setTimeout(kShortTimeoutMs);
  }
  // Opening happens here and not in the constructor because a fatal ASSERT returns from its
  // function, which a constructor does not allow. Tests that compare the whole log also rely on a
  // successful open writing nothing to it.
  void SetUp() override { ASSERT_EQ(drive.open(), rc::Ok) << log.text(); }

  PtyPair pty;
  StringOut log;
  DriveLink drive;
  // Not owned: drive holds the link, and this pointer lets a test reach the link directly, for
  // instance to close it behind drive's back.
  SerialLink* serial;
};

// The settings are read through the probe descriptor, which works because termios and the
// exclusive flag belong to the terminal and not to the descriptor that set them.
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
  // The peer echoes the request data with status 0, so one exchange carries the awkward bytes in
  // both directions. The logged `len 9` is the 8 data bytes plus the command or status byte.
  ScriptedPeer peer(pty.master(), {frame(0x00, data)});
  std::uint8_t answer[16] = {};
  std::size_t length = 0;
  ASSERT_EQ(FnExchange(drive, 0x07, data.data(), data.size(), answer, sizeof answer, length), rc::Ok)
      << log.text();
  // requests() joins the peer thread first, so the vector is read after the thread has finished
  // filling it.
  EXPECT_EQ(hex(peer.requests().at(0)), hex(frame(0x07, data)));
  EXPECT_EQ(hex(Bytes(answer, answer + length)), hex(data));
  EXPECT_EQ(log.text(),
            "MsgSend mst 4 len 9 cmd 7 \n"
            "In [8] 0d 0a 11 13 7f 03 00 ff\n"
            "wait read \n"
            "MsgResponse mst 4 len 9 ack 0 \n"
            "Out [08] 0d 0a 11 13 7f 03 00 ff\n");
}

// Root passes the exclusive flag; the advisory lock refuses it all the same, with the text a
// refused exclusive open gives.
TEST_F(PtyExchangeTest, SecondOpenOfTheLineIsRefused) {
  // The fixture already holds the line in this same process. The lock still conflicts, because
  // flock ties it to the open file description and not to the process.
  StringOut otherLog;
  SerialPort other(otherLog, real_clock());
  EXPECT_EQ(other.openPath(pty.slavePath(), 115200), -1);
  EXPECT_EQ(otherLog.text(), "Не удалось открыть порт "_cp + pty.slavePath() +
                                 ": Device or resource busy (another program has the port open)\n")
      << otherLog.text();
  EXPECT_EQ(other.failure().kind, LinkFailure::Kind::OsError);
  EXPECT_EQ(other.failure().error, EBUSY);
  // Let go, the line can be taken again.
  serial->close();
  // The probe keeps the terminal alive after the close, so the exclusive flag does not vanish with
  // the last descriptor. For an ordinary user this open succeeds only if close() has undone the
  // flag as well as the lock.
  EXPECT_EQ(other.openPath(pty.slavePath(), 115200), 0) << otherLog.text();
}

// One scripted answer and its outcome. `capacity` is the room FnExchange is told it has, and
// `logTail` is compared with the end of the log, so the request lines before it need not be
// spelled out.
struct PtyCase {
  const char* name;
  std::optional<Bytes> answer;  // nullopt: the drive stays silent
  std::size_t capacity;
  ResultCode expected;
  std::string logTail;
};

// WithParamInterface and not TestWithParam, since PtyExchangeTest already derives from
// ::testing::Test and a second Test base would make the class ambiguous.
class PtyAnswerTest : public PtyExchangeTest, public ::testing::WithParamInterface<PtyCase> {};

TEST_P(PtyAnswerTest, Answer) {
  const PtyCase& c = GetParam();
  ScriptedPeer peer(pty.master(), {c.answer});
  // At least one byte, so that data() points at real storage even for a capacity of 0.
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(c.capacity, 1));
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buffer.data(), c.capacity), c.expected) << log.text();
  peer.join();
  const std::string& text = log.text();
  // Guards the subtraction below: with a log shorter than the tail the unsigned difference would
  // wrap and substr would throw instead of reporting a mismatch.
  ASSERT_GE(text.size(), c.logTail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - c.logTail.size()), c.logTail) << text;
}

// Joins n copies of the piece; n of 0 gives an empty string.
std::string repeatedText(std::size_t n, const std::string& piece) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Flips bits in the first of the two CRC bytes that end a frame. The mask is not zero, so the byte
// is sure to change while length and data stay valid. The frame must hold at least two bytes.
Bytes badCrc(Bytes f) {
  f[f.size() - 2] ^= 0x5A;
  return f;
}

// Keeps the first `keep` bytes. `keep` must not exceed the frame size, because resize would then
// pad with zeros instead of cutting.
Bytes cut(Bytes f, std::size_t keep) {
  f.resize(keep);
  return f;
}

// A frame is 4 header bytes, the data and 2 CRC bytes, and the number after `time out` counts the
// bytes of the read that failed, not of the frame. Cutting a 4-byte answer to 6 leaves the header
// and 2 data bytes, hence `time out 2`; cutting a 1-byte answer to 5 leaves nothing for the CRC
// read, hence `time out 0`. Data of 31 bytes does not fit a capacity of 30. A capacity of 1025 is
// refused after the request has gone out but before an answer header is logged, while 1024 passes.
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

// Error data is read low byte first: 09 01 becomes 0x0109, and the single byte 07 becomes 0x07.
// The second failure replaces the first in the Current slot, so nothing of the older two-byte code
// may remain.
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
  // Written after the fixture has opened the port, so the discard made on open cannot be what
  // removes these bytes.
  testing::writeAll(pty.master(), frame(0x00, {0xDE, 0xAD}));
  struct pollfd p {
    pty.probe(), POLLIN, 0
  };
  // Waiting on the probe proves the bytes are queued on the slave before the request starts.
  // Without it they might arrive after the discard, and the test would depend on timing.
  ASSERT_EQ(::poll(&p, 1, 2000), 1) << "stale bytes never reached the line";
  ScriptedPeer peer(pty.master(), {frame(0x00, {0x01, 0x02})});
  std::uint8_t buf[4] = {};
  ASSERT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::Ok) << log.text();
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x02);
}

// The drive answers after the time-out, while the next request is going out: the late answer
// must be gone before that request, not taken as its answer.
TEST_F(PtyExchangeTest, LateAnswerIsNotTakenByTheNextCommand) {
  const Bytes late = frame(0x00, {0xDE, 0xAD});
  // The first answer leaves 200 + 300 = 500 ms after its request, well past the 200 ms time-out.
  // It can be caught only by the reading that goes on after the time-out, which must therefore sit
  // through 300 ms of silence.
  ScriptedPeer peer(pty.master(), {late, frame(0x00, {0x01, 0x02})},
                    {static_cast<int>(kShortTimeoutMs) + 300, 0});
  std::uint8_t buf[4] = {};
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::LinkFailed);
  // The late frame is 4 + 2 + 2 = 8 bytes. Its log line directly after the time-out shows that the
  // first command dropped it, before the second one began.
  EXPECT_NE(log.text().find("time out 0\nLate input discarded [8] " + hex(late) + "\n"), std::string::npos)
      << log.text();
  ASSERT_EQ(FnExchange(drive, 0x31, nullptr, 0, buf, sizeof buf), rc::Ok) << log.text();
  EXPECT_EQ(hex(Bytes(buf, buf + 2)), "01 02");
}

// Bytes that reached the line before the port was opened belong to another program's command.
TEST(PtyOpen, WhatTheLineHeldIsDiscardedOnOpen) {
  PtyPair pty;
  struct termios t {};
  ASSERT_EQ(tcgetattr(pty.probe(), &t), 0);
  cfmakeraw(&t);  // a canonical line would hold the bytes back until a line end
  // Set through the probe, since the port under test has not been opened yet and the line still
  // has its default cooked settings.
  ASSERT_EQ(tcsetattr(pty.probe(), TCSANOW, &t), 0);
  const Bytes stale = frame(0x00, {0xDE, 0xAD});
  testing::writeAll(pty.master(), stale);
  struct pollfd p {
    pty.probe(), POLLIN, 0
  };
  ASSERT_EQ(::poll(&p, 1, 2000), 1) << "stale bytes never reached the line";
  StringOut log;
  SerialPort port(log, real_clock());
  ASSERT_EQ(port.openPath(pty.slavePath(), 115200), 0) << log.text();
  std::uint8_t buf[4];
  // No peer is running, so with the stale frame gone this read has nothing to take and must end in
  // its time-out.
  EXPECT_EQ(port.readPort(buf, sizeof buf, kShortTimeoutMs), -1) << "the stale answer was read";
  // rfind with position 0 looks at the start of the log alone, which makes this a starts-with
  // test. The discard has to be logged by the open, ahead of the read's time-out.
  EXPECT_EQ(log.text().rfind("Input discarded [8] " + hex(stale) + "\ntime out 0\n", 0), 0u) << log.text();
}

// The read ends on the hang-up, not on the deadline: a read that waited out the minute would
// report a time-out.
TEST_F(PtyExchangeTest, PeerHangUpFailsTheReadAtOnce) {
  // No ScriptedPeer here: the master is closed before the read starts, and no request is sent.
  pty.closeMaster();
  std::uint8_t buf[4];
  drive.setTimeout(60000);
  EXPECT_EQ(drive.read(buf, 4, true), rc::LinkFailed);
  EXPECT_EQ(drive.failure().kind, LinkFailure::Kind::HangUp) << describeLinkFailure(drive.failure());
  EXPECT_EQ(log.text(), "Ошибка чтения из порта: hang-up: the line hung up\n"_cpv);
}

// A path that does not exist and a port name that stands for no serial line both fail in open()
// with the ordinary link error, so callers need no special case for them.
TEST(SerialLink, OpenFailuresGive450) {
  StringOut log;
  SerialLink missing(log, real_clock(), configFor("/nonexistent/ttyX"));
  EXPECT_EQ(missing.open(), rc::LinkFailed);
  EXPECT_NE(log.text().find("/nonexistent/ttyX"), std::string::npos);
  SerialLink i2c(log, real_clock(), configFor("I2C"));
  EXPECT_EQ(i2c.open(), rc::LinkFailed);
  // After a failed open the link must refuse traffic with the same code instead of using an
  // invalid descriptor.
  std::uint8_t b[1] = {};
  EXPECT_EQ(i2c.write(b, 1, true), rc::LinkFailed) << "writing a port that is not open";
  EXPECT_EQ(i2c.read(b, 1, true), rc::LinkFailed);
}

// The links are given a path that really opens, as the last step shows, so the refusals before it
// can come only from the kind.
TEST(SerialLink, OnlyKindZeroIsSerial) {
  StringOut log;
  PtyPair pty;
  // Kind 1 is the I2C bus of the "I2C" settings, never the serial port.
  auto i2c = makeFnLink(TransportKind::I2c, log, real_clock(), configFor(pty.slavePath()));
  EXPECT_EQ(i2c->open(), rc::LinkFailed);
  // The frame limit can be asked of a link that failed to open.
  EXPECT_EQ(i2c->maxFrameSize(), 1032u);
  // Values cast from plain integers, as a settings file might hold them. The factory must still
  // return a link object that fails on open, not a null pointer, because it is dereferenced
  // straight away.
  for (int kind : {3, 255}) {
    auto link = makeFnLink(static_cast<TransportKind>(kind), log, real_clock(), configFor(pty.slavePath()));
    EXPECT_EQ(link->open(), rc::LinkFailed) << kind;
    // The failure names the kind, so a connection that chose it can say so.
    EXPECT_NE(link->failure().text.find("kind " + std::to_string(kind)), std::string::npos)
        << link->failure().text;
    EXPECT_EQ(link->failure().kind, LinkFailure::Kind::Misuse);
  }
  auto serial = makeFnLink(TransportKind::Serial, log, real_clock(), configFor(pty.slavePath()));
  EXPECT_EQ(serial->open(), rc::Ok) << log.text();
}

// System calls scripted per call, on a fake descriptor; the clock moves only when told.
class FakeSys final : public SysCalls {
 public:
  // One scripted call. The constructor is implicit so that scripts can be written as nested
  // braces: {7} returns 7 with errno 0, and {-1, EINTR} fails as interrupted.
  struct Step {
    Step(ssize_t r, int e = 0, Bytes b = {}, std::uint32_t advance = 0)
        : result(r), error(e), bytes(std::move(b)), advanceMs(advance) {}
    // What the call returns, with two exceptions: a write given kAll takes the whole request, and
    // a read with a positive result returns the number of bytes it really delivers.
    ssize_t result;
    int error;
    Bytes bytes;              // delivered by a read; for poll, the first byte is revents
    std::uint32_t advanceMs;  // clock movement during the call
  };
  explicit FakeSys(testing::FakeClock& clock) : clock_(clock) {}

  int open(const char*, int) override { return pop(opens).result; }
  // Counted but not scripted. It leaves errno alone, so it cannot disturb an error the port has
  // yet to report.
  int close(int) override {
    ++closes;
    return 0;
  }
  // A positive result merely marks success; the count returned is the smaller of the room and the
  // scripted bytes. Bytes that do not fit are lost with the step and are not offered to the next
  // read, so a script tests how much the caller asks for.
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
  // kAll accepts the full count. Any other positive result must not exceed count, because that
  // many bytes are copied from the caller's buffer into `written`.
  ssize_t write(int, const void* bytes, std::size_t count) override {
    Step s = pop(writes);
    const ssize_t n = s.result == kAll ? static_cast<ssize_t>(count) : s.result;
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    if (n > 0) written.emplace_back(from, from + n);
    return n;
  }
  // The timeout argument is ignored; time passes through the step's advanceMs alone. A bare {1}
  // reports whatever events were asked for, so the same step serves waiting for input and waiting
  // for room, while {1, 0, {POLLHUP}} reports a hang-up.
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
  int ioctl(int, unsigned long) override { return pop(ioctls).result; }
  int flock(int, int operation) override {
    flockOps.push_back(operation);
    return pop(flocks).result;
  }
  // Fills in the file type and nothing else; the default of a character device lets the made-up
  // path pass for a serial line.
  int fstat(int, struct stat* st) override {
    *st = {};
    st->st_mode = statMode;
    return 0;
  }

  // A marker, far larger than any frame written here, so it cannot be confused with a scripted
  // byte count.
  static constexpr ssize_t kAll = 1 << 30;
  // The defaults allow exactly one successful open, on descriptor 7. Reads, writes and polls start
  // empty, so a test has to script the traffic it expects.
  std::deque<Step> opens{{7}}, reads, writes, polls, setattrs{{0}}, ioctls{{0}}, flocks{{0}};
  mode_t statMode = S_IFCHR;
  std::vector<int> flockOps;
  std::vector<Bytes> written;  // what each write moved
  int closes = 0;
  int flushes = 0;

 private:
  // Takes the next step. An exhausted queue fails with EIO, so an extra system call shows up as an
  // error instead of passing unnoticed. The clock moves before the result is returned, so the
  // caller sees the time at which the call ended; errno is set last, and is 0 for a success.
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

// Declaration order is a rule here: sys refers to clock, and port refers to log, clock and sys.
// Destruction runs backwards, so port goes first, while the fake it may still call exists.
class SeamTest : public ::testing::Test {
 protected:
  SeamTest() : sys(clock), port(log, clock, sys) {}
  // A helper and not SetUp, so a test can change the open, lock or configuration script
  // beforehand, or leave the port closed.
  void open() { ASSERT_EQ(port.openPath("/dev/fake", 115200), 0) << log.text(); }
  testing::FakeClock clock{1000};
  StringOut log;
  FakeSys sys;
  SerialPort port;
};

// The configuration is refused after descriptor 7 has been obtained, so the port must close it
// exactly once and still report EINVAL as the cause.
TEST_F(SeamTest, RefusedConfigurationClosesThePort) {
  sys.setattrs = {{-1, EINVAL}};
  EXPECT_EQ(port.openPath("/dev/fake", 115200), -1);
  EXPECT_EQ(log.text(), "Ошибка конфигурации порта\n"_cpv);
  EXPECT_EQ(port.failure().kind, LinkFailure::Kind::OsError);
  EXPECT_EQ(port.failure().error, EINVAL);
  EXPECT_EQ(port.failure().text, "the line configuration was refused (tcsetattr: Invalid argument)");
  EXPECT_EQ(sys.closes, 1);
  EXPECT_FALSE(port.isOpen());
}

TEST_F(SeamTest, InterruptedCallsAreRetried) {
  sys.opens = {{-1, EINTR}, {7}};
  sys.setattrs = {{-1, EINTR}, {0}};
  open();
  EXPECT_EQ(sys.flushes, 1) << "input is discarded on open";
  // The empty frame is 6 bytes: one interrupted attempt, 2 bytes taken, then the remaining 4. An
  // interruption must neither skip bytes nor end the write.
  sys.writes = {{-1, EINTR}, {2}, {FakeSys::kAll}};
  const Bytes frameBytes = frame(0x30, {});
  EXPECT_EQ(port.writePort(frameBytes.data(), frameBytes.size()), 0);
  EXPECT_EQ(sys.flushes, 1) << "the frame discards input, not each write";
  // The script has a ready poll for each of the three read attempts, the interrupted one included,
  // after one interrupted poll. The 3 bytes arrive as 2 and 1.
  sys.polls = {{-1, EINTR}, {1}, {1}, {1}};
  sys.reads = {{-1, EINTR}, {2, 0, {0x04, 0x01}}, {1, 0, {0x00}}};
  std::uint8_t buf[3] = {};
  EXPECT_EQ(port.readPort(buf, 3, 200), 0) << log.text();
  EXPECT_EQ(hex(Bytes(buf, buf + 3)), "04 01 00");
  EXPECT_TRUE(log.text().empty()) << log.text();
}

// One discard per request frame, before its first piece, and one write per frame: the peer
// wakes once for the whole request, not for each of its pieces.
TEST_F(SeamTest, InputIsDiscardedAndTheFrameWrittenOncePerFrame) {
  DriveLink drive(log, clock);
  drive.setLink(std::make_unique<SerialLink>(log, clock, configFor("/dev/fake"), sys));
  ASSERT_EQ(drive.open(), rc::Ok) << log.text();
  // Baseline, so the counts below cover the frames and not the open.
  const int atOpen = sys.flushes;
  EXPECT_EQ(atOpen, 1) << "input is discarded on open";
  const Bytes data = counting(5);
  // A single step: if the frame went out piece by piece, the second write would meet an empty
  // queue and fail.
  sys.writes = {{FakeSys::kAll}};
  ASSERT_EQ(MsgSend(drive, 0x07, data.data(), data.size()), rc::Ok) << log.text();
  EXPECT_EQ(sys.flushes - atOpen, 1);
  ASSERT_EQ(sys.written.size(), 1u);
  EXPECT_EQ(hex(sys.written[0]), hex(frame(0x07, data)));
  // A frame left without its last piece is not sent ahead of the next one.
  const Bytes stray = frame(0x31, {});
  // Passing false says that more of the frame follows. No write is scripted at this point, so
  // returning Ok means the 4 bytes were held back.
  ASSERT_EQ(drive.write(stray.data(), 4, false), rc::Ok);
  sys.writes = {{FakeSys::kAll}};
  ASSERT_EQ(MsgSend(drive, 0x30, nullptr, 0), rc::Ok) << log.text();
  // The abandoned piece and the complete frame after it cost one discard between them.
  EXPECT_EQ(sys.flushes - atOpen, 2);
  ASSERT_EQ(sys.written.size(), 2u);
  EXPECT_EQ(hex(sys.written[1]), hex(frame(0x30, {})));
  // A short write sends the rest of the frame, not its pieces again.
  sys.writes = {{3}, {FakeSys::kAll}};
  ASSERT_EQ(MsgSend(drive, 0x07, data.data(), data.size()), rc::Ok) << log.text();
  // The frame is 4 + 5 + 2 = 11 bytes, taken as 3 and then 8. These are entries 2 and 3, after the
  // two frames written before, and joined they must give the frame once with no byte repeated.
  ASSERT_EQ(sys.written.size(), 4u);
  Bytes both = sys.written[2];
  both.insert(both.end(), sys.written[3].begin(), sys.written[3].end());
  EXPECT_EQ(hex(both), hex(frame(0x07, data)));
}

// An answer that is on the line whole is taken in one read: the header, data and CRC reads of
// the frame protocol cost no further system call (the scripted calls run out otherwise). Bytes
// beyond what was asked stay for the next read, and a discard drops and logs them.
TEST_F(SeamTest, OneReadTakesWhatTheLineHolds) {
  open();
  const Bytes answer = frame(0x00, {0x10, 0x20, 0x30});
  Bytes held = answer;
  held.insert(held.end(), {0xEE, 0xEF});
  sys.polls = {{1}};
  // The frame is 4 + 3 + 2 = 9 bytes and two more follow it, so one read has to ask for at least
  // 11 although the caller wants 4.
  sys.reads = {{static_cast<ssize_t>(held.size()), 0, held}};
  Bytes got(answer.size());
  ASSERT_EQ(port.readPort(got.data(), 4, 200), 0) << log.text();
  ASSERT_EQ(port.readPort(got.data() + 4, 3, 200), 0) << log.text();
  ASSERT_EQ(port.readPort(got.data() + 7, 2, 200), 0) << log.text();
  EXPECT_EQ(hex(got), hex(answer));
  EXPECT_TRUE(sys.polls.empty() && sys.reads.empty());
  // One empty read for before the flush and one for after it; the two bytes logged below therefore
  // come from what the port had kept, not from the line.
  sys.reads = {{-1, EAGAIN}, {-1, EAGAIN}};
  port.discardInput();
  EXPECT_EQ(log.text(), "Input discarded [2] ee ef\n");
  // Nothing of it is left for the next answer.
  sys.polls = {{0, 0, {}, 200}, {0, 0, {}, SerialPort::kDrainQuietMs}};
  // Had the two bytes survived the discard, this one-byte read would succeed without a poll. It
  // has to go to the line and time out.
  EXPECT_EQ(port.readPort(got.data(), 1, 200), -1);
}

// The deadline is one reading of the injected clock: across the counter's wrap a read that
// completes 200 ms after its start is as late as anywhere else.
TEST(SerialDeadline, TimedFromOneStartAcrossTheTickWrap) {
  // The second start is 100 ticks before the 32-bit counter wraps: 0xFFFFFF9C + 200 comes out as
  // 100. Elapsed time taken as an unsigned difference is still 200, whereas comparing now with
  // start + 200 as plain numbers would go wrong near the wrap.
  for (std::uint32_t startTick : {1000u, 0xFFFFFFFFu - 99u}) {
    SCOPED_TRACE(startTick);
    testing::FakeClock clock{startTick};
    FakeSys sys(clock);
    StringOut log;
    SerialPort port(log, clock, sys);
    ASSERT_EQ(port.openPath("/dev/fake", 115200), 0) << log.text();
    sys.polls = {{1}, {0, 0, {}, SerialPort::kDrainQuietMs}};
    // All 4 bytes come, but the call itself uses up the 200 ms. They do not count as received,
    // hence `time out 0`.
    sys.reads = {{4, 0, {0x04, 0x01, 0x00, 0x00}, 200}};
    std::uint8_t buf[4];
    EXPECT_EQ(port.readPort(buf, 4, 200), -1);
    EXPECT_EQ(port.failure().kind, LinkFailure::Kind::TimeOut);
    EXPECT_EQ(log.text(), "time out 0\n");
  }
}

TEST_F(SeamTest, BytesCompletingAfterTheDeadlineStillTimeOut) {
  open();
  sys.polls = {{1}, {1}};
  // The first 2 bytes arrive at 50 ms and count; the last 2 arrive at 250 ms, past the limit of
  // 200, and do not. That gives `time out 2`, although the buffer could have been filled.
  sys.reads = {{2, 0, {0x04, 0x01}, 50}, {2, 0, {0x00, 0x30}, 200}};
  std::uint8_t buf[4];
  EXPECT_EQ(port.readPort(buf, 4, 200), -1);
  EXPECT_EQ(log.text(), "time out 2\n");
}

// A way for a 4-byte read to fail other than by time-out. `error` is the errno to be reported, or
// 0 where the failure comes from poll's event bits and no call failed.
struct ReadFailureCase {
  const char* name;
  std::deque<FakeSys::Step> polls;
  std::deque<FakeSys::Step> reads;
  LinkFailure::Kind kind;
  int error;
  std::string logTail;  // after "Ошибка чтения из порта: "
};

class ReadFailureSeamTest : public SeamTest, public ::testing::WithParamInterface<ReadFailureCase> {};

// The kind and the system's message on a line of its own: the result report printed next must
// not run on from it. Every kind is 450 for the caller.
TEST_P(ReadFailureSeamTest, KindAndReasonOnOneLine) {
  const ReadFailureCase& c = GetParam();
  // A link of its own, because the result code is given by the link and not by the port. It uses
  // the one scripted open, so the fixture's port stays closed.
  auto owned = std::make_unique<SerialLink>(log, clock, configFor("/dev/fake"), sys);
  ASSERT_EQ(owned->open(), rc::Ok) << log.text();
  sys.polls = c.polls;
  sys.reads = c.reads;
  std::uint8_t buf[4];
  EXPECT_EQ(owned->read(buf, 4, true), rc::LinkFailed);
  EXPECT_EQ(owned->failure().kind, c.kind) << describeLinkFailure(owned->failure());
  EXPECT_EQ(owned->failure().error, c.error);
  EXPECT_EQ(log.text(), "Ошибка чтения из порта: "_cp + c.logTail + "\n");
}

// POLLHUP decides over POLLERR when both are set, and neither hang-up case scripts a read. POLLERR
// alone is an OsError with errno 0, which is why its text carries no number after `OS error`.
INSTANTIATE_TEST_SUITE_P(Serial, ReadFailureSeamTest,
                         ::testing::Values(ReadFailureCase{"read_fails",
                                                           {{1}},
                                                           {{-1, EIO}},
                                                           LinkFailure::Kind::OsError,
                                                           EIO,
                                                           "OS error 5: read: Input/output error"},
                                           ReadFailureCase{"poll_fails",
                                                           {{-1, EBADF}},
                                                           {},
                                                           LinkFailure::Kind::OsError,
                                                           EBADF,
                                                           "OS error 9: poll: Bad file descriptor"},
                                           ReadFailureCase{"line_hung_up",
                                                           {{1, 0, {POLLHUP}}},
                                                           {},
                                                           LinkFailure::Kind::HangUp,
                                                           0,
                                                           "hang-up: the line hung up"},
                                           ReadFailureCase{"hung_up_with_error",
                                                           {{1, 0, {POLLHUP | POLLERR}}},
                                                           {},
                                                           LinkFailure::Kind::HangUp,
                                                           0,
                                                           "hang-up: the line hung up"},
                                           ReadFailureCase{"line_error",
                                                           {{1, 0, {POLLERR}}},
                                                           {},
                                                           LinkFailure::Kind::OsError,
                                                           0,
                                                           "OS error: poll: the line reports an error"}),
                         [](const auto& info) { return std::string(info.param.name); });

// `readsLeft` is the number of scripted reads that must remain, which pins down where the discard
// stops.
struct DiscardCase {
  const char* name;
  std::deque<FakeSys::Step> reads;
  std::string log;
  std::size_t readsLeft;
};

class DiscardSeamTest : public SeamTest, public ::testing::WithParamInterface<DiscardCase> {};

// The flush alone is not trusted: what can be read without waiting is read out around it.
TEST_P(DiscardSeamTest, Discard) {
  const DiscardCase& c = GetParam();
  open();
  log.clear();
  // Opening has already flushed once, so the difference is what shows this discard's own flush.
  const int flushes = sys.flushes;
  sys.reads = c.reads;
  port.discardInput();
  EXPECT_EQ(sys.flushes - flushes, 1);
  EXPECT_EQ(log.text(), c.log);
  EXPECT_EQ(sys.reads.size(), c.readsLeft);
}

// Each step fills a 512-byte read, so the line looks as if it would never run dry.
std::deque<FakeSys::Step> flood(std::size_t reads) {
  return std::deque<FakeSys::Step>(reads, FakeSys::Step{512, 0, counting(512)});
}

// The total is 128 reads of 512 bytes, 65536 in all, yet the log shows just the first 32 bytes, 00
// to 1f, followed by dots.
std::string floodLog() {
  std::string s = "Input discarded [65536]";
  for (int i = 0; i < 32; ++i) s += string_printf(" %02x", i);
  return s + " ...\n";
}

// Reads run until EAGAIN or 0, then comes the flush, then a second round of reads. In the second
// case 3 bytes, an interruption and 2 more bytes make 5 before the flush, and the last EAGAIN ends
// the round after it. The flood is cut off after 128 of its 200 reads, leaving 72; without a
// limit, a device that keeps sending would hold the discard forever.
INSTANTIATE_TEST_SUITE_P(
    Serial, DiscardSeamTest,
    ::testing::Values(DiscardCase{"nothing_waiting", {{-1, EAGAIN}, {-1, EAGAIN}}, "", 0},
                      DiscardCase{
                          "read_out_before_the_flush",
                          {{3, 0, {1, 2, 3}}, {-1, EINTR}, {2, 0, {4, 5}}, {-1, EAGAIN}, {-1, EAGAIN}},
                          "Input discarded [5] 01 02 03 04 05\n",
                          0},
                      DiscardCase{"bytes_the_flush_missed",
                                  {{-1, EAGAIN}, {2, 0, {0x04, 0x0e}}, {0}},
                                  "Input discarded [2] 04 0e\n",
                                  0},
                      DiscardCase{"flooding_line_is_cut_off", flood(200), floodLog(), 200 - 128}),
    [](const auto& info) { return std::string(info.param.name); });

struct DrainCase {
  const char* name;
  std::deque<FakeSys::Step> polls;  // the first one ends the read with its time-out
  std::deque<FakeSys::Step> reads;
  std::string log;
  std::size_t stepsLeft;  // polls and reads the drain did not reach
};

class DrainSeamTest : public SeamTest, public ::testing::WithParamInterface<DrainCase> {};

// After a time-out the line is read until it has been quiet for kDrainQuietMs, at most
// kDrainMaxMs, so a late answer is dropped by the command it belongs to.
TEST_P(DrainSeamTest, Drain) {
  const DrainCase& c = GetParam();
  open();
  sys.polls = c.polls;
  sys.reads = c.reads;
  std::uint8_t buf[4];
  EXPECT_EQ(port.readPort(buf, sizeof buf, 200), -1);
  EXPECT_EQ(log.text(), c.log);
  // Together the two queues show where the drain stopped: a step too many or too few changes the
  // sum.
  EXPECT_EQ(sys.polls.size() + sys.reads.size(), c.stepsLeft);
  // Whatever the drain meets, late bytes or a hang-up, the reported failure remains the time-out
  // that came first.
  EXPECT_EQ(port.failure().kind, LinkFailure::Kind::TimeOut);
}

// Puts n copies of the step after the steps in `front`, so a script can open with the time-out
// that starts the drain.
std::deque<FakeSys::Step> repeated(std::size_t n, FakeSys::Step step, std::deque<FakeSys::Step> front = {}) {
  for (std::size_t i = 0; i < n; ++i) front.push_back(step);
  return front;
}

// Bytes that came in time are counted in `time out 2`, and those read afterwards are listed as
// late. A hang-up ends the drain with one poll unused. The restless line delivers a byte every 400
// ms: the drain goes on at 12 x 400 = 4800 ms and stops at 13 x 400 = 5200 ms. Of 21 polls 14 are
// used and of 20 reads 13, leaving 7 + 7 = 14 steps.
INSTANTIATE_TEST_SUITE_P(
    Serial, DrainSeamTest,
    ::testing::Values(
        DrainCase{
            "quiet_line", {{0, 0, {}, 200}, {0, 0, {}, SerialPort::kDrainQuietMs}}, {}, "time out 0\n", 0},
        DrainCase{"late_answer_dropped",
                  {{0, 0, {}, 200}, {1, 0, {}, 300}, {1, 0, {}, 10}, {0, 0, {}, SerialPort::kDrainQuietMs}},
                  {{4, 0, {0x04, 0x01, 0x00, 0x00}}, {2, 0, {0xAA, 0xBB}}},
                  "time out 0\nLate input discarded [6] 04 01 00 00 aa bb\n",
                  0},
        DrainCase{"partial_answer_then_the_rest",
                  {{1}, {0, 0, {}, 200}, {1, 0, {}, 900}, {0, 0, {}, SerialPort::kDrainQuietMs}},
                  {{2, 0, {0x04, 0x01}}, {2, 0, {0x00, 0x00}}},
                  "time out 2\nLate input discarded [2] 00 00\n",
                  0},
        DrainCase{"hung_up_line_ends_the_drain",
                  {{0, 0, {}, 200}, {1, 0, {POLLHUP}}, {0, 0, {}, SerialPort::kDrainQuietMs}},
                  {},
                  "time out 0\n",
                  1},
        DrainCase{"line_that_never_falls_quiet", repeated(20, {1, 0, {}, 400}, {{0, 0, {}, 200}}),
                  repeated(20, {1, 0, {0x55}}),
                  "time out 0\nLate input discarded [13]" + repeatedText(13, " 55") + "\n", 14}),
    [](const auto& info) { return std::string(info.param.name); });

// Scripts for the two places where an open can be refused: the open call itself, or the lock taken
// on the descriptor it returned.
struct BusyCase {
  const char* name;
  std::deque<FakeSys::Step> opens;
  std::deque<FakeSys::Step> flocks;
};

class BusySeamTest : public SeamTest, public ::testing::WithParamInterface<BusyCase> {};

// Whichever guard refuses (the exclusive flag for other users, the lock for root and ourselves),
// the operator reads the same reason.
TEST_P(BusySeamTest, RefusedAsBusy) {
  const BusyCase& c = GetParam();
  sys.opens = c.opens;
  sys.flocks = c.flocks;
  EXPECT_EQ(port.openPath("/dev/fake", 115200), -1);
  EXPECT_EQ(
      log.text(),
      "Не удалось открыть порт /dev/fake: Device or resource busy (another program has the port open)\n"_cpv);
  EXPECT_EQ(port.failure().kind, LinkFailure::Kind::OsError);
  // The refused lock fails with EWOULDBLOCK, but is reported as EBUSY like the refused open.
  EXPECT_EQ(port.failure().error, EBUSY);
  EXPECT_FALSE(port.isOpen());
  // A refused open leaves no descriptor to close, while a refused lock comes after descriptor 7
  // exists and must release it. The case's own copy is examined because sys.opens has been
  // consumed.
  EXPECT_EQ(sys.closes, c.opens.front().result >= 0 ? 1 : 0);
}

// In the first case the lock step would succeed, so the refusal can come only from the open.
INSTANTIATE_TEST_SUITE_P(Serial, BusySeamTest,
                         ::testing::Values(BusyCase{"exclusive_open_refused", {{-1, EBUSY}}, {{0}}},
                                           BusyCase{"lock_held_elsewhere", {{7}}, {{-1, EWOULDBLOCK}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeamTest, TheLockIsExclusiveAndDoesNotWait) {
  open();
  // Without LOCK_NB a line held by another program would make the open wait instead of failing
  // with a reason.
  EXPECT_EQ(sys.flockOps, std::vector<int>{LOCK_EX | LOCK_NB});
}

// A --port that is no serial line: the refusal gives the system's reason and what the path is.
TEST(SerialPortOpen, RefusalNamesTheReasonAndWhatThePathIs) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/fnstand_port_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string regular = dir + "/file";
  const std::string fifo = dir + "/fifo";
  // Creates an empty file. If the open failed, close would be given -1 and return -1, so one check
  // covers both calls.
  ASSERT_EQ(::close(::open(regular.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // `reason` is expected both as the failure text and as the end of the log line. A missing path
  // and a directory are refused by the open itself and give the bare system message; the ENOTTY
  // rows open but are no terminal, so the text adds what the path is.
  struct Row {
    std::string path;
    int error;
    std::string reason;
  } rows[] = {
      {dir + "/missing", ENOENT, "No such file or directory"},
      {regular, ENOTTY,
       "Inappropriate ioctl for device (" + regular + " is a regular file, not a serial port)"},
      {dir, EISDIR, "Is a directory"},
      {fifo, ENOTTY, "Inappropriate ioctl for device (" + fifo + " is a FIFO, not a serial port)"},
      {"/dev/null", ENOTTY,
       "Inappropriate ioctl for device (/dev/null is a character device that is not a terminal, not a serial "
       "port)"},
  };
  for (const Row& row : rows) {
    // A fresh log and port for each row, so that the whole log can be compared.
    StringOut log;
    SerialPort port(log, real_clock());
    EXPECT_EQ(port.openPath(row.path, 115200), -1) << row.path;
    EXPECT_EQ(port.failure().kind, LinkFailure::Kind::OsError) << row.path;
    EXPECT_EQ(port.failure().error, row.error) << row.path;
    EXPECT_EQ(port.failure().text, row.reason) << row.path;
    EXPECT_EQ(log.text(), "Не удалось открыть порт "_cp + row.path + ": " + row.reason + "\n") << row.path;
    EXPECT_FALSE(port.isOpen());
  }
  ::unlink(fifo.c_str());
  ::unlink(regular.c_str());
  ::rmdir(dir.c_str());
}

// One script for a 10-byte write. The default kind and tail are those of a success, so the cases
// that return 0 leave them out.
struct WriteCase {
  const char* name;
  std::deque<FakeSys::Step> writes;
  std::deque<FakeSys::Step> polls;
  int expected;
  LinkFailure::Kind kind = LinkFailure::Kind::None;
  std::string logTail = {};  // after "Ошибка записи в порт: "
};

class WriteSeamTest : public SeamTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSeamTest, Write) {
  const WriteCase& c = GetParam();
  open();
  sys.writes = c.writes;
  sys.polls = c.polls;
  const Bytes data = counting(10);
  EXPECT_EQ(port.writePort(data.data(), data.size()), c.expected);
  // After a success the kind must be None, so the empty writes tolerated on the way leave no
  // failure behind.
  EXPECT_EQ(port.failure().kind, c.kind) << describeLinkFailure(port.failure());
  EXPECT_EQ(log.text(), c.expected == 0 ? "" : "Ошибка записи в порт: "_cp + c.logTail + "\n");
}

// Writes of 3, 3 and 4 add up to the 10 bytes. A result of 0 and EAGAIN both count as an empty
// write, after which the port polls for room; a poll that times out is tolerated too. The third
// empty write in a row fails as a time-out without another poll: the script holds two, and a third
// would have given an OS error instead.
INSTANTIATE_TEST_SUITE_P(
    Serial, WriteSeamTest,
    ::testing::Values(WriteCase{"whole", {{FakeSys::kAll}}, {}, 0},
                      WriteCase{"short_writes_continue", {{3}, {3}, {4}}, {}, 0},
                      WriteCase{"write_call_fails",
                                {{3}, {-1, EIO}},
                                {},
                                -1,
                                LinkFailure::Kind::OsError,
                                "OS error 5: write: Input/output error"},
                      WriteCase{"poll_for_room_fails",
                                {{0}},
                                {{-1, ENOMEM}},
                                -1,
                                LinkFailure::Kind::OsError,
                                "OS error 12: poll: Cannot allocate memory"},
                      WriteCase{
                          "two_empty_writes_tolerated", {{0}, {-1, EAGAIN}, {FakeSys::kAll}}, {{0}, {1}}, 0},
                      WriteCase{"third_empty_write_fails",
                                {{0}, {0}, {0}},
                                {{0}, {0}},
                                -1,
                                LinkFailure::Kind::TimeOut,
                                "time-out: the line takes no bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture does not open the port by itself, so these calls meet one that was never opened.
// Reading and writing report Misuse, and the discard returns without touching the line.
TEST_F(SeamTest, ClosedPortRefusesEverything) {
  std::uint8_t b[1] = {};
  EXPECT_EQ(port.writePort(b, 1), -1);
  EXPECT_EQ(port.failure().kind, LinkFailure::Kind::Misuse);
  EXPECT_EQ(port.readPort(b, 1, 100), -1);
  EXPECT_EQ(port.failure().kind, LinkFailure::Kind::Misuse);
  port.discardInput();
  EXPECT_EQ(sys.flushes, 0);
}

}  // namespace
}  // namespace fnstand

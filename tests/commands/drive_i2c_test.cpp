// The drive commands over the three ways of reaching one virtual drive: its serial line (a pty
// served in this process, through the real serial code), the fake I2C host adapter library and
// i2c-dev through its seam. Every way must give the same answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/hex.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/sequences.h"
#include "link/i2c_dev.h"
#include "link/i2c_host_library.h"
#include "link/serial_link.h"
#include "queries/query_lines.h"
#include "sim/drive_front.h"
#include "sim/inprocess/i2c_slave.h"
#include "sim/pty_server.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"
#include "support/i2c_fakes.h"

namespace fnstand {
namespace {

using testing::count_of;
using testing::today_at;

constexpr const char* kBus = "/dev/i2c-3";

// One drive, served on a pty by a thread of this process and on the fake I2C bus. The test uses
// one way at a time; the drive's lock makes that visible to a race checker too (the pty's
// bytes order the two threads only through the kernel): the serving thread takes it for each
// request, the test holds it while it talks over I2C.
class SharedDrive {
  class LockedFront final : public sim::StreamFront {
   public:
    LockedFront(sim::StreamFront& front, std::mutex& mutex) : front_(front), mutex_(mutex) {}
    std::vector<sim::FrontOutput> feed(std::span<const std::uint8_t> bytes, std::uint32_t now_ms) override {
      std::lock_guard<std::mutex> lock(mutex_);
      return front_.feed(bytes, now_ms);
    }
    bool failed() const override {
      std::lock_guard<std::mutex> lock(mutex_);
      return front_.failed();
    }
    std::vector<std::string> take_notes() override {
      std::lock_guard<std::mutex> lock(mutex_);
      return front_.take_notes();
    }
    void reset_stream() override {
      std::lock_guard<std::mutex> lock(mutex_);
      front_.reset_stream();
    }

   private:
    sim::StreamFront& front_;
    std::mutex& mutex_;
  };

 public:
  SharedDrive()
      : dir_("i2c-shared"),
        drive_(sim::VirtualDrive::factory_state(identity(), wall_()), wall_),
        ptyFront_(drive_, {}),
        lockedFront_(ptyFront_, mutex_),
        server_(
            lockedFront_, dir_.file("link"), [](const std::string&) {}, [](const std::string&) {}),
        slave_(drive_, clock_),
        dev_(kBus, &slave_),
        library_(FNSTAND_FAKE_I2C_HOST) {
    std::string error;
    served_ = server_.open(error) && ::pipe(stop_) == 0;
    if (served_) serving_ = std::thread([this] { server_.serve(stop_[0]); });
    if (library_.loaded()) library_.attach(slave_);
  }
  ~SharedDrive() {
    if (serving_.joinable()) {
      const char stop = 's';
      EXPECT_EQ(::write(stop_[1], &stop, 1), 1);
      serving_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) ::close(fd);
  }

  bool ready() const { return served_ && library_.loaded(); }

  enum class Way { Serial, Library, I2cDev };
  static constexpr Way kWays[] = {Way::Serial, Way::Library, Way::I2cDev};

  std::unique_ptr<FnLink> link(Way way, TextOut& log) {
    switch (way) {
      case Way::Serial: {
        SerialLinkConfig config;
        config.port = dir_.file("link");
        return makeFnLink(TransportKind::Serial, log, real_clock(), config);
      }
      case Way::Library:
        return std::make_unique<I2cLink>(log, clock_, makeHostLibraryBus(library_.path()));
      case Way::I2cDev:
        break;
    }
    return std::make_unique<I2cLink>(log, clock_, makeI2cDevBus(kBus, dev_));
  }

  sim::I2cSlave& slave() { return slave_; }
  // The drive for the test thread while it uses an I2C way; nothing for the serial line.
  std::unique_lock<std::mutex> hold(Way way) {
    if (way == Way::Serial) return {};
    return std::unique_lock<std::mutex>(mutex_);
  }

 private:
  static sim::DriveIdentity identity() {
    sim::DriveIdentity id;
    id.factory_number = "9999000000000042";
    return id;
  }

  testing::TempDir dir_;
  sim::WallClock wall_ = sim::local_wall_clock();
  std::mutex mutex_;
  sim::VirtualDrive drive_;
  sim::DriveFront ptyFront_;
  LockedFront lockedFront_;
  sim::PtyServer server_;
  fnstand::testing::FakeClock clock_;
  sim::I2cSlave slave_;
  fnstand::testing::FakeI2cDev dev_;
  fnstand::testing::FakeHostLibrary library_;
  int stop_[2] = {-1, -1};
  bool served_ = false;
  std::thread serving_;
};

const char* name(SharedDrive::Way way) {
  switch (way) {
    case SharedDrive::Way::Serial:
      return "serial";
    case SharedDrive::Way::Library:
      return "host library";
    case SharedDrive::Way::I2cDev:
      break;
  }
  return "i2c-dev";
}

// The query buttons' lines and one document read whole (40h, then 45h and every 46h element):
// what does not depend on the transport.
std::string querySuite(DriveLink& link) {
  StringOut lines;
  const ErrorReportFn report = [&](ResultCode r) { lines.printf("report %d\n", static_cast<int>(r)); };
  for (std::uint8_t code : {0x30, 0x31, 0x32, 0x33, 0x10, 0x3A, 0x3D, 0x20, 0x7A, 0x7B, 0x7E, 0xBA})
    RunQueryButton(link, lines, code, {}, report);

  std::uint8_t compact[66];
  std::size_t length = 0;
  const ResultCode doc = ReqDoc(link, 1, compact, sizeof compact, length);
  lines.printf("40h %d %s\n", static_cast<int>(doc),
               hexString({compact, doc == rc::Ok ? length : 0}).c_str());
  DocRoot root;
  std::uint8_t raw[DocRoot::kSize] = {};
  lines.printf("45h %d %s\n", static_cast<int>(GetReqDocRootTLV(link, 1, root, raw)), hexString(raw).c_str());
  StringOut trace;
  for (int i = 0; i < 64; ++i) {
    std::uint8_t element[1024];
    const ResultCode r = GetReqDocNextTLV(link, trace, element, sizeof element, length);
    lines.printf("46h %d %s\n", static_cast<int>(r), hexString({element, r == rc::Ok ? length : 0}).c_str());
    if (r != rc::Ok) break;
  }
  return lines.text();
}

TEST(DriveOverI2c, EveryWayGivesTheSameAnswers) {
  SharedDrive shared;
  ASSERT_TRUE(shared.ready());

  // The documents are formed one step per way, so each way's document sequences are used too.
  {
    StringOut log;
    DriveLink link(log);
    link.setLink(shared.link(SharedDrive::Way::Serial, log));
    ASSERT_EQ(link.open(), rc::Ok) << log.text();
    testing::SignalCounter signals;
    DocumentContext ctx{link, log, signals.signal()};
    DocumentSign sign;
    ASSERT_EQ(RegisterFiscalA2(
                  ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                  [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
              rc::Ok)
        << log.text();
  }
  std::string expected;
  for (SharedDrive::Way way : SharedDrive::kWays) {
    SCOPED_TRACE(name(way));
    const auto held = shared.hold(way);
    StringOut log;
    DriveLink link(log);
    link.setLink(shared.link(way, log));
    ASSERT_EQ(link.open(), rc::Ok) << log.text();
    const std::string answers = querySuite(link);
    if (expected.empty())
      expected = answers;
    else
      EXPECT_EQ(answers, expected);
    EXPECT_GE(count_of(answers, "46h 0 "), 10u) << "the registration report, read to its end";
  }
  EXPECT_NE(expected.find("9999000000000042"), std::string::npos);

  // A shift opened on one I2C way and closed on the other: the serial line sees both reports.
  const std::size_t writesBefore = shared.slave().writes();
  std::string status[2];
  for (int step = 0; step < 2; ++step) {
    const SharedDrive::Way way = step == 0 ? SharedDrive::Way::Library : SharedDrive::Way::I2cDev;
    SCOPED_TRACE(name(way));
    {
      const auto held = shared.hold(way);
      StringOut log;
      DriveLink link(log);
      link.setLink(shared.link(way, log));
      ASSERT_EQ(link.open(), rc::Ok) << log.text();
      testing::SignalCounter signals;
      DocumentContext ctx{link, log, signals.signal()};
      ShiftReport shift;
      const ResultCode r = step == 0 ? OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift)
                                     : CloseShift(ctx, today_at(18, 0), testing::shift_open_tlv, shift);
      ASSERT_EQ(r, rc::Ok) << log.text();
      EXPECT_EQ(shift.fd, step == 0 ? 2u : 3u);
      EXPECT_EQ(signals.raised, 1);
    }
    StringOut serialLog;
    DriveLink serial(serialLog);
    serial.setLink(shared.link(SharedDrive::Way::Serial, serialLog));
    ASSERT_EQ(serial.open(), rc::Ok);
    StringOut lines;
    ASSERT_EQ(RunQueryButton(serial, lines, 0x10, {}, nullptr), rc::Ok);
    status[step] = lines.text();
  }
  EXPECT_GT(shared.slave().writes(), writesBefore);
  EXPECT_NE(status[0], status[1]) << "the shift is open, then closed";
}

}  // namespace
}  // namespace fnstand

// The I2C link over both masters: the fake host adapter library (a shared object loaded by its
// path) and i2c-dev through its system-call seam, each with the virtual drive in this process as
// the slave.
#include "link/i2c_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/fn_exchange.h"
#include "link/i2c_dev.h"
#include "link/i2c_host_library.h"
#include "sim/inprocess/i2c_slave.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"
#include "support/i2c_fakes.h"

namespace fnstand {
namespace {

using testing::FakeClock;
using testing::FakeHostLibrary;
using testing::FakeI2cDev;

// The one path the fake i2c-dev is given as its bus. The failure table below asks for /dev/i2c-9
// instead to get a path that does not exist.
constexpr const char* kBus = "/dev/i2c-7";

// Each value picks which master the bench builds its bus from; the slave behind it is the same
// virtual drive.
enum class Way { Library, I2cDev };

// One virtual drive on the bus, one I2C link to it through the chosen master.
struct Bench {
  // Both fakes are wired to the same slave whichever master is chosen, so a test can spoil or
  // inspect either one without checking first. The attach is skipped when the library did not
  // load, which leaves the test itself to report that through loaded().
  explicit Bench(Way way_) : way(way_), library(FNSTAND_FAKE_I2C_HOST) {
    sim::DriveIdentity id;
    id.factory_number = "9999000000000001";
    const auto wall = sim::local_wall_clock();
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, wall()), wall);
    slave = std::make_unique<sim::I2cSlave>(*drive, clock);
    dev = std::make_unique<FakeI2cDev>(kBus, slave.get());
    if (library.loaded()) library.attach(*slave);
    std::unique_ptr<I2cBus> bus =
        way == Way::Library ? makeHostLibraryBus(library.path()) : makeI2cDevBus(kBus, *dev);
    auto owned = std::make_unique<I2cLink>(log, clock, std::move(bus));
    // The raw pointer is taken before ownership moves into the DriveLink. It stays usable as long
    // as the link keeps this object, and lets a test write pieces straight to the I2C link, below
    // the frame protocol.
    i2c = owned.get();
    link.setLink(std::move(owned));
  }

  Way way;
  FakeHostLibrary library;
  FakeClock clock;
  StringOut log;
  std::unique_ptr<sim::VirtualDrive> drive;
  std::unique_ptr<sim::I2cSlave> slave;
  std::unique_ptr<FakeI2cDev> dev;
  // Its initializer takes log and clock, so those two have to stay declared above it as well.
  DriveLink link{log, clock};  // goes first: its bus closes through the fakes
  I2cLink* i2c = nullptr;
};

// Tests in this suite run once per master with the same expectations. What differs between the
// masters is chosen by GetParam() inside the test.
class I2cWays : public ::testing::TestWithParam<Way> {};

// The lambda turns the parameter into a readable suffix, as in
// Both/I2cWays.StatusQueryRoundTrip/Library.
INSTANTIATE_TEST_SUITE_P(Both, I2cWays, ::testing::Values(Way::Library, Way::I2cDev),
                         [](const auto& info) { return info.param == Way::Library ? "Library" : "I2cDev"; });

// Follows one exchange from the link down to the slave. A request without data is 6 bytes: start,
// two of length, the code and two of CRC. The factory number given to the drive in Bench has to
// come back at offset 10 of the 30-byte answer.
TEST_P(I2cWays, StatusQueryRoundTrip) {
  Bench b(GetParam());
  ASSERT_TRUE(b.library.loaded()) << FNSTAND_FAKE_I2C_HOST;
  ASSERT_EQ(b.link.open(), rc::Ok) << b.log.text();
  std::uint8_t answer[30] = {};
  std::size_t length = 0;
  ASSERT_EQ(FnExchange(b.link, 0x30, nullptr, 0, answer, sizeof answer, length), rc::Ok) << b.log.text();
  EXPECT_EQ(length, 30u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer + 10), 16), "9999000000000001");
  // One write of the whole 6-byte frame; header, data and CRC each one read.
  EXPECT_EQ(b.slave->writeSizes(), (std::vector<std::size_t>{6}));
  EXPECT_EQ(b.slave->reads(), 3u);
  EXPECT_NE(b.log.text().find("Bus lock timeout set to 3000 ms\n"), std::string::npos) << b.log.text();

  // The open settings can be seen only on the fake that served as master, so each branch looks at
  // its own. The 3000 ms of the log reach the library as 3000 but i2c-dev as 300 units of 10 ms.
  if (GetParam() == Way::Library) {
    const FakeI2cHost& h = b.library.host();
    EXPECT_EQ(h.port, 0);
    EXPECT_EQ(h.mode, 3) << "I2C and SPI";
    EXPECT_EQ(h.powerMask, 3) << "both target power pins";
    EXPECT_EQ(h.bitrateAsked, 100);
    EXPECT_EQ(h.sleptMs, 2000u) << "the target powers up";
    EXPECT_EQ(h.busTimeoutAsked, 3000);
    EXPECT_NE(b.log.text().find("Bitrate set to 100 kHz\n"), std::string::npos);
  } else {
    EXPECT_EQ(b.dev->slave, 2);
    EXPECT_EQ(b.dev->timeoutUnits, 300u) << "i2c-dev counts tens of ms";
  }
}

// Three exchanges under the default time-out and one under a new value. The first and last
// positions of the 3000 ms line must coincide, so repeated exchanges may not log it a second time,
// while the change to 30000 ms has to be logged by the next exchange.
TEST_P(I2cWays, BusTimeoutIsSetOnlyWhenItChanges) {
  Bench b(GetParam());
  ASSERT_EQ(b.link.open(), rc::Ok) << b.log.text();
  std::uint8_t answer[30];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(FnExchange(b.link, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok);
  b.link.setTimeout(30000);
  ASSERT_EQ(FnExchange(b.link, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok);
  const std::string& log = b.log.text();
  EXPECT_EQ(log.find("Bus lock timeout set to 3000 ms\n"), log.rfind("Bus lock timeout set to 3000 ms\n"));
  EXPECT_NE(log.find("Bus lock timeout set to 30000 ms\n"), std::string::npos) << log;
}

TEST_P(I2cWays, LargestFrameIsOneWriteAndALongerOneIsRefused) {
  Bench b(GetParam());
  ASSERT_EQ(b.link.open(), rc::Ok);
  std::vector<std::uint8_t> data(1025, 0x11);
  // 1024 data bytes: a 1030-byte frame in one transaction (the drive refuses the block itself).
  ASSERT_EQ(MsgSend(b.link, 0x07, data.data(), 1024), rc::Ok) << b.log.text();
  EXPECT_EQ(b.slave->writeSizes(), (std::vector<std::size_t>{1030}));
  FnFrame header;
  std::uint8_t answer[16];
  // The drive's refusal travels inside its answer, so at the link level this exchange still ends
  // with Ok.
  EXPECT_EQ(MsgResponse(b.link, header, answer, sizeof answer), rc::Ok);

  // The frame protocol refuses what the bus buffer cannot hold before anything goes out.
  EXPECT_EQ(b.link.maxFrameSize(), I2cLink::kFrameBufferSize);
  // 1027 + 6 = 1033, one byte over the 1032 of the buffer. The slave's write count stays at 1,
  // which shows that the refusal came before the bus.
  EXPECT_EQ(MsgSend(b.link, 0x07, data.data(), 1027), rc::BadParameters);
  EXPECT_EQ(b.slave->writes(), 1u);

  // The link itself refuses pieces beyond its buffer, with a line, and starts the next frame empty.
  b.log.clear();
  const std::uint8_t head[4] = {0x04, 0x02, 0x04, 0x07};
  // With false as the last argument the bytes are only gathered: the write count below is still 1.
  // These 4 and the next 1029 add up to the 1033 named in the error.
  ASSERT_EQ(b.i2c->write(head, sizeof head, false), rc::Ok);
  EXPECT_EQ(b.i2c->write(data.data(), 1029, false), rc::LinkFailed);
  EXPECT_EQ(b.log.text(), "error: a frame of 1033 bytes does not fit the I2C frame buffer of 1032\n");
  EXPECT_EQ(b.slave->writes(), 1u);
  std::uint8_t status[30];
  // Were the 4 gathered bytes kept after the refusal, they would stand in front of this request
  // and spoil it.
  EXPECT_EQ(FnExchange(b.link, 0x30, nullptr, 0, status, sizeof status), rc::Ok) << b.log.text();
}

// Each failure of a transaction: its lines, 450, and the next exchange works once the bus does.
TEST_P(I2cWays, TransactionFailuresAreLoggedAs450) {
  // A case does not know which master is under test, so spoil and mend set both fakes, and only
  // the expected text is kept per master.
  struct Case {
    const char* name;
    std::function<void(Bench&)> spoil;
    std::function<void(Bench&)> mend;
    std::string library;  // the lines on the host library's bus
    std::string i2cDev;   // the lines on i2c-dev
  };
  const Case cases[] = {
      {"write status",
       [](Bench& b) {
         b.library.host().writeStatus = -7;
         b.dev->writeErrno = EIO;
       },
       [](Bench& b) {
         b.library.host().writeStatus = 0;
         b.dev->writeErrno = 0;
       },
       "error write: I2C bus error\n", "error write: Input/output error\n"},
      {"no slave",
       [](Bench& b) {
         // Without the write hook the library's bus has nobody to take the bytes. On i2c-dev the
         // same situation is ENXIO, and both must end in the same hint about the slave address.
         b.library.host().write = nullptr;
         b.dev->writeErrno = ENXIO;
       },
       [](Bench& b) {
         b.library.attach(*b.slave);
         b.dev->writeErrno = 0;
       },
       "error: no bytes written\n  are you sure you have the right slave address?\n",
       "error: no bytes written\n  are you sure you have the right slave address?\n"},
      {"read status",
       [](Bench& b) {
         // Only reads fail here, so the failure comes at the answer and not at the request. The
         // exchange after mending has to work all the same.
         b.library.host().readStatus = -7;
         b.dev->readErrno = EIO;
       },
       [](Bench& b) {
         b.library.host().readStatus = 0;
         b.dev->readErrno = 0;
       },
       "error read: I2C bus error\n", "error read: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(GetParam());
    ASSERT_EQ(b.link.open(), rc::Ok);
    std::uint8_t answer[30];
    // A good exchange first proves that the bus worked before it was spoiled, and it gets the bus
    // time-out line out of the way before the log is cleared.
    ASSERT_EQ(FnExchange(b.link, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok);
    c.spoil(b);
    b.log.clear();
    EXPECT_EQ(FnExchange(b.link, 0x30, nullptr, 0, answer, sizeof answer), rc::LinkFailed);
    const std::string& want = GetParam() == Way::Library ? c.library : c.i2cDev;
    EXPECT_NE(b.log.text().find(want), std::string::npos) << b.log.text();
    c.mend(b);
    EXPECT_EQ(FnExchange(b.link, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok) << b.log.text();
  }
}

// A drive that never answers is asked again until the time-out, on the link's clock.
TEST_P(I2cWays, SilentDriveTimesOut) {
  Bench b(GetParam());
  ASSERT_EQ(b.link.open(), rc::Ok);
  std::uint8_t header[4];
  const std::uint32_t start = b.clock.tick_ms();
  EXPECT_EQ(b.link.read(header, sizeof header, true), rc::LinkFailed);
  EXPECT_GE(b.clock.tick_ms() - start, 3000u);
  EXPECT_GT(b.slave->reads(), 1u) << "asked again while nothing was ready";
  EXPECT_NE(b.log.text().find("error: no bytes read timeout 3000 ms\n"
                              "  are you sure you have the right slave address?\n"),
            std::string::npos)
      << b.log.text();
  EXPECT_EQ(b.link.failure().kind, LinkFailure::Kind::TimeOut);
}

// A slave that moves fewer bytes than the transaction asked.
TEST(I2cLink, PartialTransactionsFail) {
  // Moves one byte less than asked in both directions: 5 of 6 on the write, 3 of 4 on the read.
  // setBusTimeout returns the value it was asked for, which the link logs as the time-out set.
  struct ShortBus final : I2cBus {
    bool open(TextOut&, std::uint16_t, LinkFailure&) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    int write(std::uint16_t, const std::uint8_t*, std::uint16_t count) override { return count - 1; }
    int read(std::uint16_t, std::uint8_t*, std::uint16_t count) override { return count - 1; }
    int setBusTimeout(std::uint16_t ms) override { return ms; }
    std::string statusText(int) override { return {}; }
    bool open_ = false;
  };
  StringOut log;
  FakeClock clock;
  I2cLink link(log, clock, std::make_unique<ShortBus>());
  ASSERT_EQ(link.open(), rc::Ok);
  const std::uint8_t frame[6] = {0x04, 0x01, 0x00, 0x30, 0x00, 0x00};
  // The log is compared whole, so this also pins down when the bus time-out is set: there is no
  // such line after the open and the write, and it appears with the first read.
  EXPECT_EQ(link.write(frame, sizeof frame, true), rc::LinkFailed);
  EXPECT_EQ(log.text(), "error: only a partial number of bytes written\n  (5) instead of full (6)\n");
  log.clear();
  std::uint8_t header[4];
  EXPECT_EQ(link.read(header, sizeof header, true), rc::LinkFailed);
  EXPECT_EQ(log.text(),
            "Bus lock timeout set to 3000 ms\n"
            "error: only a partial number of bytes read\n  (3) instead of full (4)\n");
  link.close();
  EXPECT_EQ(link.write(frame, sizeof frame, true), rc::LinkFailed) << "closed";
}

// What a missing library, call, adapter or bus does to the open: 450, a line naming it, and
// nothing left open.
TEST(I2cLink, OpenFailuresNameWhatIsMissing) {
  // The bus is made by a function because every row gets a fresh FakeI2cDev, created only inside
  // the loop.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<I2cBus>(FakeI2cDev&)> bus;
    std::string line;
  };
  // A library that loads but lacks one of the calls. The "missing call" row captures this string
  // by reference, so it has to outlive the table.
  const std::string partial = FNSTAND_FAKE_I2C_HOST_PARTIAL;
  // Lines ending in a newline are complete. Those ending in a colon and a space are followed by
  // the system's own explanation, which the table leaves open.
  const Case cases[] = {
      {"no library path", [](FakeI2cDev&) { return makeHostLibraryBus(""); },
       "I2C host adapter library: no path set (the \"I2C\" settings, key Library)\n"},
      {"bare name", [](FakeI2cDev&) { return makeHostLibraryBus("libfake_i2c_host.so"); },
       "I2C host adapter library: libfake_i2c_host.so is not an absolute path\n"},
      {"relative path", [](FakeI2cDev&) { return makeHostLibraryBus("./libfake_i2c_host.so"); },
       "I2C host adapter library: ./libfake_i2c_host.so is not an absolute path\n"},
      {"missing file", [](FakeI2cDev&) { return makeHostLibraryBus("/nonexistent/libi2c.so"); },
       "I2C host adapter library: /nonexistent/libi2c.so: "},
      {"folder", [](FakeI2cDev&) { return makeHostLibraryBus("/tmp"); }, "I2C host adapter library: /tmp: "},
      {"not a library", [](FakeI2cDev&) { return makeHostLibraryBus(FNSTAND_SOURCE_DIR "/CMakeLists.txt"); },
       "I2C host adapter library: " FNSTAND_SOURCE_DIR "/CMakeLists.txt cannot be loaded: "},
      {"missing call", [&](FakeI2cDev&) { return makeHostLibraryBus(partial); },
       "I2C host adapter library " + partial + " has no c_aa_i2c_bus_timeout\n"},
      {"no bus path", [](FakeI2cDev& dev) { return makeI2cDevBus("", dev); },
       "I2C bus: no bus set (the \"I2C\" settings, key Bus)\n"},
      {"relative bus", [](FakeI2cDev& dev) { return makeI2cDevBus("i2c-7", dev); },
       "I2C bus: i2c-7 is not an absolute path\n"},
      {"missing bus", [](FakeI2cDev& dev) { return makeI2cDevBus("/dev/i2c-9", dev); },
       "I2C bus: /dev/i2c-9 cannot be opened: No such file or directory\n"},
      {"not an adapter",
       [](FakeI2cDev& dev) {
         // The path is found this time and an ioctl is what fails, so the loop's check of openFd
         // also covers a descriptor that has to be given back.
         dev.notAnAdapter = true;
         return makeI2cDevBus(kBus, dev);
       },
       "I2C bus: /dev/i2c-7 is not an I2C bus: Inappropriate ioctl for device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeI2cDev dev(kBus, nullptr);
    StringOut log;
    FakeClock clock;
    I2cLink link(log, clock, c.bus(dev));
    EXPECT_EQ(link.open(), rc::LinkFailed);
    // rfind with position 0 tests only whether the log starts with the line, so the text after it
    // may vary.
    EXPECT_EQ(log.text().rfind(c.line, 0), 0u) << log.text();
    EXPECT_EQ(dev.openFd, -1) << "nothing left open";
    EXPECT_NE(link.failure().text, "");
    const std::uint8_t b[1] = {0};
    // A link whose open failed has to refuse a write instead of passing it to a bus that is not
    // open.
    EXPECT_EQ(link.write(b, 1, true), rc::LinkFailed);
  }
}

// The adapter refuses a second open of a device already held, so a connection that failed must
// let its handle go for the next one to work.
TEST(I2cLink, FailedOpenOfTheAdapterLeavesNothingHeld) {
  FakeHostLibrary library(FNSTAND_FAKE_I2C_HOST);
  ASSERT_TRUE(library.loaded());
  StringOut log;
  FakeClock clock;
  // A negative result makes the fake's open fail, and its value is what the log shows as the error
  // code. Setting it back to 0 lets the next open succeed.
  library.host().openResult = -5;
  I2cLink link(log, clock, makeHostLibraryBus(library.path()));
  EXPECT_EQ(link.open(), rc::LinkFailed);
  EXPECT_EQ(log.text(), "Unable to open Aardvark device on port 0\nError code = -5\n");
  EXPECT_EQ(library.host().openHandles, 0);

  library.host().openResult = 0;
  ASSERT_EQ(link.open(), rc::Ok);
  EXPECT_EQ(library.host().openHandles, 1);
  ASSERT_EQ(link.open(), rc::Ok) << "opened again: the first handle is closed first";
  EXPECT_EQ(library.host().openHandles, 1);
  link.close();
  EXPECT_EQ(library.host().openHandles, 0);
  // One close comes from opening again and one from close(). The failed open adds none, since it
  // never got a handle.
  EXPECT_EQ(library.host().closes, 2);
}

// i2c-dev binds the drive's address once at open; a closed bus opens again.
TEST(I2cDev, OpenBindsTheSlaveAndReopensAfterClose) {
  Bench b(Way::I2cDev);
  ASSERT_EQ(b.link.open(), rc::Ok);
  EXPECT_EQ(b.log.text(), "I2C bus /dev/i2c-7, slave address 2\n");
  std::uint8_t answer[30];
  ASSERT_EQ(FnExchange(b.link, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok);
  b.link.close();
  EXPECT_EQ(b.dev->openFd, -1);
  ASSERT_EQ(b.link.open(), rc::Ok) << "reopened after close";
  EXPECT_EQ(b.dev->opens, 2);
}

}  // namespace
}  // namespace fnstand

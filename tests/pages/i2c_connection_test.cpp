// "Подключить" on the "I2C" entry, with the "Опции" fields choosing the master: the fake host
// adapter library loaded by the path in the field, or i2c-dev through its seam, each with the
// in-process virtual drive on the bus. The window's buttons print the same as over a direct link
// to the same drive.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "link/i2c_dev.h"
#include "link/i2c_link.h"
#include "sim/inprocess/i2c_slave.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/i2c_fakes.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

constexpr std::int64_t kWall = 1710489600;
constexpr const char* kBus = "/dev/i2c-5";

enum class Reach { Library, I2cDev, Direct };

// The drive and both masters' fakes; windows come and go over it one at a time.
struct Bench {
  Bench() : library(FNSTAND_FAKE_I2C_HOST) {
    sim::DriveIdentity id;
    id.factory_number = "9999000000000077";
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, kWall), wall);
    slave = std::make_unique<sim::I2cSlave>(*drive, real_clock());
    dev = std::make_unique<testing::FakeI2cDev>(kBus, slave.get());
  }
  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  std::unique_ptr<sim::I2cSlave> slave;
  std::unique_ptr<testing::FakeI2cDev> dev;
  testing::FakeHostLibrary library;
};

struct Window {
  Window(Bench& bench, Reach reach) : dir("i2c-window"), model(real_clock(), dir.file("")) {
    DriveConnection& drive = model.context().drive;
    LinkFactory real = drive.makeLink;
    // The i2c-dev bus is the seam's fake; everything else is what the window builds itself.
    drive.makeLink = [&bench, reach, real, &drive](TransportKind kind, const SerialLinkConfig& config) {
      if (reach == Reach::Direct)
        return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*bench.drive, real_clock()));
      if (kind == TransportKind::I2c && config.i2c.way == I2cConfig::Way::I2cDev)
        return std::unique_ptr<FnLink>(std::make_unique<I2cLink>(drive.link.log(), real_clock(),
                                                                 makeI2cDevBus(config.i2c.bus, *bench.dev)));
      return real(kind, config);
    };
    model.start(ui, {"I2C", "USB"});
    set("CSpinEditTimerFM", "60");
    set("ConfigComboBox", "0");
    if (reach == Reach::I2cDev) {
      set("ComboBoxI2cWay", "1");
      set("EditI2cBus", kBus);
    } else {
      set("EditI2cLibrary", bench.library.path());
    }
  }
  void set(std::string_view control, std::string_view text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok);
  }
  std::string log() { return testing::paneText(model.context(), Channel::Log); }
  void forget() { testing::forgetOutput(model.context(), ui); }
  // What a button leaves in the log.
  std::string pressed(std::string_view button) {
    forget();
    EXPECT_EQ(model.press(button, ui), rc::Ok) << log();
    return log();
  }

  testing::TempDir dir;
  WindowModel model;
  ScriptedUi ui;
};

TEST(I2cConnection, HostLibraryFromTheFieldAndARetryAfterAFailedConnection) {
  Bench bench;
  ASSERT_TRUE(bench.library.loaded());
  Window w(bench, Reach::Library);

  // The adapter opens but no drive answers on the bus: the connection fails and lets the
  // adapter go, or it could not be opened again.
  EXPECT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::LinkFailed);
  EXPECT_NE(w.log().find("error: no bytes written\n"), std::string::npos) << w.log();
  EXPECT_EQ(bench.library.host().openHandles, 0);
  EXPECT_EQ(bench.library.host().opens, 1);

  bench.library.attach(*bench.slave);
  ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
  EXPECT_EQ(bench.library.host().openHandles, 1);
  EXPECT_NE(w.log().find("Transport: I2C host adapter (port selector entry \"I2C\")\n"), std::string::npos);
  EXPECT_NE(w.log().find("Bitrate set to 100 kHz\n"), std::string::npos) << w.log();
  const std::string status = w.pressed("30h - Запрос статуса ФН"_cpv);
  EXPECT_NE(status.find("9999000000000077"), std::string::npos) << status;
}

// The same buttons over the library, i2c-dev and a direct link to one drive print the same.
TEST(I2cConnection, EveryWayPrintsTheSameButtons) {
  Bench bench;
  ASSERT_TRUE(bench.library.loaded());
  bench.library.attach(*bench.slave);
  std::string expected;
  for (Reach reach : {Reach::Direct, Reach::Library, Reach::I2cDev}) {
    SCOPED_TRACE(static_cast<int>(reach));
    Window w(bench, reach);
    ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
    if (reach == Reach::I2cDev) {
      EXPECT_NE(w.log().find("Transport: I2C bus /dev/i2c-5 (port selector entry \"I2C\")\n"),
                std::string::npos);
      EXPECT_EQ(bench.dev->slave, 2);
    }
    std::string lines;
    for (const char* button : {"Button30hClick", "Button31hClick", "Button33hClick", "Button10hClick"})
      lines += w.pressed(button);
    if (expected.empty())
      expected = lines;
    else
      EXPECT_EQ(lines, expected);
  }
  EXPECT_NE(expected.find("Fisk Cmd: "), std::string::npos) << "the frames, the same on every way";
}

}  // namespace
}  // namespace fnstand

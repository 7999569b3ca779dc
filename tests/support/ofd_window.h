// A window model over one in-process virtual drive, registered before the window connects, with
// the OFD test server on loopback as the window's OFD: the set-up the page tests share. The
// drive's clock stands at kWall; the window's clock is set by hand with at(). The exchange thread
// runs on a manual clock the test steps with tickUntil().
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "operations/driver.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "support/loopback_ofd.h"
#include "support/manual_clock.h"
#include "support/window_panes.h"

namespace fnstand::testing {

// `drive` registered at `ffd` (register_in_format) on a line of its own, closed again, so a
// window that connects afterwards reads the registration in force.
inline void registerInProcess(sim::VirtualDrive& drive, std::uint8_t ffd, const RegistrationEnd& end) {
  Output out;
  DriveLink line(out.log(), real_clock());
  line.setLink(std::make_unique<sim::SimLink>(drive, real_clock()));
  ASSERT_EQ(line.open(), rc::Ok);
  DocumentSign sign;
  DocumentContext doc{line, out.log()};
  ASSERT_EQ(register_in_format(doc, ffd, end, sign), rc::Ok);
  line.close();
}

struct OfdWindow : ExchangeTicks<OfdWindow> {
  // 2024-03-15 08:00 on the drive's clock.
  static constexpr std::int64_t kWall = 1710489600;

  // `ffd`: 2 registers by the first generation (format 1.05), 3 or 4 by A2h (1.1, 1.2).
  // `shift`: a shift is opened at 08:00 by the window's "Открыть смену".
  explicit OfdWindow(std::uint8_t ffd = 4, std::uint8_t extraMode = 0, bool shift = true)
      : dir(nextName()), model(real_clock(), threadClock, dir.file("")) {
    // A fixed key of the fiscal sign, so a printed receipt is the same in every run.
    sim::DriveIdentity id;
    id.secret.fill(0x5A);
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, kWall), wall);
    register_drive(ffd, extraMode);
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*drive, real_clock()));
    };
    std::string error;
    EXPECT_TRUE(ofd.start(error)) << error;
    model.start(ui, {"sim-drive"});
    set("ConfigComboBox", "0");
    for (const auto& [control, value] : loopbackOfdSettings(ofd.port())) set(control, value);
    set("CheckBoxName", "0");
    EXPECT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    if (shift) {
      at("15.03.2024", "08:00");
      EXPECT_EQ(press("ButtonOpenShiftClick"), rc::Ok) << log();
    }
    forget();
  }
  ~OfdWindow() {
    stopTicking(threadClock, [this] { ctx().drive.thread.stop(); });
    EXPECT_FALSE(threadClock.timedOut()) << "the exchange thread slept through a move that never came";
  }

  static std::string nextName() {
    static int n = 0;
    return "ofd-window-" + std::to_string(++n);
  }

  void register_drive(std::uint8_t ffd, std::uint8_t extraMode) {
    RegistrationEnd end = registration_end({24, 3, 15, 7, 0});
    end.extra_mode = extraMode;
    registerInProcess(*drive, ffd, end);
  }

  void set(std::string_view control, const std::string& text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok) << control;
  }
  void at(const std::string& date, const std::string& time) {
    set("DatePicker", date);
    set("TimePicker", time);
  }
  ResultCode press(std::string_view nameOrCaption) {
    const ResultCode r = model.press(nameOrCaption, ui);
    model.runUntilIdle(ui);
    return r;
  }
  std::string text(std::string_view control) { return model.fields().text(control); }

  std::string pane(Channel which) { return paneText(ctx(), which); }
  std::string print() { return pane(Channel::Print); }
  std::string log() { return pane(Channel::Log); }
  void forget() { forgetOutput(ctx(), ui); }
  std::string lastPage() const { return ui.pages().empty() ? "" : ui.pages().back(); }

  std::uint32_t unsent() { return unsentCount(ctx().drive.link); }
  std::set<std::uint32_t> forwarded() { return forwardedNumbers(ofd); }

  Context& ctx() { return model.context(); }

  TempDir dir;
  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  sim::servers::OfdServer ofd;
  ManualClock threadClock;  // the exchange thread's
  WindowModel model;
  ScriptedUi ui;
};

}  // namespace fnstand::testing

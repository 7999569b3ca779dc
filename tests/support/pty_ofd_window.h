// A window model over fnsim on a pseudo-terminal, through the real serial code, with the OFD
// test server on loopback as its OFD: the drive registered at format 1.2 at 00:00 today on a
// line of its own before the window opens the port exclusively. The window's clock is the
// workstation's at start; it does not run (no Timer1), so every document bears that minute. The
// exchange thread runs on a manual clock the test steps with tickUntil(), or on the real one
// (the soak, whose drive is killed and revived in real time).
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "link/serial_link.h"
#include "sim/servers/servers.h"
#include "support/loopback_ofd.h"
#include "support/manual_clock.h"
#include "support/window_panes.h"

namespace fnstand::testing {

enum class ThreadTime { Manual, Real };

struct PtyOfdWindow : ExchangeTicks<PtyOfdWindow> {
  explicit PtyOfdWindow(const std::string& name, ThreadTime time = ThreadTime::Manual)
      : dir(name),
        manual(time == ThreadTime::Manual),
        model(real_clock(), manual ? static_cast<Clock&>(threadClock) : real_clock(), dir.file("")) {
    EXPECT_TRUE(fnsim.start(dir.file("drive.state"), dir.file("link")));
    register_drive();
    std::string error;
    EXPECT_TRUE(ofd.start(error)) << error;
    model.start(ui, {"I2C", "USB", fnsim.link()});
    WindowSettings settings = {{"ConfigComboBox", "2"}};
    for (auto& s : loopbackOfdSettings(ofd.port())) settings.push_back(std::move(s));
    for (const auto& [control, value] : settings) EXPECT_EQ(model.set(control, value, ui), rc::Ok) << control;
    EXPECT_EQ(press("ButtonConnectClick"), rc::Ok) << paneText(ctx(), Channel::Log);
  }
  ~PtyOfdWindow() {
    if (manual)
      stopTicking(threadClock, [this] { ctx().drive.thread.stop(); });
    else
      ctx().drive.thread.stop();
    ctx().drive.link.close();
    EXPECT_FALSE(threadClock.timedOut()) << "the exchange thread slept through a move that never came";
  }

  void register_drive() { registerOverSerial(fnsim.link()); }

  ResultCode set(std::string_view control, const std::string& text) { return model.set(control, text, ui); }
  ResultCode press(std::string_view nameOrCaption) {
    const ResultCode r = model.press(nameOrCaption, ui);
    model.runUntilIdle(ui);
    return r;
  }
  std::string log() { return paneText(ctx(), Channel::Log); }
  std::string print() { return paneText(ctx(), Channel::Print); }
  std::uint32_t unsent() { return unsentCount(ctx().drive.link); }
  std::set<std::uint32_t> forwarded() { return forwardedNumbers(ofd); }
  Context& ctx() { return model.context(); }

  TempDir dir;
  FnsimProcess fnsim;
  sim::servers::OfdServer ofd;
  const bool manual;
  ManualClock threadClock;  // the exchange thread's, ThreadTime::Manual
  WindowModel model;
  ScriptedUi ui;
};

}  // namespace fnstand::testing

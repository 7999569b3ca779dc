// A window model over fnsim on a pseudo-terminal, through the real serial code, with the OFD
// test server on loopback as its OFD: the drive registered at format 1.2 at 00:00 today on a
// line of its own before the window opens the port exclusively. The window's clock is the
// workstation's at start; it does not run (no Timer1), so every document bears that minute.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "link/serial_link.h"
#include "sim/servers/servers.h"
#include "support/window_panes.h"

namespace fnstand::testing {

struct PtyOfdWindow {
  explicit PtyOfdWindow(const std::string& name) : dir(name), model(real_clock(), dir.file("")) {
    EXPECT_TRUE(fnsim.start(dir.file("drive.state"), dir.file("link")));
    register_drive();
    std::string error;
    EXPECT_TRUE(ofd.start(error)) << error;
    model.start(ui, {"I2C", "USB", fnsim.link()});
    const std::pair<const char*, std::string> settings[] = {{"ConfigComboBox", "2"},
                                                            {"CSpinEditTimerFM", "0"},
                                                            {"EditURL", ""},
                                                            {"EditIP1", "127"},
                                                            {"EditIP2", "0"},
                                                            {"EditIP3", "0"},
                                                            {"EditIP4", "1"},
                                                            {"EditPort", std::to_string(ofd.port())},
                                                            {"CheckBoxConnectOFD", "1"}};
    for (const auto& [control, value] : settings) EXPECT_EQ(model.set(control, value, ui), rc::Ok) << control;
    EXPECT_EQ(press("ButtonConnectClick"), rc::Ok) << paneText(ctx(), Channel::Log);
  }
  ~PtyOfdWindow() {
    ctx().drive.thread.stop();
    ctx().drive.link.close();
  }

  void register_drive() {
    SerialLinkConfig serial;
    serial.port = fnsim.link();
    serial.scan.extraPaths = {fnsim.link()};
    Output out;
    DriveLink line(out.log(), real_clock());
    line.setLink(makeFnLink(TransportKind::Serial, out.log(), real_clock(), serial));
    ASSERT_EQ(line.open(), rc::Ok);
    DocumentSign sign;
    DocumentContext doc{line, out.log()};
    ASSERT_EQ(RegisterFiscalA2(
                  doc, 0, 4, registration_end(today_at(0, 0)),
                  [](TlvWriter& w) { return registration_tlv(w, 4); }, sign),
              rc::Ok);
    line.close();
  }

  ResultCode set(std::string_view control, const std::string& text) { return model.set(control, text, ui); }
  ResultCode press(std::string_view nameOrCaption) {
    const ResultCode r = model.press(nameOrCaption, ui);
    model.runUntilIdle(ui);
    return r;
  }
  std::string log() { return paneText(ctx(), Channel::Log); }
  std::string print() { return paneText(ctx(), Channel::Print); }
  std::uint32_t unsent() {
    MsgStatus m;
    return GetMsgStatus(ctx().drive.link, m) == rc::Ok ? m.count : 0xFFFFFFFFu;
  }
  std::set<std::uint32_t> forwarded() {
    std::set<std::uint32_t> numbers;
    for (const auto& p : ofd.received())
      if (p.kind == "ofd message") numbers.insert(p.number);
    return numbers;
  }
  Context& ctx() { return model.context(); }

  TempDir dir;
  FnsimProcess fnsim;
  sim::servers::OfdServer ofd;
  WindowModel model;
  ScriptedUi ui;
};

}  // namespace fnstand::testing

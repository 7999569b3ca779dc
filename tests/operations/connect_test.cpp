// "Подключить" on the window model: the transport chosen by the port selector and the adapter
// box, the failure path (message box, the button stays enabled, the transport let go, a retry
// works) and a successful connection (keys written, notebook enabled, exchange thread started,
// DriverConfig from the window). In-process on the virtual drive, and over a pty with fnsim.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/connection.h"
#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/sequences.h"
#include "operations/driver.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"

namespace fnstand {
namespace {

constexpr const char* kSimPort = "sim-drive";
constexpr const char* kMissingPort = "/nonexistent/ttyFN0";

// Each window its own folder: a test may hold two at once.
std::string next_dir_name() {
  static int n = 0;
  return "connect-" + std::to_string(++n);
}

// A window on the workstation's clock, whose "sim-drive" port reaches an in-process drive.
struct Window {
  explicit Window(const sim::DriveIdentity& identity = {})
      : dir(next_dir_name()),
        drive(std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(identity, wall()), wall)),
        model(real_clock(), dir.file("")) {
    model.context().drive.makeLink = [this](TransportKind kind, const SerialLinkConfig& serial) {
      ++links;
      kinds.push_back(kind);
      if (kind != TransportKind::Serial || serial.port != kSimPort)
        return makeFnLink(kind, model.context().output.log(), real_clock(), serial);
      auto link =
          std::make_unique<sim::SimLink>(*drive, real_clock(), links == 1 ? firstFaults : sim::FaultConfig{});
      lastSim = link.get();
      return std::unique_ptr<FnLink>(std::move(link));
    };
  }
  void start(std::vector<std::string> ports) {
    model.start(ui, std::move(ports));
    // No server traffic: the thread idles between polls.
    model.set("CSpinEditTimerFM", "60", ui);
  }
  std::string log() {
    std::string text;
    for (const std::string& line : model.context().output.pending(Channel::Log)) text += line + "\n";
    return text;
  }
  Context& ctx() { return model.context(); }

  testing::TempDir dir;
  sim::WallClock wall = sim::local_wall_clock();
  std::unique_ptr<sim::VirtualDrive> drive;
  WindowModel model;
  ScriptedUi ui;
  sim::FaultConfig firstFaults;
  int links = 0;
  std::vector<TransportKind> kinds;
  sim::SimLink* lastSim = nullptr;
};

// The link failure box; below its first line it says which transport was tried and why it failed.
const ScriptedUi::Box* connection_box(const ScriptedUi& ui) {
  for (const ScriptedUi::Box& b : ui.boxes())
    if (b.title == "Ошибка подключения"_cpv && b.text.rfind("Ошибка подключения\n"_cpv, 0) == 0 &&
        b.icon == BoxIcon::Error)
      return &b;
  return nullptr;
}

std::string box_reason(const ScriptedUi& ui) {
  const ScriptedUi::Box* box = connection_box(ui);
  return box ? box->text.substr(std::string_view("Ошибка подключения\n"_cpv).size()) : std::string();
}

void expect_not_connected(Window& w) {
  EXPECT_TRUE(w.ui.enabled("ButtonConnect", true));
  EXPECT_FALSE(w.ui.enabled(kPageControlMain, false));
  EXPECT_EQ(connectedDrive(w.ctx()), nullptr);
  EXPECT_EQ(w.ctx().drive.thread.threadState(), 0);
  std::string port;
  EXPECT_FALSE(w.ctx().settings.read("SETTING", "Port", port)) << port;
}

TEST(ConnectFlow, TransportsThisBuildCannotReachFailWithTheBox) {
  Window w;
  w.start({"I2C", "USB", kSimPort});
  struct Case {
    const char* name;
    const char* port;
    bool adapter;
    TransportKind kind;
    std::string reason;
  };
  const Case cases[] = {
      {"I2C entry", "0", false, TransportKind::I2c,
       "I2C host adapter (port selector entry \"I2C\"): I2C host adapter library: no path set (the \"I2C\" "
       "settings, key Library)"},
      // Adapter=1 from the settings file turns a working serial port into the adapter board, whose
      // port is opened as a device of its own: the in-process drive's entry is none.
      {"adapter board", "2", true, TransportKind::Adapter,
       "adapter board on sim-drive (\""_cp + std::string("ФР Вельда-4"_cpv) +
           "\" is checked, settings key SETTING/Adapter): No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.ui.clearRecords();
    w.model.set("ConfigComboBox", c.port, w.ui);
    w.model.set("CheckBoxAdapter", c.adapter ? "1" : "0", w.ui);
    EXPECT_EQ(w.model.press("Подключить"_cpv, w.ui), rc::LinkFailed);
    EXPECT_EQ(w.kinds.back(), c.kind);
    EXPECT_EQ(box_reason(w.ui), c.reason);
    EXPECT_NE(w.log().find("Connection failed: " + c.reason + "\n"), std::string::npos) << w.log();
    EXPECT_EQ(w.ui.pages().front(), "PageControlScreen:0");
    expect_not_connected(w);
  }
  EXPECT_NE(w.log().find("Error 450  " + std::string("ФН НЕИСПРАВЕН"_cpv) + "\n"), std::string::npos)
      << w.log();
}

TEST(ConnectFlow, FailedConnectionLetsTheTransportGoAndARetryWorks) {
  Window w;
  // The drive refuses the first status query.
  w.firstFaults.forced.push_back({0x30, 0x03, 0, {}});
  w.start({"I2C", "USB", kSimPort});
  w.model.set("ConfigComboBox", "2", w.ui);
  w.model.set("CSpinEditTimeOutFM", "7", w.ui);
  EXPECT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::DriveError);
  ASSERT_NE(w.lastSim, nullptr);
  EXPECT_FALSE(w.lastSim->isOpen());
  // Only a link failure has the box; the report names the drive's refusal.
  EXPECT_EQ(connection_box(w.ui), nullptr);
  EXPECT_NE(w.log().find("Fisk Err: 0x03 " + std::string("Ошибка ФН"_cpv) + "\n"), std::string::npos)
      << w.log();
  expect_not_connected(w);

  EXPECT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
  EXPECT_EQ(w.links, 2);
  EXPECT_TRUE(w.lastSim->isOpen());
  EXPECT_FALSE(w.ui.enabled("ButtonConnect", true));
  EXPECT_TRUE(w.ui.enabled(kPageControlMain, false));
  ASSERT_EQ(connectedDrive(w.ctx()), &w.ctx().drive.link);
  EXPECT_EQ(w.ctx().drive.link.timeout(), 7000u);
  EXPECT_NE(w.log().find("TimeOut FM 7 \n"), std::string::npos);
  std::string port, adapter;
  EXPECT_TRUE(w.ctx().settings.read("SETTING", "Port", port));
  EXPECT_EQ(port, "2");
  EXPECT_TRUE(w.ctx().settings.read("SETTING", "Adapter", adapter));
  EXPECT_EQ(adapter, "0");
  EXPECT_NE(w.ctx().drive.thread.threadState(), 0);
  EXPECT_STREQ(w.ctx().drive.driver.state.factory, "9999000000000001");
}

// Connecting writes the port and adapter keys and nothing else; a file that cannot take them is
// left as it was and the operator gets a box (the connection itself stands).
TEST(ConnectFlow, ConnectingChangesOnlyTheConnectionKeysOrSaysWhyItCannot) {
  const std::string utf8 = "; комментарий 日本語 € ‰\n[SETTING]\nPort=1\n[Other]\nname=Grüße 漢字\n";
  struct Case {
    const char* name;
    mode_t mode;
    std::string after;  // empty: unchanged, with the box
  } cases[] = {
      {"utf8_file", 0644,
       "; комментарий 日本語 € ‰\n[SETTING]\nPort=2\nAdapter=0\n[Other]\nname=Grüße 漢字\n"},
      {"read_only_file", 0444, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    const std::string path = w.dir.file("FileToUse.ini");
    std::ofstream(path, std::ios::binary) << utf8;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    w.start({"I2C", "USB", kSimPort});
    w.model.set("ConfigComboBox", "2", w.ui);
    ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
    EXPECT_EQ(connectedDrive(w.ctx()), &w.ctx().drive.link);
    std::ostringstream after;
    after << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(after.str(), c.after.empty() ? utf8 : c.after);
    if (c.after.empty()) {
      ASSERT_EQ(w.ui.boxes().size(), 1u);
      EXPECT_EQ(w.ui.boxes()[0].icon, BoxIcon::Error);
      const std::string& text = w.ui.boxes()[0].text;
      EXPECT_NE(text.find(std::string("Не удалось записать файл настроек "_cpv) + w.ctx().settings.path()),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("FileToUse.ini is read-only"), std::string::npos) << text;
      EXPECT_NE(w.log().find(text), std::string::npos) << w.log();
    } else {
      EXPECT_TRUE(w.ui.boxes().empty());
    }
    w.ctx().drive.thread.stop();
  }
}

// The button is disabled after a connection, but a script may press it again: the transport is
// replaced under the exchange thread's feet without a torn exchange, and the thread stays.
TEST(ConnectFlow, ConnectingAgainKeepsTheThread) {
  Window w;
  w.start({"I2C", "USB", kSimPort});
  w.model.set("ConfigComboBox", "2", w.ui);
  w.model.set("CheckBoxConnectOFD", "1", w.ui);
  w.model.set("CSpinEditTimerFM", "0", w.ui);
  ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
  const std::uint8_t state = w.ctx().drive.thread.threadState();
  EXPECT_NE(state, 0);
  for (int i = 0; i < 3; ++i) {
    w.ctx().drive.thread.signalNewDocument();
    ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
  }
  EXPECT_EQ(w.links, 4);
  EXPECT_NE(w.ctx().drive.thread.threadState(), 0);
  EXPECT_STREQ(w.ctx().drive.driver.state.factory, "9999000000000001");
  StatusSummary summary;
  EXPECT_EQ(BTD_GetStatus(w.ctx().drive.driver, summary), rc::Ok);
}

TEST(ConnectFlow, DriverConfigComesFromTheWindow) {
  Window w;
  w.start({"I2C", "USB", kSimPort});
  w.model.set("ConfigComboBox", "2", w.ui);
  w.model.set("ComboBoxApcl", "1.05", w.ui);
  w.model.set("CSpinEditTimeOutServer", "12", w.ui);
  w.model.set("CSpinEditTimerC", "90", w.ui);
  w.model.set("CheckBoxConnectOFD", "1", w.ui);
  w.model.set("CheckBoxConnectISM", "1", w.ui);
  w.model.set("EditURL", "", w.ui);
  w.model.set("EditIP1", "127", w.ui);
  w.model.set("EditIP2", "0", w.ui);
  w.model.set("EditIP3", "0", w.ui);
  w.model.set("EditIP4", "2", w.ui);
  w.model.set("EditPort", "7903", w.ui);
  w.model.set("CSpinEditWidth", "40", w.ui);
  w.model.set("CheckBoxControl", "0", w.ui);
  ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();

  const DriverConfig c = w.ctx().drive.thread.config().copy();
  EXPECT_EQ(c.apclVersion, 2);
  EXPECT_EQ(c.serverTimeout, 12);
  EXPECT_EQ(c.threadReceiveTimeout, 120);
  EXPECT_EQ(c.exchangeLimit, 12);
  EXPECT_EQ(c.pollPeriod, 60);
  EXPECT_EQ(c.errorPause, 90);
  EXPECT_TRUE(c.ofdSend);
  // An unregistered drive allows no marked goods.
  EXPECT_FALSE(c.ismSend);
  EXPECT_EQ(c.ofd.ip, (std::array<std::uint8_t, 4>{127, 0, 0, 2}));
  EXPECT_EQ(c.ofd.port, 7903);
  EXPECT_EQ(c.ism.port, 21701);
  EXPECT_EQ(c.networkMode, 1);
  EXPECT_EQ(c.tapeWidth, 40u);
  EXPECT_FALSE(c.checkDocuments);
  EXPECT_EQ(c.shiftFlags, &w.ctx().drive.shiftFlags);
  EXPECT_EQ(w.ctx().drive.driver.print().width(), 40);

  // "Применить" copies the server tabs without touching the A-protocol version.
  w.model.set("ComboBoxApcl", "1.2", w.ui);
  w.model.set("CSpinEditTimerFM", "5", w.ui);
  w.model.set("EditPort", "7904", w.ui);
  ASSERT_EQ(w.model.press("ButtonApplyTimersClick", w.ui), rc::Ok);
  const DriverConfig applied = w.ctx().drive.thread.config().copy();
  EXPECT_EQ(applied.pollPeriod, 5);
  EXPECT_EQ(applied.ofd.port, 7904);
  EXPECT_EQ(applied.apclVersion, 2);

  // A port the window holds wrongly keeps the address in force and says why.
  w.ui.clearRecords();
  w.model.set("EditPort", "70000", w.ui);
  ASSERT_EQ(w.model.press("ButtonApplyOFDClick", w.ui), rc::Ok);
  EXPECT_EQ(w.ctx().drive.thread.config().copy().ofd.port, 7904);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].title, kTitleError);

  // The send switch goes to the thread at once.
  w.model.set("CheckBoxConnectOFD", "0", w.ui);
  EXPECT_FALSE(w.ctx().drive.thread.config().copy().ofdSend);
}

TEST(ConnectFlow, ErrorReportAndServerStatusReachTheWindow) {
  Window w;
  w.start({"I2C", "USB", kSimPort});
  w.ctx().drive.thread.status().update([](ServerStatus& s) {
    s.ofdQueue = 3;
    s.packetError = 5;
    s.ack = 14;
  });
  w.model.timer1();
  EXPECT_EQ(w.model.fields().text("LabeledEditNoSendOFD"), "3");
  EXPECT_EQ(w.model.fields().text("Label_pkt_err"), std::string("Неверный CRC"_cpv));
  EXPECT_EQ(w.model.fields().colour("Label_pkt_err"), Colour::Red);
  // The refresh went through the sticky-copy read.
  EXPECT_EQ(w.ctx().drive.thread.status().sticky().packetError, 5);
  // The thread's state by its status-screen name; red while the drive's line is gone.
  EXPECT_EQ(w.model.fields().text("LabelExchangeState"), std::string("МОДУЛЬ ОТКЛЮЧЕН"_cpv));
  EXPECT_EQ(w.model.fields().colour("LabelExchangeState"), Colour::Green);
  w.ctx().drive.thread.status().update([](ServerStatus& s) { s.driveLost = true; });
  w.model.timer1();
  EXPECT_EQ(w.model.fields().colour("LabelExchangeState"), Colour::Red);

  finishOperation(w.ctx(), w.ui, rc::ShiftOpen, ResultPage::Log);
  const std::string log = w.log();
  EXPECT_NE(log.find("Error 473  " + std::string("СМЕНА ОТКРЫТА"_cpv) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("OFD Pkt Err: 5 " + std::string("Неверный CRC"_cpv) + "\n"), std::string::npos) << log;
}

TEST(ConnectFlow, OkpAddressFromTheDrive) {
  sim::DriveIdentity id;
  id.okp_address = "tcp://okp.fnsim.test:26199";
  Window w(id);
  w.start({"I2C", "USB", kSimPort});
  w.model.set("ConfigComboBox", "2", w.ui);
  w.model.set("CheckBoxURL_FM", "1", w.ui);
  w.model.set("EditIP1_OKL", "10", w.ui);
  w.model.set("EditPort_OKL", "1", w.ui);
  ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
  const Fields& f = w.model.fields();
  EXPECT_EQ(f.text("EditURL_OKL"), "okp.fnsim.test");
  EXPECT_EQ(f.text("EditPort_OKL"), "26199");
  EXPECT_EQ(f.text("EditIP1_OKL"), "");
  EXPECT_TRUE(w.ui.boxes().empty());

  // A drive of format 1.05 has no OKP address to give.
  sim::DriveIdentity old;
  old.profile = sim::Profile::Fn105;
  Window w105(old);
  w105.start({"I2C", "USB", kSimPort});
  w105.model.set("ConfigComboBox", "2", w105.ui);
  w105.model.set("CheckBoxURL_FM", "1", w105.ui);
  w105.model.set("EditIP1_OKL", "10", w105.ui);
  ASSERT_EQ(w105.model.press("ButtonConnectClick", w105.ui), rc::Ok) << w105.log();
  ASSERT_EQ(w105.ui.boxes().size(), 1u);
  EXPECT_EQ(w105.ui.boxes()[0].title, "Предупреждение!"_cpv);
  EXPECT_EQ(w105.ui.boxes()[0].text, "В данной версии ФН нет данных по адресу/порту ОКП сервера!"_cpv);
  EXPECT_EQ(w105.ui.boxes()[0].icon, BoxIcon::Warning);
  EXPECT_EQ(w105.model.fields().text("EditIP1_OKL"), "10");
  EXPECT_TRUE(w105.ctx().drive.connected());
}

// The exchange thread polls the same drive; its polls must not replace the status of the
// operator's own command that the report shows.
TEST(ConnectFlow, ErrorReportShowsTheOperatorsCommandNotTheThreadsPoll) {
  Window w;
  w.start({"I2C", "USB", kSimPort});
  w.model.set("ConfigComboBox", "2", w.ui);
  w.model.set("CheckBoxConnectOFD", "1", w.ui);
  w.model.set("CSpinEditTimerFM", "0", w.ui);
  ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();

  DocumentContext docs = documentContext(w.ctx().drive.driver);
  ShiftReport shift;
  const ResultCode r = OpenShift(docs, testing::today_at(9, 0), nullptr, shift);
  ASSERT_EQ(r, rc::DriveError);  // not registered
  const std::size_t mark = w.ctx().output.pending(Channel::Log).size();

  w.ctx().drive.thread.signalNewDocument();
  auto polled = [&] {
    const std::vector<std::string> lines = w.ctx().output.pending(Channel::Log);
    for (std::size_t i = mark; i < lines.size(); ++i)
      if (lines[i].find("GetMsgStatus") != std::string::npos) return true;
    return false;
  };
  // The thread polls after its one-second idle pause; wait for that poll, at most 10 s.
  for (int i = 0; i < 200 && !polled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(polled()) << w.log();

  finishOperation(w.ctx(), w.ui, r, ResultPage::Log);
  std::string report = "Error 453  ";
  report += "ОШИБКА ФН"_cpv;
  report += "\nFisk Err: 0x02 ";
  report += "Неверное состояние ФН"_cpv;
  report += "\n";
  EXPECT_NE(w.log().find(report), std::string::npos) << w.log();
}

// The real serial code against fnsim on a pty: a port that does not exist, then the drive's.
TEST(ConnectFlowPty, WrongPortThenTheDrive) {
  testing::TempDir dir("connect-pty");
  testing::FnsimProcess sim;
  ASSERT_TRUE(sim.start(dir.file("drive.state"), dir.file("link")));
  WindowModel model(real_clock(), dir.file(""));
  ScriptedUi ui;
  model.start(ui, {"I2C", "USB", kMissingPort, sim.link()});
  model.set("CSpinEditTimerFM", "60", ui);

  model.set("ConfigComboBox", "2", ui);
  EXPECT_EQ(model.press("Подключить"_cpv, ui), rc::LinkFailed);
  EXPECT_EQ(box_reason(ui), std::string("serial line ") + kMissingPort + ": No such file or directory");
  EXPECT_TRUE(ui.enabled("ButtonConnect", true));
  EXPECT_EQ(connectedDrive(model.context()), nullptr);

  model.set("ConfigComboBox", "3", ui);
  ASSERT_EQ(model.press("Подключить"_cpv, ui), rc::Ok);
  EXPECT_FALSE(ui.enabled("ButtonConnect", true));
  EXPECT_TRUE(ui.enabled(kPageControlMain, false));
  DriveLink* link = connectedDrive(model.context());
  ASSERT_NE(link, nullptr);
  StatusSummary summary;
  EXPECT_EQ(BTD_GetStatus(model.context().drive.driver, summary), rc::Ok);
  EXPECT_EQ(summary.fiscal_open, 0);
  std::string port;
  EXPECT_TRUE(model.context().settings.read("SETTING", "Port", port));
  EXPECT_EQ(port, "3");
  model.context().drive.thread.stop();
  link->close();
}

// "Отключить" gives the line back: another window takes the port, and the first one connects
// again later with a fresh exchange thread.
TEST(ConnectFlowPty, DisconnectLetsAnotherWindowTakeThePort) {
  testing::TempDir dir("connect-pty-disconnect");
  testing::FnsimProcess sim;
  ASSERT_TRUE(sim.start(dir.file("drive.state"), dir.file("link")));
  struct Side {
    explicit Side(const std::string& folder, const std::string& port) : model(real_clock(), folder) {
      model.start(ui, {"I2C", "USB", port});
      model.set("CSpinEditTimerFM", "60", ui);
      model.set("ConfigComboBox", "2", ui);
    }
    WindowModel model;
    ScriptedUi ui;
  };
  ::mkdir(dir.file("a").c_str(), 0700);
  ::mkdir(dir.file("b").c_str(), 0700);
  Side a(dir.file("a/"), sim.link());
  Side b(dir.file("b/"), sim.link());

  ASSERT_EQ(a.model.press("Подключить"_cpv, a.ui), rc::Ok);
  EXPECT_TRUE(a.ui.enabled("ButtonDisconnect", false));
  EXPECT_NE(a.model.context().drive.thread.threadState(), 0);
  EXPECT_EQ(b.model.press("Подключить"_cpv, b.ui), rc::LinkFailed) << "the line is a's";

  ASSERT_EQ(a.model.press("Отключить"_cpv, a.ui), rc::Ok);
  EXPECT_EQ(connectedDrive(a.model.context()), nullptr);
  EXPECT_EQ(a.model.context().drive.thread.threadState(), 0);
  EXPECT_TRUE(a.ui.enabled("ButtonConnect", false));
  EXPECT_FALSE(a.ui.enabled("ButtonDisconnect", true));
  EXPECT_FALSE(a.ui.enabled(kPageControlMain, true));
  const std::vector<std::string> log = a.model.context().output.pending(Channel::Log);
  EXPECT_EQ(log.back(), "Disconnected");

  ASSERT_EQ(b.model.press("Подключить"_cpv, b.ui), rc::Ok);
  StatusSummary summary;
  EXPECT_EQ(BTD_GetStatus(b.model.context().drive.driver, summary), rc::Ok);
  ASSERT_EQ(b.model.press("ButtonDisconnectClick", b.ui), rc::Ok);

  ASSERT_EQ(a.model.press("Подключить"_cpv, a.ui), rc::Ok);
  EXPECT_NE(a.model.context().drive.thread.threadState(), 0) << "the thread starts again";
  EXPECT_EQ(BTD_GetStatus(a.model.context().drive.driver, summary), rc::Ok);
  ASSERT_EQ(a.model.press("Отключить"_cpv, a.ui), rc::Ok);
}

}  // namespace
}  // namespace fnstand

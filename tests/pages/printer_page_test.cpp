// The "Служебное" page on the window model, connected through the in-process virtual adapter
// board in front of a virtual drive: what the console's lines and the ready-made commands put on
// the board's printer channel, byte for byte, and the board's printer-port speed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/printer_page.h"
#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/fnsim_process.h"
#include "link/adapter_link.h"
#include "sim/adapter_board.h"
#include "sim/inprocess/board_port.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Expected form of a text line: the parser closes it with 0D 0A, while the bytes of a hex line go
// out with nothing added.
Bytes withCrLf(std::string_view text) {
  Bytes b = bytesOf(text);
  b.push_back(0x0D);
  b.push_back(0x0A);
  return b;
}

std::string nextDirName() {
  // The counter gives windows of one process separate directories; the last test keeps two of them
  // alive at once.
  static int n = 0;
  return "printer-page-" + std::to_string(++n);
}

// A window whose connection goes through the virtual board (16-byte packets, so the printer's
// bytes travel in several) to an in-process drive; the board's printer channel is recorded.
struct PrinterWindow {
  // The body builds the drive, its front and the board before the connect button is pressed,
  // because connecting calls makeLink, which dereferences them. The callbacks capture this, so a
  // window must stay where it was constructed. With throughBoard false the board still exists but
  // no link leads to it.
  explicit PrinterWindow(bool throughBoard = true, sim::AdapterFaults faults = {})
      : dir(nextDirName()), model(real_clock(), dir.file("")) {
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, wall()), wall);
    front = std::make_unique<sim::DriveFront>(*drive, sim::FaultConfig{});
    sim::AdapterConfig config;
    config.packet_size = 16;
    config.faults = faults;
    board = std::make_unique<sim::AdapterBoard>(
        config,
        [this](std::span<const std::uint8_t> frame, std::uint32_t now) {
          // A frame for which the front returns nothing leaves the answer empty. Should it return
          // several outputs, the last one replaces the others.
          sim::AdapterBoard::DriveAnswer a;
          for (auto& o : front->feed(frame, now)) a.bytes = o.bytes;
          return a;
        },
        [this](std::span<const std::uint8_t> bytes) {
          printed.insert(printed.end(), bytes.begin(), bytes.end());
        });
    model.context().drive.makeLink = [this](TransportKind kind,
                                            const SerialLinkConfig&) -> std::unique_ptr<FnLink> {
      // The adapter box decides the transport kind: ticked, the frames pass through the board;
      // cleared, a SimLink talks to the drive directly and nothing can reach the printed bytes.
      if (kind == TransportKind::Adapter)
        return std::make_unique<AdapterLink>(model.context().output.log(),
                                             std::make_unique<sim::BoardPort>(*board, real_clock()));
      return std::make_unique<sim::SimLink>(*drive, real_clock());
    };
    model.start(ui, {"I2C", "USB", "sim-port"});
    set("ConfigComboBox", "sim-port");
    set("CheckBoxAdapter", throughBoard ? "1" : "0");
    // The fatal ASSERT macros return from the function and cannot be used in a constructor, so a
    // failed connection is recorded here and the test body still runs.
    EXPECT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    // Connecting writes to the panes as well; dropping that output lets the tests search the log
    // for what their own presses produced.
    testing::forgetOutput(model.context(), ui);
  }
  // Runs before the members are destroyed, so the drive's thread is stopped while the ui, the
  // model, the board and the drive still exist.
  ~PrinterWindow() { model.context().drive.thread.stop(); }

  // A failed ASSERT in here returns from this helper alone; the test is marked failed but goes on.
  void set(std::string_view control, const std::string& text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok) << control;
  }
  // Takes the result of the press first and then drains the window's queue, so a caller gets the
  // command's own code and can read the log and the printed bytes straight away.
  ResultCode press(std::string_view nameOrCaption) {
    const ResultCode r = model.press(nameOrCaption, ui);
    model.runUntilIdle(ui);
    return r;
  }
  std::string log() { return testing::paneText(model.context(), Channel::Log); }
  Fields& fields() { return model.fields(); }

  testing::TempDir dir;
  sim::WallClock wall = sim::local_wall_clock();
  std::unique_ptr<sim::VirtualDrive> drive;
  std::unique_ptr<sim::DriveFront> front;
  std::unique_ptr<sim::AdapterBoard> board;
  Bytes printed;
  WindowModel model;
  ScriptedUi ui;
};

// Out here: clang 14 crashes on this literal inside the test's body.
constexpr std::string_view kCyrillic = ": съешь ещё"_cpv;

struct ConsoleCase {
  const char* name;
  std::string text;  // cp1251
  Bytes printed;
};

TEST(PrinterPage, ConsoleLinesReachThePrinterChannelExactly) {
  const std::string cyrillic(kCyrillic);
  // clang-format off
  const ConsoleCase cases[] = {
      {"hex", "12 54", {0x12, 0x54}},
      {"hex with a trailing space", "1b 40 ", {0x1B, 0x40}},
      {"upper-case digits", "1F 7A", {0x1F, 0x7A}},
      {"several hex lines", "1b 40\n1d 56 00\r\n0a", {0x1B, 0x40, 0x1D, 0x56, 0x00, 0x0A}},
      {"text", "hello", withCrLf("hello")},
      {"two pairs and a word", "12 54 hello", withCrLf("12 54 hello")},
      {"hex lines, a text line and more hex",
       "1b 40\n12 54 ab\ntext" + cyrillic + "\n12 54\nmore text", [&] {
         // The first text line ends the output: "12 54" and "more text" below it are not expected.
         // The lines above it are pairs and give raw bytes, so "12 54 ab" becomes 12 54 AB without
         // a line end.
         Bytes b = {0x1B, 0x40, 0x12, 0x54, 0xAB};
         const Bytes t = withCrLf("text" + cyrillic);
         b.insert(b.end(), t.begin(), t.end());
         return b; }()},
      {"digits without spaces", "1254", withCrLf("1254")},
      {"two spaces between pairs", "12  54", withCrLf("12  54")},
      {"a pair that is no hex", "1g 54", withCrLf("1g 54")},
      {"a comma after a pair", "12,54", withCrLf("12,54")},
      {"a line of one character adds nothing", "x\n12", {0x12}},
      {"empty lines add nothing", "\n12\n\n34\n", {0x12, 0x34}},
      {"a long text line", std::string(70, 'W'), withCrLf(std::string(70, 'W'))},
  };
  // clang-format on
  PrinterWindow w;
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser is checked alone before the same text goes through the window, which tells a
    // parsing mistake from one on the way through the board.
    EXPECT_EQ(parsePrinterCommands(c.text), c.printed);
    // The recorder appends packet after packet, so it has to be emptied before each press to
    // compare exact bytes.
    w.printed.clear();
    w.set("MemoPrnCmd", c.text);
    EXPECT_EQ(w.press("Выполнить"_cpv), rc::Ok) << w.log();
    EXPECT_EQ(w.printed, c.printed);
    EXPECT_EQ(w.fields().text("MemoPrnCmd"), c.text) << "the field stays as typed";
  }
  // Nothing to send: nothing goes out, not even an empty packet.
  w.printed.clear();
  w.set("MemoPrnCmd", "");
  // An empty packet would leave the recorded bytes empty too. The board's answer count is what
  // would reveal it.
  const std::uint32_t answers = w.board->answers();
  EXPECT_EQ(w.press("Выполнить"_cpv), rc::Ok);
  EXPECT_TRUE(w.printed.empty());
  EXPECT_EQ(w.board->answers(), answers);
}

TEST(PrinterPage, ReadyMadeCommands) {
  PrinterWindow w;
  EXPECT_EQ(w.press("Текст"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(w.printed, withCrLf("съешь ещё этих мягких французских булок"_cpv));
  // The button also leaves its sample in the console field, where the operator can edit it and
  // send it again.
  EXPECT_EQ(w.fields().text("MemoPrnCmd"), std::string("съешь ещё этих мягких французских булок"_cpv));

  w.printed.clear();
  EXPECT_EQ(w.press("Автотест"_cpv), rc::Ok);
  EXPECT_EQ(w.printed, (Bytes{0x12, 0x54}));

  w.printed.clear();
  EXPECT_EQ(w.press("Настройки скорости в принтере"_cpv), rc::Ok);
  // With the list untouched the third byte is 05; choosing item 1 below turns it into 01.
  EXPECT_EQ(w.printed, (Bytes{0x1F, 0x73, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x1F, 0x72,
                              0x00, 0x1F, 0x74, 0x00}));
  w.printed.clear();
  w.set("ComboBoxPrnCmd", "1");
  EXPECT_EQ(w.press("Настройки скорости в принтере"_cpv), rc::Ok);
  // Fatal, because the next line indexes into the bytes.
  ASSERT_EQ(w.printed.size(), 17u);
  EXPECT_EQ(w.printed[2], 0x01);

  testing::forgetOutput(w.model.context(), w.ui);
  w.printed.clear();
  EXPECT_EQ(w.press("Настройки скорости в адаптере"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(w.board->printer_speed(), 9600u);
  EXPECT_TRUE(w.printed.empty()) << "the board's own command, not the printer's";
  EXPECT_NE(w.log().find("Настройки в адаптере ОК"_cpv), std::string::npos) << w.log();

  EXPECT_EQ(w.press("Сбросить"_cpv), rc::Ok);
  EXPECT_EQ(w.fields().text("MemoPrnCmd"), "");
}

TEST(PrinterPage, CommandFileReplacesTheField) {
  PrinterWindow w;
  const std::string path = w.dir.file("commands.txt");
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before the window reads it.
  std::ofstream(path, std::ios::binary) << "1b 40\n12 54\n";
  w.set("MemoPrnCmd", "old");
  w.ui.choose(path);
  EXPECT_EQ(w.press("Из файла"_cpv), rc::Ok);
  // The old text is gone, and the line feeds arrive unchanged, without carriage returns.
  EXPECT_EQ(w.fields().text("MemoPrnCmd"), "1b 40\n12 54\n");
  ASSERT_EQ(w.ui.dialogs().size(), 1u);
  EXPECT_EQ(w.ui.dialogs()[0].filter, "*.txt|*.txt");
  EXPECT_TRUE(w.printed.empty()) << "loading sends nothing";

  // A folder is no command file: the box says so and the field keeps its text.
  w.ui.choose(w.dir.file(""));
  EXPECT_EQ(w.press("Из файла"_cpv), rc::FileIo);
  EXPECT_EQ(w.fields().text("MemoPrnCmd"), "1b 40\n12 54\n");
  ASSERT_FALSE(w.ui.boxes().empty());
  EXPECT_EQ(w.ui.boxes().back().title, std::string(kTitleError));
}

TEST(PrinterPage, FailuresAreReportedWithTheAdaptersCodes) {
  {
    // The connection is made on the serial line: there is no printer channel to send to.
    PrinterWindow w(false);
    w.set("MemoPrnCmd", "12 54");
    EXPECT_EQ(w.press("Выполнить"_cpv), rc::AdapterNotConnected);
    EXPECT_EQ(w.press("Настройки скорости в адаптере"_cpv), rc::AdapterNotConnected);
    EXPECT_TRUE(w.printed.empty());
    const std::string log = w.log();
    EXPECT_NE(log.find("Error 1500"), std::string::npos) << log;
    EXPECT_EQ(log.find("Настройки в адаптере ОК"_cpv), std::string::npos) << log;
  }
  {
    // Answer 1 is the connection's information, 2-4 the connection's drive commands; the
    // speed command's answer is refused with status 3.
    sim::AdapterFaults faults;
    PrinterWindow probe;
    // A fault-free window connects first to count the answers a connection takes. With four of
    // them the fault falls on answer 5, so the second window still connects and its next command
    // is the one refused. Both windows must therefore connect in the same way.
    faults.status3 = probe.board->answers() + 1;
    PrinterWindow w(true, faults);
    EXPECT_EQ(w.press("Настройки скорости в адаптере"_cpv), rc::AdapterError) << w.log();
    const std::string log = w.log();
    EXPECT_NE(log.find("Error 1506"), std::string::npos) << log;
    EXPECT_EQ(log.find("Настройки в адаптере ОК"_cpv), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace fnstand

// The drive commands through the adapter board against the same virtual drive as the direct
// line: in-process (the board with 64-byte packets, so frames of any length are split) and over
// ptys with fnsim, the real serial code and fnstand-cli.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "link/adapter_link.h"
#include "queries/query_lines.h"
#include "sim/adapter_board.h"
#include "sim/inprocess/board_port.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/cli_run.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::today_at;

// Out here: clang 14 crashes on a _cpv literal inside a braced list of arguments.
constexpr std::string_view kStatusButton = "30h - Запрос статуса ФН"_cpv;
constexpr std::string_view kRunButton = "Выполнить"_cpv;
constexpr std::string_view kTextButton = "Текст"_cpv;
constexpr std::string_view kTestText = "съешь ещё этих мягких французских булок"_cpv;

// One virtual drive with two lines to it: the direct one, and one through the virtual board.
struct TwoLines {
  TwoLines() {
    const std::int64_t now = std::time(nullptr);
    wall = [now] { return now; };  // both lines see one drive clock
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, wall()), wall);
    front = std::make_unique<sim::DriveFront>(*drive, sim::FaultConfig{});
    sim::AdapterConfig config;
    config.packet_size = 64;
    board =
        std::make_unique<sim::AdapterBoard>(config, [this](std::span<const std::uint8_t> f, std::uint32_t t) {
          sim::AdapterBoard::DriveAnswer a;
          for (auto& o : front->feed(f, t)) a.bytes = o.bytes;
          ++relayed;
          return a;
        });
    direct.setLink(std::make_unique<sim::SimLink>(*drive, clock));
    adapter.setLink(std::make_unique<AdapterLink>(log, std::make_unique<sim::BoardPort>(*board, clock)));
    EXPECT_EQ(direct.open(), rc::Ok);
    EXPECT_EQ(adapter.open(), rc::Ok) << log.text();
  }

  sim::WallClock wall;
  std::unique_ptr<sim::VirtualDrive> drive;
  std::unique_ptr<sim::DriveFront> front;
  std::unique_ptr<sim::AdapterBoard> board;
  int relayed = 0;
  StringOut log;
  StringOut directLog;
  fnstand::testing::FakeClock clock;
  DriveLink direct{directLog, clock};
  DriveLink adapter{log, clock};
};

// What a query button prints, and its result.
std::string queryLines(DriveLink& link, std::uint8_t code) {
  StringOut lines;
  const ResultCode r = RunQueryButton(link, lines, code, {}, [](ResultCode) {});
  return "result " + std::to_string(r) + "\n" + lines.text();
}

TEST(AdapterDrive, DocumentsAndEveryQueryMatchTheDirectLine) {
  TwoLines t;
  // The documents go through the board: frames of a kilobyte window travel in 17 packets.
  testing::SignalCounter signals;
  DocumentContext ctx{t.adapter, t.log, signals.signal()};
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok)
      << t.log.text();
  ShiftReport shift;
  ASSERT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::Ok);
  ReceiptDocument receipt;
  ReceiptReport report;
  ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
  for (int i = 1; i <= 12; ++i)
    ASSERT_EQ(AddReceiptData(receipt, [i](TlvWriter& w) { return testing::item_tlv(w, i, 10000, 120); }),
              rc::Ok);
  ASSERT_EQ(CloseReceipt(
                ctx, receipt, [](TlvWriter& w) { return testing::receipt_closing_tlv(w, 120000); },
                today_at(10, 5), 1, 120000, report),
            rc::Ok)
      << t.log.text();
  EXPECT_EQ(report.fd, 3u);

  FnStatus s;
  ASSERT_EQ(ReqStatus(t.direct, s), rc::Ok);
  EXPECT_EQ(s.last_fd, 3u) << "the direct line sees what the board carried";

  EXPECT_EQ(queryLines(t.adapter, 0x30).substr(0, 9), "result 0\n");
  for (const QueryButton& b : QueryButtons()) {
    SCOPED_TRACE(string_printf("%02Xh", b.code));
    EXPECT_EQ(queryLines(t.adapter, b.code), queryLines(t.direct, b.code));
  }
  // The receipt read back from the archive, byte for byte.
  for (std::uint32_t fd = 1; fd <= 3; ++fd) {
    std::uint8_t viaBoard[kReqDocExMax], viaLine[kReqDocExMax];
    std::size_t n1 = 0, n2 = 0;
    ASSERT_EQ(ReqDocEx(t.adapter, fd, viaBoard, sizeof viaBoard, n1), rc::Ok) << fd;
    ASSERT_EQ(ReqDocEx(t.direct, fd, viaLine, sizeof viaLine, n2), rc::Ok) << fd;
    EXPECT_EQ(std::vector<std::uint8_t>(viaBoard, viaBoard + n1),
              std::vector<std::uint8_t>(viaLine, viaLine + n2));
  }
}

TEST(AdapterDrive, DriveRefusalsKeepTheDrivesStatus) {
  TwoLines t;
  DocumentContext ctx{t.adapter, t.log, {}};
  ShiftReport shift;
  EXPECT_EQ(OpenShift(ctx, today_at(9, 0), nullptr, shift), rc::DriveError);
  EXPECT_EQ(t.adapter.lastStatus().get(StatusSlot::Current).status, 0x02);
}

// The board's faults as the utility meets them, each on a fresh board; the next command works.
TEST(AdapterDrive, BoardFaultsGiveTheAdaptersCodes) {
  struct Case {
    const char* name;
    std::uint32_t sim::AdapterFaults::*fault;
    ResultCode expected;
  };
  const Case cases[] = {
      {"wrong sequence", &sim::AdapterFaults::wrong_sequence, rc::AdapterProtocol},
      {"bad packet CRC", &sim::AdapterFaults::bad_crc, rc::AdapterProtocol},
      {"status 2", &sim::AdapterFaults::status2, rc::AdapterNoAnswer},
      {"status 3", &sim::AdapterFaults::status3, rc::AdapterError},
      {"status 3 with length 2", &sim::AdapterFaults::status3_short, rc::AdapterProtocol},
      {"noise before the answer", &sim::AdapterFaults::garbage, rc::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DriveIdentity id;
    const std::int64_t now = std::time(nullptr);
    sim::WallClock wall = [now] { return now; };
    sim::VirtualDrive drive(sim::VirtualDrive::factory_state(id, wall()), wall);
    sim::DriveFront front(drive, {});
    sim::AdapterConfig config;
    config.faults.*c.fault = 2;  // answer 1 is the information
    sim::AdapterBoard board(config, [&](std::span<const std::uint8_t> f, std::uint32_t n) {
      sim::AdapterBoard::DriveAnswer a;
      for (auto& o : front.feed(f, n)) a.bytes = o.bytes;
      return a;
    });
    StringOut log;
    fnstand::testing::FakeClock clock;
    DriveLink link(log, clock);
    link.setLink(std::make_unique<AdapterLink>(log, std::make_unique<sim::BoardPort>(board, clock)));
    ASSERT_EQ(link.open(), rc::Ok);
    FnStatus s;
    EXPECT_EQ(ReqStatus(link, s), c.expected) << log.text();
    EXPECT_EQ(ReqStatus(link, s), rc::Ok) << log.text();
    EXPECT_STREQ(s.factory, "9999000000000001");
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The status lines the button prints to the log (stderr), from the first to the end.
std::string statusLines(const testing::CliRun& run) {
  const std::size_t at = run.err.find(utf8_from_cp1251("состояние ФН:"_cpv));
  return at == std::string::npos ? std::string() : run.err.substr(at);
}

// fnstand-cli's "30h - Запрос статуса ФН" to `port`, with the board chosen or not.
testing::CliRun statusButton(const std::string& port, bool board, const testing::TempDir& dir) {
  return testing::cli(
      {"--port", port, "press", "--set", std::string("CheckBoxAdapter=") + (board ? "1" : "0"),
       utf8_from_cp1251(kStatusButton)},
      false, dir.file(""));
}

// One drive served by fnsim; one board relaying to it, one board with the drive's state of its
// own after the first is gone: every way prints the same status lines.
TEST(AdapterPty, StatusLinesMatchTheDirectLine) {
  testing::TempDir dir("adapter-pty");
  testing::FnsimProcess drive, board;
  ASSERT_TRUE(drive.start(dir.file("drive.state"), dir.file("fn")));
  ASSERT_TRUE(board.startAdapter(dir.file("board"), {"--drive", dir.file("fn"), "--packet-size", "16"}));

  const testing::CliRun direct = statusButton(dir.file("fn"), false, dir);
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_NE(statusLines(direct).find(utf8_from_cp1251("Номер ФН:"_cpv)), std::string::npos) << direct.err;
  const testing::CliRun relayed = statusButton(dir.file("board"), true, dir);
  ASSERT_EQ(relayed.status, 0) << relayed.err << readFile(dir.file("board.log"));
  EXPECT_EQ(statusLines(relayed), statusLines(direct));
  EXPECT_NE(relayed.err.find("Adapter connect..."), std::string::npos) << relayed.err;
  EXPECT_NE(relayed.err.find(utf8_from_cp1251("Размер буфера:      16"_cpv)), std::string::npos)
      << relayed.err;

  // The board's port is no drive: connecting to it as one fails, and so does the converse.
  EXPECT_EQ(statusButton(dir.file("board"), false, dir).status, 1);
  const testing::CliRun wrongWay = statusButton(dir.file("fn"), true, dir);
  EXPECT_EQ(wrongWay.status, 1);
  EXPECT_NE(wrongWay.err.find("Error 1500"), std::string::npos) << wrongWay.err;

  board.stop();
  drive.stop();
  ASSERT_TRUE(board.startAdapter(dir.file("board"), {"--state", dir.file("drive.state"), "--split-at", "3"}));
  const testing::CliRun own = statusButton(dir.file("board"), true, dir);
  ASSERT_EQ(own.status, 0) << own.err << readFile(dir.file("board.log"));
  EXPECT_EQ(statusLines(own), statusLines(direct));
}

// The board's answers cut at any byte, or led by noise, on a real line: the same lines; a fault
// the utility must refuse fails the connection with its code.
TEST(AdapterPty, FaultsOnTheLine) {
  testing::TempDir dir("adapter-faults");
  testing::FnsimProcess drive, board;
  ASSERT_TRUE(drive.start(dir.file("drive.state"), dir.file("fn")));
  const testing::CliRun direct = statusButton(dir.file("fn"), false, dir);
  ASSERT_EQ(direct.status, 0) << direct.err;
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string line;  // in the log
  };
  const Case cases[] = {
      {{"--split-at", "1"}, 0, ""},        // inside the marker
      {{"--split-at", "5"}, 0, ""},        // inside the length
      {{"--split-at", "40"}, 0, ""},       // inside the data
      {{"--garbage-before", "2"}, 0, ""},  // the first drive answer
      {{"--wrong-sequence", "1"}, 1, "Error 1501"},
      {{"--status3-short", "1"}, 1, "Error 1501"},
      {{"--status3-answer", "1"}, 1, "Error 1506"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    std::vector<std::string> options = {"--drive", dir.file("fn")};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(board.startAdapter(dir.file("board"), options));
    const testing::CliRun run = statusButton(dir.file("board"), true, dir);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(statusLines(run), statusLines(direct));
    } else {
      EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    }
    board.stop();
  }
}

TEST(AdapterPty, PrinterBytesReachThePrinterLog) {
  testing::TempDir dir("adapter-printer");
  testing::FnsimProcess board;
  const std::string printerLog = dir.file("printer.bin");
  ASSERT_TRUE(board.startAdapter(dir.file("board"), {"--state", dir.file("drive.state"), "--printer-log",
                                                     printerLog, "--packet-size", "8"}));
  const testing::CliRun run = testing::cli(
      {"--port", dir.file("board"), "press", "--set", "CheckBoxAdapter=1", "--set",
       "MemoPrnCmd=1b 40 0a\n12 54", utf8_from_cp1251(kRunButton), utf8_from_cp1251(kTextButton)},
      false, dir.file(""));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string expected = std::string("\x1b\x40\x0a\x12\x54") + std::string(kTestText) + "\r\n";
  // The board writes each packet as it comes; the run is over once the process has answered
  // the last command, so one more round trip makes sure the printer bytes have been handled.
  EXPECT_EQ(statusButton(dir.file("board"), true, dir).status, 0);
  EXPECT_EQ(readFile(printerLog), expected);
}

}  // namespace
}  // namespace fnstand

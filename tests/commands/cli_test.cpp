// fnstand-cli query and raw against fnsim over a pty: the button's lines on stdout as UTF-8,
// the frames and the report lines for a failure in the log on stderr, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/fnsim_process.h"
#include "support/cli_run.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;

class Cli : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& options = {}) {
    ASSERT_TRUE(sim.start(dir.file("drive.state"), dir.file("link"), options));
  }
  CliRun query(const std::string& code) { return cli({"--port", sim.link(), "query", code}); }

  testing::TempDir dir{"cli"};
  testing::FnsimProcess sim;
};

TEST_F(Cli, QueryPrintsTheButtonsLines) {
  start({"--factory-number", "9999000000000123"});
  const CliRun status = query("30h");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out.rfind("\nсостояние ФН:                               0x01\n", 0), 0u) << status.out;
  EXPECT_NE(status.out.find("Номер ФН:                                   9999000000000123\n"),
            std::string::npos);
  EXPECT_EQ(status.out.find("MsgSend"), std::string::npos);  // frames go to the log
  EXPECT_NE(status.err.find("MsgSend mst 4 len 1 cmd 30 \n"), std::string::npos) << status.err;

  const CliRun factory = query("31");
  EXPECT_EQ(factory.status, 0);
  EXPECT_EQ(factory.out, "\nЗаводской номер ФН: 9999000000000123\n");
}

TEST_F(Cli, QueryFailurePrintsTheReportAndFails) {
  start({"--max-ffd", "1.05"});
  const CliRun reg = query("7Eh");  // not registered
  EXPECT_NE(reg.status, 0);
  EXPECT_EQ(reg.out, "");
  EXPECT_NE(reg.err.find("\nError 345  ДАННЫХ НЕТ\n"), std::string::npos) << reg.err;
  const CliRun format = query("3Ah");  // unknown to a format 1.05 drive
  EXPECT_NE(format.status, 0);
  EXPECT_EQ(format.out, "");
  EXPECT_NE(format.err.find("\nError 453  ОШИБКА ФН\nFisk Err: 0x01 Неизвестная команда\n"),
            std::string::npos)
      << format.err;
}

TEST_F(Cli, RawPrintsBothFrames) {
  start();
  const CliRun status = cli({"--port", sim.link(), "raw", "30h"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out.rfind(
                "Fisk Cmd: ------------------------ Req Status\nMsgSend mst 4 len 1 cmd 30 \nIn [0]\n", 0),
            0u)
      << status.out;
  EXPECT_NE(status.out.find("MsgResponse mst 4 len 31 ack 0 \nOut [30] 01 00 00 00"), std::string::npos)
      << status.out;

  // A refused command: both frames, then the report in the log; the data bytes went out as given.
  const CliRun shift = cli({"--port", sim.link(), "raw", "11", "18 0c 12 0a 05"});
  EXPECT_NE(shift.status, 0);
  EXPECT_NE(shift.out.find("In [5] 18 0c 12 0a 05\n"), std::string::npos) << shift.out;
  EXPECT_EQ(shift.err, "Error 453  ОШИБКА ФН\nFisk Err: 0x02 Неверное состояние ФН\n");
}

TEST_F(Cli, RawsFramesAndItsReportKeepToTheirOwnLinesOnOneTerminal) {
  // The CRC mismatch text has no line end of its own; the report goes to the other stream.
  start({"--bad-crc-answer", "1"});
  const CliRun raw = cli({"--port", sim.link(), "raw", "30h"}, true);
  EXPECT_EQ(raw.status, 1);
  const std::size_t crc = raw.out.find("\nerr crc ");
  ASSERT_NE(crc, std::string::npos) << raw.out;
  const std::size_t end = raw.out.find('\n', crc + 1);
  ASSERT_NE(end, std::string::npos) << raw.out;
  EXPECT_EQ(end - crc, std::string("\nerr crc 0000 0000").size()) << raw.out;
  EXPECT_EQ(raw.out.substr(end + 1), "Error 452  ОШИБКА CRC ФН\n") << raw.out;
}

TEST_F(Cli, RawRefusesDataThatNoFrameCanCarry) {
  start();
  // 65535 data bytes: one more than the 16-bit length field counts. Given in two pieces, as an
  // argument is limited to 128 KiB.
  const CliRun big =
      cli({"--port", sim.link(), "raw", "07h", std::string(2 * 32768, 'a'), std::string(2 * 32767, 'b')});
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.out.find("MsgSend cmd 7: frame of 65541 bytes does not fit the link\n"), std::string::npos)
      << big.out.substr(0, 400);
  EXPECT_EQ(big.err, "Error 475  ОШИБКА ПАРАМЕТРОВ ФН\n");
  EXPECT_EQ(big.out.find("MsgSend mst"), std::string::npos);  // nothing was sent
}

TEST_F(Cli, DateArgumentsAreDaysTheCalendarHas) {
  start();
  struct Row {
    const char* text;
    const char* request;  // the 3Bh request data when the date is taken, else nullptr
  } rows[] = {
      {"2026-12-18T10:05", "In [5] 1a 0c 12 0a 05"},
      {"2026-12-18 10:05", "In [5] 1a 0c 12 0a 05"},
      {"2024-02-29T23:59", "In [5] 18 02 1d 17 3b"},  // a leap year
      {"2000-02-29T00:00", "In [5] 00 02 1d 00 00"},  // divisible by 400
      {"2026-13-45T99:99", nullptr},
      {"2026-00-10T10:00", nullptr},
      {"2026-02-29T10:00", nullptr},
      {"2100-02-29T10:00", nullptr},  // divisible by 100 only
      {"2026-04-31T10:00", nullptr},
      {"2026-04-00T10:00", nullptr},
      {"2026-04-30T24:00", nullptr},
      {"2026-04-30T23:60", nullptr},
      {"1999-12-31T23:59", nullptr},
      {"2256-01-01T00:00", nullptr},
      {"2026-4-30T10:00", nullptr},
      {"2026-04-30T10:00x", nullptr},
      {"2026-04-30T+1:00", nullptr},
  };
  for (const Row& row : rows) {
    const CliRun run = cli({"--port", sim.link(), "query", "3Bh", row.text});
    if (row.request) {
      EXPECT_EQ(run.status, 0) << row.text << "\n" << run.err;
      EXPECT_NE(run.err.find(std::string(row.request) + "\n"), std::string::npos) << row.text << "\n"
                                                                                  << run.err;
    } else {
      EXPECT_EQ(run.status, 2) << row.text;
      EXPECT_NE(run.err.find("bad date"), std::string::npos) << row.text << "\n" << run.err;
      EXPECT_EQ(run.err.find("MsgSend"), std::string::npos) << row.text << ": nothing goes to the drive";
    }
  }
}

// HOST:PORT is checked as the server tabs' fields are, before anything is opened: a refused
// address is a usage error (2) that names the problem; an accepted one gets as far as the
// missing --port (1).
TEST(CliArguments, ServerAddressesAreCheckedAsTheServerTabsAre) {
  struct Row {
    std::string address;
    const char* problem;  // nullptr: accepted
  };
  const Row rows[] = {
      {"127.0.0.1:7902", nullptr},
      {"ofd.example:7902", nullptr},
      {"1.2.3:7902", nullptr},  // three groups: a host name
      {"127.0.0.1:65535", nullptr},
      {"256.0.0.1:7902", "Октет 1 IP адреса \"256\" вне диапазона 0-255"},
      {"127.0.0.1:0", "Порт \"0\" вне диапазона 1-65535"},
      {"127.0.0.1:65536", "вне диапазона 1-65535"},
      {"127.0.0.1:x", "вне диапазона 1-65535"},
      {":7902", "HOST:PORT expected"},
      {"ofd.example", "HOST:PORT expected"},
      {std::string(300, 'a') + ":7902", "Слишком длинное имя сервера, символов: 300"},
  };
  for (const Row& row : rows) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ping", "ism", "--ism", row.address},
          {"exchange", "--ofd", row.address},
          {"keys-update", "--okp", row.address}}) {
      const CliRun run = cli(args);
      SCOPED_TRACE(args[0] + " " + row.address);
      if (row.problem) {
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(row.problem), std::string::npos) << run.err;
      } else {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("--port PATH is needed"), std::string::npos) << run.err;
      }
    }
  }
}

// The drive answers 30h after the 3 s time-out: the run that timed out drops the late answer,
// and the next run does not decode it as its own.
TEST_F(Cli, LateAnswerIsNotTakenByTheNextRun) {
  start({"--factory-number", "9999000000000123", "--delay", "3500:30"});
  const CliRun late = query("30h");
  EXPECT_NE(late.status, 0);
  EXPECT_EQ(late.out, "");
  EXPECT_NE(late.err.find("Error 450  ФН НЕИСПРАВЕН\n"), std::string::npos) << late.err;
  const CliRun next = query("31");
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(next.out, "\nЗаводской номер ФН: 9999000000000123\n");
}

// A --port that is no serial line: the message gives the system's reason and what the path is.
TEST_F(Cli, PortThatIsNoSerialLineSaysWhy) {
  const std::string regular = dir.file("regular");
  std::ofstream(regular) << "not a tty\n";
  const std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  struct Row {
    std::string path;
    std::string reason;
  } rows[] = {
      {dir.file("missing"), "No such file or directory"},
      {regular, "Inappropriate ioctl for device (" + regular + " is a regular file, not a serial port)"},
      {folder, "Is a directory"},
      {"/dev/null",
       "Inappropriate ioctl for device (/dev/null is a character device that is not a terminal, not a serial "
       "port)"},
  };
  for (const Row& row : rows) {
    const testing::CliRun run = testing::cli({"--port", row.path, "query", "30h"});
    EXPECT_NE(run.status, 0) << row.path;
    EXPECT_NE(run.err.find(": cannot open " + row.path + ": " + row.reason + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "") << row.path;
    EXPECT_NE(run.err.find("Error 450  ФН НЕИСПРАВЕН\n"), std::string::npos) << row.path << "\n" << run.err;
  }
}

TEST_F(Cli, BadArguments) {
  start();
  struct Row {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      {"not a query", {"--port", sim.link(), "query", "11h"}},
      {"not hex", {"--port", sim.link(), "query", "zz"}},
      {"no code", {"--port", sim.link(), "query"}},
      {"odd hex digits", {"--port", sim.link(), "raw", "30", "123"}},
      {"no port", {"query", "30h"}},
      {"port that does not exist", {"--port", dir.file("nowhere"), "query", "30h"}},
  };
  for (const Row& row : rows) EXPECT_NE(cli(row.args).status, 0) << row.name;
}

}  // namespace
}  // namespace fnstand

// fnstand-cli exchange, read-message, ping and keys-update against fnsim on a pty and the
// loopback test servers of this process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/fnsim_process.h"
#include "exchange_bench.h"
#include "output/capture.h"
#include "support/cli_run.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;
using testing::DriveKind;
using testing::ExchangeBench;

std::string utf8(std::string_view cp1251) {
  return utf8_from_cp1251(cp1251);
}

std::string at(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An exchange captured: the drive's frames and the OFD's packets with its address, traced as
// the log showed them; and, where tshark is installed, decoded by the dissector (frames with
// their CRC checked, the transport and message headers, the document's tags by name).
TEST(ExchangeCli, CaptureOfAnExchangeForTraceAndTheDissector) {
  ExchangeBench b(DriveKind::Pty);
  b.registerAndOpenShift();
  b.receipt();
  b.link.close();
  testing::TempDir dir("exchange-capture");
  const std::string path = dir.file("exchange.pcapng");
  const CliRun run = cli({"--port", b.ptyPath(), "--capture", path, "exchange", "--ofd", at(b.ofd.port()),
                          "--until-empty", "--timeout", "60"});
  ASSERT_EQ(run.status, 0) << run.err;

  std::ifstream in(path, std::ios::binary);
  std::ostringstream file;
  file << in.rdbuf();
  const std::string bytes = file.str();
  std::vector<CaptureRecord> records;
  std::string error;
  ASSERT_EQ(readCapture(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), records, error),
            rc::Ok)
      << error;
  std::size_t toServer = 0, fromServer = 0, frames = 0;
  for (const CaptureRecord& r : records) {
    if (r.linkType == kCaptureLinkDrive) {
      ++frames;
      continue;
    }
    EXPECT_EQ(r.peer, at(b.ofd.port()));
    if (r.direction == CaptureDirection::Out) {
      // Every packet to the OFD begins with its transport header.
      if (toServer++ == 0) {
        ASSERT_GE(r.bytes.size(), 30u);
        EXPECT_EQ(r.bytes[0], 0x2A);
        EXPECT_EQ(r.bytes[3], 0x0A);
      }
    } else {
      ++fromServer;
    }
  }
  EXPECT_GE(toServer, 3u);    // three documents
  EXPECT_GE(fromServer, 6u);  // each answer's header and body
  EXPECT_GT(frames, 20u);

  // trace prints the captured lines in the log's order.
  const CliRun trace = cli({"trace", path});
  ASSERT_EQ(trace.status, 0) << trace.err;
  const std::vector<std::string> logged = lines(run.err);
  std::size_t at_line = 0;
  for (const std::string& line : lines(trace.out)) {
    while (at_line < logged.size() && logged[at_line] != line) ++at_line;
    ASSERT_LT(at_line, logged.size()) << "not in the log, or out of order: " << line;
    ++at_line;
  }

  const char* tshark = "/usr/bin/tshark";
  if (!std::filesystem::exists(tshark)) GTEST_SKIP() << "tshark is not installed: the dissector is not run";
  const CliRun decoded = testing::runProgram(
      tshark, {"-n", "-X", std::string("lua_script:") + FNSTAND_SOURCE_DIR + "/contrib/wireshark/fnstand.lua",
               "-r", path, "-V"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string& v = decoded.out;
  for (const char* expected :
       {"fnstand drive frame", "Command: 0x30", "Transport: serial (0)", "CRC correct: True",
        "fnstand server packet", "Transport header (OFD)", "Signature: 0x2a08410a", "Message header",
        "Message type: 0xa5", "1048 наименование пользователя: \"ООО Ромашка\""}) {
    EXPECT_NE(v.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(v.find("1040 порядковый номер фискального документа: 1\n"), std::string::npos);
  EXPECT_EQ(v.find("CRC correct: False"), std::string::npos);
  EXPECT_EQ(v.find("Malformed"), std::string::npos);
  EXPECT_EQ(decoded.err.find("Lua"), std::string::npos) << decoded.err;
}

TEST(ExchangeCli, ReadMessageThenExchangeUntilEmpty) {
  ExchangeBench b(DriveKind::Pty);
  const std::string port = b.ptyPath();
  b.link.close();
  const CliRun none = cli({"--port", port, "read-message"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find(utf8("Нет сообщения в ФН для ОФД!\n"_cpv)), std::string::npos) << none.out;

  ASSERT_EQ(b.link.open(), rc::Ok);
  b.registerAndOpenShift();
  b.receipt();
  b.link.close();
  const CliRun read = cli({"--port", port, "read-message"});
  EXPECT_EQ(read.status, 0);
  EXPECT_NE(read.out.find(utf8("Заголовок сообщения:"_cpv)), std::string::npos) << read.out;

  const CliRun run =
      cli({"--port", port, "exchange", "--ofd", at(b.ofd.port()), "--until-empty", "--timeout", "60"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ofdQueue 0 notificationQueue 0 lastError 0\n") << run.out;
  EXPECT_NE(run.err.find(utf8("Отправка сообщения в ОФД:\n"_cpv)), std::string::npos);
  EXPECT_TRUE(b.everyDocumentArrived(3));
  ASSERT_EQ(b.link.open(), rc::Ok);
  EXPECT_TRUE(b.allConfirmed(3));
  EXPECT_EQ(b.unsent(), 0u);
  b.link.close();

  // Unreachable: the time-out ends it with the failure.
  sim::servers::OfdServer gone;
  std::string error;
  ASSERT_TRUE(gone.start(error)) << error;
  const std::uint16_t closed = gone.port();
  gone.stop();
  ASSERT_EQ(b.link.open(), rc::Ok);
  b.receipt();
  b.link.close();
  const CliRun failed =
      cli({"--port", port, "exchange", "--ofd", at(closed), "--until-empty", "--timeout", "3"});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.out.find("ofdQueue 1 "), std::string::npos) << failed.out;
  // The refused connection is named although the exchange limit had not passed yet.
  EXPECT_NE(failed.out.find("lastError 433\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("last error 433 "), std::string::npos) << failed.out;
}

// --until-empty succeeds only on the drive's own word, read afresh after the last transfer: a
// status query that fails or is refused is no empty queue, and a queue with no server to go to
// is said at once.
TEST(ExchangeCli, UntilEmptyNeedsTheDriveToReportBothQueuesEmpty) {
  struct Row {
    const char* name;
    std::vector<std::string> faults;  // fnsim's test options
    bool ofd;                         // --ofd given
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"20h refused", {"--force-status", "20:01"}, true, {"20h GetMsgStatus, status 01h", "last error 453 "}},
      {"20h refused with another status",
       {"--force-status", "20:02"},
       true,
       {"20h GetMsgStatus, status 02h"}},
      // Which command is named depends on where the line gave up; that it is a line failure does not.
      {"every answer late", {"--delay", "3500"}, true, {"last error 450 ", "Get"}},
      {"no server given", {}, false, {"3 document(s) wait for the OFD and no --ofd was given\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExchangeBench b(DriveKind::Pty);
    b.registerAndOpenShift();
    b.receipt();
    ASSERT_TRUE(b.restartFnsim(row.faults));
    std::vector<std::string> args = {"--port", b.ptyPath(), "exchange", "--until-empty", "--timeout", "8"};
    if (row.ofd) args.insert(args.end(), {"--ofd", at(b.ofd.port())});
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 1) << run.out;
    if (row.ofd) {
      EXPECT_EQ(run.out.find("lastError 0\n"), std::string::npos) << run.out;
    }
    for (const std::string& text : row.expected) EXPECT_NE(run.out.find(text), std::string::npos) << run.out;
    EXPECT_TRUE(b.received().empty()) << "nothing reached the OFD";
    ASSERT_TRUE(b.restartFnsim({}));
    ASSERT_EQ(b.link.open(), rc::Ok);
    EXPECT_EQ(b.unsent(), 3u) << "every document still waits";
  }
}

TEST(ExchangeCli, PingAndKeysUpdate) {
  ExchangeBench b(DriveKind::Pty);
  b.link.close();
  const std::string port = b.ptyPath();
  sim::servers::IsmServer ism;
  sim::servers::OkpConfig rounds;
  rounds.results = {1, 0};
  sim::servers::OkpServer okp(rounds);
  std::string error;
  ASSERT_TRUE(ism.start(error)) << error;
  ASSERT_TRUE(okp.start(error)) << error;

  for (const char* kind : {"ism", "ofd"}) {
    SCOPED_TRACE(kind);
    const CliRun ping = cli({"--port", port, "ping", kind, "--ism", at(ism.port())});
    EXPECT_EQ(ping.status, 0) << ping.err;
    EXPECT_NE(ping.out.find(utf8("ОТВЕТ ОТ СЕРВЕРА ПОЛУЧЕН!\n"_cpv)), std::string::npos) << ping.out;
    EXPECT_NE(ping.out.find(utf8("Время ответа "_cpv)), std::string::npos);
  }
  EXPECT_TRUE(ism.wait_received(2, std::chrono::seconds(10)));
  const CliRun refused = cli({"--port", port, "ping", "ism", "--ism", at(okp.port() == 1 ? 2 : 1)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find(utf8("НЕТ ОТВЕТА ОТ СЕРВЕРА\n"_cpv)), std::string::npos) << refused.out;
  EXPECT_EQ(cli({"--port", port, "ping", "nowhere"}).status, 2);

  const CliRun keys = cli({"--port", port, "keys-update", "--okp", at(okp.port())});
  EXPECT_EQ(keys.status, 0) << keys.err;
  EXPECT_EQ(testing::count_of(keys.err, utf8("Запрос в ОКП отправлен успешно\n"_cpv)), 2u) << keys.err;
}

}  // namespace
}  // namespace fnstand

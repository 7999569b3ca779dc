// fnstand-cli press against fnsim over a pty: the window's handlers without a screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"

namespace fnstand {
namespace {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs fnstand-cli in `dir` (its working folder holds the settings pointer) with no ports of the
// environment; stdout and stderr are collected apart.
CliRun cli(const std::string& dir, std::vector<std::string> args) {
  CliRun run;
  const std::string program = std::string(FNSTAND_BINARY_DIR) + "/cli/fnstand-cli";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir + "/press.out", err = dir + "/press.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> env = {"FNSTAND_PORTS=", "TZ=UTC", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int e = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return run;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

class Press : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        sim.start(dir.file("drive.state"), dir.file("link"), {"--factory-number", "9999000000000321"}));
  }
  CliRun press(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.link()});
    return cli(dir.file(""), args);
  }

  testing::TempDir dir{"press"};
  testing::FnsimProcess sim;
};

TEST_F(Press, ConnectsAndPressesByCaptionAndByName) {
  const CliRun run = press({"press", "30h - Запрос статуса ФН", "Button31hClick"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The log pane: the connection's own frames first, then each button's lines in order.
  const auto connect = run.err.find("-----BTD_Init-----");
  const auto status = run.err.find("Номер ФН:                                   9999000000000321\n");
  const auto factory = run.err.find("Заводской номер ФН: 9999000000000321\n");
  ASSERT_NE(connect, std::string::npos) << run.err;
  ASSERT_NE(status, std::string::npos) << run.err;
  ASSERT_NE(factory, std::string::npos) << run.err;
  EXPECT_LT(connect, status);
  EXPECT_LT(status, factory);
}

TEST_F(Press, QuietLeavesTheFramesOutOfTheLogPane) {
  const CliRun plain = press({"press", "Button31hClick"});
  const CliRun quiet = press({"--quiet", "press", "Button31hClick"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  for (const char* frame :
       {"Fisk Cmd: ", "MsgSend mst ", "\nIn [", "wait read ", "MsgResponse mst ", "\nOut ["}) {
    EXPECT_NE(plain.err.find(frame), std::string::npos) << frame;
    EXPECT_EQ(quiet.err.find(frame), std::string::npos) << frame << "\n" << quiet.err;
  }
  // The rest of the log is there: the connection's lines and the button's.
  for (const char* line : {"-----BTD_Init-----\n", "Заводской номер ФН: 9999000000000321\n"})
    EXPECT_NE(quiet.err.find(line), std::string::npos) << line << "\n" << quiet.err;
  EXPECT_EQ(quiet.out, plain.out);
}

TEST_F(Press, RefusesWhatItCannotDo) {
  ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0644), 0);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Row rows[] = {
      {"unknown button", {"press", "NoSuchButtonClick"}, 2, "no button NoSuchButtonClick"},
      {"caption of several buttons", {"press", "Очистить"}, 2, "no button Очистить"},
      {"unknown control", {"--set", "EditNoSuch=1", "press", "Button30hClick"}, 2, "cannot set EditNoSuch"},
      {"value out of limits",
       {"--set", "CSpinEditWidth=99", "press", "Button30hClick"},
       2,
       "cannot set CSpinEditWidth"},
      {"no button", {"press"}, 2, "press BUTTON"},
      {"settings file that is a FIFO",
       {"--settings", dir.file("fifo.ini"), "press", "Button30hClick"},
       2,
       "fifo.ini is a FIFO, not a regular file"},
  };
  for (const Row& row : rows) {
    const CliRun run = press(row.args);
    EXPECT_EQ(run.status, row.status) << row.name;
    EXPECT_NE(run.err.find(row.err), std::string::npos) << row.name << ": " << run.err;
  }
}

// Connecting writes the port and adapter keys into the --settings file and leaves every other
// byte of it, UTF-8 text outside cp1251 included.
TEST_F(Press, ConnectingKeepsTheRestOfTheSettingsFile) {
  const std::string head = "; комментарий 日本語 € ‰\n[SETTING]\nPort=";
  const std::string tail = "\nAdapter=0\n[Other]\nname=Grüße 漢字\n";
  std::ofstream(dir.file("u.ini"), std::ios::binary) << head << "1\n[Other]\nname=Grüße 漢字\n";
  const CliRun run = press({"--settings", dir.file("u.ini"), "press", "Button30hClick"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string after = readFile(dir.file("u.ini"));
  ASSERT_GT(after.size(), head.size() + tail.size()) << after;
  EXPECT_EQ(after.substr(0, head.size()), head) << after;
  EXPECT_EQ(after.substr(after.size() - tail.size()), tail) << after;
  const std::string port = after.substr(head.size(), after.size() - head.size() - tail.size());
  EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << after;
}

TEST_F(Press, WrongPortFailsWithTheConnectionBox) {
  const CliRun run = cli(dir.file(""), {"--port", dir.file("no-such-tty"), "press", "Button30hClick"});
  EXPECT_EQ(run.status, 1);
  const auto box = run.err.find("[Ошибка подключения]");
  EXPECT_NE(box, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("состояние ФН:"), std::string::npos);
  // The log lines that led to the box come before it.
  EXPECT_LT(run.err.find("Connection failed: "), box) << run.err;
}

TEST_F(Press, SetsFieldsAndAnswersTheSaveDialog) {
  // --set before connecting, then the settings menu writes them where --file says (.txt -> .ini).
  const std::string chosen = dir.file("saved.txt");
  const CliRun run = press({"--set", "EditPort=7999", "--set", "EditURL_ISM=ИСМ", "--file", chosen, "press",
                            "Сохранить в новом файле"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string ini = readFile(dir.file("saved.ini"));
  EXPECT_NE(ini.find("Port=7999"), std::string::npos) << ini;
  EXPECT_NE(ini.find("URL=\xc8\xd1\xcc"), std::string::npos) << ini;  // cp1251 in the file
  // The next run starts from that file, named by the pointer file beside it, and saves into it.
  const CliRun again =
      cli(dir.file(""), {"--port", sim.link(), "--set", "CheckBoxLog=0", "--set", "EditPort_OKL=26999",
                         "press", "Button30hClick", "MenuSaveToCurrentFileClick"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("состояние ФН:"), std::string::npos) << "logging was switched off";
  const std::string resaved = readFile(dir.file("saved.ini"));
  EXPECT_NE(resaved.find("Port=7999"), std::string::npos) << resaved;
  EXPECT_NE(resaved.find("Port=26999"), std::string::npos) << resaved;
}

// --list needs no drive: one line per handler, name, caption and page apart by tabs; the names
// the README and HACKING use are among them, and each name is listed once.
TEST_F(Press, ListNamesEveryHandlerWithItsCaptionAndPage) {
  const CliRun run = cli(dir.file(""), {"press", "--list"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::set<std::string> names, lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find('\t'), second = line.rfind('\t');
    ASSERT_NE(first, std::string::npos) << line;
    ASSERT_NE(first, second) << line;
    EXPECT_TRUE(names.insert(line.substr(0, first)).second) << "listed twice: " << line;
    lines.insert(line);
  }
  EXPECT_GT(names.size(), 60u);
  for (const char* row : {
           "Button30hClick\t30h - Запрос статуса ФН\tКоманды",
           "Button31hClick\t31h - Запрос номера ФН\tКоманды",
           "Button6hClick\t6h - Отменить документ\tКоманды",
           "Button45hClick\t45h - Запрос ФД\tКоманды/Покомандный запрос ФД",
           "ButtonMaxDocClick\tМаксимальный номер [by name only]\tОтчёты/Фискальные отчёты",
           "ButtonDocsBufferClick\tЗапрос документов  из буфера чеков\tОтчёты/Фискальные отчёты",
           "ButtonPingISMClick\tПинг до ИСМ\tсервер ИСМ",
           "ButtonClearLogClick\tОчистить [by name only]\tЛогирование",
           "CheckBoxConnectOFDClick\t-\tсервер ОФД",
           "ButtonConnectClick\tПодключить\t-",
           "MenuSaveToCurrentFileClick\tСохранить в текущий файл\t-",
       })
    EXPECT_EQ(lines.count(row), 1u) << row << "\n" << run.out;
  EXPECT_EQ(cli(dir.file(""), {"press", "--list", "Button30hClick"}).status, 2);
}

TEST_F(Press, AJobsFailureIsTheExitStatus) {
  // The ISM test packet runs on the worker; nothing listens on the port it is sent to.
  const CliRun run =
      press({"--set", "EditURL_ISM=127.0.0.1", "--set", "EditPort_ISM=1", "press", "Пинг до ИСМ"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("[Ошибка] НЕТ ОТВЕТА ОТ СЕРВЕРА"), std::string::npos) << run.err;
}

// The marking tab's three steps from a terminal: fnsim registered for marked goods, the ISM
// test server on loopback answering with the verdict the test gives the code.
// Registers the drive at `port` at format 1.2 for marked goods, by another client.
void registerForMarkedGoods(const std::string& port) {
  StringOut log;
  DriveLink link{log};
  SerialLinkConfig config;
  config.port = port;
  config.scan.extraPaths = {port};
  link.setLink(makeFnLink(TransportKind::Serial, log, real_clock(), config));
  ASSERT_EQ(link.open(), rc::Ok) << log.text();
  RegistrationEnd end = testing::registration_end(testing::today_at(9, 0));
  end.extra_mode = 0x10;  // marked goods
  DocumentContext ctx{link, log, {}};
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                ctx, 0, 4, end, [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok)
      << log.text();
  link.close();
}

TEST_F(Press, MarkingCodeWalkedThroughTheThreeSteps) {
  ASSERT_NO_FATAL_FAILURE(registerForMarkedGoods(sim.link()));
  // A DataMatrix code with an 88-character crypto tail, the separators as the field writes them.
  std::string tail;
  for (int i = 0; i < 88; ++i) tail += static_cast<char>('A' + i % 26);
  const std::string head = "0104600439931256215'Nx7ld&Ai<*Y";
  const std::string typed = head + "\\u001d91EE10\\u001d92" + tail;
  const std::string scanned = head +
                              "\x1d"
                              "91EE10"
                              "\x1d"
                              "92" +
                              tail;
  const struct {
    const char* name;
    std::uint8_t results;  // 2005
    const char* box;
    const char* tag2106;
  } rows[] = {
      {"positive", 0x0A, "[Результат проверки КМ] ПОЛОЖИТЕЛЬНЫЙ", "(тег 2106) 0x0f"},
      {"negative", 0x08, "[Результат проверки КМ] ОТРИЦАТЕЛЬНЫЙ", "(тег 2106) 0x0d"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    sim::servers::IsmConfig ismConfig;
    ismConfig.per_code[scanned].results = r.results;
    sim::servers::IsmServer ism(ismConfig);
    std::string error;
    ASSERT_TRUE(ism.start(error)) << error;
    const CliRun run =
        press({"--set", "EditCodProd=" + typed, "--set", "EditURL_ISM=127.0.0.1", "--set",
               "EditPort_ISM=" + std::to_string(ism.port()), "press", "Передать и проверить КМ в ФН",
               "Передать и проверить КМ в ИМС", "Принять и сохранить в таблице КМ"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("[Результат проверки КМ] КМ ВАЛИДНЫЙ"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(r.box), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(r.tag2106), std::string::npos) << run.err;
    EXPECT_EQ(ism.received().size(), 1u);
  }
}

// A drive started with a code-check key: step 1 finds a code whose tail was made with that key
// valid and one made with another key fake.
TEST_F(Press, MarkingCodeCheckedAgainstTheDrivesKey) {
  testing::FnsimProcess keyed;
  ASSERT_TRUE(keyed.start(dir.file("keyed.state"), dir.file("keyed-link"), {"--mark-key", "4B3100A5"}));
  ASSERT_NO_FATAL_FAILURE(registerForMarkedGoods(keyed.link()));
  const std::string head = "0104600439931256215'Nx7ld&Ai<*Y";
  const std::string scannedHead = head +
                                  "\x1d"
                                  "91EE10"
                                  "\x1d";
  const std::vector<std::uint8_t> bytes(scannedHead.begin(), scannedHead.end());
  const struct {
    const char* name;
    std::vector<std::uint8_t> key;
    const char* box;
  } rows[] = {
      {"the drive's key", {0x4B, 0x31, 0x00, 0xA5}, "[Результат проверки КМ] КМ ВАЛИДНЫЙ"},
      {"another key", {0x4B, 0x31, 0x00, 0xA6}, "[Результат проверки КМ] КМ ФАЛЬШИВЫЙ"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string typed = head + "\\u001d91EE10\\u001d92" + sim::marking_crypto_tail(r.key, bytes, 44);
    const CliRun run = cli(dir.file(""), {"--port", keyed.link(), "--set", "EditCodProd=" + typed, "press",
                                          "Передать и проверить КМ в ФН"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(r.box), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace fnstand

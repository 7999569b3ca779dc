// fnstand-cli press --script against fnsim on a pty: the lines run in order in one process on
// one connection, fields set between presses, answers and file dialogs taken from the lines;
// a bad line stops the script before anything is pressed, a failed press stops it there, and
// either names the line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "base/cp1251.h"
#include "commands/fnsim_process.h"
#include "support/cli_run.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PressScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("cli-press-script");
    fnsim_ = new testing::FnsimProcess();
    ASSERT_TRUE(fnsim_->start(dir_->file("drive.state"), dir_->file("link")));
  }
  static void TearDownTestSuite() {
    delete fnsim_;
    delete dir_;
  }
  // The script in a file of its own; its path.
  static std::string script(const std::string& name, const std::string& text) {
    const std::string path = dir_->file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // press --script in the test's folder, where the settings file of the run is kept.
  static CliRun run(const std::string& path, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--port", fnsim_->link(), "press", "--script", path};
    args.insert(args.end(), more.begin(), more.end());
    return cli(args, false, dir_->file(""));
  }

  static testing::TempDir* dir_;
  static testing::FnsimProcess* fnsim_;
};

testing::TempDir* PressScript::dir_ = nullptr;
testing::FnsimProcess* PressScript::fnsim_ = nullptr;

TEST_F(PressScript, RunsItsLinesInOrderOnOneConnection) {
  const std::string saved = dir_->file("saved.ini");
  const std::string path = script("run.txt",
                                  "# the status first\n"
                                  "set EditUser=ООО Первый\n"
                                  "press Button30hClick\n"
                                  "\n"
                                  "  no  \n"
                                  "press Сброс ФН\r\n"
                                  "set EditUser=ООО Второй\n"
                                  "file " +
                                      saved +
                                      "\n"
                                      "press MenuSaveToNewFileClick\n"
                                      "yes\n"
                                      "press ButtonResetFNClick\n");
  const CliRun r = run(path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.err, "-----BTD_Init-----"), 1u) << "one connection for the whole script\n" << r.err;
  EXPECT_NE(r.err.find("Номер ФН:"), std::string::npos) << r.err;
  // Each answer where its line put it.
  EXPECT_NE(r.err.find("Вы точно хотите сбросить ФН ? -> no (" + path + ":5)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Вы точно хотите сбросить ФН ? -> yes (" + path + ":10)"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.err, "сбросить ФН ?"), 2u);
  EXPECT_NE(r.err.find("[file dialog] " + saved), std::string::npos) << r.err;
  // The field set between presses was in force when the settings were saved.
  std::string user;
  EXPECT_TRUE(IniFile(saved).read("Param", "FM_TEG_USER", user));
  EXPECT_EQ(user, std::string("ООО Второй"_cpv));
}

TEST_F(PressScript, ABadLineStopsItBeforeAnythingIsPressed) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;  // after "FILE:" unless it starts with "!"
  };
  const Row rows[] = {
      {"unknown line", "press Button30hClick\n# fine\nbogus line\n", "3: unknown line \"bogus line\""},
      {"set without a value", "set EditUser\npress Button30hClick\n", "1: set needs CONTROL=VALUE"},
      {"press without a button", "press Button30hClick\npress   \n", "2: press needs a button"},
      {"yes with more", "yes please\npress Button30hClick\n", "1: yes takes nothing after it"},
      {"file without a path", "file\npress Button30hClick\n", "1: file needs a path"},
      {"unknown button", "press Button30hClick\n\n\npress NoSuchButton\n", "4: no button NoSuchButton"},
      {"unknown field", "press Button30hClick\nset NoSuchField=1\npress Button30hClick\n",
       "2: no field NoSuchField"},
      {"no press at all", "# nothing\nset EditUser=x\n", " no press line"},
      {"binary bytes", std::string("press Button30hClick\n\x01\x00\x02\n", 24), "2: a NUL byte"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = script("bad.txt", row.text);
    const CliRun r = run(path);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(path + ":" + row.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("BTD_Init"), std::string::npos) << "connected before the script was read whole";
  }
  const CliRun missing = run(dir_->file("no-such-script"));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no-such-script: "), std::string::npos) << missing.err;
  const CliRun folder = run(dir_->file(""));
  EXPECT_EQ(folder.status, 2);
  EXPECT_NE(folder.err.find("a directory, not a regular file"), std::string::npos) << folder.err;
  const CliRun both = run(script("ok.txt", "press Button30hClick\n"), {"Button30hClick"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("press --script takes its buttons from the file"), std::string::npos) << both.err;
}

// A drive that is not registered cannot close a shift: the script stops at that line, and the
// status query after it never runs.
TEST_F(PressScript, AFailedPressStopsItAtItsLine) {
  const std::string path = script("stops.txt", "press Закрыть смену\npress Button30hClick\n");
  const CliRun r = run(path);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(path + ":1: Закрыть смену failed; the script stops here"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Номер ФН:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fnstand

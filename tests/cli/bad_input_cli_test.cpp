// Bad input at every door of fnstand-cli: files to trace, ports, settings files and arguments
// that are wrong in every way a user manages. Each ends in a clear message and a non-zero exit
// (never a crash, a hang or a quiet success), and a file the run was given stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "base/file_io.h"
#include "commands/fnsim_process.h"
#include "support/cli_run.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;

void put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string bytesOf(const std::string& path) {
  std::string bytes;
  EXPECT_EQ(readWholeFile(path, bytes), rc::Ok) << path;
  return bytes;
}

std::string randomBytes(std::size_t n) {
  std::mt19937 random(20261218);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A settings file that is text, though an odd one.
const std::string kSettings = "[Param]\r\nFM_TEG_USER=first\r\n";

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("cli-bad-input");
    fnsim_ = new testing::FnsimProcess();
    ASSERT_TRUE(fnsim_->start(dir_->file("drive.state"), dir_->file("link")));
  }
  static void TearDownTestSuite() {
    delete fnsim_;
    delete dir_;
  }
  static std::string file(const std::string& name) { return dir_->file(name); }
  static std::string link() { return fnsim_->link(); }

  static testing::TempDir* dir_;
  static testing::FnsimProcess* fnsim_;
};

testing::TempDir* BadInput::dir_ = nullptr;
testing::FnsimProcess* BadInput::fnsim_ = nullptr;

TEST_F(BadInput, EveryDoorSaysWhatIsWrongAndExitsNonZero) {
  struct Row {
    const char* name;
    // Makes what the row needs in the folder; the arguments to run.
    std::function<std::vector<std::string>()> make;
    int status;
    const char* message;      // on stderr, UTF-8
    const char* kept = "";    // a file that must hold the same bytes after the run
    bool skipAsRoot = false;  // root reads a file of mode 000 all the same
  };
  const std::string huge(100000, 'a');  // the kernel takes at most 128 KiB in one argument
  // clang-format off
  const Row rows[] = {
      {"trace: empty file", [] { put(file("empty"), ""); return std::vector<std::string>{"trace", file("empty")}; },
       1, "the file is empty"},
      {"trace: four zero bytes", [] { put(file("zero4"), std::string(4, '\0'));
         return std::vector<std::string>{"trace", file("zero4")}; }, 1, "holds no TLV element"},
      {"trace: 20 MB of zero bytes", [] { put(file("zero20m"), std::string(20u << 20, '\0'));
         return std::vector<std::string>{"trace", file("zero20m")}; }, 1, "holds no TLV element"},
      {"trace: zero bytes as documents", [] {
         return std::vector<std::string>{"trace", "--as", "documents", file("zero4")}; }, 1, "holds no TLV element"},
      {"trace: a message header and nothing after it", [] {
         std::string m(32, '\0');
         m[0] = 32;
         m[4] = static_cast<char>(0xA5);
         put(file("header-only"), m);
         return std::vector<std::string>{"trace", "--as", "message", file("header-only")}; },
       1, "the message holds no TLV element"},
      {"trace: random bytes", [] { put(file("random"), randomBytes(4096));
         return std::vector<std::string>{"trace", file("random")}; }, 1, "Ошибка формата TLV структуры! (457)"},
      {"trace: a receipt cut short", [] {
         // A receipt container announcing 20 bytes of which 10 are there.
         put(file("cut"), std::string("\x03\x00\x14\x00", 4) + std::string("\x10\x04\x04\x00\x01\x00\x00\x00\x20\x04", 10));
         return std::vector<std::string>{"trace", file("cut")}; }, 1, "(457)"},
      {"trace: larger than 64 MB", [] {
         put(file("big"), "");
         EXPECT_EQ(::truncate(file("big").c_str(), (64 << 20) + 1), 0);
         return std::vector<std::string>{"trace", file("big")}; }, 1, "file larger than 64 MB"},
      {"trace: a directory", [] { std::filesystem::create_directories(file("folder"));
         return std::vector<std::string>{"trace", file("folder")}; }, 1, "a directory, not a regular file"},
      {"trace: an unreadable file", [] { put(file("secret"), "\x01\x00\x00\x00");
         ::chmod(file("secret").c_str(), 0);
         return std::vector<std::string>{"trace", file("secret")}; }, 1, "Нет доступа к файлу!", "", true},

      {"--port: a missing path", [] { return std::vector<std::string>{"--port", file("no-such-port"), "query", "30"}; },
       1, "No such file or directory"},
      {"--port: a regular file", [] { put(file("plain"), "x");
         return std::vector<std::string>{"--port", file("plain"), "query", "30"}; }, 1, "is a regular file, not a serial port"},
      {"--port: /dev/null", [] { return std::vector<std::string>{"--port", "/dev/null", "query", "30"}; },
       1, "not a terminal, not a serial port"},
      {"--port: a directory", [] { return std::vector<std::string>{"--port", file("folder"), "query", "30"}; },
       1, "Is a directory"},

      {"--settings: binary garbage", [] { put(file("garbage.ini"), kSettings + randomBytes(4096));
         return std::vector<std::string>{"--settings", file("garbage.ini"), "--port", link(), "press",
                                         "MenuSaveToCurrentFileClick"}; },
       2, "is not a text file (a NUL byte at offset", "garbage.ini"},
      {"--settings: a read-only file", [] { put(file("read-only.ini"), kSettings);
         ::chmod(file("read-only.ini").c_str(), 0444);
         return std::vector<std::string>{"--settings", file("read-only.ini"), "--port", link(), "press",
                                         "MenuSaveToCurrentFileClick"}; },
       1, "read-only.ini is read-only", "read-only.ini"},
      {"--settings: a directory", [] {
         return std::vector<std::string>{"--settings", file("folder"), "--port", link(), "press", "Button30hClick"}; },
       2, "a directory, not a regular file"},

      {"a path of 100000 bytes to trace", [huge] { return std::vector<std::string>{"trace", file(huge)}; },
       1, "File name too long"},
      {"a port of 100000 bytes", [huge] { return std::vector<std::string>{"--port", "/" + huge, "query", "30"}; },
       1, "File name too long"},
      {"a kind of 100000 bytes", [huge] { return std::vector<std::string>{"trace", "--as", huge, file("zero4")}; },
       2, "trace: unknown kind aaaa"},
      {"a field of 100000 bytes", [huge] {
         return std::vector<std::string>{"--port", link(), "--set", huge + "=1", "press", "Button30hClick"}; },
       2, "cannot set aaaa"},
      {"a number of 100000 digits", [huge] {
         return std::vector<std::string>{"--port", link(), "--set", "CSpinEditCrptLast=" + std::string(100000, '9'),
                                         "press", "Button30hClick"}; },
       2, "cannot set CSpinEditCrptLast"},
      {"a command of 100000 bytes", [huge] { return std::vector<std::string>{huge}; }, 2, "unknown command aaaa"},
      {"a query code of 100000 bytes", [huge] { return std::vector<std::string>{"--port", link(), "query", huge}; },
       2, "CODE one of 10h"},
  };
  // clang-format on
  const bool root = ::geteuid() == 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.skipAsRoot && root) {
      std::printf("skipped as root (the mode does not keep root out): %s\n", row.name);
      continue;
    }
    const std::vector<std::string> args = row.make();
    const std::string kept = *row.kept ? bytesOf(file(row.kept)) : "";
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, row.status) << run.err.substr(0, 2000);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err.substr(0, 2000);
    if (*row.kept) {
      EXPECT_EQ(bytesOf(file(row.kept)), kept) << "the run changed " << row.kept;
    }
  }
}

// The port already open in another program (the test, here, through a lock as the serial code
// takes it): refused at once with the reason, not shared.
TEST_F(BadInput, APortInUseIsRefused) {
  const int fd = ::open(link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const CliRun run = cli({"--port", link(), "query", "30"});
  ::close(fd);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("another program has the port open"), std::string::npos) << run.err;
  // Once it is free the same command works.
  const CliRun again = cli({"--port", link(), "query", "30"});
  EXPECT_EQ(again.status, 0) << again.err;
}

// Odd but text: a key's line of megabytes and a section given twice are read by the file's rules
// (the first section of a name wins) and survive a save of the settings byte for byte.
TEST_F(BadInput, LongLinesAndTwiceGivenSectionsAreKeptThroughASave) {
  const std::string longValue(2u << 20, 'x');
  const std::string path = file("odd.ini");
  put(path, "[Param]\r\nFM_TEG_USER=" + longValue + "\r\n[Param]\r\nFM_TEG_USER=second\r\n[Setting]\r\n");
  const CliRun run = cli({"--settings", path, "--port", link(), "press", "MenuSaveToCurrentFileClick"});
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  const std::string after = bytesOf(path);
  EXPECT_NE(after.find("\r\nFM_TEG_USER=" + longValue + "\r\n"), std::string::npos);
  EXPECT_NE(after.find("[Param]\r\nFM_TEG_USER=second\r\n"), std::string::npos)
      << after.substr(after.size() - 300);
  EXPECT_GT(after.size(), longValue.size());
}

}  // namespace
}  // namespace fnstand

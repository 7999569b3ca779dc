// Whole-file reads of user-named paths: regular files are read, anything else is refused by
// name before it is opened, so a FIFO without a writer cannot hold the caller.
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fnstand {
namespace {

// Gives a test its own folder under the build tree; the process id in the name keeps runs at the
// same time apart, and TearDown removes it.
class FileReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(FNSTAND_BINARY_DIR) / "tests" / "base" /
           ("file-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string file(const char* name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

  std::filesystem::path dir_;
};

TEST_F(FileReadTest, RegularFilesAndLinksToThemAreRead) {
  // The length is given because the second byte is zero, at which a string made from the bare
  // literal would stop after one byte.
  const std::string bytes("\x01\x00\xFFtext\n", 8);
  const std::string regular = file("data.bin", bytes);
  std::filesystem::create_symlink(regular, path("link"));
  for (const std::string& p : {regular, path("link")}) {
    SCOPED_TRACE(p);
    std::string reason;
    EXPECT_EQ(check_regular_file(p, reason), FileRead::Ok);
    // The old text shows that a read replaces the output and does not append to it.
    std::string read = "old";
    EXPECT_EQ(read_regular_file(p, read, 1024, reason), FileRead::Ok) << reason;
    EXPECT_EQ(read, bytes);
  }
  std::string read = "old";
  std::string reason;
  EXPECT_EQ(read_regular_file(file("empty", ""), read, 1024, reason), FileRead::Ok);
  EXPECT_EQ(read, "");
  // The maximum itself fits; one byte more is refused with nothing kept.
  EXPECT_EQ(read_regular_file(regular, read, bytes.size(), reason), FileRead::Ok);
  // 8 bytes against a maximum of 7: refused, with the maximum named in the reason.
  EXPECT_EQ(read_regular_file(regular, read, bytes.size() - 1, reason), FileRead::TooLarge);
  EXPECT_EQ(read, "");
  EXPECT_EQ(reason, "larger than 7 bytes");
}

TEST_F(FileReadTest, AnythingElseIsRefusedByWhatItIs) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(path("folder"));
  // The link is followed before the kind is judged, so it is refused in the same words as the FIFO
  // itself.
  std::filesystem::create_symlink(path("fifo"), path("link-to-fifo"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = path("socket");
  // sun_path is a short fixed array; a build folder with a long path fails here and not through a
  // cut-off name below.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding creates the socket's entry in the folder; without it the case below would read as
  // missing.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* name;
    std::string path;
    FileRead result;
    const char* reason;
  };
  // The "below a file" path steps back out of the folder and treats the FIFO as a folder, so the
  // lookup itself fails with ENOTDIR and there is no kind to report.
  const Case cases[] = {
      {"FIFO without a writer", path("fifo"), FileRead::NotRegular, "a FIFO, not a regular file"},
      {"link to a FIFO", path("link-to-fifo"), FileRead::NotRegular, "a FIFO, not a regular file"},
      {"directory", path("folder"), FileRead::NotRegular, "a directory, not a regular file"},
      {"character device", "/dev/null", FileRead::NotRegular, "a character device, not a regular file"},
      {"socket", socket_path, FileRead::NotRegular, "a socket, not a regular file"},
      {"missing", path("absent"), FileRead::NoAccess, "No such file or directory"},
      {"below a file", path("folder") + "/../fifo/x", FileRead::NoAccess, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    EXPECT_EQ(check_regular_file(c.path, reason), c.result);
    EXPECT_EQ(reason, c.reason);
    std::string bytes = "old";
    reason.clear();
    EXPECT_EQ(read_regular_file(c.path, bytes, 1024, reason), c.result);
    EXPECT_EQ(reason, c.reason);
    // A refusal empties the output, so old text cannot pass for contents; readWholeFile, by
    // contrast, leaves its string alone.
    EXPECT_EQ(bytes, "");
  }
  ::close(sock);
}

TEST_F(FileReadTest, APipeIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = "pipe bytes";
  // A few bytes fit in the pipe's buffer, so the write returns with no reader yet. The write end
  // has to be closed before the read, which would otherwise wait for an end that never comes.
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  std::string read;
  std::string reason;
  EXPECT_EQ(read_to_end(fds[0], read, 1024, reason), FileRead::Ok);
  EXPECT_EQ(read, bytes);
  ::close(fds[0]);
  // A descriptor that cannot be read gives the system's reason.
  EXPECT_EQ(read_to_end(-1, read, 1024, reason), FileRead::ReadFailed);
  EXPECT_EQ(reason, "Bad file descriptor");
}

}  // namespace
}  // namespace fnstand

/*
 * Exercises replacing a file through a temporary one and reading files by path, against real files
 * in throwaway folders. Several write tests hand writeFileAtomic a set of system calls that
 * forwards to the real ones, notes the order of the steps and can fail a chosen one with a chosen
 * errno. The checks then look at the return code, the message, the contents at the path and the
 * names left in the folder, so a stray temporary file shows.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fnstand {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "fnstand-io-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer it is given, so the pattern is a writable string
    // and holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec; an exception leaving the destructor
    // would end the program.
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The real calls, recorded; one step can be made to fail, writes can be cut short.
class RecordingCalls final : public FileCalls {
 public:
  std::vector<std::string> log;
  std::string failStep;  // "mkstemp", "fchmod", "write", "fsync", "close", "rename", "folder", "fsync folder"
  int failErrno = EIO;
  std::size_t writeLimit = 0;  // 0: whole writes
  bool interruptFirstWrite = false;

  int mkstemp(char* pattern) override {
    // Each step asks failing() first, so it is logged whether it then fails or goes on to the real
    // call.
    if (failing("mkstemp")) return -1;
    fileFd_ = realFileCalls().mkstemp(pattern);
    return fileFd_;
  }
  int fchmod(int fd, mode_t mode) override {
    return failing("fchmod") ? -1 : realFileCalls().fchmod(fd, mode);
  }
  ssize_t write(int fd, const void* bytes, std::size_t count) override {
    if (failing("write")) return -1;
    // Comes after the logging, so the interrupted attempt and its retry merge into one "write"
    // entry. The flag is cleared at once, so the retry goes through.
    if (interruptFirstWrite) {
      interruptFirstWrite = false;
      errno = EINTR;
      return -1;
    }
    // A limit of 3 makes the 12 bytes of "new contents" need four calls, so a writer that ignored
    // the returned count would leave a short file.
    return realFileCalls().write(fd, bytes, writeLimit ? std::min(count, writeLimit) : count);
  }
  int fsync(int fd) override {
    // One fsync serves both the file and its folder; the descriptor kept from mkstemp tells which
    // step this is.
    return failing(fd == fileFd_ ? "fsync" : "fsync folder") ? -1 : realFileCalls().fsync(fd);
  }
  int close(int fd) override {
    const bool file = fd == fileFd_;
    if (file) fileFd_ = -1;  // the folder may get the same number next
    if (failing(file ? "close" : "close folder")) {
      // The descriptor is really closed even when the step is made to fail, so the failing cases
      // do not leak it.
      realFileCalls().close(fd);
      return -1;
    }
    return realFileCalls().close(fd);
  }
  int rename(const char* from, const char* to) override {
    return failing("rename") ? -1 : realFileCalls().rename(from, to);
  }
  int unlink(const char* path) override { return failing("unlink") ? -1 : realFileCalls().unlink(path); }
  int openFolder(const char* path) override {
    return failing("folder") ? -1 : realFileCalls().openFolder(path);
  }

 private:
  bool failing(const std::string& step) {
    if (log.empty() || log.back() != step) log.push_back(step);  // a run of writes is one entry
    if (step != failStep) return false;
    // Set last, after the log may have allocated, because the caller reads errno for its message.
    errno = failErrno;
    return true;
  }
  // The temporary file's descriptor while it is open, -1 otherwise; other descriptors are taken
  // for the folder.
  int fileFd_ = -1;
};

TEST(AtomicWrite, SyncsTheDataBeforeTheRenameAndTheFolderAfter) {
  Folder dir;
  put(dir.file("a.ini"), "old");
  RecordingCalls calls;
  calls.writeLimit = 3;
  calls.interruptFirstWrite = true;
  AtomicWriteOptions options;
  options.calls = &calls;
  std::string error;
  ASSERT_EQ(writeFileAtomic(dir.file("a.ini"), "new contents", &error, options), rc::Ok) << error;
  EXPECT_EQ(get(dir.file("a.ini")), "new contents");
  // No "unlink" belongs in a successful run: the rename has already used up the temporary name.
  const std::vector<std::string> order = {"mkstemp", "fchmod", "write",        "fsync",       "close",
                                          "rename",  "folder", "fsync folder", "close folder"};
  EXPECT_EQ(calls.log, order);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.ini"});
}

TEST(AtomicWrite, AFailedStepIsReportedAndLeavesTheOldFile) {
  struct Case {
    const char* step;
    int err;
    bool replaced;       // the new contents are in place despite the failure
    const char* reason;  // part of the message
  } cases[] = {
      {"mkstemp", EACCES, false, "cannot create a temporary file"},
      {"fchmod", EPERM, false, "cannot set the permissions"},
      {"write", ENOSPC, false, "cannot write"},
      {"fsync", EIO, false, "cannot sync"},
      {"close", EIO, false, "cannot close"},
      {"rename", EXDEV, false, "cannot rename"},
      {"folder", EMFILE, true, "its folder cannot be opened"},
      {"fsync folder", EIO, true, "its folder cannot be synced"},
  };
  // Up to the rename a failure keeps the old contents. The folder steps come after it, so there
  // the call fails although "new" is already in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Folder dir;
    put(dir.file("a.ini"), "old");
    RecordingCalls calls;
    calls.failStep = c.step;
    calls.failErrno = c.err;
    AtomicWriteOptions options;
    options.calls = &calls;
    std::string error;
    EXPECT_EQ(writeFileAtomic(dir.file("a.ini"), "new", &error, options), rc::FileIo);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The message must carry the system's text for the injected errno as well as the step, so
    // errno has to be kept across any cleanup.
    EXPECT_NE(error.find(std::strerror(c.err)), std::string::npos) << error;
    EXPECT_EQ(get(dir.file("a.ini")), c.replaced ? "new" : "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.ini"}) << "a temporary file is left";
  }
}

TEST(AtomicWrite, AFolderThatCannotBeSyncedByItsFileSystemIsNoFailure) {
  Folder dir;
  RecordingCalls calls;
  calls.failStep = "fsync folder";
  // fsync gives EINVAL for a descriptor that does not support syncing; the EIO in the table above
  // is a real failure and is reported.
  calls.failErrno = EINVAL;
  AtomicWriteOptions options;
  options.calls = &calls;
  EXPECT_EQ(writeFileAtomic(dir.file("a.ini"), "new", nullptr, options), rc::Ok);
  EXPECT_EQ(get(dir.file("a.ini")), "new");
}

TEST(AtomicWrite, PermissionsOfTheOldFileStayAndANewFileGetsTheGivenOnes) {
  Folder dir;
  put(dir.file("old.ini"), "x");
  // chmod is not subject to the umask, so the old mode is exactly 0640 wherever the test runs.
  ASSERT_EQ(::chmod(dir.file("old.ini").c_str(), 0640), 0);
  ASSERT_EQ(writeFileAtomic(dir.file("old.ini"), "y"), rc::Ok);
  EXPECT_EQ(modeOf(dir.file("old.ini")), 0640u);
  AtomicWriteOptions options;
  options.newFileMode = 0600;
  ASSERT_EQ(writeFileAtomic(dir.file("new.state"), "z", nullptr, options), rc::Ok);
  EXPECT_EQ(modeOf(dir.file("new.state")), 0600u);
}

// What stands at the path is not replaced by a rename: a read-only file (even for root, whose
// access() ignores the mode), a FIFO, a folder.
TEST(AtomicWrite, WhatMustNotBeReplacedIsRefused) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
  } cases[] = {
      {"read-only file",
       [](const std::string& p) {
         put(p, "old");
         ::chmod(p.c_str(), 0444);
       },
       "is read-only"},
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "is a FIFO, not a regular file"},
      {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); },
       "is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const std::string path = dir.file("a.ini");
    c.make(path);
    struct stat before {};
    ::stat(path.c_str(), &before);
    std::string error;
    EXPECT_EQ(writeFileAtomic(path, "new", &error), rc::FileIo);
    EXPECT_NE(error.find(path + " " + c.reason), std::string::npos) << error;
    struct stat after {};
    ::stat(path.c_str(), &after);
    // A rename over the path would bring another inode, so the same number and mode show the
    // object was left in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.ini"});
    // Only a regular file has contents to compare; opening the FIFO here would block for want of a
    // writer.
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(get(path), "old");
    }
  }
}

TEST(FileKind, OnlyARegularFileIsReadAndNothingBlocks) {
  Folder dir;
  put(dir.file("plain"), "bytes");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("plain", dir.file("link").c_str()), 0);
  struct Case {
    std::string path;
    bool regular;
    std::string reason;
  } cases[] = {
      {dir.file("plain"), true, ""},
      {dir.file("link"), true, ""},
      {dir.file("fifo"), false, dir.file("fifo") + " is a FIFO, not a regular file"},
      {dir.file("folder"), false, dir.file("folder") + " is a directory, not a regular file"},
      {"/dev/null", false, "/dev/null is a character device, not a regular file"},
      {dir.file("none"), false, dir.file("none") + ": " + std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(checkRegularFile(c.path, &error), c.regular ? rc::Ok : rc::FileIo);
    EXPECT_EQ(error, c.reason);
    // A refused read must leave the output string as it was, and this marker shows whether it did.
    std::string bytes = "untouched";
    error.clear();
    EXPECT_EQ(readWholeFile(c.path, bytes, &error), c.regular ? rc::Ok : rc::FileIo);
    EXPECT_EQ(bytes, c.regular ? "bytes" : "untouched");
    EXPECT_EQ(error, c.reason);
  }
}

}  // namespace
}  // namespace fnstand

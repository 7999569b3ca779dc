#include "base/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace fnstand {

namespace {

class RealFileCalls final : public FileCalls {
 public:
  int mkstemp(char* pattern) override { return ::mkostemp(pattern, O_CLOEXEC); }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  ssize_t write(int fd, const void* bytes, std::size_t count) override { return ::write(fd, bytes, count); }
  int fsync(int fd) override { return ::fsync(fd); }
  int close(int fd) override { return ::close(fd); }
  int rename(const char* from, const char* to) override { return ::rename(from, to); }
  int unlink(const char* path) override { return ::unlink(path); }
  int openFolder(const char* path) override { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
};

ResultCode fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return rc::FileIo;
}

ResultCode refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return rc::FileIo;
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

std::string notRegular(const std::string& path, mode_t mode) {
  return path + " is " + kindOf(mode) + ", not a regular file";
}

// The error text of a failed read, naming the path.
std::string readFailure(const std::string& path, FileRead r, const std::string& reason) {
  switch (r) {
    case FileRead::NotRegular:
      return path + " is " + reason;
    case FileRead::ReadFailed:
      return "cannot read " + path + ": " + reason;
    default:
      return path + ": " + reason;
  }
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileCalls& realFileCalls() {
  static RealFileCalls calls;
  return calls;
}

ResultCode writeFileAtomic(const std::string& path, std::string_view bytes, std::string* error,
                           const AtomicWriteOptions& options) {
  FileCalls& sys = options.calls ? *options.calls : realFileCalls();
  std::string target = path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(error, "cannot look at " + path, errno);
  if (exists) {
    // A rename would put a plain file where a device or FIFO was, and would replace a file its
    // owner made read-only (root's access() ignores the mode, so the mode is checked too).
    if (!S_ISREG(st.st_mode)) return refuse(error, notRegular(path, st.st_mode));
    if ((st.st_mode & 0222) == 0) return refuse(error, path + " is read-only");
    if (::access(path.c_str(), W_OK) != 0) return fail(error, path + " is read-only", errno);
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
  }

  std::string tmp = target + ".XXXXXX";
  const int fd = sys.mkstemp(tmp.data());
  if (fd < 0) return fail(error, "cannot create a temporary file beside " + target, errno);
  const auto abandon = [&](const std::string& what, int err, bool open) {
    if (open) sys.close(fd);
    sys.unlink(tmp.c_str());
    return fail(error, what, err);
  };
  if (sys.fchmod(fd, exists ? (st.st_mode & 07777) : options.newFileMode) != 0)
    return abandon("cannot set the permissions of " + tmp, errno, true);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = sys.write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("cannot write " + tmp, n < 0 ? errno : EIO, true);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the name points at it, or a crash leaves an empty file.
  if (sys.fsync(fd) != 0) return abandon("cannot sync " + tmp, errno, true);
  if (sys.close(fd) != 0) return abandon("cannot close " + tmp, errno, false);
  if (sys.rename(tmp.c_str(), target.c_str()) != 0)
    return abandon("cannot rename " + tmp + " over " + target, errno, false);

  // The rename itself reaches the disk with the folder.
  const std::string folder = folderOf(target);
  const int dfd = sys.openFolder(folder.c_str());
  if (dfd < 0) return fail(error, target + " is written, but its folder cannot be opened to sync it", errno);
  const int synced = sys.fsync(dfd);
  const int err = errno;
  sys.close(dfd);
  // EINVAL: a file system that cannot sync a folder (its renames are as durable as it gets).
  if (synced != 0 && err != EINVAL)
    return fail(error, target + " is written, but its folder cannot be synced", err);
  return rc::Ok;
}

namespace {

FileRead check_mode(const struct stat& st, std::string& reason) {
  if (S_ISREG(st.st_mode)) return FileRead::Ok;
  reason = std::string(kindOf(st.st_mode)) + ", not a regular file";
  return FileRead::NotRegular;
}

FileRead system_failure(FileRead kind, int err, std::string& reason) {
  reason = std::strerror(err);
  return kind;
}

}  // namespace

FileRead check_regular_file(const std::string& path, std::string& reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_failure(FileRead::NoAccess, errno, reason);
  return check_mode(st, reason);
}

FileRead read_regular_file(const std::string& path, std::string& bytes, std::size_t max_size,
                           std::string& reason) {
  bytes.clear();
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return system_failure(FileRead::NoAccess, errno, reason);
  FileRead r = check_mode(before, reason);
  if (r != FileRead::Ok) return r;
  // Non-blocking, so a FIFO put in the file's place since the check cannot hold the open.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_failure(FileRead::NoAccess, errno, reason);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    r = system_failure(FileRead::NoAccess, errno, reason);
  } else {
    r = check_mode(opened, reason);
    // Regular files never block; the flag only kept the open itself from waiting.
    if (r == FileRead::Ok && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
      r = system_failure(FileRead::ReadFailed, errno, reason);
    if (r == FileRead::Ok) r = read_to_end(fd, bytes, max_size, reason);
  }
  ::close(fd);
  return r;
}

FileRead read_to_end(int fd, std::string& bytes, std::size_t max_size, std::string& reason) {
  bytes.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      bytes.clear();
      return system_failure(FileRead::ReadFailed, err, reason);
    }
    if (n == 0) return FileRead::Ok;
    if (static_cast<std::size_t>(n) > max_size - bytes.size()) {
      bytes.clear();
      reason = "larger than " + std::to_string(max_size) + " bytes";
      return FileRead::TooLarge;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

ResultCode checkRegularFile(const std::string& path, std::string* error) {
  std::string reason;
  const FileRead r = check_regular_file(path, reason);
  return r == FileRead::Ok ? rc::Ok : refuse(error, readFailure(path, r, reason));
}

ResultCode readWholeFile(const std::string& path, std::string& bytes, std::string* error) {
  std::string read, reason;
  const FileRead r = read_regular_file(path, read, std::string().max_size(), reason);
  if (r != FileRead::Ok) return refuse(error, readFailure(path, r, reason));
  bytes = std::move(read);
  return rc::Ok;
}

}  // namespace fnstand

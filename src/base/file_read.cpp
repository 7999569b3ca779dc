#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fnstand {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

FileRead check_mode(const struct stat& st, std::string& reason) {
  if (S_ISREG(st.st_mode)) return FileRead::Ok;
  const char* kind = kind_of(st.st_mode);
  reason = kind ? std::string(kind) + ", not a regular file" : std::string("not a regular file");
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

}  // namespace fnstand

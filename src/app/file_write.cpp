/*
 * Replaces a file in one step and reads a regular file whole. The writer fills a temporary file
 * beside the target and renames it as the last step, so a failure before that leaves the old file
 * untouched and removes the temporary one. Both functions retry calls that a signal interrupted.
 */
#include "app/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace fnstand {

namespace {

// Takes the error number as an argument because the clean-up calls before it, close and unlink,
// may overwrite errno.
ResultCode fail(std::string* error, const char* what, int err) {
  if (error) *error = std::string(what) + ": " + std::strerror(err);
  return rc::FileIo;
}

}  // namespace

ResultCode writeFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
  std::string target = path;
  char resolved[PATH_MAX];
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Working on the resolved path puts the temporary file into the real file's folder, where rename
  // stays within one file system, and replaces the real file instead of the link.
  if (exists && ::realpath(path.c_str(), resolved)) target = resolved;

  std::string tmp = target + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail(error, "mkstemp", errno);
  // Keep the old file's permissions; a new file gets the usual rw-r--r--.
  ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(error, "write", err);
    }
    // write may take fewer bytes than asked: 10 left and 4 written moves on by 4 and asks for 6.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write no earlier than at close, so its result decides
  // whether the rename may happen.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(error, "close", err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(error, "rename", err);
  }
  return rc::Ok;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  // Folders and devices open without error but have no contents to load, so they are refused
  // before `bytes` is cleared.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  bytes.clear();
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace fnstand

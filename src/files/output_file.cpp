/*
 * Writes files so that a reader finds either the finished file or what was there before.
 * OutputFile goes from create through append or writeAt to commit: the bytes land in a temporary
 * beside the target, which takes the target's name at the end, and discard or the destructor
 * removes it otherwise. ScratchFile keeps working data in an unlinked file that lives as long as
 * its descriptor. Both write at explicit positions, so neither relies on the descriptor's own
 * offset.
 */
#include "files/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fnstand {

namespace {

ResultCode fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return rc::FileIo;
}

ResultCode refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return rc::FileIo;
}

// A bare file name has no parent path; "." then stands for the current folder, which can be opened
// for syncing.
std::string folderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Every byte at `position`, through short writes and interruptions.
bool writeAll(int fd, std::uint64_t position, const void* bytes, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for callers that look at it.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    position += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gives `temp` the name `path` only while no file has it, so a file made meanwhile is never
// overwritten. link() refuses an existing name; a file system without hard links (a FAT stick)
// gets the rename that refuses one, or where even that is missing, a look before the rename.
bool takeFreeName(const std::string& temp, const std::string& path) {
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  // Only errors that can mean hard links are not supported lead to the next attempt; others, such
  // as EEXIST for a name already taken, end here with errno kept for the message.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

// Syncing the folder makes the new name itself durable. Failures are ignored, since the file
// already has its name by then.
void syncFolder(const std::string& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

// Keeps ASCII letters and digits only: "AB-12/7" becomes "AB127", and text without any gives an
// empty string.
std::string fileNamePart(std::string_view text) {
  std::string out;
  for (const char c : text)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
  return out;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return (std::filesystem::path(folder) / name).string();
}

// Only the last extension is replaced, so "a.b.tlv" with "txt" becomes "a.b.txt"; a name without
// one gets it added.
std::string withExtension(const std::string& path, std::string_view extension) {
  std::filesystem::path p(path);
  p.replace_extension(std::string(extension));
  return p.string();
}

OutputFile::~OutputFile() {
  discard();
}

ResultCode OutputFile::create(const std::string& path, Replace replace, std::string* error) {
  discard();
  replace_ = replace;
  // mkostemp creates the file for its owner only; commit applies this mode, or that of the file
  // being replaced.
  mode_ = 0644;
  std::string target = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (replace == Replace::Never) return refuse(error, path + " already exists");
    // A rename would put a plain file where a device or a FIFO was.
    if (!S_ISREG(st.st_mode)) return refuse(error, path + " is not a regular file");
    // A rename needs rights on the folder, not on the file, so it would replace a read-only file.
    // The mode bits are tested as well because access() lets root through.
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
      return refuse(error, path + " is read-only");
    mode_ = st.st_mode & 07777;
    // A symbolic link stays; the file it names is replaced.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
  } else if (errno != ENOENT) {
    return fail(error, "cannot look at " + path, errno);
  } else if (::lstat(path.c_str(), &st) == 0) {
    // stat found nothing but lstat did: the link's target is missing, and a rename would replace
    // the link itself.
    return refuse(error, path + " is a dangling symbolic link");
  }
  // The temporary lies in the target's folder because rename and link work only within one file
  // system.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(error, "cannot create a file beside " + target, errno);
  fd_ = fd;
  temp_ = temp;
  path_ = target;
  size_ = 0;
  return rc::Ok;
}

ResultCode OutputFile::append(const void* bytes, std::size_t count) {
  const ResultCode r = writeAt(size_, bytes, count);
  return r;
}

ResultCode OutputFile::writeAt(std::uint64_t position, const void* bytes, std::size_t count) {
  if (fd_ < 0) return rc::FileIo;
  if (!writeAll(fd_, position, bytes, count)) return rc::FileIo;
  // The size is the furthest end written: 375 bytes at position 0 of a 5000-byte file leave it at
  // 5000, and append goes on from there.
  if (position + count > size_) size_ = position + count;
  return rc::Ok;
}

ResultCode OutputFile::commit(std::string* error) {
  if (fd_ < 0) return refuse(error, "no file is open");
  const int fd = fd_;
  // Given up first, so that a later discard cannot close the same descriptor twice.
  fd_ = -1;
  const auto abandon = [&](const std::string& what, int err) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return fail(error, what, err);
  };
  // Content and mode reach the disk before the name is given; the other way round, a crash could
  // leave the final name on incomplete data.
  if (::fchmod(fd, mode_) != 0 || ::fsync(fd) != 0) {
    // Saved because close may change errno.
    const int err = errno;
    ::close(fd);
    return abandon("cannot write " + temp_, err);
  }
  if (::close(fd) != 0) return abandon("cannot close " + temp_, errno);
  if (replace_ == Replace::Never) {
    if (!takeFreeName(temp_, path_)) return abandon("cannot create " + path_, errno);
  } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    return abandon("cannot rename " + temp_ + " over " + path_, errno);
  }
  // The temporary name is gone now; clearing it keeps discard from unlinking it later.
  temp_.clear();
  syncFolder(folderOf(path_));
  return rc::Ok;
}

// Can be called repeatedly, and after a commit it finds no descriptor or temporary to remove.
void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  size_ = 0;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

ResultCode ScratchFile::create(const std::string& folder, std::string* error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  std::string temp = joinPath(folder.empty() ? "." : folder, ".fnstand-XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(error, "cannot create a scratch file in " + folder, errno);
  // Nameless from here on: nothing is left behind whatever ends the job.
  ::unlink(temp.c_str());
  fd_ = fd;
  return rc::Ok;
}

ResultCode ScratchFile::append(const void* bytes, std::size_t count) {
  if (fd_ < 0 || !writeAll(fd_, size_, bytes, count)) return rc::FileIo;
  // Grows only after a full write, so the append after a failed one starts at the same position.
  size_ += count;
  return rc::Ok;
}

ResultCode ScratchFile::readAt(std::uint64_t position, void* bytes, std::size_t count) const {
  // Ranges past the appended data are refused before reading, so a short file met in the loop
  // counts as an error, not as the end.
  if (fd_ < 0 || position + count > size_) return rc::FileIo;
  auto* p = static_cast<std::uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return rc::FileIo;
    p += n;
    position += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return rc::Ok;
}

}  // namespace fnstand

// Whole-file reads and writes shared by the settings file, the saved panes and the virtual
// drive's state. A write never leaves a half-written file behind: a temporary file in the same
// folder, synced, renamed over the old one, then the folder synced, so after a crash the file is
// the old one or the new one, never a mix. Reads never block on a FIFO or a device.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fnstand {

// The system calls of a whole-file write, so tests can fail any one of them and see their order.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int mkstemp(char* pattern) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t count) = 0;
  virtual int fsync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int openFolder(const char* path) = 0;
};

FileCalls& realFileCalls();

struct AtomicWriteOptions {
  mode_t newFileMode = 0644;   // an existing file keeps its own permissions
  FileCalls* calls = nullptr;  // the real system calls when null
};

// Replaces the file's contents with `bytes`. A symbolic link is followed, so the link itself
// stays. FileIo, with the reason in `error`, when the file exists but is not a regular file or
// is read-only (it is never replaced then), or when any step fails; the temporary file is gone
// and the old file untouched after every failure before the rename.
ResultCode writeFileAtomic(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                           const AtomicWriteOptions& options = {});

// Reading a whole input file that a user named. The name may point at anything: opening a FIFO
// that has no writer blocks for ever, opening a device has effects of its own (a serial line
// raises its modem lines), a directory cannot be read. So the type is checked before the open,
// and again on what was opened, and only regular files are read.
enum class FileRead {
  Ok,
  NoAccess,    // stat or open failed: `reason` is the system's text
  NotRegular,  // `reason` names what the path is ("a FIFO", "a directory", ...)
  TooLarge,    // more than the caller's maximum
  ReadFailed,  // `reason` is the system's text
};

// Ok when `path` (a symbolic link is followed) names a regular file; nothing is opened.
FileRead check_regular_file(const std::string& path, std::string& reason);

// The whole of regular file `path`, at most `max_size` bytes; `bytes` is left empty on failure.
FileRead read_regular_file(const std::string& path, std::string& bytes, std::size_t max_size,
                           std::string& reason);

// Everything readable from `fd` up to its end (a pipe, a terminal, standard input), at most
// `max_size` bytes. The descriptor stays open.
FileRead read_to_end(int fd, std::string& bytes, std::size_t max_size, std::string& reason);

// The same checks as ResultCodes, the path named in `error`.

// Ok when `path` names a regular file (through symbolic links). Otherwise FileIo and `error`
// says what the path is ("a FIFO", "a directory", ...) or why it cannot be looked at: opening a
// FIFO or a terminal for reading can wait for ever, so callers check before they open.
ResultCode checkRegularFile(const std::string& path, std::string* error = nullptr);

// The whole file. FileIo when it is missing, is not a regular file or cannot be read.
ResultCode readWholeFile(const std::string& path, std::string& bytes, std::string* error = nullptr);

}  // namespace fnstand

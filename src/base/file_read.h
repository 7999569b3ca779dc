// Reading a whole input file that a user named. The name may point at anything: opening a FIFO
// that has no writer blocks for ever, opening a device has effects of its own (a serial line
// raises its modem lines), a directory cannot be read. So the type is checked before the open,
// and again on what was opened, and only regular files are read.
#pragma once

#include <cstddef>
#include <string>

namespace fnstand {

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

}  // namespace fnstand

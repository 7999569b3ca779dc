// The files the exports write. A file grows in a temporary beside its final name (unique,
// created exclusively, mode 0600 while it is written) and takes that name only when it is
// complete, synced and closed: a failed or stopped export leaves the old file, or none, and no
// temporary. The staging file of an archive has no name at all once it is open.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fnstand {

// A part of a file name that came from the drive (a factory number): only [0-9A-Za-z] is kept,
// so it cannot name another folder or a hidden file.
std::string fileNamePart(std::string_view text);
// `folder`/`name` by the path rules ("" is the current folder).
std::string joinPath(const std::string& folder, const std::string& name);
// `path` with its extension (after the last dot of its last component) replaced by `extension`
// (".tlv"); one is added when it has none.
std::string withExtension(const std::string& path, std::string_view extension);

class OutputFile {
 public:
  enum class Replace { Allowed, Never };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary when the file was never committed.
  ~OutputFile();

  // The temporary beside `path`. FileIo with the reason in `error` when the folder cannot take
  // it, when `path` names something other than a regular file, or (Never) when it exists.
  ResultCode create(const std::string& path, Replace replace, std::string* error = nullptr);
  ResultCode append(const void* bytes, std::size_t count);
  ResultCode writeAt(std::uint64_t position, const void* bytes, std::size_t count);
  std::uint64_t size() const { return size_; }
  // Synced, closed and renamed to its name (Never: linked, so a file made meanwhile is kept
  // and the commit fails); then the folder is synced.
  ResultCode commit(std::string* error = nullptr);
  // Drops what was written.
  void discard();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  Replace replace_ = Replace::Allowed;
  mode_t mode_ = 0644;
};

// A nameless scratch file in a folder: written at increasing positions, cut back, read back.
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  ResultCode create(const std::string& folder, std::string* error = nullptr);
  // At the end of what is kept.
  ResultCode append(const void* bytes, std::size_t count);
  // Forgets everything from `size` on.
  void truncate(std::uint64_t size) { size_ = size < size_ ? size : size_; }
  ResultCode readAt(std::uint64_t position, void* bytes, std::size_t count) const;
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace fnstand

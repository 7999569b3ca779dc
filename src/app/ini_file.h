// A private-profile (INI) file read and written one key at a time, nothing cached: every read
// opens the file afresh and every write rewrites it at once. Text is cp1251 in memory and in
// the file; a file that is valid UTF-8 (with or without its byte-order mark) is read as UTF-8
// and rewritten as cp1251, unless that cp1251 would itself pass for UTF-8: then it is written
// as UTF-8, so that it reads back the same. Sections and keys match without regard to case, so
// "[SETTING]" and "[Setting]" are one section, as on the platform that wrote the files. A CRLF
// file stays CRLF, an LF file LF; a new file is CRLF.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace fnstand {

class IniFile {
 public:
  explicit IniFile(std::string path = {}) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }

  // False when the file, the section or the key is missing (value left alone). Spaces around the
  // value are dropped, and one pair of enclosing double quotes.
  bool read(std::string_view section, std::string_view key, std::string& value) const;
  std::string readString(std::string_view section, std::string_view key, std::string_view fallback) const;

  // Replaces the key's value in place, or adds the key at the end of its section, or the section
  // at the end of the file. BadArgument for a value with a line break (it would end the line and
  // start another key); FileIo when the file cannot be written (`lastError` tells why).
  ResultCode write(std::string_view section, std::string_view key, std::string_view value);

  const std::string& lastError() const { return lastError_; }

 private:
  std::string path_;
  std::string lastError_;
};

// Case-insensitive equality in cp1251 (Latin and Cyrillic letters).
bool equalNoCase(std::string_view a, std::string_view b);

}  // namespace fnstand

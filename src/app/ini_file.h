// A private-profile (INI) file. Text is cp1251 in memory; the file keeps its own encoding: a
// file that is valid UTF-8 (with or without its byte-order mark) is read and written as UTF-8,
// any other as cp1251. Sections and keys match without regard to case, so "[SETTING]" and
// "[Setting]" are one section, as on the platform that wrote the files; a key is looked up in
// the first section of its name only, and the first key of its name there wins. A write changes
// the key's line, or adds one line (and a section header when the section is new), and keeps
// every other byte; an added line ends as the file's first line does (a new file: CRLF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace fnstand {

// One parse of an INI file's bytes: keys are looked up by name, not by scanning the text.
class IniText {
 public:
  IniText() = default;  // an empty file
  explicit IniText(std::string_view bytes);

  // False when the section or the key is missing (value left alone). Spaces around the value are
  // dropped, and one pair of enclosing double quotes. `read` gives cp1251 (a character cp1251
  // lacks reads as "?"); `readUtf8` the file's text as UTF-8, for the file system's paths.
  bool read(std::string_view section, std::string_view key, std::string& value) const;
  bool readUtf8(std::string_view section, std::string_view key, std::string& value) const;

  // Sets the key: its line keeps the spelling of the key and the spaces around "=". Section and
  // key are cp1251; `write` takes a cp1251 value, `writeUtf8` a UTF-8 one. BadArgument, with the
  // reason in `error`, for a line break in the value (it would end the line and start another
  // key) or a character the file's encoding cannot hold; the text is then unchanged.
  ResultCode write(std::string_view section, std::string_view key, std::string_view value,
                   std::string* error = nullptr);
  ResultCode writeUtf8(std::string_view section, std::string_view key, std::string_view value,
                       std::string* error = nullptr);

  // The file's bytes. cp1251 text that happens to be well-formed UTF-8 would be taken for UTF-8
  // on the next read and come back changed: such a text is given as the UTF-8 it would be read
  // as (every character kept). False, with the reason, when even that cannot keep the text.
  bool bytes(std::string& out, std::string* error = nullptr) const;

 private:
  struct Line {
    std::string text;  // the file's bytes, without the line end
    std::string end;   // "\r\n", "\n", or "" for a last line without one
  };
  struct Section {
    std::vector<Line> lines;                            // lines[0] is the header (none in the preamble)
    std::unordered_map<std::string, std::size_t> keys;  // folded key -> its first line
  };

  bool matchName(std::string_view fileName, std::string& folded) const;
  void indexKeys(Section& section) const;
  bool rawValue(std::string_view section, std::string_view key, std::string_view& value) const;
  ResultCode put(std::string_view section, std::string_view key, std::string_view fileValue,
                 std::string* error);
  bool toFile(std::string_view cp1251, std::string& out, std::string* error) const;

  bool utf8_ = false;
  bool ascii_ = true;  // every byte is ASCII, so the file is cp1251 and UTF-8 alike
  bool bom_ = false;
  std::string newLine_ = "\r\n";
  std::vector<Section> sections_{1};  // sections_[0] is what comes before the first header
  std::unordered_map<std::string, std::size_t> firstSection_;  // folded name -> its first section
};

class IniFile {
 public:
  explicit IniFile(std::string path = {}) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }

  // The file's text, parsed once. A missing file is an empty text; FileIo, with the reason in
  // `error`, when the path is not a regular file (a FIFO would block the read for ever), cannot
  // be read, or holds a NUL byte (no settings text does).
  ResultCode load(IniText& text, std::string* error = nullptr) const;
  // Replaces the file with the text at once (see writeFileAtomic: a read-only file stays).
  ResultCode save(const IniText& text);

  // One key, read from the file afresh: nothing is cached. False when the file, the section or
  // the key is missing or the file cannot be read.
  bool read(std::string_view section, std::string_view key, std::string& value) const;
  bool readUtf8(std::string_view section, std::string_view key, std::string& value) const;
  std::string readString(std::string_view section, std::string_view key, std::string_view fallback) const;

  // Loads the file, sets one key and saves it. BadArgument for a value the file cannot hold,
  // FileIo when the file cannot be read or written; `lastError` tells why.
  ResultCode write(std::string_view section, std::string_view key, std::string_view value);
  ResultCode writeUtf8(std::string_view section, std::string_view key, std::string_view value);

  const std::string& lastError() const { return lastError_; }

 private:
  std::string path_;
  std::string lastError_;
};

// Case-insensitive equality in cp1251 (Latin and Cyrillic letters).
bool equalNoCase(std::string_view a, std::string_view b);

}  // namespace fnstand

#include "app/ini_file.h"

#include <vector>

#include "base/cp1251.h"
#include "base/file_io.h"

namespace fnstand {

namespace {

unsigned char foldCase(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);  // А-Я
  if (c == 0xA8) return 0xB8;                                             // Ё
  return c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Text {
  std::vector<std::string> lines;  // without line endings
  bool crlf = true;
};

bool isAscii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

// The file's lines in cp1251. An absent file reads as empty.
bool load(const std::string& path, Text& out) {
  std::string bytes;
  if (readWholeFile(path, bytes) != rc::Ok) return false;
  bool utf8 = false;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    bytes.erase(0, 3);
    utf8 = true;
  }
  if (!isAscii(bytes) && (utf8 || is_valid_utf8(bytes))) bytes = cp1251_from_utf8(bytes);
  const std::size_t firstLf = bytes.find('\n');
  out.crlf = firstLf == std::string::npos || (firstLf > 0 && bytes[firstLf - 1] == '\r');
  out.lines.clear();
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// The section's name when the line is a section header.
bool sectionName(std::string_view line, std::string_view& name) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return false;
  const std::size_t close = line.find(']');
  name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

bool keyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == ';') return false;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(line.substr(0, eq));
  value = trim(line.substr(eq + 1));
  return true;
}

}  // namespace

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool IniFile::read(std::string_view section, std::string_view key, std::string& value) const {
  Text text;
  if (path_.empty() || !load(path_, text)) return false;
  bool inSection = false;
  for (const std::string& line : text.lines) {
    std::string_view name, k, v;
    if (sectionName(line, name)) {
      inSection = equalNoCase(name, section);
    } else if (inSection && keyLine(line, k, v) && equalNoCase(k, key)) {
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      value = std::string(v);
      return true;
    }
  }
  return false;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  std::string value;
  if (!read(section, key, value)) return std::string(fallback);
  return value;
}

ResultCode IniFile::write(std::string_view section, std::string_view key, std::string_view value) {
  lastError_.clear();
  if (value.find_first_of("\r\n") != std::string_view::npos ||
      key.find_first_of("\r\n=") != std::string_view::npos) {
    lastError_ = "line break in the value";
    return rc::BadArgument;
  }
  Text text;
  load(path_, text);  // a missing file is an empty one
  const std::size_t none = text.lines.size();
  std::size_t firstSection = none;  // header line of the first matching section
  std::size_t insertAt = none;      // after that section's last non-blank line
  bool inSection = false;
  bool inFirst = false;
  bool replaced = false;
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    std::string_view name, k, v;
    const std::string& line = text.lines[i];
    if (sectionName(line, name)) {
      inSection = equalNoCase(name, section);
      inFirst = inSection && firstSection == none;
      if (inFirst) {
        firstSection = i;
        insertAt = i + 1;
      }
    } else if (inSection) {
      if (keyLine(line, k, v) && equalNoCase(k, key)) {
        // The key keeps its spelling; only the value changes.
        text.lines[i] = std::string(k) + "=" + std::string(value);
        replaced = true;
        break;
      }
      if (inFirst && !trim(line).empty()) insertAt = i + 1;
    }
  }
  if (!replaced) {
    const std::string entry = std::string(key) + "=" + std::string(value);
    if (firstSection != none) {
      text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    } else {
      text.lines.push_back("[" + std::string(section) + "]");
      text.lines.push_back(entry);
    }
  }
  const char* eol = text.crlf ? "\r\n" : "\n";
  std::string bytes;
  for (const std::string& line : text.lines) bytes.append(line).append(eol);
  // cp1251 text that happens to be well-formed UTF-8 would be taken for UTF-8 on the next read
  // and come back changed: such a file is written as the UTF-8 it would be read as.
  if (!isAscii(bytes) && is_valid_utf8(bytes)) bytes = utf8_from_cp1251(bytes);
  std::string error;
  const ResultCode r = writeFileAtomic(path_, bytes, &error);
  if (r != rc::Ok) lastError_ = error;
  return r;
}

}  // namespace fnstand

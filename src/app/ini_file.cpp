/*
 * Reads and changes settings text made of sections and key=value lines, keeping the comments,
 * spacing and line ends of the other lines. IniText splits the bytes into lines grouped by section
 * and indexes the names in case-folded cp1251; put edits those lines and bytes joins them again.
 * Callers use cp1251 or UTF-8, and values are converted to and from the encoding found when the
 * text was parsed. IniFile keeps no text between calls: a read loads the file anew, and a write
 * loads, changes and saves it.
 */
#include "app/ini_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/cp1251.h"
#include "base/file_io.h"

namespace fnstand {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Lower-cases one cp1251 byte without the locale: 'A' 41h becomes 61h and C0h becomes E0h. Ё lies
// outside the А-Я block and needs its own case.
unsigned char foldCase(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);  // А-Я
  if (c == 0xA8) return 0xB8;                                             // Ё
  return c;
}

std::string folded(std::string_view cp1251) {
  std::string out(cp1251);
  for (char& c : out) c = static_cast<char>(foldCase(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool isAscii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

// The section's name when the line is a section header.
bool sectionName(std::string_view line, std::string_view& name) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return false;
  const std::size_t close = line.find(']');
  // A header without its closing bracket still counts, with the rest of the line as its name. "[
  // Main ] x" and "[Main" both give "Main".
  name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

// Splits at the first "=", so a value may contain more of them: "a = b=c" gives "a" and "b=c".
// Both views point into `line` and last no longer than it does.
bool keyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == ';') return false;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(line.substr(0, eq));
  value = trim(line.substr(eq + 1));
  return true;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

ResultCode refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return rc::BadArgument;
}

}  // namespace

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

IniText::IniText(std::string_view bytes) {
  // A byte order mark settles the encoding. Without one, plain ASCII is noted apart, since it can
  // still become either encoding, and other text is UTF-8 if it is valid as such, else cp1251.
  if (bytes.substr(0, kBom.size()) == kBom) {
    bom_ = true;
    utf8_ = true;
    bytes.remove_prefix(kBom.size());
  } else {
    ascii_ = isAscii(bytes);
    utf8_ = !ascii_ && is_valid_utf8(bytes);
  }
  const std::size_t firstLf = bytes.find('\n');
  // Lines added later take the line end of the file's first line. The test for 0 keeps the
  // look-back from leaving the text when the file begins with a line feed.
  if (firstLf != std::string_view::npos && (firstLf == 0 || bytes[firstLf - 1] != '\r')) newLine_ = "\n";
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    Line line;
    if (end == std::string_view::npos) {
      end = bytes.size();
    } else {
      line.end = "\n";
      // The line's own end is stored beside its text, so mixed files keep their mix. For "a\r\n"
      // the text is "a", and the next line starts at 1 + 2 = 3.
      if (end > start && bytes[end - 1] == '\r') {
        line.end = "\r\n";
        --end;
      }
    }
    line.text = std::string(bytes.substr(start, end - start));
    start = end + line.end.size();
    std::string_view name;
    if (sectionName(line.text, name)) {
      std::string key;
      // The index is taken before the section is added, so it is the new section's position. A
      // repeated section name does not replace the first one, which therefore serves both lookups
      // and writes.
      if (matchName(name, key)) firstSection_.emplace(std::move(key), sections_.size());
      sections_.emplace_back();
    }
    sections_.back().lines.push_back(std::move(line));
  }
  // Section 0 is skipped: keys standing before the first header belong to no section and are not
  // found.
  for (std::size_t i = 1; i < sections_.size(); ++i) indexKeys(sections_[i]);
}

// The name as the lookups spell it: cp1251, case folded. False for a name cp1251 cannot hold,
// which no key of the program can match.
bool IniText::matchName(std::string_view fileName, std::string& key) const {
  if (!utf8_) {
    key = folded(fileName);
    return true;
  }
  std::string cp;
  if (!cp1251_from_utf8_exact(fileName, cp)) return false;
  key = folded(cp);
  return true;
}

void IniText::indexKeys(Section& section) const {
  section.keys.clear();
  for (std::size_t i = 1; i < section.lines.size(); ++i) {
    std::string_view k, v;
    std::string key;
    if (keyLine(section.lines[i].text, k, v) && matchName(k, key)) section.keys.emplace(std::move(key), i);
  }
}

// Names are given in cp1251 and matched without regard to case. The value is a view into the
// stored line in the file's encoding, good until the text is changed.
bool IniText::rawValue(std::string_view section, std::string_view key, std::string_view& value) const {
  const auto s = firstSection_.find(folded(section));
  if (s == firstSection_.end()) return false;
  const Section& sec = sections_[s->second];
  const auto k = sec.keys.find(folded(key));
  if (k == sec.keys.end()) return false;
  std::string_view name;
  keyLine(sec.lines[k->second].text, name, value);
  // One pair of surrounding quotes is dropped, which lets a value keep outer spaces. The size test
  // leaves a lone quote as it is.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return true;
}

bool IniText::read(std::string_view section, std::string_view key, std::string& value) const {
  std::string_view raw;
  if (!rawValue(section, key, raw)) return false;
  value = utf8_ ? cp1251_from_utf8(raw) : std::string(raw);
  return true;
}

bool IniText::readUtf8(std::string_view section, std::string_view key, std::string& value) const {
  std::string_view raw;
  if (!rawValue(section, key, raw)) return false;
  value = utf8_ ? std::string(raw) : utf8_from_cp1251(raw);
  return true;
}

// cp1251 text (a name or a value) in the file's encoding.
bool IniText::toFile(std::string_view cp1251, std::string& out, std::string* error) const {
  if (!utf8_) {
    out = std::string(cp1251);
    return true;
  }
  // The one cp1251 byte without a character would have no counterpart in UTF-8, so the text is
  // refused rather than altered.
  if (cp1251.find('\x98') != std::string_view::npos) {
    refuse(error, "byte 98h is no character and cannot be written to a UTF-8 file");
    return false;
  }
  out = utf8_from_cp1251(cp1251);
  return true;
}

ResultCode IniText::write(std::string_view section, std::string_view key, std::string_view value,
                          std::string* error) {
  // A line break would end the line early, and the rest of the value would be read as a line of
  // its own.
  if (hasLineBreak(value)) return refuse(error, "line break in the value");
  std::string fileValue;
  if (!toFile(value, fileValue, error)) return rc::BadArgument;
  return put(section, key, fileValue, error);
}

ResultCode IniText::writeUtf8(std::string_view section, std::string_view key, std::string_view value,
                              std::string* error) {
  if (hasLineBreak(value)) return refuse(error, "line break in the value");
  if (!is_valid_utf8(value)) return refuse(error, "the value is not UTF-8 text");
  if (utf8_) return put(section, key, value, error);
  std::string cp;
  if (cp1251_from_utf8_exact(value, cp)) return put(section, key, cp, error);
  // A file of plain ASCII is UTF-8 as much as cp1251: it takes the value as UTF-8 and keeps
  // every other byte.
  if (!ascii_)
    return refuse(error, "\"" + std::string(value) + "\" cannot be written in cp1251, the file's encoding");
  // Set before put, because put converts the section and key names by this flag and must write
  // them in the same encoding as the value.
  utf8_ = true;
  return put(section, key, value, error);
}

ResultCode IniText::put(std::string_view section, std::string_view key, std::string_view fileValue,
                        std::string* error) {
  // These characters would end the name early when the file is read again: "a=b" as a key would
  // come back as key "a".
  if (hasLineBreak(key) || key.find('=') != std::string_view::npos || hasLineBreak(section) ||
      section.find(']') != std::string_view::npos)
    return refuse(error, "line break, \"=\" or \"]\" in the section or key name");
  std::string fileKey, fileSection;
  if (!toFile(key, fileKey, error) || !toFile(section, fileSection, error)) return rc::BadArgument;
  // Once a byte beyond ASCII is in, the text is bound to its encoding and writeUtf8 may no longer
  // switch it.
  if (!isAscii(fileValue) || !isAscii(fileKey) || !isAscii(fileSection)) ascii_ = false;

  const auto found = firstSection_.find(folded(section));
  if (found != firstSection_.end()) {
    Section& sec = sections_[found->second];
    const auto k = sec.keys.find(folded(key));
    if (k != sec.keys.end()) {
      // Only the value changes: the key's spelling and the spaces around "=" stay.
      std::string& text = sec.lines[k->second].text;
      // In "port = 5" the "=" stands at 5, so the search starts at 6, skips the space and replaces
      // from 7 on: "port = 7". Everything after that point goes, old quotes included.
      std::size_t at = text.find('=') + 1;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      text.replace(at, std::string::npos, fileValue);
      return rc::Ok;
    }
    // New keys go before the blank lines that separate sections. For "[A]", "x=1" and a blank line
    // insertAt becomes 2; a section with nothing but its header keeps 1.
    std::size_t insertAt = 1;  // after the section's last line that is not blank
    for (std::size_t i = 1; i < sec.lines.size(); ++i)
      if (!trim(sec.lines[i].text).empty()) insertAt = i + 1;
    // A last line without a line end gets one, or the new key would be glued to it.
    if (sec.lines[insertAt - 1].end.empty()) sec.lines[insertAt - 1].end = newLine_;
    sec.lines.insert(sec.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                     Line{fileKey + "=" + std::string(fileValue), newLine_});
    indexKeys(sec);
    return rc::Ok;
  }

  // Looks back for the last line of the whole text, past sections without lines, so that the new
  // header starts on a line of its own.
  for (auto s = sections_.rbegin(); s != sections_.rend(); ++s) {
    if (s->lines.empty()) continue;
    if (s->lines.back().end.empty()) s->lines.back().end = newLine_;
    break;
  }
  // As in the constructor, the index must be taken before the section is appended.
  firstSection_.emplace(folded(section), sections_.size());
  Section& sec = sections_.emplace_back();
  sec.lines.push_back(Line{"[" + fileSection + "]", newLine_});
  sec.lines.push_back(Line{fileKey + "=" + std::string(fileValue), newLine_});
  indexKeys(sec);
  return rc::Ok;
}

bool IniText::bytes(std::string& out, std::string* error) const {
  out.clear();
  if (bom_) out.append(kBom);
  for (const Section& sec : sections_)
    for (const Line& line : sec.lines) out.append(line.text).append(line.end);
  // Cp1251 text may happen to be valid UTF-8: the two letters D0h 90h would be read next time as
  // the single letter А. Such text is written as UTF-8 instead, so that it reads back with the
  // same characters.
  if (utf8_ || isAscii(out) || !is_valid_utf8(out)) return true;
  if (out.find('\x98') != std::string::npos) {
    if (error) *error = "the cp1251 text would read back as UTF-8 and byte 98h has no UTF-8 form";
    return false;
  }
  out = utf8_from_cp1251(out);
  return true;
}

ResultCode IniFile::load(IniText& text, std::string* error) const {
  struct stat st {};
  // A missing file reads as an empty text, so the first write can create it. Other stat failures
  // go on to readWholeFile, which supplies the error.
  if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    text = IniText();
    return rc::Ok;
  }
  std::string bytes;
  const ResultCode r = readWholeFile(path_, bytes, error);
  if (r != rc::Ok) return r;
  // No text of either encoding holds a NUL: this is some other file (or a UTF-16 one) named by
  // mistake, and a save would bury its bytes under settings lines.
  if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) {
    if (error) *error = path_ + " is not a text file (a NUL byte at offset " + std::to_string(nul) + ")";
    return rc::FileIo;
  }
  text = IniText(bytes);
  return rc::Ok;
}

// The text is encoded completely before the file is touched, so a text that cannot be encoded
// leaves the file as it was.
ResultCode IniFile::save(const IniText& text) {
  lastError_.clear();
  std::string bytes;
  if (!text.bytes(bytes, &lastError_)) return rc::BadArgument;
  return writeFileAtomic(path_, bytes, &lastError_);
}

// An unreadable file and an absent key both give false, and lastError_ is not set. Each call reads
// the file again, so changes made outside are seen.
bool IniFile::read(std::string_view section, std::string_view key, std::string& value) const {
  IniText text;
  return load(text) == rc::Ok && text.read(section, key, value);
}

bool IniFile::readUtf8(std::string_view section, std::string_view key, std::string& value) const {
  IniText text;
  return load(text) == rc::Ok && text.readUtf8(section, key, value);
}

// The fallback stands in for a missing key or an unreadable file; a key that is present with an
// empty value returns the empty text.
std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  std::string value;
  if (!read(section, key, value)) return std::string(fallback);
  return value;
}

ResultCode IniFile::write(std::string_view section, std::string_view key, std::string_view value) {
  lastError_.clear();
  IniText text;
  // A file that cannot be read is not replaced by one that holds this key alone.
  ResultCode r = load(text, &lastError_);
  if (r == rc::Ok) r = text.write(section, key, value, &lastError_);
  return r == rc::Ok ? save(text) : r;
}

// Follows the same steps as write. A value refused by the text returns its code before save, so
// the file stays unchanged.
ResultCode IniFile::writeUtf8(std::string_view section, std::string_view key, std::string_view value) {
  lastError_.clear();
  IniText text;
  ResultCode r = load(text, &lastError_);
  if (r == rc::Ok) r = text.writeUtf8(section, key, value, &lastError_);
  return r == rc::Ok ? save(text) : r;
}

}  // namespace fnstand

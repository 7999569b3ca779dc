// The settings file is outside bytes: an operator's editor, another program or a damaged disk
// may have written it. Input: one byte choosing the key to write, one byte giving the value's
// length, the value, then the file. Every key of a few sections reads the same under each case
// spelling; a value with a line break is refused and leaves the file alone; any other value
// reads back as written, the other keys read as before, and so they do after the same write
// again.
//
// The file stays in memory: IniFile's write is a load, a write to the parsed text and a save of
// its bytes, and here a fresh parse of those bytes stands in for the next load, so no input
// touches the disk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ini_file.h"
#include "base/cp1251.h"

using namespace fnstand;

namespace {

struct Name {
  std::string_view plain, upper, lower;
};

const Name kSections[] = {{"Setting", "SETTING", "setting"},
                          {"Param", "PARAM", "param"},
                          {"OFD_Config", "OFD_CONFIG", "ofd_config"},
                          {"Сервер"_cpv, "СЕРВЕР"_cpv, "сервер"_cpv}};
const Name kKeys[] = {{"Port", "PORT", "port"},
                      {"CONTROL_FFD", "CONTROL_FFD", "control_ffd"},
                      {"FM_TEG_USER", "FM_TEG_USER", "fm_teg_user"},
                      {"Ёмкость"_cpv, "ЁМКОСТЬ"_cpv, "ёмкость"_cpv}};
constexpr std::size_t kSectionCount = sizeof kSections / sizeof kSections[0];
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

struct Found {
  bool found = false;
  std::string value;
  bool operator==(const Found&) const = default;
};

Found read_key(const IniText& ini, std::string_view section, std::string_view key) {
  Found f;
  f.found = ini.read(section, key, f.value);
  return f;
}

// What a reader gives back for a written value: spaces and tabs around it dropped, then one pair
// of enclosing quotes.
std::string as_read(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

using Keys = Found[kSectionCount][kKeyCount];

void expect_keys(const IniText& ini, const Keys& expected) {
  for (std::size_t s = 0; s < kSectionCount; ++s)
    for (std::size_t k = 0; k < kKeyCount; ++k)
      if (read_key(ini, kSections[s].lower, kKeys[k].upper) != expected[s][k]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  const std::uint8_t choice = data[0];
  const std::size_t value_size = std::min<std::size_t>(data[1] % 24, size - 2);
  std::string value(reinterpret_cast<const char*>(data + 2), value_size);
  std::string file(reinterpret_cast<const char*>(data + 2 + value_size), size - 2 - value_size);
  // 98h is the one byte that is no cp1251 character: it cannot survive a file that has to be
  // written as UTF-8, so cp1251 text here never holds it.
  std::replace(value.begin(), value.end(), '\x98', '?');
  if (file.compare(0, 3, "\xEF\xBB\xBF") != 0 && !is_valid_utf8(file))
    std::replace(file.begin(), file.end(), '\x98', '?');

  IniText ini(file);

  Keys before;
  for (std::size_t s = 0; s < kSectionCount; ++s)
    for (std::size_t k = 0; k < kKeyCount; ++k) {
      const Name& sec = kSections[s];
      const Name& key = kKeys[k];
      before[s][k] = read_key(ini, sec.plain, key.plain);
      if (read_key(ini, sec.upper, key.lower) != before[s][k]) std::abort();
      if (read_key(ini, sec.lower, key.upper) != before[s][k]) std::abort();
      const std::string fallback = "7902";
      std::string value_or = fallback;
      ini.read(sec.plain, key.plain, value_or);
      if (value_or != (before[s][k].found ? before[s][k].value : fallback)) std::abort();
    }

  // The key written is spelt in one of its cases; the reads use another.
  const std::size_t ws = choice % kSectionCount;
  const std::size_t wk = (choice >> 2) % kKeyCount;
  const Name& wsec = kSections[ws];
  const Name& wkey = kKeys[wk];
  const std::string_view write_section = (choice & 0x10) ? wsec.upper : wsec.plain;
  const std::string_view write_key = (choice & 0x20) ? wkey.lower : wkey.plain;

  std::string original;
  if (!ini.bytes(original)) return 0;  // cp1251 that reads as UTF-8 and holds 98h: refused by save
  const ResultCode r = ini.write(write_section, write_key, value);
  if (value.find_first_of("\r\n") != std::string::npos) {
    std::string after;
    if (r != rc::BadArgument || !ini.bytes(after) || after != original) std::abort();
    return 0;
  }
  if (r != rc::Ok) std::abort();
  std::string written;
  if (!ini.bytes(written)) std::abort();
  IniText reread(written);

  before[ws][wk] = Found{true, as_read(value)};
  expect_keys(reread, before);
  // Once rewritten the file is in its settled form: the same write again reads the same.
  if (reread.write(wsec.lower, wkey.upper, value) != rc::Ok) std::abort();
  std::string again;
  if (!reread.bytes(again)) std::abort();
  expect_keys(IniText(again), before);
  return 0;
}

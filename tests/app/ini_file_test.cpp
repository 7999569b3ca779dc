/*
 * Tests IniFile against real files in temporary folders, comparing what is read and the exact
 * bytes left after a write. The read cases cover name matching, trimming and the choice between
 * cp1251 and UTF-8; the write cases cover which line changes and which bytes must stay. Refused
 * writes have to give a reason and leave the file and its folder as they were. The last test
 * repeats write and read over random damaged files to look for combinations the fixed cases do not
 * list.
 */
#include "app/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app_support.h"
#include "base/cp1251.h"

namespace fnstand {
namespace {

using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

struct ReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  bool found;
  std::string value;
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

// The marker "untouched" shows that a failed read leaves the caller's string alone. It also tells
// a missing key from an empty value, which is found and sets the string to "".
TEST_P(IniReadTest, FindsTheKey) {
  const ReadCase& c = GetParam();
  TempDir dir;
  writeBytes(dir.file("a.ini"), c.file);
  const IniFile ini(dir.file("a.ini"));
  std::string value = "untouched";
  EXPECT_EQ(ini.read(c.section, c.key, value), c.found);
  EXPECT_EQ(value, c.found ? c.value : std::string("untouched"));
}

// What the original platform writes: cp1251, CRLF, and one section header whose case differs from
// the one the reader asks for ("[SETTING]" holds the keys of "Setting" too).
const std::string kPlatformFile = std::string("[SETTING]\r\nCONTROL_FFD=0\r\nWARNING_FFD=1\r\nPort=2\r\n") +
                                  "[Param]\r\nFM_TEG_USER=" + std::string("ООО \"Ромашка\""_cpv) + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Ini, IniReadTest,
    ::testing::Values(
        ReadCase{"platform_section_other_case", kPlatformFile, "Setting", "CONTROL_FFD", true, "0"},
        ReadCase{"platform_key_other_case", kPlatformFile, "SETTING", "port", true, "2"},
        ReadCase{"platform_cp1251_value", kPlatformFile, "param", "FM_TEG_USER", true,
                 std::string("ООО \"Ромашка\""_cpv)},
        ReadCase{"cyrillic_section_name_case", "[Сервер]\nA=1\n"_cp, "сЕРВЕР"_cp, "a", true, "1"},
        ReadCase{"spaces_around_key_and_value", "[S]\n  Key  =  value x \t\n", "S", "Key", true, "value x"},
        ReadCase{"enclosing_quotes_dropped", "[S]\nK=\" padded \"\n", "S", "K", true, " padded "},
        ReadCase{"equals_inside_value", "[S]\nURL=a=b\n", "S", "URL", true, "a=b"},
        ReadCase{"empty_value_is_found", "[S]\nK=\n", "S", "K", true, ""},
        ReadCase{"comment_is_not_a_key", "[S]\n;K=1\n", "S", "K", false, ""},
        ReadCase{"key_of_another_section", "[A]\nK=1\n[B]\nX=2\n", "B", "K", false, ""},
        ReadCase{"key_before_any_section", "K=1\n[S]\n", "S", "K", false, ""},
        // Only the first section of a name is read, as the platform's reader does.
        ReadCase{"second_header_of_same_section_is_not_read",
                 "[Setting]\nA=1\n[Other]\nB=2\n[SETTING]\nPort=3\n", "Setting", "Port", false, ""},
        ReadCase{"first_of_two_headers_is_read", "[S]\nK=1\n[T]\n[s]\nK=2\n", "S", "K", true, "1"},
        ReadCase{"first_match_wins", "[S]\nK=1\nK=2\n", "S", "K", true, "1"},
        ReadCase{"last_line_without_line_feed", "[S]\r\nK=7", "S", "K", true, "7"},
        ReadCase{"utf8_file", "[Param]\nFM_TEG_USER=ООО Ромашка\n", "Param", "FM_TEG_USER", true,
                 std::string("ООО Ромашка"_cpv)},
        ReadCase{"utf8_file_with_bom", "\xEF\xBB\xBF[Param]\r\nU=Ёж\r\n", "Param", "U", true,
                 std::string("Ёж"_cpv)},
        ReadCase{"utf8_text_outside_cp1251", "; 日本語\n[Other]\nname=Grüße 漢字\n", "other", "NAME", true,
                 "Gr??e ??"},
        ReadCase{"missing_section", "[S]\nK=1\n", "T", "K", false, ""},
        ReadCase{"empty_file", "", "S", "K", false, ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A missing file is no error for a reader: read() reports the key as absent and readString() gives
// the fallback.
TEST(Ini, MissingFileReadsAsEmpty) {
  TempDir dir;
  const IniFile ini(dir.file("none.ini"));
  std::string value;
  EXPECT_FALSE(ini.read("S", "K", value));
  EXPECT_EQ(ini.readString("S", "K", "7902"), "7902");
}

// The same IniFile object has to see the second version, so an edit made outside the program takes
// effect at the next read.
TEST(Ini, NothingIsCached) {
  TempDir dir;
  writeBytes(dir.file("a.ini"), "[S]\nK=1\n");
  const IniFile ini(dir.file("a.ini"));
  EXPECT_EQ(ini.readString("S", "K", ""), "1");
  writeBytes(dir.file("a.ini"), "[S]\nK=2\n");
  EXPECT_EQ(ini.readString("S", "K", ""), "2");
}

// `absent` is separate from an empty `before` because a file that does not exist and an empty one
// are different starting points.
struct WriteCase {
  const char* name;
  std::string before;  // "" and absent = no file
  bool absent;
  std::vector<std::vector<std::string>> writes;  // section, key, value [, "utf8"]
  std::string after;
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Comparing the whole file catches any byte changed beside the intended line. The writes of a case
// run in order on one IniFile, so later ones start from the result of earlier ones.
TEST_P(IniWriteTest, RewritesTheFile) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("a.ini");
  if (!c.absent) writeBytes(path, c.before);
  IniFile ini(path);
  // A fourth element marks a UTF-8 value (a path).
  for (const auto& w : c.writes)
    ASSERT_EQ(w.size() == 4 ? ini.writeUtf8(w[0], w[1], w[2]) : ini.write(w[0], w[1], w[2]), rc::Ok)
        << ini.lastError();
  EXPECT_EQ(readBytes(path), c.after);
}

// A replaced line keeps its key spelling, its spaces around the equals sign and its line end. A
// new key goes after the last line with text in the first section of that name, so Z lands before
// the blank line, not after it. A new file gets CRLF, an LF file stays LF. In the mixed file A
// keeps CRLF while C, added after B, ends in LF.
INSTANTIATE_TEST_SUITE_P(
    Ini, IniWriteTest,
    ::testing::Values(
        WriteCase{
            "replace_keeps_crlf_case_and_other_lines",
            kPlatformFile,
            false,
            {{"Setting", "control_ffd", "1"}},
            std::string("[SETTING]\r\nCONTROL_FFD=1\r\nWARNING_FFD=1\r\nPort=2\r\n[Param]\r\nFM_TEG_USER=") +
                std::string("ООО \"Ромашка\""_cpv) + "\r\n"},
        WriteCase{"new_key_after_the_last_line_of_its_section",
                  "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n",
                  false,
                  {{"a", "Z", "3"}},
                  "[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n"},
        WriteCase{"new_section_at_the_end", "[A]\nX=1\n", false, {{"B", "Y", "2"}}, "[A]\nX=1\n[B]\nY=2\n"},
        WriteCase{"lf_file_stays_lf", "[A]\nX=1\n", false, {{"A", "X", "5"}}, "[A]\nX=5\n"},
        WriteCase{"new_file_is_crlf",
                  "",
                  true,
                  {{"OFD_Config", "Port", "7902"}, {"OFD_Config", "URL", "h"}},
                  "[OFD_Config]\r\nPort=7902\r\nURL=h\r\n"},
        WriteCase{
            "last_line_gets_its_line_end", "[A]\r\nX=1", false, {{"A", "Y", "2"}}, "[A]\r\nX=1\r\nY=2\r\n"},
        WriteCase{"utf8_file_stays_utf8",
                  "[P]\nU=Ёж\n",
                  false,
                  {{"P", "V", std::string("Ёж"_cpv)}, {"Новый"_cp, "Ключ"_cp, "1"}},
                  "[P]\nU=Ёж\nV=Ёж\n[Новый]\nКлюч=1\n"},
        // Connecting with the file of the report: only the port's line changes, the adapter's is
        // added, every other byte stays, characters cp1251 lacks included.
        WriteCase{"utf8_file_with_text_outside_cp1251",
                  "; комментарий 日本語 € ‰\n[SETTING]\nPort=1\n[Other]\nname=Grüße 漢字\n",
                  false,
                  {{"SETTING", "Port", "2"}, {"SETTING", "Adapter", "0"}},
                  "; комментарий 日本語 € ‰\n[SETTING]\nPort=2\nAdapter=0\n[Other]\nname=Grüße 漢字\n"},
        WriteCase{"cp1251_file_keeps_bytes_that_are_no_text",
                  std::string("; \x98\xFF\x81 ") + std::string("мусор"_cpv) +
                      "\r\n[S]\r\nK=1\r\n[T]\r\nX=" + std::string("Ромашка"_cpv) + "\r\n",
                  false,
                  {{"S", "K", std::string("Касса"_cpv)}},
                  std::string("; \x98\xFF\x81 ") + std::string("мусор"_cpv) + "\r\n[S]\r\nK=" +
                      std::string("Касса"_cpv) + "\r\n[T]\r\nX=" + std::string("Ромашка"_cpv) + "\r\n"},
        WriteCase{"key_spelling_and_spaces_around_equals_kept",
                  "[S]\r\n  Key  =  old value \r\n",
                  false,
                  {{"s", "KEY", "new"}},
                  "[S]\r\n  Key  =  new\r\n"},
        WriteCase{"each_line_keeps_its_own_end",
                  "[S]\nA=1\r\nB=2\n",
                  false,
                  {{"S", "A", "3"}, {"S", "C", "4"}},
                  "[S]\nA=3\r\nB=2\nC=4\n"},
        WriteCase{"new_key_goes_to_the_first_header_of_its_section",
                  "[Setting]\nA=1\n[X]\n[SETTING]\nPort=3\n",
                  false,
                  {{"SETTING", "Port", "0"}},
                  "[Setting]\nA=1\nPort=0\n[X]\n[SETTING]\nPort=3\n"},
        WriteCase{"first_of_duplicate_keys_is_replaced",
                  "[S]\nK=1\nK=2\n",
                  false,
                  {{"S", "K", "3"}},
                  "[S]\nK=3\nK=2\n"},
        // Paths: a cp1251 file takes what cp1251 holds; a file of plain ASCII takes any path as
        // UTF-8 (its other bytes are the same in both).
        WriteCase{"cyrillic_path_into_new_file_is_cp1251",
                  "",
                  true,
                  {{"FileCfg", "FileCfg", "/home/иван/a.ini", "utf8"}},
                  std::string("[FileCfg]\r\nFileCfg=/home/") + std::string("иван"_cpv) + "/a.ini\r\n"},
        WriteCase{"path_outside_cp1251_into_ascii_file_is_utf8",
                  "[FileCfg]\r\nFileCfg=/old.ini\r\n",
                  false,
                  {{"FileCfg", "FileCfg", "/home/日本/a.ini", "utf8"}},
                  "[FileCfg]\r\nFileCfg=/home/日本/a.ini\r\n"},
        WriteCase{"cp1251_value_written_as_is",
                  "",
                  true,
                  {{"P", "U", std::string("Касса №1"_cpv)}},
                  std::string("[P]\r\nU=") + std::string("Касса №1"_cpv) + "\r\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The parent folder does not exist, so the write cannot create its file. The empty directory
// afterwards shows that neither that folder nor a temporary file was made.
TEST(Ini, WriteFailureIsReportedAndLeavesNothing) {
  TempDir dir;
  IniFile ini(dir.file("no-such-folder/a.ini"));
  EXPECT_EQ(ini.write("S", "K", "1"), rc::FileIo);
  EXPECT_FALSE(ini.lastError().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Written as it stands, this value would spread over three lines and add a section [Other] with a
// key of its own. It has to be refused before the file is touched.
TEST(Ini, LineBreakInValueIsRefused) {
  TempDir dir;
  writeBytes(dir.file("a.ini"), "[S]\nK=1\n");
  IniFile ini(dir.file("a.ini"));
  EXPECT_EQ(ini.write("S", "K", "2\r\n[Other]\r\nX=1"), rc::BadArgument);
  EXPECT_EQ(readBytes(dir.file("a.ini")), "[S]\nK=1\n");
}

// A write that cannot keep the file whole is refused with its reason and changes nothing: what
// the file's encoding cannot hold, a file its owner made read-only, a path that is no file (a
// FIFO would block the read for ever).
TEST(Ini, RefusedWritesLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string before;  // a regular file's bytes, unless `make` puts something else there
    void (*make)(const std::string& path);
    bool utf8Value;
    std::string value;
    ResultCode result;
    // Part of the expected lastError() text. Several cases share a result code, so the code alone
    // would not show that the right check refused the write.
    const char* reason;
  } cases[] = {
      {"path_outside_cp1251_into_cp1251_file", std::string("[FileCfg]\r\nFileCfg=/home/\xE8\xE2\r\n"),
       nullptr, true, "/home/日本/a.ini", rc::BadArgument, "cannot be written in cp1251"},
      {"byte_98h_into_utf8_file", "[S]\nK=Ёж\n", nullptr, false, "a\x98", rc::BadArgument, "98h"},
      {"value_that_is_not_utf8", "[S]\nK=1\n", nullptr, true, "\xFF", rc::BadArgument, "not UTF-8"},
      {"read_only_file", "[S]\nK=1\n", [](const std::string& p) { ::chmod(p.c_str(), 0444); }, false, "2",
       rc::FileIo, "is read-only"},
      {"fifo", "", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, false, "2", rc::FileIo,
       "is a FIFO, not a regular file"},
      {"folder", "", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, false, "2", rc::FileIo,
       "is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("a.ini");
    // The bytes go in before `make` runs, because chmod then takes the write permission away. For
    // the FIFO and the folder `before` is empty, so the path is still free for them.
    if (!c.before.empty()) writeBytes(path, c.before);
    if (c.make) c.make(path);
    IniFile ini(path);
    std::string value;
    // What a read gives before the write is the measure for the read after it. Some cases have no
    // K in [S] or no readable file, so the result may be false, but it must not change.
    const bool readable = ini.read("S", "K", value);
    EXPECT_EQ(c.utf8Value ? ini.writeUtf8("FileCfg", "FileCfg", c.value) : ini.write("S", "K", c.value),
              c.result);
    EXPECT_NE(ini.lastError().find(c.reason), std::string::npos) << ini.lastError();
    // Limited to regular files: reading the bytes of a FIFO here would block the test itself.
    if (!c.before.empty()) {
      EXPECT_EQ(readBytes(path), c.before);
    }
    std::string after;
    EXPECT_EQ(ini.read("S", "K", after), readable);
    EXPECT_EQ(after, value);
    // The one entry is a.ini, whatever kind of file it is. A second one would be a leftover of the
    // refused write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a temporary file is left";
  }
}

// A binary file named as the settings (a NUL byte is in no text of either encoding): neither read
// as empty nor rewritten with the key under its bytes.
TEST(Ini, AFileWithANulByteIsNoSettingsFileAndStaysAsItWas) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  // The length 8 is needed because a string built from a plain pointer would stop at the first
  // NUL. The literal is split after 7Fh since the E would otherwise be read as another hex digit.
  // The text part has 10 bytes and six bytes precede the first NUL, which gives the offset 16
  // expected below.
  const std::string bytes = std::string("[S]\r\nK=1\r\n") + std::string(
                                                                "\x7F"
                                                                "ELF\x02\x01\x00\x00",
                                                                8);
  writeBytes(path, bytes);
  IniFile ini(path);
  IniText text;
  std::string error;
  // load() gives its reason through the pointer, write() through lastError(); read() just reports
  // the key as not found.
  EXPECT_EQ(ini.load(text, &error), rc::FileIo);
  EXPECT_NE(error.find("not a text file (a NUL byte at offset 16)"), std::string::npos) << error;
  std::string value;
  EXPECT_FALSE(ini.read("S", "K", value));
  EXPECT_EQ(ini.write("S", "K", "2"), rc::FileIo);
  EXPECT_NE(ini.lastError().find("not a text file"), std::string::npos) << ini.lastError();
  EXPECT_EQ(readBytes(path), bytes);
}

// cp1251 text whose bytes happen to be well-formed UTF-8 ("Вё" is C2 B8, "РЎ" is D0 A1): once
// nothing else in the file breaks the UTF-8 form, the next read must not decode it as UTF-8.
struct LookAlikeCase {
  const char* name;
  std::string before;  // "" = no file
  std::string key;     // written in [S]
  std::string value;
  std::string other;  // a key of [S] that must read as `other_value` afterwards, or ""
  std::string other_value;
};

// In the third case B's bytes are not valid UTF-8 and so mark the file as cp1251. Once B is "1",
// what remains is C2 B8 in A, a valid pair that would decode to one character instead of two
// letters. A has to read as before although it was not the key written.
TEST(Ini, Cp1251TextThatPassesForUtf8ReadsBackAsWritten) {
  const LookAlikeCase cases[] = {
      {"written_value", "", "U", std::string("Вё"_cpv), "", ""},
      {"written_value_in_crlf_file", "[S]\r\nK=1\r\n", "U", std::string("РЎРµСЂРІРµСЂ"_cpv), "K", "1"},
      {"other_key_once_the_breaking_value_is_replaced", std::string("[S]\r\nA=Вё\r\nB=Ромашка\r\n"_cpv), "B",
       "1", "A", std::string("Вё"_cpv)},
  };
  for (const LookAlikeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("a.ini");
    if (!c.before.empty()) writeBytes(path, c.before);
    IniFile ini(path);
    // The second round writes into the file the first one produced, so whatever the first write
    // did to settle the encoding must hold when the file is read and rewritten.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(ini.write("S", c.key, c.value), rc::Ok) << ini.lastError();
      EXPECT_EQ(ini.readString("s", c.key, "missing"), c.value) << "round " << round;
      if (!c.other.empty()) {
        EXPECT_EQ(ini.readString("S", c.other, "missing"), c.other_value) << "round " << round;
      }
    }
  }
}

// Replacing the path itself by a new file would turn the link into a regular file and leave
// real.ini old. The write therefore has to reach the link's target. The link and its target make
// two entries, and a forgotten temporary file would be a third.
TEST(Ini, RewriteKeepsASymlinkAndLeavesNoTemporaryFile) {
  TempDir dir;
  writeBytes(dir.file("real.ini"), "[S]\nK=1\n");
  ASSERT_EQ(::symlink("real.ini", dir.file("link.ini").c_str()), 0);
  IniFile ini(dir.file("link.ini"));
  ASSERT_EQ(ini.write("S", "K", "2"), rc::Ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
  EXPECT_EQ(readBytes(dir.file("real.ini")), "[S]\nK=2\n");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace fnstand

namespace fnstand {
namespace {

// Whatever an edited or damaged file holds, a key written is the key read back, and the other
// keys of the file read as before.
TEST(IniDamagedFiles, WrittenKeyReadsBackAndOthersStay) {
  // Chosen so that random strings often form headers, keys, comments, quotes and mixed line ends
  // in both letter cases. The high bytes can join into valid UTF-8 such as D0 B8, into a byte
  // order mark or into broken sequences.
  static constexpr char kAlphabet[] = "[]=;\r\n SsKkXx01\"\xC0\xE0\xD0\xB8\xEF\xBB\xBF\t";
  // The fixed seed gives the same files on each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 random(20261218);
  TempDir dir;
  const std::string path = dir.file("a.ini");
  for (int round = 0; round < 500; ++round) {
    std::string bytes;
    const int size = static_cast<int>(random() % 200);
    // Leaving out the terminator keeps NUL bytes out of the file; with one in it the write would
    // be refused as not a text file and the test would fail for the wrong reason.
    for (int i = 0; i < size; ++i) bytes.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    writeBytes(path, bytes);
    IniFile ini(path);
    std::string before;
    // Random bytes sometimes contain this key. Its state before the write is kept, so that both a
    // lost key and one that appears through the write are noticed.
    const bool hadOther = ini.read("X", "x", before);
    ASSERT_EQ(ini.write("S", "K", "value 1"), rc::Ok) << round;
    std::string value;
    // Reading with lower-case names checks that the writer and the reader settle on the same
    // section and key even when the file has several spellings of them.
    ASSERT_TRUE(ini.read("s", "k", value))
        << "round " << round << " file " << ::testing::PrintToString(bytes);
    EXPECT_EQ(value, "value 1") << "round " << round << " file " << ::testing::PrintToString(bytes);
    std::string after;
    EXPECT_EQ(ini.read("X", "x", after), hadOther) << round;
    if (hadOther) {
      EXPECT_EQ(after, before) << ::testing::PrintToString(bytes);
    }
  }
}

}  // namespace
}  // namespace fnstand

/*
 * Checks how window fields travel to and from the INI settings file, and how a small pointer file
 * in the same folder picks which settings file is used. Most tests plant raw bytes in a temporary
 * folder, start a window model there, press menu items, and then compare fields, title, message
 * boxes and the bytes on disk. Planted files must exist before the model starts, because the start
 * is what reads them. The last tests call the loading, saving and naming functions directly,
 * without a window. Field and window text is in cp1251 while paths are UTF-8, so expectations
 * convert wherever the two meet.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "app/window_tables.h"
#include "app_support.h"
#include "base/cp1251.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::FakeClock;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

// Three entries make 0 to 2 the valid port indexes; the tests use 2 as the last good one and 7 as
// one past the list.
const std::vector<std::string> kThreePorts = {"I2C", "USB", "/dev/ttyUSB0"};

// The result is in the encoding of the path, so a test with a Cyrillic path has to convert it to
// cp1251 before comparing it with the window's title.
std::string title(const std::string& path) {
  return std::string(kWindowCaption) + "        " + path;
}

class SettingsFile : public ::testing::Test {
 protected:
  // A window started in the temporary folder.
  void start(std::vector<std::string> ports = kThreePorts) { model_.start(ui_, std::move(ports)); }
  // Gives the model's own fields, not a copy. Changing them here bypasses WindowModel::set, which
  // AFailedSaveWritesNothing uses to plant a bad value.
  Fields& fields() { return model_.fields(); }

  // Members are built in this order and destroyed in reverse: the folder and the clock must stand
  // above the model that takes them, and the folder outlives the model.
  TempDir dir_;
  testing::ScopedTimeZone utc_{"UTC"};
  FakeClock clock_;
  // Building the model and starting it are separate steps, which leaves a test room to write its
  // files in between.
  WindowModel model_{clock_, dir_.path()};
  ScriptedUi ui_;
};

// Without a pointer file the settings path falls back to FileToUse.ini in the folder, even though
// that file does not exist either.
TEST_F(SettingsFile, FolderWithoutFilesGivesDefaults) {
  start();
  EXPECT_EQ(model_.context().settings.path(), dir_.file("FileToUse.ini"));
  EXPECT_EQ(ui_.title(), title(dir_.file("FileToUse.ini")));
  EXPECT_EQ(fields().text("EditPort"), "7902");
  EXPECT_EQ(fields().text("EditPort_ISM"), "21701");
  EXPECT_EQ(fields().value("CSpinEditTimerFM"), 30);
  EXPECT_TRUE(fields().checked("CheckBoxControl"));
  EXPECT_EQ(fields().value("ConfigComboBox"), 0);
  EXPECT_FALSE(testing::exists(dir_.file("FileToUse.ini")));  // nothing written at start
  EXPECT_FALSE(testing::exists(dir_.file("FileIni.cfg")));
}

TEST_F(SettingsFile, PointerFileNamesTheSettingsFile) {
  const std::string other = dir_.file("Касса 2.ini");
  // The path is stored as cp1251 bytes with a Cyrillic name and a space in it, yet must come back
  // as the UTF-8 path that opens the file. Port 9999 below shows that this file was really read
  // and not the default one.
  writeBytes(dir_.file("FileIni.cfg"), "[FileCfg]\r\nFileCfg=" + cp1251_from_utf8(other) + "\r\n");
  writeBytes(other, "[OFD_Config]\r\nPort=9999\r\n");
  start();
  EXPECT_EQ(model_.context().settings.path(), other);
  EXPECT_EQ(ui_.title(), cp1251_from_utf8(title(other)));
  EXPECT_EQ(fields().text("EditPort"), "9999");
}

// A file as the original platform wrote it: cp1251, CRLF, the connection keys and the option
// keys in one "[SETTING]" section, numbers that are out of range or not numbers at all.
TEST_F(SettingsFile, LoadsAFileOfTheOriginalPlatform) {
  // Port appears in two sections with different meanings: 7 is the connection's index, 7777 the
  // server's port. The section name in capitals here and "[Setting]" in the next test both load,
  // so its case does not matter.
  writeBytes(dir_.file("FileToUse.ini"),
             "[SETTING]\r\nPort=7\r\nAdapter=1\r\nCONTROL_FFD=0\r\nWARNING_FFD=5\r\n"
             "[OFD_Config]\r\nConnect=1\r\nURL=ofd.example\r\nIP1=10\r\nPort=7777\r\nTimer_FM=99\r\n"
             "Timer_C=abc\r\n"
             "[ISM_Config]\r\nIP1=\r\nTimer_KM=0\r\nRepeat_KM=4\r\n"
             "[OKL_Config]\r\nURL_FM=1\r\n");
  start();
  EXPECT_EQ(fields().value("ConfigComboBox"), 0);  // 7 with three ports found
  EXPECT_TRUE(fields().checked("CheckBoxAdapter"));
  EXPECT_FALSE(fields().checked("CheckBoxControl"));
  EXPECT_TRUE(fields().checked("CheckBoxWarning"));  // not 0 reads as checked
  EXPECT_TRUE(fields().checked("CheckBoxConnectOFD"));
  EXPECT_EQ(fields().text("EditURL"), "ofd.example");
  EXPECT_EQ(fields().text("EditIP1"), "10");
  EXPECT_EQ(fields().text("EditPort"), "7777");
  EXPECT_EQ(fields().value("CSpinEditTimerFM"), 60);  // clamped to the spin's limits
  EXPECT_EQ(fields().value("CSpinEditTimerC"), 30);   // not a number: the default
  EXPECT_EQ(fields().text("EditIP1_ISM"), "");        // present but empty stays empty
  EXPECT_EQ(fields().text("EditIP2_ISM"), "0");       // missing: the default
  // The lower limit works like the upper one: 0 is raised to 1, as 99 was cut to 60 above.
  EXPECT_EQ(fields().value("CSpinEditTimerKM"), 1);
  EXPECT_EQ(fields().value("CSpinEditRepeatKM"), 4);
  EXPECT_TRUE(fields().checked("CheckBoxURL_FM"));
}

// The counterpart of the 7 that fell back to 0: index 2 is the last of three ports and is kept.
TEST_F(SettingsFile, PortIndexWithinTheList) {
  writeBytes(dir_.file("FileToUse.ini"), "[Setting]\r\nPort=2\r\n");
  start();
  EXPECT_EQ(fields().value("ConfigComboBox"), 2);
}

TEST_F(SettingsFile, Utf8FileLoads) {
  // Plain LF line ends and UTF-8 text here, against CRLF and cp1251 above; the value must still
  // reach the field as cp1251.
  writeBytes(dir_.file("FileToUse.ini"), "[OFD_Config]\nURL=офд.рф\n");
  start();
  EXPECT_EQ(fields().text("EditURL"), "офд.рф"_cpv);
}

// Four fields are changed, but only three may show up in the file: the port selector belongs to
// the connection keys, which have a save function of their own.
TEST_F(SettingsFile, SaveWritesEverythingButTheConnectionKeys) {
  start();
  ASSERT_EQ(model_.set("EditURL", "ofd.test", ui_), rc::Ok);
  ASSERT_EQ(model_.set("CSpinEditTimerC", "3600", ui_), rc::Ok);
  ASSERT_EQ(model_.set("CheckBoxWarning", "0", ui_), rc::Ok);
  ASSERT_EQ(model_.set("ConfigComboBox", "2", ui_), rc::Ok);
  ASSERT_EQ(model_.press("MenuSaveToCurrentFileClick", ui_), rc::Ok);
  EXPECT_TRUE(ui_.boxes().empty());
  const std::string saved = readBytes(dir_.file("FileToUse.ini"));
  // Matching the three lines as one string also fixes the order of the keys and the CRLF ends of a
  // newly made file.
  EXPECT_NE(saved.find("[OFD_Config]\r\nConnect=0\r\nURL=ofd.test\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Timer_C=3600\r\n"), std::string::npos);
  EXPECT_NE(saved.find("WARNING_FFD=0\r\n"), std::string::npos);
  // Adapter stands for both connection keys here. Searching for "Port=" would prove nothing, since
  // the server sections have a key of that name too.
  EXPECT_EQ(saved.find("Adapter="), std::string::npos);
  EXPECT_EQ(saved.find("TimeOut"), std::string::npos);

  // A second window in the same folder sees what was saved.
  WindowModel again(clock_, dir_.path());
  // A separate UI keeps the second window's title and boxes apart from the first one's.
  ScriptedUi ui;
  again.start(ui, kThreePorts);
  EXPECT_EQ(again.fields().text("EditURL"), "ofd.test");
  EXPECT_EQ(again.fields().value("CSpinEditTimerC"), 3600);
  EXPECT_FALSE(again.fields().checked("CheckBoxWarning"));
  // The first window holds 2, but the plain save left it out, so a new window gets the default.
  EXPECT_EQ(again.fields().value("ConfigComboBox"), 0);

  // The first window's fields still hold index 2 and a clear adapter box, and this call adds just
  // those to the file saved above.
  ASSERT_EQ(saveConnectionFields(model_.context().settings, fields()), rc::Ok);
  const std::string connected = readBytes(dir_.file("FileToUse.ini"));
  EXPECT_NE(connected.find("Port=2\r\nAdapter=0\r\n"), std::string::npos) << connected;
}

TEST_F(SettingsFile, LoadFromFileMenu) {
  start();
  // The loaded server tabs reach the exchange thread's configuration as "Применить" does.
  auto ofdPort = [&] { return model_.context().drive.thread.config().copy().ofd.port; };
  const std::uint16_t before = ofdPort();
  // If the starting port were already 1234, the check after the load would pass without anything
  // having been loaded.
  ASSERT_NE(before, 1234);
  const std::string other = dir_.file("other.ini");
  writeBytes(other, "[OFD_Config]\r\nPort=1234\r\n");
  ui_.choose(std::nullopt);  // cancelled: nothing changes
  // The menu item is pressed by its cp1251 caption; other tests press by handler name, and both
  // must find it.
  ASSERT_EQ(model_.press("Загрузить из файла"_cpv, ui_), rc::Ok);
  EXPECT_EQ(model_.context().settings.path(), dir_.file("FileToUse.ini"));
  EXPECT_EQ(ofdPort(), before);
  ui_.choose(other);
  ASSERT_EQ(model_.press("Загрузить из файла"_cpv, ui_), rc::Ok);
  // The cancelled dialog counts as well, so the one that chose a file is at index 1.
  ASSERT_EQ(ui_.dialogs().size(), 2u);
  EXPECT_EQ(ui_.dialogs()[1].filter, "*.ini|*.ini");
  EXPECT_FALSE(ui_.dialogs()[1].save);
  EXPECT_EQ(fields().text("EditPort"), "1234");
  EXPECT_EQ(ui_.title(), title(other));
  EXPECT_EQ(ofdPort(), 1234);
  // Loading also rewrites the pointer file, so that the next start in this folder opens the same
  // settings.
  EXPECT_EQ(settingsPathFromPointer(dir_.path()), other);
  EXPECT_EQ(readBytes(dir_.file("FileIni.cfg")), "[FileCfg]\r\nFileCfg=" + other + "\r\n");
}

TEST_F(SettingsFile, SaveToNewFileMenuMakesItAnIniFile) {
  start();
  auto ofdPort = [&] { return model_.context().drive.thread.config().copy().ofd.port; };
  ASSERT_EQ(model_.set("EditPort", "8000", ui_), rc::Ok);
  // Setting the field alone does not touch the exchange thread's configuration; it takes the save
  // below to carry 8000 there.
  ASSERT_NE(ofdPort(), 8000);
  // The chosen extension is replaced, not kept: bench.txt must become bench.ini on disk, in the
  // title and in the pointer file.
  ui_.choose(dir_.file("bench.txt"));
  ASSERT_EQ(model_.press("MenuSaveToNewFileClick", ui_), rc::Ok);
  const std::string made = dir_.file("bench.ini");
  EXPECT_FALSE(testing::exists(dir_.file("bench.txt")));
  EXPECT_NE(readBytes(made).find("Port=8000\r\n"), std::string::npos);
  EXPECT_EQ(model_.context().settings.path(), made);
  EXPECT_EQ(ui_.title(), title(made));
  EXPECT_EQ(settingsPathFromPointer(dir_.path()), made);
  EXPECT_EQ(ofdPort(), 8000);
}

TEST_F(SettingsFile, FailedSaveIsReported) {
  start();
  // The folder is missing, so the file cannot be created, and the failure has to reach both the
  // return code and a box that names the path.
  ui_.choose(dir_.file("no-such-folder/x.ini"));
  EXPECT_EQ(model_.press("MenuSaveToNewFileClick", ui_), rc::FileIo);
  // Fatal on purpose: the lines below index the first box.
  ASSERT_FALSE(ui_.boxes().empty());
  EXPECT_EQ(ui_.boxes()[0].title, "Ошибка"_cpv);
  EXPECT_EQ(ui_.boxes()[0].icon, BoxIcon::Error);
  EXPECT_NE(ui_.boxes()[0].text.find("no-such-folder/x.ini"), std::string::npos);
}

// A path that is no regular file would block the read for ever (a FIFO) or fail it: the window
// says so, names the path, and starts with the defaults.
TEST(SettingsFileKind, NoRegularFileIsRefusedWithABox) {
  // The three rows cover the three ways to reach a path: the default file, a file named by the
  // pointer, and the pointer file itself. In the second, FileIni.cfg is a regular file naming
  // other.ini, and the box must blame other.ini.
  struct Case {
    const char* name;
    const char* fifo;     // made a FIFO, in the folder
    const char* pointer;  // FileIni.cfg's FileCfg, in the folder, or null for no pointer file
    const char* named;    // the path the box names
  } cases[] = {
      {"default_file", "FileToUse.ini", nullptr, "FileToUse.ini"},
      {"pointer_target", "other.ini", "other.ini", "other.ini"},
      {"pointer_file", "FileIni.cfg", nullptr, "FileIni.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder and model, so a FIFO left by one row cannot disturb the next.
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file(c.fifo).c_str(), 0644), 0);
    if (c.pointer)
      writeBytes(dir.file("FileIni.cfg"), "[FileCfg]\r\nFileCfg=" + dir.file(c.pointer) + "\r\n");
    FakeClock clock;
    WindowModel model(clock, dir.path());
    ScriptedUi ui;
    // Opening a FIFO for reading waits for a writer, and there is none, so a start that skipped
    // the kind check would hang here instead of failing.
    model.start(ui, kThreePorts);
    // Exactly one box: after a refused pointer file, the absent default settings file must not add
    // a second complaint.
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].icon, BoxIcon::Error);
    EXPECT_NE(ui.boxes()[0].text.find(dir.file(c.named)), std::string::npos) << ui.boxes()[0].text;
    EXPECT_NE(ui.boxes()[0].text.find("is a FIFO, not a regular file"), std::string::npos)
        << ui.boxes()[0].text;
    EXPECT_EQ(model.fields().text("EditPort"), "7902");
  }
}

// A refused file must leave no trace: had the pointer been written before the check, each later
// start would run into the same FIFO.
TEST_F(SettingsFile, LoadFromFileMenuRefusesAFifoAndKeepsThePointer) {
  start();
  ASSERT_EQ(::mkfifo(dir_.file("fifo.ini").c_str(), 0644), 0);
  ui_.choose(dir_.file("fifo.ini"));
  EXPECT_EQ(model_.press("Загрузить из файла"_cpv, ui_), rc::FileIo);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_NE(ui_.boxes()[0].text.find("fifo.ini is a FIFO"), std::string::npos) << ui_.boxes()[0].text;
  EXPECT_FALSE(testing::exists(dir_.file("FileIni.cfg")));
  EXPECT_EQ(fields().text("EditPort"), "7902");
}

// A save keeps what the program does not own: comments, other sections, characters cp1251 lacks.
TEST_F(SettingsFile, SaveKeepsTheRestOfAUtf8File) {
  // The Japanese letters, ü and ß do not exist in cp1251, while € and ‰ do. Rewriting the file by
  // way of cp1251 would therefore damage this text, and so would changing its LF line ends.
  const std::string foreign = "; комментарий 日本語 € ‰\n[Other]\nname=Grüße 漢字\n";
  writeBytes(dir_.file("FileToUse.ini"), foreign + "[OFD_Config]\nPort=1234\n");
  start();
  // The field takes cp1251, the file is UTF-8: the save has to convert the value, and the second
  // window below converts it back.
  ASSERT_EQ(model_.set("EditURL_ISM", "ИСМ-тест"_cp, ui_), rc::Ok);
  ASSERT_EQ(model_.press("MenuSaveToCurrentFileClick", ui_), rc::Ok);
  EXPECT_TRUE(ui_.boxes().empty());
  const std::string saved = readBytes(dir_.file("FileToUse.ini"));
  const std::string kept = foreign + "[OFD_Config]\nPort=1234\n";
  // The old content must be an untouched prefix of the new file, so added keys may only follow it.
  EXPECT_EQ(saved.substr(0, kept.size()), kept) << saved;
  EXPECT_NE(saved.find("\nURL=ИСМ-тест\n"), std::string::npos) << saved;
  WindowModel again(clock_, dir_.path());
  ScriptedUi ui;
  again.start(ui, kThreePorts);
  EXPECT_EQ(again.fields().text("EditURL_ISM"), "ИСМ-тест"_cpv);
}

// A save is one rewrite: when one value cannot be written, none is, and a read-only file keeps
// what it holds. Either way the operator gets a box with the reason.
TEST_F(SettingsFile, AFailedSaveWritesNothing) {
  // Each row spoils one thing before the save, either the file or a field, and gives a piece of
  // the text the box must contain.
  struct Case {
    const char* name;
    const char* reason;
    void (*spoil)(const std::string& file, Fields& fields);
  } cases[] = {
      {"read_only_file", "is read-only",
       [](const std::string& file, Fields&) { ::chmod(file.c_str(), 0444); }},
      {"value_the_utf8_file_cannot_hold", "98h",
       [](const std::string&, Fields& fields) { fields.setText("EditURL_ISM", "a\x98"); }},
  };
  // The Japanese comment makes this a UTF-8 file. Byte 98h has no character assigned in cp1251, so
  // it has no UTF-8 form to be written in.
  const std::string before = ";日本語\n[OFD_Config]\nPort=1234\n";
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(dir_.file("FileToUse.ini").c_str(), 0644);
    // Needs the mode reset just above, because the first case leaves the file read-only.
    writeBytes(dir_.file("FileToUse.ini"), before);
    c.spoil(dir_.file("FileToUse.ini"), fields());
    // Boxes pile up in the shared UI over the cases, so the check is for one more than before and
    // not for a fixed number.
    const std::size_t boxes = ui_.boxes().size();
    EXPECT_NE(model_.press("MenuSaveToCurrentFileClick", ui_), rc::Ok);
    ASSERT_EQ(ui_.boxes().size(), boxes + 1);
    EXPECT_NE(ui_.boxes().back().text.find(c.reason), std::string::npos) << ui_.boxes().back().text;
    EXPECT_EQ(readBytes(dir_.file("FileToUse.ini")), before);
    // Takes the bad byte out again so that it cannot spoil a later case.
    fields().setText("EditURL_ISM", "");
  }
}

// The pointer file holds the settings path in its own encoding, so any path comes back as it was
// written, and one that a cp1251 pointer file cannot hold is refused, not mangled.
TEST_F(SettingsFile, PointerKeepsThePathOrRefusesIt) {
  // No pointer file exists yet, so the write is free to make one that can hold Japanese letters;
  // the Cyrillic path then goes into that existing file.
  const std::string foreign = dir_.file("日本.ini");
  ASSERT_EQ(writeSettingsPointer(dir_.path(), foreign), rc::Ok);
  EXPECT_EQ(settingsPathFromPointer(dir_.path()), foreign);
  const std::string russian = dir_.file("Касса.ini");
  ASSERT_EQ(writeSettingsPointer(dir_.path(), russian), rc::Ok);
  EXPECT_EQ(settingsPathFromPointer(dir_.path()), russian);

  const std::string cp1251 = "[FileCfg]\r\nFileCfg=" + cp1251_from_utf8(russian) + "\r\n";
  // Replaces the pointer file with cp1251 bytes. From here on the file's encoding limits which
  // paths it can take.
  writeBytes(dir_.file("FileIni.cfg"), cp1251);
  std::string error;
  EXPECT_EQ(writeSettingsPointer(dir_.path(), foreign, &error), rc::BadArgument);
  EXPECT_NE(error.find("cannot be written in cp1251"), std::string::npos) << error;
  // The refusal comes before any write: the old bytes stay, and the old path still reads back.
  EXPECT_EQ(readBytes(dir_.file("FileIni.cfg")), cp1251);
  EXPECT_EQ(settingsPathFromPointer(dir_.path()), russian);
}

// The connection bar's keys come last, after every field they might depend on.
TEST(SettingsOrder, ConnectionKeysLoadLast) {
  TempDir dir;
  // The file is never created. Loading still reports the fields to the callback, and the
  // callback's order is what this test is about.
  const IniFile file(dir.file("none.ini"));
  Fields f(windowFieldTables());
  std::vector<std::string> order;
  loadFields(file, f, {}, [&](const FieldDef& def) { order.emplace_back(def.name); });
  // Guards the step back of two from the end below.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()),
            (std::vector<std::string>{"ConfigComboBox", "CheckBoxAdapter"}));
  EXPECT_EQ(std::count(order.begin(), order.end(), "EditPort"), 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "CSpinEditTimeOutFM"), 0);  // not in the file
}

TEST(SettingsNames, IniExtension) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The extension is looked for in the last path component only, so the dot in "/a.d/bench" does
  // not count. A leading dot starts a name, so ".hidden" gains ".ini", and of "b.c.ini" only the
  // last part is the extension. Capitals are normalised too.
  for (const Case c : {Case{"/a/bench.txt", "/a/bench.ini"}, Case{"/a/bench", "/a/bench.ini"},
                       Case{"/a.d/bench", "/a.d/bench.ini"}, Case{"/a/b.c.ini", "/a/b.c.ini"},
                       Case{"/a/.hidden", "/a/.hidden.ini"}, Case{"x.INI", "x.ini"}}) {
    EXPECT_EQ(withIniExtension(c.in), c.out) << c.in;
  }
}

// Check boxes kept as bits of one key, as the registration tabs keep theirs.
TEST(SettingsBits, MaskKeysSetClearOrOnlySet) {
  using K = FieldKind;
  // Tax uses the default rule, which copies its bits both ways. The other two keys use SetOnly,
  // once with bits and once for a whole key. CheckBoxAgent1 starts checked and CheckBoxAgent2
  // clear, so that both outcomes of that rule can be seen.
  static const FieldDef kBits[] = {
      {.name = "CheckBoxTax1", .kind = K::Check, .value = 1, .section = "FISK", .key = "Tax", .bit = 0},
      {.name = "CheckBoxTax2", .kind = K::Check, .value = 1, .section = "FISK", .key = "Tax", .bit = 1},
      {.name = "CheckBoxTax3", .kind = K::Check, .value = 1, .section = "FISK", .key = "Tax", .bit = 2},
      {.name = "CheckBoxAgent1",
       .kind = K::Check,
       .value = 1,
       .section = "FISK",
       .key = "RezPaymAgent",
       .bit = 0,
       .load = LoadRule::SetOnly},
      {.name = "CheckBoxAgent2",
       .kind = K::Check,
       .section = "FISK",
       .key = "RezPaymAgent",
       .bit = 1,
       .load = LoadRule::SetOnly},
      {.name = "CheckBoxRezLottery",
       .kind = K::Check,
       .value = 1,
       .section = "FISK",
       .key = "RezLottery",
       .load = LoadRule::SetOnly},
  };
  TempDir dir;
  IniFile file(dir.file("a.ini"));
  Fields f{kBits};
  loadFields(file, f, {}, nullptr);  // no file: the design values
  EXPECT_TRUE(f.checked("CheckBoxTax2"));
  // Tax=5 is binary 101: boxes 1 and 3 on, box 2 off. RezPaymAgent=2 is binary 10: only the second
  // agent's bit is set.
  writeBytes(dir.file("a.ini"), "[FISK]\r\nTax=5\r\nRezPaymAgent=2\r\nRezLottery=0\r\n");
  loadFields(file, f, {}, nullptr);
  EXPECT_TRUE(f.checked("CheckBoxTax1"));
  EXPECT_FALSE(f.checked("CheckBoxTax2"));
  EXPECT_TRUE(f.checked("CheckBoxTax3"));
  EXPECT_TRUE(f.checked("CheckBoxAgent1"));  // a clear bit leaves the box alone
  EXPECT_TRUE(f.checked("CheckBoxAgent2"));
  EXPECT_TRUE(f.checked("CheckBoxRezLottery"));  // 0 leaves it alone
  f.setChecked("CheckBoxTax3", false);
  ASSERT_EQ(saveFields(file, f), rc::Ok);
  // The masks are rebuilt from the boxes. Tax loses bit 2 and goes from 5 to 1. RezPaymAgent
  // becomes 1 + 2 = 3, because the first box was still checked, and RezLottery turns from 0 to 1
  // for the same reason.
  EXPECT_EQ(readBytes(dir.file("a.ini")), "[FISK]\r\nTax=1\r\nRezPaymAgent=3\r\nRezLottery=1\r\n");
}

}  // namespace
}  // namespace fnstand

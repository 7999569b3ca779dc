// The registration data in the settings file: the sections "Param" and "FISK" load from a file
// of the original platform (cp1251, CRLF), follow their bit-mask and set-only rules, and
// round-trip through "Сохранить в текущий файл"; so do "Shift" and the marking code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ini_file.h"
#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "app_support.h"
#include "base/cp1251.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::readBytes;
using testing::writeBytes;

// Runs a WindowModel over a settings file in a temporary directory and checks what passes between
// the file's keys and the window's fields. A file that is to be loaded at start has to be written
// before start(); a later load goes through the menu. Saved files are checked as raw bytes and
// also by a second model started on the same directory. Texts are compared in cp1251, the encoding
// of the file.
const std::vector<std::string> kPorts = {"I2C", "USB"};

// Gives each test its own directory, clock, model and scripted UI. The model is built but not
// started, which leaves a test time to put a settings file in place first.
class RegistrationSettings : public ::testing::Test {
 protected:
  void start() { model_.start(ui_, kPorts); }
  Fields& fields() { return model_.fields(); }
  std::string file() { return dir_.file("FileToUse.ini"); }

  // Declared before the model because members are built in this order: the model takes the
  // directory's path and the clock, and both must outlive it.
  testing::TempDir dir_;
  testing::ScopedTimeZone utc_{"UTC"};
  testing::FakeClock clock_;
  WindowModel model_{clock_, dir_.path()};
  ScriptedUi ui_;
};

// The order is the bit order of "Tax": entry i stands for the bit worth 1 << i, so the value 5 (1
// + 4) means entries 0 and 2.
const char* const kTaxBoxes[] = {"CheckBoxTax1", "CheckBoxTax2", "CheckBoxTax3",
                                 "CheckBoxTax4", "CheckBoxTax5", "CheckBoxTax6"};

TEST_F(RegistrationSettings, DefaultsWithoutAFile) {
  start();
  EXPECT_EQ(fields().text("EditVerKKM"), "001");
  EXPECT_EQ(fields().text("EditFTS_URL"), "www.nalog.gov.ru");
  EXPECT_EQ(fields().text("EditUser"), "");
  // All six boxes start checked, so a test that loads "Tax" has to see boxes being cleared, not
  // just set.
  for (const char* box : kTaxBoxes) EXPECT_TRUE(fields().checked(box)) << box;
  EXPECT_FALSE(fields().checked("CheckBoxRez1"));
  EXPECT_FALSE(fields().checked("CheckBoxAgent1"));
  EXPECT_EQ(fields().value("ComboBoxTypeRep"), 0);
}

TEST_F(RegistrationSettings, LoadsAFileOfTheOriginalPlatform) {
  // Starting from a std::string makes every + append to it. The masks are chosen to hit separate
  // bits: Tax 5 is 1 + 4 and Rez 66 is 2 + 64, while "SetPrnInAutomat" gets a text that is no
  // number.
  writeBytes(file(), std::string("[Param]\r\nFM_TEG_USER=") + "ООО \"Ромашка\""_cp + "\r\nFM_TEG_OPERATOR=" +
                         "Иванов И.И."_cp + "\r\nFM_TEG_INN_OPERATOR=500100732259\r\nFM_TEG_ADDRESS=" +
                         "г. Москва, ул. Тверская, 1"_cp + "\r\nFM_TEG_PLACE=" + "Касса 1"_cp +
                         "\r\nFM_TEG_AUTOMATNUMBER=A17\r\nFM_TEG_NAME_OFD=" + "ОФД Тест"_cp +
                         "\r\nFM_TEG_INN_OFD=7704211201\r\nFM_TEG_FTS_URL=nalog.test\r\n"
                         "FM_TEG_KKM_NUMBER=0000000000000777\r\nFM_TEG_KKM_VER=2.5.1\r\n"
                         "FM_TEG_OFD_URL=ofd.test\r\nFM_TEG_CHECK_TICKET_URL=check.ofd.test\r\n"
                         "FM_TEG_MAIL_ADDR=kassa@example.ru\r\n"
                         "[FISK]\r\nINN=7707083893\r\nReg=0000000001012345\r\nTax=5\r\nRez=66\r\n"
                         "RezPaymAgent=0\r\nRezGambling=0\r\nRezLottery=1\r\nRezExcisable=1\r\n"
                         "SetPrnInAutomat=x\r\nRezMark=1\r\nRezPawnshop=0\r\nRezInsurance=0\r\n");
  start();
  // The field keeps the cp1251 bytes as they stand in the file, without conversion to UTF-8.
  EXPECT_EQ(fields().text("EditUser"), "ООО \"Ромашка\""_cpv);
  EXPECT_EQ(fields().text("EditOperator"), "Иванов И.И."_cpv);
  EXPECT_EQ(fields().text("EditInnOperator"), "500100732259");
  EXPECT_EQ(fields().text("EditRetailAddr"), "г. Москва, ул. Тверская, 1"_cpv);
  EXPECT_EQ(fields().text("EditRetailPlace"), "Касса 1"_cpv);
  EXPECT_EQ(fields().text("EditAutomatNumber"), "A17");
  EXPECT_EQ(fields().text("EditNameOFD"), "ОФД Тест"_cpv);
  EXPECT_EQ(fields().text("EditInnOFD"), "7704211201");
  EXPECT_EQ(fields().text("EditFTS_URL"), "nalog.test");
  EXPECT_EQ(fields().text("EditNumKKM"), "0000000000000777");
  EXPECT_EQ(fields().text("EditVerKKM"), "2.5.1");
  EXPECT_EQ(fields().text("EditOFD_URL"), "ofd.test");
  EXPECT_EQ(fields().text("EditCheckTicket_URL"), "check.ofd.test");
  EXPECT_EQ(fields().text("EditMailAddr"), "kassa@example.ru");
  EXPECT_EQ(fields().text("EditInn"), "7707083893");
  EXPECT_EQ(fields().text("EditReg"), "0000000001012345");
  // "Tax" = 5: boxes 1 and 3 checked, the others cleared.
  const bool tax[] = {true, false, true, false, false, false};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fields().checked(kTaxBoxes[i]), tax[i]) << kTaxBoxes[i];
  // "Rez" = 66: bits 1 and 6.
  for (int i = 1; i <= 7; ++i)
    EXPECT_EQ(fields().checked("CheckBoxRez" + std::to_string(i)), i == 2 || i == 7) << i;
  // "RezPaymAgent" = 0 leaves the agent boxes as the window has them.
  for (int i = 1; i <= 7; ++i) EXPECT_FALSE(fields().checked("CheckBoxAgent" + std::to_string(i))) << i;
  EXPECT_TRUE(fields().checked("CheckBoxRezLottery"));
  EXPECT_TRUE(fields().checked("CheckBoxRezExcisable"));
  EXPECT_TRUE(fields().checked("CheckBoxRezMark"));
  // The box was clear before the load as well, so this does not tell "cleared" from "left alone";
  // SetOnlyKeysNeverClearACheckedBox does.
  EXPECT_FALSE(fields().checked("CheckBoxRezGambling"));
  EXPECT_FALSE(fields().checked("CheckBoxSetPrnInAutomat"));  // not a number: the default
}

// The report kind has no key: after the load the window applies its enabling once, so a first
// registration starts with the reason controls off; the reason box's hint follows its item.
TEST_F(RegistrationSettings, ReasonControlsStartAsTheReportKindSays) {
  // The file has to exist and load, but it says nothing about the report kind, so the kind stays
  // at its default item 0.
  writeBytes(file(), "[FISK]\r\nINN=7707083893\r\n");
  start();
  // The second argument is true here and false in the checks below, each time the opposite of the
  // expected answer, so no check can pass by merely getting its argument back.
  for (const char* control : {"ComboBoxReFiskReason", "ComboBoxReFiskReasonEx", "ButtonAddReasonEx",
                              "ButtonClearReasonEx", "ButtonAutoSetReason"})
    EXPECT_FALSE(ui_.enabled(control, true)) << control;
  EXPECT_EQ(ui_.hint("ComboBoxReFiskReasonEx"), "1.Замена фискального накопителя"_cpv);

  // The item index counts from 0 while the reasons are numbered from 1: index 15 brings up the
  // hint that begins with "16.".
  ASSERT_EQ(model_.set("ComboBoxReFiskReasonEx", "15", ui_), rc::Ok);
  EXPECT_EQ(ui_.hint("ComboBoxReFiskReasonEx"),
            "16.Перевод ККТ в режим, не позволяющий оказывать услуги платежного агента (субагента) или "
            "банковского платежного агента"_cpv);
  // Moving the report kind from item 0 to item 2 is what turns the reason controls on.
  ASSERT_EQ(model_.set("ComboBoxTypeRep", "2", ui_), rc::Ok);
  EXPECT_TRUE(ui_.enabled("ButtonAutoSetReason", false));
  EXPECT_TRUE(ui_.enabled("ComboBoxReFiskReasonEx", false));
}

// The lines of a file as the original platform writes it (one push_back each: clang 14 crashes
// on _cp literals in a braced list).
std::vector<std::string> originalLines() {
  std::vector<std::string> lines;
  lines.push_back("[Param]");
  lines.push_back("FM_TEG_USER=" + std::string("ООО \"Ромашка\""_cp));
  lines.push_back("FM_TEG_OPERATOR=" + std::string("Иванов И.И."_cp));
  lines.push_back("FM_TEG_INN_OFD=7704211201");
  lines.push_back("FM_TEG_KKM_VER=2.5.1");
  lines.push_back("[FISK]");
  lines.push_back("INN=7707083893");
  lines.push_back("Reg=0000000001012345");
  lines.push_back("Tax=5");
  lines.push_back("Rez=66");
  // 3 is 1 + 2, so agent boxes 1 and 2 must come out checked.
  lines.push_back("RezPaymAgent=3");
  lines.push_back("RezMark=1");
  lines.push_back("[Shift]");
  // The same key as in "Param" but with another name, so a reader or writer that ignored sections
  // would mix up the two operators.
  lines.push_back("FM_TEG_OPERATOR=" + std::string("Петрова А.А."_cp));
  lines.push_back("FM_TEG_INN_OPERATOR=500100732259");
  lines.push_back("[TicketItems]");
  lines.push_back("MARK_COD=0104600439931256215'Nx7ld&Ai<*Y\\u001d91EE10\\u001d92" + std::string(44, 'A'));
  return lines;
}

// A file as the original platform writes it: its keys load (the marking code with its change
// handler), and saving it unchanged keeps every one of its lines byte for byte.
TEST_F(RegistrationSettings, OriginalFileWithShiftAndMarkingRoundTrips) {
  const std::vector<std::string> lines = originalLines();

  std::string original;
  for (const std::string& line : lines) original += line + "\r\n";
  writeBytes(file(), original);
  start();
  EXPECT_EQ(fields().text("EditShiftOperator"), "Петрова А.А."_cpv);
  EXPECT_EQ(fields().text("EditShiftInnOperator"), "500100732259");
  // 9 is the length of "MARK_COD=", so this compares the bare code, with its separators still in
  // their written-out form.
  EXPECT_EQ(fields().text("EditCodProd"), lines.back().substr(9));
  // Loading it ran the field's change handler: the code is classified.
  EXPECT_EQ(fields().text("EditTov_Id"), "0104600439931256215'Nx7ld&Ai<*Y");
  EXPECT_TRUE(fields().checked("CheckBoxAgent1"));
  EXPECT_TRUE(fields().checked("CheckBoxAgent2"));
  EXPECT_TRUE(fields().checked("CheckBoxRezMark"));

  ASSERT_EQ(model_.press("MenuSaveToCurrentFileClick", ui_), rc::Ok);
  const std::string saved = readBytes(file());
  // Each search starts where the previous line was found, so the lines must appear in their
  // original order. Other lines may stand between them, as the save may write keys that the
  // original did not have.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = saved.find(line + "\r\n", at);
    // An ASSERT, because a failed search would otherwise put npos into "at" and make every later
    // line fail too.
    ASSERT_NE(found, std::string::npos) << line << "\n" << saved;
    at = found;
  }
  const IniText ini(saved);
  std::string value;
  // Reading the key once per section shows that the save kept the two operators apart.
  ASSERT_TRUE(ini.read("Shift", "FM_TEG_OPERATOR", value));
  EXPECT_EQ(value, "Петрова А.А."_cpv);
  ASSERT_TRUE(ini.read("Param", "FM_TEG_OPERATOR", value));
  EXPECT_EQ(value, "Иванов И.И."_cpv);
  EXPECT_EQ(saved.find("\n\n"), std::string::npos);
  // Visits every line feed in the file and wants a carriage return right before it, so lines added
  // by the save must follow the CRLF rule too.
  for (std::size_t i = saved.find('\n'); i != std::string::npos; i = saved.find('\n', i + 1))
    ASSERT_EQ(saved[i - 1], '\r') << "a bare line feed at " << i;

  // A fresh model on the same directory can know these values only from the saved file. toText
  // gives edits and check boxes alike as text, so one loop compares both kinds, including
  // CheckBoxTax2, which must come back cleared.
  WindowModel again(clock_, dir_.path());
  ScriptedUi ui;
  again.start(ui, kPorts);
  for (const char* name :
       {"EditUser", "EditOperator", "EditInn", "EditReg", "EditShiftOperator", "EditShiftInnOperator",
        "EditCodProd", "CheckBoxTax1", "CheckBoxTax2", "CheckBoxRez2", "CheckBoxAgent2", "CheckBoxRezMark"})
    EXPECT_EQ(again.fields().toText(name), fields().toText(name)) << name;
}

TEST_F(RegistrationSettings, SetOnlyKeysNeverClearACheckedBox) {
  start();
  // The boxes are checked after the start and before the load, so the file meets a window state
  // that disagrees with it.
  ASSERT_EQ(model_.set("CheckBoxAgent3", "1", ui_), rc::Ok);
  ASSERT_EQ(model_.set("CheckBoxRezGambling", "1", ui_), rc::Ok);
  writeBytes(file(), "[FISK]\r\nRezPaymAgent=1\r\nRezGambling=0\r\n");
  // Names the file that the menu's load will pick, so it has to come before the press.
  ui_.choose(file());
  ASSERT_EQ(model_.press("MenuLoadFromFileClick", ui_), rc::Ok);
  EXPECT_TRUE(fields().checked("CheckBoxAgent1"));
  // The mask 1 adds box 1 and does not clear box 3: the result is the union of window and file,
  // unlike "Tax", where a missing bit clears its box.
  EXPECT_TRUE(fields().checked("CheckBoxAgent3"));
  EXPECT_TRUE(fields().checked("CheckBoxRezGambling"));
}

// Built out of the test body: clang 14 crashes on _cp literals in a braced list there.
const std::pair<const char*, const char*> kSaved[] = {
    {"EditUser", "ИП Петров"_cp},
    {"EditOperator", "Петров"_cp},
    {"EditInnOperator", "500100732259"},
    {"EditRetailAddr", "Тверь"_cp},
    {"EditRetailPlace", "Киоск"_cp},
    {"EditAutomatNumber", "9"},
    {"EditNameOFD", "ОФД"_cp},
    {"EditInnOFD", "7704211201"},
    {"EditFTS_URL", "nalog.test"},
    {"EditNumKKM", "123"},
    {"EditVerKKM", "3.0"},
    {"EditOFD_URL", "ofd.test"},
    {"EditCheckTicket_URL", "check"},
    {"EditMailAddr", "a@b.ru"},
    {"EditInn", "7707083893"},
    {"EditReg", "0000000001012345"},
    {"CheckBoxTax2", "0"},
    {"CheckBoxTax6", "0"},
    {"CheckBoxRez3", "1"},
    {"CheckBoxRez7", "1"},
    {"CheckBoxAgent2", "1"},
    {"CheckBoxAgent7", "1"},
    {"CheckBoxRezPawnshop", "1"},
    {"CheckBoxSetPrnInAutomat", "1"},
};
TEST_F(RegistrationSettings, SaveAndLoadAgain) {
  start();

  // Every value goes in by name as text, "0" or "1" for a box, and ASSERT stops at the first
  // refusal, since the checks on the saved file need all of them.
  for (const auto& [name, value] : kSaved) ASSERT_EQ(model_.set(name, value, ui_), rc::Ok) << name;
  // No file existed at the start, so this save also has to create it, under the name that the
  // second model will load.
  ASSERT_EQ(model_.press("MenuSaveToCurrentFileClick", ui_), rc::Ok);
  const std::string saved = readBytes(file());
  EXPECT_NE(saved.find(std::string("FM_TEG_USER=") + "ИП Петров"_cp + "\r\n"), std::string::npos);
  EXPECT_NE(saved.find("Tax=29\r\n"), std::string::npos) << saved;  // 1 + 4 + 8 + 16
  // Boxes 3 and 7 are bits 2 and 6: 4 + 64.
  EXPECT_NE(saved.find("Rez=68\r\n"), std::string::npos) << saved;
  // Boxes 2 and 7 are bits 1 and 6: 2 + 64.
  EXPECT_NE(saved.find("RezPaymAgent=66\r\n"), std::string::npos) << saved;
  // A clear box is written as 0 and not left out, and the two keys follow each other directly.
  EXPECT_NE(saved.find("RezPawnshop=1\r\nRezInsurance=0\r\n"), std::string::npos) << saved;

  WindowModel again(clock_, dir_.path());
  ScriptedUi ui;
  again.start(ui, kPorts);
  for (const auto& [name, value] : kSaved) EXPECT_EQ(again.fields().toText(name), value) << name;
  // This box is not in kSaved: it was checked by default and must survive as the lowest bit of 29.
  EXPECT_TRUE(again.fields().checked("CheckBoxTax1"));
  EXPECT_FALSE(again.fields().checked("CheckBoxRezMark"));
}

}  // namespace
}  // namespace fnstand

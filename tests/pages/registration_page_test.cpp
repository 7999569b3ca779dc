// The "Регистрация" tab on the window model over an in-process virtual drive that checks the
// INN and registration-number digits: a drive registered at format 1.05, re-registered to 1.1
// and to 1.2 with the reasons "Автоматически" finds, each new report printed and read back;
// the reason list, the parameter check, and the entries too long for their fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/registration_page.h"
#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/sequences.h"
#include "operations/driver.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/window_panes.h"
#include "tlv/crc.h"

namespace fnstand {
namespace {

// 2024-03-15 08:00 on the drive's clock; the window's pickers are set after it.
constexpr std::int64_t kWall = 1710489600;

// A company INN and the registration number of order 1 for it and the serial, built from the
// published rules (control digit: weighted sum mod 11 mod 10; check part: CRC-16 as six digits).
const std::string kInn = "7707083893";
const std::string kSerial = "0000000000000777";

// Builds the number for a ten-digit INN and a sixteen-digit serial; other lengths need other
// padding, since the zeros below are fixed counts. The INN and serial must stay the ones the
// window enters, or the drive's number checks refuse the registration.
std::string registrationNumber() {
  // The checked text is 42 characters: the order number (10), the INN padded with two zeros to 12,
  // the serial padded with four zeros to 20. Only the order number goes on into the result.
  const std::string text = "0000000001" + std::string(2, '0') + kInn + std::string(4, '0') + kSerial;
  char check[8];
  // A 16-bit CRC is at most 65535, so the sixth digit is a leading zero: 1234 would give "001234".
  // Six digits and the terminator fit the eight bytes, and the result is 10 + 6 = 16 characters.
  std::snprintf(check, sizeof check, "%06u", unsigned{crc16(text.data(), text.size())});
  return "0000000001" + std::string(check);
}

// Gives each Window of this process its own directory name, "registration-1", "registration-2" and
// so on, so a test that builds several windows in a loop does not share files between them.
std::string next_dir_name() {
  static int n = 0;
  return "registration-" + std::to_string(++n);
}

// A connected window with a complete, valid set of registration entries, so that a test changes
// just the entry it is about. The model, the scripted user and the virtual drive live together
// here, and tests compare what the window shows with what the drive holds.
struct Window {
  Window()
      : dir(next_dir_name()),
        drive(std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, kWall), wall)),
        model(real_clock(), dir.file("")) {
    // Makes the drive itself judge the INN and registration number. Without this, a wrong number
    // that the user insists on would be accepted by the drive and the test of that path would
    // fail.
    drive->set_number_checks(true);
    // The factory is replaced before the connect press so that connecting reaches the virtual
    // drive. It captures this, so a Window must stay where it was built. The link works on the
    // drive owned here and does not own it.
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*drive, real_clock()));
    };
    model.start(ui, {"sim-drive"});
    set("CSpinEditTimerFM", "60");
    set("ConfigComboBox", "0");
    // EXPECT and not ASSERT, because the fatal macros return a value-less result and cannot be
    // used in a constructor. A failed connection is therefore reported, but the test body still
    // runs.
    EXPECT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    set("DatePicker", "16.03.2024");
    set("TimePicker", "09:00");
    // An autonomous register: nothing waits for the OFD between the reports.
    set("EditUser", "ООО Ромашка"_cpv);
    set("EditInn", kInn);
    set("EditReg", registrationNumber());
    set("EditNumKKM", kSerial);
    set("EditVerKKM", "2.5.1-build");
    set("EditRetailAddr", "Москва, ул. Тверская, 1"_cpv);
    set("EditRetailPlace", "Касса 1"_cpv);
    set("EditInnOFD", "000000000000");
    set("EditOperator", "Иванов"_cpv);
    set("CheckBoxRez2", "1");
    // Drops what connecting and filling in the tab produced, so that tests can count questions and
    // boxes from zero.
    forget();
  }

  ResultCode press(std::string_view nameOrCaption) { return model.press(nameOrCaption, ui); }
  // The ASSERT leaves only this helper: after a refused entry the test is marked failed but goes
  // on with the old value in the control.
  void set(std::string_view control, std::string_view text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok) << control;
  }
  std::string pane(Channel which) { return testing::paneText(ctx(), which); }
  std::string log() { return pane(Channel::Log); }
  std::string print() { return pane(Channel::Print); }
  void forget() { testing::forgetOutput(ctx(), ui); }
  std::string lastPage() const { return ui.pages().empty() ? "" : ui.pages().back(); }
  Context& ctx() { return model.context(); }
  Fields& fields() { return model.fields(); }

  // The drive's own report on the current state, which a change of parameters needs last.
  void currentStateReport(std::uint8_t hour, std::uint8_t minute, std::uint8_t ffd) {
    // Goes through the window's own driver but around its buttons, so none of the tab's entries
    // are used. The date is written with a two-digit year and matches the date picker; callers
    // choose a time between the previous report and the next one.
    DocumentContext doc = documentContext(ctx().drive.driver);
    CurrStatusReport report;
    ASSERT_EQ(FormCurrStatusReport(doc, {24, 3, 16, hour, minute}, ffd, false, report), rc::Ok);
  }

  // Declaration order matters. The wall clock must exist before the drive that is built with it,
  // and the directory before the model that is given its path. In destruction the model goes
  // before the drive, so its links never outlive what they talk to.
  testing::TempDir dir;
  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  WindowModel model;
  ScriptedUi ui;
};

// Reasons are numbered from 1 and the mask from bit 0: reasons 4 and 22 give 0x8 | 0x200000 =
// 0x200008. The argument must lie in 1..32, as a shift outside the width of the type is undefined.
std::uint32_t bit(int reason) {
  return 1u << (reason - 1);
}

TEST(RegistrationPage, OneDriveAt105Then11Then12WithAutomaticReasons) {
  Window w;
  ASSERT_EQ(w.press("Открыть фискальный режим"_cpv), rc::Ok) << w.log();
  EXPECT_TRUE(w.ui.questions().empty());
  // A reference to the live state, not a snapshot: the later checks in this test see the second
  // and third registrations through it.
  const sim::DriveState& s = w.drive->state();
  ASSERT_EQ(s.registrations.size(), 1u);
  EXPECT_FALSE(s.registrations[0].later_generation);
  // The drive keeps the INN in a field of 12 and the registration number in one of 20, filled up
  // with spaces. The window must strip them again when it reads the values back below.
  EXPECT_EQ(s.registrations[0].user_inn, kInn + "  ");
  EXPECT_EQ(s.registrations[0].rn, registrationNumber() + "    ");
  EXPECT_EQ(s.registrations[0].taxation, 0x3F);
  EXPECT_EQ(s.registrations[0].work_mode, 0x02);
  // The drive's codes for the formats are 1 for 1.05, 3 for 1.1 and 4 for 1.2. The same codes are
  // passed to currentStateReport, which must name the format in use before the change, not the one
  // being changed to.
  EXPECT_EQ(s.ffd_mode, 1);
  char open[64];
  std::snprintf(open, sizeof open, "Open Fisk [1] #%u\n", s.documents[0].fp);
  EXPECT_NE(w.log().find(open), std::string::npos) << w.log();
  EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
  EXPECT_NE(w.print().find("ООО Ромашка"_cpv), std::string::npos) << utf8_from_cp1251(w.print());
  EXPECT_NE(w.print().find(registrationNumber()), std::string::npos);
  // The KKT version goes out cut to eight characters.
  EXPECT_NE(w.print().find("2.5.1-bu"), std::string::npos) << utf8_from_cp1251(w.print());

  // Read back from the drive into an emptied tab.
  for (const char* name : {"EditUser", "EditInn", "EditReg", "EditNumKKM", "EditRetailPlace"})
    w.set(name, "");
  // Cleared like the text entries above, so that finding it set afterwards proves that it was read
  // from the drive.
  w.set("CheckBoxTax3", "0");
  ASSERT_EQ(w.press("Считать реквизиты с ФН"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(w.fields().text("EditUser"), "ООО Ромашка"_cpv);
  EXPECT_EQ(w.fields().text("EditInn"), kInn);
  EXPECT_EQ(w.fields().text("EditReg"), registrationNumber());
  EXPECT_EQ(w.fields().text("EditNumKKM"), kSerial);
  EXPECT_EQ(w.fields().text("EditRetailPlace"), "Касса 1"_cpv);
  // This entry was not emptied and still held "2.5.1-build"; the cut form shows that the reading
  // replaced it.
  EXPECT_EQ(w.fields().text("EditVerKKM"), "2.5.1-bu");
  EXPECT_TRUE(w.fields().checked("CheckBoxTax3"));
  EXPECT_TRUE(w.fields().checked("CheckBoxRez2"));

  // To format 1.1, with a new address: the reasons are the address and the format.
  w.currentStateReport(9, 10, 1);
  // Later than the 09:10 report just made. Throughout this test the document times rise in steps
  // of ten minutes, from 09:00 to 09:40.
  w.set("TimePicker", "09:20");
  w.set("ComboBoxTypeRep", "2");
  // The second argument is the opposite of the expected state here and in the other enabled
  // checks, so an answer merely taken from it would fail.
  EXPECT_TRUE(w.ui.enabled("ButtonAutoSetReason", false));
  w.set("EditRetailAddr", "Тверь, ул. Советская, 2"_cpv);
  w.forget();
  ASSERT_EQ(w.press("Автоматически"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(reasonMask(w.fields()), bit(4) | bit(22));
  // A second press must not add the same reasons again: the list compared below has exactly two
  // lines.
  ASSERT_EQ(w.press("Автоматически"_cpv), rc::Ok);
  const std::string list = w.fields().text("ListBoxReFiskReasonEx");
  EXPECT_EQ(list,
            "4.Изменение адреса и (или) места установки (применения) контрольно-кассовой техники\n"
            "22.Изменение версии ФФД"_cpv);
  ASSERT_EQ(w.press("Открыть фискальный режим ФФД 1.1"_cpv), rc::Ok) << w.log();
  EXPECT_TRUE(w.ui.questions().empty());
  ASSERT_EQ(s.registrations.size(), 2u);
  EXPECT_EQ(s.registrations[1].reasons, bit(4) | bit(22));
  EXPECT_EQ(s.registrations[1].ffd_mode, 3);
  // 11 is the document code of a report on changed registration parameters, so the drive filed
  // this as a change and not as a first registration.
  EXPECT_EQ(s.documents.back().type, 11);
  EXPECT_NE(w.print().find("Тверь"_cpv), std::string::npos) << utf8_from_cp1251(w.print());

  // To format 1.2 with a new name: only that reason now the format in use is 1.1.
  w.currentStateReport(9, 30, 3);
  w.set("TimePicker", "09:40");
  w.set("EditUser", "ООО Лютик"_cpv);
  ASSERT_EQ(w.press("Удалить"_cpv), rc::Ok);
  ASSERT_EQ(w.press("Автоматически"_cpv), rc::Ok) << w.log();
  // Reasons 4 and 22 of the previous change must both be gone; the mask is 0x4 alone.
  EXPECT_EQ(reasonMask(w.fields()), bit(3));
  w.forget();
  ASSERT_EQ(w.press("Открыть фискальный режим ФФД 1.2"_cpv), rc::Ok) << w.log();
  EXPECT_TRUE(w.ui.questions().empty());
  ASSERT_EQ(s.registrations.size(), 3u);
  EXPECT_EQ(s.registrations[2].reasons, bit(3));
  EXPECT_EQ(s.ffd_mode, 4);
  EXPECT_NE(w.print().find("ООО Лютик"_cpv), std::string::npos) << utf8_from_cp1251(w.print());
  // The driver keeps its own copy of the registration. It has to follow the drive after a change,
  // or later documents would be formed from the old name and format.
  EXPECT_STREQ(w.ctx().drive.driver.state.registration.params.user_name, "ООО Лютик"_cp);
  EXPECT_EQ(w.ctx().drive.driver.state.registration.ffd_in_use, 4);
}

TEST(RegistrationPage, EntriesLongerThanTheirFieldsAreRefused) {
  struct Case {
    const char* name;
    const char* control;
    std::string entry;
    ResultCode code;
    const char* caption;
  };
  // Each entry is one character too long: the INNs have 13 digits against 12, and the registration
  // number has 16 + 5 = 21 characters against 20. This pins the limit itself and shows that an
  // overlong entry is refused, not cut to fit.
  const Case cases[] = {
      {"user_inn", "EditInn", kInn + "123", rc::BadInnText, "Номер ИНН"_cp},
      {"ofd_inn", "EditInnOFD", "0000000000000", rc::BadInnText, "ИНН ОФД"_cp},
      {"cashier_inn", "EditInnOperator", "5001007322591", rc::BadInnText, "ИНН оператора"_cp},
      {"registration_number", "EditReg", registrationNumber() + "12345", rc::BadRegNumber,
       "Регистрационный номер"_cp},
  };
  for (const Case& c : cases) {
    // A new window for each case keeps the box count at one and the drive unregistered, whatever
    // the previous case did.
    Window w;
    w.set(c.control, c.entry);
    EXPECT_EQ(w.fields().text(c.control), c.entry) << c.name;  // kept whole in the field
    EXPECT_EQ(w.press("Открыть фискальный режим ФФД 1.2"_cpv), c.code) << c.name;
    ASSERT_EQ(w.ui.boxes().size(), 1u) << c.name;
    // rfind with start position 0 can match only at the beginning, so this asks whether the
    // message starts with the caption of the offending field.
    EXPECT_EQ(w.ui.boxes()[0].text.rfind(c.caption, 0), 0u)
        << c.name << utf8_from_cp1251(w.ui.boxes()[0].text);
    EXPECT_TRUE(w.drive->state().registrations.empty()) << c.name;
    // The refusal has to come before a report is begun; a document left open on the drive would
    // get in the way of the next one.
    EXPECT_EQ(w.drive->state().open.kind, sim::DocKind::None) << c.name;
  }
}

TEST(RegistrationPage, ReasonListFollowsTheReportKind) {
  Window w;
  w.set("ComboBoxTypeRep", "0");
  EXPECT_FALSE(w.ui.enabled("ButtonAddReasonEx", true));
  EXPECT_FALSE(w.ui.enabled("ButtonAutoSetReason", true));
  // For a first registration the press reports an error instead of quietly doing nothing, and the
  // list stays empty.
  EXPECT_EQ(w.press("Добавить"_cpv), rc::BadArgument);
  EXPECT_EQ(w.fields().text("ListBoxReFiskReasonEx"), "");

  w.set("ComboBoxTypeRep", "1");
  EXPECT_TRUE(w.ui.enabled("ButtonAddReasonEx", false));
  EXPECT_TRUE(w.ui.enabled("ComboBoxReFiskReason", false));
  EXPECT_FALSE(w.ui.enabled("ButtonAutoSetReason", true));
  // The value is a zero-based position, one less than the reason number: 22 selects reason 23 and
  // 0 selects reason 1.
  w.set("ComboBoxReFiskReasonEx", "22");
  ASSERT_EQ(w.press("Добавить"_cpv), rc::Ok);
  w.set("ComboBoxReFiskReasonEx", "0");
  ASSERT_EQ(w.press("Добавить"_cpv), rc::Ok);
  ASSERT_EQ(w.press("Добавить"_cpv), rc::Ok);  // already chosen: nothing more
  // The list keeps the order in which reasons were added, while the mask has no order: bits 22 and
  // 0, 0x400001.
  EXPECT_EQ(w.fields().text("ListBoxReFiskReasonEx"), "23.Иные причины\n1.Замена фискального накопителя"_cpv);
  EXPECT_EQ(reasonMask(w.fields()), bit(23) | bit(1));

  // Back to a first registration: the list goes.
  w.set("ComboBoxTypeRep", "0");
  EXPECT_EQ(reasonMask(w.fields()), 0u);
  EXPECT_EQ(w.fields().text("ListBoxReFiskReasonEx"), "");
}

TEST(RegistrationPage, ParameterCheckNeedsNoDrive) {
  Window w;
  w.set("CheckBoxRez2", "0");
  // The last digit is the control digit. The weights 2, 4, 10, 3, 5, 9, 4, 6, 8 over 770421120 sum
  // to 89, and 89 mod 11 is 1, so this INN is valid. The one used further down differs just in
  // that digit, 2 for 1.
  w.set("EditInnOFD", "7704211201");
  ASSERT_EQ(w.press("Проверить параметры"_cpv), rc::Ok) << w.log();
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, "Ошибок нет !"_cpv);

  w.forget();
  w.set("EditInnOFD", "7704211202");
  EXPECT_EQ(w.press("Проверить параметры"_cpv), rc::BadOfdInn);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].title, "Ошибка"_cpv);
  EXPECT_EQ(w.ui.boxes()[0].text, "Ошибки в параметрах регистрации !"_cpv);
  EXPECT_NE(w.log().find("Error 1700"), std::string::npos) << w.log();
}

TEST(RegistrationPage, FailedChecksAskAndNoStopsTheRegistration) {
  Window w;
  w.set("EditReg", "0000000001000000");  // a wrong check part
  // The answer is set before the press, because the question is asked and answered inside it.
  w.ui.answer(false);
  // Declining counts as a normal outcome, so the code is Ok although nothing was registered. The
  // drive's state has to be checked to tell the two apart.
  EXPECT_EQ(w.press("Открыть фискальный режим ФФД 1.1"_cpv), rc::Ok);
  ASSERT_EQ(w.ui.questions().size(), 1u);
  EXPECT_EQ(w.ui.questions()[0].text, "Ошибки в параметрах регистрации !\r\nРегистрацию продолжить ?"_cpv);
  EXPECT_TRUE(w.drive->state().registrations.empty());

  // Going on regardless reaches the drive, which refuses the number itself.
  w.forget();
  w.ui.answer(true);
  // The user's yes overrides the window's check only. The drive's own number check, switched on in
  // the fixture, still fails the command, and the screen ends on page 0, not on page 2 as after a
  // success.
  EXPECT_EQ(w.press("Открыть фискальный режим ФФД 1.1"_cpv), rc::DriveError);
  EXPECT_TRUE(w.drive->state().registrations.empty());
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

TEST(RegistrationPage, FirstGenerationSendsItsReasonCodeWithAChangeOnly) {
  Window w;
  // A reason is chosen on purpose although this is a first registration: the drive must receive 0,
  // not a code left over in the control.
  w.set("ComboBoxReFiskReason", "2");
  ASSERT_EQ(w.press("Открыть фискальный режим"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(w.drive->state().registrations[0].reason, 0);
  w.currentStateReport(9, 10, 1);
  w.set("TimePicker", "09:20");
  w.set("ComboBoxTypeRep", "2");
  w.set("ComboBoxReFiskReason", "1");  // "Смена реквизитов пользователя": code 3
  w.set("EditUser", "ООО Лютик"_cpv);
  ASSERT_EQ(w.press("Открыть фискальный режим"_cpv), rc::Ok) << w.log();
  const sim::DriveState& s = w.drive->state();
  ASSERT_EQ(s.registrations.size(), 2u);
  // The first-generation command carries one reason code in this field, where the later formats
  // fill the mask called reasons.
  EXPECT_EQ(s.registrations[1].reason, 3);
  EXPECT_EQ(s.registrations[1].ffd_mode, 1);
  EXPECT_EQ(s.documents.back().type, 11);
}

TEST(RegistrationPage, UnsentDocumentsAreConfirmedBeforeAChange) {
  Window w;
  // Not autonomous: the report waits for the OFD.
  w.set("CheckBoxRez2", "0");
  w.set("EditInnOFD", "7704211201");
  // This registration's own report is the unsent document that the rest of the test depends on.
  ASSERT_EQ(w.press("Открыть фискальный режим ФФД 1.1"_cpv), rc::Ok) << w.log();
  w.set("TimePicker", "09:20");
  w.set("ComboBoxTypeRep", "2");
  w.forget();
  w.ui.answer(false);
  // As with failed checks, answering no returns Ok, and the unchanged registration count is what
  // shows that the change was dropped.
  EXPECT_EQ(w.press("Открыть фискальный режим ФФД 1.2"_cpv), rc::Ok);
  ASSERT_EQ(w.ui.questions().size(), 1u);
  EXPECT_EQ(w.ui.questions()[0].title, "Внимание"_cpv);
  EXPECT_EQ(w.ui.questions()[0].text,
            "Есть неотправленные ФД на сервер ОФД !\r\nТочно хотите перерегистрировать ?"_cpv);
  EXPECT_EQ(w.drive->state().registrations.size(), 1u);

  // Without the warning switch nothing is asked, and the pre-check holds the change back.
  w.forget();
  w.set("CheckBoxWarning", "0");
  // Switching the warning off removes the question, not the rule: the caller now gets an error
  // code where a declined question gave Ok.
  EXPECT_EQ(w.press("Открыть фискальный режим ФФД 1.2"_cpv), rc::UnsentReports);
  EXPECT_TRUE(w.ui.questions().empty());
  EXPECT_EQ(w.drive->state().registrations.size(), 1u);
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

TEST(RegistrationPage, FiscalParametersOnTheTestsPage) {
  Window w;
  ASSERT_EQ(w.press("Открыть фискальный режим ФФД 1.2"_cpv), rc::Ok) << w.log();
  // The registration has just written to the log as well; clearing it makes the searches below
  // prove what this press printed.
  w.forget();
  ASSERT_EQ(w.press("Параметры фискализации"_cpv), rc::Ok) << w.log();
  const std::string log = w.log();
  EXPECT_NE(log.find("ИНН "_cp + kInn), std::string::npos) << utf8_from_cp1251(log);
  EXPECT_NE(log.find("Рег.№ "_cp + registrationNumber()), std::string::npos) << utf8_from_cp1251(log);
  EXPECT_NE(log.find("ЗНМ "_cp + kSerial), std::string::npos) << utf8_from_cp1251(log);
  // The line break is part of the searched text, so padding or leftover characters after the name
  // would fail the check.
  EXPECT_NE(log.find("Пользователь: ООО Ромашка\n"_cpv), std::string::npos) << utf8_from_cp1251(log);
  EXPECT_NE(log.find("Место расчёта: Касса 1\n"_cpv), std::string::npos) << utf8_from_cp1251(log);
}

}  // namespace
}  // namespace fnstand

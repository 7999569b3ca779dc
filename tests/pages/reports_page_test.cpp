// The buttons of "Нефискальные отчёты" and "Cтатус" on the window model: pressed by caption with
// their fields set by name after "Подключить" to an in-process virtual drive, the worker's jobs
// run to their end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/sequences.h"
#include "operations/driver.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/report_archive.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

// The drive's clock stands still at this moment: the value goes into the factory state and is what
// the wall-clock callback returns on each call. Document dates come separately, from at().
constexpr std::int64_t kWall = 1710489600;  // 2024-03-15 08:00
// Year counted from 2000, March fixed, minutes zero: at(16, 9) is 16.03.2024 09:00.
DriveDateTime at(std::uint8_t day, std::uint8_t hour) {
  return {24, 3, day, hour, 0};
}
// The literals here are UTF-8 while captions and pane text are cp1251, so Cyrillic text is
// converted before it is pressed or searched for.
std::string cp(const char* utf8) {
  return cp1251_from_utf8(utf8);
}

struct Window {
  Window()
      : dir("reports-page"),
        drive(std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, kWall), wall)),
        model(real_clock(), dir.file("")) {
    // Both parameters are ignored, so a connection gets the in-process drive whatever transport is
    // configured. The lambda keeps `this`, so the Window must stay at one address.
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*drive, real_clock()));
    };
  }
  // `checks`: "Предварительно контролировать параметры и состояния на соответствие ФФД".
  void connect(bool checks = true) {
    model.start(ui, {"sim-drive"});
    model.set("CheckBoxControl", checks ? "1" : "0", ui);
    model.set("CSpinEditTimerFM", "60", ui);  // the exchange thread idles between polls
    model.set("ConfigComboBox", "0", ui);
    ASSERT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    forget();
  }
  // The code returned is the one press() gave before the queued jobs ran; what the jobs did
  // afterwards shows in the panes, pages and progress.
  ResultCode press(const char* captionUtf8) {
    const ResultCode r = model.press(cp(captionUtf8), ui);
    model.runUntilIdle(ui);
    return r;
  }
  // ASSERT_EQ returns without a value, so a helper using it must be void; a failure leaves the
  // helper, not the test that called it.
  void set(const char* control, const std::string& value) {
    ASSERT_EQ(model.set(control, value, ui), rc::Ok);
  }
  std::string print() { return testing::paneText(model.context(), Channel::Print); }
  std::string log() { return testing::paneText(model.context(), Channel::Log); }
  void forget() { testing::forgetOutput(model.context(), ui); }
  std::string lastPage() const { return ui.pages().empty() ? "" : ui.pages().back(); }
  // Built on the window's own driver, so call connect() first; documents formed through it land on
  // the drive the buttons then read.
  DocumentContext doc() { return documentContext(model.context().drive.driver); }

  // Declaration order matters: the drive is built from `wall` and the model from `dir`.
  // Destruction runs in reverse, so the model goes before the drive that its links refer to.
  testing::TempDir dir;
  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  WindowModel model;
  ScriptedUi ui;
};

// Registration, then two shifts of receipts through the window's driver; the second stays open.
void two_shifts(Window& w) {
  DocumentContext doc = w.doc();
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                doc, 0, 4, testing::registration_end(at(15, 9)),
                [](TlvWriter& t) { return testing::registration_tlv(t, 4); }, sign),
            rc::Ok);
  // One generator serves both shifts, so the second continues the sequence instead of repeating
  // the first one's receipts.
  testing::SaleGenerator sales(99, 8);
  // Dates must not run backwards, as the drive refuses a document earlier than its last. Each day
  // opens at 09:00 and forms twelve receipts at 10:00, equal times being accepted; day 16 closes
  // at 20:00, before day 17 begins.
  for (std::uint8_t day : {16, 17}) {
    ShiftReport shift;
    ASSERT_EQ(OpenShift(doc, at(day, 9), testing::shift_open_tlv, shift), rc::Ok);
    for (int k = 0; k < 12; ++k) ASSERT_EQ(testing::form_sale(doc, sales.next(), at(day, 10)), rc::Ok);
    if (day == 16) {
      ASSERT_EQ(CloseShift(doc, at(day, 20), testing::cashier_tlv, shift), rc::Ok);
    }
  }
}

TEST(ShiftReportButtons, EachRunsOnTheWorkerWithItsFields) {
  Window w;
  w.connect();
  two_shifts(w);
  w.forget();
  // Set once for all rows: from shift 1, two shifts, which takes in the closed one and the open
  // one.
  w.set("EditFirstShift", "1");
  w.set("EditShiftCount", "2");
  struct Row {
    const char* caption;
    const char* summary;  // "1": ComboBoxReportType on «Суммарный»
    const char* title;
    const char* label;  // the log's
  } rows[] = {
      {"Полный сменный отчёт", "1", "Суммарный отчёт", "-----BTD_PrnNoFiskFullShiftReport-----"},
      {"Полный сменный отчёт", "0", "Сменный отчёт", "-----BTD_PrnNoFiskFullShiftReport-----"},
      {"Полный сменный по кассирам", "0", "Сменный отчёт по кассирам",
       "-----BTD_PrnNoFiskLastShiftOperReport-----"},
      {"Сменный по товарам", "1", "Суммарный отчёт по товарам", "-----BTD_PrnNoFiskLastShiftTovReport-----"},
      {"Сменный по товарам и кассирам", "0",
       "Сменный отчёт по товарам и другим предметам расчёта по кассирам",
       "-----BTD_PrnNoFiskLastShiftOperReport-----"},
      {"Текущий сменный отчёт", "0", "Краткий сменный отчёт из архива ФН", ""},
  };
  for (const Row& row : rows) {
    w.set("ComboBoxReportType", row.summary);
    ASSERT_EQ(w.press(row.caption), rc::Ok) << row.caption;
    const std::string printed = w.print();
    // The cut is made after conversion, where one byte is one character. A long title may wrap on
    // the tape, so 20 characters are compared; a shorter one such as "Сменный отчёт" (13) is
    // compared whole.
    EXPECT_NE(printed.find(cp(row.title).substr(0, 20)), std::string::npos) << row.caption << "\n"
                                                                            << utf8_from_cp1251(printed);
    EXPECT_NE(printed.find(cp("НЕФИСКАЛЬНЫЙ ОТЧЁТ")), std::string::npos) << row.caption;
    EXPECT_NE(w.log().find(row.label), std::string::npos) << row.caption;
    EXPECT_EQ(w.lastPage(), "PageControlScreen:2") << row.caption;
    ASSERT_FALSE(w.ui.progress().empty()) << row.caption;
    EXPECT_EQ(w.ui.progress().back(), 100) << row.caption;
    // Without this, the next row could pass on old output: the first two rows expect the same log
    // label.
    w.forget();
  }
}

TEST(ShiftReportButtons, AFirstShiftAboveTheCurrentOneIsNotFound) {
  Window w;
  w.connect();
  two_shifts(w);
  w.forget();
  // two_shifts() leaves shift 2 current, so 3 is the lowest number above it. The press still
  // returns Ok: the miss is reported on the tape, not as an error in the log.
  w.set("EditFirstShift", "3");
  ASSERT_EQ(w.press("Полный сменный по кассирам"), rc::Ok);
  EXPECT_NE(w.print().find(cp("СМЕНА НЕ НАЙДЕНА!")), std::string::npos);
  EXPECT_EQ(w.log().find("Error "), std::string::npos) << w.log();
}

TEST(StatusButton, ShowsTheLastFailedDriveStatusOnceThenClearsIt) {
  Window w;
  w.connect(false);  // no pre-check: the drive itself refuses
  // No registration yet: the drive refuses to open a shift.
  EXPECT_NE(w.press("Открыть смену"), rc::Ok);
  // A successful command after the refusal: the failed status must outlive it and still be there
  // for the status button.
  ASSERT_EQ(w.press("Номер последней смены"), rc::Ok);
  w.forget();

  ASSERT_EQ(w.press("Cтатус"), rc::Ok) << w.log();
  std::string printed = w.print();
  EXPECT_EQ(printed.find(cp("СТАТУС ФН")) != std::string::npos, true) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find(cp("Ошибка ФН: 0x")), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find("9999000000000001"), std::string::npos);
  EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
  // The error line just printed has to go, or the search below for its absence would find it.
  w.forget();

  ASSERT_EQ(w.press("Cтатус"), rc::Ok);
  printed = w.print();
  EXPECT_NE(printed.find(cp("СТАТУС ФН")), std::string::npos);
  EXPECT_EQ(printed.find(cp("Ошибка ФН: 0x")), std::string::npos) << utf8_from_cp1251(printed);
}

}  // namespace
}  // namespace fnstand

// One drive's whole life through the window model over a pty, with fnsim behind the real serial
// code and the OFD test server as the window's OFD: registered at format 1.05, re-registered to
// 1.1 and to 1.2 with the reasons "Автоматически" finds, shifts across midnight of the window's
// clock and the current-state report. Each new document is printed, read back from the drive,
// forwarded and confirmed before the next one is made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "app/registration_page.h"
#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "sim/servers/servers.h"
#include "support/loopback_ofd.h"
#include "support/manual_clock.h"
#include "support/window_panes.h"
#include "tlv/crc.h"

namespace fnstand {
namespace {

const std::string kInn = "7707083893";
const std::string kSerial = "0000000000000777";

// The registration number of order 1 for kInn and kSerial (check part: CRC-16 as six digits).
std::string registrationNumber() {
  const std::string text = "0000000001" + std::string(2, '0') + kInn + std::string(4, '0') + kSerial;
  char check[8];
  std::snprintf(check, sizeof check, "%06u", unsigned{crc16(text.data(), text.size())});
  return "0000000001" + std::string(check);
}

std::uint32_t bit(int reason) {
  return 1u << (reason - 1);
}

struct LifeWindow {
  LifeWindow() : model(real_clock(), threadClock, dir.file("")) {
    EXPECT_TRUE(fnsim.start(dir.file("drive.state"), dir.file("link")));
    std::string error;
    EXPECT_TRUE(ofd.start(error)) << error;
    model.start(ui, {"I2C", "USB", fnsim.link()});
    set("ConfigComboBox", "2");
    for (const auto& [control, value] : testing::loopbackOfdSettings(ofd.port())) set(control, value);
    set("CheckBoxName", "0");
    EXPECT_EQ(model.press("Подключить"_cpv, ui), rc::Ok) << log();
    set("EditUser", "ООО Ромашка"_cpv);
    set("EditInn", kInn);
    set("EditReg", registrationNumber());
    set("EditNumKKM", kSerial);
    set("EditVerKKM", "2.5.1");
    set("EditRetailAddr", "Москва, ул. Тверская, 1"_cpv);
    set("EditRetailPlace", "Касса 1"_cpv);
    set("EditOperator", "Иванов"_cpv);
    // Not autonomous: every document goes to the OFD.
    set("CheckBoxRez2", "0");
    set("EditInnOFD", "7704211201");
    set("EditShiftOperator", "Петрова А.А."_cpv);
    forget();
  }
  ~LifeWindow() {
    testing::stopTicking(threadClock, [this] { ctx().drive.thread.stop(); });
    EXPECT_FALSE(threadClock.timedOut()) << "the exchange thread slept through a move that never came";
    ctx().drive.link.close();
  }

  void set(std::string_view control, std::string_view text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok) << control;
  }
  // The window's clock at `minute` minutes after 20:00 today.
  void at(int minute) {
    const DriveDateTime today = testing::today_at(20, 0);
    const FnDateTime t = date_from_seconds(
        seconds_from_date({static_cast<std::uint16_t>(2000 + today.year), today.month, today.day, 20, 0}) +
        minute * 60);
    char date[16];
    char time[8];
    std::snprintf(date, sizeof date, "%02u.%02u.%04u", unsigned{t.day}, unsigned{t.month}, unsigned{t.year});
    std::snprintf(time, sizeof time, "%02u:%02u", unsigned{t.hour}, unsigned{t.minute});
    set("DatePicker", date);
    set("TimePicker", time);
  }
  ResultCode press(std::string_view nameOrCaption) {
    const ResultCode r = model.press(nameOrCaption, ui);
    model.runUntilIdle(ui);
    return r;
  }
  std::string pane(Channel which) { return testing::paneText(ctx(), which); }
  std::string log() { return pane(Channel::Log); }
  std::string print() { return pane(Channel::Print); }
  void forget() { testing::forgetOutput(ctx(), ui); }

  std::uint32_t lastDocument() {
    FnStatus s;
    EXPECT_EQ(ReqStatus(ctx().drive.link, s), rc::Ok);
    return s.last_fd;
  }
  std::uint32_t unsent() { return testing::unsentCount(ctx().drive.link); }
  std::set<std::uint32_t> forwarded() { return testing::forwardedNumbers(ofd); }

  // The document just made: printed with `printedText`, of `type` when read back, forwarded,
  // and confirmed by the OFD's receipt the drive keeps.
  void made(std::uint16_t type, std::string_view printedText) {
    const std::string printed = print();
    EXPECT_NE(printed.find(printedText), std::string::npos) << utf8_from_cp1251(printed);
    const std::uint32_t fd = lastDocument();
    EXPECT_EQ(fd, ++documents);
    DocRoot root;
    EXPECT_EQ(GetReqDocRootTLV(ctx().drive.link, fd, root), rc::Ok) << fd;
    EXPECT_EQ(root.type, type) << fd;
    EXPECT_TRUE(testing::tickUntil(
        threadClock, [this] { return unsent() == 0; }, 120))
        << fd << log();
    EXPECT_TRUE(testing::listedDocuments(ofd, {fd}, false));
    OfdAnswer answer;
    EXPECT_EQ(GetReqOFD_Answer(ctx().drive.link, fd, answer), rc::Ok) << fd;
    EXPECT_EQ(answer.document_number, fd);
    forget();
  }

  Context& ctx() { return model.context(); }

  testing::TempDir dir{"drive-life"};
  testing::FnsimProcess fnsim;
  sim::servers::OfdServer ofd;
  testing::ManualClock threadClock;  // the exchange thread's
  WindowModel model;
  ScriptedUi ui;
  std::uint32_t documents = 0;
};

TEST(DriveLife, RegistrationsShiftsAndReportsOverThePty) {
  LifeWindow w;
  w.at(0);
  ASSERT_EQ(w.press("Открыть фискальный режим"_cpv), rc::Ok) << w.log();
  w.made(1, "ООО Ромашка"_cpv);

  // To format 1.1 with a new address, the current-state report coming last before it.
  w.at(10);
  ASSERT_EQ(w.press("Отчёт о текущих расчётах"_cpv), rc::Ok) << w.log();
  w.made(21, "Отчёт о текущем состоянии"_cpv);
  w.at(20);
  w.set("ComboBoxTypeRep", "2");
  w.set("EditRetailAddr", "Тверь, ул. Советская, 2"_cpv);
  ASSERT_EQ(w.press("Автоматически"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(reasonMask(w.model.fields()), bit(4) | bit(22));
  ASSERT_EQ(w.press("Открыть фискальный режим ФФД 1.1"_cpv), rc::Ok) << w.log();
  EXPECT_TRUE(w.ui.questions().empty());
  w.made(11, "Тверь"_cpv);

  // To format 1.2 with a new name.
  w.at(30);
  ASSERT_EQ(w.press("Отчёт о текущих расчётах"_cpv), rc::Ok) << w.log();
  w.made(21, "Отчёт о текущем состоянии"_cpv);
  w.at(40);
  w.set("EditUser", "ООО Лютик"_cpv);
  ASSERT_EQ(w.press("Удалить"_cpv), rc::Ok);
  ASSERT_EQ(w.press("Автоматически"_cpv), rc::Ok) << w.log();
  EXPECT_EQ(reasonMask(w.model.fields()), bit(3));
  ASSERT_EQ(w.press("Открыть фискальный режим ФФД 1.2"_cpv), rc::Ok) << w.log();
  EXPECT_TRUE(w.ui.questions().empty());
  w.made(11, "ООО Лютик"_cpv);
  EXPECT_EQ(w.ctx().drive.driver.state.registration.ffd_in_use, 4);

  // A shift from 23:50 to 00:10 of the next day, the next one that night, and the report in it.
  w.at(230);
  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  w.made(2, "Петрова А.А."_cpv);
  w.at(250);
  ASSERT_EQ(w.press("Закрыть смену"_cpv), rc::Ok) << w.log();
  w.made(5, "Отчёт о закрытии смены"_cpv);
  w.at(260);
  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  w.made(2, "Отчёт об открытии смены"_cpv);
  w.at(265);
  ASSERT_EQ(w.press("Отчёт о текущих расчётах"_cpv), rc::Ok) << w.log();
  w.made(21, "Отчёт о текущем состоянии"_cpv);
  w.at(270);
  ASSERT_EQ(w.press("Закрыть смену"_cpv), rc::Ok) << w.log();
  w.made(5, "Отчёт о закрытии смены"_cpv);

  std::set<std::uint32_t> all;
  for (std::uint32_t fd = 1; fd <= w.documents; ++fd) all.insert(fd);
  EXPECT_TRUE(testing::listedDocuments(w.ofd, all));
}

}  // namespace
}  // namespace fnstand

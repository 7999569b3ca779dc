// The "Смена" page and "Отчёт о текущих расчётах" on the window model over an in-process virtual
// drive: shifts opened and closed across midnight of the window's clock, each report printed
// from the drive's archive and forwarded to the OFD test server, the boxes, the flag boxes and
// the refresh that sets them from the flag store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "link/serial_link.h"
#include "operations/driver.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "support/cli_run.h"
#include "support/loopback_ofd.h"
#include "support/ofd_window.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

using testing::count_of;

constexpr const char* kSimPort = "sim-drive";
// 2024-03-15 08:00 on the drive's clock.
constexpr std::int64_t kWall = 1710489600;

std::string cp(std::string_view text) {
  return std::string(text);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string next_dir_name() {
  static int n = 0;
  return "shift-page-" + std::to_string(++n);
}

// A window over one virtual drive registered at format 1.2 (`extraMode` its additional modes),
// connected with the OFD test server as its OFD; the exchange thread on a manual clock.
struct ShiftWindow {
  // `keysUpdated`: the date of the drive's last key update (year - 2000, month, day); the
  // factory's is the drive's today.
  explicit ShiftWindow(std::uint8_t extraMode = 0, std::optional<sim::Date> keysUpdated = std::nullopt)
      : dir(next_dir_name()), model(real_clock(), threadClock, dir.file("")) {
    sim::DriveState state = sim::VirtualDrive::factory_state({}, kWall);
    if (keysUpdated) state.key_updated = *keysUpdated;
    drive = std::make_unique<sim::VirtualDrive>(state, wall);
    register_drive(extraMode);
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*drive, real_clock()));
    };
    std::string error;
    EXPECT_TRUE(ofd.start(error)) << error;
    model.start(ui, {kSimPort});
    set("ConfigComboBox", "0");
    for (const auto& [control, value] : testing::loopbackOfdSettings(ofd.port())) set(control, value);
    // The drive's clock stands still at 08:00; the window's clock is set by hand.
    set("CheckBoxName", "0");
    EXPECT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    forget();
  }
  ~ShiftWindow() {
    testing::stopTicking(threadClock, [this] { ctx().drive.thread.stop(); });
    EXPECT_FALSE(threadClock.timedOut()) << "the exchange thread slept through a move that never came";
  }

  // Registered before the window connects, on a line of its own, so the one connection reads
  // the registration in force.
  void register_drive(std::uint8_t extraMode) {
    RegistrationEnd end = testing::registration_end({24, 3, 15, 9, 0});
    end.extra_mode = extraMode;
    testing::registerInProcess(*drive, 4, end);
  }

  void set(std::string_view control, const std::string& text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok) << control;
  }
  // The window's clock: the pickers the operator sets.
  void at(const std::string& date, const std::string& time) {
    set("DatePicker", date);
    set("TimePicker", time);
  }
  ResultCode press(std::string_view nameOrCaption) {
    const ResultCode r = model.press(nameOrCaption, ui);
    model.runUntilIdle(ui);
    return r;
  }

  std::string pane(Channel which) { return testing::paneText(ctx(), which); }
  std::string print() { return pane(Channel::Print); }
  std::string log() { return pane(Channel::Log); }
  void forget() { testing::forgetOutput(ctx(), ui); }
  std::string lastPage() const { return ui.pages().empty() ? "" : ui.pages().back(); }

  // The drive's status, read as the window does.
  FnStatus status() {
    FnStatus s;
    EXPECT_EQ(ReqStatus(ctx().drive.link, s), rc::Ok);
    return s;
  }
  std::uint32_t unsent() { return testing::unsentCount(ctx().drive.link); }
  // Every document forwarded and confirmed, stepping the exchange thread's clock.
  ::testing::AssertionResult allSent() {
    ::testing::AssertionResult r = testing::tickUntil(
        threadClock, [this] { return unsent() == 0; }, 120);
    if (!r) r << "\n" << log();
    return r;
  }

  Context& ctx() { return model.context(); }

  testing::TempDir dir;
  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  sim::servers::OfdServer ofd;
  testing::ManualClock threadClock;  // the exchange thread's
  WindowModel model;
  ScriptedUi ui;
};

const std::string kPrintPage = "PageControlScreen:2";
const std::string kLogPage = "PageControlScreen:0";

TEST(ShiftPage, ShiftsAcrossMidnightArePrintedAndForwarded) {
  ShiftWindow w;
  w.set("EditShiftOperator", cp("Петрова А.А."_cpv));
  w.set("EditShiftInnOperator", "500100732259");

  w.at("15.03.2024", "23:50");
  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  std::string log = w.log();
  EXPECT_NE(log.find("-----BTD_OpenShift-----"), std::string::npos) << log;
  EXPECT_NE(log.find("Shift 1 [2] #"), std::string::npos) << log;
  std::string printed = w.print();
  EXPECT_NE(printed.find(cp("Отчёт об открытии смены"_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find(cp("Петрова А.А."_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find("15.03.24 23:50"), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_EQ(w.lastPage(), kPrintPage);
  EXPECT_TRUE(w.ui.boxes().empty());
  EXPECT_EQ(w.status().shift, 1);
  w.forget();

  // Twenty minutes later by the window's clock, on the next day.
  w.at("16.03.2024", "00:10");
  ASSERT_EQ(w.press("ButtonCloseShiftClick"), rc::Ok) << w.log();
  log = w.log();
  EXPECT_NE(log.find("Shift 1 [3] #"), std::string::npos) << log;
  printed = w.print();
  EXPECT_NE(printed.find(cp("Отчёт о закрытии смены"_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find("16.03.24 00:10"), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_EQ(w.lastPage(), kPrintPage);
  EXPECT_EQ(w.status().shift, 0);
  w.forget();

  // The next shift that morning, and the current-state report in it.
  w.at("16.03.2024", "08:00");
  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  EXPECT_NE(w.log().find("Shift 2 [4] #"), std::string::npos) << w.log();
  w.forget();
  w.at("16.03.2024", "08:05");
  ASSERT_EQ(w.press("Отчёт о текущих расчётах"_cpv), rc::Ok) << w.log();
  log = w.log();
  EXPECT_NE(log.find("-----BTD_FormCurrStatus-----"), std::string::npos) << log;
  EXPECT_NE(log.find("[5] #"), std::string::npos) << log;
  EXPECT_NE(log.find(cp("Количество неотправленных документов "_cpv)), std::string::npos) << log;
  EXPECT_NE(log.find(cp("Дата первого неотправленного "_cpv)), std::string::npos) << log;
  printed = w.print();
  EXPECT_NE(printed.find(cp("Отчёт о текущем состоянии"_cpv)), std::string::npos)
      << utf8_from_cp1251(printed);
  EXPECT_EQ(w.lastPage(), kPrintPage);

  // Every document reached the OFD test server and the drive holds its receipt.
  EXPECT_TRUE(w.allSent());
  EXPECT_TRUE(testing::listedDocuments(w.ofd, {1, 2, 3, 4, 5}));
  for (std::uint32_t fd = 2; fd <= 5; ++fd) {
    OfdAnswer answer;
    EXPECT_EQ(GetReqOFD_Answer(w.ctx().drive.link, fd, answer), rc::Ok) << fd;
    EXPECT_EQ(answer.document_number, fd);
  }
}

TEST(ShiftPage, RefusalsShowTheirBoxAndTheLogPage) {
  ShiftWindow w;
  w.at("15.03.2024", "10:00");
  EXPECT_EQ(w.press("Закрыть смену"_cpv), rc::ShiftClosed);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].title, kTitleError);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("СМЕНА ЗАКРЫТА"_cpv));
  EXPECT_EQ(w.lastPage(), kLogPage);
  EXPECT_NE(w.log().find("Error 474"), std::string::npos) << w.log();
  w.forget();

  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  w.forget();
  EXPECT_EQ(w.press("Открыть смену"_cpv), rc::ShiftOpen);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("СМЕНА ОТКРЫТА"_cpv));
  EXPECT_EQ(w.lastPage(), kLogPage);
  w.forget();

  // An INN longer than its field is another number: refused before the drive hears of it.
  w.set("EditShiftInnOperator", "5001007322591");
  EXPECT_EQ(w.press("Закрыть смену"_cpv), rc::BadParameters);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("ИНН кассира длиннее 12 символов"_cpv));
  EXPECT_EQ(w.log().find("BTD_CloseShift"), std::string::npos) << w.log();
  EXPECT_EQ(w.status().shift, 1);
}

TEST(ShiftPage, FlagBoxesFollowTheStoreAndGoIntoTheCloseReport) {
  ShiftWindow w;
  w.at("15.03.2024", "10:00");
  ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
  ShiftFlagStore& store = w.ctx().drive.shiftFlags;

  // A click sets or clears its own bit and leaves the thread's bits alone.
  store.addB(ShiftFlagStore::kBadRequest);
  w.set("CheckBoxCloseShift2", "1");
  EXPECT_EQ(store.getA(), ShiftFlagStore::kReceiptBadCode);
  w.set("CheckBoxCloseShift4", "1");
  w.set("CheckBoxCloseShift4", "0");
  EXPECT_EQ(store.getB(), ShiftFlagStore::kBadRequest);

  // The refresh shows what the store holds, and the kind of the last ISM error.
  w.ctx().drive.thread.status().update([](ServerStatus& s) { s.ismErrorKind = 4; });
  w.model.timer1();
  Fields& f = w.model.fields();
  EXPECT_FALSE(f.checked("CheckBoxCloseShift1"));
  EXPECT_TRUE(f.checked("CheckBoxCloseShift2"));
  EXPECT_TRUE(f.checked("CheckBoxCloseShift3"));
  EXPECT_FALSE(f.checked("CheckBoxCloseShift4"));
  EXPECT_EQ(f.text("LabelErrCM"), cp("ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"_cpv));
  EXPECT_EQ(f.colour("LabelErrCM"), Colour::Red);

  w.forget();
  w.at("15.03.2024", "11:00");
  ASSERT_EQ(w.press("Закрыть смену"_cpv), rc::Ok) << w.log();
  const std::string printed = w.print();
  // The 32-character tape wraps the long line.
  EXPECT_NE(printed.find(cp("ПОЛУЧЕНА КВИТАНЦИЯ О"_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find(cp("НЕКОРРЕКТНЫЙ ЗАПРОС"_cpv)), std::string::npos) << utf8_from_cp1251(printed);

  w.ctx().drive.thread.status().update([](ServerStatus& s) { s.ismErrorKind = 0; });
  w.model.timer1();
  for (const char* box :
       {"CheckBoxCloseShift1", "CheckBoxCloseShift2", "CheckBoxCloseShift3", "CheckBoxCloseShift4"})
    EXPECT_FALSE(f.checked(box)) << box;
  EXPECT_EQ(f.text("LabelErrCM"), "---------------");
  EXPECT_EQ(f.colour("LabelErrCM"), Colour::Green);
}

TEST(ShiftPage, LabelErrCMByTheLastIsmErrorKind) {
  struct Row {
    std::uint8_t kind;
    std::string text;
    Colour colour;
  };
  const Row rows[] = {
      {0, "---------------", Colour::Green},
      {1, cp("НЕКОРРЕКТНЫЙ ЗАПРОС"_cpv), Colour::Red},
      {2, cp("ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"_cpv), Colour::Red},
      {3, cp("НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"_cpv), Colour::Red},
      {4, cp("ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"_cpv), Colour::Red},
  };
  testing::TempDir dir("shift-label");
  WindowModel model(real_clock(), dir.file(""));
  ScriptedUi ui;
  model.start(ui, {kSimPort});
  // From a red kind back to none and on: each tick shows the kind of that moment.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& row : rows) {
      SCOPED_TRACE(int{row.kind});
      model.context().drive.thread.status().update([&row](ServerStatus& s) { s.ismErrorKind = row.kind; });
      model.timer1();
      EXPECT_EQ(model.fields().text("LabelErrCM"), row.text);
      EXPECT_EQ(model.fields().colour("LabelErrCM"), row.colour);
    }
  }
}

TEST(ShiftPage, CloseWarnsOfOverdueMarkingKeys) {
  struct Row {
    const char* name;
    std::uint8_t extraMode;
    sim::Date keysUpdated;
    bool overdue;
    bool longOverdue;
  };
  // The drive's clock stands at 15.03.2024.
  const Row rows[] = {
      {"keys updated today", 0x10, {24, 3, 15}, false, false},
      {"keys 45 days old", 0x10, {24, 1, 30}, true, false},
      {"keys 90 days old", 0x10, {23, 12, 16}, true, true},
      {"no marked goods registered", 0x00, {23, 12, 16}, false, false},
  };
  const std::string overdue = cp("ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО !!!"_cpv);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShiftWindow w(row.extraMode, row.keysUpdated);
    w.at("15.03.2024", "10:00");
    ASSERT_EQ(w.press("Открыть смену"_cpv), rc::Ok) << w.log();
    EXPECT_EQ(w.print().find(overdue), std::string::npos);
    w.forget();
    w.at("15.03.2024", "11:00");
    ASSERT_EQ(w.press("Закрыть смену"_cpv), rc::Ok) << w.log();
    // The tape wraps the long lines: the first words are enough.
    const std::string printed = w.print();
    EXPECT_EQ(printed.find(cp("ОБНОВЛЕНИЕ КЛЮЧЕЙ"_cpv)) != std::string::npos, row.overdue)
        << utf8_from_cp1251(printed);
    EXPECT_EQ(printed.find(cp("ОБРАТИТЕСЬ В СЛУЖБУ"_cpv)) != std::string::npos, row.longOverdue)
        << utf8_from_cp1251(printed);
  }
}

TEST(ShiftPage, ShiftFieldsRoundTripThroughTheSettingsFile) {
  ShiftWindow w;
  w.set("EditShiftOperator", cp("Сидоров"_cpv));
  w.set("EditShiftInnOperator", "7701234567");
  ASSERT_EQ(w.press("Сохранить в текущий файл"_cpv), rc::Ok);
  const std::string saved = read_file(w.ctx().settings.path());
  EXPECT_NE(saved.find("[Shift]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("FM_TEG_OPERATOR=" + cp("Сидоров"_cpv)), std::string::npos) << saved;
  EXPECT_NE(saved.find("FM_TEG_INN_OPERATOR=7701234567"), std::string::npos) << saved;

  // A file of the original platform: cp1251 and CRLF.
  const std::string other = w.dir.file("old.ini");
  std::ofstream(other, std::ios::binary)
      << "[Shift]\r\nFM_TEG_OPERATOR=" + cp("Кузнецова"_cpv) + "\r\nFM_TEG_INN_OPERATOR=500100732259\r\n";
  WindowModel fresh(real_clock(), w.dir.file(""));
  ScriptedUi ui;
  fresh.start(ui, {kSimPort});
  ASSERT_EQ(openSettings(fresh.context(), fresh.fields(), ui, other), rc::Ok);
  EXPECT_EQ(fresh.fields().text("EditShiftOperator"), cp("Кузнецова"_cpv));
  EXPECT_EQ(fresh.fields().text("EditShiftInnOperator"), "500100732259");
}

// The same shift life through the real serial code against fnsim on a pty.
TEST(ShiftPagePty, ShiftsAcrossMidnightOverThePty) {
  testing::TempDir dir("shift-page-pty");
  testing::FnsimProcess fnsim;
  ASSERT_TRUE(fnsim.start(dir.file("drive.state"), dir.file("link")));
  testing::registerOverSerial(fnsim.link());
  sim::servers::OfdServer ofd;
  std::string error;
  ASSERT_TRUE(ofd.start(error)) << error;

  testing::ManualClock threadClock;  // the exchange thread's
  WindowModel model(real_clock(), threadClock, dir.file(""));
  ScriptedUi ui;
  model.start(ui, {"I2C", "USB", fnsim.link()});
  testing::WindowSettings settings = {{"ConfigComboBox", "2"}};
  for (auto& s : testing::loopbackOfdSettings(ofd.port())) settings.push_back(std::move(s));
  settings.insert(settings.end(), {{"CheckBoxName", "0"}, {"EditShiftOperator", cp("Петрова А.А."_cpv)}});
  for (const auto& [control, value] : settings) ASSERT_EQ(model.set(control, value, ui), rc::Ok) << control;
  ASSERT_EQ(model.press("Подключить"_cpv, ui), rc::Ok);
  Context& ctx = model.context();
  testing::StopTicking stopThread(threadClock, [&ctx] { ctx.drive.thread.stop(); });
  auto printed = [&ctx] {
    ctx.output.flush();
    std::string text = ctx.pane(Channel::Print).text("\n");
    ctx.output.clear(Channel::Print);
    return text;
  };
  // Tonight at 23:55, then ten minutes later: within the drive's 30 days for unsent documents.
  const DriveDateTime tonight = testing::today_at(23, 55);
  const FnDateTime later =
      date_from_seconds(seconds_from_date({static_cast<std::uint16_t>(2000 + tonight.year), tonight.month,
                                           tonight.day, 23, 55}) +
                        600);
  char date[32];
  std::snprintf(date, sizeof date, "%02u.%02u.%04u", unsigned{tonight.day}, unsigned{tonight.month},
                2000u + tonight.year);
  ASSERT_EQ(model.set("DatePicker", date, ui), rc::Ok);
  ASSERT_EQ(model.set("TimePicker", "23:55", ui), rc::Ok);
  ASSERT_EQ(model.press("Открыть смену"_cpv, ui), rc::Ok);
  EXPECT_NE(printed().find(cp("Отчёт об открытии смены"_cpv)), std::string::npos);
  std::snprintf(date, sizeof date, "%02u.%02u.%04u", unsigned{later.day}, unsigned{later.month},
                unsigned{later.year});
  ASSERT_EQ(model.set("DatePicker", date, ui), rc::Ok);
  ASSERT_EQ(model.set("TimePicker", "00:05", ui), rc::Ok);
  ASSERT_EQ(model.press("Закрыть смену"_cpv, ui), rc::Ok);
  const std::string closing = printed();
  EXPECT_NE(closing.find(cp("Отчёт о закрытии смены"_cpv)), std::string::npos) << utf8_from_cp1251(closing);
  std::snprintf(date, sizeof date, "%02u.%02u.%02u 00:05", unsigned{later.day}, unsigned{later.month},
                unsigned{later.year} % 100u);
  EXPECT_NE(closing.find(date), std::string::npos) << utf8_from_cp1251(closing);
  ASSERT_EQ(model.press("Отчёт о текущих расчётах"_cpv, ui), rc::Ok);
  EXPECT_NE(printed().find(cp("Отчёт о текущем состоянии"_cpv)), std::string::npos);

  DriveLink& link = ctx.drive.link;
  EXPECT_TRUE(testing::tickUntil(
      threadClock, [&link] { return testing::unsentCount(link) == 0; }, 120))
      << testing::paneText(ctx, Channel::Log);
  EXPECT_TRUE(testing::listedDocuments(ofd, {1, 2, 3, 4}));
  EXPECT_FALSE(threadClock.timedOut());
}

// fnstand-cli press with the page's fields on its command line.
TEST(ShiftPagePty, PressSetsTheShiftFieldsByName) {
  testing::TempDir dir("shift-press");
  testing::FnsimProcess fnsim;
  ASSERT_TRUE(fnsim.start(dir.file("drive.state"), dir.file("link")));
  testing::registerOverSerial(fnsim.link());

  const auto press = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", fnsim.link(), "--quiet"});
    return testing::cli(args, false, dir.file(""));
  };
  testing::CliRun run = press({"--set", "EditShiftOperator=Петрова А.А.", "--set",
                               "EditShiftInnOperator=500100732259", "press", "Открыть смену"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Отчёт об открытии смены"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Петрова А.А."), std::string::npos) << run.out;

  // A check box by 0/1: its bit goes into the close report of format 1.2.
  run = press({"--set", "CheckBoxCloseShift3=1", "press", "Закрыть смену"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Отчёт о закрытии смены"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("НЕКОРРЕКТНЫЙ ЗАПРОС"), std::string::npos) << run.out;

  run = press({"press", "Закрыть смену"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("[Ошибка] СМЕНА ЗАКРЫТА"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace fnstand

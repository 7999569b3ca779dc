// "Закрыть фискальный режим" on the window model over an in-process virtual drive: its three
// questions, the refusals, the closing report for formats 1.05 and 1.2 printed and forwarded to
// the OFD test server; then through fnstand-cli press against fnsim on a pty. Beside it on the
// same page, "Сохранить документы в JSON".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "link/serial_link.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/sim_tlv.h"
#include "sim/virtual_drive.h"
#include "support/cli_run.h"
#include "support/json_schema.h"
#include "support/loopback_ofd.h"
#include "support/manual_clock.h"
#include "support/ofd_window.h"
#include "support/window_panes.h"
#include "tlv/json_value.h"

namespace fnstand {
namespace {

// 2024-03-15 08:00 on the drive's clock.
constexpr std::int64_t kWall = 1710489600;
constexpr const char* kRnm = "0000000001012345";

std::string cp(std::string_view text) {
  return std::string(text);
}

std::string next_dir_name() {
  static int n = 0;
  return "close-fiscal-" + std::to_string(++n);
}

struct Options {
  bool firstGeneration = false;  // registered by 02h/03h: format 1.05 in use
  bool ofd = true;               // the exchange thread forwards to the OFD test server
  bool checks = true;  // "Предварительно контролировать ..." and the warning switch
};

// A window over one registered virtual drive, connected; the "Регистрация" tab holds what the
// closing report takes. The exchange thread runs on a manual clock.
struct ClosingWindow {
  explicit ClosingWindow(Options o = {})
      : dir(next_dir_name()), model(real_clock(), threadClock, dir.file("")) {
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, kWall), wall);
    register_drive(o.firstGeneration);
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*drive, real_clock()));
    };
    std::string error;
    EXPECT_TRUE(ofd.start(error)) << error;
    model.start(ui, {"sim-drive"});
    testing::WindowSettings settings = {{"ConfigComboBox", "0"}};
    for (auto& s : testing::loopbackOfdSettings(ofd.port(), o.ofd)) settings.push_back(std::move(s));
    settings.insert(settings.end(), {
                                        {"CheckBoxControl", o.checks ? "1" : "0"},
                                        {"CheckBoxWarning", o.checks ? "1" : "0"},
                                        {"CheckBoxName", "0"},
                                        {"EditOperator", cp("Сидоров П.П."_cpv)},
                                        {"EditInnOperator", "500100732259"},
                                        {"EditRetailAddr", cp("Москва, ул. Тверская, 1"_cpv)},
                                        {"EditRetailPlace", cp("Магазин"_cpv)},
                                        {"EditReg", kRnm},
                                    });
    for (const auto& [control, value] : settings) set(control, value);
    EXPECT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    forget();
  }
  ~ClosingWindow() {
    testing::stopTicking(threadClock, [this] { ctx().drive.thread.stop(); });
    EXPECT_FALSE(threadClock.timedOut()) << "the exchange thread slept through a move that never came";
  }

  void register_drive(bool firstGeneration) {
    testing::registerInProcess(*drive, firstGeneration ? 2 : 4, testing::registration_end({24, 3, 15, 9, 0}));
  }

  void set(std::string_view control, const std::string& text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok) << control;
  }
  ResultCode pressAt(std::string_view button, const std::string& time) {
    set("DatePicker", "15.03.2024");
    set("TimePicker", time);
    const ResultCode r = model.press(button, ui);
    model.runUntilIdle(ui);
    return r;
  }
  std::string print() { return testing::paneText(ctx(), Channel::Print); }
  std::string log() { return testing::paneText(ctx(), Channel::Log); }
  void forget() {
    testing::forgetOutput(ctx(), ui);
    ui.clearRecords();
  }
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

const std::string kCloseButton = cp("Закрыть фискальный режим"_cpv);
const std::string kFirstQuestion = cp("Вы точно хотите закрыть фискальный режим ?"_cpv);
const std::string kOfdQuestion = cp("Есть неотправленные ФД на сервер ОФД !\r\nТочно хотите закрыть ?"_cpv);

// Top-level elements of a stored document, by tag (the last of a tag wins).
std::map<std::uint16_t, std::string> elements_of(const sim::StoredDocument& doc) {
  std::vector<sim::Element> els;
  EXPECT_TRUE(sim::split_elements(doc.tlv, els));
  std::map<std::uint16_t, std::string> out;
  for (const auto& e : els) out[e.tag] = std::string(e.value.begin(), e.value.end());
  return out;
}

TEST(CloseFiscalPage, QuestionsComeFirstAndUnsentDocumentsStopTheClosing) {
  ClosingWindow w({.ofd = false});
  ASSERT_EQ(w.pressAt("Открыть смену"_cpv, "10:00"), rc::Ok) << w.log();
  ASSERT_EQ(w.pressAt("Закрыть смену"_cpv, "10:10"), rc::Ok) << w.log();
  w.forget();

  // No to the first question: not a word to the drive.
  EXPECT_EQ(w.pressAt(kCloseButton, "10:20"), rc::Ok);
  ASSERT_EQ(w.ui.questions().size(), 1u);
  EXPECT_EQ(w.ui.questions()[0].title, cp(kTitleAttention));
  EXPECT_EQ(w.ui.questions()[0].text, kFirstQuestion);
  EXPECT_EQ(w.log().find("Fisk Cmd"), std::string::npos) << w.log();
  w.forget();

  // Yes, then No to the documents still waiting for the OFD.
  w.ui.answer(true);
  EXPECT_EQ(w.pressAt("ButtonCloseActivClick", "10:20"), rc::Ok);
  ASSERT_EQ(w.ui.questions().size(), 2u);
  EXPECT_EQ(w.ui.questions()[1].text, kOfdQuestion);
  EXPECT_EQ(w.log().find("BTD_CloseActiv"), std::string::npos) << w.log();
  w.forget();

  // Yes to both: the pre-check will not close a drive whose documents the OFD has not seen.
  w.ui.answer(true);
  w.ui.answer(true);
  EXPECT_EQ(w.pressAt(kCloseButton, "10:20"), rc::UnsentReports);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("ЕСТЬ ОТЧЁТЫ НЕОТПРАВЛЕННЫЕ НА СЕРВЕР"_cpv));
  EXPECT_EQ(w.ui.pages().back(), "PageControlScreen:0");
  EXPECT_NE(w.log().find("-----BTD_CloseActiv-----"), std::string::npos) << w.log();
  EXPECT_EQ(w.log().find("Start Close Fisk"), std::string::npos) << w.log();
  EXPECT_EQ(w.status().phase, sim::phase::Fiscal);
}

TEST(CloseFiscalPage, WithoutTheChecksTheDriveDecides) {
  ClosingWindow w({.ofd = false, .checks = false});
  ASSERT_EQ(w.pressAt("Открыть смену"_cpv, "10:00"), rc::Ok) << w.log();
  w.forget();
  // An open shift: the drive refuses to begin the closing and stays in fiscal mode.
  w.ui.answer(true);
  EXPECT_EQ(w.pressAt(kCloseButton, "10:05"), rc::DriveError);
  EXPECT_EQ(w.ui.questions().size(), 1u);
  EXPECT_NE(w.log().find("Start Close Fisk"), std::string::npos) << w.log();
  EXPECT_EQ(w.status().phase, sim::phase::Fiscal);
  ASSERT_EQ(w.pressAt("Закрыть смену"_cpv, "10:10"), rc::Ok) << w.log();
  w.forget();

  // A registration number other than the drive's: 05h is refused, the fiscal mode stays.
  w.set("EditReg", "0000000002012345");
  w.ui.answer(true);
  EXPECT_EQ(w.pressAt(kCloseButton, "10:20"), rc::DriveError);
  EXPECT_EQ(w.status().phase, sim::phase::Fiscal);
  // The drive keeps the report open after its failed end; the operator cancels it.
  EXPECT_NE(w.status().document, 0);
  EXPECT_EQ(w.pressAt("Button6hClick", "10:20"), rc::Ok);
  EXPECT_EQ(w.status().document, 0);
  w.set("EditReg", kRnm);
  w.forget();

  // Documents still unsent, no question about them: the drive closes and keeps them to send.
  w.ui.answer(true);
  ASSERT_EQ(w.pressAt(kCloseButton, "10:20"), rc::Ok) << w.log();
  EXPECT_EQ(w.ui.questions().size(), 1u);
  EXPECT_EQ(w.status().phase, sim::phase::Closed);
  EXPECT_EQ(w.unsent(), 4u);
  // Later documents: the drive refuses them itself.
  EXPECT_EQ(w.pressAt("Открыть смену"_cpv, "10:30"), rc::DriveError);
}

struct FormatRow {
  const char* name;
  bool firstGeneration;
  std::uint8_t ffdTag;  // 1209 of the stored report
};

TEST(CloseFiscalPage, ClosingReportIsPrintedForwardedAndEndsTheFiscalMode) {
  const FormatRow rows[] = {{"format 1.2", false, 4}, {"format 1.05", true, 2}};
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.name);
    ClosingWindow w({.firstGeneration = row.firstGeneration});
    ASSERT_EQ(w.pressAt("Открыть смену"_cpv, "10:00"), rc::Ok) << w.log();
    ASSERT_EQ(w.pressAt("Закрыть смену"_cpv, "10:10"), rc::Ok) << w.log();
    ASSERT_TRUE(w.allSent());
    w.forget();

    w.ui.answer(true);
    ASSERT_EQ(w.pressAt(kCloseButton, "10:20"), rc::Ok) << w.log();
    EXPECT_EQ(w.ui.questions().size(), 1u);  // nothing unsent: no second question
    EXPECT_TRUE(w.ui.boxes().empty());
    const std::string log = w.log();
    EXPECT_NE(log.find("Close Fisk [4] #"), std::string::npos) << log;
    const std::string printed = w.print();
    EXPECT_NE(printed.find(cp("Отчет о закрытии фискального"_cpv)), std::string::npos)
        << utf8_from_cp1251(printed);
    EXPECT_NE(printed.find(cp("Сидоров П.П."_cpv)), std::string::npos) << utf8_from_cp1251(printed);
    EXPECT_EQ(w.ui.pages().back(), "PageControlScreen:2");

    // The report as the drive keeps it: the register's part and the drive's.
    ASSERT_EQ(w.drive->state().documents.size(), 4u);
    const sim::StoredDocument& report = w.drive->state().documents.back();
    EXPECT_EQ(report.type, 6);
    const auto tags = elements_of(report);
    EXPECT_EQ(tags.at(1209), std::string(1, static_cast<char>(row.ffdTag)));
    EXPECT_EQ(tags.at(1038), std::string("\x01\x00\x00\x00", 4));  // the shift, from either side
    EXPECT_EQ(tags.at(1203), "500100732259");
    EXPECT_TRUE(tags.count(1048) && tags.count(1021) && tags.count(1009) && tags.count(1187));
    EXPECT_EQ(row.firstGeneration, tags.count(1157) == 0);  // counters from format 1.1 on

    // Forwarded to the OFD, the report's confirmation closes the archive.
    EXPECT_TRUE(w.allSent());
    EXPECT_TRUE(testing::listedDocuments(w.ofd, {1, 2, 3, 4}));
    EXPECT_EQ(w.status().phase, sim::phase::ArchiveOnly);
    w.forget();
    EXPECT_EQ(w.pressAt("Открыть смену"_cpv, "10:30"), rc::ArchiveClosed);
    ASSERT_EQ(w.ui.boxes().size(), 1u);
    EXPECT_EQ(w.ui.boxes()[0].text, cp("АРХИВ ФН ЗАКРЫ"_cpv));
    w.forget();
    w.ui.answer(true);
    EXPECT_EQ(w.pressAt(kCloseButton, "10:40"), rc::ArchiveClosed);
    ASSERT_EQ(w.ui.boxes().size(), 1u);
    EXPECT_EQ(w.ui.boxes()[0].text, cp("АРХИВ ФН ЗАКРЫ"_cpv));
  }
}

// "Сохранить документы в JSON": the range of the fiscal reports page, one object a line.
TEST(SaveJsonPage, DocumentRangeAsJsonLines) {
  ClosingWindow w({.ofd = false});
  ASSERT_EQ(w.pressAt("Открыть смену"_cpv, "10:00"), rc::Ok) << w.log();
  ASSERT_EQ(w.pressAt("Закрыть смену"_cpv, "10:10"), rc::Ok) << w.log();
  w.forget();
  testing::JsonSchema schema;
  std::string error;
  ASSERT_TRUE(schema.load(std::string(FNSTAND_SOURCE_DIR) + "/docs/document-json.schema.json", error))
      << error;
  const std::string path = w.dir.file("documents.json");
  w.set("EditDocFirst", "1");
  w.set("EditDocLast", "3");
  w.ui.choose(path);
  ASSERT_EQ(w.pressAt("ButtonSaveJsonClick", "10:20"), rc::Ok);
  EXPECT_NE(w.log().find(cp("Сохранено документов в JSON: 3"_cpv)), std::string::npos) << w.log();
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  const char* const names[] = {"fiscalReport", "openShift", "closeShift"};
  std::size_t from = 0;
  for (std::uint32_t fd = 1; fd <= 3; ++fd) {
    SCOPED_TRACE(fd);
    const std::size_t end = text.find('\n', from);
    ASSERT_NE(end, std::string::npos) << text;
    JsonValue v;
    ASSERT_TRUE(parse_json(text.substr(from, end - from), v)) << text;
    EXPECT_EQ(schema.validate(v), "");
    ASSERT_EQ(v.members.size(), 1u);
    EXPECT_EQ(v.members[0].first, names[fd - 1]);
    EXPECT_EQ(v.members[0].second.find("fiscalDocumentNumber")->unsignedValue(), fd);
    from = end + 1;
  }
  EXPECT_EQ(from, text.size());
  w.forget();

  // A range past the last document is refused and the file stays as it was; a cancelled dialog
  // does nothing.
  w.set("EditDocLast", "9");
  w.ui.choose(path);
  ASSERT_EQ(w.pressAt("ButtonSaveJsonClick", "10:20"), rc::Ok);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("Указан неверный диапазон номеров!"_cpv));
  std::ifstream again(path, std::ios::binary);
  std::ostringstream s;
  s << again.rdbuf();
  EXPECT_EQ(s.str(), text);
  w.forget();
  w.ui.choose(std::nullopt);
  EXPECT_EQ(w.pressAt("ButtonSaveJsonClick", "10:20"), rc::Ok);
  EXPECT_TRUE(w.ui.boxes().empty());
  EXPECT_EQ(w.log().find("JSON"), std::string::npos) << w.log();

  // The file opens into the print and TLV panes as the drive's own documents would.
  w.forget();
  w.ui.choose(path);
  ASSERT_EQ(w.pressAt("Открыть документы JSON"_cpv, "10:20"), rc::Ok) << w.log();
  const std::string printed = w.print();
  EXPECT_NE(printed.find(cp("Отчёт об открытии смены"_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_NE(printed.find(cp("Отчёт о закрытии смены"_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  const std::string traced = testing::paneText(w.ctx(), Channel::Tlv);
  EXPECT_EQ(testing::count_of(traced, "tag [1040]"), 3u) << traced;
  EXPECT_EQ(w.ui.pages().back(), "PageControlScreen:2");

  // A file with a line no document is refused whole, naming the line and the member.
  w.forget();
  const std::string damaged = w.dir.file("damaged.json");
  {
    std::ofstream out(damaged, std::ios::binary);
    out << text.substr(0, text.find('\n') + 1) << "{\"receipt\":{\"buyer\":\"x\"}}\n";
  }
  w.ui.choose(damaged);
  EXPECT_EQ(w.pressAt("ButtonOpenJsonClick", "10:20"), rc::FileFormat);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].text, cp("Ошибка формата файла!"_cpv));
  EXPECT_NE(w.log().find("damaged.json:2: /receipt/buyer"), std::string::npos) << w.log();
  EXPECT_EQ(w.print(), "");
}

// A drive's end over the pty: shift, closing of the fiscal mode through fnstand-cli press with its
// answers on the command line, the report read back and forwarded to the OFD test server.
TEST(CloseFiscalPty, PressClosesTheFiscalModeAndTheReportReachesTheOfd) {
  testing::TempDir dir("close-fiscal-pty");
  testing::FnsimProcess fnsim;
  ASSERT_TRUE(fnsim.start(dir.file("drive.state"), dir.file("link")));
  testing::registerOverSerial(fnsim.link());
  sim::servers::OfdServer ofd;
  std::string error;
  ASSERT_TRUE(ofd.start(error)) << error;
  const std::string ofdAt = "127.0.0.1:" + std::to_string(ofd.port());

  const auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", fnsim.link(), "--quiet"});
    return testing::cli(args, false, dir.file(""));
  };
  const std::vector<std::string> fields = {"--set", "EditOperator=Сидоров П.П.",
                                           "--set", std::string("EditReg=") + kRnm,
                                           "--set", "EditRetailAddr=Москва, ул. Тверская, 1"};
  auto press = [&](std::vector<std::string> args) {
    args.insert(args.begin(), fields.begin(), fields.end());
    return cli(args);
  };
  testing::CliRun run = press({"press", "Открыть смену", "Закрыть смену"});
  ASSERT_EQ(run.status, 0) << run.err;

  // No: the question is printed with its answer, the drive hears nothing.
  run = press({"press", "--no", "ButtonCloseActiv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Вы точно хотите закрыть фискальный режим ? -> no"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Отчет о закрытии"), std::string::npos) << run.out;

  // Yes while three documents wait for the OFD: the pre-check refuses.
  run = press({"press", "--yes", "ButtonCloseActiv"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("[Ошибка] ЕСТЬ ОТЧЁТЫ НЕОТПРАВЛЕННЫЕ НА СЕРВЕР"), std::string::npos) << run.err;

  run = cli({"exchange", "--ofd", ofdAt, "--until-empty", "--timeout", "60"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = press({"press", "--yes", "ButtonCloseActiv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Отчет о закрытии фискального"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Close Fisk [4] #"), std::string::npos) << run.err;

  // Read back from the archive, then forwarded: the drive's archive is closed.
  run = cli({"doc", "4"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Отчет о закрытии фискального"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Сидоров П.П."), std::string::npos) << run.out;
  // The same report as JSON: one object, valid against the published schema, nothing else.
  run = cli({"doc", "--json", "4"});
  ASSERT_EQ(run.status, 0) << run.err;
  JsonValue json;
  ASSERT_TRUE(parse_json(run.out, json)) << run.out;
  testing::JsonSchema schema;
  ASSERT_TRUE(schema.load(std::string(FNSTAND_SOURCE_DIR) + "/docs/document-json.schema.json", error))
      << error;
  EXPECT_EQ(schema.validate(json), "") << run.out;
  const JsonValue* report = json.find("closeArchive");
  ASSERT_NE(report, nullptr) << run.out;
  EXPECT_EQ(report->find("fiscalDocumentNumber")->unsignedValue(), 4u);
  EXPECT_EQ(report->find("operator")->text, "Сидоров П.П.");
  EXPECT_EQ(report->find("kktRegId")->text, kRnm);
  run = cli({"exchange", "--ofd", ofdAt, "--until-empty", "--timeout", "60"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::forwardedNumbers(ofd), (std::set<std::uint32_t>{1, 2, 3, 4}));
  run = press({"press", "Открыть смену"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("[Ошибка] АРХИВ ФН ЗАКРЫ"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace fnstand

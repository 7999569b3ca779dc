// The "Маркировка" tab on the window model: the code field classified as it is typed, and the
// three steps pressed by caption against an in-process virtual drive registered for marked goods,
// with the ISM test server on loopback answering step 2 (a worker job run to its end).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "base/text_out.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/marking_commands.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "marking/marking_codes.h"
#include "operations/driver.h"
#include "servers/shift_flags.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

using namespace marking_test;

constexpr const char* kSimPort = "sim-drive";
constexpr std::int64_t kWall = 1710489600;  // 2024-03-15 08:00
constexpr std::uint8_t kMarkedGoods = 0x10;

const std::string G = withCheckDigit("0460043993125");
const std::string kSerial = "5'Nx7ld&Ai<*Y";

// A DataMatrix code as the field holds it ("\u001d" for GS) and as the drive gets it.
std::string typed(const std::string& key) {
  return "01" + G + "21" + kSerial + "\\u001d91" + key + "\\u001d92" + tail88();
}
std::string scanned(const std::string& key) {
  return "01" + G + "21" + kSerial + GS + "91" + key + GS + "92" + tail88();
}

std::string cp(std::string_view utf8) {
  return cp1251_from_utf8(utf8);
}
std::string utf8(const std::string& text) {
  return utf8_from_cp1251(text);
}

std::string next_dir_name() {
  static int n = 0;
  return "marking-" + std::to_string(++n);
}

struct Window {
  Window()
      : dir(next_dir_name()),
        drive(std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, kWall), wall)),
        model(real_clock(), dir.file("")) {
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*drive, real_clock()));
    };
    model.start(ui, {kSimPort});
  }

  // Connected, with the ISM address of `ism` when given, and registered for marked goods.
  void connect(const sim::servers::IsmServer* ism = nullptr) {
    set("CSpinEditTimerFM", "60");
    set("ConfigComboBox", "0");
    if (ism) {
      set("EditURL_ISM", "127.0.0.1");
      set("EditPort_ISM", std::to_string(ism->port()));
    }
    ASSERT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    RegistrationEnd end = testing::registration_end({24, 3, 15, 9, 0});
    end.extra_mode = kMarkedGoods;
    DocumentSign sign;
    DocumentContext doc = documentContext(ctx().drive.driver);
    ASSERT_EQ(RegisterFiscalA2(
                  doc, 0, 4, end, [](TlvWriter& t) { return testing::registration_tlv(t, 4); }, sign),
              rc::Ok)
        << log();
    forget();
  }

  ResultCode press(std::string_view utf8Caption) {
    const ResultCode r = model.press(cp(utf8Caption), ui);
    model.runUntilIdle(ui);
    return r;
  }
  void set(std::string_view control, std::string_view utf8Text) {
    ASSERT_EQ(model.set(control, cp(utf8Text), ui), rc::Ok) << control;
  }
  std::string field(std::string_view name) { return utf8(model.fields().text(name)); }
  std::int64_t value(std::string_view name) { return model.fields().value(name); }

  std::string log() {
    ctx().output.flush();
    return utf8(ctx().pane(Channel::Log).text("\n"));
  }
  void forget() { testing::forgetOutput(ctx(), ui); }
  // The boxes shown so far as "title: text".
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const auto& b : ui.boxes()) out.push_back(utf8(b.title) + ": " + utf8(b.text));
    return out;
  }
  std::uint8_t checkState() {
    CmStatus s;
    EXPECT_EQ(CM_Get_Status(ctx().drive.link, s), rc::Ok);
    return s.check_state;
  }

  Context& ctx() { return model.context(); }

  testing::TempDir dir;
  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  WindowModel model;
  ScriptedUi ui;
};

using Boxes = std::vector<std::string>;

TEST(MarkingTab, TheCodeFieldFillsStepOne) {
  Window w;
  w.set("EditCodProd", typed("EE10"));
  EXPECT_EQ(utf8(w.model.fields().text("Label_KT_Id")),
            "КТ GS1.М       КМ длиной 88 символов, подлежащим проверке в ФН");
  EXPECT_EQ(w.model.fields().colour("Label_KT_Id"), Colour::Green);
  EXPECT_EQ(w.field("EditTov_Id"), "01" + G + "21" + kSerial);
  EXPECT_EQ(w.value("ComboBoxCM_Type"), 2);
  EXPECT_EQ(w.ctx().marking.code, scanned("EE10"));
  EXPECT_EQ(w.ctx().marking.info.offset91, 32);

  // A scanner's raw GS bytes are written back as the escape that brings them back.
  w.set("EditCodProd", scanned("EE10"));
  EXPECT_EQ(w.field("EditCodProd"), typed("EE10"));
  EXPECT_EQ(w.ctx().marking.code, scanned("EE10"));

  w.set("EditCodProd", "hello");
  EXPECT_EQ(w.field("Label_KT_Id"), "КТ не распознан");
  EXPECT_EQ(w.model.fields().colour("Label_KT_Id"), Colour::Red);
  EXPECT_EQ(w.value("ComboBoxCM_Type"), 0);

  w.set("EditCodProd", "");
  EXPECT_EQ(w.field("Label_KT_Id"), "");

  // "Код Товара" needs no drive.
  w.set("EditCodProd", typed("EE10"));
  w.forget();
  EXPECT_EQ(w.press("Код Товара"), rc::Ok);
  EXPECT_NE(
      w.log().find("Tag 1162 ARRAY[21] 44 4d 04 2f 1f 96 81 78 35 27 4e 78 37 6c 64 26 41 69 3c 2a 59 \n"
                   "DM 4600439931256  5'Nx7ld&Ai<*Y\n"),
      std::string::npos)
      << w.log();
  w.set("EditCodProd", "hello");
  EXPECT_EQ(w.press("Код Товара"), rc::Ok);
  EXPECT_NE(w.log().find("НЕКОРРЕКТНЫЙ КОД МАРКИРОВКИ !!!"), std::string::npos);
}

TEST(MarkingTab, StepOneInTheDrive) {
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.connect());
  w.set("EditCodProd", typed("EE10"));
  EXPECT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok) << w.log();
  EXPECT_EQ(w.boxes(), Boxes{"Результат проверки КМ: КМ ВАЛИДНЫЙ"});
  EXPECT_NE(w.log().find("КМ БЫЛ ПРОВЕРЕН В ФН\nКМ ВАЛИДНЫЙ !!!\n"), std::string::npos) << w.log();

  w.forget();
  w.set("EditCodProd", typed("FFFF"));
  EXPECT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok);
  EXPECT_EQ(w.boxes(), Boxes{"Результат проверки КМ: КМ ФАЛЬШИВЫЙ"});
  EXPECT_EQ(w.ui.boxes()[0].icon, BoxIcon::Warning);

  // The operator's type wins over the classified one: type 3 goes without offsets.
  w.forget();
  w.set("ComboBoxCM_Type", "3");
  EXPECT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok) << w.log();
  EXPECT_TRUE(w.boxes().empty());
  EXPECT_NE(w.log().find("1 - КМ данного типа не подлежит проверки в ФН\n"), std::string::npos) << w.log();

  w.forget();
  EXPECT_EQ(w.press("Запрос статуса по работе с  КМ"), rc::Ok);
  EXPECT_NE(w.log().find("Статус проверки КМ: 0x02\n2 - передан КМ в команде\n"), std::string::npos)
      << w.log();
}

// A code of type 4 whose crypto tail a drive holding `key` made, as the field holds it.
std::string keyedCode(const std::vector<std::uint8_t>& key) {
  const std::string head = "01" + G + "21" + kSerial + GS + "91EE10" + GS;
  const std::vector<std::uint8_t> bytes(head.begin(), head.end());
  return "01" + G + "21" + kSerial + "\\u001d91EE10\\u001d92" + sim::marking_crypto_tail(key, bytes, 44);
}

// A drive with a code-check key: the tail made with its key is valid, one made with another key
// is fake; a drive without keys checks nothing and says why.
TEST(MarkingTab, StepOneAgainstTheDrivesKey) {
  const std::vector<std::uint8_t> key = {0x4B, 0x31, 0x00, 0xA5};
  Window w;
  w.drive->set_mark_key(key);
  ASSERT_NO_FATAL_FAILURE(w.connect());
  w.set("EditCodProd", keyedCode(key));
  EXPECT_EQ(w.value("ComboBoxCM_Type"), 4);
  EXPECT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok) << w.log();
  EXPECT_EQ(w.boxes(), Boxes{"Результат проверки КМ: КМ ВАЛИДНЫЙ"});

  w.forget();
  w.set("EditCodProd", keyedCode({0x4B, 0x31, 0x00, 0xA6}));
  EXPECT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok) << w.log();
  EXPECT_EQ(w.boxes(), Boxes{"Результат проверки КМ: КМ ФАЛЬШИВЫЙ"});
  EXPECT_NE(w.log().find("КМ ФАЛЬШИВЫЙ !!!\n"), std::string::npos) << w.log();

  w.forget();
  w.drive->set_mark_keys_absent(true);
  w.set("EditCodProd", keyedCode(key));
  EXPECT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok) << w.log();
  EXPECT_EQ(w.boxes(), Boxes{"Результат проверки КМ: КМ НЕ БЫЛ ПРОВЕРЕН В ФН"});
  EXPECT_EQ(w.ui.boxes().at(0).icon, BoxIcon::Warning);
  EXPECT_NE(
      w.log().find("КМ НЕ БЫЛ ПРОВЕРЕН В ФН !!!\n2 - ФН не содержит ключ проверки кода проверки этого КМ\n"),
      std::string::npos)
      << w.log();
}

TEST(MarkingTab, CodeBeyond255BytesIsRefusedBeforeTheDrive) {
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.connect());
  w.set("EditCodProd", typed("EE10") + std::string(130, 'A'));
  EXPECT_EQ(w.press("Передать и проверить КМ в ФН"), rc::BadMarkingFormat);
  EXPECT_EQ(w.log().find("CM_Load_Verify"), std::string::npos);
  EXPECT_NE(w.log().find("Error 490"), std::string::npos) << w.log();
  EXPECT_EQ(w.checkState(), 1);
}

// The three steps with each ISM verdict: the answer in the fields, its box, the close-shift
// flags it leaves, and the result kept for the item.
TEST(MarkingTab, ThreeStepsWithTheIsm) {
  const struct {
    const char* name;
    sim::servers::IsmCodeResult verdict;
    const char* box;
    std::uint8_t tag2106;
    std::int64_t codeType;  // after the answer; the operator left 0 selected
    std::uint8_t flagA, flagB;
  } rows[] = {
      {"positive", {0, 0x0A, 1}, "Результат проверки КМ: ПОЛОЖИТЕЛЬНЫЙ", 0x0F, 2, 0, 0},
      {"incorrect", {0, 0x02, 2}, "Статус товара: НЕКОРРЕКТНЫЙ", 0x07, 2, ShiftFlagStore::kAnswerBadCode, 0},
      {"negative",
       {0, 0x08, 1},
       "Результат проверки КМ: ОТРИЦАТЕЛЬНЫЙ",
       0x0D,
       2,
       ShiftFlagStore::kAnswerBadCode,
       0},
      // A request the ISM found incorrect leaves the tab's type and mode as they were.
      {"request incorrect",
       {1, 0x0A, 1},
       "Результат проверки КМ: ОТРИЦАТЕЛЬНЫЙ",
       0x0C,
       0,
       0,
       ShiftFlagStore::kBadRequest},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    sim::servers::IsmConfig config;
    config.per_code[scanned("EE10")] = r.verdict;
    sim::servers::IsmServer ism(config);
    std::string error;
    ASSERT_TRUE(ism.start(error)) << error;
    Window w;
    ASSERT_NO_FATAL_FAILURE(w.connect(&ism));
    w.set("EditCodProd", typed("EE10"));
    w.set("CSpinEditModeProcess", "7");
    ASSERT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok);
    w.set("EditTov_Id", "");
    w.set("ComboBoxCM_Type", "0");
    w.forget();
    ASSERT_EQ(w.press("Передать и проверить КМ в ИМС"), rc::Ok);
    EXPECT_EQ(w.boxes(), Boxes{r.box}) << w.log();
    // The session's exchange thread writes the answer's decoded lines into the log.
    EXPECT_NE(w.log().find("Результаты обработки запроса (тег"), std::string::npos) << w.log();
    // The answer reached the fields through the window queue.
    EXPECT_EQ(w.field("EditTov_Id"), "01" + G);
    EXPECT_EQ(w.value("ComboBoxCM_Type"), r.codeType);
    EXPECT_EQ(w.value("CSpinEditModeProcess"), 7);
    EXPECT_EQ(w.checkState(), 4);
    EXPECT_EQ(w.ctx().drive.shiftFlags.getA(), r.flagA);
    EXPECT_EQ(w.ctx().drive.shiftFlags.getB(), r.flagB);

    w.forget();
    ASSERT_EQ(w.press("Принять и сохранить в таблице КМ"), rc::Ok);
    char head[96];
    std::snprintf(head, sizeof head, "Результат проверки сведений о товаре (тег 2106) 0x%02x\n", r.tag2106);
    EXPECT_NE(w.log().find(head), std::string::npos) << w.log();
    EXPECT_TRUE(w.ctx().marking.accepted);
    EXPECT_EQ(w.ctx().marking.acceptedResult, r.tag2106);

    // A rejected code leaves the accepted result alone.
    ASSERT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok);
    ASSERT_EQ(w.press("Отклонить КМ"), rc::Ok);
    EXPECT_EQ(w.ctx().marking.acceptedResult, r.tag2106);
    EXPECT_EQ(w.checkState(), 1);
    ASSERT_EQ(w.press("Сбросить таблицу КМ"), rc::Ok);
  }
}

// The top-level elements of document `number` read back from the drive, tag to value.
std::map<std::uint16_t, std::string> read_back(DriveLink& link, std::uint32_t number) {
  DocRoot root;
  EXPECT_EQ(GetReqDocRootTLV(link, number, root), rc::Ok) << number;
  std::string body;
  StringOut trace;
  while (body.size() < root.length) {
    std::uint8_t block[kTlvBlockMax];
    std::size_t length = 0;
    if (GetReqDocNextTLV(link, trace, block, sizeof block, length) != rc::Ok || length == 0) break;
    body.append(reinterpret_cast<const char*>(block), length);
  }
  std::map<std::uint16_t, std::string> elements;
  for (std::size_t at = 0; at + 4 <= body.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(body[at + i]); };
    const std::uint16_t tag = static_cast<std::uint16_t>(byte(0) | byte(1) << 8);
    const std::size_t size = static_cast<std::size_t>(byte(2) | byte(3) << 8);
    elements[tag] = body.substr(at + 4, size);
    at += 4 + size;
  }
  return elements;
}

// A code the ISM answered as incorrect or negative on this tab: the shift's close report of
// format 1.2 carries tag 2112 with the answer bit, read back from the drive, and the next close
// carries none.
TEST(MarkingTab, IncorrectCodesReachTheShiftClose) {
  const struct {
    const char* name;
    sim::servers::IsmCodeResult verdict;
  } rows[] = {{"incorrect", {0, 0x02, 2}}, {"negative", {0, 0x08, 1}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    sim::servers::IsmConfig config;
    config.per_code[scanned("EE10")] = r.verdict;
    sim::servers::IsmServer ism(config);
    std::string error;
    ASSERT_TRUE(ism.start(error)) << error;
    Window w;
    ASSERT_NO_FATAL_FAILURE(w.connect(&ism));
    // Connected again, so the window reads the registration at format 1.2.
    ASSERT_EQ(w.model.press("ButtonConnectClick", w.ui), rc::Ok) << w.log();
    w.set("CheckBoxName", "0");
    w.set("DatePicker", "15.03.2024");
    w.set("TimePicker", "10:00");
    ASSERT_EQ(w.press("Открыть смену"), rc::Ok) << w.log();
    w.set("EditCodProd", typed("EE10"));
    w.set("CSpinEditModeProcess", "7");
    ASSERT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok) << w.log();
    ASSERT_EQ(w.press("Передать и проверить КМ в ИМС"), rc::Ok) << w.log();
    ASSERT_EQ(w.press("Принять и сохранить в таблице КМ"), rc::Ok) << w.log();

    w.set("TimePicker", "11:00");
    ASSERT_EQ(w.press("Закрыть смену"), rc::Ok) << w.log();
    FnStatus status;
    ASSERT_EQ(ReqStatus(w.ctx().drive.link, status), rc::Ok);
    std::map<std::uint16_t, std::string> closing = read_back(w.ctx().drive.link, status.last_fd);
    ASSERT_TRUE(closing.count(1038)) << "not a shift close";
    EXPECT_EQ(closing[2112], std::string(1, static_cast<char>(ShiftFlagStore::kAnswerBadCode)));
    EXPECT_EQ(closing.count(2113), 0u);
    EXPECT_EQ(w.ctx().drive.shiftFlags.getA(), 0);

    w.set("TimePicker", "12:00");
    ASSERT_EQ(w.press("Открыть смену"), rc::Ok) << w.log();
    w.set("TimePicker", "13:00");
    ASSERT_EQ(w.press("Закрыть смену"), rc::Ok) << w.log();
    ASSERT_EQ(ReqStatus(w.ctx().drive.link, status), rc::Ok);
    closing = read_back(w.ctx().drive.link, status.last_fd);
    ASSERT_TRUE(closing.count(1038)) << "not a shift close";
    EXPECT_EQ(closing.count(2112), 0u);
  }
}

TEST(MarkingTab, RequestWithoutTheIsmAndThePlannedStatusCheck) {
  sim::servers::IsmServer ism;
  std::string error;
  ASSERT_TRUE(ism.start(error)) << error;
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.connect(&ism));
  w.set("EditCodProd", typed("EE10"));
  ASSERT_EQ(w.press("Передать и проверить КМ в ФН"), rc::Ok);

  // A piece item with planned status 2 (warnings on by default): refused before any command.
  w.forget();
  w.set("ComboBoxMarkTovStat", "1");
  EXPECT_EQ(w.press("Передать и проверить КМ в ИМС"), rc::BadParameters);
  EXPECT_EQ(w.boxes(), Boxes{"Ошибка: Задан штучный товар!"});
  EXPECT_EQ(w.ui.boxes()[0].icon, BoxIcon::Error);
  EXPECT_EQ(w.log().find("ReqSendToISM"), std::string::npos);
  EXPECT_EQ(w.checkState(), 2);

  // Without the ISM: the drive forms the request (no warning check), the TLV is logged.
  w.forget();
  EXPECT_EQ(w.press("Без передачи КМ в ИМС"), rc::Ok) << w.log();
  EXPECT_TRUE(w.boxes().empty());
  const std::string log = w.log();
  EXPECT_NE(log.find("TLV запроса"), std::string::npos) << log;
  EXPECT_NE(log.find("2003"), std::string::npos) << log;
  EXPECT_NE(log.find("ReqSendToISM"), std::string::npos) << log;
  EXPECT_EQ(w.checkState(), 3);
  EXPECT_TRUE(ism.received().empty());
}

}  // namespace
}  // namespace fnstand

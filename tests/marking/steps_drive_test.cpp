// The three steps of the "Маркировка" tab on the in-process virtual drive, with the ISM test
// server's packet handler answering the request: the drive's verdicts, the log lines of each
// step, the boxes they ask for, and the result kept for the receipt item.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/marking_commands.h"
#include "marking/marking_code.h"
#include "marking/marking_codes.h"
#include "marking/marking_steps.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using namespace marking_test;
using Bytes = std::vector<std::uint8_t>;
using testing::today_at;
namespace servers = sim::servers;

constexpr std::uint8_t kMarkedGoods = 0x10;  // additional mode bit of the registration
const std::string G = withCheckDigit("0460043993125");

// A DataMatrix code whose AI 91 is `key`: the virtual drive takes "FFFF" for a forged code.
std::string dataMatrix(const std::string& key, bool long_tail = true) {
  // With the long tail the code has 129 characters and classifies as type 2; with the short one it
  // has 85 and, its stored CRC being wrong, type 4.
  return "01" + G + "21" + "5'Nx7ld&Ai<*Y" + GS + "91" + key + GS + "92" +
         (long_tail ? tail88() : tail44(false));
}

// The log and the boxes hold CP1251 while the literals in these tests are UTF-8, so text is
// converted before it is compared or shown in a failure message.
std::string utf8(const std::string& cp1251) {
  return utf8_from_cp1251(cp1251);
}

// A registered drive (format 1.2, marked goods) in this process and one DriveLink to it.
struct Drive {
  // Leaves the drive registered and the log empty, so a test sees only the output of its own
  // steps. The checks are EXPECT because the ASSERT macros return from the function and cannot be
  // used in a constructor.
  Drive() {
    drive = std::make_unique<sim::VirtualDrive>(
        sim::VirtualDrive::factory_state(sim::DriveIdentity{}, wall()), wall);
    link.setLink(std::make_unique<sim::SimLink>(*drive, clock));
    EXPECT_EQ(link.open(), rc::Ok);
    RegistrationEnd end = testing::registration_end(today_at(9, 0));
    end.extra_mode = kMarkedGoods;
    DocumentSign sign;
    // The same 4 goes to the command and to the TLV builder, so both describe one document format.
    EXPECT_EQ(RegisterFiscalA2(
                  ctx, 0, 4, end, [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
              rc::Ok)
        << log.text();
    log.clear();
  }

  // Step 1 for `code` as the tab classifies it, with the type it chose unless `type` is given.
  ResultCode verify(const std::string& code, MarkingBox& box, int type = -1) {
    // The result of classifyMarkingCode is ignored on purpose: an overlong code is refused there
    // already, but it must still reach verifyInDrive to exercise that function's own length check.
    MarkingCodeInfo info;
    classifyMarkingCode(code, info);
    // type is an int so that -1 can mean "use the classified type"; every value of the byte sent
    // to the drive stays available to a test.
    return verifyInDrive(link, code, info, type < 0 ? info.codeType : static_cast<std::uint8_t>(type), box);
  }

  // Step 2 through the ISM handler: B5h with planned status 1, the server's answer to B6h.
  ResultCode askIsm(servers::IsmHandler& ism, std::uint8_t& tag2106) {
    // Two TLV elements, tag and length little-endian: D3 07 is tag 2003 with one byte of value 1,
    // and 36 08 is tag 2102 with one byte of value 0.
    const std::uint8_t tlv[] = {0xD3, 0x07, 0x01, 0x00, 0x01, 0x36, 0x08, 0x01, 0x00, 0x00};
    IsmRequestData request{today_at(12, 0), tlv, sizeof tlv};
    std::uint8_t packet[kServerPacketMax];
    std::size_t length = 0;
    // Builds the packet from the code that verify left under check, so step 1 has to come first.
    // length receives the packet size here and is reused for the size of the drive's answer below.
    ResultCode r = ReqSendToISM(link, trace, &request, packet, sizeof packet, length);
    if (r != rc::Ok) return r;
    servers::ReceivedPacket record;
    servers::TransportHeader header;
    servers::Session session;
    // The handler is called directly with the packet bytes, a default transport header and a fresh
    // session, so no socket or server thread takes part.
    const servers::Reply reply = ism.handle(header, std::span<const std::uint8_t>(packet, length), session,
                                            {}, static_cast<std::uint32_t>(wall()), record);
    std::uint8_t answer[1024];
    r = ReqAckFromISM(link, trace, reply.body.data(), reply.body.size(), answer, sizeof answer, length);
    // Written only when the drive accepted the server's reply; after any failure the caller's
    // value stays as it was.
    if (r == rc::Ok) tag2106 = answer[0];
    return r;
  }

  // Reads the state from the drive itself, so tests check what a step changed there and not only
  // what it printed. If the command fails, the test is marked as failed and a default CmStatus is
  // returned.
  CmStatus status() {
    CmStatus s;
    EXPECT_EQ(CM_Get_Status(link, s), rc::Ok);
    return s;
  }

  // Declaration order matters. drive is built from wall, and link and ctx use the log, trace,
  // clock and drive above them; members are destroyed in reverse, so the users go before what they
  // refer to.
  sim::WallClock wall = sim::local_wall_clock();
  std::unique_ptr<sim::VirtualDrive> drive;
  StringOut log;
  StringOut trace;
  fnstand::testing::FakeClock clock;
  DriveLink link{log, clock};
  DocumentContext ctx{link, trace, {}};
};

// Returns the rest of the log from the first match, so comparing it also catches unexpected output
// at the end. Without a match it gives an empty string, which fails as a plain comparison, whereas
// substr(npos) would throw.
std::string after(const std::string& log, const std::string& from) {
  const std::size_t at = log.find(from);
  return at == std::string::npos ? std::string() : log.substr(at);
}

TEST(VerifyInDrive, VerdictsLinesAndBoxes) {
  const std::string notChecked = "КМ НЕ БЫЛ ПРОВЕРЕН В ФН !!!\n";
  const struct {
    const char* name;
    std::string code;
    int type;  // -1: the type the tab chose
    std::string lines;
    const char* box;  // "" for none
    bool warning;
  } rows[] = {
      {"88 characters, drive key", dataMatrix("EE10"), -1, "\nКМ БЫЛ ПРОВЕРЕН В ФН\nКМ ВАЛИДНЫЙ !!!\n\n",
       "КМ ВАЛИДНЫЙ", false},
      {"88 characters, forged", dataMatrix("FFFF"), -1, "\nКМ БЫЛ ПРОВЕРЕН В ФН\nКМ ФАЛЬШИВЫЙ !!!\n\n",
       "КМ ФАЛЬШИВЫЙ", true},
      // Type 3 is sent without the offset bytes, which the drive would refuse as a wrong length.
      {"type 3 chosen for a code with offsets", dataMatrix("EE10"), 3,
       "\n" + notChecked + "1 - КМ данного типа не подлежит проверки в ФН\n\n", "", false},
      {"type 2 for a 44-character tail", dataMatrix("EE10", false), 2,
       "\n" + notChecked +
           "3 - Проверка невозможна, так как отсутствуют идентификаторы применения GS1 91 и/или 92 или их "
           "формат "
           "неверный\n\n",
       "КМ НЕ БЫЛ ПРОВЕРЕН В ФН", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own drive, so no code under check is carried over from the row before.
    Drive d;
    MarkingBox box;
    // The return code says only that the command went through. A forged code and a code the drive
    // could not check both give Ok; the verdict is in the log lines and the box.
    ASSERT_EQ(d.verify(r.code, box, r.type), rc::Ok) << utf8(d.log.text());
    // The lines follow the command's frames and its time.
    const std::string log = utf8(d.log.text());
    EXPECT_NE(log.find("Время выполнения: "), std::string::npos);
    // Compares the end of the log. Both sizes are counted in UTF-8 bytes, which is why the
    // conversion has to come before the subtraction.
    EXPECT_EQ(log.substr(log.size() - r.lines.size()), r.lines);
    EXPECT_EQ(utf8(std::string(box.text)), r.box);
    if (box.shown()) {
      EXPECT_EQ(utf8(std::string(box.title)), "Результат проверки КМ");
      EXPECT_EQ(box.icon == MarkingIcon::Warning, r.warning);
    }
    // State 2 is expected in every row, including those where the drive did not check the code: it
    // has still been handed over.
    EXPECT_EQ(d.status().check_state, 2);
  }
}

TEST(VerifyInDrive, CodeBeyondTheLengthByteIsNotSent) {
  Drive d;
  std::string code = dataMatrix("EE10");
  while (code.size() <= kMarkingCodeMax) code += GS + std::string("10") + "BATCH";
  // Each batch element adds 8 characters, so with the limit of 255 named in the message the code
  // grows from 129 to 257. Type 2 is passed explicitly, since a code of this length does not
  // classify.
  MarkingBox box;
  EXPECT_EQ(d.verify(code, box, 2), rc::BadMarkingFormat);
  EXPECT_FALSE(box.shown());
  EXPECT_EQ(d.log.text().find("CM_Load_Verify"), std::string::npos) << utf8(d.log.text());
  EXPECT_NE(utf8(d.log.text()).find("Длина КМ больше 255 байт: " + std::to_string(code.size())),
            std::string::npos);
  // State 1 means that no code is under check, which together with the missing command name in the
  // log shows that nothing was sent.
  EXPECT_EQ(d.status().check_state, 1);
}

TEST(MarkingStatus, EveryLineOfTheAnswer) {
  Drive d;
  MarkingBox box;
  ASSERT_EQ(d.verify(dataMatrix("EE10"), box), rc::Ok);
  d.log.clear();
  ASSERT_EQ(markingStatus(d.link), rc::Ok);
  const std::string log = utf8(d.log.text());
  // The eight permission lines follow the bits of 0x0f from the lowest up: B1h, B2h, B3h and B5h
  // are on, B6h and the three forms of B7h are off. Saved results are 0 because the code was
  // verified but not accepted.
  EXPECT_EQ(after(log, "\nСтатус проверки КМ"),
            "\n"
            "Статус проверки КМ: 0x02\n"
            "2 - передан КМ в команде\n"
            "\n"
            "Состояние по формированию уведомления: 0x00\n"
            "0 - уведомление о реализации маркированного товара не формируется\n"
            "\n"
            "Флаги разрешения команд работы с КМ: 0x0f\n"
            "– команда B1h (передать КМ для проверки в ФН)       1\n"
            "– команда B2h (сохранить результаты проверки КМ)    1\n"
            "– команда B3h (очистить все результаты проверки КМ) 1\n"
            "– команда B5h (cформировать запрос о KM)            1\n"
            "– команда B6h (передать ответ на запрос о КМ )      0\n"
            "– команда B7h (передать данные ФД с доп. кодом 1)   0\n"
            "– команда B7h (передать данные ФД с доп. кодом 2)   0\n"
            "– команда B7h (передать данные ФД с доп. кодом 3)   0\n"
            "\n"
            "Количество сохранённых результатов проверки КМ:     0\n"
            "Количество КМ, включенных в уведомление:            0\n"
            "Количество уведомлений в очереди:                   0\n"
            "\n"
            "Предупреждение о заполнении области хранения уведомлений: 0x00\n"
            "0 - область заполнена менее чем на 50%\n"
            "\n");
}

TEST(MarkingStatus, ValuesWithoutATextShowOnlyTheNumber) {
  StringOut log;
  CmStatus s;
  s.check_state = 7;
  s.notification_state = 9;
  s.storage_warning = 5;
  s.permissions = 0x81;
  s.notifications = 300;
  // Printed from a hand-filled structure, so no drive is needed. The blank line right after each
  // number shows that no text line was added. 0x81 sets only the first and last permission, and
  // 300 does not fit in one byte.
  printMarkingStatusLines(log, s);
  const std::string text = utf8(log.text());
  EXPECT_NE(text.find("Статус проверки КМ: 0x07\n\n"), std::string::npos);
  EXPECT_NE(text.find("Состояние по формированию уведомления: 0x09\n\n"), std::string::npos);
  EXPECT_NE(text.find("0x05\n\n"), std::string::npos);
  EXPECT_NE(text.find("(передать КМ для проверки в ФН)       1\n"), std::string::npos);
  EXPECT_NE(text.find("с доп. кодом 3)   1\n"), std::string::npos);
  EXPECT_NE(text.find("в очереди:                   300\n"), std::string::npos);
}

// The three steps with each ISM verdict: the result kept for the item, its lines and the box.
TEST(MarkingSteps, IsmVerdictsEndToEnd) {
  // In these rows tag2106 equals the second verdict number with bits 0 and 2 added: 0x0A gives
  // 0x0F, 0x02 gives 0x07 and 0x08 gives 0x0D. Without bit 1 the check result reads as negative,
  // and without bit 3 the planned status reads as incorrect.
  const struct {
    const char* name;
    servers::IsmCodeResult verdict;
    std::uint8_t tag2106;
    const char* box;
    const char* title;
    const char* lines;
  } rows[] = {
      {"positive",
       {0, 0x0A, 1},
       0x0F,
       "ПОЛОЖИТЕЛЬНЫЙ",
       "Результат проверки КМ",
       "- КМ проверен в ИМС\n- результат проверки КП КМ положительный\n\n"
       "- сведения о статусе товара от ИСМ получены\n- планируемый статус товара корректный\n\n"},
      {"incorrect status",
       {0, 0x02, 2},
       0x07,
       "НЕКОРРЕКТНЫЙ",
       "Статус товара",
       "- КМ проверен в ИМС\n- результат проверки КП КМ положительный\n\n"
       "- сведения о статусе товара от ИСМ получены\n- планируемый статус товара некорректный\n\n"},
      {"negative",
       {0, 0x08, 1},
       0x0D,
       "ОТРИЦАТЕЛЬНЫЙ",
       "Результат проверки КМ",
       "- КМ проверен в ИМС\n- результат проверки КП КМ отрицательный\n\n"
       "- сведения о статусе товара от ИСМ получены\n- планируемый статус товара корректный\n\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Drive d;
    const std::string code = dataMatrix("EE10");
    servers::IsmConfig config;
    // The verdict is filed under the full code text, GS characters included, so the same string
    // has to be passed to verify.
    config.per_code[code] = r.verdict;
    servers::IsmHandler ism(config);
    MarkingBox box;
    ASSERT_EQ(d.verify(code, box), rc::Ok);
    std::uint8_t answered = 0;
    ASSERT_EQ(d.askIsm(ism, answered), rc::Ok) << utf8(d.log.text());
    EXPECT_EQ(answered, r.tag2106);
    const MarkingBox verdict = ismVerdictBox(answered);
    EXPECT_EQ(utf8(std::string(verdict.text)), r.box);
    EXPECT_EQ(utf8(std::string(verdict.title)), r.title);

    // Drops the output of the first two steps, so that the search below finds the line printed by
    // acceptCode.
    d.log.clear();
    // 0xEE is no row's expected value, so a match proves that acceptCode wrote its result.
    std::uint8_t accepted = 0xEE;
    ASSERT_EQ(acceptCode(d.link, accepted), rc::Ok);
    EXPECT_EQ(accepted, r.tag2106);
    char head[160];
    std::snprintf(head, sizeof head, "\nРезультат проверки сведений о товаре (тег 2106) 0x%02x\n", r.tag2106);
    EXPECT_EQ(after(utf8(d.log.text()), "\nРезультат"), head + std::string(r.lines));
    EXPECT_EQ(d.status().saved_results, 1);
  }
}

TEST(MarkingSteps, RejectKeepsNothingAndClearEmptiesTheTable) {
  Drive d;
  MarkingBox box;
  ASSERT_EQ(d.verify(dataMatrix("EE10"), box), rc::Ok);
  std::uint8_t accepted = 0;
  // The ISM step is skipped here, so only bit 1, the positive result of the drive's check, is set.
  ASSERT_EQ(acceptCode(d.link, accepted), rc::Ok);
  EXPECT_EQ(accepted, 0x02);  // the drive's own check only
  EXPECT_NE(utf8(d.log.text()).find("- КМ не проверен ИМС\n"), std::string::npos);
  EXPECT_NE(utf8(d.log.text()).find("- сведения о статусе товара от ИСМ не получены\n"), std::string::npos);

  ASSERT_EQ(d.verify(dataMatrix("FFFF"), box), rc::Ok);
  ASSERT_EQ(rejectCode(d.link), rc::Ok);
  CmStatus s = d.status();
  EXPECT_EQ(s.check_state, 1);
  // Rejecting drops only the code under check; the result accepted earlier stays saved until
  // clearCodeTable.
  EXPECT_EQ(s.saved_results, 1);

  ASSERT_EQ(clearCodeTable(d.link), rc::Ok);
  EXPECT_EQ(d.status().saved_results, 0);
  // Out of order: nothing under check to accept.
  EXPECT_EQ(acceptCode(d.link, accepted), rc::DriveError);
  // The failed call leaves the value from the earlier accept, so a caller must look at the return
  // code before using it.
  EXPECT_EQ(accepted, 0x02);
}

TEST(MarkingSteps, PlannedStatusMustFitTheItem) {
  // Statuses 2 and 4 belong to measured goods, 1 and 3 to piece goods. An empty text means that
  // the status fits and no box is shown.
  const struct {
    bool measured;
    std::uint8_t status;
    const char* box;
  } rows[] = {
      {true, 1, "Задан мерный (или штучный дробный) товар!"},
      {true, 2, ""},
      {true, 3, "Задан мерный (или штучный дробный) товар!"},
      {true, 4, ""},
      {false, 1, ""},
      {false, 2, "Задан штучный товар!"},
      {false, 3, ""},
      {false, 4, "Задан штучный товар!"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.measured) + " " + std::to_string(r.status));
    const MarkingBox box = plannedStatusProblem(r.measured, r.status);
    EXPECT_EQ(utf8(std::string(box.text)), r.box);
    if (box.shown()) {
      EXPECT_EQ(utf8(std::string(box.title)), "Ошибка");
    }
  }
}

}  // namespace
}  // namespace fnstand

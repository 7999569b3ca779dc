// The error report's log lines and the printed warnings block: what each recorded drive status
// and server status shows, what is cleared after it was shown and what stays.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/queries.h"
#include "commands/result_codes.h"
#include "operations/driver_bench.h"
#include "operations/error_report.h"
#include "tlv/dictionary.h"

namespace fnstand {
namespace {

using testing::DriverBench;
using testing::today_at;

std::string cp(std::string_view text) {
  return std::string(text);
}

std::string tag_name(std::uint16_t tag) {
  return tag_info(tag).name;
}

// The printed lines with their padding removed, one per entry.
std::vector<std::string> tape(const DriverBench& b) {
  std::vector<std::string> out;
  for (std::string line : b.printed()) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::size_t lead = 0;
    while (lead < line.size() && line[lead] == ' ') ++lead;
    out.push_back(line.substr(lead));
  }
  return out;
}

// The tape as running text: wrapped lines joined with one space, paper feed dropped.
std::string tape_text(const DriverBench& b) {
  std::string text;
  for (const std::string& line : tape(b)) {
    if (line.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t eol; (eol = text.find('\n', from)) != std::string::npos; from = eol + 1)
    out.push_back(text.substr(from, eol - from));
  return out;
}

TEST(ErrorReport, LinesForResultDriveStatusAndServer) {
  struct Case {
    const char* name;
    ResultCode code;
    FnStatusRecord drive;
    std::uint8_t packetError;
    std::uint8_t ack;
    const char* message;
    std::string log;
  };
  const Case cases[] = {
      {"nothing to report", rc::Ok, {}, 0, 0, "", ""},
      {"result with its text",
       rc::BadDateTime,
       {},
       0,
       0,
       "",
       "Error 476  " + cp("ОШИБКА ДАТЫ ВРЕМЕНИ ФН"_cpv) + "\n"},
      {"result without a text", rc::BadArgument, {}, 0, 0, "", "Error 300  \n"},
      {"drive status without data",
       rc::Ok,
       {0x7E, 0},
       0,
       0,
       "",
       "Fisk Err: 0x7e " + cp("Неизвесная ошибка"_cpv) + "\n"},
      {"tag the drive forms itself",
       rc::DriveError,
       {0x0B, 1012},
       0,
       0,
       "",
       "Error 453  " + cp("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x0b " +
           cp("В команде 07 ККТ передает данные, которые должен формировать ФН"_cpv) + "\nErr Tag: 1012 \"" +
           tag_name(1012) + "\"\n"},
      {"missing payments name the clear bits",
       rc::DriveError,
       {0x0D, 0x15},
       0,
       0,
       "",
       "Error 453  " + cp("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x0d " +
           cp("Отсутствуют данные, необходимые для корректного учета в ФН"_cpv) + "\nErr Tag: 1081 \"" +
           tag_name(1081) + "\"\nErr Tag: 1216 \"" + tag_name(1216) + "\"\n"},
      {"error data of another status names no tag",
       rc::DriveError,
       {0x02, 5},
       0,
       0,
       "",
       "Error 453  " + cp("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x02 " + cp("Неверное состояние ФН"_cpv) + "\n"},
      {"receipt refused and server answer",
       rc::Ok,
       {},
       9,
       14,
       "Проверьте кабинет",
       "OFD Pkt Err: 9 " + cp("Неизвесная ошибка"_cpv) + "\nOFD Server Err: 14 " +
           cp("Проверьте кабинет"_cpv) + "\n"},
      {"receipt error with its text",
       rc::Ok,
       {},
       3,
       0,
       "",
       "OFD Pkt Err: 3 " + cp("Неверный номер ФД"_cpv) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverBench b;
    if (c.drive.status != 0) b.link.lastStatus().record(c.drive);
    const std::string message = c.message[0] ? cp1251_from_utf8(c.message) : "";
    b.serverStatus.update([&](ServerStatus& s) {
      s.packetError = c.packetError;
      s.ack = c.ack;
      s.message = message;
    });
    ErrorReport(b.driver, c.code);
    EXPECT_EQ(b.log(), c.log);
    for (const std::string& line : lines(b.log())) EXPECT_TRUE(isErrorReportLine(line)) << line;
    // Nothing is cleared, and the sticky copy keeps what the report saw.
    EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current), c.drive);
    EXPECT_EQ(b.serverStatus.copy().packetError, c.packetError);
    EXPECT_EQ(b.serverStatus.sticky().packetError, c.packetError);
    EXPECT_EQ(b.serverStatus.sticky().ack, c.ack);
  }
}

// The exchange thread's turn on the drive fills the status slots with its own commands until it
// ends; a report made meanwhile waits for the turn and shows the operator's failure.
TEST(ErrorReport, WaitsForTheExchangeThreadsTurnToEnd) {
  DriverBench b;
  const FnStatusRecord operators{0x02, 0};
  b.link.lastStatus().record(operators);
  b.link.mutex().lock();                  // the thread's turn
  b.link.lastStatus().record({0x00, 0});  // its own command went well
  auto report = std::async(std::launch::async, [&] { ErrorReport(b.driver, rc::DriveError); });
  // A report that does not wait for the turn is done long before this.
  const bool early = report.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  b.link.lastStatus().record(operators);  // the end of the turn puts the operator's back
  b.link.mutex().unlock();
  report.get();
  EXPECT_FALSE(early) << "the report read the slots in the middle of the thread's turn";
  EXPECT_NE(b.log().find("Fisk Err: 0x02 "), std::string::npos) << b.log();
}

TEST(ErrorReport, DriveRefusalAsTheOperatorSeesIt) {
  DriverBench b;
  b.open();
  ShiftReport shift;
  // An unregistered drive refuses the shift: no pre-check ran, so the drive's own status shows.
  const ResultCode r = OpenShift(b.docs, today_at(9, 0), nullptr, shift);
  ASSERT_EQ(r, rc::DriveError);
  b.clear_output();
  ErrorReport(b.driver, r);
  EXPECT_EQ(b.log(), "Error 453  " + cp("ОШИБКА ФН"_cpv) + "\nFisk Err: 0x02 " +
                         cp("Неверное состояние ФН"_cpv) + "\n");
}

// The log of commands that went well holds no line drawn as an error: not the frames, not the
// command headings, not a drive status of 0.
TEST(ErrorReport, OnlyFailuresAreErrorLines) {
  DriverBench b;
  b.open();
  b.clear_output();
  FnStatus status;
  ASSERT_EQ(ReqStatus(b.link, status), rc::Ok);
  ErrorReport(b.driver, rc::Ok);
  ASSERT_FALSE(b.log().empty());
  for (const std::string& line : lines(b.log())) EXPECT_FALSE(isErrorReportLine(line)) << line;
  for (const char* line : {"Err: no setting", "Err: fiskal close"})
    EXPECT_TRUE(isErrorReportLine(line)) << line;
  for (const char* line : {"", "Error", "TimeOut FM 3 ", "ofdQueue 0 notificationQueue 0 lastError 0"})
    EXPECT_FALSE(isErrorReportLine(line)) << line;
}

TEST(WarningsBlock, DriveWarningsAndErrorThenTheSlotIsCleared) {
  DriverBench b;
  b.driver.print().set_width(40);
  b.driver.state.status.warnings = 0x01 | 0x02 | 0x04 | 0x80;
  b.link.lastStatus().record({0x0D, 0x1E});  // only 1031 missing
  ASSERT_EQ(WarningsBlock(b.driver, StatusSlot::Current, false), rc::Ok);

  const std::vector<std::string> lines = tape(b);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], cp("ПРЕДУПРЕЖДЕНИЯ!"_cpv));
  // Centred on the 40-character tape.
  EXPECT_EQ(b.printed()[0].find_first_not_of(' '), (40 - 15) / 2u);
  EXPECT_EQ(lines[1], cp("РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"_cpv));
  EXPECT_EQ(lines[2], cp("ПАМЯТЬ ФН ЗАПОЛНЕНА"_cpv));
  EXPECT_EQ(lines[3], cp("КРИТИЧЕСКАЯ ОШИБКА ФН !!!"_cpv));
  const std::string text = tape_text(b);
  EXPECT_EQ(text.find(cp("30 ДНЕЙ"_cpv)), std::string::npos);
  EXPECT_NE(text.find(cp("Ошибка ФН: 0x0d Отсутствуют данные, необходимые для корректного учета в ФН"_cpv)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(cp("Номер тега [1031] "_cpv) + tag_name(1031)), std::string::npos) << text;
  EXPECT_EQ(text.find("[1081]"), std::string::npos);
  // Three empty lines of paper feed close a printed block.
  const auto& all = b.printed();
  ASSERT_GE(all.size(), 3u);
  for (std::size_t i = all.size() - 3; i < all.size(); ++i) EXPECT_EQ(all[i], "");

  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current), FnStatusRecord{});
  // The failure slot is another slot: it stays for the status screen.
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::LastFailure).status, 0x0D);
}

TEST(WarningsBlock, ThirtyDayWarningAndNothingToPrint) {
  DriverBench b;
  b.driver.state.status.warnings = 0x02 | 0x08;
  ASSERT_EQ(WarningsBlock(b.driver, StatusSlot::Current, false), rc::Ok);
  EXPECT_EQ(tape_text(b), cp("ПРЕДУПРЕЖДЕНИЯ! РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ ОФД НЕ ОТВЕЧАЕТ"_cpv));

  // No warning, no error: no line and no paper feed.
  DriverBench quiet;
  ASSERT_EQ(WarningsBlock(quiet.driver, StatusSlot::Current, true), rc::Ok);
  EXPECT_TRUE(quiet.printed().empty());
}

TEST(WarningsBlock, ServerErrorsShownOnceAndTheQueuesStay) {
  struct Case {
    const char* name;
    std::uint8_t packetError;
    std::uint8_t ack;
    const char* message;
    ResultCode lastError;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"unrecognised document",
       3,
       11,
       "",
       rc::ConnectFailed,
       {cp("Ошибка ФН: 0x03 Неверный номер ФД"_cpv),
        cp("Ошибка сервера: 11 Неисправимая ошибка. Содержание документа не распознано"_cpv)},
       {cp("Сообщение сервера"_cpv)}},
      {"format-logic control",
       0,
       14,
       "",
       rc::Ok,
       {cp("Ошибка сервера: 14 Ошибка форматно-логического контроля при обработке документа"_cpv)},
       {}},
      {"operator message wins",
       0,
       14,
       "Смена ОФД",
       rc::Ok,
       {cp("Сообщение сервера: Смена ОФД"_cpv)},
       {cp("Ошибка сервера"_cpv)}},
      {"other answer code without a message", 0, 5, "", rc::Ok, {}, {cp("сервера"_cpv)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverBench b;
    const std::string message = c.message[0] ? cp1251_from_utf8(c.message) : "";
    b.serverStatus.update([&](ServerStatus& s) {
      s.packetError = c.packetError;
      s.ack = c.ack;
      s.message = message;
      s.lastError = c.lastError;
      s.ofdQueue = 5;
      s.notificationQueue = 2;
    });
    EXPECT_EQ(WarningsBlock(b.driver, StatusSlot::Current, true), c.lastError);
    const std::string text = tape_text(b);
    for (const std::string& line : c.shown) EXPECT_NE(text.find(line), std::string::npos) << text;
    for (const std::string& line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << text;
    const ServerStatus after = b.serverStatus.copy();
    EXPECT_EQ(after.packetError, 0);
    EXPECT_EQ(after.ack, 0);
    EXPECT_EQ(after.lastError, rc::Ok);
    EXPECT_TRUE(after.message.empty());
    EXPECT_EQ(after.ofdQueue, 5u);
    EXPECT_EQ(after.notificationQueue, 2u);
  }
}

TEST(WarningsBlock, FailureSlotShowsTheStickyCopy) {
  DriverBench b;
  // A refused receipt the error report saw, since overwritten by a later good exchange.
  b.serverStatus.update([](ServerStatus& s) { s.packetError = 2; });
  readServerStatus(b.driver);
  b.serverStatus.update([](ServerStatus& s) { s.clearErrors(); });
  b.link.lastStatus().record({0x02, 0});
  b.link.lastStatus().record({0x00, 0});

  EXPECT_EQ(WarningsBlock(b.driver, StatusSlot::LastFailure, true), rc::Ok);
  const std::string text = tape_text(b);
  EXPECT_NE(text.find(cp("Ошибка ФН: 0x02 Неверное состояние ФН"_cpv)), std::string::npos) << text;
  EXPECT_NE(text.find(cp("Ошибка ФН: 0x02 Неверный формат квитанции"_cpv)), std::string::npos) << text;
  EXPECT_EQ(b.serverStatus.sticky().packetError, 0);
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::LastFailure), FnStatusRecord{});

  // Shown once: a second block has nothing of it.
  b.clear_output();
  EXPECT_EQ(WarningsBlock(b.driver, StatusSlot::LastFailure, true), rc::Ok);
  EXPECT_TRUE(b.printed().empty());
}

}  // namespace
}  // namespace fnstand

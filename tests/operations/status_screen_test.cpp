// The status screen of a drive in each life phase, its queue and offline lines, the key-update
// warning and a query the drive refuses, against the in-process virtual drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp1251.h"
#include "operations/driver_bench.h"
#include "operations/status_screen.h"

namespace fnstand {
namespace {

using testing::DriverBench;
using testing::today_at;

// The literals here are UTF-8 and the printout is CP1251, so a search matches only after this
// conversion. Failure messages convert the other way to be readable.
std::string cp(const char* utf8) {
  return cp1251_from_utf8(utf8);
}

struct StatusBench : DriverBench {
  using DriverBench::DriverBench;

  // BTD_Init reads the registration the screen draws on.
  void connect() {
    // Call this after registering the drive or changing its state, because the driver keeps what
    // BTD_Init read.
    DriverConfig c;
    c.tapeWidth = 40;
    ASSERT_EQ(BTD_Init(driver, c), rc::Ok) << log();
  }
  ResultCode status(const DriveDateTime& at, const StatusExchangeView& view = {}) {
    // Leaves only this call's screen in the output, so text() never mixes two screens when a test
    // asks for several.
    clear_output();
    ArchiveContext archive{link, output, driver.print(), accumulator};
    return StatusScreen(driver, archive, at, view);
  }
  // The printout as running text: every run of spaces one space.
  std::string text() const {
    // Lines "  A  B" and "C" become "A B C ": leading spaces are dropped while out is empty, and a
    // repeated space is skipped. A centred heading is thus found at position 0, and a phrase
    // wrapped between words still matches.
    std::string out;
    for (const std::string& line : printed()) {
      for (char c : line) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
      }
      // The end of a line counts as a space; without it the last word would run into the first
      // word of the next line.
      if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
  }
  DocumentAccumulator accumulator;
};

// Needs a registered drive with an open shift. It uses a receipt object of its own, so the
// driver's receipt stays untouched.
void receipt(StatusBench& b) {
  ReceiptDocument r;
  ASSERT_EQ(OpenReceipt(b.docs, r, today_at(10, 0), 4, false), rc::Ok);
  ASSERT_EQ(AddReceiptData(r, [](TlvWriter& w) { return testing::item_tlv(w, 1, 10000); }), rc::Ok);
  ReceiptReport report;
  ASSERT_EQ(CloseReceipt(
                b.docs, r, [](TlvWriter& w) { return testing::receipt_closing_tlv(w, 10000); },
                today_at(10, 5), 1, 10000, report),
            rc::Ok);
}

TEST(StatusScreen, EachLifePhaseShowsItsLines) {
  struct Row {
    const char* name;
    int registered;  // 0 factory, 1 registered with an open shift and a receipt
    int phase;       // set in the drive's state afterwards, -1 as it is
    std::vector<const char*> shown;
    std::vector<const char*> absent;
  };
  // The searches compare bytes, so case matters: "Смена" rules out "Смена открыта" but would not
  // match "Текущая смена". In fiscal mode the queue of 3 is registration, opening and receipt. At
  // 10:05, 65 minutes of the 720 hours since 9:00 are gone, which leaves 718 whole hours.
  const Row rows[] = {
      {"not set up",
       0,
       0x00,
       {"Состояние фазы жизни 0", "Ошибка: ФН не настроен"},
       {"Открыт фискальный режим", "Смена", "Дата срока действия ФН"}},
      {"ready",
       0,
       -1,
       {"Номер ФН 9999000000000001", "Состояние фазы жизни 1", "Количество сообщений для передачи в ОФД: 0"},
       {"Ошибка: ФН не настроен", "Открыт фискальный режим", "Смена", "Дата срока действия ФН",
        "Номер документа для ОФД"}},
      {"fiscal mode",
       1,
       -1,
       {"Состояние фазы жизни 3", "Открыт фискальный режим", "Смена открыта", "Текущая смена 1",
        "Дата срока действия ФН", "Текущий ном. рег. 1", "Оставшееся кол. рег. 29", "ООО Ромашка",
        "Количество сообщений для передачи в ОФД: 3", "Номер документа для ОФД первого в очереди: 1",
        "Оставшееся время работы в автономном режиме (часы) 718", "ФФД 1.2"},
       {"Закрыт фискальный режим", "Ошибка: ФН не настроен", "вышло"}},
      {"fiscal mode closed",
       1,
       0x07,
       {"Состояние фазы жизни 7", "Закрыт фискальный режим", "Количество сообщений для передачи в ОФД: 3"},
       {"Открыт фискальный режим", "Смена", "Дата срока действия ФН"}},
      {"archive only",
       1,
       0x0F,
       {"Состояние фазы жизни 15", "Закрыт фискальный режим", "Закончена передача фискальных данных в ОФД"},
       {"Открыт фискальный режим", "Смена"}},
  };
  for (const Row& row : rows) {
    StatusBench b;
    if (row.registered) {
      b.register_drive();
      b.open_shift();
      receipt(b);
    }
    // Forced only after the documents are made, since registering and selling need the drive's
    // real phase, and before connect, so that the driver reads the forced one.
    if (row.phase >= 0) b.set_phase(static_cast<std::uint8_t>(row.phase));
    b.connect();
    ASSERT_EQ(b.status(today_at(10, 5)), rc::Ok) << row.name << "\n" << b.log();
    const std::string text = b.text();
    EXPECT_EQ(text.find(cp("СТАТУС ФН")), 0u) << row.name;
    for (const char* line : row.shown)
      EXPECT_NE(text.find(cp(line)), std::string::npos) << row.name << ": " << line << "\n"
                                                        << utf8_from_cp1251(text);
    for (const char* line : row.absent)
      EXPECT_EQ(text.find(cp(line)), std::string::npos) << row.name << ": " << line << "\n"
                                                        << utf8_from_cp1251(text);
    // The screen refreshed the driver's copies.
    EXPECT_EQ(b.driver.state.status.phase, b.drive->state().phase) << row.name;
  }
}

TEST(StatusScreen, TheOldestUnsentDocumentCountsDownTheThirtyDays) {
  StatusBench b;
  b.register_drive();  // 9:00 today, unsent
  b.connect();
  // Hours are rounded down from 43200 minutes: 60 gone leaves 719 hours, 61 left gives 1, and 1
  // left gives 0. Zero hours is not yet expiry; the expired line starts at exactly 30 days.
  struct Row {
    std::int64_t minutes;  // after the registration
    const char* line;
  } rows[] = {
      {60, "Оставшееся время работы в автономном режиме (часы) 719"},
      {30 * 24 * 60 - 61, "Оставшееся время работы в автономном режиме (часы) 1"},
      {30 * 24 * 60 - 1, "Оставшееся время работы в автономном режиме (часы) 0"},
      {30 * 24 * 60, "Время работы в автономном режиме вышло!"},
      {45 * 24 * 60, "Время работы в автономном режиме вышло!"},
  };
  // One bench serves all rows because nothing is sent in between, so the registration stays the
  // oldest unsent document and only the time asked for changes.
  for (const Row& row : rows) {
    ASSERT_EQ(b.status(testing::add_minutes(today_at(9, 0), row.minutes)), rc::Ok);
    EXPECT_NE(b.text().find(cp(row.line)), std::string::npos) << row.minutes << "\n"
                                                              << utf8_from_cp1251(b.text());
  }
}

TEST(StatusScreen, WarningsInTheirOrderAndTheKeyUpdateWarning) {
  StatusBench b;
  b.register_drive(0, 0x10);  // marked goods
  // Works on a copy of the state, which takes effect only through install; the bench is then
  // opened again and connected last, so that the driver reads the changed drive.
  sim::DriveState s = b.drive->state();
  s.warnings_forced = 0x80 | 0x02 | 0x01;
  b.install(s);
  b.open();
  b.connect();

  StatusExchangeView view;
  view.channel = 1;
  // The callback captures keys by reference, so changing it between calls changes the answer
  // without building a new view.
  std::uint8_t keys = 2;
  int asked = 0;
  view.keyUpdateState = [&](std::uint8_t& state) {
    ++asked;
    state = keys;
    return rc::Ok;
  };
  ASSERT_EQ(b.status(today_at(10, 0), view), rc::Ok) << b.log();
  std::string text = b.text();
  const std::size_t three = text.find(cp("РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"));
  const std::size_t critical = text.find(cp("КРИТИЧЕСКАЯ ОШИБКА ФН !!!"));
  EXPECT_NE(three, std::string::npos);
  EXPECT_LT(three, critical);
  // With all three warning bits set, the 3-day line replaces the 30-day one instead of joining it.
  EXPECT_EQ(text.find(cp("30 ДНЕЙ")), std::string::npos);
  EXPECT_NE(text.find(cp("Количество уведомлений для передачи в ИСМ: 0")), std::string::npos);
  EXPECT_NE(text.find(cp("ТЕКУЩИЙ КАНАЛ: МОДЕМ")), std::string::npos);
  EXPECT_NE(text.find(cp("ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО !!!")), std::string::npos);
  EXPECT_NE(text.find(cp("ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ !!!")), std::string::npos);
  EXPECT_EQ(asked, 1);

  // State 2 prints the warning and the support line, 1 the warning alone, and 0 neither.
  keys = 1;
  ASSERT_EQ(b.status(today_at(10, 0), view), rc::Ok);
  text = b.text();
  EXPECT_NE(text.find(cp("ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО !!!")), std::string::npos);
  EXPECT_EQ(text.find(cp("ОБРАТИТЕСЬ")), std::string::npos);

  keys = 0;
  ASSERT_EQ(b.status(today_at(10, 0), view), rc::Ok);
  EXPECT_EQ(b.text().find(cp("ОБНОВЛЕНИЕ КЛЮЧЕЙ")), std::string::npos);
  // One query for each screen, even when the answer prints nothing.
  EXPECT_EQ(asked, 3);
}

TEST(StatusScreen, ARefusedVersionQueryEndsTheScreenThere) {
  sim::FaultConfig faults;
  // Makes the drive answer command 0x33 with 0x02. The faults go in through the constructor, so
  // they are in place before the first command.
  faults.forced.push_back({0x33, 0x02, 0, {}});
  StatusBench b(faults);
  b.open();
  EXPECT_EQ(b.status(today_at(10, 0)), rc::DriveError);
  const std::string text = b.text();
  // What was printed before the refused query stays on the tape; the drive number, which comes
  // later, is never reached.
  EXPECT_NE(text.find(cp("МАК. ПОДДЕРЖ. ФН ФФД 1.2")), std::string::npos) << utf8_from_cp1251(text);
  EXPECT_EQ(text.find(cp("Номер ФН")), std::string::npos);
  // The lock and the print context are given back.
  EXPECT_EQ(b.driver.print().depth(), 0);
}

}  // namespace
}  // namespace fnstand

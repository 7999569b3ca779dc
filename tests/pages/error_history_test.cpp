// "Запрос последних ошибок ФН": the listing's exact text over scripted answers, and the button
// on the window model against the in-process virtual drive, whose refusals fill the history.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/error_history.h"
#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "link/fn_exchange.h"
#include "link/frames.h"
#include "link/memory_link.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::count_of;
using testing::frame;

// 2024-03-15 08:00, the drive's clock.
constexpr std::int64_t kWall = 1710489600;

std::string u8(const std::string& cp1251) {
  return utf8_from_cp1251(cp1251);
}

// The summary block a drive sends: signature, 3 errors, release "1.2.3", applet 0102h, TA1 96h,
// current error 265, 15.03.24 08:05, 3100 mV, 0 bad pages, FPA 1234567.
Bytes summaryBlock(std::uint16_t count) {
  // The count goes low byte first: 300 becomes 2C 01. With the 11 bytes of release and the 22 of
  // `rest` the block is 39 bytes, which the listing dumps as rows of 16, 16 and 7.
  Bytes b = {0x41, 0x4D, 0x4F, 0x52, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  // The text is padded with zeros to a fixed 11 bytes; the listing prints it up to the first zero,
  // as 1.2.3.
  const Bytes release = {'1', '.', '2', '.', '3', 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), release.begin(), release.end());
  // The applet number is stored high byte first (01 02 prints as 102h), while the numbers after
  // TA1 are low byte first: 09 01 00 00 is 265, 1C 0C is 0C1Ch or 3100, and 87 D6 12 00 is 12D687h
  // or 1234567.
  const Bytes rest = {0x01, 0x02, 0x96, 0x09, 0x01, 0x00, 0x00, 24,   3,    15,   8,
                      5,    0x1C, 0x0C, 0,    0,    0,    0,    0x87, 0xD6, 0x12, 0x00};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Entry `index`: shift 2, FD 7, global code 265, drive code 09h, crypto 0, 2024-03-15 08:01 UTC,
// length 1, command 30h.
Bytes record(std::uint16_t index) {
  // 28 bytes in all, numbers low byte first. The time is in Unix seconds: 3C 00 F4 65 is
  // 65F4003Ch, or 1710489660, one minute after kWall. The tail holds the document number in four
  // bytes, the shift in two, the length in two and the command in one.
  return {0,
          0,
          0,
          0,
          static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8),
          0x09,
          0x01,
          0,
          0,
          0x09,
          0,
          0,
          0,
          0,
          0x3C,
          0x00,
          0xF4,
          0x65,
          7,
          0,
          0,
          0,
          2,
          0,
          1,
          0,
          0x30};
}

// A DriveLink over queued answers, with no drive behind it. Requests are met in the order the
// answers were queued, so a test has to queue them in the order the listing asks.
struct Scripted {
  Scripted() {
    auto owned = std::make_unique<MemoryLink>();
    // The link takes ownership on the next line; `mem` stays as a plain pointer for queueing
    // answers and looking at the sent frames, and is valid while the link keeps this MemoryLink.
    mem = owned.get();
    link.setLink(std::move(owned));
  }
  // Declared before `link`, which is constructed with a reference to it, so the trace is built
  // first and destroyed last.
  StringOut trace;
  DriveLink link{trace};
  MemoryLink* mem = nullptr;
  StringOut log;
};

// One registered error takes three exchanges: the summary, the entry's record, then its data. The
// data byte is fetched but has no line of its own in the expected text.
TEST(ErrorHistory, ListingText) {
  Scripted s;
  s.mem->queueAnswer(frame(0x00, summaryBlock(1)));
  s.mem->queueAnswer(frame(0x00, record(1)));
  s.mem->queueAnswer(frame(0x00, {0x01}));
  ASSERT_EQ(ListDriveErrors(s.link, s.log), rc::Ok);
  const std::string dashes(48, '-');
  EXPECT_EQ(u8(s.log.text()), "Список последних ошибок:\n" + dashes +
                                  "\n"
                                  "41 4d 4f 52 01 00 31 2e 32 2e 33 00 00 00 00 00 \n"
                                  "00 01 02 96 09 01 00 00 18 03 0f 08 05 1c 0c 00 \n"
                                  "00 00 00 87 d6 12 00 \n" +
                                  dashes +
                                  "\n"
                                  "Версия релиза ПрО:         1.2.3\n"
                                  "Апплет криптопроц:         102h\n"
                                  "TA1:                       96h\n"
                                  "Текущая ошибка:            265\n"
                                  "Количество зарег. ошибок:  1\n"
                                  "Время по часам             15/03/24 08:05\n"
                                  "Напряжение на батарее(мВ): 3100\n"
                                  "Кол. плохих страниц :      0\n"
                                  "ФПА:                       1234567\n"
                                  "\n"
                                  "\n"
                                  "Порядновый номер:           1\n"
                                  "Номер смены:                2\n"
                                  "Номер документа:            7\n"
                                  "Глобальный код ошибки:      265\n"
                                  "Ошибка ФН:                  9h\n"
                                  "Ошибка Криптопроц:          0h\n"
                                  "Время возникновения ошибки: 15/03/2024 08:01\n"
                                  "Код команды:                30h\n"
                                  "Длина:                      1\n" +
                                  dashes + "\n");
  // The record and the data of entry 1: index 1 little-endian, then the part.
  ASSERT_EQ(s.mem->frames().size(), 3u);
  EXPECT_EQ(s.mem->frames()[1], testing::frame(0x35, {0x01, 0x00, 0x00}));
  EXPECT_EQ(s.mem->frames()[2], testing::frame(0x35, {0x01, 0x00, 0x01}));
}

// Without the leading 41 4D 4F 52 the block is not decoded. That still counts as success, but no
// error count is taken from it, so no entry is requested and the summary request stays the sole
// frame.
TEST(ErrorHistory, UnsignedBlockIsShownAsBytesOnly) {
  Scripted s;
  s.mem->queueAnswer(frame(0x00, {0x10, 0x20, 0x30}));
  EXPECT_EQ(ListDriveErrors(s.link, s.log), rc::Ok);
  EXPECT_EQ(u8(s.log.text()), "Список последних ошибок:\n" + std::string(48, '-') + "\n10 20 30 \n" +
                                  std::string(48, '-') + "\n");
  EXPECT_EQ(s.mem->frames().size(), 1u);
}

// A failed read ends the listing where it is: the lines so far stay, the failure is returned.
TEST(ErrorHistory, FailedReadsStopTheListing) {
  // `entries` is how many entry headings must be in the log when the listing stops with `result`.
  struct Case {
    const char* name;
    std::vector<Bytes> answers;
    ResultCode result;
    std::size_t entries;
  };
  const Bytes full = summaryBlock(3);
  // Cut to 20 of the 39 bytes, with the signature intact, so the block passes as signed and fails
  // on its length.
  const Bytes shortBlock(full.begin(), full.begin() + 20);
  // Answers are used up in order. In the third case the empty frame is entry 1's data, which is
  // accepted, and the 08h after it answers the request for record 2. In the fourth the queue runs
  // dry at entry 1's data, yet that entry is already in the log. The last case's record is one
  // byte short of 28, so its heading is not printed.
  const Case cases[] = {
      {"summary refused", {frame(0x02, {})}, rc::DriveError, 0},
      {"signed block too short", {frame(0x00, shortBlock)}, rc::FrameFormat, 0},
      {"second record missing",
       {frame(0x00, summaryBlock(3)), frame(0x00, record(1)), frame(0x00, {}), frame(0x08, {})},
       rc::TlvEnd,
       1},
      {"data of the first entry lost",
       {frame(0x00, summaryBlock(3)), frame(0x00, record(1))},
       rc::LinkFailed,
       1},
      {"record of the wrong size",
       {frame(0x00, summaryBlock(3)), frame(0x00, Bytes(27, 0))},
       rc::FrameFormat,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new link and log per case, so unused answers and earlier lines cannot leak into the next
    // one.
    Scripted s;
    for (const Bytes& a : c.answers) s.mem->queueAnswer(a);
    EXPECT_EQ(ListDriveErrors(s.link, s.log), c.result);
    EXPECT_EQ(count_of(s.log.text(), "Порядновый номер:"_cp), c.entries) << u8(s.log.text());
  }
}

// A window connected to one in-process virtual drive whose clock stands at kWall.
struct Window {
  Window() : dir("error-history"), model(real_clock(), dir.file("")) {
    // A drive in its factory state is not registered, which the 02h refusal in the last test
    // relies on.
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, kWall), wall);
    // Set before the connect button is pressed, so the window builds its link to this drive
    // instead of a real port. A link refers to the drive without owning it, and the history lives
    // in the drive, so errors made before connecting are there to be listed.
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(*drive, real_clock()));
    };
    model.start(ui, {"sim-drive"});
    model.set("CSpinEditTimerFM", "60", ui);
    // Picks the port by its index in the list given to start: 0 is "sim-drive".
    model.set("ConfigComboBox", "0", ui);
  }
  void connect() {
    ASSERT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    testing::forgetOutput(model.context(), ui);
  }
  std::string log() { return testing::paneText(model.context(), Channel::Log); }
  std::string listing() {
    // Clears the panes first, so the text returned is what this one press wrote.
    testing::forgetOutput(model.context(), ui);
    EXPECT_EQ(model.press("Запрос последних ошибок ФН"_cpv, ui), rc::Ok) << u8(log());
    EXPECT_EQ(ui.pages().back(), "PageControlScreen:0");
    return log();
  }

  testing::TempDir dir;
  sim::WallClock wall = [] { return kWall; };
  // Declared before `model`, so it is destroyed after the model and the links in it that refer to
  // the drive.
  std::unique_ptr<sim::VirtualDrive> drive;
  WindowModel model;
  ScriptedUi ui;
};

std::vector<unsigned> listedNumbers(const std::string& log) {
  std::vector<unsigned> numbers;
  // The log is searched in CP1251, as it is stored. The label includes the padding, so the number
  // starts right after it and stoul stops at the line's end. With no entries the result is empty.
  const std::string label = "Порядновый номер:           "_cp;
  for (std::size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1))
    numbers.push_back(static_cast<unsigned>(std::stoul(log.substr(at + label.size()))));
  return numbers;
}

// Which entries are read of a history of C errors: all of a short one, and of a long one the
// tail from a 128 boundary up to the newest entry, never past it.
TEST(ErrorHistory, EntriesReadByHistoryLength) {
  struct Case {
    std::uint32_t registered;
    unsigned first;
    unsigned count;
  };
  // The long rows fit first = (C / 128 - 1) * 128 + 1 with whole division. For 300 that is (2 - 1)
  // * 128 + 1 = 129, leaving 172 entries up to 300. At 383 the tail has grown to 255, and at 384
  // it drops back to 128, starting at 257.
  for (const Case c : {Case{0, 0, 0}, Case{3, 1, 3}, Case{255, 1, 255}, Case{256, 129, 128},
                       Case{300, 129, 172}, Case{383, 129, 255}, Case{384, 257, 128}}) {
    SCOPED_TRACE(c.registered);
    const ErrorHistoryRange range = errorHistoryRange(c.registered);
    EXPECT_EQ(range.count, c.count);
    // An empty range has no first entry to compare.
    if (c.count == 0) continue;
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.first + range.count - 1, c.registered) << "the newest entry is the last read";
  }

  for (const std::uint32_t registered : {0u, 3u, 256u, 300u}) {
    SCOPED_TRACE(registered);
    Window w;
    for (std::uint32_t i = 0; i < registered; ++i) {
      const std::uint8_t data[1] = {static_cast<std::uint8_t>(i)};
      // Sent straight to the drive, before the window has a link. The count checked below equals
      // `registered`, so connecting and listing must add no errors of their own.
      w.drive->execute(0xEE, data);  // an unknown command, refused and recorded
    }
    w.connect();
    const std::string log = w.listing();
    EXPECT_EQ(log.find("Error "), std::string::npos) << "no failing read: " << u8(log);
    // The newline after the number keeps 3 from matching 300.
    EXPECT_NE(log.find("Количество зарег. ошибок:  "_cp + std::to_string(registered) + "\n"),
              std::string::npos);
    const ErrorHistoryRange range = errorHistoryRange(registered);
    const std::vector<unsigned> numbers = listedNumbers(log);
    // Stops the test on a wrong size, since the loop below indexes both sequences together; it
    // then requires consecutive numbers from the first entry on.
    ASSERT_EQ(numbers.size(), range.count);
    for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], range.first + i);
    EXPECT_EQ(count_of(log, "Код команды:                eeh\n"_cp), range.count);
    EXPECT_TRUE(log.size() > 2 && log.substr(log.size() - 49) == std::string(48, '-') + "\n");
  }
}

// What the utility's own commands had refused is what the history lists, in order.
TEST(ErrorHistory, ListsTheRefusalsTheDriveRecorded) {
  Window w;
  w.connect();
  DriveLink& link = w.model.context().drive.link;
  {
    // Held over all three exchanges, so another user of the link that takes this mutex cannot slip
    // a command between them, and released before the button is pressed.
    std::lock_guard<DriveMutex> lock(link.mutex());
    std::uint8_t answer[64];
    // Two bytes that command 30h does not accept; their number comes back as the length in the
    // history.
    const std::uint8_t extra[2] = {0xAB, 0xCD};
    // A well-formed 15.03.24 09:00, so the refusal is about the missing registration and not the
    // date.
    const std::uint8_t opening[5] = {24, 3, 15, 9, 0};
    EXPECT_EQ(FnExchange(link, 0x30, extra, sizeof extra, answer, sizeof answer), rc::DriveError);  // 09h
    // A shift on a drive not registered: 02h.
    EXPECT_EQ(FnExchange(link, 0x11, opening, sizeof opening, answer, sizeof answer), rc::DriveError);
    EXPECT_EQ(FnExchange(link, 0xEE, nullptr, 0, answer, sizeof answer), rc::DriveError);  // 01h
  }

  const std::string log = w.listing();
  EXPECT_EQ(listedNumbers(log), (std::vector<unsigned>{1, 2, 3}));
  // [\s\S]*? crosses line ends, which a plain dot would not, so the pattern fixes the order of
  // drive code, command and length (2, 5 and 0 bytes sent) without spelling out the lines between.
  const std::regex entries(
      "Ошибка ФН:                  9h\n[\\s\\S]*?Код команды:                30h\nДлина:                     "
      " 2\n"
      "[\\s\\S]*?Ошибка ФН:                  2h\n[\\s\\S]*?Код команды:                11h\nДлина:           "
      "           5\n"
      "[\\s\\S]*?Ошибка ФН:                  1h\n[\\s\\S]*?Код команды:                eeh\nДлина:           "
      "           0\n");
  EXPECT_TRUE(std::regex_search(u8(log), entries)) << u8(log);
  // The drive's clock stands still at kWall, so the time is exact.
  EXPECT_NE(log.find("Время возникновения ошибки: 15/03/2024 08:00\n"_cp), std::string::npos) << u8(log);
  // 257 is 0101h, with the drive code 01h of the refused EEh in its low byte, just as 265 is 0109h
  // for code 09h in the scripted blocks.
  EXPECT_NE(log.find("Текущая ошибка:            257\n"_cp), std::string::npos) << "the newest entry's code";
  // Listing reads only: the history is as it was.
  EXPECT_EQ(w.drive->state().error_count, 3u);
}

}  // namespace
}  // namespace fnstand

// The archive, report and service buttons of the "Отчёты", "Тесты" and "Команды" pages on the
// window model: pressed by caption through ScriptedUi after "Подключить" to an in-process virtual
// drive whose documents the test forms first. Worker jobs are run to their end with
// runUntilIdle, so what they post through the window queue (boxes, pages, progress) is checked
// like the window-thread buttons.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/connection.h"
#include "app/message_dump.h"
#include "app/scripted_ui.h"
#include "app/virtual_clock.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "operations/driver.h"
#include "queries/query_lines.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

using testing::count_of;

// The name only has to appear in the port list given to start: the link factory below ignores the
// transport kind and serial settings it receives and hands out a link to the virtual drive.
constexpr const char* kSimPort = "sim-drive";
// 2024-03-15 08:00 on the drive's clock; the documents are dated after it.
constexpr std::int64_t kWall = 1710489600;

// The year and month are fixed, so at(15, 9, 0) is 2024-03-15 09:00, one hour after kWall. Callers
// keep the documents of one drive in rising order of time.
DriveDateTime at(std::uint8_t day, std::uint8_t hour, std::uint8_t minute) {
  return {24, 3, day, hour, minute};
}

// Copies the bytes without converting them: the _cpv literals are already in the window's
// encoding. Expected texts are therefore compared byte for byte with the panes, and
// utf8_from_cp1251 is applied only to make output readable.
std::string cp(std::string_view text) {
  return std::string(text);
}

// Each text appears in the printout, in the order given. A search resumes at the previous match,
// or just past it when `past` is set.
void expect_in_order(const std::string& printed, const std::vector<std::string>& texts, bool past) {
  // A text that is missing leaves the position where it was, so the later texts are still checked
  // and reported. With `past` unset a text listed twice is satisfied by one occurrence; with it
  // set, two are needed.
  std::size_t from = 0;
  for (const std::string& text : texts) {
    const std::size_t found = printed.find(text, from);
    EXPECT_NE(found, std::string::npos) << utf8_from_cp1251(text) << " in\n" << utf8_from_cp1251(printed);
    if (found != std::string::npos) from = past ? found + text.size() : found;
  }
}

// The drive's transport with every byte the window sends kept, so a test can see what reached
// the wire (the frame trace masks the debug access values).
class RecordingLink final : public FnLink {
 public:
  RecordingLink(std::unique_ptr<FnLink> inner, std::string& sent) : inner_(std::move(inner)), sent_(sent) {}
  ResultCode open() override { return inner_->open(); }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    // Recorded before forwarding, so the bytes count as sent even when the inner link then fails.
    // The string belongs to the Window and is held by reference, which lets it gather the bytes of
    // every link the window makes.
    sent_.append(reinterpret_cast<const char*>(bytes), count);
    return inner_->write(bytes, count, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override {
    return inner_->read(bytes, count, first);
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }

 private:
  std::unique_ptr<FnLink> inner_;
  std::string& sent_;
};

// The counter gives each Window of the process its own directory (pages-1, pages-2 and so on), so
// settings written by one test are not read by the next.
std::string next_dir_name() {
  static int n = 0;
  return "pages-" + std::to_string(++n);
}

// A connected window over one virtual drive.
struct Window {
  // Members are initialised in the order they are declared, not in the order of this list: `dir`
  // and `wall` must stand before the members built from them, `drive` and `model`.
  explicit Window(sim::DriveIdentity id = {})
      : dir(next_dir_name()),
        drive(std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, kWall), wall)),
        model(real_clock(), dir.file("")) {
    // The lambda keeps `this` and reads `drive`, `faults` and `sent` each time a link is made. The
    // Window must therefore stay at its address, and a fault has to be set before connect() to act
    // on that connection.
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<RecordingLink>(
          std::make_unique<sim::SimLink>(*drive, real_clock(), faults), sent));
    };
  }

  // Needed before any helper that forms documents, since they go through the driver of this
  // connection. It ends with forget(), so a test starts with empty panes and no bytes of the
  // connection itself. A failed ASSERT leaves only this function, not the calling test; the same
  // holds for the other helpers.
  void connect() {
    model.start(ui, {kSimPort});
    // No server traffic: the exchange thread idles between polls.
    model.set("CSpinEditTimerFM", "60", ui);
    model.set("ConfigComboBox", "0", ui);
    ASSERT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();
    forget();
  }

  // Presses a button by caption or name and lets a worker job it started run to its end.
  ResultCode press(std::string_view nameOrCaption) {
    // The result is that of the press alone. For a button that starts a worker job, Ok means the
    // job was accepted; an error inside the job shows up later in the log and the page, so tests
    // of such buttons check those too.
    const ResultCode r = model.press(nameOrCaption, ui);
    // Without this the panes, boxes and progress posted by a job might not have arrived when the
    // test looks at them. It waits for the job, so it must not be used while BusyWorker holds the
    // worker.
    model.runUntilIdle(ui);
    return r;
  }
  void set(std::string_view control, std::string_view text) {
    ASSERT_EQ(model.set(control, text, ui), rc::Ok);
  }

  std::string pane(Channel which) { return testing::paneText(ctx(), which); }
  std::string print() { return pane(Channel::Print); }
  std::string log() { return pane(Channel::Log); }
  // Everything shown so far is forgotten: panes, boxes, pages, the bytes sent.
  void forget() {
    // Clears records only: the drive's documents, the connection and the values in the input
    // fields carry over to the next step of a test.
    testing::forgetOutput(ctx(), ui);
    sent.clear();
  }
  // Empty when no page was selected since the last forget(), which also keeps back() from being
  // called on an empty list.
  std::string lastPage() const { return ui.pages().empty() ? "" : ui.pages().back(); }

  Context& ctx() { return model.context(); }
  // Documents formed through this context travel over the window's own link, so their bytes land
  // in `sent` too. Tests that check the wire call forget() after forming them.
  DocumentContext doc() { return documentContext(ctx().drive.driver); }

  testing::TempDir dir;
  // The time source given to the drive always returns the same second, so a time read back from
  // the drive can be compared exactly. It is declared before `drive` because the constructor
  // passes it on.
  sim::WallClock wall = [] { return kWall; };
  // Declared before `model`, so it is destroyed after it: the links made for the model refer to
  // this object.
  std::unique_ptr<sim::VirtualDrive> drive;
  sim::FaultConfig faults;  // of the links made from the next "Подключить" on
  WindowModel model;
  ScriptedUi ui;
  std::string sent;
};

// The documents a test forms on the drive, through the window's own driver.
void register_drive(Window& w) {
  // Forms document 1, dated 15 March 09:00. The value 4 is given both to the command and to the
  // builder of its data, and receipt() opens its document with the same 4, so the three places
  // change together.
  DocumentSign sign;
  DocumentContext doc = w.doc();
  ASSERT_EQ(RegisterFiscalA2(
                doc, 0, 4, testing::registration_end(at(15, 9, 0)),
                [](TlvWriter& t) { return testing::registration_tlv(t, 4); }, sign),
            rc::Ok)
      << w.log();
}
// Dated on the full hour, while receipt() uses minutes 10 and 20. A shift opened at 10 and a
// receipt at 11 thus follow each other in time.
void open_shift(Window& w, std::uint8_t day, std::uint8_t hour) {
  ShiftReport shift;
  DocumentContext doc = w.doc();
  ASSERT_EQ(OpenShift(doc, at(day, hour, 0), testing::shift_open_tlv, shift), rc::Ok) << w.log();
}
void close_shift(Window& w, std::uint8_t day, std::uint8_t hour) {
  ShiftReport shift;
  DocumentContext doc = w.doc();
  ASSERT_EQ(CloseShift(doc, at(day, hour, 0), testing::cashier_tlv, shift), rc::Ok) << w.log();
}
// Makes one receipt with a single item whose price is also the total. The price is in hundredths,
// so 12345 prints as 123.45. Operation 1 is a sale and 2 a return of sale, as the counter lines of
// the X-report test show.
void receipt(Window& w, std::uint8_t day, std::uint8_t hour, std::uint8_t operation, std::uint64_t price) {
  DocumentContext doc = w.doc();
  ReceiptDocument r;
  ASSERT_EQ(OpenReceipt(doc, r, at(day, hour, 10), 4, false), rc::Ok) << w.log();
  // The item has to be added between opening and closing, and `r` carries the open document
  // through all three calls.
  ASSERT_EQ(AddReceiptData(r, [price](TlvWriter& t) { return testing::item_tlv(t, 1, price); }), rc::Ok);
  ReceiptReport report;
  ASSERT_EQ(CloseReceipt(
                doc, r, [price](TlvWriter& t) { return testing::receipt_closing_tlv(t, price); },
                at(day, hour, 20), operation, price, report),
            rc::Ok)
      << w.log();
}

// Registration (1), shift 1: open (2), a sale of 123.45 (3), close (4); shift 2: open (5), a
// sale of 10.00 (6), still open.
void two_shifts(Window& w) {
  // The numbers 1 to 6 follow from the order of these calls, and the ranges, counts and maximum
  // values in the tests are written against them. An added document shifts every later number.
  register_drive(w);
  open_shift(w, 15, 10);
  receipt(w, 15, 11, 1, 12345);
  close_shift(w, 15, 18);
  open_shift(w, 16, 9);
  receipt(w, 16, 10, 1, 1000);
  w.forget();
}

// No test here exchanges documents with the OFD, so each document printed in full carries this
// line once. Tests count it to learn how many documents were printed.
const std::string kNoConfirmation = cp("НЕТ ПОДТВЕРЖДЕНИЯ ОТ ОФД"_cpv);
const std::string kBadRange = cp("Указан неверный диапазон номеров!"_cpv);
const std::string kBusy = cp("Предыдущая операция ещё выполняется.\r\nДождитесь её завершения."_cpv);

// Holds the worker with a job of its own until released (at the latest when the test ends,
// before the window: a stopping worker waits for its job).
class BusyWorker {
 public:
  explicit BusyWorker(Context& ctx) {
    // The shared future can be copied into the job along with the lambda. The job ignores the stop
    // flag it receives and ends only when the promise is fulfilled.
    std::shared_future<void> gate = release_.get_future().share();
    EXPECT_TRUE(ctx.worker.start([gate](const std::atomic<bool>&) { gate.wait(); }));
  }
  // Covers a test that leaves early through a failed ASSERT. The object must be declared after the
  // Window so that it is destroyed first.
  ~BusyWorker() { release(); }
  void release() {
    // Setting the value of a promise twice throws, and the destructor calls this again after an
    // explicit release; the flag makes the second call do nothing.
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

TEST(FiscalReports, DocumentRangesPrintOnTheWorker) {
  Window w;
  w.connect();
  two_shifts(w);
  struct Case {
    const char* name;
    const char* button;
    const char* first;
    const char* last;
    std::vector<std::string> printed;  // in this order
    std::size_t confirmations;
  };
  // The three ranges cover all six documents: 1 to 3 are registration, shift opening and receipt,
  // 4 to 5 cross from the end of shift 1 into shift 2, and 6 to 6 is a range of one. The two
  // spaces in the first caption are deliberate, as the caption is what the press looks up.
  const Case cases[] = {
      {"TLV from the receipt buffer",
       "Запрос документов  из буфера чеков"_cp,
       "1",
       "3",
       {cp("Отчёт о регистрации"_cpv), cp("Отчёт об открытии смены"_cpv), cp("Кассовый чек"_cpv)},
       3},
      {"compact from the archive",
       "Запрос документов из архива"_cp,
       "4",
       "5",
       {cp("Отчёт о закрытии смены"_cpv), cp("Отчёт об открытии смены"_cpv)},
       2},
      {"compact of a 1.1 drive",
       "Запрос документов из архива ФН 1.1"_cp,
       "6",
       "6",
       {cp("Кассовый чек"_cpv)},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The panes and the progress list accumulate, so without this the counts of one case would
    // include those of the case before.
    w.forget();
    w.set("EditDocFirst", c.first);
    w.set("EditDocLast", c.last);
    EXPECT_EQ(w.press(c.button), rc::Ok);
    const std::string printed = w.print();
    expect_in_order(printed, c.printed, false);
    EXPECT_EQ(count_of(printed, kNoConfirmation), c.confirmations) << utf8_from_cp1251(printed);
    EXPECT_TRUE(w.ui.boxes().empty());
    // The bar steps once per document of the range.
    std::vector<int> bar{0};
    // Whole percents rounded down: three documents give 0, 33, 66, 100, two give 0, 50, 100 and
    // one gives 0, 100.
    for (std::size_t i = 1; i <= c.printed.size(); ++i)
      bar.push_back(static_cast<int>(i * 100 / c.printed.size()));
    EXPECT_EQ(w.ui.progress(), bar);
    EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
    EXPECT_EQ(w.log().find("Error "), std::string::npos) << utf8_from_cp1251(w.log());
  }

  // "Максимальный номер" fills both ends with the last document.
  w.set("EditDocFirst", "1");
  EXPECT_EQ(w.press("ButtonMaxDocClick"), rc::Ok);
  EXPECT_EQ(w.model.fields().value("EditDocFirst"), 6);
  EXPECT_EQ(w.model.fields().value("EditDocLast"), 6);
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

// A drive that stops handing out a document's elements before the length it announced: the
// range ends with the error on the log page, the log names both lengths, and neither the print
// pane nor the TLV pane holds the document as if it were whole.
TEST(FiscalReports, ADocumentCutShortEndsTheRangeWithItsError) {
  Window w;
  // Forming documents sends no 46h: the second one of the session is the registration report's.
  w.faults.forced.push_back({0x46, 0x08, 2, {}});
  w.connect();
  two_shifts(w);
  w.set("EditDocFirst", "1");
  w.set("EditDocLast", "3");
  // Ok although the reading fails: the press only starts the job, and the failure is looked for in
  // the log below.
  EXPECT_EQ(w.press("Запрос документов  из буфера чеков"_cp), rc::Ok);
  const std::string printed = w.print();
  EXPECT_EQ(printed.find(cp("ФП "_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  EXPECT_EQ(printed.find(kNoConfirmation), std::string::npos) << utf8_from_cp1251(printed);
  // Document 2 is intact on the drive; its title is missing because the range stops at document 1
  // instead of going on to the next.
  EXPECT_EQ(printed.find(cp("Отчёт об открытии смены"_cpv)), std::string::npos) << utf8_from_cp1251(printed);
  // Elements received before the cut are held back as well, so a partial document leaves no trace
  // here.
  EXPECT_EQ(w.pane(Channel::Tlv), "");
  const std::string log = utf8_from_cp1251(w.log());
  EXPECT_NE(log.find("Документ ФД 1 прочитан не полностью: "), std::string::npos) << log;
  EXPECT_NE(log.find("Error 451 "), std::string::npos) << log;
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

TEST(FiscalReports, WrongRangesAreRefusedBeforeAnyRead) {
  Window w;
  w.connect();
  two_shifts(w);
  struct Case {
    const char* name;
    const char* button;
    const char* firstField;
    const char* lastField;
    const char* first;
    const char* last;
  };
  // The drive holds six documents and one registration. The cases therefore cover a reversed range
  // (3 to 2), an end just past the last (7), a range wholly outside (7 to 9), and the same kinds
  // of mistake for registrations.
  const Case cases[] = {
      {"documents, last below first", "Запрос документов  из буфера чеков"_cp, "EditDocFirst", "EditDocLast",
       "3", "2"},
      {"documents, last beyond the drive's", "Запрос документов из архива"_cp, "EditDocFirst", "EditDocLast",
       "5", "7"},
      {"documents, both beyond", "Запрос документов из архива ФН 1.1"_cp, "EditDocFirst", "EditDocLast", "7",
       "9"},
      {"registrations, beyond those done", "Запрос отчётов о регистрации"_cp, "EditRegFirst", "EditRegLast",
       "1", "2"},
      {"registrations, last below first", "Запрос отчётов о регистрации"_cp, "EditRegFirst", "EditRegLast",
       "2", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.forget();
    w.set(c.firstField, c.first);
    w.set(c.lastField, c.last);
    // A refused range still returns Ok: the user learns of it from the box and the log, not from
    // the result of the press.
    EXPECT_EQ(w.press(c.button), rc::Ok);
    ASSERT_EQ(w.ui.boxes().size(), 1u);
    EXPECT_EQ(w.ui.boxes()[0].title, kTitleError);
    EXPECT_EQ(w.ui.boxes()[0].text, kBadRange);
    EXPECT_EQ(w.ui.boxes()[0].icon, BoxIcon::Error);
    EXPECT_NE(w.log().find(kBadRange + "\n"), std::string::npos) << utf8_from_cp1251(w.log());
    EXPECT_EQ(w.print(), "");
    EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
  }

  // The one registration done reads.
  w.forget();
  // Both ends are set again because the last case left 2 and 1 in them.
  w.set("EditRegFirst", "1");
  w.set("EditRegLast", "1");
  EXPECT_EQ(w.press("Запрос отчётов о регистрации"_cp), rc::Ok);
  EXPECT_NE(w.print().find(cp("Отчёт о регистрации"_cpv)), std::string::npos) << utf8_from_cp1251(w.print());
  EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
  // A value above the only registration, so that the 1 expected below can come only from the
  // button.
  w.set("EditRegLast", "5");
  EXPECT_EQ(w.press("максимальный номер"_cp), rc::Ok);
  EXPECT_EQ(w.model.fields().value("EditRegLast"), 1);
}

// The print context and the accumulator serve one operation at a time: whatever would print
// while a job runs is refused with the box, and nothing reaches the drive.
TEST(FiscalReports, NothingPrintsWhileTheWorkerIsBusy) {
  Window w;
  w.connect();
  two_shifts(w);
  // Started after two_shifts(), since its forget() leaves `sent` and the panes empty for the
  // checks after the loop.
  BusyWorker busy(w.ctx());
  const char* const buttons[] = {
      "Запрос документов  из буфера чеков"_cp,
      "Запрос документов из архива"_cp,
      "Запрос отчётов о регистрации"_cp,
      "Найти отчёт о закрытие смены"_cp,
      "Все документы за смену"_cp,
      "Полный X-отчёт из ФН 1.1"_cp,
      "Отчёт неотправленных документов"_cp,
      "40h - Запрос ФД из архива"_cp,
  };
  for (const char* button : buttons) {
    SCOPED_TRACE(utf8_from_cp1251(button));
    // Only the boxes and other records of the ui are cleared here. The panes and `sent` keep
    // growing, so the two checks after the loop cover all the buttons at once.
    w.ui.clearRecords();
    // Calls the model directly: Window::press would run until idle and wait for the held job
    // without end. drain() handles what is already queued, which is enough for the box.
    EXPECT_EQ(w.model.press(button, w.ui), rc::BadArgument);
    w.model.drain(w.ui);
    ASSERT_EQ(w.ui.boxes().size(), 1u);
    EXPECT_EQ(w.ui.boxes()[0].title, kTitleAttention);
    EXPECT_EQ(w.ui.boxes()[0].text, kBusy);
  }
  EXPECT_EQ(w.sent, "");
  EXPECT_EQ(w.print(), "");

  busy.release();
  // The holding job must have left the worker before the next press, or that press would be
  // refused as well. The read that follows shows that the refusals left nothing blocked.
  w.model.runUntilIdle(w.ui);
  w.set("EditDocFirst", "2");
  w.set("EditDocLast", "2");
  EXPECT_EQ(w.press("Запрос документов  из буфера чеков"_cp), rc::Ok);
  EXPECT_NE(w.print().find(cp("Отчёт об открытии смены"_cpv)), std::string::npos)
      << utf8_from_cp1251(w.print());
}

TEST(ShiftReports, CloseReportAndDocumentsOfAShift) {
  Window w;
  w.connect();
  two_shifts(w);

  // Shift 2 is still open and counts as the last one, so the number is that of the current shift
  // and not of the last closed one.
  EXPECT_EQ(w.press("Номер последней смены"_cp), rc::Ok);
  EXPECT_EQ(w.model.fields().value("EditFirstShift"), 2);
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");

  struct Case {
    const char* name;
    const char* button;
    const char* shift;
    std::vector<std::string> printed;
    std::size_t documents;  // read as TLV with their confirmation line
  };
  const std::string notFound = cp("СМЕНА НЕ НАЙДЕНА!"_cpv);
  // Shift 1 is made of documents 2 to 4 and shift 2 of documents 5 and 6, which has no close
  // report yet. Shift 3 was never opened, so only the notice is printed and no confirmation line
  // is counted.
  const Case cases[] = {
      {"close report of shift 1",
       "Найти отчёт о закрытие смены"_cp,
       "1",
       {cp("Отчёт о закрытии смены"_cpv)},
       1},
      {"close report of a shift to come", "Найти отчёт о закрытие смены"_cp, "3", {notFound}, 0},
      {"documents of shift 1",
       "Все документы за смену"_cp,
       "1",
       {cp("Отчёт об открытии смены"_cpv), cp("Кассовый чек"_cpv), cp("Отчёт о закрытии смены"_cpv)},
       3},
      {"documents of the open shift 2",
       "Все документы за смену"_cp,
       "2",
       {cp("Отчёт об открытии смены"_cpv), cp("Кассовый чек"_cpv)},
       2},
      {"documents of a shift to come", "Все документы за смену"_cp, "3", {notFound}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.forget();
    w.set("EditFirstShift", c.shift);
    EXPECT_EQ(w.press(c.button), rc::Ok);
    const std::string printed = w.print();
    expect_in_order(printed, c.printed, false);
    EXPECT_EQ(count_of(printed, kNoConfirmation), c.documents) << utf8_from_cp1251(printed);
    // The bar rises from 0 to 100 through the search and the documents.
    const std::vector<int>& bar = w.ui.progress();
    // Guards front() and back() below, which may not be called on an empty list.
    ASSERT_GE(bar.size(), 2u);
    EXPECT_EQ(bar.front(), 0);
    EXPECT_EQ(bar.back(), 100);
    // Strictly rising: a step that comes to the same percent as the one before must not be
    // reported again.
    for (std::size_t i = 1; i < bar.size(); ++i) EXPECT_LT(bar[i - 1], bar[i]) << "step " << i;
    // Holds for the shift that is not found too: that is an answer on the print page, not an error
    // on the log page.
    EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
    EXPECT_EQ(w.log().find("Error "), std::string::npos) << utf8_from_cp1251(w.log());
  }

  // A shift count of 0 is the search's 300, reported on the log page.
  w.forget();
  // Shift 1 exists and was found above, so the error can come only from the count of 0.
  w.set("EditFirstShift", "1");
  w.set("EditShiftCount", "0");
  EXPECT_EQ(w.press("Все документы за смену"_cp), rc::Ok);
  EXPECT_NE(w.log().find("Error 300 "), std::string::npos) << utf8_from_cp1251(w.log());
  EXPECT_EQ(w.print(), "");
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

TEST(XReports, CountersPrintPerSetAndOperation) {
  Window w;
  w.connect();
  register_drive(w);
  open_shift(w, 15, 10);
  receipt(w, 15, 11, 1, 12345);
  // A return of 5.00 next to the sale of 123.45: two different amounts let each report show which
  // operation it covers.
  receipt(w, 15, 12, 2, 500);
  w.forget();

  const std::string shiftTitle = cp("СЧЁТЧИКИ ИТОГОВ СМЕНЫ"_cpv);
  const std::string driveTitle = cp("СЧЁТЧИКИ ИТОГОВ ФН"_cpv);
  struct Case {
    const char* name;
    const char* button;
    const char* operation;  // the combo's item, or nullptr
    std::vector<std::string> printed;
    std::vector<std::string> absent;
  };
  // This is the drive's first shift, so its totals and the drive's are equal and the sale line
  // appears once under each title. The amounts are padded to a fixed width, so the spaces inside
  // the texts count. The combo's items start at 0: item 0 is the sale formed with operation 1,
  // item 1 the return formed with operation 2.
  const Case cases[] = {
      {"full",
       "Полный X-отчёт из ФН 1.1"_cp,
       nullptr,
       {shiftTitle, cp("СУММА ПРИХ. НАЛИЧН.       123.45"_cpv), cp("СУММА ВОЗВР. НАЛИЧН.        5.00"_cpv),
        driveTitle, cp("СУММА ПРИХ. НАЛИЧН.       123.45"_cpv)},
       {}},
      {"short",
       "Краткий X-отчёт из ФН 1.1"_cp,
       nullptr,
       {shiftTitle, cp("ВСЕГО ЧЕКОВ                    2"_cpv), driveTitle},
       {cp("СУММА"_cpv)}},
      {"by operation, return of sale",
       "X-отчёт из ФН 1.1"_cp,
       "1",
       {shiftTitle, cp("СУММА ВОЗВР. НАЛИЧН.        5.00"_cpv), driveTitle},
       {cp("123.45"_cpv)}},
      {"by operation, sale",
       "X-отчёт из ФН 1.1"_cp,
       "0",
       {shiftTitle, cp("123.45"_cpv), driveTitle},
       {cp("5.00"_cpv)}},
      {"unsent documents",
       "Отчёт неотправленных документов"_cp,
       nullptr,
       {cp("НЕПЕРЕДАНО"_cpv)},
       {shiftTitle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.forget();
    if (c.operation) w.set("ComboBoxOperType", c.operation);
    EXPECT_EQ(w.press(c.button), rc::Ok);
    const std::string printed = w.print();
    // Searching past each match is what makes the repeated sale line of the full report count
    // twice, the second time after the drive's title.
    expect_in_order(printed, c.printed, true);
    for (const std::string& text : c.absent)
      EXPECT_EQ(printed.find(text), std::string::npos) << utf8_from_cp1251(text) << " in\n"
                                                       << utf8_from_cp1251(printed);
    EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
  }
}

TEST(XReports, ADriveWithoutCountersReportsOnTheLogPage) {
  sim::DriveIdentity id;
  id.profile = sim::Profile::Fn105;
  Window w(id);
  w.connect();
  // The error comes back from the press itself here, unlike a failure inside a worker job, which
  // leaves the press at Ok.
  EXPECT_NE(w.press("Полный X-отчёт из ФН 1.1"_cp), rc::Ok);
  EXPECT_NE(w.log().find("Error "), std::string::npos) << utf8_from_cp1251(w.log());
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

// The request bytes of a command in what the window sent: the command code and its data.
bool sent_command(const std::string& sent, std::uint8_t code, const std::string& data) {
  // A plain search over the raw stream, without splitting it into frames: the data must follow the
  // code byte directly. Call forget() first, or bytes of earlier commands are searched too.
  return sent.find(std::string(1, static_cast<char>(code)) + data) != std::string::npos;
}

TEST(TestsPage, ResetAsksFirstAndNoSendsNothing) {
  Window w;
  w.connect();
  register_drive(w);
  w.forget();

  // The answer is prepared before the press, because the question is asked and answered while the
  // press runs.
  w.ui.answer(false);
  EXPECT_EQ(w.press("Сброс ФН"_cp), rc::Ok);
  ASSERT_EQ(w.ui.questions().size(), 1u);
  EXPECT_EQ(w.ui.questions()[0].title, kTitleAttention);
  EXPECT_EQ(w.ui.questions()[0].text, cp("Вы точно хотите сбросить ФН ?"_cpv));
  EXPECT_EQ(w.sent, "");
  // Checks the drive itself and not only the wire: the registration is still there, which also
  // gives the confirmed reset below something to remove.
  ASSERT_EQ(w.drive->state().registrations.size(), 1u);

  // Yes: 60h with the access byte of the settings file.
  ASSERT_EQ(w.ctx().settings.write("Setting", "FM_DBG_CLEAR_ACCESS", "0x5A"), rc::Ok);
  w.forget();
  w.ui.answer(true);
  EXPECT_EQ(w.press("Сброс ФН"_cp), rc::Ok) << utf8_from_cp1251(w.log());
  EXPECT_TRUE(sent_command(w.sent, 0x60, "\x5A")) << w.sent.size();
  EXPECT_TRUE(w.drive->state().registrations.empty());
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
  // The access value never shows in the log.
  EXPECT_EQ(w.log().find("5A"), std::string::npos) << utf8_from_cp1251(w.log());
}

TEST(TestsPage, DriveClockFromTheTestsPickers) {
  Window w;
  w.connect();
  ASSERT_EQ(w.ctx().settings.write("Setting", "FM_DBG_TIME_ACCESS", "305419896"), rc::Ok);  // 12345678h
  w.set("DatePickerSetFM", "20.04.2024");
  w.set("TimePickerSetFM", "13:45");
  EXPECT_EQ(w.press("Установка часов в ФН"_cp), rc::Ok);
  // The access value goes out low byte first, 12345678h as 78 56 34 12, followed by year, month,
  // day, hour and minute: 18h 04h 14h 0Dh 2Dh is 24, 4, 20, 13, 45.
  EXPECT_TRUE(sent_command(w.sent, 0xF0, std::string("\x78\x56\x34\x12\x18\x04\x14\x0D\x2D", 9)));
  std::uint32_t seconds = 0;
  ASSERT_EQ(GetDateTime(w.ctx().drive.link, seconds), rc::Ok);
  EXPECT_EQ(seconds, 1713620700u);  // 2024-04-20 13:45, the drive's own clock
  // Success is not reported.
  EXPECT_TRUE(w.ui.pages().empty());
  EXPECT_EQ(w.log().find("Error "), std::string::npos);

  // A value that is no number reads as the default 0.
  ASSERT_EQ(w.ctx().settings.write("Setting", "FM_DBG_TIME_ACCESS", "12x"), rc::Ok);
  w.forget();
  EXPECT_EQ(w.press("Установка часов в ФН"_cp), rc::Ok);
  // The length 9 is required, since a string built from the literal alone would end at its first
  // zero byte.
  EXPECT_TRUE(sent_command(w.sent, 0xF0, std::string("\0\0\0\0\x18\x04\x14\x0D\x2D", 9)));
}

TEST(TestsPage, ServiceCommandsOfASerialFirmwareAreReported) {
  sim::DriveIdentity id;
  id.firmware_kind = 1;
  Window w(id);
  w.connect();
  struct Case {
    const char* name;
    const char* button;
  };
  const Case cases[] = {{"clock", "Установка часов в ФН"_cp}, {"reset", "Сброс ФН"_cp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.forget();
    // Lets the reset get past its question and reach the drive; the clock button works without
    // one.
    w.ui.answer(true);
    EXPECT_EQ(w.press(c.button), rc::DriveError);
    EXPECT_NE(w.log().find("Error 453 "), std::string::npos) << utf8_from_cp1251(w.log());
    EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
  }
}

TEST(TestsPage, FactoryNumberOfTheRegistration) {
  Window w;
  w.connect();
  register_drive(w);
  w.forget();
  EXPECT_EQ(w.press("Заводской номер ККТ"_cp), rc::Ok);
  EXPECT_NE(w.log().find(cp("ЗНМ 0000000000000777\n"_cpv)), std::string::npos) << utf8_from_cp1251(w.log());
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

TEST(TestsPage, OfdMessageIsReadWithoutSendingIt) {
  Window w;
  w.connect();
  // Pressed before registration, while the drive has nothing for the OFD. An empty queue is a
  // plain notice with result Ok, not an error.
  EXPECT_EQ(w.press("Чтение сообщения для ОФД из ФН"_cp), rc::Ok);
  ASSERT_EQ(w.ui.boxes().size(), 1u);
  EXPECT_EQ(w.ui.boxes()[0].title, cp("Сообщение"_cpv));
  EXPECT_EQ(w.ui.boxes()[0].text, cp("Нет сообщения в ФН для ОФД!"_cpv));
  EXPECT_EQ(w.ui.boxes()[0].icon, BoxIcon::None);

  register_drive(w);
  // The registration report is the one message waiting. The status is taken before and after the
  // button to show that reading neither removes the message nor leaves it open for reading.
  MsgStatus before;
  ASSERT_EQ(GetMsgStatus(w.ctx().drive.link, before), rc::Ok);
  ASSERT_EQ(before.count, 1u);
  w.forget();
  EXPECT_EQ(w.press("Чтение сообщения для ОФД из ФН"_cp), rc::Ok) << utf8_from_cp1251(w.log());
  EXPECT_TRUE(w.ui.boxes().empty());
  const std::string tlv = w.pane(Channel::Tlv);
  // rfind with position 0 can match only at the start, so this tests what the pane begins with.
  EXPECT_EQ(tlv.rfind("OFD MESSAGE [", 0), 0u) << utf8_from_cp1251(tlv);
  // The registration report inside the message, traced after its header.
  EXPECT_NE(tlv.find("0000000000000777"), std::string::npos) << utf8_from_cp1251(tlv);
  EXPECT_NE(tlv.find(std::string(72, '~') + "\n"), std::string::npos);
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
  MsgStatus after;
  ASSERT_EQ(GetMsgStatus(w.ctx().drive.link, after), rc::Ok);
  EXPECT_EQ(after.count, 1u);
  EXPECT_EQ(after.reading, 0u);
  EXPECT_EQ(after.flags & 0x01, 0) << "transport left marked connected";
}

// The message display over bytes of every shape: what is shown, the box and the result.
TEST(MessageDump, ShapesOfMessages) {
  // Builds the 32 header bytes with everything zero except the type at offset 4 and the encryption
  // mark at offset 8.
  auto header = [](std::uint8_t type, std::uint8_t crypto) {
    std::string h(32, '\0');
    h[4] = static_cast<char>(type);
    h[8] = static_cast<char>(crypto);
    return h;
  };
  // Thirty bytes that begin with 2A 08 41 0A. Placed before a message they are skipped; cut to 12
  // bytes they are a format error.
  const std::string transport = [] {
    std::string t(30, '\0');
    t[0] = 0x2A, t[1] = 0x08, t[2] = 0x41, t[3] = 0x0A;
    return t;
  }();
  struct Case {
    const char* name;
    std::string bytes;
    ResultCode result;
    const char* box;  // nullptr: none
  };
  // The last case announces more than it holds: after tag 01 04 the length FF 00, low byte first,
  // is 255, while a single byte follows. Its literal needs the explicit size 5 because of the zero
  // byte inside.
  const Case cases[] = {
      {"header only", header(0xA5, 0), rc::Ok, nullptr},
      {"behind a transport header", transport + header(0x2A, 0), rc::Ok, nullptr},
      {"shorter than a header", std::string(10, '\x01'), rc::FileFormat, "Ошибка формата файла!"_cp},
      {"transport header cut short", transport.substr(0, 12), rc::FileFormat, "Ошибка формата файла!"_cp},
      {"not a message type", header(0x11, 0) + "\x01\x02", rc::FileFormat, "Ошибка формата файла!"_cp},
      {"encrypted", header(0x5A, 0x99) + "secret", rc::FileFormat, "сообщение зашифровано!"_cp},
      {"document past its end", header(0xA2, 0) + std::string("\x01\x04\xFF\x00\x01", 5), rc::FileFormat,
       "Ошибка формата TLV структуры!"_cp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output output;
    ScriptedUi ui;
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(showOfdMessage(output, ui, p, c.bytes.size()), c.result);
    std::string tlv;
    // Finished lines are stored without their line break and the unfinished last one is kept
    // apart, so both are joined to get the text as shown.
    for (const std::string& line : output.pending(Channel::Tlv)) tlv += line + "\n";
    tlv += output.pendingLine(Channel::Tlv);
    // The size is that of the whole input, transport header included: 62 for the second case. The
    // title and the dump are expected for rejected messages as well, so their bytes can still be
    // inspected.
    EXPECT_EQ(tlv.rfind(string_printf("OFD MESSAGE [%02zu]\n", c.bytes.size()), 0), 0u) << tlv;
    // 32 bytes to a line of the dump.
    const std::size_t firstLine = tlv.find('\n') + 1;
    // Each byte takes three characters, so a full line has 96 and the message of 10 bytes has 30.
    EXPECT_EQ(tlv.find('\n', firstLine) - firstLine, 3 * std::min<std::size_t>(32, c.bytes.size())) << tlv;
    if (c.box) {
      ASSERT_EQ(ui.boxes().size(), 1u);
      EXPECT_EQ(ui.boxes()[0].title, kTitleError);
      EXPECT_EQ(ui.boxes()[0].text, c.box);
      // The line of tildes marks a message shown to its end; a rejected one must not have it.
      EXPECT_EQ(tlv.find(std::string(72, '~')), std::string::npos);
    } else {
      EXPECT_TRUE(ui.boxes().empty());
      EXPECT_NE(tlv.find(std::string(72, '~') + "\n"), std::string::npos) << tlv;
    }
  }
}

TEST(CommandsPage, ArchiveAndCounterButtons) {
  Window w;
  w.connect();
  register_drive(w);
  open_shift(w, 15, 10);
  receipt(w, 15, 11, 1, 12345);
  w.forget();

  struct Case {
    const char* name;
    const char* button;
    std::vector<std::pair<const char*, const char*>> fields;
    Channel pane;
    std::vector<std::string> shown;
    const char* page;
  };
  // The drive holds registration (1), shift opening (2) and receipt (3), hence the 3 in the
  // document cases. A tag the registration lacks is answered with a message and still returns Ok.
  const Case cases[] = {
      {"44h: the factory number of registration 1",
       "44h - Запрос параметра регистрации"_cp,
       {{"EditNumReg", "1"}, {"EditTag44h", "1013"}},
       Channel::Log,
       {"1013", "0000000000000777"},
       "PageControlScreen:0"},
      {"44h: a tag the registration lacks",
       "44h - Запрос параметра регистрации"_cp,
       {{"EditNumReg", "1"}, {"EditTag44h", "1222"}},
       Channel::Log,
       {cp("Нет параметра 1222\n"_cpv)},
       "PageControlScreen:0"},
      {"40h: the receipt compact",
       "40h - Запрос ФД из архива"_cp,
       {{"EditNumFFD", "3"}},
       Channel::Print,
       {cp("Кассовый чек"_cpv), kNoConfirmation},
       "PageControlScreen:2"},
      {"50h: the receipt with its items",
       "50h - Запрос ФД из архива ФН 1.1"_cp,
       {{"EditNumFFD", "3"}},
       Channel::Print,
       {cp("Кассовый чек"_cpv), kNoConfirmation},
       "PageControlScreen:2"},
      {"36h: both counter sets",
       "36h - Запрос счётчиков итогов"_cp,
       {},
       Channel::Log,
       {cp("СЧЁТЧИКИ ИТОГОВ СМЕНЫ"_cpv), cp("123.45"_cpv), cp("СЧЁТЧИКИ ИТОГОВ ФН"_cpv)},
       "PageControlScreen:0"},
      {"37h: the counts",
       "37h - Запрос счётчиков количества ФД"_cp,
       {},
       Channel::Log,
       {cp("ВСЕГО ЧЕКОВ"_cpv)},
       "PageControlScreen:0"},
      {"38h: one operation",
       "38h - Запрос счётчиков по типу операции"_cp,
       {{"EditOper38h", "1"}},
       Channel::Log,
       {cp("КОЛ.ЧЕКОВ ПРИХ."_cpv), cp("123.45"_cpv)},
       "PageControlScreen:0"},
      {"39h: unsent",
       "39h - Запрос счётчиков непереданных ФД"_cp,
       {},
       Channel::Log,
       {cp("НЕПЕРЕДАНО"_cpv)},
       "PageControlScreen:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.forget();
    // Fields not named by a case keep the value an earlier case gave them, so each case lists the
    // ones its button depends on.
    for (const auto& [field, value] : c.fields) w.set(field, value);
    EXPECT_EQ(w.press(c.button), rc::Ok) << utf8_from_cp1251(w.log());
    const std::string text = w.pane(c.pane);
    for (const std::string& s : c.shown)
      EXPECT_NE(text.find(s), std::string::npos) << utf8_from_cp1251(s) << " in\n" << utf8_from_cp1251(text);
    EXPECT_EQ(w.lastPage(), c.page);
  }

  // 41h of a document the OFD never confirmed: the drive's refusal is reported.
  w.forget();
  w.set("EditNumFFD", "3");
  EXPECT_NE(w.press("41h - Запрос квитанции ОФД"_cp), rc::Ok);
  EXPECT_NE(w.log().find("Error "), std::string::npos) << utf8_from_cp1251(w.log());
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
}

// Every row of the query table but 3Fh and 6Ch (fnstand-cli only) is a button of the page, and
// the button shows the lines fnstand-cli prints for its code.
TEST(CommandsPage, QueryButtonsShowTheLinesOfTheirRow) {
  Window w;
  w.connect();
  register_drive(w);
  for (const QueryButton& row : QueryButtons()) {
    char name[32];
    // The handler name is built from the code in two upper-case hex digits: 3Bh gives
    // Button3BhClick. A new row in the table is thus covered without touching the test, provided
    // its button follows this pattern.
    std::snprintf(name, sizeof name, "Button%02XhClick", static_cast<unsigned>(row.code));
    SCOPED_TRACE(name);
    const bool button = row.code != 0x3F && row.code != 0x6C;
    // Checked in both directions: a row without its button fails, and so does a button for one of
    // the two excluded codes.
    EXPECT_EQ(w.model.handlers().find(name) != nullptr, button);
    if (!button) continue;
    w.forget();
    EXPECT_EQ(w.press(name), rc::Ok) << utf8_from_cp1251(w.log());
    EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
    QueryButtonInput input;  // 3Bh asks about the window's date and time
    std::array<std::uint8_t, 5> at{};
    ASSERT_EQ(driveDateTime(documentDateTime(w.model.fields()), at), rc::Ok);
    // The same date and time the button takes from the window's fields; with another value the two
    // answers to 3Bh could differ.
    input.key_valid_at = {at[0], at[1], at[2], at[3], at[4]};
    StringOut lines;
    // Runs the query a second time into its own output, so the window's log still holds only what
    // the button wrote.
    ASSERT_EQ(RunQueryButton(*connectedDrive(w.ctx()), lines, row.code, input, nullptr), rc::Ok);
    // The first character is left out of the comparison below. Requiring more than one keeps the
    // remainder from being empty, as an empty text is found in any log.
    ASSERT_GT(lines.text().size(), 1u);
    EXPECT_NE(w.log().find(lines.text().substr(1)), std::string::npos)
        << utf8_from_cp1251(lines.text()) << " in\n"
        << utf8_from_cp1251(w.log());
  }
}

TEST(Pages, NothingIsSentBeforeConnecting) {
  Window w;
  // Started but never connected, so connect() and its forget() are not used here.
  w.model.start(w.ui, {kSimPort});
  const char* const buttons[] = {"Запрос документов  из буфера чеков"_cp,
                                 "Полный X-отчёт из ФН 1.1"_cp,
                                 "Сброс ФН"_cp,
                                 "Заводской номер ККТ"_cp,
                                 "Чтение сообщения для ОФД из ФН"_cp,
                                 "36h - Запрос счётчиков итогов"_cp,
                                 "Номер последней смены"_cp};
  for (const char* button : buttons) {
    SCOPED_TRACE(utf8_from_cp1251(button));
    w.ui.clearRecords();
    EXPECT_EQ(w.press(button), rc::LinkFailed);
    ASSERT_EQ(w.ui.boxes().size(), 1u);
    EXPECT_EQ(w.ui.boxes()[0].title, kTitleError);
    // The missing connection is noticed before the reset asks its question, so the user is not
    // made to confirm something that cannot run.
    EXPECT_TRUE(w.ui.questions().empty());
  }
  EXPECT_EQ(w.sent, "");
}

}  // namespace
}  // namespace fnstand

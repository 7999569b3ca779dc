// ProgressBarMain during the window's long archive jobs, and the stop of the worker in the
// middle of one: pressed by caption through ScriptedUi after "Подключить" to an in-process
// virtual drive. The bar's calls are what the job posted through the window queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/sequences.h"
#include "link/fn_exchange.h"
#include "operations/driver.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/window_panes.h"

namespace fnstand {
namespace {

using testing::count_of;

constexpr const char* kSimPort = "sim-drive";
// 2024-03-15 08:00 on the drive's clock; the documents are dated after it.
constexpr std::int64_t kWall = 1710489600;

DriveDateTime at(std::uint8_t day, std::uint8_t hour, std::uint8_t minute) {
  return {24, 3, day, hour, minute};
}

// The drive's transport with the document number of every 45h kept. With a hold set, the
// first 46h of that document (its root read, its elements not) waits until `released()` is
// true: the worker is then in the middle of the document's reads.
class HoldingLink final : public FnLink {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::uint32_t> roots;
    std::uint32_t hold = 0;
    std::promise<void> reached;
    std::function<bool()> released;
  };

  HoldingLink(std::unique_ptr<FnLink> inner, Shared& shared) : inner_(std::move(inner)), shared_(shared) {}
  ResultCode open() override { return inner_->open(); }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    frame_.insert(frame_.end(), bytes, bytes + count);
    if (last) {
      sent(frame_);
      frame_.clear();
    }
    return inner_->write(bytes, count, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override {
    return inner_->read(bytes, count, first);
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }

 private:
  void sent(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < FnFrame::kOverhead) return;
    const std::uint8_t command = frame[3];
    if (command == 0x45 && frame.size() >= FnFrame::kOverhead + 4) {
      current_ = frame[4] | frame[5] << 8 | frame[6] << 16 | std::uint32_t{frame[7]} << 24;
      std::lock_guard<std::mutex> lock(shared_.mutex);
      if (shared_.roots.empty() || shared_.roots.back() != current_) shared_.roots.push_back(current_);
    }
    if (command == 0x46 && current_ == shared_.hold && !held_) {
      held_ = true;
      shared_.reached.set_value();
      // The stop is asked for on the window thread within moments; the deadline only keeps a
      // broken stop from hanging the test.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!shared_.released() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
  }

  std::unique_ptr<FnLink> inner_;
  Shared& shared_;
  std::vector<std::uint8_t> frame_;
  std::uint32_t current_ = 0;
  bool held_ = false;
};

// A connected window over one virtual drive with documents 1-9: the registration (1); shift 1:
// open (2), three sales (3-5), close (6); shift 2: open (7), two sales (8-9), still open.
struct Window {
  explicit Window(const std::string& name)
      : dir(name),
        drive(std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state({}, kWall), wall)),
        model(real_clock(), dir.file("")) {
    model.context().drive.makeLink = [this](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(
          std::make_unique<HoldingLink>(std::make_unique<sim::SimLink>(*drive, real_clock()), link));
    };
    model.start(ui, {kSimPort});
    // No server traffic: the exchange thread idles between polls.
    model.set("CSpinEditTimerFM", "60", ui);
    model.set("ConfigComboBox", "0", ui);
    EXPECT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << log();

    DocumentContext doc = documentContext(ctx().drive.driver);
    DocumentSign sign;
    EXPECT_EQ(RegisterFiscalA2(
                  doc, 0, 4, testing::registration_end(at(15, 9, 0)),
                  [](TlvWriter& t) { return testing::registration_tlv(t, 4); }, sign),
              rc::Ok);
    shift(doc, 15, 3);
    ShiftReport closed;
    EXPECT_EQ(CloseShift(doc, at(15, 18, 0), testing::cashier_tlv, closed), rc::Ok);
    shift(doc, 16, 2);
    forget();
  }

  void shift(DocumentContext& doc, std::uint8_t day, int sales) {
    ShiftReport opened;
    EXPECT_EQ(OpenShift(doc, at(day, 10, 0), testing::shift_open_tlv, opened), rc::Ok);
    for (int i = 1; i <= sales; ++i) {
      const std::uint64_t price = 100u * static_cast<std::uint64_t>(i);
      ReceiptDocument r;
      EXPECT_EQ(OpenReceipt(doc, r, at(day, 11, static_cast<std::uint8_t>(i)), 4, false), rc::Ok);
      EXPECT_EQ(AddReceiptData(r, [price](TlvWriter& t) { return testing::item_tlv(t, 1, price); }), rc::Ok);
      ReceiptReport report;
      EXPECT_EQ(CloseReceipt(
                    doc, r, [price](TlvWriter& t) { return testing::receipt_closing_tlv(t, price); },
                    at(day, 11, static_cast<std::uint8_t>(i)), 1, price, report),
                rc::Ok);
    }
  }

  std::string pane(Channel which) { return testing::paneText(ctx(), which); }
  std::string log() { return pane(Channel::Log); }
  void forget() {
    testing::forgetOutput(ctx(), ui);
    std::lock_guard<std::mutex> lock(link.mutex);
    link.roots.clear();
  }
  std::string lastPage() const { return ui.pages().empty() ? "" : ui.pages().back(); }
  Context& ctx() { return model.context(); }

  testing::TempDir dir;
  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  HoldingLink::Shared link;
  WindowModel model;
  ScriptedUi ui;
};

std::string cp(std::string_view text) {
  return std::string(text);
}

const std::string kNoConfirmation = cp("НЕТ ПОДТВЕРЖДЕНИЯ ОТ ОФД"_cpv);

TEST(JobProgress, TheBarMovesWithTheDocumentsOfARange) {
  Window w("progress-bar");
  struct Case {
    const char* name;
    const char* button;
    const char* first;
    const char* last;
    std::vector<int> bar;
  };
  const Case cases[] = {
      {"TLV, five documents", "Запрос документов  из буфера чеков"_cp, "2", "6", {0, 20, 40, 60, 80, 100}},
      {"compact, three documents", "Запрос документов из архива"_cp, "7", "9", {0, 33, 66, 100}},
      {"compact of a 1.1 drive, the whole archive",
       "Запрос документов из архива ФН 1.1"_cp,
       "1",
       "9",
       {0, 11, 22, 33, 44, 55, 66, 77, 88, 100}},
      {"one document: no step between", "Запрос документов  из буфера чеков"_cp, "4", "4", {0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.forget();
    ASSERT_EQ(w.model.set("EditDocFirst", c.first, w.ui), rc::Ok);
    ASSERT_EQ(w.model.set("EditDocLast", c.last, w.ui), rc::Ok);
    EXPECT_EQ(w.model.press(c.button, w.ui), rc::Ok);
    w.model.runUntilIdle(w.ui);
    EXPECT_EQ(w.ui.progress(), c.bar);
    EXPECT_TRUE(w.ui.boxes().empty());
    EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
  }

  // The shift jobs: the search, then the shift's documents, the bar forward only.
  const struct {
    const char* name;
    const char* button;
  } shiftJobs[] = {{"documents of shift 1", "Все документы за смену"_cp},
                   {"close report of shift 1", "Найти отчёт о закрытие смены"_cp}};
  for (const auto& job : shiftJobs) {
    SCOPED_TRACE(job.name);
    w.forget();
    ASSERT_EQ(w.model.set("EditFirstShift", "1", w.ui), rc::Ok);
    EXPECT_EQ(w.model.press(job.button, w.ui), rc::Ok);
    w.model.runUntilIdle(w.ui);
    const std::vector<int>& bar = w.ui.progress();
    ASSERT_GT(bar.size(), 2u) << "no step between 0 and 100";
    EXPECT_EQ(bar.front(), 0);
    EXPECT_EQ(bar.back(), 100);
    for (std::size_t i = 1; i < bar.size(); ++i) EXPECT_LT(bar[i - 1], bar[i]) << "step " << i;
    EXPECT_EQ(w.lastPage(), "PageControlScreen:2");
  }
}

TEST(JobProgress, StoppingTheWorkerMidRangeEndsAfterTheDocumentInHand) {
  Window w("progress-stop");
  // The flag the worker hands every job; it rises when the worker is asked to stop.
  const std::atomic<bool>* stopping = nullptr;
  ASSERT_TRUE(w.ctx().worker.start([&stopping](const std::atomic<bool>& flag) { stopping = &flag; }));
  w.model.runUntilIdle(w.ui);
  ASSERT_NE(stopping, nullptr);
  std::future<void> reached = w.link.reached.get_future();
  w.link.hold = 3;
  w.link.released = [stopping] { return stopping->load(); };

  ASSERT_EQ(w.model.set("EditDocFirst", "1", w.ui), rc::Ok);
  ASSERT_EQ(w.model.set("EditDocLast", "9", w.ui), rc::Ok);
  ASSERT_EQ(w.model.press("Запрос документов  из буфера чеков"_cp, w.ui), rc::Ok);
  ASSERT_EQ(reached.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The window closes: the worker is stopped and joined while document 3 is being read.
  w.ctx().worker.stop();
  EXPECT_FALSE(w.ctx().worker.busy());

  {
    std::lock_guard<std::mutex> lock(w.link.mutex);
    EXPECT_EQ(w.link.roots, (std::vector<std::uint32_t>{1, 2, 3}));
  }
  w.model.drain(w.ui);
  // Document 3 was read to its end, confirmation line and all; the bar stays where it stopped.
  EXPECT_EQ(count_of(w.pane(Channel::Print), kNoConfirmation), 3u);
  EXPECT_EQ(w.ui.progress(), (std::vector<int>{0, 11, 22, 33}));
  EXPECT_TRUE(w.ui.boxes().empty());
  const std::string log = w.log();
  EXPECT_NE(log.find("Операция прервана"_cpv), std::string::npos) << utf8_from_cp1251(log);
  EXPECT_EQ(log.find("Error "), std::string::npos) << utf8_from_cp1251(log);
  EXPECT_EQ(w.lastPage(), "PageControlScreen:0");
  // The drive mutex is free: the window's own commands still reach the drive.
  EXPECT_EQ(w.model.press("ButtonMaxDocClick", w.ui), rc::Ok);
  EXPECT_EQ(w.model.fields().value("EditDocLast"), 9);
}

}  // namespace
}  // namespace fnstand

// The non-fiscal shift reports over an in-process virtual drive: an archive of several shifts
// and thousands of receipts formed through the register's sequences, each report's printed
// totals compared with totals computed again from the documents the drive stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "documents/shift_totals.h"
#include "documents/tape.h"
#include "operations/shift_reports.h"
#include "output/output.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"
#include "support/report_archive.h"

namespace fnstand {
namespace {

using testing::cashier_line;
using testing::cp;
using testing::tape_pair;

// 2024-03-15 08:00 on the drive's clock; the shifts follow day by day.
constexpr std::int64_t kWall = 1710489600;
DriveDateTime at(std::uint8_t day, std::uint8_t hour, std::uint8_t minute = 0) {
  return {24, 3, day, hour, minute};
}
const FnDateTime kReportTime{2024, 3, 30, 12, 0};

class Quiet final : public TextOut {
 public:
  void write(std::string_view) override {}
  bool enabled() const override { return false; }
};

struct ReportDrive {
  explicit ReportDrive(sim::DriveState state)
      : drive(std::make_unique<sim::VirtualDrive>(std::move(state), wall)) {
    connect();
  }
  ReportDrive() : ReportDrive(sim::VirtualDrive::factory_state(roomy(), kWall)) {}
  // No OFD takes the documents away here: the buffer of unsent ones must hold them all.
  static sim::DriveIdentity roomy() {
    sim::DriveIdentity id;
    id.buffer_kib = 64 * 1024;
    return id;
  }

  void connect() {
    link.setLink(std::make_unique<sim::SimLink>(*drive, clock));
    EXPECT_EQ(link.open(), rc::Ok);
  }

  void register_drive() {
    DocumentSign sign;
    ASSERT_EQ(RegisterFiscalA2(
                  doc, 0, 4, testing::registration_end(at(15, 9)),
                  [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
              rc::Ok);
  }
  // `shifts` shifts on the days after the registration, each of `receipts` sales; the last one
  // stays open when `leave_open`.
  void form_shifts(int shifts, int receipts, testing::SaleGenerator& sales, bool leave_open = false) {
    for (int k = 0; k < shifts; ++k) {
      const auto day = static_cast<std::uint8_t>(16 + next_day_++);
      ShiftReport shift;
      ASSERT_EQ(OpenShift(doc, at(day, 9), testing::shift_open_tlv, shift), rc::Ok);
      for (int j = 0; j < receipts; ++j)
        ASSERT_EQ(testing::form_sale(doc, sales.next(), at(day, 10)), rc::Ok)
            << j << " status " << int{link.lastStatus().get(StatusSlot::LastFailure).status};
      if (leave_open && k == shifts - 1) break;
      ASSERT_EQ(CloseShift(doc, at(day, 20), testing::cashier_tlv, shift), rc::Ok);
    }
  }

  ReportIdentity identity() const {
    ReportIdentity id;
    const std::string user = cp("ООО Ромашка");
    std::copy(user.begin(), user.end(), id.params.user_name);
    std::copy_n("7701234567  ", 12, id.params.user_inn);
    std::copy_n("9999000000000001", 16, id.factory);
    return id;
  }

  ResultCode report(ShiftReportKind kind, std::uint32_t first, std::uint32_t count, bool summary,
                    const JobProgress& job = {}) {
    tape.clear();
    ShiftSearchInput input;
    input.first_shift = first;
    input.shift_count = count;
    input.summary_selected = summary;
    input.report_time = kReportTime;
    return print_shift_report(archive, kind, identity(), input, job);
  }
  std::vector<testing::ExpectedShift> shifts() const {
    return testing::expected_shifts(drive->state().documents);
  }
  testing::ExpectedShift summary(std::uint32_t first, std::uint32_t last) const {
    return testing::summary_of(drive->state().documents, first, last);
  }
  std::string log() const {
    std::string text;
    for (const std::string& line : output.pending(Channel::Log)) text += line;
    return text;
  }

  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  Quiet quiet;
  testing::FakeClock clock;
  DriveLink link{quiet, clock};
  Output output;
  testing::TapeDevice tape;
  PrintContext print{&tape, static_cast<int>(testing::kTapeWidth)};
  DocumentAccumulator accumulator;
  ArchiveContext archive{link, output, print, accumulator};
  DocumentContext doc{link, quiet};

 private:
  int next_day_ = 0;
};

// Each expected line is a line of the tape, in order, from `from` on; `from` moves past the last.
::testing::AssertionResult in_order(const testing::TapeDevice& tape, const std::vector<std::string>& expected,
                                    std::size_t& from) {
  for (const std::string& line : expected) {
    std::size_t i = from;
    while (i < tape.raw.size() && tape.raw[i] != line) ++i;
    if (i == tape.raw.size())
      return ::testing::AssertionFailure()
             << "no line \"" << utf8_from_cp1251(line) << "\" after line " << from << " of\n"
             << tape.text();
    from = i + 1;
  }
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult in_order(const testing::TapeDevice& tape,
                                    const std::vector<std::string>& expected) {
  std::size_t from = 0;
  return in_order(tape, expected, from);
}

std::size_t count_lines(const testing::TapeDevice& tape, const std::string& line) {
  return static_cast<std::size_t>(std::count(tape.raw.begin(), tape.raw.end(), line));
}

std::string count_line(const char* label, std::uint64_t n) {
  return tape_pair(cp(label), std::to_string(n));
}

// Lines that read `utf8` once their spaces are trimmed (the centred ones).
std::size_t count_text(const testing::TapeDevice& tape, const char* utf8) {
  const std::string text = cp(utf8);
  std::size_t n = 0;
  for (const std::string& line : tape.raw) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.substr(first, line.find_last_not_of(' ') + 1 - first) == text) ++n;
  }
  return n;
}
constexpr const char* kFooter = "НЕФИСКАЛЬНЫЙ ОТЧЁТ";

// Five shifts of 500 receipts each: every report over all of them, or over a part, against the
// documents' own totals.
class ManyShifts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d_ = new ReportDrive();
    // The frames of thousands of documents are not the point here.
    d_->output.setEnabled(false);
    d_->register_drive();
    testing::SaleGenerator sales(20240315);
    d_->form_shifts(5, 500, sales);
    ASSERT_EQ(d_->shifts().size(), 5u);
  }
  static void TearDownTestSuite() {
    delete d_;
    d_ = nullptr;
  }
  static ReportDrive* d_;
};
ReportDrive* ManyShifts::d_ = nullptr;

TEST_F(ManyShifts, FullReportShiftByShiftGivesEachShiftsTotals) {
  ReportDrive& d = *d_;
  ASSERT_EQ(d.report(ShiftReportKind::Full, 1, 5, false), rc::Ok);
  std::size_t from = 0;
  EXPECT_EQ(count_text(d.tape, "Сменный отчёт"), 1u);
  for (const testing::ExpectedShift& s : d.shifts()) {
    ASSERT_EQ(s.receipts, 500u);
    std::vector<std::string> lines = {count_line("СМЕНА", s.number)};
    const std::vector<std::string> totals = testing::totals_lines(s.totals);
    lines.insert(lines.end(), totals.begin(), totals.end());
    EXPECT_TRUE(in_order(d.tape, lines, from)) << "shift " << s.number;
  }
  EXPECT_EQ(count_text(d.tape, kFooter), 1u);
}

TEST_F(ManyShifts, FullSummaryPrintsOneSetOfTotals) {
  ReportDrive& d = *d_;
  ASSERT_EQ(d.report(ShiftReportKind::Full, 2, 3, true), rc::Ok);
  std::vector<std::string> lines = {count_line("КОЛ-ВО СМЕН", 3), count_line("ПЕРВАЯ СМЕНА", 2),
                                    count_line("ПОСЛЕДНЯЯ СМЕНА", 4)};
  const std::vector<std::string> totals = testing::totals_lines(d.summary(2, 4).totals);
  lines.insert(lines.end(), totals.begin(), totals.end());
  EXPECT_TRUE(in_order(d.tape, lines));
  EXPECT_EQ(count_lines(d.tape, count_line("КОЛ-ВО СМЕН", 3)), 1u);
  EXPECT_EQ(count_lines(d.tape, totals.front()), 1u);  // one "СНО" block of the first system
}

TEST_F(ManyShifts, CashierSummaryGivesEachCashierOnceWithItsTotals) {
  ReportDrive& d = *d_;
  ASSERT_EQ(d.report(ShiftReportKind::Cashiers, 1, 5, true), rc::Ok);
  const testing::ExpectedShift all = d.summary(1, 5);
  ASSERT_EQ(all.cashiers.size(), 4u);
  std::vector<std::size_t> headings;
  for (const auto& c : all.cashiers) {
    const auto it = std::find(d.tape.raw.begin(), d.tape.raw.end(), cashier_line(c.first));
    ASSERT_NE(it, d.tape.raw.end()) << utf8_from_cp1251(c.first);
    EXPECT_EQ(count_lines(d.tape, cashier_line(c.first)), 1u) << utf8_from_cp1251(c.first);
    headings.push_back(static_cast<std::size_t>(it - d.tape.raw.begin()));
  }
  std::size_t k = 0;
  for (const auto& [name, totals] : all.cashiers) {
    // Its totals come after its own name and before the next cashier's.
    std::size_t end = d.tape.raw.size();
    for (std::size_t h : headings)
      if (h > headings[k] && h < end) end = h;
    std::size_t from = headings[k++];
    EXPECT_TRUE(in_order(d.tape, testing::totals_lines(totals), from)) << utf8_from_cp1251(name);
    EXPECT_LE(from, end) << utf8_from_cp1251(name);
  }
}

TEST_F(ManyShifts, GoodsSummaryListsEveryGoodInKeyOrder) {
  ReportDrive& d = *d_;
  ASSERT_EQ(d.report(ShiftReportKind::Goods, 1, 5, true), rc::Ok);
  const testing::ExpectedShift all = d.summary(1, 5);
  ASSERT_GT(all.goods.size(), GoodsTable::kSlots);  // more than one pass
  EXPECT_TRUE(in_order(d.tape, testing::goods_lines(all.goods)));
  EXPECT_EQ(count_text(d.tape, kFooter), 1u);
}

TEST_F(ManyShifts, GoodsPerCashierGivesEachCashiersGoods) {
  ReportDrive& d = *d_;
  ASSERT_EQ(d.report(ShiftReportKind::GoodsByCashier, 3, 2, true), rc::Ok);
  const testing::ExpectedShift all = d.summary(3, 4);
  std::vector<std::string> lines;
  for (const auto& [name, goods] : all.goods_by_cashier) {
    lines.push_back(cashier_line(name));
    const std::vector<std::string> g = testing::goods_lines(goods);
    lines.insert(lines.end(), g.begin(), g.end());
  }
  EXPECT_TRUE(in_order(d.tape, lines));
  for (const auto& c : all.goods_by_cashier) EXPECT_EQ(count_lines(d.tape, cashier_line(c.first)), 1u);
}

// ---------------------------------------------------------------------------------------------
// A few shifts: the shift-by-shift forms, the edges and the faults mended

TEST(NonFiscalReports, ShiftByShiftCashiersAndGoodsFollowEachShift) {
  ReportDrive d;
  d.register_drive();
  testing::SaleGenerator sales(7, 12);
  d.form_shifts(3, 30, sales, true);
  const auto shifts = d.shifts();
  ASSERT_EQ(shifts.size(), 3u);

  ASSERT_EQ(d.report(ShiftReportKind::Cashiers, 1, 3, false), rc::Ok);
  std::size_t from = 0;
  for (const testing::ExpectedShift& s : shifts) {
    EXPECT_TRUE(in_order(d.tape, {count_line("СМЕНА", s.number)}, from));
    const std::size_t shift_start = from;
    for (const auto& [name, totals] : s.cashiers) {
      std::size_t at_cashier = shift_start;
      EXPECT_TRUE(in_order(d.tape, {cashier_line(name)}, at_cashier)) << s.number;
      EXPECT_TRUE(in_order(d.tape, testing::totals_lines(totals), at_cashier)) << s.number;
    }
  }
  // The last shift is still open.
  EXPECT_EQ(count_text(d.tape, "Смена открыта"), 1u);

  ASSERT_EQ(d.report(ShiftReportKind::Goods, 2, 2, false), rc::Ok);
  from = 0;
  for (std::size_t k = 1; k < 3; ++k) {
    std::vector<std::string> lines = {count_line("СМЕНА", shifts[k].number)};
    const std::vector<std::string> g = testing::goods_lines(shifts[k].goods);
    lines.insert(lines.end(), g.begin(), g.end());
    EXPECT_TRUE(in_order(d.tape, lines, from)) << k;
  }
}

TEST(NonFiscalReports, ShiftsWithoutReceiptsAndShiftsNotThere) {
  ReportDrive d;
  d.register_drive();
  testing::SaleGenerator sales(1);
  d.form_shifts(2, 0, sales);
  const std::string none = cp("НЕТ ДОКУМЕНТОВ ДАННОЙ КАТЕГОРИИ ДЛЯ ОТЧЁТА");
  auto has_none = [&] {
    for (const std::string& line : d.tape.raw)
      if (line.find(none.substr(0, 20)) != std::string::npos) return true;
    return false;
  };

  ASSERT_EQ(d.report(ShiftReportKind::Full, 1, 2, false), rc::Ok);
  EXPECT_TRUE(has_none());
  EXPECT_EQ(count_text(d.tape, kFooter), 0u);
  ASSERT_EQ(d.report(ShiftReportKind::Cashiers, 1, 2, true), rc::Ok);
  EXPECT_TRUE(has_none());
  EXPECT_EQ(count_text(d.tape, kFooter), 0u);
  // The goods reports end with the footer whatever they found.
  ASSERT_EQ(d.report(ShiftReportKind::Goods, 1, 1, false), rc::Ok);
  EXPECT_TRUE(has_none());
  EXPECT_EQ(count_text(d.tape, kFooter), 1u);

  // A first shift above the current one: the line on the print pane, no error.
  ASSERT_EQ(d.report(ShiftReportKind::Full, 3, 1, false), rc::Ok);
  const std::vector<std::string> printed = d.output.pending(Channel::Print);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), cp("СМЕНА НЕ НАЙДЕНА!"));
  EXPECT_TRUE(d.tape.raw.empty());
}

// A receipt whose operation byte the drive reports outside 1-4: skipped with a log line by every
// report, never counted into a table of four operations.
TEST(NonFiscalReports, ADocumentWithAnOperationOutsideOneToFourIsSkipped) {
  sim::DriveState state;
  testing::SaleGenerator sales(3, 5);
  {
    ReportDrive formed;
    formed.register_drive();
    formed.form_shifts(1, 4, sales, true);
    state = formed.drive->state();
  }
  // FD 4 is the second receipt: make its operation 7, in the compact form and in its 1054.
  sim::StoredDocument& bad = state.documents[3];
  ASSERT_EQ(bad.type, 3);
  bad.operation = 7;
  std::vector<sim::Element> els;
  sim::split_elements(bad.tlv, els);
  for (const sim::Element& e : els)
    if (e.tag == 1054) bad.tlv[static_cast<std::size_t>(e.value.data() - bad.tlv.data())] = 7;
  ReportDrive d(state);

  testing::ExpectedShift expected = d.shifts().at(0);  // the drive's own 1054 of 7 is not counted
  ASSERT_EQ(expected.receipts, 3u);
  for (ShiftReportKind kind : {ShiftReportKind::Full, ShiftReportKind::Cashiers, ShiftReportKind::Goods,
                               ShiftReportKind::GoodsByCashier}) {
    d.output.clear(Channel::Log);
    ASSERT_EQ(d.report(kind, 1, 1, false), rc::Ok);
    EXPECT_NE(d.log().find(cp("ФД 4 пропущен: признак расчёта 7")), std::string::npos) << d.log();
    if (kind == ShiftReportKind::Full) {
      EXPECT_TRUE(in_order(d.tape, testing::totals_lines(expected.totals)));
    }
    if (kind == ShiftReportKind::Goods) {
      EXPECT_TRUE(in_order(d.tape, testing::goods_lines(expected.goods)));
    }
  }

  d.output.clear(Channel::Log);
  d.tape.clear();
  ASSERT_EQ(print_current_shift_report(d.archive, d.identity(), kReportTime), rc::Ok);
  EXPECT_NE(d.log().find(cp("ФД 4 пропущен: признак расчёта 7")), std::string::npos) << d.log();
}

TEST(NonFiscalReports, CurrentShiftReportCountsTheShiftsReceiptsAndCorrections) {
  ReportDrive d;
  d.register_drive();
  testing::SaleGenerator sales(11, 4);
  d.form_shifts(1, 5, sales);  // a closed shift before: its receipts are not counted
  d.form_shifts(1, 0, sales, true);
  d.tape.clear();
  ASSERT_EQ(print_current_shift_report(d.archive, d.identity(), kReportTime), rc::Ok);
  EXPECT_TRUE(
      in_order(d.tape, {count_line("СМЕНА", 2), count_line("Приход", 0), tape_pair(cp("СУММА"), "0.00")}));

  std::uint64_t sums[4] = {};
  std::uint32_t counts[4] = {};
  for (int k = 0; k < 25; ++k) {
    const testing::Sale s = sales.next();
    ASSERT_EQ(testing::form_sale(d.doc, s, at(17, 11)), rc::Ok);
    sums[s.operation - 1] += s.total();
    counts[s.operation - 1] += 1;
  }
  d.tape.clear();
  ASSERT_EQ(print_current_shift_report(d.archive, d.identity(), kReportTime), rc::Ok);
  const char* names[4] = {"Приход", "Возврат прихода", "Расход", "Возврат расхода"};
  std::vector<std::string> lines = {count_line("СМЕНА", 2)};
  for (int o = 0; o < 4; ++o) {
    lines.push_back(count_line(names[o], counts[o]));
    lines.push_back(tape_pair(cp("СУММА"), testing::money(sums[o])));
  }
  EXPECT_TRUE(in_order(d.tape, lines));
  EXPECT_EQ(count_text(d.tape, kFooter), 1u);
}

TEST(NonFiscalReports, TheBarMovesForwardToTheEndAndTheStopEndsTheWalk) {
  ReportDrive d;
  d.register_drive();
  testing::SaleGenerator sales(5);
  d.form_shifts(2, 20, sales);
  std::vector<int> bar;
  std::atomic<bool> stop{false};
  JobProgress job;
  job.progress = [&](int percent) { bar.push_back(percent); };
  job.stop = &stop;
  ASSERT_EQ(d.report(ShiftReportKind::Cashiers, 1, 2, false, job), rc::Ok);
  ASSERT_FALSE(bar.empty());
  EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
  EXPECT_EQ(bar.back(), 100);

  // Stopped once the search is done: the walk ends before its next document.
  bar.clear();
  job.progress = [&](int percent) {
    if (percent >= 20) stop = true;
  };
  EXPECT_EQ(d.report(ShiftReportKind::Goods, 1, 2, false, job), kJobStopped);
  // The drive answers at once: no document was left half read.
  FnStatus status;
  EXPECT_EQ(ReqStatus(d.link, status), rc::Ok);
}

// Another thread reading documents of its own (as the exchange thread reads messages) while a
// report runs: it gets the drive only between shifts, never between a receipt's 45h and its
// elements, so the report prints what it prints alone.
TEST(NonFiscalReports, AnotherThreadReadingTheArchiveCannotCutIntoAReceipt) {
  ReportDrive d;
  d.register_drive();
  testing::SaleGenerator sales(17, 10);
  d.form_shifts(4, 40, sales);
  ASSERT_EQ(d.report(ShiftReportKind::Full, 1, 4, false), rc::Ok);
  const std::vector<std::string> alone = d.tape.raw;

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread other([&] {
    while (!done) {
      DriveLock lock(d.link.mutex());
      DocRoot root;
      if (GetReqDocRootTLV(d.link, 1, root) != rc::Ok) continue;
      std::uint8_t element[kTlvBlockMax];
      std::size_t length = 0;
      while (GetReqDocNextTLV(d.link, d.quiet, element, sizeof element, length) == rc::Ok) {
      }
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();
  const ResultCode r = d.report(ShiftReportKind::Full, 1, 4, false);
  done = true;
  other.join();
  ASSERT_EQ(r, rc::Ok);
  EXPECT_EQ(d.tape.raw, alone);
}

}  // namespace
}  // namespace fnstand

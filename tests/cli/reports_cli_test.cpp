// The shift reports and the status screen pressed from fnstand-cli against fnsim on a pty: two
// shifts of a few hundred receipts formed over the same pty through the real serial code, the
// reports' lines compared with totals computed from the drive's state files, and the status
// screen's figures with what `fnstand-cli query` reads.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "base/file_io.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "link/serial_link.h"
#include "sim/state_file.h"
#include "support/cli_run.h"
#include "support/report_archive.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;
using testing::today_at;

// Swallows the log of the link and the document calls that SetUpTestSuite makes in this process;
// the CLI runs write their own output, which the tests read.
class Quiet final : public TextOut {
 public:
  void write(std::string_view) override {}
  bool enabled() const override { return false; }
};

// The printout of a run as cp1251 lines without their trailing spaces.
std::vector<std::string> tape_of(const CliRun& run) {
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    std::string cp = cp1251_from_utf8(line);
    while (!cp.empty() && cp.back() == ' ') cp.pop_back();
    lines.push_back(cp);
  }
  return lines;
}

::testing::AssertionResult in_order(const std::vector<std::string>& tape,
                                    const std::vector<std::string>& expected) {
  // Other lines may stand between the expected ones, but each search starts after the last match,
  // so one tape line never serves two expected lines: A, B, A is not found in a tape of A, B. This
  // matters because the totals of two shifts can hold equal lines.
  std::size_t from = 0;
  for (std::string line : expected) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::size_t i = from;
    while (i < tape.size() && tape[i] != line) ++i;
    if (i == tape.size())
      return ::testing::AssertionFailure() << "no line \"" << utf8_from_cp1251(line) << "\"";
    from = i + 1;
  }
  return ::testing::AssertionSuccess();
}

// Whitespace runs as one space.
std::string squeezed(const std::string& text) {
  // Lets a label and its value be searched as one string whatever the column padding; line breaks
  // are whitespace too, so a value on the next line is also joined to its label.
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The drive is filled once for the suite, and state_ is a copy of its state taken after the last
// document. Tests here may only read: a new document would leave state_ and the expected queue
// length out of step with the drive.
class ReportsCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("cli-reports");
    fnsim_ = new testing::FnsimProcess();
    ASSERT_TRUE(fnsim_->start(dir_->file("drive.state"), dir_->file("link")));
    Quiet quiet;
    DriveLink link{quiet};
    SerialLinkConfig config;
    config.port = fnsim_->link();
    config.scan.extraPaths = {fnsim_->link()};
    link.setLink(makeFnLink(TransportKind::Serial, quiet, real_clock(), config));
    ASSERT_EQ(link.open(), rc::Ok);
    DocumentContext doc{link, quiet};
    DocumentSign sign;
    // The document times only go forward: registration at 9:00, the first shift from 9:10 to 9:50,
    // the second from 10:10 with its receipts at 10:20.
    RegistrationEnd end = testing::registration_end(today_at(9, 0));
    end.extra_mode = 0x10;  // marked goods: the screen shows the ISM queue too
    ASSERT_EQ(RegisterFiscalA2(
                  doc, 0, 4, end, [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
              rc::Ok);
    // One generator serves both shifts, so the second shift continues its sequence instead of
    // repeating the receipts of the first.
    testing::SaleGenerator sales(4242, 30);
    for (int k = 0; k < 2; ++k) {
      ShiftReport shift;
      ASSERT_EQ(
          OpenShift(doc, today_at(static_cast<std::uint8_t>(9 + k), 10), testing::shift_open_tlv, shift),
          rc::Ok);
      for (int j = 0; j < 150; ++j)
        ASSERT_EQ(testing::form_sale(doc, sales.next(), today_at(static_cast<std::uint8_t>(9 + k), 20)),
                  rc::Ok);
      // Only the first shift is closed. The second stays open, so the reports also cover an open
      // shift and the status screen has 2 as its current one.
      if (k == 0) {
        ASSERT_EQ(CloseShift(doc, today_at(9, 50), testing::cashier_tlv, shift), rc::Ok);
      }
    }
    // The CLI runs of the tests open the same pty, so this client has to let go of it first.
    link.close();
    // The running drive keeps its changes in the journal beside the snapshot: read copies of
    // both, so nothing of the drive's own files is touched while it serves.
    sim::MemoryMedium copy;
    std::string bytes, error;
    ASSERT_EQ(read_regular_file(dir_->file("drive.state"), bytes, 1u << 30, error), FileRead::Ok) << error;
    copy.has_snapshot = true;
    copy.snapshot.assign(bytes.begin(), bytes.end());
    // A journal that cannot be read is not a failure here: has_journal is then left as it was and
    // the snapshot is loaded by itself.
    if (read_regular_file(dir_->file("drive.state.journal"), bytes, 1u << 30, error) == FileRead::Ok) {
      copy.has_journal = true;
      copy.journal.assign(bytes.begin(), bytes.end());
    }
    sim::StateStore store(copy);
    ASSERT_EQ(store.load(*state_, error), sim::LoadResult::Loaded) << error;
  }
  // The simulator goes first, since its state files and link lie in the folder that dir_ stands
  // for.
  static void TearDownTestSuite() {
    delete fnsim_;
    delete dir_;
    fnsim_ = nullptr;
    dir_ = nullptr;
  }

  // The shared options lead each command line, queries included, so args may go on with more --set
  // pairs or start with the command.
  static CliRun run(std::vector<std::string> args) {
    // Nothing is sent to an OFD: the queue stays as the documents left it.
    args.insert(args.begin(), {"--port", fnsim_->link(), "--quiet", "--set", "CheckBoxConnectOFD=0", "--set",
                               "CheckBoxConnectISM=0"});
    return cli(args, false, dir_->file(""));
  }
  // count is a number of shifts, not the last shift: "2", "1" asks for shift 2 alone. The width is
  // fixed because tape lines are compared whole, padding between label and value included.
  static CliRun report(const char* button, const char* first, const char* count, const char* summary) {
    return run({"--set", "CSpinEditWidth=40", "--set", std::string("EditFirstShift=") + first, "--set",
                std::string("EditShiftCount=") + count, "--set", std::string("ComboBoxReportType=") + summary,
                "press", button});
  }

  static testing::TempDir* dir_;
  static testing::FnsimProcess* fnsim_;
  static sim::DriveState* state_;
};
testing::TempDir* ReportsCli::dir_ = nullptr;
testing::FnsimProcess* ReportsCli::fnsim_ = nullptr;
// Allocated ahead of the suite's set-up, because load() fills an existing object.
sim::DriveState* ReportsCli::state_ = new sim::DriveState();

TEST_F(ReportsCli, ShiftReportsEqualTheDocumentsTotals) {
  const auto shifts = testing::expected_shifts(state_->documents);
  ASSERT_EQ(shifts.size(), 2u);
  // 2 * 150 receipts: proves that the copied state holds the whole run before totals are drawn
  // from it.
  ASSERT_EQ(shifts[0].receipts + shifts[1].receipts, 300u);

  const CliRun full = report("ButtonFullShiftReportClick", "1", "2", "0");
  ASSERT_EQ(full.status, 0) << full.err;
  std::vector<std::string> lines;
  for (const testing::ExpectedShift& s : shifts) {
    // The heading with the shift number comes before its totals, so in_order accepts the second
    // shift's totals only after the second heading.
    lines.push_back(testing::tape_pair(cp1251_from_utf8("СМЕНА"), std::to_string(s.number)));
    const auto totals = testing::totals_lines(s.totals);
    lines.insert(lines.end(), totals.begin(), totals.end());
  }
  EXPECT_TRUE(in_order(tape_of(full), lines)) << full.out;

  const CliRun goods = report("ButtonGoodsShiftReportClick", "1", "2", "1");
  ASSERT_EQ(goods.status, 0) << goods.err;
  // Report type 1 is compared with both shifts merged, where the full report above, with type 0,
  // is compared shift by shift.
  const testing::ExpectedShift all = testing::summary_of(state_->documents, 1, 2);
  EXPECT_TRUE(in_order(tape_of(goods), testing::goods_lines(all.goods))) << goods.out;

  const CliRun cashiers = report("ButtonCashierShiftReportClick", "2", "1", "0");
  ASSERT_EQ(cashiers.status, 0) << cashiers.err;
  // Each cashier's block is searched from the top of the tape, so the order in which the cashiers
  // are printed does not matter.
  for (const auto& [name, totals] : shifts[1].cashiers) {
    std::vector<std::string> block = {testing::cashier_line(name)};
    const auto t = testing::totals_lines(totals);
    block.insert(block.end(), t.begin(), t.end());
    EXPECT_TRUE(in_order(tape_of(cashiers), block)) << utf8_from_cp1251(name) << "\n" << cashiers.out;
  }
}

// "Cтатус" shows what the drive's own queries read: factory number, phase, shift, the queues.
TEST_F(ReportsCli, StatusShowsWhatTheQueriesRead) {
  const CliRun status = run({"--set", "CSpinEditWidth=40", "press", "ButtonStatusClick"});
  ASSERT_EQ(status.status, 0) << status.err;
  const std::string screen = squeezed(status.out);

  const CliRun q30 = run({"query", "30h"});
  const CliRun q10 = run({"query", "10h"});
  const CliRun q20 = run({"query", "20h"});
  const CliRun qBA = run({"query", "BAh"});
  ASSERT_EQ(qBA.status, 0) << qBA.err;
  ASSERT_EQ(q30.status, 0) << q30.err;
  ASSERT_EQ(q10.status, 0) << q10.err;
  ASSERT_EQ(q20.status, 0) << q20.err;
  std::smatch m;
  // The squeezed texts need names of their own: the match object points into the string it
  // searched, so that string has to outlive it.
  const std::string s30 = squeezed(q30.out), s10 = squeezed(q10.out), s20 = squeezed(q20.out);
  ASSERT_TRUE(std::regex_search(s30, m, std::regex("Номер ФН: (\\d{16})")));
  const std::string factory = m[1];
  ASSERT_TRUE(std::regex_search(s30, m, std::regex("состояние ФН: 0x([0-9A-Fa-f]{2})")));
  // The query prints the phase in hexadecimal and the screen in decimal, so it is turned into a
  // number first: "03" becomes 3.
  const unsigned phase = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
  ASSERT_TRUE(std::regex_search(s10, m, std::regex("Текущий номер смены: (\\d+)")));
  const std::string shift = m[1];
  ASSERT_TRUE(std::regex_search(s20, m, std::regex("Количество сообщений для передачи в ОФД (\\d+)")));
  const std::string queue = m[1];
  const std::string sBA = squeezed(qBA.out);
  ASSERT_TRUE(std::regex_search(sBA, m, std::regex("Количество уведомлений в очереди: (\\d+)")));
  const std::string notifications = m[1];

  // Fixed figures come first, so the screen and the queries cannot pass by agreeing on a wrong
  // value. The queue is 1 registration + 2 shift openings + 300 receipts + 1 closing = 304.
  EXPECT_EQ(factory, "9999000000000001");
  EXPECT_EQ(phase, 3u);
  EXPECT_EQ(shift, "2");
  EXPECT_EQ(queue, "304");  // every document, none sent
  EXPECT_NE(screen.find("Номер ФН " + factory), std::string::npos) << status.out;
  EXPECT_NE(screen.find("Состояние фазы жизни " + std::to_string(phase)), std::string::npos) << status.out;
  EXPECT_NE(screen.find("Текущая смена " + shift), std::string::npos) << status.out;
  EXPECT_NE(screen.find("Количество сообщений для передачи в ОФД: " + queue), std::string::npos)
      << status.out;
}

}  // namespace
}  // namespace fnstand

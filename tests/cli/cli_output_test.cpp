// Where fnstand-cli writes: each subcommand's result on stdout, its log on stderr, every line
// whole where both reach one terminal, and --quiet leaving the frame traces out of the log.
// Against fnsim over a pty, with a registration, a shift and a receipt in its archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "support/cli_run.h"
#include "support/sample_sequences.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;
using testing::today_at;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the frame traces that --quiet drops.
bool isFrameLine(const std::string& line) {
  for (const char* start : {"Fisk Cmd: ", "MsgSend mst ", "In [", "wait read ", "MsgResponse mst ", "Out ["})
    if (line.rfind(start, 0) == 0) return true;
  // The continuation rows of a long dump.
  return line.size() > 8 && line.find_first_not_of(' ') >= 7 && line.find_first_not_of(' ') <= 9 &&
         line.find_first_not_of(" 0123456789abcdef") == std::string::npos;
}

class CliOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    drive = new testing::PtyDrive("cli-output");
    ASSERT_TRUE(drive->start());
    DocumentContext ctx{drive->link, drive->log};
    ASSERT_EQ(testing::register_sample_drive(ctx), rc::Ok) << drive->log.text();
    ASSERT_EQ(testing::open_sample_shift(ctx), rc::Ok);
    ReceiptDocument receipt;
    ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
    ASSERT_EQ(AddReceiptData(receipt, [](TlvWriter& w) { return testing::item_tlv(w, 1, 10000); }), rc::Ok);
    ReceiptReport report;
    ASSERT_EQ(testing::close_cash_receipt(ctx, receipt, 10000, report), rc::Ok);
    // The port is exclusive: the command line gets it once the test lets go.
    drive->link.close();
  }
  static void TearDownTestSuite() {
    delete drive;
    drive = nullptr;
  }
  static CliRun run(std::vector<std::string> args, bool oneStream = false, const std::string& dir = "") {
    args.insert(args.begin(), {"--port", drive->sim().link()});
    return cli(args, oneStream, dir);
  }

  static testing::PtyDrive* drive;
};

testing::PtyDrive* CliOutput::drive = nullptr;

struct StreamRow {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* result;   // a line of stdout
  const char* logLine;  // a line of stderr that is not a frame trace
  bool frames;          // the log has frame traces
};

const StreamRow kStreamRows[] = {
    {"query", {"query", "31h"}, 0, "Заводской номер ФН: 9999000000000001", nullptr, true},
    {"doc", {"doc", "3"}, 0, "          Кассовый чек", "-----BTD_GetReqDocTLV-----", true},
    {"missing doc", {"doc", "9"}, 1, "Документ c ФД 9 не найден!", "-----BTD_GetReqDocTLV-----", true},
    {"regreport", {"regreport", "1"}, 0, "      Отчёт о регистрации", "-----BTD_PrnReportFisk-----", true},
    {"read-message", {"read-message"}, 0, "Заголовок сообщения:", nullptr, true},
    // A later --port wins: no drive there, only the report.
    {"no drive",
     {"--port", "/nonexistent/tty", "query", "30h"},
     1,
     nullptr,
     "Error 450  ФН НЕИСПРАВЕН",
     false},
};

TEST_F(CliOutput, TheResultOnStdoutTheLogOnStderrAndQuietDropsOnlyTheFrames) {
  for (const StreamRow& row : kStreamRows) {
    SCOPED_TRACE(row.name);
    const CliRun plain = run(row.args);
    EXPECT_EQ(plain.status, row.status) << plain.err;
    const std::vector<std::string> out = linesOf(plain.out), err = linesOf(plain.err);
    for (const std::string& line : out) EXPECT_FALSE(isFrameLine(line)) << "on stdout: " << line;
    if (row.result) {
      EXPECT_NE(std::find(out.begin(), out.end(), row.result), out.end()) << plain.out;
    }
    EXPECT_EQ(std::find(err.begin(), err.end(), "wait read ") != err.end(), row.frames) << plain.err;
    if (row.logLine) {
      EXPECT_NE(std::find(err.begin(), err.end(), row.logLine), err.end()) << plain.err;
    }

    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "--quiet");
    const CliRun quiet = run(args);
    EXPECT_EQ(quiet.status, row.status);
    EXPECT_EQ(quiet.out, plain.out);
    // Every other line of the log stays, in its order.
    std::vector<std::string> kept;
    for (const std::string& line : err)
      if (!isFrameLine(line)) kept.push_back(line);
    EXPECT_EQ(linesOf(quiet.err), kept) << quiet.err;
  }
}

TEST_F(CliOutput, RawPrintsItsFramesAsTheResultEvenWhenQuiet) {
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args = {"raw", "30h"};
    if (quiet) args.insert(args.begin(), "--quiet");
    const CliRun raw = run(args);
    EXPECT_EQ(raw.status, 0);
    EXPECT_EQ(
        raw.out.rfind("Fisk Cmd: ------------------------ Req Status\nMsgSend mst 4 len 1 cmd 30 \n", 0), 0u)
        << raw.out;
    EXPECT_EQ(raw.err, "");
  }
}

TEST_F(CliOutput, LinesStayWholeWhereBothStreamsShareOnePipe) {
  // The same commands again with stdout and stderr on one pipe: every line of it is a whole
  // line of one of the streams, none a piece of one joined to a piece of the other.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"doc", "3"}, {"regreport", "1"}, {"query", "30h"}}) {
    SCOPED_TRACE(args[0]);
    const CliRun apart = run(args);
    const CliRun together = run(args, true);
    ASSERT_EQ(together.status, apart.status);
    std::multiset<std::string> expected;
    for (const std::string& line : linesOf(apart.out)) expected.insert(line);
    for (const std::string& line : linesOf(apart.err)) expected.insert(line);
    std::multiset<std::string> got;
    for (const std::string& line : linesOf(together.out)) got.insert(line);
    EXPECT_EQ(got, expected) << together.out;
  }
}

// doc N and the window's button that reads documents by number, pressed with its range set to N,
// connect the same way and print the same panes: the printout, then the TLV trace. Only pane
// text reaches stdout; the log on stderr is whole lines, also where both share one pipe.
TEST_F(CliOutput, DocPrintsWhatTheWindowsDocumentButtonPrints) {
  testing::TempDir dir("cli-output-press");  // press keeps its settings file in its folder
  for (const char* number : {"1", "3"}) {
    SCOPED_TRACE(number);
    const CliRun doc = run({"doc", number});
    const std::string n(number);
    const CliRun press =
        run({"--set", "EditDocFirst=" + n, "--set", "EditDocLast=" + n, "press", "ButtonDocsBufferClick"},
            false, dir.file(""));
    ASSERT_EQ(doc.status, 0) << doc.err;
    ASSERT_EQ(press.status, 0) << press.err;
    EXPECT_NE(doc.out.find("tag ["), std::string::npos) << doc.out;
    EXPECT_EQ(doc.out, press.out);
    for (const CliRun* r : {&doc, &press}) {
      for (const std::string& line : linesOf(r->out))
        EXPECT_FALSE(isFrameLine(line)) << "on stdout: " << line;
      // The connection's log went to stderr, not among the pane lines.
      EXPECT_NE(r->err.find("-----BTD_Init-----\n"), std::string::npos) << r->err;
      EXPECT_EQ(r->out.find("BTD_"), std::string::npos) << r->out;
      ASSERT_FALSE(r->err.empty());
      EXPECT_EQ(r->err.back(), '\n');
    }
    const CliRun together = run({"doc", number}, true);
    std::multiset<std::string> expected, got;
    for (const std::string& line : linesOf(doc.out)) expected.insert(line);
    for (const std::string& line : linesOf(doc.err)) expected.insert(line);
    for (const std::string& line : linesOf(together.out)) got.insert(line);
    EXPECT_EQ(got, expected);
  }
}

// The page box of a PDF file's first page, in points: {width, height}; {0, 0} when the file is
// no PDF (header, trailer and a media box are all needed).
std::pair<double, double> pdfPageSize(const std::string& pdf) {
  if (pdf.rfind("%PDF-1.", 0) != 0) return {0, 0};
  const std::size_t eof = pdf.rfind("%%EOF");
  if (eof == std::string::npos || pdf.size() - eof > 8) return {0, 0};
  const std::size_t box = pdf.find("/MediaBox [");
  if (box == std::string::npos) return {0, 0};
  std::istringstream in(pdf.substr(box + 11, 64));
  double x0 = -1, y0 = -1, x1 = 0, y1 = 0;
  in >> x0 >> y0 >> x1 >> y1;
  if (!in || x0 != 0 || y0 != 0) return {0, 0};
  return {x1, y1};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The receipt as a PDF one tape wide (1.5 mm a character and 4 mm margins: 56 mm at 32), from
// doc --pdf and from the print pane's "PDF" button, with the QR code's text where the terminal
// shows the code. An existing file is replaced whole; a folder is refused.
TEST_F(CliOutput, DocWritesTheReceiptAsPdfOfTheTapeWidth) {
#ifndef FNSTAND_TAPE_PDF
  GTEST_SKIP() << "built without Qt: doc --pdf is not available";
#endif
  testing::TempDir dir("cli-output-pdf");
  auto points = [](int width) { return (width * 1.5 + 8) * 72 / 25.4; };
  for (int width : {32, 40}) {
    SCOPED_TRACE(width);
    const std::string path = dir.file("receipt-" + std::to_string(width) + ".pdf");
    std::ofstream(path) << "an older, longer file that the PDF replaces entirely..........";
    const CliRun doc = run({"doc", "--width", std::to_string(width), "--pdf", path, "3"});
    ASSERT_EQ(doc.status, 0) << doc.err;
    EXPECT_NE(doc.out.find("&s=100.00&fn=9999000000000001&i=3&fp="), std::string::npos) << doc.out;
    EXPECT_NE(doc.out.find("&n=1\n"), std::string::npos) << doc.out;
    const auto [w, h] = pdfPageSize(readFile(path));
    EXPECT_NEAR(w, points(width), 0.5);
    EXPECT_GT(h, w);  // a tape, not a sheet
  }
  const std::string pressed = dir.file("pressed.pdf");
  const CliRun press = run({"--set", "EditDocFirst=3", "--set", "EditDocLast=3", "--file", pressed, "press",
                            "ButtonDocsBufferClick", "ButtonPdfPrinterClick"},
                           false, dir.file(""));
  ASSERT_EQ(press.status, 0) << press.err;
  EXPECT_NEAR(pdfPageSize(readFile(pressed)).first, points(32), 0.5);

  const CliRun folder = run({"doc", "--pdf", dir.file(""), "3"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("cannot write"), std::string::npos) << folder.err;
}

// --capture writes every frame of the run; trace prints them as the log showed them, line for
// line. A capture never replaces a file.
TEST_F(CliOutput, CaptureTracesTheFramesAsTheLogShowedThem) {
  testing::TempDir dir("cli-output-capture");
  const std::string path = dir.file("doc.pcapng");
  const CliRun doc = run({"--capture", path, "doc", "3"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  std::vector<std::string> logged;
  // The command headings ("Fisk Cmd: ... Req Status") are the log's, not the frames'.
  for (const std::string& line : linesOf(doc.err))
    if (isFrameLine(line) && line.rfind("Fisk Cmd: ", 0) != 0) logged.push_back(line);
  ASSERT_GT(logged.size(), 20u);
  const CliRun trace = cli({"trace", path});
  ASSERT_EQ(trace.status, 0) << trace.err;
  EXPECT_EQ(linesOf(trace.out), logged);

  const CliRun again = run({"--capture", path, "query", "31h"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("cannot create " + path), std::string::npos) << again.err;
  EXPECT_EQ(cli({"trace", path}).out, trace.out);
}

// The error history button from the command line: the listing is the log, so it goes to
// stderr, and the command the drive just refused is its newest entry.
TEST_F(CliOutput, PressListsTheDrivesErrorHistory) {
  testing::TempDir dir("cli-output-errors");
  const CliRun refused = run({"raw", "EE"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  const CliRun press = run({"--quiet", "press", "Запрос последних ошибок ФН"}, false, dir.file(""));
  ASSERT_EQ(press.status, 0) << press.err;
  EXPECT_EQ(press.out, "");
  const std::size_t list = press.err.find("Список последних ошибок:\n");
  ASSERT_NE(list, std::string::npos) << press.err;
  const std::size_t newest = press.err.rfind("Код команды:                ");
  ASSERT_NE(newest, std::string::npos) << press.err;
  const std::string command = "Код команды:                eeh\n";
  EXPECT_EQ(press.err.substr(newest, command.size()), command) << press.err;
}

}  // namespace
}  // namespace fnstand

/*
 * Checks how text written to an Output reaches its panes. A channel joins pieces into an open
 * line, holds closed lines as pending and hands them to its pane at flush, so the tests attach a
 * RecordingPane, write, flush and compare what arrived. Two tables pin the exact boundaries: when
 * a piece closes a line, and when a pane past its limit is emptied. The rest covers the switches
 * for logging, frames and trace target, the printed tape, clearing by hand and concurrent writers.
 */
#include "output/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"

namespace fnstand {
namespace {

using Lines = std::vector<std::string>;

struct LineCase {
  const char* name;
  // Each piece is one write call, and the split matters: a line feed closes the line only as the
  // last character of a piece.
  std::vector<std::string> pieces;
  Lines lines;       // entries in the pane after flush
  std::string rest;  // the line still being assembled
};

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

class LineRuleTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRuleTest, PiecesBecomeLines) {
  const LineCase& c = GetParam();
  Output out;
  RecordingPane log;
  out.setPanes(&log, nullptr, nullptr);
  for (const std::string& piece : c.pieces) out.log().write(piece);
  // Flush delivers closed lines only; the open one stays behind and is read through pendingLine.
  out.flush();
  EXPECT_EQ(log.lines(), c.lines);
  EXPECT_EQ(out.pendingLine(Channel::Log), c.rest);
}

// "Ж" is one cp1251 character: the 120-character rule counts bytes in memory, not UTF-8.
constexpr std::string_view kZhe = "Ж"_cpv;
// In UTF-8 the letter takes two bytes, so an unconverted literal fails here instead of filling the
// strings below with half a character.
static_assert(kZhe.size() == 1);
const std::string kCyr121(121, kZhe[0]);
const std::string kCyr120(120, kZhe[0]);

// A line already longer than 120 bytes is closed by the next piece, which still joins it: 120 +
// "b" waits with 121 bytes, while 121 + "b" closes at 122 without a line feed. If that piece ends
// in its own line feed, as in 121 + "c\n", the feed is removed and no extra empty line follows.
INSTANTIATE_TEST_SUITE_P(
    Output, LineRuleTest,
    ::testing::Values(
        LineCase{"request_header",
                 {"MsgSend ", "mst 4 ", "len 1 ", "cmd 30 \n"},
                 {"MsgSend mst 4 len 1 cmd 30 "},
                 ""},
        LineCase{"open_line_stays_pending", {"wait ", "read "}, {}, "wait read "},
        LineCase{"inner_line_feed_stays_in_entry", {"a\nb\n"}, {"a\nb"}, ""},
        LineCase{"piece_after_line_feed_starts_new_line", {"a\nb"}, {}, "a\nb"},
        LineCase{"empty_piece_changes_nothing", {"x", "", "\n"}, {"x"}, ""},
        LineCase{"lone_line_feed_is_empty_line", {"\n"}, {""}, ""},
        LineCase{"line_of_120_waits", {repeat('a', 120), "b"}, {}, repeat('a', 120) + "b"},
        LineCase{"line_past_120_closed_by_next_piece", {repeat('a', 121), "b"}, {repeat('a', 121) + "b"}, ""},
        LineCase{"long_piece_then_line_feed", {repeat('a', 121), "c\n", "d"}, {repeat('a', 121) + "c"}, "d"},
        LineCase{"cp1251_120_waits", {kCyr120, "b"}, {}, kCyr120 + "b"},
        LineCase{"cp1251_121_closed", {kCyr121, "b"}, {kCyr121 + "b"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Output, FormattedPiecesJoinIntoOneLine) {
  Output out;
  RecordingPane log;
  out.setPanes(&log, nullptr, nullptr);
  out.log().log("MsgSend ");
  out.log().log("mst %x ", 4);
  out.log().log("len %u ", 1u);
  EXPECT_TRUE(out.pending(Channel::Log).empty());
  out.log().log("cmd %x \n", 0x30);
  EXPECT_TRUE(log.lines().empty()) << "nothing reaches the pane before flush";
  out.flush();
  EXPECT_EQ(log.lines(), Lines{"MsgSend mst 4 len 1 cmd 30 "});
}

TEST(Output, DisabledLoggingDropsLogAndTlvButNotPrint) {
  Output out;
  RecordingPane log, tlv, print;
  out.setPanes(&log, &tlv, &print);
  out.setEnabled(false);
  out.log().log("one %d\n", 1);
  out.tlv().tlv("two\n");
  TextOut& asTextOut = out.log();
  EXPECT_FALSE(asTextOut.enabled());
  asTextOut.write("three\n");
  out.print().printLine("tape");
  out.flush();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(tlv.lines().empty());
  EXPECT_EQ(print.lines(), Lines{"tape"});

  // Lines written while logging was off were dropped, not held back, so only "four" arrives after
  // this.
  out.setEnabled(true);
  out.log().log("four\n");
  out.flush();
  EXPECT_EQ(log.lines(), Lines{"four"});
}

TEST(Output, FrameTraceOffKeepsEveryLineWriters) {
  Output out;
  RecordingPane log, tlv;
  out.setPanes(&log, &tlv, nullptr);
  TextOut& channel = out.log();
  EXPECT_TRUE(channel.traceFrames());
  out.setFrameTrace(false);
  // Only the frame writers ask; every line written still arrives.
  EXPECT_FALSE(channel.traceFrames());
  EXPECT_FALSE(static_cast<TextOut&>(out.tlv()).traceFrames());
  EXPECT_TRUE(channel.enabled());
  channel.write("kept\n");
  out.flush();
  EXPECT_EQ(log.lines(), Lines{"kept"});
  // Frame trace goes back on first, so the false below can come only from logging being off.
  out.setFrameTrace(true);
  out.setEnabled(false);  // logging off drops the frames with everything else
  EXPECT_FALSE(channel.traceFrames());
}

struct LimitCase {
  const char* name;
  Channel channel;
  bool keepLog;
  std::size_t before;  // lines already in the pane
  std::size_t added;   // entries flushed
  std::size_t after;   // lines in the pane afterwards
  std::size_t clears;
};

class PaneLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PaneLimitTest, PaneIsBounded) {
  const LimitCase& c = GetParam();
  Output out;
  RecordingPane pane;
  out.setKeepLog(c.keepLog);
  out.channel(c.channel).setPane(&pane);
  for (std::size_t i = 0; i < c.before; ++i) pane.appendLine("old");
  for (std::size_t i = 0; i < c.added; ++i) {
    // Print takes its entries through printLine; the cast to TextChannel is made for Log and Tlv
    // alone.
    if (c.channel == Channel::Print)
      out.print().printLine("new");
    else
      static_cast<TextChannel&>(out.channel(c.channel)).write("new\n");
  }
  out.flush();
  EXPECT_EQ(pane.lineCount(), c.after);
  EXPECT_EQ(pane.clears(), c.clears);
  // With nothing flushed the last line is still "old".
  if (c.added > 0) {
    EXPECT_EQ(pane.lines().back(), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Output, PaneLimitTest,
    ::testing::Values(
        LimitCase{"log_kept_grows_past_limit", Channel::Log, true, 10001, 5, 10006, 0},
        LimitCase{"log_not_kept_at_limit_is_not_emptied", Channel::Log, false, 10000, 1, 10001, 0},
        LimitCase{"log_not_kept_emptied_at_first_entry_past_limit", Channel::Log, false, 10000, 3, 2, 1},
        LimitCase{"tlv_follows_the_log_check_box", Channel::Tlv, false, 10001, 2, 2, 1},
        LimitCase{"tlv_kept", Channel::Tlv, true, 10001, 2, 10003, 0},
        LimitCase{"print_emptied_whatever_the_check_box", Channel::Print, true, 10001, 3, 3, 1},
        LimitCase{"print_checked_once_per_batch", Channel::Print, false, 9999, 5, 10004, 0},
        LimitCase{"print_without_entries_left_alone", Channel::Print, false, 10001, 0, 10001, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording pane that also counts every line it was handed.
class CountingPane final : public Pane {
 public:
  // The count runs on across clear, so it gives the lines ever handed over, not those now in the
  // pane.
  void appendLine(std::string_view line) override {
    inner_.appendLine(line);
    ++appended_;
  }
  void clear() override { inner_.clear(); }
  std::size_t lineCount() const override { return inner_.lineCount(); }
  const Lines& lines() const { return inner_.lines(); }
  std::size_t clears() const { return inner_.clears(); }
  std::size_t appended() const { return appended_; }

 private:
  RecordingPane inner_;
  std::size_t appended_ = 0;
};

// A burst between two flushes holds no more lines than the pane keeps, and the pane ends as it
// would have had every line been flushed on its own; a terminal still sees every line.
TEST(Output, BurstBetweenFlushesHoldsOnlyWhatThePaneKeeps) {
  struct Case {
    std::size_t before, burst;
    bool keepLog, showsEveryLine;
  };
  // When the log is not kept, a pane fills to 10001 lines and the next line empties it. From
  // empty, 25003 lines make two rounds of 10001 and leave 5001; 9990 + 20 is full after 11 and
  // leaves 9; 0 + 10001 just fits without a clear. The last case ends with 5004 lines after two
  // clears, with 25006 handed over.
  for (const Case c :
       {Case{0, 25003, false, false}, Case{9990, 20, false, false}, Case{4000, 10001, false, false},
        Case{0, 10001, false, false}, Case{0, 25003, true, false}, Case{3, 25003, false, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.before << " + " << c.burst << " keep " << c.keepLog << " every " << c.showsEveryLine);
    Output burst, single;
    CountingPane burstPane;
    RecordingPane singlePane;
    for (Output* out : {&burst, &single}) {
      out->setKeepLog(c.keepLog);
      out->setShowsEveryLine(c.showsEveryLine);
    }
    burst.setPanes(&burstPane, nullptr, nullptr);
    single.setPanes(&singlePane, nullptr, nullptr);
    for (std::size_t i = 0; i < c.before; ++i) {
      burstPane.appendLine("old");
      singlePane.appendLine("old");
    }
    std::size_t most = 0;
    for (std::size_t i = 0; i < c.burst; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      burst.log().write(line);
      single.log().write(line);
      // Flushing after every line makes this pane the reference that the burst must match.
      single.flush();
      if (i % 97 == 0) most = std::max(most, burst.pending(Channel::Log).size());
    }
    burst.flush();
    EXPECT_EQ(burstPane.lines(), singlePane.lines());
    if (c.showsEveryLine) {
      // Nothing was let go: the pane (a terminal) was handed every line, emptied as often.
      EXPECT_EQ(burstPane.appended(), c.before + c.burst);
      // Clears are compared only in this case, since a burst that let lines go need not empty its
      // pane as often.
      EXPECT_EQ(burstPane.clears(), singlePane.clears());
    } else if (!c.keepLog) {
      // One above the limit, because a pane is emptied only by a line that finds it already past
      // the limit.
      EXPECT_LE(most, Output::kPaneLimit + 1);
    }
    EXPECT_TRUE(burst.pending(Channel::Log).empty());
  }
}

// Emptying the channel by hand forgets that the flush was to empty the pane first.
TEST(Output, ClearAfterTrimmedBurstStartsAfresh) {
  Output out;
  RecordingPane pane;
  out.setKeepLog(false);
  out.setPanes(&pane, nullptr, nullptr);
  for (int i = 0; i < 10005; ++i) out.log().write("x\n");
  out.clear(Channel::Log);
  // Read after clear, so whatever that call did to the pane is not counted; the flush below must
  // add no clear of its own.
  const std::size_t clears = pane.clears();
  out.log().write("after\n");
  out.flush();
  EXPECT_EQ(pane.lines(), Lines{"after"});
  EXPECT_EQ(pane.clears(), clears);
}

TEST(Output, PrintDocumentFeedsPaperOnlyAfterPrintedLines) {
  Output out;
  RecordingPane print;
  out.setPanes(nullptr, nullptr, &print);
  EXPECT_EQ(out.print().beginDocument(), rc::Ok);
  EXPECT_EQ(out.print().endDocument(false), rc::Ok);
  out.flush();
  EXPECT_TRUE(print.lines().empty());
  out.print().printLine("ИТОГ"_cpv);
  out.print().endDocument(true);
  out.flush();
  // The extra parentheses keep the macro from splitting the braced list at its commas. The three
  // empty entries are the paper feed.
  EXPECT_EQ(print.lines(), (Lines{std::string("ИТОГ"_cpv), "", "", ""}));
}

// A receipt's QR code keeps its place among the tape lines and is told apart from any line.
TEST(Output, QrCodeTravelsAsItsOwnEntry) {
  Output out;
  RecordingPane print;
  out.setPanes(nullptr, nullptr, &print);
  out.print().printLine("ИТОГ"_cpv);
  out.print().printQr("t=20240315T1030&s=1.00");
  out.print().endDocument(true);
  out.flush();
  // One text line, the QR entry and three lines of feed make five; the assertion also guards the
  // indexing below.
  ASSERT_EQ(print.lines().size(), 5u);
  std::string_view payload;
  EXPECT_FALSE(qrPayload(print.lines()[0], payload));
  ASSERT_TRUE(qrPayload(print.lines()[1], payload));
  EXPECT_EQ(payload, "t=20240315T1030&s=1.00");
  EXPECT_FALSE(qrPayload(print.lines()[2], payload));
}

TEST(Output, ClearEmptiesPendingAndPaneButKeepsOpenLine) {
  Output out;
  RecordingPane log, tlv;
  out.setPanes(&log, &tlv, nullptr);
  out.log().write("shown\n");
  out.flush();
  out.log().write("pending\n");
  // This piece has no line feed, so it is not yet pending: clear drops "pending" but leaves "open
  // ", which "end" then completes.
  out.log().write("open ");
  out.tlv().write("tlv\n");
  out.clear(Channel::Log);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(out.pending(Channel::Log).empty());
  out.log().write("end\n");
  out.flush();
  EXPECT_EQ(log.lines(), Lines{"open end"});
  EXPECT_EQ(tlv.lines(), Lines{"tlv"}) << "clearing the log leaves the TLV channel alone";
}

TEST(Output, ChannelWithoutPaneKeepsItsLines) {
  Output out;
  out.log().write("a\n");
  // Without a pane, flush leaves the line pending, and the first flush after setPane delivers it.
  out.flush();
  EXPECT_EQ(out.pending(Channel::Log), Lines{"a"});
  RecordingPane log;
  out.log().setPane(&log);
  out.flush();
  EXPECT_EQ(log.lines(), Lines{"a"});
}

TEST(Output, TraceTargetSelectsChannel) {
  Output out;
  RecordingPane log, tlv;
  out.setPanes(&log, &tlv, nullptr);
  // Trace text goes to the log until another target is set; changing the target does not move text
  // already written.
  out.trace().write("to log\n");
  out.setTraceTarget(TraceTarget::Tlv);
  out.trace().write("to tlv\n");
  out.flush();
  EXPECT_EQ(log.lines(), Lines{"to log"});
  EXPECT_EQ(tlv.lines(), Lines{"to tlv"});
}

TEST(Output, TwoOutputsAreIndependent) {
  Output a, b;
  a.setEnabled(false);
  b.log().write("b\n");
  a.log().write("a\n");
  EXPECT_TRUE(a.pending(Channel::Log).empty());
  EXPECT_EQ(b.pending(Channel::Log), Lines{"b"});
}

// Each writer's pieces form whole lines of its own; no line is torn or lost.
TEST(Output, ConcurrentWritersKeepTheirLinesWhole) {
  Output out;
  RecordingPane log;
  out.setPanes(&log, nullptr, nullptr);
  constexpr int kLines = 2000;
  auto writer = [&](char tag) {
    for (int i = 0; i < kLines; ++i) {
      const std::string line(10, tag);
      out.log().write(line + "\n");
    }
  };
  std::thread t1(writer, 'x'), t2(writer, 'y');
  // These flushes run while the writers are still adding lines, so delivery and writing overlap.
  for (int i = 0; i < 50; ++i) out.flush();
  t1.join();
  t2.join();
  // Picks up what was written after the last flush in the loop. The 4000 lines stay below the
  // 10000 limit, so no emptying can disturb the count.
  out.flush();
  ASSERT_EQ(log.lineCount(), 2u * kLines);
  for (const std::string& line : log.lines())
    EXPECT_TRUE(line == std::string(10, 'x') || line == std::string(10, 'y')) << line;
}

}  // namespace
}  // namespace fnstand

/*
 * Drives WindowModel without a toolkit: tests press buttons and set fields by name, a ScriptedUi
 * answers the dialogs and records pages, boxes and the clipboard, and the checks read the model's
 * Context and Fields. A dialog's answer has to be scripted with choose before the press or set
 * that opens the dialog. The timers are called by hand: timer2 carries channel text to the panes,
 * and timer1 refreshes the clock and the server labels. The window size rule, the label function
 * and the finishing convention of operations are also checked directly.
 */
#include "app/window_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/scripted_ui.h"
#include "app/window_tables.h"
#include "app_support.h"
#include "base/cp1251.h"
#include "output/capture.h"
#include "queries/exchange_lines.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::FakeClock;
using testing::readBytes;
using testing::TempDir;

class Window : public ::testing::Test {
 protected:
  // The body runs after all members are built, so ui_ can be used here although it is declared
  // last. Every test therefore begins with the pages and labels that start has already set.
  Window() { model_.start(ui_, {"I2C", "USB"}); }
  Context& ctx() { return model_.context(); }
  Fields& fields() { return model_.fields(); }
  // Log lines through the channel and the one-second flush, as the window sees them.
  void logLines(std::initializer_list<const char*> lines) {
    // Passing the line as an argument of "%s" keeps a percent sign in it from being read as a
    // format. The newline closes the entry; without it the text stays an open line.
    for (const char* line : lines) ctx().output.log().log("%s\n", line);
    model_.timer2();
  }

  // Members are built in the order declared: model_ takes the clock and the folder, so both must
  // stay above it. The time zone is also set before the model exists, which keeps local dates and
  // times independent of the host.
  TempDir dir_;
  testing::ScopedTimeZone utc_{"UTC"};
  FakeClock clock_;
  WindowModel model_{clock_, dir_.path()};
  ScriptedUi ui_;
};

// The whole list is compared, so an extra page change or another order fails as well.
TEST_F(Window, StartSelectsTheFirstPages) {
  // The fraction box, loaded clear, shows the quantity notebook's "Штучный/Мерный" page first.
  EXPECT_EQ(ui_.pages(), (std::vector<std::string>{"PageControlQuant:0", "PageControlMain:0",
                                                   "PageControlOFD:0", "PageControlScreen:0"}));
  EXPECT_EQ(fields().items("ConfigComboBox"), (std::vector<std::string>{"I2C", "USB"}));
  EXPECT_EQ(fields().text("Label_pkt_err"), "---------------");
  EXPECT_EQ(ctx().tapeWidth, 32);
  EXPECT_TRUE(ctx().output.enabled());
  EXPECT_TRUE(ctx().output.keepLog());
}

// One save: the button pressed, the path given to the dialog, the file expected on disk, and the
// channel whose text must be in it. The name becomes the suffix of the test's name.
struct SaveCase {
  const char* name;
  const char* press;
  const char* chosen;  // relative to the folder
  const char* written;
  Channel channel;
};

// Deriving from Window gives each row its own folder, model and scripted answers.
class PaneSaveTest : public Window, public ::testing::WithParamInterface<SaveCase> {};

// The whole chosen path is kept on every page, and ".txt" is added only when missing.
TEST_P(PaneSaveTest, WritesWhereTheOperatorChose) {
  const SaveCase& c = GetParam();
  // The folder has to exist beforehand, because saving into a missing one fails with FileIo.
  std::filesystem::create_directory(dir_.file("logs"));
  // All three channels get different text in every row, so a button that saved another pane's text
  // would be caught.
  ctx().output.log().log("%s\n", "Лог"_cp);
  ctx().output.tlv().tlv("%s\n", "TLV"_cp);
  ctx().output.print().printLine("Чек"_cpv);
  // One call with two newlines makes two entries, "two" and "lines".
  ctx().output.log().log("two\nlines\n");
  model_.timer2();
  ui_.choose(dir_.file(c.chosen));
  ASSERT_EQ(model_.press(c.press, ui_), rc::Ok);
  ASSERT_EQ(ui_.dialogs().size(), 1u);
  EXPECT_TRUE(ui_.dialogs()[0].save);
  // The suggested name is "Log" for all three buttons, also for the TLV and print pages.
  EXPECT_EQ(ui_.dialogs()[0].defaultName, "Log");
  EXPECT_EQ(ui_.dialogs()[0].filter, ".txt|*.txt");
  // Each entry ends in CR LF in the file although the channel was given a bare newline. The
  // Cyrillic text is compared as the literal's own bytes, with no conversion to UTF-8.
  const std::string expected = c.channel == Channel::Log ? std::string("Лог"_cpv) + "\r\ntwo\r\nlines\r\n"
                               : c.channel == Channel::Tlv ? "TLV\r\n"
                                                           : std::string("Чек"_cpv) + "\r\n";
  EXPECT_EQ(readBytes(dir_.file(c.written)), expected);
  EXPECT_TRUE(ui_.boxes().empty());
}

// The extension test ignores case, so "doc.TXT" stays as it is. Another extension does not count:
// "tape.log" becomes "tape.log.txt" and is not renamed to "tape.txt".
INSTANTIATE_TEST_SUITE_P(
    Window, PaneSaveTest,
    ::testing::Values(
        SaveCase{"log_name_gets_txt", "ButtonSaveLogClick", "logs/Log", "logs/Log.txt", Channel::Log},
        SaveCase{"log_txt_kept_once", "ButtonSaveLogClick", "logs/a.txt", "logs/a.txt", Channel::Log},
        SaveCase{"tlv_keeps_folder", "ButtonSaveTLVClick", "logs/doc.TXT", "logs/doc.TXT", Channel::Tlv},
        SaveCase{"print_other_extension", "ButtonSavePrinterClick", "logs/tape.log", "logs/tape.log.txt",
                 Channel::Print},
        SaveCase{"print_txt_kept_once", "ButtonSavePrinterClick", "Log.txt", "Log.txt", Channel::Print}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST_F(Window, SaveCancelledOrFailed) {
  logLines({"x"});
  // No path stands for a cancelled dialog, which is a normal outcome: Ok and no box.
  ui_.choose(std::nullopt);
  EXPECT_EQ(model_.press("ButtonSaveLogClick", ui_), rc::Ok);
  EXPECT_TRUE(ui_.boxes().empty());
  // The save does not create the missing folder. The box names the path with ".txt" already added,
  // that is, the file really tried.
  ui_.choose(dir_.file("missing/Log"));
  EXPECT_EQ(model_.press("ButtonSaveLogClick", ui_), rc::FileIo);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].title, "Ошибка"_cpv);
  EXPECT_NE(ui_.boxes()[0].text.find("missing/Log.txt"), std::string::npos);

  // A file its owner made read-only keeps what it holds.
  testing::writeBytes(dir_.file("kept.txt"), "kept");
  // Mode 0444 takes away write permission for everyone. Root could still open such a file for
  // writing, so under root the refusal depends on the mode itself being looked at.
  ASSERT_EQ(::chmod(dir_.file("kept.txt").c_str(), 0444), 0);
  ui_.choose(dir_.file("kept.txt"));
  EXPECT_EQ(model_.press("ButtonSaveLogClick", ui_), rc::FileIo);
  // Boxes accumulate over the test: index 0 is the missing folder, index 1 the read-only file.
  ASSERT_EQ(ui_.boxes().size(), 2u);
  EXPECT_NE(ui_.boxes()[1].text.find("kept.txt is read-only"), std::string::npos) << ui_.boxes()[1].text;
  EXPECT_EQ(readBytes(dir_.file("kept.txt")), "kept");
}

// "Опции": the capture box asks for a new file and captures until it is cleared; a cancelled
// dialog or a file that exists leaves it clear (an existing file is never replaced).
TEST_F(Window, CaptureBoxNamesANewFileAndStopsWhenCleared) {
  ui_.choose(std::nullopt);
  // Cancelling returns Ok, yet the field asked to be "1" reads clear afterwards: the box follows
  // the capture, not the click.
  EXPECT_EQ(model_.set("CheckBoxCapture", "1", ui_), rc::Ok);
  EXPECT_FALSE(ctx().capturing());
  EXPECT_FALSE(model_.fields().checked("CheckBoxCapture"));

  ui_.choose(dir_.file("frames"));
  EXPECT_EQ(model_.set("CheckBoxCapture", "1", ui_), rc::Ok);
  EXPECT_TRUE(ctx().capturing());
  EXPECT_TRUE(model_.fields().checked("CheckBoxCapture"));
  // Read while the capture is still running, so the file's header must be on disk as soon as the
  // capture starts. The bytes are kept to compare with at the end.
  const std::string head = readBytes(dir_.file("frames.pcapng"));
  EXPECT_TRUE(looksLikeCapture(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  // Clearing the box opens no dialog, so no answer is scripted for it.
  EXPECT_EQ(model_.set("CheckBoxCapture", "0", ui_), rc::Ok);
  EXPECT_FALSE(ctx().capturing());

  // This is the file the first capture made from "frames" plus ".pcapng". Choosing it again must
  // fail and leave its bytes equal to head.
  ui_.choose(dir_.file("frames.pcapng"));
  EXPECT_EQ(model_.set("CheckBoxCapture", "1", ui_), rc::FileIo);
  EXPECT_FALSE(ctx().capturing());
  EXPECT_FALSE(model_.fields().checked("CheckBoxCapture"));
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_NE(ui_.boxes()[0].text.find("frames.pcapng"), std::string::npos);
  EXPECT_EQ(readBytes(dir_.file("frames.pcapng")), head);
}

// A front end without Qt has neither printers nor a PDF writer, and says so.
TEST_F(Window, PrintAndPdfWithoutAToolkit) {
  EXPECT_EQ(model_.press("ButtonPrintPrinterClick", ui_), rc::NoPrintDevice);
  EXPECT_EQ(model_.press("ButtonPdfPrinterClick", ui_), rc::NoPrintDevice);
  // Each of the two presses puts up its own box, in the order pressed.
  ASSERT_EQ(ui_.boxes().size(), 2u);
  EXPECT_EQ(ui_.boxes()[0].text, "Печать недоступна"_cpv);
  EXPECT_EQ(ui_.boxes()[1].title, "Ошибка"_cpv);
}

// Copying takes finished entries only, joined with a bare newline, unlike the CR LF of a saved
// file. Clearing empties the pane and the entries still waiting for the flush, but not the line
// still being written.
TEST_F(Window, CopyAndClear) {
  logLines({"one", "two"});
  ctx().output.log().log("open line");
  ASSERT_EQ(model_.press("ButtonCopyLogClick", ui_), rc::Ok);
  EXPECT_EQ(ui_.clipboard(), "one\ntwo\n");
  ctx().output.log().log("%s", "\n");  // closes the open line: an entry not yet flushed
  ctx().output.log().log("partial");
  ASSERT_EQ(model_.press("ButtonClearLogClick", ui_), rc::Ok);
  EXPECT_TRUE(ctx().logPane.entries().empty());
  EXPECT_TRUE(ctx().output.pending(Channel::Log).empty());
  // "open line" was closed and went with the clearing; "partial" has no newline yet, so it
  // survives and later text can complete it.
  EXPECT_EQ(ctx().output.pendingLine(Channel::Log), "partial");
}

TEST_F(Window, OutputSwitchesAndTapeWidth) {
  ASSERT_EQ(model_.set("CheckBoxLog", "0", ui_), rc::Ok);
  // Lines logged while the switch is off are dropped, not held back: after switching on, the pane
  // holds "shown" alone.
  logLines({"hidden"});
  // The log switch does not affect the print channel.
  ctx().output.print().printLine("tape");
  model_.timer2();
  EXPECT_TRUE(ctx().logPane.entries().empty());
  EXPECT_EQ(ctx().printPane.entries(), std::vector<std::string>{"tape"});
  ASSERT_EQ(model_.set("CheckBoxLog", "1", ui_), rc::Ok);
  logLines({"shown"});
  EXPECT_EQ(ctx().logPane.entries(), std::vector<std::string>{"shown"});

  ASSERT_EQ(model_.set("CheckBoxNoClearLog", "0", ui_), rc::Ok);
  EXPECT_FALSE(ctx().output.keepLog());

  ASSERT_EQ(model_.set("CSpinEditWidth", "40", ui_), rc::Ok);
  EXPECT_EQ(ctx().tapeWidth, 40);
  // 40 is the upper limit: set refuses 41 and the earlier width stays in force.
  EXPECT_EQ(model_.set("CSpinEditWidth", "41", ui_), rc::BadArgument);
  EXPECT_EQ(ctx().tapeWidth, 40);
  // A front end whose widget clamps by itself reports the edit afterwards.
  ASSERT_EQ(fields().setValue("CSpinEditWidth", 10), rc::Ok);
  // This path adjusts the value where set would refuse it: 10 lies below the range, and the tape
  // width ends up as 16.
  ASSERT_EQ(model_.edited("CSpinEditWidth", ui_), rc::Ok);
  EXPECT_EQ(ctx().tapeWidth, 16);
}

TEST_F(Window, PressByNameOrCaption) {
  EXPECT_EQ(model_.press("NoSuchButtonClick", ui_), rc::BadArgument);
  // A caption shared by several buttons is refused, since picking one of them could clear the
  // wrong page.
  EXPECT_EQ(model_.press("Очистить"_cpv, ui_), rc::BadArgument);  // on all three pages
  EXPECT_EQ(model_.handlers().byCaption("Очистить"_cpv).size(), 3u);
  EXPECT_EQ(model_.press("", ui_), rc::BadArgument);
  // Picking a date gives the virtual clock an offset from the workstation's date, so the press
  // below has something to undo.
  ASSERT_EQ(model_.set("DatePicker", "01.01.2030", ui_), rc::Ok);
  EXPECT_NE(ctx().virtualClock.dateOffset(), 0);
  EXPECT_EQ(model_.press("Время с ПК"_cpv, ui_), rc::Ok);
  EXPECT_EQ(ctx().virtualClock.dateOffset(), 0);
  EXPECT_EQ(fields().value("DatePicker"), ctx().virtualClock.workstation().date);
  // The button's objectName names it too.
  ASSERT_EQ(model_.set("DatePicker", "01.01.2030", ui_), rc::Ok);
  // The date was set again just before; otherwise the offset would still be zero from the previous
  // press and this check would prove nothing.
  EXPECT_EQ(model_.press("ButtonCurr", ui_), rc::Ok);
  EXPECT_EQ(ctx().virtualClock.dateOffset(), 0);
}

TEST_F(Window, TestsPageClockTakesTheWorkstationTime) {
  ASSERT_EQ(model_.set("DatePickerSetFM", "01.01.2031", ui_), rc::Ok);
  ASSERT_EQ(model_.set("TimePicker", "00:00", ui_), rc::Ok);
  // Guards the test itself: if the workstation's time happened to be 00:00, there would be no
  // offset for the button to remove.
  ASSERT_NE(ctx().virtualClock.timeOffset(), 0);
  // Five seconds pass so that the fields must show the moment of the press, not the time at start.
  clock_.advance(5000);
  ASSERT_EQ(model_.press("Текущее время"_cpv, ui_), rc::Ok);
  const LocalMoment now = ctx().virtualClock.workstation();
  EXPECT_EQ(fields().value("DatePickerSetFM"), now.date);
  EXPECT_EQ(fields().value("TimePickerSetFM"), now.time);
  EXPECT_EQ(ctx().virtualClock.timeOffset(), 0);
}

// A status and the text and colour expected in each of three labels. The defaults of the last two
// members serve the rows without a thread state.
struct StatusCase {
  const char* name;
  ServerStatusView status;
  std::string pkt;
  Colour pktColour;
  std::string ack;
  Colour ackColour;
  std::string state = "---------------";
  Colour stateColour = Colour::Default;
};

class StatusTest : public Window, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, LabelsFollowTheServerStatus) {
  const StatusCase& c = GetParam();
  // Marks the label first, so the row whose answer code is not handled can show that its text and
  // colour were left alone.
  fields().setLabel("Label_srv_ack", "before", Colour::Default);
  showServerStatus(fields(), c.status);
  EXPECT_EQ(fields().text("LabeledEditNoSendOFD"), std::to_string(c.status.ofdQueue));
  EXPECT_EQ(fields().text("LabeledEditNoSendISM"), std::to_string(c.status.notificationQueue));
  EXPECT_EQ(fields().text("Label_pkt_err"), c.pkt);
  EXPECT_EQ(fields().colour("Label_pkt_err"), c.pktColour);
  EXPECT_EQ(fields().text("Label_srv_ack"), c.ack);
  EXPECT_EQ(fields().colour("Label_srv_ack"), c.ackColour);
  EXPECT_EQ(fields().text("LabelExchangeState"), c.state);
  EXPECT_EQ(fields().colour("LabelExchangeState"), c.stateColour);
}

// Fills the view by position, so the order here must match its members. Most rows leave out the
// thread state and the alarm.
ServerStatusView status(std::uint32_t ofd, std::uint32_t ntf, std::uint8_t pkt, const char* pktText,
                        std::uint8_t ack, std::string message, std::string state = {}, bool alarm = false) {
  return {ofd, ntf, pkt, pktText, ack, std::move(message), std::move(state), alarm};
}

const std::string kDash = "---------------";

// Code 0 gives green dashes. A server message comes before the text of the code: code 11 with
// "msg" shows "msg", without it the built-in sentence. Code 5 with no message changes nothing. The
// alarm flag turns the thread state from green to red.
INSTANTIATE_TEST_SUITE_P(
    Window, StatusTest,
    ::testing::Values(
        StatusCase{"all_clear", status(3, 1, 0, "", 0, ""), kDash, Colour::Green, kDash, Colour::Green},
        StatusCase{"packet_error", status(0, 0, 2, "bad", 0, ""), "bad", Colour::Red, kDash, Colour::Green},
        StatusCase{"server_message_wins", status(0, 0, 0, "", 11, "msg"), kDash, Colour::Green, "msg",
                   Colour::Red},
        StatusCase{"ack_11", status(0, 0, 0, "", 11, ""), kDash, Colour::Green,
                   std::string("Неисправимая ошибка. Содержание документа не распознано"_cpv), Colour::Red},
        StatusCase{"ack_14", status(0, 0, 0, "", 14, ""), kDash, Colour::Green,
                   std::string("Ошибка форматно-логического контроля при обработке документа"_cpv),
                   Colour::Red},
        StatusCase{"other_ack_leaves_label", status(0, 0, 0, "", 5, ""), kDash, Colour::Green, "before",
                   Colour::Default},
        StatusCase{"thread_idles", status(0, 0, 0, "", 0, "", "ОЖИДАНИЕ ДОК."_cp), kDash, Colour::Green,
                   kDash, Colour::Green, "ОЖИДАНИЕ ДОК."_cp, Colour::Green},
        StatusCase{"drive_line_gone", status(2, 0, 0, "", 0, "", "НЕТ СВЯЗИ С ФН"_cp, true), kDash,
                   Colour::Green, kDash, Colour::Green, "НЕТ СВЯЗИ С ФН"_cp, Colour::Red}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Timer1 shows the session's server status: the exchange thread's record, the receipt error
// table's text of its packet error, and the thread's state (not started before a connection).
TEST_F(Window, Timer1ShowsTheSessionsServerStatus) {
  // Writes the shared record through update, in place of the exchange thread, which is not running
  // here.
  ctx().drive.thread.status().update([](ServerStatus& s) {
    s.ofdQueue = 3;
    s.notificationQueue = 1;
    s.packetError = 2;
    s.ack = 11;
    s.message = "msg";
  });
  model_.timer1();
  EXPECT_EQ(fields().text("LabeledEditNoSendOFD"), "3");
  EXPECT_EQ(fields().text("LabeledEditNoSendISM"), "1");
  // The record carries only the number 2; the text is looked up when the label is filled.
  EXPECT_EQ(fields().text("Label_pkt_err"), std::string(receiptErrorText(2)));
  EXPECT_EQ(fields().colour("Label_pkt_err"), Colour::Red);
  EXPECT_EQ(fields().text("Label_srv_ack"), "msg");
  EXPECT_EQ(fields().text("LabelExchangeState"), std::string(exchangeStateName(0)));
  EXPECT_EQ(fields().colour("LabelExchangeState"), Colour::Green);
}

TEST_F(Window, Timer1RunsTheClockWithoutAServer) {
  const std::int64_t before = fields().value("TimePicker");
  clock_.advance(2000);
  model_.timer1();
  // Two thousand milliseconds move the field by two seconds. The remainder covers midnight: 86399
  // becomes 1, not 86401.
  EXPECT_EQ(fields().value("TimePicker"), (before + 2) % kSecondsPerDay);
  EXPECT_EQ(fields().colour("Label_srv_ack"), Colour::Green);
}

// One pixel over in width or in height is enough to bring both back to 1375 by 729; a smaller
// window keeps its size.
TEST(WindowSizeRule, SnapsToTheDesign) {
  struct Case {
    WindowSize in, out;
  };
  for (const Case c :
       {Case{{1375, 729}, {1375, 729}}, Case{{1376, 729}, {1375, 729}}, Case{{1375, 730}, {1375, 729}},
        Case{{2000, 1200}, {1375, 729}}, Case{{800, 600}, {800, 600}}}) {
    EXPECT_EQ(snapWindowSize(c.in), c.out) << c.in.width << "x" << c.in.height;
  }
}

}  // namespace
}  // namespace fnstand

namespace fnstand {
namespace {

// finishOperation reports the result, chooses the page and returns the result unchanged. The
// printout page is shown only for a printout that succeeded; a failed one leads to the log page,
// where its error line is.
TEST(HandlerConvention, ReportThenTheOutputPage) {
  struct Case {
    const char* name;
    ResultCode result;
    ResultPage page;
    const char* shown;
  };
  FakeClock clock;
  WindowModel model(clock, "/nonexistent");
  struct Recorder final : ReportListener {
    void reported(ResultCode r) override { results.push_back(r); }
    std::vector<ResultCode> results;
  } recorder;
  model.context().setReportListener(&recorder);
  for (const Case c : {Case{"printed", rc::Ok, ResultPage::Printout, "PageControlScreen:2"},
                       Case{"print_failed", rc::LinkFailed, ResultPage::Printout, "PageControlScreen:0"},
                       Case{"query", rc::Ok, ResultPage::Log, "PageControlScreen:0"}}) {
    // A new ui for each case, so its page list holds that case's page alone.
    ScriptedUi ui;
    EXPECT_EQ(finishOperation(model.context(), ui, c.result, c.page), c.result) << c.name;
    EXPECT_EQ(ui.pages(), std::vector<std::string>{c.shown}) << c.name;
  }
  // One report per operation, successes included, in the order they finished.
  EXPECT_EQ(recorder.results, (std::vector<ResultCode>{rc::Ok, rc::LinkFailed, rc::Ok}));
  // The report itself is in the log: the failure's line.
  model.timer2();
  EXPECT_NE(model.context().logPane.text("\n").find("Error 450"), std::string::npos)
      << model.context().logPane.text("\n");
}

}  // namespace
}  // namespace fnstand

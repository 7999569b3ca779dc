// The file buttons of "Отчёты для ЦРПТ" and "Тесты" on the window model, pressed through
// ScriptedUi after "Подключить" to an in-process virtual drive: the dialogs, the boxes, the
// files in the folder chosen and what the panes show.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/scripted_ui.h"
#include "app/window_model.h"
#include "base/cp1251.h"
#include "files/files_support.h"
#include "files/notification_file.h"
#include "servers/transport_header.h"
#include "support/window_panes.h"
#include "tlv/trace.h"

namespace fnstand::files_test {
namespace {

// Runs the file buttons as a user would, with the window model connected to a Bench's drive by a
// replaced link factory. A test sets the fields, queues the dialog's answer with choose() and the
// reply to a question with answer(), then presses a handler by its name. What follows is checked
// in three places: the boxes shown, the text of the panes and the files in the bench's folder.
// Answers have to be queued before the press that uses them, and forget() goes before a press
// whose boxes or panes are checked on their own. Expected bytes come from the drive itself, read
// past the window.
struct Window {
  // The documents are made before the model connects. The faults go only into the links the model
  // opens, so the bench's own reads of the same drive are not disturbed by them.
  explicit Window(int receipts, int sales, sim::FaultConfig faults = {}) : model(real_clock(), work.path()) {
    for (int i = 0; i < receipts; ++i) bench.receipt(i);
    // Marked receipts are numbered from 10, apart from the plain ones, which start at 0.
    for (int i = 0; i < sales; ++i) bench.markedReceipt(10 + i);
    // Set before start(), so that connecting already uses it. The factory ignores the transport
    // and serial settings and gives a new link to the same drive at each call; it keeps its own
    // copy of the faults, as it can run after the constructor has returned.
    model.context().drive.makeLink = [this, faults](TransportKind, const SerialLinkConfig&) {
      return std::unique_ptr<FnLink>(std::make_unique<sim::SimLink>(bench.sim.drive, real_clock(), faults));
    };
    model.start(ui, {"sim-drive"});
    model.set("CSpinEditTimerFM", "60", ui);
    model.set("ConfigComboBox", "0", ui);
    EXPECT_EQ(model.press("ButtonConnectClick", ui), rc::Ok) << pane(Channel::Log);
    // Drops what connecting printed, so a test starts with empty output.
    forget();
  }
  // The drive's thread is stopped before any member is destroyed, since it works with the model
  // and with links into the bench's drive.
  ~Window() { model.context().drive.thread.stop(); }

  // Returns the handler's own result, then runs the model until nothing is left to do, so files,
  // boxes and panes are final when it returns. Trouble met in that later work shows in the boxes,
  // not in the result.
  ResultCode press(std::string_view name) {
    const ResultCode r = model.press(name, ui);
    model.runUntilIdle(ui);
    return r;
  }
  void set(std::string_view control, const std::string& value) {
    // A fatal assertion leaves only this helper: the test is marked failed but goes on with the
    // control unchanged.
    ASSERT_EQ(model.set(control, value, ui), rc::Ok);
  }
  std::string pane(Channel which) { return testing::paneText(model.context(), which); }
  void forget() { testing::forgetOutput(model.context(), ui); }
  // Puts title and text on one line, in the form box() builds, so a whole list of boxes can be
  // compared at once.
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const auto& b : ui.boxes()) out.push_back(b.title + ": " + b.text);
    return out;
  }
  std::string folder() const { return bench.folder.path(); }

  Bench bench;
  Folder work;  // the settings file's, apart from the files the buttons write
  // Declared after work, whose path its constructor takes, and after bench, so it is destroyed
  // while the drive still exists.
  WindowModel model;
  ScriptedUi ui;
};

std::string box(std::string_view title, std::string_view text) {
  return std::string(title) + ": " + std::string(text);
}

TEST(CrptPage, ArchiveSavedInTheChosenFolderAndReadBack) {
  Window w(3, 0);
  EXPECT_EQ(w.press("ButtonCrptMaxClick"), rc::Ok);
  const std::uint32_t last = w.bench.lastDocument();
  // The button fills in the drive's last document number, so the range set below covers everything
  // on it.
  EXPECT_EQ(w.model.fields().value("CSpinEditCrptLast"), last);
  w.set("CSpinEditCrptFirst", "1");
  w.forget();
  w.ui.choose(w.folder());
  EXPECT_EQ(w.press("ButtonCrptSaveClick"), rc::Ok);
  ASSERT_EQ(w.ui.dialogs().size(), 1u);
  // A folder dialog has no file filter; its prompt is passed in that field.
  EXPECT_EQ(w.ui.dialogs()[0].filter, std::string("Выберете папку для архивов ЦРПТ"_cpv));
  EXPECT_TRUE(w.boxes().empty());
  ASSERT_FALSE(w.ui.progress().empty());
  EXPECT_EQ(w.ui.progress().back(), 100);
  const std::string name =
      "Arc_" + w.bench.sim.drive.state().identity.factory_number + "_1_" + std::to_string(last) + ".crpt";
  EXPECT_NE(w.pane(Channel::Log).find(std::string("  для ЦРПТ записан успешно !"_cpv)), std::string::npos);
  const Bytes archive = readBytes(w.bench.folder.file(name));
  ASSERT_GE(archive.size(), 8u);
  // Byte 4 is the low byte of the record count, enough for counts this small.
  EXPECT_EQ(archive[4], 4);  // the registration and three receipts
  // The bar goes forward, stays below 95 until the archive is written, then shows 100.
  const std::vector<int>& bar = w.ui.progress();
  for (std::size_t i = 0; i + 1 < bar.size(); ++i) {
    EXPECT_LT(bar[i], 95);
    EXPECT_LE(bar[i], bar[i + 1]);
  }

  // Only the receipts of marked goods: none here, the registration alone.
  w.set("CheckBoxCrptMarkOnly", "1");
  w.ui.choose(w.folder());
  EXPECT_EQ(w.press("ButtonCrptSaveClick"), rc::Ok);
  // The smaller archive has the same name and replaces the first one, with no question asked about
  // the existing file.
  EXPECT_EQ(readBytes(w.bench.folder.file(name))[4], 1);
  w.set("CheckBoxCrptMarkOnly", "0");
  w.ui.choose(w.folder());
  EXPECT_EQ(w.press("ButtonCrptSaveClick"), rc::Ok);
  // With the box cleared the same range gives the same bytes again, so neither the filter nor the
  // earlier file leaves a trace in the result.
  EXPECT_EQ(readBytes(w.bench.folder.file(name)), archive);

  w.forget();
  // The same dialog answer now names a file, not a folder.
  w.ui.choose(w.bench.folder.file(name));
  EXPECT_EQ(w.press("ButtonCrptReadClick"), rc::Ok);
  EXPECT_TRUE(w.boxes().empty()) << w.boxes()[0];
  std::string expected;
  for (std::uint32_t d = 1; d <= last; ++d) {
    // Only receipts are gathered: in the archive they follow one another, so their traces must
    // appear in the pane as one unbroken piece.
    if (w.bench.typeOf(d) != 3) continue;
    const Bytes doc = w.bench.document(d);
    StringOut out;
    trace_document(out, doc.data(), static_cast<std::uint32_t>(doc.size()));
    expected += out.text();
  }
  const std::string tlv = w.pane(Channel::Tlv);
  // The last character of the expected trace is left out, so the match does not depend on how the
  // pane's text ends.
  EXPECT_NE(tlv.find(expected.substr(0, expected.size() - 1)), std::string::npos);
}

TEST(CrptPage, RangeFolderAndFileProblemsAreBoxes) {
  Window w(1, 0);
  struct Row {
    const char* name;
    const char* handler;
    std::string first;
    std::string chosen;
    std::string box;
  };
  // The head announces FF 00, 255 bytes, and only one follows, so the file opens but cannot be
  // traced.
  writeBytes(w.bench.folder.file("junk.tlv"), {0x03, 0x00, 0xFF, 0x00, 0x01});
  // Long enough for the magic and a count of zero, so it is the fourth letter that gets it
  // refused.
  writeBytes(w.bench.folder.file("junk.crpt"), {'C', 'R', 'P', 'X', 0, 0, 0, 0});
  writeBytes(w.bench.folder.file("short.mem"), Bytes(31, 0xA5));
  const Row rows[] = {
      {"range past the drive", "ButtonCrptSaveClick", "9", w.folder(),
       box(kTitleError, "Указан неверный диапазон номеров!"_cpv)},
      {"no such folder", "ButtonCrptSaveClick", "1", w.folder() + "/none",
       box(kTitleError, "Нет доступа к файлу!"_cpv)},
      {"tlv into no folder", "ButtonTlvSaveClick", "1", w.folder() + "/none/x",
       box(kTitleError, "Нет доступа к файлу!"_cpv)},
      {"tlv from a folder", "ButtonTlvReadClick", "1", w.folder(),
       box(kTitleError, "Нет доступа к файлу!"_cpv)},
      {"tlv that does not trace", "ButtonTlvReadClick", "1", w.bench.folder.file("junk.tlv"),
       box(kTitleError, "Ошибка формата TLV структуры!"_cpv)},
      {"archive without its magic", "ButtonCrptReadClick", "1", w.bench.folder.file("junk.crpt"),
       box(kTitleError, "Неверный формат файла!"_cpv)},
      {"message of 31 bytes", "ButtonReadMsgFileClick", "1", w.bench.folder.file("short.mem"),
       box(kTitleError, "Ошибка размера файла!"_cpv)},
      {"notifications from a folder", "ButtonReadNtfFileClick", "1", w.folder(),
       box(kTitleError, "Нет доступа к файлу!"_cpv)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    w.set("CSpinEditCrptFirst", row.first);
    // The last number is 1 in each row, so only the row with first 9 has a wrong range. The other
    // two saves ask for 1-1 and get as far as the folder that does not exist.
    w.set("CSpinEditCrptLast", "1");
    w.forget();
    w.ui.choose(row.chosen);
    // The result is not looked at: what matters is that the user sees exactly one box with the
    // right text.
    w.press(row.handler);
    EXPECT_EQ(w.boxes(), std::vector<std::string>{row.box});
    EXPECT_EQ(w.ui.pages().back(), "PageControlScreen:0");
  }
  // The failed save left nothing in the folder.
  EXPECT_EQ(w.bench.folder.names(), (std::vector<std::string>{"junk.crpt", "junk.tlv", "short.mem"}));
}

// Documents the drive no longer has: the warning names the range's first and the last one
// missing; without the range's last document there is no archive at all.
TEST(CrptPage, MissingDocumentsWarnAndAMissingLastOneLeavesNoArchive) {
  struct Row {
    const char* name;
    std::vector<std::uint32_t> missing;  // 45h requests of the export answered "no data"
    std::string box;
    bool archive;
  };
  const Row rows[] = {
      {"first two",
       {1, 2},
       box(kTitleWarning,
           "ВНИМАНИЕ! ДОКУМЕНТ С НОМЕРАМИ 1-2 ОТСУТСТВУЮТ В БУФЕРЕ ФН И В ЦРПТ НЕ ПОПАДУТ"_cpv),
       true},
      {"all", {0}, box(kTitleError, "Нет документов в ФН!"_cpv), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::FaultConfig faults;
    // The range starts at 1, so the first and second 45h are documents 1 and 2, which gives the
    // 1-2 in the warning. The single 0 refuses them all.
    for (std::uint32_t n : row.missing) faults.forced.push_back({0x45, 0x08, n, {}});
    Window w(3, 0, faults);
    w.set("CSpinEditCrptFirst", "1");
    w.set("CSpinEditCrptLast", "5");
    w.ui.choose(w.folder());
    // The press succeeds in both rows, even when no archive is made. The box and the folder's
    // contents tell the two apart.
    EXPECT_EQ(w.press("ButtonCrptSaveClick"), rc::Ok);
    EXPECT_EQ(w.boxes(), std::vector<std::string>{row.box});
    EXPECT_EQ(w.bench.folder.names().size(), row.archive ? 1u : 0u);
  }
}

TEST(TlvPage, SavedWithItsExtensionAndReadBackWithTheRule) {
  Window w(2, 0);
  const std::uint32_t last = w.bench.lastDocument();
  w.set("CSpinEditCrptFirst", "1");
  w.set("CSpinEditCrptLast", std::to_string(last));
  // Chosen without an extension; the file is then looked for as docs.tlv.
  w.ui.choose(w.bench.folder.file("docs"));
  EXPECT_EQ(w.press("ButtonTlvSaveClick"), rc::Ok);
  EXPECT_TRUE(w.boxes().empty());
  const Bytes file = readBytes(w.bench.folder.file("docs.tlv"));
  Bytes expected;
  for (std::uint32_t d = 1; d <= last; ++d) {
    const Bytes doc = w.bench.document(d);
    expected.insert(expected.end(), doc.begin(), doc.end());
  }
  EXPECT_EQ(file, expected);

  w.forget();
  w.ui.choose(w.bench.folder.file("docs.tlv"));
  EXPECT_EQ(w.press("ButtonTlvReadClick"), rc::Ok);
  StringOut trace;
  trace_documents(trace, file.data(), static_cast<std::uint32_t>(file.size()));
  // The whole pane is compared, so the trace must be followed by one rule of 72 characters and
  // nothing else. This needs the forget() before the read.
  EXPECT_EQ(w.pane(Channel::Tlv), trace.text() + std::string(72, '~') + "\n");
}

// A message file as the drive gave the message out, bare or behind its transport header: the
// dump and the trace the message display makes of the drive's own bytes.
TEST(MessagePage, MessageFileWithOrWithoutTheTransportHeader) {
  Window w(1, 0);
  Bench& b = w.bench;
  // The message is taken from the drive in order: 22h answers with its length, and 23h then asks
  // for that many bytes from offset 0 in one piece, before 24h ends the reading.
  b.sim.ok(0x21, {1});
  const Bytes length = b.sim.ok(0x22);
  const std::size_t n = length[0] | length[1] << 8;
  const Bytes message = b.sim.ok(0x23, cat({le(0, 2), le(n, 2)}));
  b.sim.ok(0x24);
  const auto header = makeTransportHeader(PacketKind::OfdMessage, b.sim.drive.state().identity.factory_number,
                                          static_cast<std::uint16_t>(message.size()), 0x0105)
                          .encode();
  writeBytes(b.folder.file("bare.mem"), message);
  // Both files hold the same message, so any difference in the pane is due to the header.
  writeBytes(b.folder.file("sent.mem"), cat({Bytes(header.begin(), header.end()), message}));
  StringOut traced;
  ASSERT_EQ(trace_message(traced, message.data(), static_cast<std::uint32_t>(message.size())), rc::Ok);
  for (const char* name : {"bare.mem", "sent.mem"}) {
    SCOPED_TRACE(name);
    w.forget();
    w.ui.choose(b.folder.file(name));
    EXPECT_EQ(w.press("ButtonReadMsgFileClick"), rc::Ok);
    EXPECT_TRUE(w.boxes().empty());
    const std::string tlv = w.pane(Channel::Tlv) + "\n";
    // The size in the heading is the file's, header included: a message of 200 bytes is shown as
    // 230 when it has its 30-byte header.
    const std::size_t size = message.size() + (std::string(name) == "sent.mem" ? 30 : 0);
    // rfind from position 0 can match only at the start, so nothing may come before the heading.
    EXPECT_EQ(tlv.rfind("OFD MESSAGE [" + std::to_string(size) + "]\n", 0), 0u) << tlv.substr(0, 40);
    EXPECT_NE(tlv.find(traced.text()), std::string::npos);
    // These bytes belong to the header, so the dump has them for sent.mem and must not have them
    // for bare.mem.
    EXPECT_EQ(tlv.find("2a 08 41 0a") != std::string::npos, std::string(name) == "sent.mem");
  }
}

TEST(NotificationPage, SavedConfirmedAndDeletedThenReadFromTheFile) {
  Window w(0, 3);
  EXPECT_EQ(w.press("ButtonNtfInfoClick"), rc::Ok);
  const std::string info = w.pane(Channel::Log);
  EXPECT_NE(
      info.find(std::string("Общее количество уведомлений выгрузка которых не подтверждена:     3"_cpv)),
      std::string::npos)
      << utf8_from_cp1251(info);
  // Copied now, because saving with the answer below deletes the notifications from the drive, and
  // they are needed at the end to check the file.
  const std::vector<sim::Notification> sold = w.bench.sim.drive.state().notifications;

  w.forget();
  // The extension chosen is replaced, not added to: sold.txt is saved as sold.ntf.
  w.ui.choose(w.bench.folder.file("sold.txt"));
  // Agrees to the deletion asked about after saving; without it the drive would not be emptied, as
  // the check below expects.
  w.ui.answer(true);
  EXPECT_EQ(w.press("ButtonNtfSaveClick"), rc::Ok);
  ASSERT_EQ(w.ui.questions().size(), 1u);
  EXPECT_EQ(w.ui.questions()[0].text, std::string("Удалить сообщения из ФН ?"_cpv));
  EXPECT_EQ(w.boxes(), std::vector<std::string>{
                           box("Сообщение"_cpv, "Все сообщения сохранённые в файле удалены из ФН!"_cpv)});
  EXPECT_TRUE(w.bench.sim.drive.state().notifications.empty());

  // The same name again: refused, the file kept.
  const Bytes saved = readBytes(w.bench.folder.file("sold.ntf"));
  // decode() gets only a pointer, so the file must be known to hold a full header first.
  ASSERT_GE(saved.size(), NotificationFileHeader::kSize);
  // The register's number as the drive has it, zero-padded; the drive's factory number.
  EXPECT_EQ(NotificationFileHeader::decode(saved.data()).regNumber,
            std::string("0000000001012345\0\0\0\0", 20));
  EXPECT_EQ(NotificationFileHeader::decode(saved.data()).factory,
            w.bench.sim.drive.state().identity.factory_number);
  w.forget();
  w.ui.choose(w.bench.folder.file("sold.ntf"));
  w.press("ButtonNtfSaveClick");
  EXPECT_EQ(w.boxes(), std::vector<std::string>{box(kTitleError, "Данный файл уже существует!"_cpv)});
  // Unlike the archive, a notification file is not replaced: once its notifications are gone from
  // the drive, it may be the only copy.
  EXPECT_EQ(readBytes(w.bench.folder.file("sold.ntf")), saved);
  // None left on the drive: nothing is written.
  w.forget();
  w.ui.choose(w.bench.folder.file("empty.ntf"));
  w.press("ButtonNtfSaveClick");
  EXPECT_EQ(w.boxes(), std::vector<std::string>{box("Сообщение"_cpv, "В ФН нет уведомлений!"_cpv)});
  // No empty.ntf was made: the lack of notifications is found before any file is left in the
  // folder.
  EXPECT_EQ(w.bench.folder.names(), std::vector<std::string>{"sold.ntf"});

  w.forget();
  // The drive has no notifications now, so what the pane shows can come only from the file.
  w.ui.choose(w.bench.folder.file("sold.ntf"));
  EXPECT_EQ(w.press("ButtonReadNtfFileClick"), rc::Ok);
  EXPECT_TRUE(w.boxes().empty());
  const std::string tlv = w.pane(Channel::Tlv);
  EXPECT_NE(tlv.find(std::string("Количество Уведомлений      3"_cpv)), std::string::npos);
  std::size_t shown = 0;
  // Counts the headings by searching again from one past each match, until none is left; three
  // notifications must give three.
  for (std::size_t at = tlv.find("OFD MESSAGE ["); at != std::string::npos;
       at = tlv.find("OFD MESSAGE [", at + 1))
    ++shown;
  EXPECT_EQ(shown, 3u);
  // Each notification copied before the deletion must be found in the pane, traced as its original
  // bytes are. The added line end lets the last one match where the pane's text stops short of it.
  for (const sim::Notification& n : sold) {
    StringOut one;
    trace_message(one, n.bytes.data(), static_cast<std::uint32_t>(n.bytes.size()));
    EXPECT_NE((tlv + "\n").find(one.text()), std::string::npos);
  }
}

TEST(NotificationPage, OneNotificationReadFromTheDrive) {
  Window w(0, 1);
  // The expected bytes are copied from the drive's state before the press, so they do not depend
  // on what reading does to it.
  const Bytes bytes = w.bench.sim.drive.state().notifications.front().bytes;
  EXPECT_EQ(w.press("ButtonReadNtfFMClick"), rc::Ok);
  EXPECT_TRUE(w.boxes().empty());
  StringOut one;
  trace_message(one, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  EXPECT_NE((w.pane(Channel::Tlv) + "\n").find(one.text()), std::string::npos);
  // Read out, not sent: the drive still has it.
  EXPECT_EQ(w.bench.sim.drive.state().notifications.size(), 1u);

  // A second window whose drive never had a notification: this is an answer for the user, given in
  // a message box, and the press still succeeds.
  Window none(0, 0);
  EXPECT_EQ(none.press("ButtonReadNtfFMClick"), rc::Ok);
  EXPECT_EQ(none.boxes(),
            std::vector<std::string>{box("Сообщение"_cpv, "Нет уведомлений в ФН для ИСМ!"_cpv)});
}

}  // namespace
}  // namespace fnstand::files_test

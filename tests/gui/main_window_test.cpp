// The window on the offscreen platform: what a person sees and does, through the widgets.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/ini_file.h"
#include "app/scripted_ui.h"
#include "app/window_tables.h"
#include "base/cp1251.h"
#include "commands/fnsim_process.h"
#include "commands/sequences.h"
#include "field_binding.h"
#include "latin_keys.h"
#include "main_window.h"
#include "operations/error_report.h"
#include "pane_view.h"
#include "placement.h"
#include "qt_text.h"
#include "qt_ui.h"
#include "sim/servers/servers.h"
#include "support/fake_clock.h"
#include "tape_pdf.h"
#include "translations.h"

using fnstand::gui::MainWindow;
using fnstand::testing::FakeClock;

namespace {

// 2026-12-18 10:00:00 UTC (the tests run with TZ=UTC).
constexpr std::int64_t kStartUnix = 1797588000;

QString u(const char* cp1251) {
  return fnstand::gui::fromCp(cp1251);
}

// Types text one key event per character: keyClicks cannot send Cyrillic.
void typeText(QWidget* w, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Answers the message boxes that open while it lives: records each and presses `answer`.
class BoxWatcher {
 public:
  struct Box {
    QString title;
    QString text;
  };
  explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      boxes_.push_back({box->windowTitle(), box->text()});
      QAbstractButton* button = box->button(answer_);
      if (!button) button = box->buttons().value(0);
      button->click();
    });
    timer_.start();
  }
  const std::vector<Box>& boxes() const { return boxes_; }

 private:
  QTimer timer_;
  QMessageBox::StandardButton answer_;
  std::vector<Box> boxes_;
};

QStringList tabTexts(QTabWidget* tabs) {
  QStringList out;
  for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
  return out;
}

QStringList memoLines(QPlainTextEdit* memo) {
  QStringList out;
  if (memo->document()->isEmpty()) return out;
  for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) out << b.text();
  return out;
}

// A memo line with whether it is drawn in red.
struct MemoLine {
  QString text;
  bool red = false;
  bool operator==(const MemoLine& o) const { return text == o.text && red == o.red; }
};

QList<MemoLine> memoColouredLines(QPlainTextEdit* memo) {
  QList<MemoLine> out;
  if (memo->document()->isEmpty()) return out;
  for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
    const QTextCharFormat format = b.begin() != b.end() ? b.begin().fragment().charFormat() : b.charFormat();
    out.push_back({b.text(), format.foreground().color() == QColor(255, 0, 0)});
  }
  return out;
}

// The memos take a flush a slice per turn of the event loop: the turns until they caught up.
int catchUp(const std::function<bool()>& behind) {
  int turns = 0;
  for (; behind() && turns < 100000; ++turns) QCoreApplication::processEvents();
  return turns;
}
int catchUp(MainWindow& w) {
  return catchUp([&] { return w.panesBehind(); });
}

// The tests run Timer1 and Timer2 themselves, so a tick never lands between two steps.
void stopTimers(MainWindow& w) {
  for (const char* name : {"Timer1", "Timer2"}) {
    auto* timer = w.findChild<QTimer*>(QString::fromLatin1(name));
    QVERIFY2(timer && timer->isActive() && timer->interval() == 1000, name);
    timer->stop();
  }
}

// Starts a window on the real clock whose port list holds `ports`, as FNSTAND_PORTS gives them.
std::unique_ptr<MainWindow> windowWithPorts(const QString& workDir, const std::string& ports) {
  qputenv("FNSTAND_PORTS", QByteArray::fromStdString(ports));
  auto w = std::make_unique<MainWindow>(fnstand::real_clock(), workDir.toStdString());
  w->start();
  qputenv("FNSTAND_PORTS", "");
  stopTimers(*w);
  return w;
}

// Picks a port as the operator does and presses "Подключить"; the boxes it showed.
std::vector<BoxWatcher::Box> connectTo(MainWindow& w, const std::string& port) {
  auto* ports = w.findChild<QComboBox*>("ConfigComboBox");
  const int i = ports->findText(QString::fromStdString(port));
  if (i < 0) return {{QStringLiteral("test"), QStringLiteral("port not listed")}};
  ports->setCurrentIndex(i);
  Q_EMIT ports->activated(i);
  BoxWatcher boxes;
  QTest::mouseClick(w.findChild<QPushButton*>("ButtonConnect"), Qt::LeftButton);
  return boxes.boxes();
}

fnstand::DriveDateTime nowOnDrive() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {static_cast<std::uint8_t>(tm.tm_year - 100), static_cast<std::uint8_t>(tm.tm_mon + 1),
          static_cast<std::uint8_t>(tm.tm_mday), static_cast<std::uint8_t>(tm.tm_hour),
          static_cast<std::uint8_t>(tm.tm_min)};
}

// A registration and a shift opening formed on the connected drive, as the register's
// operations will form them: documents 1 and 2.
bool formDocuments(fnstand::Context& ctx) {
  using namespace fnstand;
  StringOut trace;
  DocumentContext doc{ctx.drive.link, trace};
  RegistrationEnd end;
  end.date_time = nowOnDrive();
  end.inn = "7701234567";
  end.reg_number = "0000000001012345";
  end.taxation = 0x01;
  end.ofd_inn = "7704211201";
  DocumentSign sign;
  ResultCode r = RegisterFiscalA2(
      doc, 0, 4, end,
      [](TlvWriter& t) {
        ResultCode e = t.put_byte(1189, 4);
        if (e == rc::Ok) e = t.put_ascii(1188, "fnstand", 8);
        if (e == rc::Ok) e = t.put_ascii(1048, "ООО Ромашка"_cpv, 256);
        if (e == rc::Ok) e = t.put_ascii(1021, "Кассир Иванов"_cpv, 64);
        if (e == rc::Ok) e = t.put_ascii(1009, "Москва, ул. Тверская, 1"_cpv, 256);
        if (e == rc::Ok) e = t.put_ascii(1187, "Магазин"_cpv, 256);
        if (e == rc::Ok) e = t.put_ascii(1013, "0000000000000777", 20);
        if (e == rc::Ok) e = t.put_ascii(1046, "ОФД"_cpv, 256);
        if (e == rc::Ok) e = t.put_ascii(1060, "www.nalog.gov.ru", 256);
        return e;
      },
      sign);
  if (r != rc::Ok) return false;
  ShiftReport shift;
  r = OpenShift(
      doc, nowOnDrive(),
      [](TlvWriter& t) {
        ResultCode e = t.put_byte(1189, 4);
        if (e == rc::Ok) e = t.put_ascii(1188, "fnstand", 8);
        if (e == rc::Ok) e = t.put_ascii(1021, "Кассир Иванов"_cpv, 64);
        return e;
      },
      shift);
  return r == rc::Ok;
}

// The caption of the innermost notebook page or group that holds `w`.
QString pageOf(QWidget* w) {
  for (QWidget* a = w; a; a = a->parentWidget()) {
    if (auto* group = qobject_cast<QGroupBox*>(a)) return group->title();
    // A tab's page sits in the notebook's stacked widget.
    QWidget* stack = a->parentWidget();
    if (auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr) {
      const int i = tabs->indexOf(a);
      if (i >= 0) return tabs->tabText(i);
    }
  }
  return {};
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<FakeClock> clock_;

  std::unique_ptr<MainWindow> makeWindow() {
    auto w = std::make_unique<MainWindow>(*clock_, dir_->path().toStdString());
    w->start();
    stopTimers(*w);
    return w;
  }

 private Q_SLOTS:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    clock_ = std::make_unique<FakeClock>(0, kStartUnix);
  }
  void cleanup() {
    clock_.reset();
    dir_.reset();
  }

  void startupOrderAndDefaults() {
    auto w = makeWindow();

    // Every field row and every button row has its widget under its own name.
    for (const fnstand::FieldDef* def : w->model().fields().all())
      QVERIFY2(w->findChild<QWidget*>(QString::fromLatin1(def->name)), def->name);
    for (const fnstand::HandlerDef* def : w->model().handlers().all()) {
      if (!*def->caption) continue;
      QObject* control = w->findChild<QObject*>(QString::fromLatin1(def->control));
      QVERIFY2(control, def->control);
      // A caption may be broken over lines; the words are the row's.
      if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text().replace(QChar('\n'), QChar(' ')), u(def->caption));
    }
    QVERIFY(w->findChild<QPushButton*>("ButtonConnect"));
    // Each button on the page its row names; only the connection bar's and the menu's have none.
    for (const fnstand::HandlerDef* def : w->model().handlers().all()) {
      auto* button = w->findChild<QPushButton*>(QString::fromLatin1(def->control));
      if (!button || !*def->caption) continue;
      if (!def->page) {
        QVERIFY2(fnstand::gui::findPlacement(def->control), def->control);
        continue;
      }
      QVERIFY2(!fnstand::gui::findPlacement(def->control), def->control);
      const QString wanted = u(def->page).split(QChar('/')).last();
      QVERIFY2(pageOf(button) == wanted, def->control);
    }
    QCOMPARE(w->findChild<QPushButton*>("ButtonCurr")->toolTip(), QStringLiteral("Установить текущее время"));

    auto* main = w->findChild<QTabWidget*>("PageControlMain");
    QCOMPARE(tabTexts(main), QStringList({"Регистрация", "Чек", "Смена", "Отчёты", "Тесты", "Команды",
                                          "Отчёты для ЦРПТ", "Служебное"}));
    auto* screen = w->findChild<QTabWidget*>("PageControlScreen");
    QCOMPARE(tabTexts(screen), QStringList({"Логирование", "TLV Документа", "Печатный Документ"}));
    auto* servers = w->findChild<QTabWidget*>("PageControlOFD");
    QCOMPARE(tabTexts(servers), QStringList({"сервер ОФД", "сервер ИСМ", "сервер ОКП", "Таймеры", "Опции"}));
    for (QTabWidget* tabs : w->findChildren<QTabWidget*>()) QCOMPARE(tabs->currentIndex(), 0);

    // Defaults, with no settings file in the folder.
    QCOMPARE(w->findChild<QLineEdit*>("EditPort")->text(), QStringLiteral("7902"));
    QVERIFY(w->findChild<QCheckBox*>("CheckBoxName")->isChecked());
    QVERIFY(w->findChild<QCheckBox*>("CheckBoxLog")->isChecked());
    QVERIFY(w->findChild<QCheckBox*>("CheckBoxNoClearLog")->isChecked());
    auto* width = w->findChild<QSpinBox*>("CSpinEditWidth");
    QCOMPARE(width->value(), 32);
    QCOMPARE(width->minimum(), 16);
    QCOMPARE(width->maximum(), 40);
    auto* progress = w->findChild<QProgressBar*>("ProgressBarMain");
    QCOMPARE(progress->minimum(), 0);
    QCOMPARE(progress->maximum(), 100);
    QCOMPARE(progress->value(), 0);
    QCOMPARE(w->findChild<QDateEdit*>("DatePicker")->date(), QDate(2026, 12, 18));
    QCOMPARE(w->findChild<QTimeEdit*>("TimePicker")->time(), QTime(10, 0, 0));
    QCOMPARE(w->findChild<QDateEdit*>("DatePickerSetFM")->date(), QDate(2026, 12, 18));
    auto* ports = w->findChild<QComboBox*>("ConfigComboBox");
    QVERIFY(ports->count() >= 2);
    QCOMPARE(ports->itemText(0), QStringLiteral("I2C"));
    QCOMPARE(ports->itemText(1), QStringLiteral("USB"));
    QVERIFY(w->windowTitle().endsWith(QStringLiteral("        ") + dir_->filePath("FileToUse.ini")));

    // The panes: fixed pitch, the log in green.
    for (const char* memo : {"MemoLog", "MemoTLV", "MemoPrinter"}) {
      QFontInfo info(fnstand::gui::findMemo(w.get(), memo)->font());
      QVERIFY2(info.fixedPitch(), memo);
    }
    QCOMPARE(fnstand::gui::findMemo(w.get(), "MemoLog")->palette().color(QPalette::Text), QColor(0, 128, 0));

    // The menu "Настройки" with its three commands.
    QMenu* menu = w->findChild<QMenu*>("MenuSettings");
    QVERIFY(menu);
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    QCOMPARE(items,
             QStringList({"Загрузить из файла", "Сохранить в новом файле", "Сохранить в текущий файл"}));
  }

  void settingsLoadedAtStartAndRoundTrip() {
    {
      std::ofstream ini(dir_->filePath("FileToUse.ini").toStdString());
      ini << "[OFD_Config]\r\nPort=7777\r\nTimer_FM=45\r\n[Setting]\r\nWARNING_FFD=0\r\nPort=1\r\n";
    }
    {
      auto w = makeWindow();
      // The port list is there before the settings: the saved position selects "USB".
      QCOMPARE(w->findChild<QComboBox*>("ConfigComboBox")->currentText(), QStringLiteral("USB"));
      // The saved values replace the defaults at start-up.
      QCOMPARE(w->findChild<QLineEdit*>("EditPort")->text(), QStringLiteral("7777"));
      QCOMPARE(w->findChild<QSpinBox*>("CSpinEditTimerFM")->value(), 45);
      QVERIFY(!w->findChild<QCheckBox*>("CheckBoxWarning")->isChecked());

      // The operator edits through the widgets and saves with the menu.
      auto* url = w->findChild<QLineEdit*>("EditURL_ISM");
      url->setFocus();
      typeText(url, QStringLiteral("ИСМ-тест"));
      auto* port = w->findChild<QLineEdit*>("EditPort");
      port->selectAll();
      QTest::keyClicks(port, "7903");
      QTest::mouseClick(w->findChild<QCheckBox*>("CheckBoxConnectOFD"), Qt::LeftButton);
      w->findChild<QSpinBox*>("CSpinEditTimerKM")->setValue(7);
      QCOMPARE(w->model().fields().text("EditURL_ISM"), fnstand::gui::toCp(QStringLiteral("ИСМ-тест")));
      w->findChild<QAction*>("MenuSaveToCurrentFile")->trigger();
    }
    // A saved position beyond the ports found selects the first one.
    fnstand::IniFile ini(dir_->filePath("FileToUse.ini").toStdString());
    QCOMPARE(ini.write("SETTING", "Port", "7"), fnstand::rc::Ok);
    auto w = makeWindow();
    QCOMPARE(w->findChild<QComboBox*>("ConfigComboBox")->currentIndex(), 0);
    QCOMPARE(w->findChild<QLineEdit*>("EditURL_ISM")->text(), QStringLiteral("ИСМ-тест"));
    QCOMPARE(w->findChild<QLineEdit*>("EditPort")->text(), QStringLiteral("7903"));
    QVERIFY(w->findChild<QCheckBox*>("CheckBoxConnectOFD")->isChecked());
    QCOMPARE(w->findChild<QSpinBox*>("CSpinEditTimerKM")->value(), 7);
    QCOMPARE(w->findChild<QSpinBox*>("CSpinEditTimerFM")->value(), 45);
  }

  void sizeSnapsBack_data() {
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("result");
    QTest::newRow("both too large") << QSize(1500, 800) << QSize(1375, 729);
    QTest::newRow("one over each limit") << QSize(1376, 730) << QSize(1375, 729);
    QTest::newRow("at the limits") << QSize(1375, 729) << QSize(1375, 729);
    QTest::newRow("only too wide") << QSize(1600, 700) << QSize(1375, 700);
    QTest::newRow("only too high") << QSize(1200, 900) << QSize(1200, 729);
    QTest::newRow("smaller stays") << QSize(1100, 650) << QSize(1100, 650);
  }
  void sizeSnapsBack() {
    QFETCH(QSize, asked);
    QFETCH(QSize, result);
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->resize(asked);
    QTRY_COMPARE(w->size(), result);
  }

  void clockRules() {
    auto w = makeWindow();
    auto* date = w->findChild<QDateEdit*>("DatePicker");
    auto* time = w->findChild<QTimeEdit*>("TimePicker");
    auto* runs = w->findChild<QCheckBox*>("CheckBoxName");

    clock_->advance(5000);
    w->handleTimer1();
    QCOMPARE(time->time(), QTime(10, 0, 5));

    // Stopped: the pickers stand still however long the workstation runs.
    QTest::mouseClick(runs, Qt::LeftButton);
    QVERIFY(!runs->isChecked());
    for (int i = 0; i < 3; ++i) {
      clock_->advance(3600 * 1000);
      w->handleTimer1();
    }
    QCOMPARE(time->time(), QTime(10, 0, 5));
    QCOMPARE(date->date(), QDate(2026, 12, 18));
    // Started again: it runs on from the same simulated moment.
    QTest::mouseClick(runs, Qt::LeftButton);
    clock_->advance(60 * 1000);
    w->handleTimer1();
    QCOMPARE(time->time(), QTime(10, 1, 5));

    // The operator sets the time near midnight; the clock carries the date over.
    time->setTime(QTime(23, 59, 30));
    clock_->advance(60 * 1000);
    w->handleTimer1();
    QCOMPARE(time->time(), QTime(0, 0, 30));
    QCOMPARE(date->date(), QDate(2026, 12, 19));

    // The operator picks a date: the offset follows it.
    date->setDate(QDate(2027, 3, 1));
    clock_->advance(1000);
    w->handleTimer1();
    QCOMPARE(date->date(), QDate(2027, 3, 1));

    // "Время с ПК": back to the workstation.
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonCurr"), Qt::LeftButton);
    QCOMPARE(date->date(), QDate(2026, 12, 18));
    QCOMPARE(time->time(), QTime(13, 2, 6));
  }

  void panesFlushInBatches() {
    auto w = makeWindow();
    fnstand::Context& ctx = w->model().context();
    QPlainTextEdit* log = fnstand::gui::findMemo(w.get(), "MemoLog");
    log->clear();
    w->findChild<QPushButton*>("ButtonClearLog")->click();
    w->handleTimer2();
    QCOMPARE(memoLines(log).size(), 0);

    // Pieces from another thread become whole lines; nothing shows before the flush.
    constexpr int kLines = 25000;
    std::thread writer([&] {
      for (int i = 0; i < kLines; ++i) {
        ctx.output.log().write("MsgSend ");
        ctx.output.log().printf("len %u \n", static_cast<unsigned>(i));
      }
    });
    writer.join();
    ctx.output.log().write("unfinished ");
    QCOMPARE(memoLines(log).size(), 0);
    w->handleTimer2();
    QVERIFY(catchUp(*w) > 0);
    const QStringList lines = memoLines(log);
    // "не сбрасывать лог" is checked: the log grows past the pane limit.
    QCOMPARE(lines.size(), kLines);
    QCOMPARE(lines.front(), QStringLiteral("MsgSend len 0 "));
    QCOMPARE(lines.back(), QStringLiteral("MsgSend len 24999 "));

    // "Очистить" empties the pane; the unfinished line shows once a later piece closes it.
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonClearLog"), Qt::LeftButton);
    QCOMPARE(memoLines(log).size(), 0);
    ctx.output.log().write("done\n");
    w->handleTimer2();
    QCOMPARE(memoLines(log), QStringList({"unfinished done"}));

    // Unchecked, the pane is emptied at the first entry past 10000 lines, within one flush.
    QTest::mouseClick(w->findChild<QCheckBox*>("CheckBoxNoClearLog"), Qt::LeftButton);
    for (int i = 0; i < 10004; ++i) ctx.output.log().printf("%d\n", i);
    w->handleTimer2();
    QCOMPARE(memoLines(log), QStringList({"10000", "10001", "10002", "10003"}));

    // "Копировать" puts the pane's whole text on the clipboard.
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonCopyLog"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10000\n10001\n10002\n10003\n"));
  }

  void logFollowsTheNewestLineUnlessScrolledUp() {
    auto w = makeWindow();
    w->show();
    fnstand::Context& ctx = w->model().context();
    QPlainTextEdit* log = fnstand::gui::findMemo(w.get(), "MemoLog");
    QScrollBar* bar = log->verticalScrollBar();
    auto lines = [&](int from, int n) {
      for (int i = from; i < from + n; ++i) ctx.output.log().printf("line %d\n", i);
      w->handleTimer2();
      QCoreApplication::processEvents();
    };
    lines(0, 300);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The operator scrolled up to read: new lines leave the view where it is.
    bar->setValue(bar->maximum() / 3);
    const int reading = bar->value();
    const int before = bar->maximum();
    lines(300, 300);
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), reading);
    // Back at the bottom, the view follows again.
    bar->setValue(bar->maximum());
    lines(600, 300);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void logSwitches() {
    auto w = makeWindow();
    fnstand::Context& ctx = w->model().context();
    QTest::mouseClick(w->findChild<QCheckBox*>("CheckBoxLog"), Qt::LeftButton);
    ctx.output.log().write("hidden\n");
    ctx.output.tlv().write("hidden\n");
    ctx.output.print().printLine("printed");
    w->handleTimer2();
    QVERIFY(!memoLines(fnstand::gui::findMemo(w.get(), "MemoLog")).contains("hidden"));
    QCOMPARE(memoLines(fnstand::gui::findMemo(w.get(), "MemoTLV")).size(), 0);
    QCOMPARE(memoLines(fnstand::gui::findMemo(w.get(), "MemoPrinter")), QStringList({"printed"}));

    // The tape width spinner reaches the printouts made away from the window.
    w->findChild<QSpinBox*>("CSpinEditWidth")->setValue(40);
    QCOMPARE(ctx.tapeWidth.load(), 40);
    w->findChild<QSpinBox*>("CSpinEditWidth")->setValue(99);
    QCOMPARE(ctx.tapeWidth.load(), 40);
  }

  // The test packets run on the worker and answer with their boxes: none before a connection,
  // then the ISM test server's echo for both.
  void pingsAnswerWithTheirBoxes() {
    fnstand::testing::TempDir tmp("gui-ping");
    fnstand::testing::FnsimProcess sim;
    QVERIFY(sim.start(tmp.file("drive.state"), tmp.file("link")));
    fnstand::sim::servers::IsmServer ism;
    std::string error;
    QVERIFY2(ism.start(error), error.c_str());
    auto w = windowWithPorts(dir_->path(), sim.link());
    fnstand::Context& ctx = w->model().context();
    auto pingBoxes = [&](const char* button) {
      BoxWatcher boxes;
      QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
      [&] { QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes().empty() && !ctx.worker.busy(), 20000); }();
      return boxes.boxes();
    };

    auto before = pingBoxes("ButtonPingOFD");
    QCOMPARE(before.size(), std::size_t{1});
    QCOMPARE(before[0].title, QStringLiteral("Ошибка"));
    QCOMPARE(before[0].text, QStringLiteral("НЕТ ОТВЕТА ОТ СЕРВЕРА"));

    QCOMPARE(w->setField("EditURL_ISM", QStringLiteral("127.0.0.1")), fnstand::rc::Ok);
    QCOMPARE(w->setField("EditPort_ISM", QString::number(ism.port())), fnstand::rc::Ok);
    QCOMPARE(connectTo(*w, sim.link()).size(), std::size_t{0});
    for (const char* button : {"ButtonPingISM", "ButtonPingOFD"}) {
      auto boxes = pingBoxes(button);
      QCOMPARE(boxes.size(), std::size_t{1});
      QVERIFY2(boxes[0].title == QStringLiteral("Успешно"), button);
      QCOMPARE(boxes[0].text, QStringLiteral("ОТВЕТ ОТ СЕРВЕРА ПОЛУЧЕН!"));
    }
    w->handleTimer2();
    QVERIFY(
        fnstand::gui::findMemo(w.get(), "MemoLog")->toPlainText().contains(QStringLiteral("Время ответа ")));
    ism.stop();
  }

  void queryButtonsWithoutConnection() {
    auto w = makeWindow();
    // The operations notebook waits for "Подключить"; a script pressing anyway is told why.
    QVERIFY(!w->findChild<QTabWidget*>("PageControlMain")->isEnabled());
    auto* button = w->findChild<QPushButton*>("Button30h");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("30h - Запрос статуса ФН"));
    BoxWatcher boxes;
    QVERIFY(w->press("Button30hClick") != fnstand::rc::Ok);
    QCOMPARE(boxes.boxes().size(), std::size_t{1});
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
  }

  // "Подключить" on a wrong port, then on the virtual drive over a pty, then the query buttons.
  void connectThenQueryButtons() {
    fnstand::testing::TempDir tmp("gui-connect");
    fnstand::testing::FnsimProcess sim;
    QVERIFY(sim.start(tmp.file("drive.state"), tmp.file("link"), {"--factory-number", "9999000000000123"}));
    const std::string wrong = tmp.file("no-such-tty");
    qputenv("FNSTAND_PORTS", QByteArray::fromStdString(wrong + ":" + sim.link()));
    MainWindow w(fnstand::real_clock(), dir_->path().toStdString());
    w.start();
    qputenv("FNSTAND_PORTS", "");
    stopTimers(w);

    auto* ports = w.findChild<QComboBox*>("ConfigComboBox");
    auto* connect = w.findChild<QPushButton*>("ButtonConnect");
    auto* main = w.findChild<QTabWidget*>("PageControlMain");
    auto pick = [&](const std::string& port) {
      const int i = ports->findText(QString::fromStdString(port));
      QVERIFY(i >= 0);
      ports->setCurrentIndex(i);
      Q_EMIT ports->activated(i);
    };

    pick(wrong);
    {
      BoxWatcher boxes;
      QTest::mouseClick(connect, Qt::LeftButton);
      QCOMPARE(boxes.boxes().size(), std::size_t{1});
      QVERIFY(boxes.boxes()[0].title.startsWith(QStringLiteral("Ошибка")));
    }
    QVERIFY(connect->isEnabled());
    QVERIFY(!main->isEnabled());

    pick(sim.link());
    {
      BoxWatcher boxes;
      QTest::mouseClick(connect, Qt::LeftButton);
      QCOMPARE(boxes.boxes().size(), std::size_t{0});
    }
    QVERIFY(!connect->isEnabled());
    QVERIFY(main->isEnabled());

    struct Row {
      const char* button;
      QString line;
    };
    const Row rows[] = {
        {"Button30h", QStringLiteral("Номер ФН:                                   9999000000000123")},
        {"Button31h", QStringLiteral("Заводской номер ФН: 9999000000000123")},
        {"Button10h", QStringLiteral("Смена закрыта")},
        {"Button32h", QStringLiteral("Количество регистраций/перерегистраций:             0")},
        {"Button3Dh", QStringLiteral("Ресурс буфера 30 дневного хранения")},
    };
    QPlainTextEdit* log = fnstand::gui::findMemo(&w, "MemoLog");
    auto* screen = w.findChild<QTabWidget*>("PageControlScreen");
    for (const Row& row : rows) {
      QTest::mouseClick(w.findChild<QPushButton*>("ButtonClearLog"), Qt::LeftButton);
      screen->setCurrentIndex(2);
      QTest::mouseClick(w.findChild<QPushButton*>(row.button), Qt::LeftButton);
      // The lines wait for the one-second flush.
      QVERIFY2(!log->toPlainText().contains(row.line), row.button);
      w.handleTimer2();
      const QString text = log->toPlainText();
      const QStringList lines = memoLines(log);
      QVERIFY2(
          std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(row.line); }),
          qPrintable(QStringLiteral("%1:\n%2").arg(row.button, text)));
      QVERIFY2(text.contains(QStringLiteral("Fisk Cmd: ")), row.button);
      QCOMPARE(screen->currentIndex(), 0);
    }
  }

  // Documents by number from the receipt buffer: a worker job that ends on the print page, with
  // the tape as wide as "Ширина ленты" says; a range past the last document is refused.
  void documentReadShowsThePrintPage() {
    fnstand::testing::TempDir tmp("gui-docs");
    fnstand::testing::FnsimProcess sim;
    QVERIFY(sim.start(tmp.file("drive.state"), tmp.file("link")));
    auto w = windowWithPorts(dir_->path(), sim.link());
    QCOMPARE(connectTo(*w, sim.link()).size(), std::size_t{0});
    fnstand::Context& ctx = w->model().context();
    QVERIFY(formDocuments(ctx));

    QTest::mouseClick(w->findChild<QPushButton*>("ButtonMaxDoc"), Qt::LeftButton);
    auto* first = w->findChild<QSpinBox*>("EditDocFirst");
    auto* last = w->findChild<QSpinBox*>("EditDocLast");
    QCOMPARE(first->value(), 2);
    QCOMPARE(last->value(), 2);
    first->setValue(1);
    w->findChild<QSpinBox*>("CSpinEditWidth")->setValue(20);

    auto* screen = w->findChild<QTabWidget*>("PageControlScreen");
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonDocsBuffer"), Qt::LeftButton);
    // The job runs on the worker; the window thread is free and runs its page change.
    QTRY_COMPARE_WITH_TIMEOUT(screen->currentIndex(), 2, 20000);
    QTRY_VERIFY(!ctx.worker.busy());
    w->handleTimer2();
    const QStringList tape = memoLines(fnstand::gui::findMemo(w.get(), "MemoPrinter"));
    const QString text = tape.join(QChar('\n'));
    QVERIFY2(text.contains(QStringLiteral("Отчёт о")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("регистрации")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("ПОДТВЕРЖДЕНИЯ")), qPrintable(text));
    for (const QString& line : tape)
      if (!line.isEmpty()) QCOMPARE(line.size(), 20);
    QVERIFY(!memoLines(fnstand::gui::findMemo(w.get(), "MemoTLV")).isEmpty());
    QCOMPARE(w->findChild<QProgressBar*>("ProgressBarMain")->value(), 100);

    last->setValue(5);
    BoxWatcher boxes;
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonDocsBuffer"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes().size(), std::size_t{1}, 20000);
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("Указан неверный диапазон номеров!"));
    QTRY_VERIFY(!ctx.worker.busy());
    QTRY_COMPARE(screen->currentIndex(), 0);
  }

  // A receipt's QR code shows in the print pane as square block characters under its lines: the
  // three finder squares where a scanner looks for them, every row as wide as the code. "PDF"
  // writes the same pane one tape wide.
  void printPaneDrawsTheQrCode() {
    using namespace fnstand;
    auto w = makeWindow();
    fnstand::Context& ctx = w->model().context();
    ctx.output.print().printLine("ИТОГ                      100.00"_cpv);
    ctx.output.print().printQr("t=20240315T1030&s=100.00&fn=9999000000000001&i=3&fp=1234567890&n=1");
    ctx.output.print().endDocument(true);
    w->handleTimer2();
    const QStringList tape = memoLines(fnstand::gui::findMemo(w.get(), "MemoPrinter"));
    QCOMPARE(tape.front(), QStringLiteral("ИТОГ                      100.00"));
    // Two rows of quiet zone above; a 33-module code and the zone in 19 lines of 37.
    QCOMPARE(tape.size(), 1 + 19 + 3);
    for (int i = 1; i <= 19; ++i) QCOMPARE(tape[i].size(), 37);
    QCOMPARE(tape[1].trimmed(), QString());
    QVERIFY2(tape[2].startsWith(QStringLiteral("  █▀▀▀▀▀█ ")), qPrintable(tape[2]));
    QVERIFY2(tape[2].endsWith(QStringLiteral(" █▀▀▀▀▀█  ")), qPrintable(tape[2]));
    QVERIFY2(tape[18].startsWith(QStringLiteral("  ▀▀▀▀▀▀▀ ")), qPrintable(tape[18]));

    fnstand::testing::TempDir tmp("gui-pdf");
    const std::string path = tmp.file("tape");
    fnstand::ScriptedUi ui;
    ui.choose(path);
    QCOMPARE(w->model().press("ButtonPdfPrinterClick", ui), fnstand::rc::Ok);
    QFile pdf(QString::fromStdString(path + ".pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF-1."));
    const int box = bytes.indexOf("/MediaBox [0 0 ");
    QVERIFY(box > 0);
    const double width = bytes.mid(box + 15, 12).split(' ').front().toDouble();
    QVERIFY2(std::abs(width - 56 * 72 / 25.4) < 0.5, qPrintable(QString::number(width)));

    // The code takes its 30 mm of tape in the PDF: the same pane without it is that much shorter.
    auto pageHeight = [](const std::vector<std::string>& entries) {
      std::string out, error;
      if (fnstand::gui::tapePdf(entries, 32, out, error) != rc::Ok) return 0.0;
      const std::size_t at = out.find("/MediaBox [0 0 ");
      if (at == std::string::npos) return 0.0;
      std::istringstream in(out.substr(at + 15, 40));
      double w = 0, h = 0;
      in >> w >> h;
      return h;
    };
    std::vector<std::string> entries = ctx.printPane.entries();
    const double withCode = pageHeight(entries);
    entries.erase(entries.begin() + 1);
    const double without = pageHeight(entries);
    QVERIFY2(std::abs(withCode - without - 30 * 72 / 25.4) < 0.5,
             qPrintable(QString::number(withCode) + " " + QString::number(without)));
    // More text than a code holds is refused, not drawn as garbage.
    std::string out, error;
    QCOMPARE(fnstand::gui::tapePdf({fnstand::qrEntry(std::string(4000, 'x'))}, 32, out, error),
             rc::FileFormat);
  }

  // A scanner typing under a Russian layout still fills the marking code with Latin text.
  // The octet and port fields of the window take their keys through the address filter.
  void addressKeysInTheServerFields() {
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->activateWindow();
    auto* ip1 = w->findChild<QLineEdit*>("EditIP1_ISM");
    auto* ip2 = w->findChild<QLineEdit*>("EditIP2_ISM");
    auto* ip3 = w->findChild<QLineEdit*>("EditIP3_ISM");
    QVERIFY(ip1 && ip2 && ip3);
    ip1->setFocus();
    ip1->clear();
    ip2->clear();
    typeText(ip1, QStringLiteral("1x92"));
    QCOMPARE(ip1->text(), QStringLiteral("192"));
    QCOMPARE(w->model().fields().text("EditIP1_ISM"), std::string("192"));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ip2));
    // "." on an empty octet: "000" and the next field.
    QTest::keyClick(ip2, Qt::Key_Period, Qt::NoModifier);
    QCOMPARE(ip2->text(), QStringLiteral("000"));
    QCOMPARE(w->model().fields().text("EditIP2_ISM"), std::string("000"));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ip3));
    // Backspace is swallowed; a digit past 255 too.
    ip3->setText(QStringLiteral("25"));
    QTest::keyClick(ip3, Qt::Key_Backspace);
    typeText(ip3, QStringLiteral("6"));
    QCOMPARE(ip3->text(), QStringLiteral("25"));
    auto* port = w->findChild<QLineEdit*>("EditPort_ISM");
    port->selectAll();
    typeText(port, QStringLiteral("8,0.8"));
    QCOMPARE(port->text(), QStringLiteral("808"));
  }

  void latinKeysInTheMarkingField() {
    QLineEdit edit;
    fnstand::gui::LatinKeys latin;
    edit.installEventFilter(&latin);
    QString edited;
    QObject::connect(&edit, &QLineEdit::textEdited, [&](const QString& t) { edited = t; });
    struct Key {
      quint32 keycode;
      bool shift;
      QString text;
    };
    const Key keys[] = {
        {24, false, QStringLiteral("й")},  // q by position
        {24, true, QStringLiteral("Й")},   // Q
        {12, true, QStringLiteral("№")},   // # (Shift+3)
        {10, false, QStringLiteral("1")},  // digits pass
        {0, false, QStringLiteral("ф")},   // no keycode: the Russian letter's key, a
        {0, false, QStringLiteral("x")},   // Latin passes
        {61, true, QStringLiteral(",")},   // Shift+/ on a Russian layout: ?
        {16, true, QStringLiteral("?")},   // Shift+7 on a Russian layout: &
        {0, false, QStringLiteral(",")},   // no keycode: punctuation stays
    };
    for (const Key& k : keys) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, k.shift ? Qt::ShiftModifier : Qt::NoModifier,
                      k.keycode, 0, 0, k.text);
      QApplication::sendEvent(&edit, &press);
    }
    QCOMPARE(edit.text(), QStringLiteral("qQ#1ax?&,"));
    QCOMPARE(edited, edit.text());
  }

  // The window's own marking-code field: a scanner under a Russian layout and F8 for the group
  // separator give the code the tab classifies, shown in the green kind label.
  void markingCodeFieldTakesAScannedCode() {
    auto w = makeWindow();
    auto* edit = w->findChild<QLineEdit*>(QStringLiteral("EditCodProd"));
    QVERIFY(edit);
    QCOMPARE(pageOf(edit), QStringLiteral("Шаг 1"));
    // The notebook waits for a connection; the field needs none.
    w->findChild<QWidget*>(QStringLiteral("PageControlMain"))->setEnabled(true);
    auto key = [&](int k, quint32 keycode, const QString& text) {
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, keycode, 0, 0, text);
      QApplication::sendEvent(edit, &press);
    };
    for (const QChar c : QStringLiteral("0104600439931256215abcde")) key(Qt::Key_unknown, 0, QString(c));
    key(Qt::Key_F8, 0, QString());
    key(Qt::Key_unknown, 0, QStringLiteral("9"));
    key(Qt::Key_unknown, 0, QStringLiteral("3"));
    key(Qt::Key_unknown, 0, QStringLiteral("ф"));  // a by the Russian letter's key
    for (const QChar c : QStringLiteral("b1/")) key(Qt::Key_unknown, 0, QString(c));
    QCOMPARE(edit->text(), QStringLiteral("0104600439931256215abcde\\u001d93ab1/"));
    const std::string code = std::string("0104600439931256215abcde") + '\x1d' + "93ab1/";
    QCOMPARE(w->model().context().marking.code, code);
    auto* label = w->findChild<QLabel*>(QStringLiteral("Label_KT_Id"));
    QVERIFY(label);
    QCOMPARE(label->text(),
             QStringLiteral("КТ GS1.М       КМ длиной 4 символа, не подлежащим проверке в ФН"));
    QVERIFY(label->styleSheet().contains(QStringLiteral("rgb(0, 128, 0)")));
    QCOMPARE(w->findChild<QComboBox*>(QStringLiteral("ComboBoxCM_Type"))->currentIndex(), 5);
    QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("EditTov_Id"))->text(),
             QStringLiteral("0104600439931256215abcde"));
  }

  // The "Чек" tab's number fields: keys filtered and the text reformatted with the caret kept,
  // the cost following; the quantity pages; a payment field's exit handler on leaving it.
  void receiptNumberFieldsFilterKeysAndRunTheirExit() {
    auto w = makeWindow();
    w->findChild<QWidget*>(QStringLiteral("PageControlMain"))->setEnabled(true);
    auto* quant = w->findChild<QTabWidget*>(QStringLiteral("PageControlQuant"));
    QVERIFY(quant);
    QCOMPARE(quant->count(), 2);
    QCOMPARE(quant->widget(0)->objectName(), QStringLiteral("TabSheetPiece"));
    QCOMPARE(quant->tabText(1), QStringLiteral("Дробный"));
    auto edit = [&](const char* name) { return w->findChild<QLineEdit*>(QString::fromLatin1(name)); };
    auto* price = edit("EditPrice");
    QVERIFY(price);
    QCOMPARE(pageOf(price), QStringLiteral("Товар"));
    QCOMPARE(pageOf(edit("EditQuant")), QStringLiteral("Штучный/Мерный"));
    price->setText(QString());
    Q_EMIT price->textEdited(QString());
    price->setCursorPosition(0);
    typeText(price, QStringLiteral("12x,5"));
    QCOMPARE(price->text(), QStringLiteral("12.50"));
    QCOMPARE(price->cursorPosition(), 4);
    auto* quantity = edit("EditQuant");
    quantity->setText(QString());
    Q_EMIT quantity->textEdited(QString());
    typeText(quantity, QStringLiteral("2.5"));
    QCOMPARE(quantity->text(), QStringLiteral("2,5"));
    QCOMPARE(edit("EditItemSum")->text(), QStringLiteral("31.25"));

    // Leaving a payment field runs its exit handler: with nothing in the receipt the amount is
    // refused and the field falls back to 0.00.
    auto* card = edit("EditCardPayment");
    card->setText(QStringLiteral("5"));
    Q_EMIT card->textEdited(QStringLiteral("5"));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(card, &out);
    QCOMPARE(card->text(), QStringLiteral("0.00"));
  }

  void captionsName_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("page");
    QTest::newRow("query by code") << QStringLiteral("30h - Запрос статуса ФН") << QStringLiteral("Команды");
    QTest::newRow("one-digit code") << QStringLiteral("6h - Отменить документ") << QStringLiteral("Команды");
    QTest::newRow("en dash") << QStringLiteral("BAh – Получить сост. передачи уведомлений")
                             << QStringLiteral("Команды");
    QTest::newRow("a tab's button") << QStringLiteral("Сброс ФН") << QStringLiteral("Тесты");
    QTest::newRow("group on a tab") << QStringLiteral("Установка часов в ФН") << QStringLiteral("Тесты/Часы");
    QTest::newRow("x-report") << QStringLiteral("Краткий X-отчёт из ФН 1.1")
                              << QStringLiteral("Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2");
    QTest::newRow("group of a command")
        << QStringLiteral("45h - Запрос ФД") << QStringLiteral("Команды/Покомандный запрос ФД");
    QTest::newRow("documents by number")
        << QStringLiteral("Запрос документов  из буфера чеков") << QStringLiteral("Отчёты/Фискальные отчёты");
    QTest::newRow("server tab") << QStringLiteral("Пинг до ОФД") << QStringLiteral("сервер ОФД");
    QTest::newRow("marking step") << QStringLiteral("Отклонить КМ") << QStringLiteral("Чек/Маркировка/Шаг 3");
    QTest::newRow("printer console") << QStringLiteral("Выполнить") << QStringLiteral("Служебное");
    QTest::newRow("code without its separator") << QStringLiteral("30h-Запрос") << QString();
    QTest::newRow("three hex digits") << QStringLiteral("ABCh - x") << QString();
    QTest::newRow("unknown") << QStringLiteral("Кнопка") << QString();
  }
  // The button of a caption sits on its row's page; a caption no row has is no button.
  void captionsName() {
    QFETCH(QString, caption);
    QFETCH(QString, page);
    auto w = makeWindow();
    const fnstand::HandlerDef* def = w->model().handlers().resolve(fnstand::gui::toCp(caption));
    if (page.isEmpty()) {
      QVERIFY(!def);
      return;
    }
    QVERIFY(def);
    QCOMPARE(def->page ? u(def->page) : QString(), page);
    auto* button = w->findChild<QPushButton*>(QString::fromLatin1(def->control));
    QVERIFY(button);
    QCOMPARE(pageOf(button), page.split(QChar('/')).last());
  }

  // The printer console holds several lines, both ways between the widget and the field.
  void printerConsoleIsAMemo() {
    auto w = makeWindow();
    auto* memo = w->findChild<QPlainTextEdit*>("MemoPrnCmd");
    QVERIFY(memo);
    QCOMPARE(pageOf(memo), QStringLiteral("Служебное"));
    memo->setPlainText(QStringLiteral("1b 40\nтекст"));
    QCOMPARE(w->model().fields().text("MemoPrnCmd"), fnstand::gui::toCp(QStringLiteral("1b 40\nтекст")));
    w->model().fields().setText("MemoPrnCmd", "12 54\n0a");
    QCOMPARE(memo->toPlainText(), QStringLiteral("12 54\n0a"));
  }

  // Timer1's status steps reach the labels with their colours.
  void statusLabelsShowTheirColours() {
    auto w = makeWindow();
    w->handleTimer1();
    auto* packet = w->findChild<QLabel*>("Label_pkt_err");
    auto* ack = w->findChild<QLabel*>("Label_srv_ack");
    QCOMPARE(packet->text(), QStringLiteral("---------------"));
    QVERIFY(packet->styleSheet().contains(QStringLiteral("rgb(0, 128, 0)")));
    QCOMPARE(w->findChild<QLineEdit*>("LabeledEditNoSendOFD")->text(), QStringLiteral("0"));

    fnstand::ServerStatusView status;
    status.ofdQueue = 3;
    status.packetError = 4;
    status.packetErrorText = fnstand::gui::toCp(QStringLiteral("Неверный номер ФН"));
    status.ack = 14;
    status.exchangeState = fnstand::gui::toCp(QStringLiteral("НЕТ СВЯЗИ С ФН"));
    status.exchangeAlarm = true;
    fnstand::showServerStatus(w->model().fields(), status);
    QCOMPARE(w->findChild<QLineEdit*>("LabeledEditNoSendOFD")->text(), QStringLiteral("3"));
    QCOMPARE(packet->text(), QStringLiteral("Неверный номер ФН"));
    QVERIFY(packet->styleSheet().contains(QStringLiteral("rgb(255, 0, 0)")));
    QCOMPARE(ack->text(), QStringLiteral("Ошибка форматно-логического контроля при обработке документа"));
    QVERIFY(ack->styleSheet().contains(QStringLiteral("rgb(255, 0, 0)")));
    auto* state = w->findChild<QLabel*>("LabelExchangeState");
    QVERIFY(state);
    QCOMPARE(state->text(), QStringLiteral("НЕТ СВЯЗИ С ФН"));
    QVERIFY(state->styleSheet().contains(QStringLiteral("rgb(255, 0, 0)")));
  }

  // The memo follows its newest line, also while its page is not shown, until the operator
  // scrolls up; scrolled back to the end, it follows again.
  void paneFollowsItsNewestLine_data() {
    QTest::addColumn<bool>("errorLines");
    QTest::newRow("one colour") << false;
    QTest::newRow("log with red lines") << true;
  }
  void paneFollowsItsNewestLine() {
    QFETCH(bool, errorLines);
    fnstand::PaneText pane;
    QPlainTextEdit memo;
    memo.resize(300, 120);
    fnstand::gui::PaneView view(pane, &memo,
                                errorLines ? fnstand::gui::PaneView::ErrorLines(fnstand::isErrorReportLine)
                                           : fnstand::gui::PaneView::ErrorLines());
    QScrollBar* bar = memo.verticalScrollBar();
    int next = 0;
    auto add = [&](int count) {
      for (int i = 0; i < count; ++i, ++next)
        pane.appendLine((next % 7 == 0 ? "Error " : "") + std::to_string(next));
      view.show();
      QCoreApplication::processEvents();
    };
    add(50);  // not shown yet
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCoreApplication::processEvents();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    add(50);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(10);  // the operator reads an earlier line
    add(50);
    QCOMPARE(bar->value(), 10);
    QVERIFY(bar->maximum() > 10);

    bar->setValue(bar->maximum());
    add(50);
    QCOMPARE(bar->value(), bar->maximum());
    memo.hide();
    add(50);
    memo.show();
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
  }

  // A pane filled while its page is hidden shows its newest line from its first column when the
  // page comes up: following the end is vertical, a long last line does not shift the view.
  void paneShowsItsNewestLineFromTheLeft_data() {
    QTest::addColumn<bool>("errorLines");
    QTest::newRow("one colour") << false;
    QTest::newRow("log with red lines") << true;
  }
  void paneShowsItsNewestLineFromTheLeft() {
    QFETCH(bool, errorLines);
    fnstand::PaneText pane;
    QPlainTextEdit memo;
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.resize(200, 120);
    fnstand::gui::PaneView view(pane, &memo,
                                errorLines ? fnstand::gui::PaneView::ErrorLines(fnstand::isErrorReportLine)
                                           : fnstand::gui::PaneView::ErrorLines());
    for (int i = 0; i < 30; ++i) pane.appendLine("tag " + std::to_string(i));
    pane.appendLine("tag [1077] " + std::string(120, 'x'));
    view.show();
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCoreApplication::processEvents();
    QVERIFY(memo.horizontalScrollBar()->maximum() > 0);
    QCOMPARE(memo.horizontalScrollBar()->value(), 0);
    QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
  }

  // A burst goes into the memo over several turns of the event loop and ends as the same lines
  // in the same colours as its entries, whatever the slices; an emptying on the way wins over
  // what was not shown yet, and the view still follows the newest line.
  void paneTakesABurstInSlices_data() {
    QTest::addColumn<bool>("errorLines");
    QTest::newRow("one colour") << false;
    QTest::newRow("log with red lines") << true;
  }
  void paneTakesABurstInSlices() {
    QFETCH(bool, errorLines);
    const fnstand::gui::PaneView::ErrorLines predicate =
        errorLines ? fnstand::gui::PaneView::ErrorLines(fnstand::isErrorReportLine) : nullptr;
    fnstand::PaneText pane;
    QPlainTextEdit memo;
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.resize(300, 120);
    fnstand::gui::PaneView view(pane, &memo, predicate);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));

    // The burst: red lines alone and in runs, also across the slices' bounds; entries of several
    // lines, CRLF among them; empty lines; Cyrillic; a QR code; a long last line.
    using namespace fnstand::literals;
    std::vector<std::string> burst;
    const std::size_t slice = fnstand::gui::PaneView::kSliceLines;
    for (std::size_t i = 0; i < 3 * slice + 17; ++i) {
      const std::size_t near = i % slice;
      if (near >= slice - 3 || near < 2 || i % 97 == 0)
        burst.push_back("Error " + std::to_string(i));
      else if (i % 211 == 0)
        burst.push_back("Fisk Err: 0x02\r\n" + std::to_string(i) + "\nErr Tag: 1");
      else if (i % 401 == 0)
        burst.push_back(std::string());
      else if (i == slice + 5)
        burst.push_back(fnstand::qrEntry("t=20261218T1300&s=100.00&fn=9999078900000001&i=5&fp=1&n=1"));
      else
        burst.push_back(std::string("MsgResponse ") + "ФН"_cp + " " + std::to_string(i));
    }
    burst.push_back("tag [1077] " + std::string(300, 'x'));
    auto expected = [&](std::size_t from) {
      QList<MemoLine> out;
      for (std::size_t i = from; i < burst.size(); ++i) {
        std::string_view qr;
        if (fnstand::qrPayload(burst[i], qr)) {
          for (const QString& line : fnstand::gui::qrBlockText(qr).split(QChar('\n')))
            out.push_back({line, false});
          continue;
        }
        std::stringstream lines(burst[i]);
        std::string line;
        do {
          std::getline(lines, line);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          out.push_back({fnstand::gui::fromCp(line), predicate && predicate(line)});
        } while (lines.good());
      }
      return out;
    };
    auto deliver = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) pane.appendLine(burst[i]);
    };
    auto behind = [&] { return view.behind(); };

    deliver(0, burst.size());
    view.show();
    QVERIFY(view.behind());
    QVERIFY(catchUp(behind) >= 3);
    QCOMPARE(memoColouredLines(&memo), expected(0));
    QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());

    // Emptied after the first slice of the next burst: the slices left are dropped.
    deliver(0, burst.size());
    view.show();
    pane.clear();
    QVERIFY(catchUp(behind) > 0);
    QCOMPARE(memoColouredLines(&memo), QList<MemoLine>());
    // ... and lines after the emptying follow it, also when the flush comes between two slices.
    deliver(0, 3 * slice);
    view.show();
    QCoreApplication::processEvents();
    QVERIFY(view.behind());
    pane.clear();
    deliver(slice + 2, burst.size());
    catchUp(behind);
    QCOMPARE(memoColouredLines(&memo), expected(slice + 2));
    QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
  }

  // The log draws the result report and the drive's error lines in red, the rest as before.
  void logErrorLinesInRed() {
    auto w = makeWindow();
    fnstand::Context& ctx = w->model().context();
    QPlainTextEdit* log = fnstand::gui::findMemo(w.get(), "MemoLog");
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonClearLog"), Qt::LeftButton);
    ctx.output.log().write("Fisk Cmd: 30h\n");
    ctx.drive.link.lastStatus().record({0x02, 0});
    ctx.report(fnstand::rc::DriveError);
    ctx.output.log().write("two\nlines\n");
    w->handleTimer2();
    struct Line {
      QString text;
      bool red;
    };
    QList<Line> lines;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
      const QTextCharFormat format =
          b.begin() != b.end() ? b.begin().fragment().charFormat() : b.charFormat();
      lines.push_back({b.text(), format.foreground().color() == QColor(255, 0, 0)});
    }
    QCOMPARE(lines.size(), 5);
    const bool red[] = {false, true, true, false, false};
    for (int i = 0; i < lines.size(); ++i) QVERIFY2(lines[i].red == red[i], qPrintable(lines[i].text));
    QVERIFY(lines[1].text.startsWith(QStringLiteral("Error 453")));
    QVERIFY(lines[2].text.startsWith(QStringLiteral("Fisk Err: 0x02")));
    // The default colour stays the log's green.
    QCOMPARE(log->palette().color(QPalette::Text), QColor(0, 128, 0));
  }

  // A control shows its caption beside it and its control name as the hint, unless its row
  // gives a hint; the timer and time-out spins show their unit.
  void captionsHintsAndUnits() {
    auto w = makeWindow();
    auto captionOf = [&](QWidget* control) {
      for (QLabel* label : w->findChildren<QLabel*>())
        if (label->buddy() == control) return label->text();
      return QString();
    };
    auto* url = w->findChild<QLineEdit*>("EditURL_ISM");
    QVERIFY(url);
    QCOMPARE(captionOf(url), QStringLiteral("Адрес"));
    QCOMPARE(url->toolTip(), QStringLiteral("EditURL_ISM"));
    auto* date = w->findChild<QWidget*>("DatePickerSetFM");
    QCOMPARE(captionOf(date), QStringLiteral("Дата для ФН"));
    auto* poll = w->findChild<QSpinBox*>("CSpinEditTimerFM");
    QCOMPARE(poll->suffix(), QStringLiteral(" с"));
    QCOMPARE(poll->toolTip(), QStringLiteral("Период в секундах"));
    QCOMPARE(w->findChild<QSpinBox*>("CSpinEditTimeOutFM")->suffix(), QStringLiteral(" с"));
    QCOMPARE(w->findChild<QSpinBox*>("CSpinEditWidth")->suffix(), QString());
  }

  // A first registration starts with the reason controls off; the reason box's hint is the
  // whole text of the reason chosen in it.
  void reasonControlsAtStartAndTheirHint() {
    auto w = makeWindow();
    for (const char* name : {"ComboBoxReFiskReasonEx", "ButtonAddReasonEx", "ButtonAutoSetReason"})
      QVERIFY2(!w->findChild<QWidget*>(name)->isEnabled(), name);
    auto* reasons = w->findChild<QComboBox*>("ComboBoxReFiskReasonEx");
    QCOMPARE(reasons->toolTip(), QStringLiteral("1.Замена фискального накопителя"));
    // What a pick by the operator does: the index, then the activation.
    reasons->setCurrentIndex(3);
    Q_EMIT reasons->activated(3);
    QCOMPARE(reasons->toolTip(), reasons->itemText(3));
    QVERIFY(reasons->toolTip().startsWith(QStringLiteral("4.Изменение адреса")));
  }

  // Qt's own buttons speak the window's language.
  void dialogButtonsInRussian() {
    QVERIFY(fnstand::gui::installRussianTranslations(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    auto text = [&](QMessageBox::StandardButton b) { return box.button(b)->text().remove(QChar('&')); };
    QCOMPARE(text(QMessageBox::Yes), QStringLiteral("Да"));
    QCOMPARE(text(QMessageBox::No), QStringLiteral("Нет"));
    QCOMPARE(text(QMessageBox::Cancel), QStringLiteral("Отмена"));
  }

  void fileDialogFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qt");
    QTest::newRow("pane") << QStringLiteral(".txt|*.txt") << QStringLiteral(".txt (*.txt)");
    QTest::newRow("settings") << QStringLiteral("*.ini|*.ini") << QStringLiteral("*.ini (*.ini)");
    QTest::newRow("two patterns") << QStringLiteral("Файлы|*.ntf;*.bin")
                                  << QStringLiteral("Файлы (*.ntf *.bin)");
    QTest::newRow("no bar") << QStringLiteral("*.txt") << QStringLiteral("*.txt");
  }
  void fileDialogFilters() {
    QFETCH(QString, filter);
    QFETCH(QString, qt);
    QCOMPARE(fnstand::gui::qtFilter(fnstand::gui::toCp(filter)), qt);
  }

  // "Сохранить" through the window's own save dialog: the pane's lines in cp1251 with CRLF.
  void savePaneThroughTheDialog() {
    auto w = makeWindow();
    fnstand::Context& ctx = w->model().context();
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonClearLog"), Qt::LeftButton);
    ctx.output.log().write(fnstand::gui::toCp(QStringLiteral("первая\n")));
    ctx.output.log().write("second\n");
    w->handleTimer2();
    const QString path = dir_->filePath("saved-log");
    QString offered;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      answer.stop();
      offered = dialog->selectedFiles().value(0);
      // Typed into the name field, as the operator does: selectFile leaves the field alone once
      // it has the focus, which a loaded machine gives it before this tick.
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
      else
        dialog->selectFile(path);
      static_cast<QDialog*>(dialog)->accept();  // public in QDialog
    });
    answer.start();
    QTest::mouseClick(w->findChild<QPushButton*>("ButtonSaveLog"), Qt::LeftButton);
    QVERIFY2(offered.endsWith(QStringLiteral("/Log")), qPrintable(offered));
    QFile saved(path + QStringLiteral(".txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("\xef\xe5\xf0\xe2\xe0\xff\r\nsecond\r\n"));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

/*
 * Builds the main window from the model's field and handler tables and keeps it in step with the
 * model. Construction first lays out empty pages, each recorded as an Area, then creates the
 * widgets, then drops them onto the pages by name. After that, edits, clicks and ticks go into the
 * model, and text comes back through the panes, which are shown after most of those calls. Worker
 * threads reach the window only through the context's queue, drained on the event loop. start()
 * has to follow the constructor, as it fills the widgets and starts the timers.
 */
#include "main_window.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "address_keys.h"
#include "app/key_filters.h"
#include "app/receipt_page.h"
#include "app/window_tables.h"
#include "base/cp1251.h"
#include "field_binding.h"
#include "latin_keys.h"
#include "link/port_list.h"
#include "number_keys.h"
#include "operations/error_report.h"
#include "pane_view.h"
#include "placement.h"
#include "qt_text.h"
#include "tape_pdf.h"

namespace fnstand::gui {

namespace {

// The design size; resizes beyond 1375 x 729 snap back.
constexpr int kDesignWidth = 1375;
constexpr int kDesignHeight = 727;

// Scanned marking codes arrive as key presses: Latin whatever the layout.
constexpr std::string_view kMarkingCodeField = "EditCodProd";

// Gives the text after the last slash, so "Чек/Товар" becomes "Товар"; a path without a slash
// comes back whole. addArea uses it for the short key of a page.
std::string lastCaption(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The two registration buttons of the later formats are captioned over two lines.
QString buttonText(const char* caption) {
  // "Открыть фискальный режим ФФД 1.2" becomes "Открыть фискальный режим" with "ФФД 1.2" on a
  // second line. The prefix test keeps other captions that mention ФФД on one line.
  QString text = fromCp(caption);
  if (text.startsWith(QStringLiteral("Открыть фискальный режим ФФД ")))
    text.replace(QStringLiteral(" ФФД "), QStringLiteral("\nФФД "));
  return text;
}

// Selectors whose hint shows the item chosen at start-up (their texts are too long for the box).
constexpr const char* kHintedSelectors[] = {"ComboBoxCalcObj", "ComboBoxCalcMeth"};

}  // namespace

// Searches the window's children at any depth, since the memos sit inside notebook pages. Returns
// null when no memo has that name.
QPlainTextEdit* findMemo(QWidget* window, const char* name) {
  return window->findChild<QPlainTextEdit*>(QString::fromLatin1(name));
}

// The order matters: the key filters and the binding must exist before buildLayout(), which
// installs the filters on widgets that the binding creates.
MainWindow::MainWindow(Clock& clock, std::string workDir, QWidget* parent)
    : QMainWindow(parent), model_(clock, std::move(workDir)), ui_(this) {
  setObjectName(QStringLiteral("FormMain"));
  latinKeys_ = new LatinKeys(this);
  addressKeys_ = new AddressKeys(this);
  numberKeys_ = new NumberKeys(
      [this](const std::string& field) {
        // Leaving "EditCardPayment" looks up "EditCardPaymentExit". A field without such a row is
        // passed over silently, because the filter reports every loss of focus it sees.
        const std::string exit = field + "Exit";
        if (const HandlerDef* def = model_.handlers().find(exit)) pressHandler(def->name);
      },
      this);
  setWindowTitle(fromCp(kWindowCaption));
  model_.context().tapePdf = tapePdf;
  // An operator's edit runs the model's change handling first, then the panes are shown, so text
  // written by the handler appears at once.
  binding_ = std::make_unique<FieldBinding>(model_.fields(), [this](const FieldDef& def) {
    model_.edited(def.name, ui_);
    showPanes();
  });
  buildLayout();
  resize(kDesignWidth, kDesignHeight);

  timer1_.setObjectName(QStringLiteral("Timer1"));
  // The timers are only prepared here; start() runs them, so no tick reaches the model before its
  // own start.
  timer1_.setInterval(1000);
  connect(&timer1_, &QTimer::timeout, this, &MainWindow::handleTimer1);
  timer2_.setObjectName(QStringLiteral("Timer2"));
  timer2_.setInterval(1000);
  connect(&timer2_, &QTimer::timeout, this, &MainWindow::handleTimer2);

  // Worker jobs post their window calls from their own thread; one queued drain serves a burst.
  model_.context().windowQueue.setWakeUp([this] {
    // exchange() returns the old value, so only the first post of a burst queues a drain: ten
    // posts before the event loop turns give one drainQueue() call. The flag is atomic because
    // posts come from other threads.
    if (!drainScheduled_.exchange(true))
      QMetaObject::invokeMethod(this, &MainWindow::drainQueue, Qt::QueuedConnection);
  });
}

// Takes down by hand what would otherwise call into a half-destroyed window: ticks first, then the
// worker, then the views on the model's data.
MainWindow::~MainWindow() {
  timer1_.stop();
  timer2_.stop();
  // The worker is stopped before the window goes, so no job posts to a window that is gone.
  Context& ctx = model_.context();
  ctx.windowQueue.close();
  ctx.worker.stop();
  // The wake-up callback captures this window, so it is dropped before the window's members go.
  ctx.windowQueue.setWakeUp({});
  // The memos are still alive here, as child widgets are deleted later by the base class. Each
  // PaneView removes its observer from the model's pane and disconnects from its memo's scroll
  // bar.
  panes_.clear();
  binding_.reset();
}

void MainWindow::start() {
  Context& ctx = model_.context();
  // The list is built before the model starts and then moved into it, so `ports` must not be read
  // after that call.
  std::vector<std::string> ports = buildPortList(ctx.output.log(), portScanFromEnvironment(""));
  // Nothing talks to the drive before "Подключить": its success enables the notebook.
  if (auto* main = findChild<QTabWidget*>(QStringLiteral("PageControlMain"))) main->setEnabled(false);
  ui_.setEnabled("ButtonDisconnect", false);
  model_.start(ui_, std::move(ports));
  // Must follow model_.start(), so that the widgets show the values it has set; the hints below
  // read the item texts for the same reason.
  binding_->showAll();
  for (const char* name : kHintedSelectors)
    if (QWidget* w = binding_->widget(name)) w->setToolTip(fromCp(model_.fields().itemText(name)));
  showPanes();
  timer1_.start();
  timer2_.start();
}

// Converts the text to cp1251, the encoding the model works in, and passes the model's result
// through. The panes are shown even when the value is refused, so messages written on the way are
// visible.
ResultCode MainWindow::setField(std::string_view control, const QString& value) {
  const ResultCode r = model_.set(control, toCp(value), ui_);
  showPanes();
  return r;
}

ResultCode MainWindow::press(std::string_view nameOrCaption) {
  const ResultCode r = model_.press(nameOrCaption, ui_);
  showPanes();
  return r;
}

void MainWindow::handleTimer1() {
  model_.timer1();
}

// Unlike the Timer1 tick, this one shows the panes afterwards.
void MainWindow::handleTimer2() {
  model_.timer2();
  showPanes();
}

void MainWindow::drainQueue() {
  // Cleared before the drain, not after: a call posted while draining then schedules another
  // drain. Cleared afterwards, a call posted just after the queue was emptied could wait until
  // some later post.
  drainScheduled_ = false;
  model_.drain(ui_);
  showPanes();
}

// Each call moves at most one slice of waiting text per pane into its memo; a pane with more left
// goes on by its own timer. It touches widgets, so it belongs on the GUI thread.
void MainWindow::showPanes() {
  for (auto& pane : panes_) pane->show();
}

bool MainWindow::panesBehind() const {
  return std::any_of(panes_.begin(), panes_.end(), [](const auto& pane) { return pane->behind(); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  const WindowSize asked{event->size().width(), event->size().height()};
  const WindowSize snapped = snapWindowSize(asked);
  // resize() brings another resizeEvent, so the comparison is what ends the recursion: a size that
  // snaps to itself is left alone.
  if (!(snapped == asked)) resize(snapped.width, snapped.height);
}

// The common target of button clicks, menu actions and field exits. The result code is dropped,
// since no caller here can use it.
void MainWindow::pressHandler(const char* handlerName) {
  model_.press(handlerName, ui_);
  showPanes();
}

// ---- layout ----

MainWindow::Area* MainWindow::addArea(const std::string& path, QWidget* host, int fieldColumns,
                                      int buttonColumns) {
  // Lays out the host from top to bottom as fields, groups and buttons, with a stretch that keeps
  // them at the top. The host must not have a layout yet. Qt owns the widgets and layouts, while
  // areas_ owns only the record.
  auto area = std::make_unique<Area>();
  area->widget = host;
  area->fieldColumns = fieldColumns;
  area->buttonColumns = buttonColumns;
  auto* box = new QVBoxLayout(host);
  area->fields = new QGridLayout();
  area->groups = new QVBoxLayout();
  area->buttons = new QGridLayout();
  box->addLayout(area->fields);
  box->addLayout(area->groups);
  box->addLayout(area->buttons);
  box->addStretch(1);
  // The maps keep plain pointers. They stay valid when areas_ grows, because the vector moves the
  // unique_ptrs and not the Area objects.
  Area* raw = area.get();
  areas_.push_back(std::move(area));
  areaByPath_.emplace(path, raw);
  areaByCaption_.emplace(lastCaption(path), raw);  // the first page of a caption keeps it
  return raw;
}

MainWindow::Area* MainWindow::addScrollTab(QTabWidget* tabs, const char* caption, const std::string& parent,
                                           int fieldColumns, int buttonColumns) {
  auto* scroll = new QScrollArea(tabs);
  // Lets the content widget follow the width of the view; without it the content would keep its
  // own size and not fill the tab.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  tabs->addTab(scroll, fromCp(caption));
  // A top-level tab has its bare caption as path; "Товар" under "Чек" gets "Чек/Товар", the form
  // findArea() looks up first.
  const std::string path = parent.empty() ? std::string(caption) : parent + "/" + caption;
  return addArea(path, content, fieldColumns, buttonColumns);
}

MainWindow::Area* MainWindow::addGroup(Area* host, const char* caption, const std::string& parentPath) {
  // One group a row: the left column is too narrow for two groups' buttons side by side.
  auto* group = new QGroupBox(fromCp(caption), host->widget);
  // Goes into the host's middle layout, so groups stay below the host's fields and above its
  // buttons, whatever is added to those grids later.
  host->groups->addWidget(group);
  return addArea(parentPath + "/" + caption, group, 2, 3);
}

// Gives the notebook a parent and a name but puts it in no layout; that is left to the caller. The
// name matters: start() finds "PageControlMain" by it.
QTabWidget* MainWindow::addNotebook(QWidget* host, const char* objectName) {
  auto* tabs = new QTabWidget(host);
  tabs->setObjectName(QString::fromLatin1(objectName));
  return tabs;
}

MainWindow::Area* MainWindow::findArea(std::string_view pageOrPath) {
  const std::string key(pageOrPath);
  // The full path wins over the bare caption. "Кассир" exists under both "Регистрация" and "Чек";
  // the bare word finds the registration page, which is built first, so the receipt's page needs
  // "Чек/Кассир".
  if (auto it = areaByPath_.find(key); it != areaByPath_.end()) return it->second;
  if (auto it = areaByCaption_.find(key); it != areaByCaption_.end()) return it->second;
  return nullptr;
}

void MainWindow::addToArea(Area* area, QWidget* widget, QWidget* caption, bool button) {
  if (button) {
    // Fills the grid row by row from a running count. With 3 columns the eighth button has n = 7
    // and lands in row 2, column 1.
    const int n = area->buttonCount++;
    area->buttons->addWidget(widget, n / area->buttonColumns, n % area->buttonColumns);
    return;
  }
  const int n = area->fieldCount++;
  const int row = n / area->fieldColumns;
  // Each field column takes two grid columns, caption and widget. With 2 field columns the fourth
  // field has n = 3: row 1, caption in column 2, widget in column 3. A field without a caption
  // spans both.
  const int column = (n % area->fieldColumns) * 2;
  if (caption) {
    area->fields->addWidget(caption, row, column);
    area->fields->addWidget(widget, row, column + 1);
  } else {
    area->fields->addWidget(widget, row, column, 1, 2);
  }
}

// The bar, pages, status row and menu must all exist before createControls() and placeControls(),
// which add to them through the stored pointers and areas.
void MainWindow::buildLayout() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("PanelMain"));
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(buildConnectionBar());

  auto* splitter = new QSplitter(Qt::Horizontal, central);
  layout->addWidget(splitter, 1);

  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto* main = addNotebook(left, "PageControlMain");
  buildOperationsNotebook(main);
  leftLayout->addWidget(main, 3);
  auto* servers = addNotebook(left, "PageControlOFD");
  buildServerNotebook(servers);
  leftLayout->addWidget(servers, 2);
  leftLayout->addWidget(buildStatusRow());

  auto* screen = addNotebook(splitter, "PageControlScreen");
  buildOutputNotebook(screen);
  // Both widgets already have the splitter as parent; adding them again moves each to the end,
  // which fixes the order as left part, then output.
  splitter->addWidget(left);
  splitter->addWidget(screen);
  splitter->setSizes({760, 600});

  buildMenu();
  createControls();
  placeControls();
}

// Returns an empty bar. Its layout is kept in connectionBar_ and filled by placeControls(), once
// the controls exist.
QWidget* MainWindow::buildConnectionBar() {
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("PanelConnection"));
  bar->setFrameShape(QFrame::StyledPanel);
  connectionBar_ = new QHBoxLayout(bar);
  connectionBar_->setContentsMargins(6, 2, 6, 2);
  return bar;
}

QWidget* MainWindow::buildStatusRow() {
  auto* row = new QWidget(this);
  statusRow_ = new QHBoxLayout(row);
  statusRow_->setContentsMargins(0, 0, 0, 0);
  return row;
}

void MainWindow::buildOperationsNotebook(QTabWidget* tabs) {
  // "Регистрация": its own buttons above the parameter tabs.
  {
    auto* page = new QWidget(tabs);
    auto* box = new QVBoxLayout(page);
    auto* own = new QWidget(page);
    // Registered under the bare page name, so controls assigned to "Регистрация" itself land above
    // the parameter tabs. The "Чек" page below does the same.
    addArea("Регистрация"_cp, own, 2, 3);
    box->addWidget(own);
    auto* params = addNotebook(page, "PageControlReg");
    for (const char* caption :
         {"Реквизиты"_cp, "Доп. реквизиты"_cp, "ОФД"_cp, "Кассир"_cp, "Тип налог."_cp, "Режим работы"_cp,
          "Агенты"_cp, "Регистрация в режиме ФФД 1.0"_cp, "Регистрация в режиме ФФД 1.1 - 1.2"_cp})
      addScrollTab(params, caption, "Регистрация"_cp);
    box->addWidget(params, 1);
    tabs->addTab(page, fromCp("Регистрация"_cp));
  }
  // "Чек": the item tabs and the receipt tabs side by side, the receipt's own controls above.
  {
    auto* page = new QWidget(tabs);
    auto* box = new QVBoxLayout(page);
    auto* own = new QWidget(page);
    addArea("Чек"_cp, own, 2, 5);
    box->addWidget(own);
    auto* row = new QHBoxLayout();
    auto* items = addNotebook(page, "PageControlItem");
    for (const char* caption : {"Товар"_cp, "Маркировка"_cp, "Агент"_cp, "Лекарственный препарат"_cp}) {
      // One field column a tab, because the item and receipt notebooks share the row's width
      // equally.
      Area* tab = addScrollTab(items, caption, "Чек"_cp, 1, 2);
      // The quantity of a piece or measured item, or the fraction of one: two pages of their own.
      if (std::string_view(caption) == "Товар"_cpv) {
        auto* quantity = addNotebook(tab->widget, "PageControlQuant");
        // Placed among the tab's groups, so the quantity pages sit between the fields and the
        // buttons of "Товар".
        tab->groups->addWidget(quantity);
        const char* sheets[][2] = {{"Штучный/Мерный"_cp, "TabSheetPiece"},
                                   {"Дробный"_cp, "TabSheetFraction"}};
        for (const auto& [sheet, objectName] : sheets) {
          addScrollTab(quantity, sheet, "Чек/Товар"_cp, 1, 2);
          // The page just added is the last one. The name goes on the scroll area, which is the
          // notebook's page, not on the content widget inside it.
          quantity->widget(quantity->count() - 1)->setObjectName(QString::fromLatin1(objectName));
        }
      }
      // The marking procedure's three steps, each a group of its own.
      if (std::string_view(caption) == "Маркировка"_cpv)
        for (const char* step : {"Шаг 1"_cp, "Шаг 2"_cp, "Шаг 3"_cp})
          addGroup(tab, step, "Чек/Маркировка"_cp);
    }
    auto* receipt = addNotebook(page, "PageControlTicket");
    for (const char* caption :
         {"Коррекция"_cp, "Кассир"_cp, "Покупатель"_cp, "Отраслевой реквизит"_cp, "Итог чека"_cp})
      addScrollTab(receipt, caption, "Чек"_cp, 1, 2);
    row->addWidget(items, 1);
    row->addWidget(receipt, 1);
    box->addLayout(row, 1);
    tabs->addTab(page, fromCp("Чек"_cp));
  }
  addGroup(addScrollTab(tabs, "Смена"_cp, ""), "флаги при закрытие смены для ФФД 1.2"_cp, "Смена"_cp);
  {
    Area* reports = addScrollTab(tabs, "Отчёты"_cp, "");
    for (const char* caption :
         {"Фискальные отчёты"_cp, "Нефискальные отчёты"_cp, "X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp})
      addGroup(reports, caption, "Отчёты"_cp);
  }
  addGroup(addScrollTab(tabs, "Тесты"_cp, ""), "Часы"_cp, "Тесты"_cp);
  addGroup(addScrollTab(tabs, "Команды"_cp, "", 2, 2), "Покомандный запрос ФД"_cp, "Команды"_cp);
  addGroup(addScrollTab(tabs, "Отчёты для ЦРПТ"_cp, ""), "Для ФФД 1.05 - ФФД 1.1"_cp, "Отчёты для ЦРПТ"_cp);
  addScrollTab(tabs, "Служебное"_cp, "");
}

void MainWindow::buildServerNotebook(QTabWidget* tabs) {
  for (const char* caption : {"сервер ОФД"_cp, "сервер ИСМ"_cp, "сервер ОКП"_cp, "Таймеры"_cp})
    addScrollTab(tabs, caption, "", 2, 4);
  addScrollTab(tabs, "Опции"_cp, "", 1, 2);
}

void MainWindow::buildOutputNotebook(QTabWidget* tabs) {
  struct PageRow {
    const char* caption;
    const char* memo;
    Channel channel;
  };
  const PageRow pages[] = {{"Логирование"_cp, "MemoLog", Channel::Log},
                           {"TLV Документа"_cp, "MemoTLV", Channel::Tlv},
                           {"Печатный Документ"_cp, "MemoPrinter", Channel::Print}};
  for (const PageRow& row : pages) {
    auto* page = new QWidget(tabs);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(2, 2, 2, 2);
    auto* memo = new QPlainTextEdit(page);
    memo->setObjectName(QString::fromLatin1(row.memo));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setFont(memoFont());
    // The memo is written only by the program, so an undo history would just grow with the text.
    memo->setUndoRedoEnabled(false);
    if (row.channel == Channel::Log) {
      // Green is the memo's default text colour. PaneView sets a colour only on error runs, so
      // ordinary log lines take this one.
      QPalette palette = memo->palette();
      palette.setColor(QPalette::Text, QColor(0, 128, 0));
      memo->setPalette(palette);
    }
    box->addWidget(memo, 1);
    auto* controls = new QWidget(page);
    addArea(row.caption, controls, 3, 3);
    box->addWidget(controls);
    tabs->addTab(page, fromCp(row.caption));
    // The log's result reports and drive errors stand out in red.
    PaneView::ErrorLines errorLines;
    // For the other pages the function stays empty, and PaneView then appends plain text without
    // checking lines for errors.
    if (row.channel == Channel::Log) errorLines = isErrorReportLine;
    panes_.push_back(
        std::make_unique<PaneView>(model_.context().pane(row.channel), memo, std::move(errorLines)));
  }
}

void MainWindow::buildMenu() {
  settingsMenu_ = menuBar()->addMenu(fromCp("Настройки"_cp));
  settingsMenu_->setObjectName(QStringLiteral("MenuSettings"));
}

// Creates the widgets but places only the menu actions. The rest go into controls_ under their
// control name, where placeControls() picks them up.
void MainWindow::createControls() {
  Fields& fields = model_.fields();
  for (const FieldDef* def : fields.all()) {
    QWidget* caption = nullptr;
    QWidget* w = binding_->create(*def, this, &caption);
    controls_[def->name] = {w, caption};
    if (std::string_view(def->name) == kMarkingCodeField) w->installEventFilter(latinKeys_);
    if (keyFilterOf(def->name) != KeyFilter::None) w->installEventFilter(addressKeys_);
    // The number fields filter their keys; a field with an exit handler runs it on leaving.
    if (numberFilterOf(def->name) != NumberFilter::None ||
        model_.handlers().find(std::string(def->name) + "Exit"))
      w->installEventFilter(numberKeys_);
    // The calculation object and method show their text as their hint.
    if (auto* combo = qobject_cast<QComboBox*>(w);
        combo && (std::string_view(def->name) == "ComboBoxCalcObj" ||
                  std::string_view(def->name) == "ComboBoxCalcMeth")) {
      connect(combo, &QComboBox::currentTextChanged, combo,
              [combo](const QString& text) { combo->setToolTip(text); });
      // The signal comes only on a change, so the first hint is set by hand.
      combo->setToolTip(combo->currentText());
    }
  }

  // Buttons: every handler row with a caption.
  const Handlers& handlers = model_.handlers();
  for (const HandlerDef* def : handlers.all()) {
    // Rows with an empty caption get no button. A control that already exists, as a field or from
    // an earlier row, is not created twice, so the first row decides what its click runs. The
    // caption is dereferenced and must not be null.
    if (!*def->caption || controls_.count(def->control)) continue;
    const std::string_view control = def->control;
    if (control.substr(0, 4) == "Menu") {
      auto* action = settingsMenu_->addAction(fromCp(def->caption));
      action->setObjectName(QString::fromLatin1(def->control));
      // The lambda keeps only the pointer, so the name's text must live as long as the action; the
      // buttons below rely on the same.
      const char* name = def->name;
      connect(action, &QAction::triggered, this, [this, name] { pressHandler(name); });
      // Actions are not entered in controls_, which is how placeControls() comes to pass over
      // their rows.
      continue;
    }
    auto* button = new QPushButton(buttonText(def->caption), this);
    button->setObjectName(QString::fromLatin1(def->control));
    if (def->hint) button->setToolTip(fromCp(def->hint));
    const char* name = def->name;
    connect(button, &QPushButton::clicked, this, [this, name] { pressHandler(name); });
    controls_[def->control] = {button, nullptr};
  }

  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("ProgressBarMain"));
  progress->setRange(0, 100);
  progress->setValue(0);
  controls_["ProgressBarMain"] = {progress, nullptr};
}

// Fills the bar and the status row from fixed name lists, then puts table controls on their pages,
// fields before buttons. Within a page the order follows the tables, because addToArea() counts
// upwards.
void MainWindow::placeControls() {
  // The connection bar and the status row in the table's order.
  auto* portLabel = new QLabel(fromCp("ПОРТ ФН"_cp), this);
  connectionBar_->addWidget(portLabel);
  for (const char* name : {"ConfigComboBox", "ButtonConnect", "ButtonDisconnect", "CheckBoxAdapter"}) {
    auto it = controls_.find(name);
    if (it != controls_.end()) connectionBar_->addWidget(it->second.first);
  }
  if (auto it = controls_.find("ConfigComboBox"); it != controls_.end()) {
    portLabel->setBuddy(it->second.first);
    it->second.first->setMinimumWidth(180);
    // The "ПОРТ ФН" label stands in for the selector's own caption, which is in no layout and
    // would otherwise show loose in the window.
    if (it->second.second) it->second.second->hide();
  }
  // The stretch pushes the controls added after it to the right end of the bar.
  connectionBar_->addStretch(1);
  for (const char* name : {"DatePicker", "TimePicker", "CheckBoxName", "ButtonCurr"}) {
    auto it = controls_.find(name);
    if (it == controls_.end()) continue;
    connectionBar_->addWidget(it->second.first);
    // The pickers speak for themselves in the bar.
    if (it->second.second) it->second.second->hide();
  }

  // Used as a set: only the presence of a name is tested, not its value. The bar's names are
  // entered whether or not the control exists.
  std::map<std::string, bool> placed;
  for (const char* name : {"ConfigComboBox", "ButtonConnect", "ButtonDisconnect", "CheckBoxAdapter",
                           "DatePicker", "TimePicker", "CheckBoxName", "ButtonCurr"})
    placed[name] = true;

  for (const char* name : {"LabeledEditNoSendOFD", "LabeledEditNoSendISM"}) {
    auto it = controls_.find(name);
    if (it == controls_.end()) continue;
    if (it->second.second) statusRow_->addWidget(it->second.second);
    statusRow_->addWidget(it->second.first);
    placed[name] = true;
  }
  // createControls() always enters this control; operator[] would otherwise add an empty pair and
  // hand a null widget to the layout.
  statusRow_->addWidget(controls_["ProgressBarMain"].first, 1);
  placed["ProgressBarMain"] = true;

  auto placeOn = [&](const std::string& name, std::string_view page, bool button) {
    Area* area = page.empty() ? nullptr : findArea(page);
    // A missing or unknown page leads to the fallback page, and failing that to the first area
    // built, the "Регистрация" page's own, so the control still lands somewhere.
    if (!area) area = findArea(kFallbackPage);
    if (!area) area = areas_.front().get();
    auto& [w, caption] = controls_[name];
    addToArea(area, w, caption, button);
    placed[name] = true;
  };

  for (const FieldDef* def : model_.fields().all()) {
    if (placed.count(def->name)) continue;
    if (findPlacement(def->name)) continue;
    placeOn(def->name, def->page ? def->page : "", false);
  }

  for (const HandlerDef* def : model_.handlers().all()) {
    // The placed test also stops a second handler row for the same control from adding its button
    // again, which would use up another grid cell.
    if (!*def->caption || placed.count(def->control) || !controls_.count(def->control)) continue;
    if (findPlacement(def->control)) continue;
    placeOn(def->control, def->page ? def->page : "", true);
  }
}

}  // namespace fnstand::gui

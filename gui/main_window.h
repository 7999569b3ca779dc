// TFormMain: the five regions (connection bar, operations notebook, output notebook, server
// notebook, status fields) built from the field and handler tables, over one WindowModel. The
// window only binds widgets to fields by objectName, presses handlers by name, implements the Ui,
// drains the worker's calls on the event loop and runs Timer1/Timer2.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_model.h"
#include "qt_ui.h"

class QGridLayout;
class QHBoxLayout;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QVBoxLayout;

namespace fnstand::gui {

class FieldBinding;
class LatinKeys;
class AddressKeys;
class NumberKeys;
class PaneView;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(Clock& clock, std::string workDir, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up: the port list, the defaults, the settings file, the clock and the first pages;
  // then the two one-second timers run.
  void start();

  WindowModel& model() { return model_; }
  Ui& ui() { return ui_; }
  // The operator's value for a control (as typed, UTF-8), its change handler included.
  ResultCode setField(std::string_view control, const QString& value);
  // The button's handler, as its click runs it.
  ResultCode press(std::string_view nameOrCaption);
  // Whether a pane's memo still takes the lines of a flush, a slice per turn of the event loop.
  bool panesBehind() const;

 public Q_SLOTS:
  void handleTimer1();
  void handleTimer2();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A notebook page or a group on one: a grid of fields, groups, then a grid of buttons.
  struct Area {
    QWidget* widget = nullptr;
    QGridLayout* fields = nullptr;
    QVBoxLayout* groups = nullptr;
    QGridLayout* buttons = nullptr;
    int fieldColumns = 2;
    int buttonColumns = 3;
    int fieldCount = 0;
    int buttonCount = 0;
  };

  void buildLayout();
  QWidget* buildConnectionBar();
  QWidget* buildStatusRow();
  void buildOperationsNotebook(QTabWidget* tabs);
  void buildServerNotebook(QTabWidget* tabs);
  void buildOutputNotebook(QTabWidget* tabs);
  void buildMenu();
  void createControls();
  void placeControls();

  Area* addArea(const std::string& path, QWidget* host, int fieldColumns, int buttonColumns);
  // A tab whose content scrolls; `path` is its caption path (cp1251).
  Area* addScrollTab(QTabWidget* tabs, const char* caption, const std::string& parent, int fieldColumns = 2,
                     int buttonColumns = 3);
  Area* addGroup(Area* host, const char* caption, const std::string& parentPath);
  QTabWidget* addNotebook(QWidget* host, const char* objectName);
  Area* findArea(std::string_view pageOrPath);
  void addToArea(Area* area, QWidget* widget, QWidget* caption, bool button);

  void pressHandler(const char* handlerName);
  void drainQueue();
  void showPanes();

  WindowModel model_;
  QtUi ui_;
  std::unique_ptr<FieldBinding> binding_;
  std::vector<std::unique_ptr<PaneView>> panes_;
  std::vector<std::unique_ptr<Area>> areas_;
  std::map<std::string, Area*> areaByPath_;
  std::map<std::string, Area*> areaByCaption_;
  // Created widgets by control name: the control and the caption label beside it.
  std::map<std::string, std::pair<QWidget*, QWidget*>> controls_;
  QHBoxLayout* connectionBar_ = nullptr;
  QHBoxLayout* statusRow_ = nullptr;
  QMenu* settingsMenu_ = nullptr;
  LatinKeys* latinKeys_ = nullptr;
  AddressKeys* addressKeys_ = nullptr;
  NumberKeys* numberKeys_ = nullptr;
  // Children of the window, so tests find them by name and run the ticks themselves.
  QTimer timer1_{this};
  QTimer timer2_{this};
  std::atomic<bool> drainScheduled_{false};
};

// The memo of an output page by its objectName ("MemoLog", "MemoTLV", "MemoPrinter").
QPlainTextEdit* findMemo(QWidget* window, const char* name);

}  // namespace fnstand::gui

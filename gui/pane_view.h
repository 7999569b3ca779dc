// One output pane's memo, following its PaneText. The flush hands over thousands of lines a
// second from the trace; they are collected and put into the memo in one insertion per flush,
// because a memo insertion per line is what stalls the window. A worker job may flush too (the
// shift search shows its progress line at once): the lines are only collected then, and the
// memo changes on the window thread. The memo follows its newest line unless the operator
// scrolled up to read; scrolling back to the end follows again. The log draws the lines that
// tell a failure in red.
#pragma once

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/pane_text.h"
#include "tape_paint.h"

namespace fnstand::gui {

class PaneView {
 public:
  // Whether a line (cp1251) is drawn in red; none for a pane of one colour.
  using ErrorLines = std::function<bool(std::string_view line)>;

  PaneView(PaneText& pane, QPlainTextEdit* memo, ErrorLines errorLines = {});
  ~PaneView();
  PaneView(const PaneView&) = delete;
  PaneView& operator=(const PaneView&) = delete;

  // The lines collected since the last call into the memo.
  void show();

 private:
  PaneText& pane_;
  QPointer<QPlainTextEdit> memo_;
  std::mutex mutex_;
  struct Run {
    QString text;  // lines apart by line feeds
    bool error = false;
  };
  void addLine(std::string_view line);
  void insert(const std::vector<Run>& runs);

  ErrorLines errorLines_;
  std::vector<Run> pending_;
  bool clearFirst_ = false;
  // Window thread only: whether the view sits at the end, and the scrolls made here.
  bool follow_ = true;
  bool scrolling_ = false;
  QMetaObject::Connection valueWatch_;
  QMetaObject::Connection rangeWatch_;
};

}  // namespace fnstand::gui

// One output pane's memo, following its PaneText. The flush hands over thousands of lines a
// second from the trace; the observer only copies their bytes, and the memo takes them in
// slices of a bounded number of lines, one slice per turn of the event loop, so that a burst
// of the trace never holds the window longer than a slice. A worker job may flush too (the
// shift search shows its progress line at once): the lines are only collected then, and the
// memo changes on the window thread. An emptied pane drops what it had not shown yet. The
// memo follows its newest line unless the operator scrolled up to read; scrolling back to the
// end follows again. The log draws the lines that tell a failure in red.
#pragma once

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/pane_text.h"
#include "tape_paint.h"

namespace fnstand::gui {

class PaneView {
 public:
  // Whether a line (cp1251) is drawn in red; none for a pane of one colour.
  using ErrorLines = std::function<bool(std::string_view line)>;
  // Lines put into the memo in one turn of the event loop: a few milliseconds, as the memo's
  // document costs about a microsecond a line and every turn also paints; a burst's turn is
  // mostly the channels' own flush.
  static constexpr std::size_t kSliceLines = 1000;

  PaneView(PaneText& pane, QPlainTextEdit* memo, ErrorLines errorLines = {});
  ~PaneView();
  PaneView(const PaneView&) = delete;
  PaneView& operator=(const PaneView&) = delete;

  // The next slice of the lines collected so far into the memo; the rest follow on the next
  // turns of the event loop.
  void show();
  // Whether lines are collected that the memo does not show yet (or an emptying it has not
  // made yet).
  bool behind() const;

 private:
  // Collected lines: cp1251 as the pane got them, apart by line feeds, at most a slice each.
  struct Chunk {
    std::string text;
    std::size_t lines = 0;
    bool qr = false;  // a QR entry's payload, drawn in block characters
  };
  struct Run {
    QString text;  // lines apart by line feeds
    bool error = false;
  };
  void collect(std::string_view entry);
  void addRun(std::vector<Run>& runs, std::string_view lines, bool error);
  std::vector<Run> runsOf(const std::vector<Chunk>& chunks);
  void insert(const std::vector<Run>& runs);

  PaneText& pane_;
  QPointer<QPlainTextEdit> memo_;
  ErrorLines errorLines_;
  mutable std::mutex mutex_;
  std::deque<Chunk> pending_;
  bool clearFirst_ = false;
  // Window thread only: the next slice's turn, whether the view sits at the end, and the
  // scrolls made here.
  QTimer next_;
  bool follow_ = true;
  bool scrolling_ = false;
  QMetaObject::Connection valueWatch_;
  QMetaObject::Connection rangeWatch_;
};

}  // namespace fnstand::gui

#include "pane_view.h"

#include <QFont>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>

#include "qt_text.h"

namespace fnstand::gui {

PaneView::PaneView(PaneText& pane, QPlainTextEdit* memo, ErrorLines errorLines)
    : pane_(pane), memo_(memo), errorLines_(std::move(errorLines)) {
  // Runs inside the flush, under the output lock: nothing here writes to the channels, and
  // nothing costs more than a copy of the bytes.
  pane_.setObserver([this](std::string_view entry, bool cleared) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cleared) {
      pending_.clear();
      clearFirst_ = true;
      return;
    }
    collect(entry);
  });
  next_.setSingleShot(true);
  next_.setInterval(0);
  QObject::connect(&next_, &QTimer::timeout, &next_, [this] { show(); });
  if (!memo_) return;
  QScrollBar* bar = memo_->verticalScrollBar();
  // Only the operator moves the view off the end; a pane that shrank puts it back at the end.
  valueWatch_ = QObject::connect(bar, &QScrollBar::valueChanged, memo_, [this, bar](int value) {
    if (!scrolling_) follow_ = value >= bar->maximum();
  });
  // The range grows with the text, also when the layout catches up later (a page not shown).
  rangeWatch_ = QObject::connect(bar, &QScrollBar::rangeChanged, memo_, [this, bar](int, int maximum) {
    if (!follow_) return;
    scrolling_ = true;
    bar->setValue(maximum);
    scrolling_ = false;
  });
}

PaneView::~PaneView() {
  pane_.setObserver({});
  QObject::disconnect(valueWatch_);
  QObject::disconnect(rangeWatch_);
}

void PaneView::collect(std::string_view entry) {
  std::string_view qr;
  if (qrPayload(entry, qr)) {
    pending_.push_back({std::string(qr), 1, true});
    return;
  }
  // An entry may hold line feeds (and the saved files CRLF); the memo breaks at them.
  const std::size_t lines = 1 + static_cast<std::size_t>(std::count(entry.begin(), entry.end(), '\n'));
  if (pending_.empty() || pending_.back().qr || pending_.back().lines + lines > kSliceLines) {
    pending_.push_back({std::string(entry), lines, false});
    return;
  }
  Chunk& last = pending_.back();
  last.text += '\n';
  last.text.append(entry);
  last.lines += lines;
}

bool PaneView::behind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clearFirst_ || !pending_.empty();
}

void PaneView::addRun(std::vector<Run>& runs, std::string_view lines, bool error) {
  // Lines of one colour go into the memo together.
  if (runs.empty() || runs.back().error != error) {
    runs.push_back({QString(), error});
  } else {
    runs.back().text += QChar('\n');
  }
  appendFromCp(runs.back().text, lines);
}

std::vector<PaneView::Run> PaneView::runsOf(const std::vector<Chunk>& chunks) {
  std::vector<Run> runs;
  for (const Chunk& chunk : chunks) {
    if (chunk.qr) {
      // A memo cannot hold a picture: a receipt's QR code is drawn in block characters, square
      // enough in the fixed-pitch font to scan from the screen.
      const QString block = qrBlockText(chunk.text);
      if (!runs.empty() && !runs.back().error) {
        runs.back().text += QChar('\n');
        runs.back().text += block;
      } else {
        runs.push_back({block, false});
      }
      continue;
    }
    const std::string_view text = chunk.text;
    if (!errorLines_) {
      addRun(runs, text, false);
      continue;
    }
    // The lines between colour changes are converted at once.
    std::size_t runStart = 0, from = 0;
    bool runError = false;
    while (true) {
      const std::size_t eol = text.find('\n', from);
      const std::size_t end = eol == std::string_view::npos ? text.size() : eol;
      const bool error = errorLines_(text.substr(from, end - from));
      if (from == 0) {
        runError = error;
      } else if (error != runError) {
        addRun(runs, text.substr(runStart, from - 1 - runStart), runError);
        runStart = from;
        runError = error;
      }
      if (eol == std::string_view::npos) break;
      from = eol + 1;
    }
    addRun(runs, text.substr(runStart), runError);
  }
  return runs;
}

void PaneView::insert(const std::vector<Run>& runs) {
  if (!errorLines_) {
    for (const Run& run : runs) memo_->appendPlainText(run.text);
    return;
  }
  QTextDocument* document = memo_->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  bool first = document->isEmpty();
  for (const Run& run : runs) {
    // Every run names its colour: a new block would take the red of the block before.
    QTextCharFormat format;
    if (run.error) format.setForeground(QColor(255, 0, 0));
    if (first) {
      cursor.setBlockCharFormat(format);
      first = false;
    } else {
      cursor.insertBlock(QTextBlockFormat(), format);
    }
    cursor.insertText(run.text, format);
  }
  cursor.endEditBlock();
}

void PaneView::show() {
  std::vector<Chunk> slice;
  bool clear = false;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clear = clearFirst_;
    clearFirst_ = false;
    std::size_t lines = 0;
    while (!pending_.empty() && (slice.empty() || lines + pending_.front().lines <= kSliceLines)) {
      lines += pending_.front().lines;
      slice.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    more = !pending_.empty();
  }
  if (!memo_) return;
  // The rest after the events waiting now (a paint, the operator's keys).
  if (more && !next_.isActive()) next_.start();
  if (clear) memo_->clear();
  if (!slice.empty()) insert(runsOf(slice));
  if (follow_ && !memo_->isVisible()) {
    // A memo brings its cursor into view when it is first shown; at the end of a long last line
    // that would shift the view sideways, so the cursor waits at the newest line's start.
    QTextCursor cursor = memo_->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    memo_->setTextCursor(cursor);
  }
  if (follow_) {
    QScrollBar* bar = memo_->verticalScrollBar();
    scrolling_ = true;
    bar->setValue(bar->maximum());
    scrolling_ = false;
  }
}

}  // namespace fnstand::gui

#include "pane_view.h"

#include <QFont>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "qt_text.h"

namespace fnstand::gui {

PaneView::PaneView(PaneText& pane, QPlainTextEdit* memo, ErrorLines errorLines)
    : pane_(pane), memo_(memo), errorLines_(std::move(errorLines)) {
  // Runs inside the flush, under the output lock: nothing here writes to the channels.
  pane_.setObserver([this](std::string_view entry, bool cleared) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cleared) {
      pending_.clear();
      clearFirst_ = true;
      return;
    }
    // A memo cannot hold a picture: a receipt's QR code is drawn in block characters, square
    // enough in the fixed-pitch font to scan from the screen.
    std::string_view qr;
    if (qrPayload(entry, qr)) {
      const QString block = qrBlockText(qr);
      if (!pending_.empty() && !pending_.back().error) {
        pending_.back().text += QChar('\n');
        pending_.back().text += block;
      } else {
        pending_.push_back({block, false});
      }
      return;
    }
    // An entry may hold line feeds (and the saved files CRLF); the memo breaks at them.
    std::size_t from = 0;
    while (true) {
      const std::size_t eol = entry.find('\n', from);
      const std::string_view line = entry.substr(from, eol == std::string_view::npos ? eol : eol - from);
      addLine(line);
      if (eol == std::string_view::npos) break;
      from = eol + 1;
    }
  });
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

void PaneView::addLine(std::string_view line) {
  const bool error = errorLines_ && errorLines_(line);
  QString text = fromCp(line);
  text.remove(QChar('\r'));
  // Lines of one colour go into the memo together.
  if (!pending_.empty() && pending_.back().error == error) {
    pending_.back().text += QChar('\n');
    pending_.back().text += text;
  } else {
    pending_.push_back({std::move(text), error});
  }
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
  std::vector<Run> runs;
  bool clear = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runs.swap(pending_);
    clear = clearFirst_;
    clearFirst_ = false;
  }
  if (!memo_) return;
  if (clear) memo_->clear();
  if (!runs.empty()) insert(runs);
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

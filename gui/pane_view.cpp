#include "pane_view.h"

#include <QFont>
#include <QScrollBar>
#include <QStringList>

#include "qt_text.h"

namespace fnstand::gui {

PaneView::PaneView(PaneText& pane, QPlainTextEdit* memo) : pane_(pane), memo_(memo) {
  // Runs inside the flush, under the output lock: nothing here writes to the channels.
  pane_.setObserver([this](std::string_view entry, bool cleared) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cleared) {
      pending_.clear();
      hasPending_ = false;
      clearFirst_ = true;
      return;
    }
    if (hasPending_) pending_ += QChar('\n');
    // An entry may hold line feeds (and the saved files CRLF); the memo breaks at them.
    QString text = fromCp(entry);
    text.remove(QChar('\r'));
    pending_ += text;
    hasPending_ = true;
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

void PaneView::show() {
  QString text;
  bool append = false;
  bool clear = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    text.swap(pending_);
    append = hasPending_;
    clear = clearFirst_;
    hasPending_ = false;
    clearFirst_ = false;
  }
  if (!memo_) return;
  if (clear) memo_->clear();
  if (append) memo_->appendPlainText(text);
  if (follow_) {
    QScrollBar* bar = memo_->verticalScrollBar();
    scrolling_ = true;
    bar->setValue(bar->maximum());
    scrolling_ = false;
  }
}

QFont memoFont() {
  QFont font;
  font.setFamilies(
      {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(9);
  return font;
}

}  // namespace fnstand::gui

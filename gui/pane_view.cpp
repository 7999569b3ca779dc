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
}

PaneView::~PaneView() {
  pane_.setObserver({});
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

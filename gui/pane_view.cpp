#include "pane_view.h"

#include <QFont>
#include <QScrollBar>
#include <QStringList>

#include "qt_text.h"

namespace fnstand::gui {

PaneView::PaneView(PaneText& pane, QPlainTextEdit* memo) : pane_(pane), memo_(memo) {
  // Runs inside the flush, under the output lock: nothing here writes to the channels.
  pane_.setObserver([this](std::string_view entry, bool cleared) {
    if (cleared) {
      pending_.clear();
      hasPending_ = false;
      if (memo_) memo_->clear();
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
  if (!hasPending_) return;
  if (memo_) memo_->appendPlainText(pending_);
  pending_.clear();
  hasPending_ = false;
}

QFont memoFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(9);
  return font;
}

}  // namespace fnstand::gui

// The text of one output pane (MemoLog, MemoTLV, MemoPrinter), kept in the model so "Сохранить"
// and "Копировать" work the same in every front end. The window's memo follows it through the
// observer. Filled by Output::flush on the window thread, under the output lock: the observer
// must not write to the output channels.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "output/pane.h"

namespace fnstand {

class PaneText final : public Pane {
 public:
  // An entry appended (cleared = false), or the pane emptied (cleared = true, entry empty).
  using Observer = std::function<void(std::string_view entry, bool cleared)>;

  void appendLine(std::string_view line) override;
  void clear() override;
  std::size_t lineCount() const override { return entries_.size(); }

  void setObserver(Observer observer) { observer_ = std::move(observer); }
  const std::vector<std::string>& entries() const { return entries_; }
  // The whole text, one line per entry; `eol` ends each line, also inside entries that hold
  // line feeds of their own.
  std::string text(std::string_view eol) const;

 private:
  std::vector<std::string> entries_;
  Observer observer_;
};

}  // namespace fnstand

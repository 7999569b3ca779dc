// A Ui without a screen: questions and file dialogs are answered from queues given in advance,
// everything shown is recorded. Tests use it, and so does fnstand-cli (--yes/--no, --file).
// An unanswered question is No and an unanswered dialog is cancelled: the safe answers.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui.h"

namespace fnstand {

class ScriptedUi : public Ui {
 public:
  struct Box {
    std::string title;
    std::string text;
    BoxIcon icon = BoxIcon::None;
  };
  struct Dialog {
    bool save = false;
    std::string filter;
    std::string defaultName;
  };

  // Answers, used in order.
  void answer(bool yes) { answers_.push_back(yes); }
  // A path for the next file dialog, or cancel with std::nullopt.
  void choose(std::optional<std::string> path) { files_.push_back(std::move(path)); }

  void messageBox(std::string_view title, std::string_view text, BoxIcon icon) override;
  bool askYesNo(std::string_view title, std::string_view text) override;
  bool openFileDialog(const FileDialog& dialog, std::string& path) override;
  bool saveFileDialog(const FileDialog& dialog, std::string& path) override;
  // Answered from the same queue as the file dialogs; recorded with the prompt as its filter.
  bool folderDialog(std::string_view prompt, std::string& path) override;
  void selectPage(std::string_view notebook, int index) override;
  void setProgress(int percent) override { progress_.push_back(percent); }
  void setClipboard(std::string_view text) override { clipboard_ = std::string(text); }
  void setTitle(std::string_view title) override { title_ = std::string(title); }
  void setEnabled(std::string_view control, bool on) override { enabled_[std::string(control)] = on; }
  void setHint(std::string_view control, std::string_view text) override {
    hints_[std::string(control)] = std::string(text);
  }

  const std::vector<Box>& boxes() const { return boxes_; }
  const std::vector<Box>& questions() const { return questions_; }
  const std::vector<Dialog>& dialogs() const { return dialogs_; }
  // "notebook:index" of every page selected, in order.
  const std::vector<std::string>& pages() const { return pages_; }
  const std::vector<int>& progress() const { return progress_; }
  const std::string& clipboard() const { return clipboard_; }
  const std::string& title() const { return title_; }
  // The last setEnabled of a control, or `otherwise` when it was never set.
  bool enabled(std::string_view control, bool otherwise) const {
    const auto it = enabled_.find(std::string(control));
    return it == enabled_.end() ? otherwise : it->second;
  }
  // The last hint set on a control, empty when none was.
  std::string hint(std::string_view control) const {
    const auto it = hints_.find(std::string(control));
    return it == hints_.end() ? std::string() : it->second;
  }
  // Questions and dialogs that found no scripted answer.
  int unanswered() const { return unanswered_; }
  void clearRecords();

 private:
  bool fileDialog(bool save, const FileDialog& dialog, std::string& path);

  std::deque<bool> answers_;
  std::deque<std::optional<std::string>> files_;
  std::vector<Box> boxes_;
  std::vector<Box> questions_;
  std::vector<Dialog> dialogs_;
  std::vector<std::string> pages_;
  std::vector<int> progress_;
  std::string clipboard_;
  std::string title_;
  std::map<std::string, bool> enabled_;
  std::map<std::string, std::string> hints_;
  int unanswered_ = 0;
};

}  // namespace fnstand

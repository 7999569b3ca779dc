/*
 * Replaces a live window with a script: calls are recorded, and questions and file dialogs take
 * their answers from queues, front first. An empty queue gives a negative answer and raises
 * unanswered_, so a forgotten answer can be noticed.
 */
#include "app/scripted_ui.h"

namespace fnstand {

void ScriptedUi::messageBox(std::string_view title, std::string_view text, BoxIcon icon) {
  boxes_.push_back({std::string(title), std::string(text), icon});
}

bool ScriptedUi::askYesNo(std::string_view title, std::string_view text) {
  questions_.push_back({std::string(title), std::string(text), BoxIcon::None});
  if (answers_.empty()) {
    ++unanswered_;
    return false;
  }
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

// An empty optional in the queue is a scripted cancel and does not count as unanswered. The path
// is written only when true is returned.
bool ScriptedUi::fileDialog(bool save, const FileDialog& dialog, std::string& path) {
  dialogs_.push_back({save, std::string(dialog.filter), std::string(dialog.defaultName)});
  if (files_.empty()) {
    ++unanswered_;
    return false;
  }
  std::optional<std::string> chosen = std::move(files_.front());
  files_.pop_front();
  if (!chosen) return false;
  path = std::move(*chosen);
  return true;
}

bool ScriptedUi::openFileDialog(const FileDialog& dialog, std::string& path) {
  return fileDialog(false, dialog, path);
}

bool ScriptedUi::saveFileDialog(const FileDialog& dialog, std::string& path) {
  return fileDialog(true, dialog, path);
}

bool ScriptedUi::folderDialog(std::string_view prompt, std::string& path) {
  // The prompt is recorded in the filter slot.
  return fileDialog(false, {prompt, ""}, path);
}

void ScriptedUi::selectPage(std::string_view notebook, int index) {
  pages_.push_back(std::string(notebook) + ":" + std::to_string(index));
}

// Clears recordings only; queued answers, queued files and the unanswered_ count remain.
void ScriptedUi::clearRecords() {
  boxes_.clear();
  questions_.clear();
  dialogs_.clear();
  pages_.clear();
  progress_.clear();
  clipboard_.clear();
}

}  // namespace fnstand

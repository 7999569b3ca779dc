// The Ui of the handlers on Qt widgets: message and question boxes, file dialogs, the notebooks,
// ProgressBarMain, the clipboard and the title of one window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/ui.h"

namespace fnstand::gui {

class QtUi final : public Ui {
 public:
  explicit QtUi(QWidget* window) : window_(window) {}

  void messageBox(std::string_view title, std::string_view text, BoxIcon icon) override;
  bool askYesNo(std::string_view title, std::string_view text) override;
  bool openFileDialog(const FileDialog& dialog, std::string& path) override;
  bool saveFileDialog(const FileDialog& dialog, std::string& path) override;
  bool folderDialog(std::string_view prompt, std::string& path) override;
  void selectPage(std::string_view notebook, int index) override;
  void setProgress(int percent) override;
  void setClipboard(std::string_view text) override;
  void setTitle(std::string_view title) override;
  void setEnabled(std::string_view control, bool on) override;
  void setHint(std::string_view control, std::string_view text) override;
  ResultCode printTape(const std::vector<std::string>& entries, int width) override;

 private:
  QPointer<QWidget> window_;
};

// "description|pattern" -> "description (pattern)", the form of a Qt file dialog filter.
QString qtFilter(std::string_view filter);
// Box texts end their lines with CRLF; Qt breaks at the line feed alone.
QString boxText(std::string_view cp1251);

}  // namespace fnstand::gui

// What a handler asks of the window: message and question boxes, file dialogs, notebook pages,
// the progress bar, the clipboard and the title. The Qt window implements it with widgets,
// fnstand-cli from its options, tests with ScriptedUi. Texts are cp1251; file paths are the
// file system's own bytes. Called on the window thread only (worker jobs use QueuedUi).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/cp1251.h"
#include "base/result.h"

namespace fnstand {

// Box titles: errors the window finds, questions before risky operations, format warnings.
inline constexpr std::string_view kTitleError = "Ошибка"_cpv;
inline constexpr std::string_view kTitleAttention = "Внимание"_cpv;
inline constexpr std::string_view kTitleWarning = "Предупреждение"_cpv;

enum class BoxIcon { None, Error, Warning, Information };

struct FileDialog {
  std::string_view filter;       // "description|pattern", e.g. "*.ini|*.ini"
  std::string_view defaultName;  // file name offered, e.g. "Log"
};

// The notebooks a handler may switch.
inline constexpr std::string_view kPageControlMain = "PageControlMain";
inline constexpr std::string_view kPageControlScreen = "PageControlScreen";
inline constexpr std::string_view kPageControlOFD = "PageControlOFD";

// Pages of the output notebook.
enum class OutputPage : int { Log = 0, Tlv = 1, Print = 2 };

class Ui {
 public:
  virtual ~Ui() = default;
  virtual void messageBox(std::string_view title, std::string_view text, BoxIcon icon) = 0;
  // A Yes/No box with the question icon; true for Yes.
  virtual bool askYesNo(std::string_view title, std::string_view text) = 0;
  // False when the operator cancels; `path` is then left alone.
  virtual bool openFileDialog(const FileDialog& dialog, std::string& path) = 0;
  virtual bool saveFileDialog(const FileDialog& dialog, std::string& path) = 0;
  // A folder, asked with `prompt` (cp1251); false when the operator cancels.
  virtual bool folderDialog(std::string_view prompt, std::string& path) = 0;
  virtual void selectPage(std::string_view notebook, int index) = 0;
  // ProgressBarMain, 0 to 100.
  virtual void setProgress(int percent) = 0;
  virtual void setClipboard(std::string_view text) = 0;
  virtual void setTitle(std::string_view title) = 0;
  // Enables or disables a control or a whole notebook by objectName ("ButtonConnect",
  // "PageControlMain"). A front end without such controls ignores it.
  virtual void setEnabled(std::string_view control, bool on) {
    (void)control;
    (void)on;
  }
  // Sets a control's hint (the tool tip) by objectName, for texts too long for the control.
  virtual void setHint(std::string_view control, std::string_view text) {
    (void)control;
    (void)text;
  }

  // The print pane's entries on a printer the operator picks; Ok also when the operator
  // cancels. A front end without printers gives NoPrintDevice.
  virtual ResultCode printTape(const std::vector<std::string>& entries, int width) {
    (void)entries;
    (void)width;
    return rc::NoPrintDevice;
  }

  void selectOutputPage(OutputPage page) { selectPage(kPageControlScreen, static_cast<int>(page)); }
};

}  // namespace fnstand

// Menu "Настройки": load a settings file, save into a new one, save into the current one.
#include <string>

#include "app/connection.h"
#include "app/context.h"
#include "app/settings.h"
#include "app/ui.h"
#include "app/window_model.h"
#include "app/window_tables.h"
#include "base/cp1251.h"

namespace fnstand {

namespace {

void applyServers(Context& ctx, Fields& fields, Ui& ui) {
  applyServerSettings(ctx, fields, ui);
}

// `what` is already cp1251, while the path and the reason are converted from UTF-8, so the box
// gets one encoding. An empty reason adds no second line.
void reportFailure(Ui& ui, std::string_view what, const std::string& path, const std::string& reason) {
  std::string text(what);
  text += cp1251_from_utf8(path);
  if (!reason.empty()) text += "\r\n" + cp1251_from_utf8(reason);
  ui.messageBox(kTitleError, text, BoxIcon::Error);
}

ResultCode savePointer(Context& ctx, Ui& ui, const std::string& path) {
  std::string error;
  const ResultCode r = writeSettingsPointer(ctx.workDir, path, &error);
  if (r != rc::Ok) reportFailure(ui, "Не удалось записать файл "_cpv, pointerFilePath(ctx.workDir), error);
  return r;
}

// Writes to whatever path ctx.settings holds at that moment, so a caller that wants another file
// must call setPath first. A failure is shown here; callers only pass the code on.
ResultCode saveAll(Context& ctx, Fields& fields, Ui& ui) {
  std::string reason;
  const ResultCode r = saveFields(ctx.settings, fields, &reason);
  if (r != rc::Ok)
    reportFailure(ui, "Не удалось сохранить настройки в файл "_cpv, ctx.settings.path(), reason);
  return r;
}

ResultCode MenuLoadFromFileClick(Context& ctx, Fields& fields, Ui& ui) {
  std::string path;
  // A cancelled dialog and an empty path both count as success and change nothing.
  if (!ui.openFileDialog({"*.ini|*.ini", ""}, path) || path.empty()) return rc::Ok;
  const ResultCode opened = openSettings(ctx, fields, ui, path);
  // Runs before the result is checked, so the server settings follow the fields even when opening
  // failed.
  applyServers(ctx, fields, ui);
  // A file that cannot be read is not made the one the next start opens.
  if (opened != rc::Ok) return opened;
  return savePointer(ctx, ui, path);
}

ResultCode MenuSaveToNewFileClick(Context& ctx, Fields& fields, Ui& ui) {
  std::string path;
  if (!ui.saveFileDialog({"*.ini|*.ini", ""}, path) || path.empty()) return rc::Ok;
  // The extension is settled before the path is used, so the settings object, the title and the
  // pointer file all get the same name: "shop.txt" becomes "shop.ini" in all three.
  path = withIniExtension(path);
  ctx.settings.setPath(path);
  ui.setTitle(windowTitle(kWindowCaption, path));
  const ResultCode saved = saveAll(ctx, fields, ui);
  applyServers(ctx, fields, ui);
  const ResultCode pointed = savePointer(ctx, ui, path);
  // Both writes are attempted even if the first fails, and each shows its own error box. The
  // save's code takes precedence, and the pointer's code is returned only when the save succeeded.
  return saved != rc::Ok ? saved : pointed;
}

// The path does not change here, so neither the title nor the pointer file is written again. The
// servers are applied even after a failed save, since the fields still hold what the operator
// entered.
ResultCode MenuSaveToCurrentFileClick(Context& ctx, Fields& fields, Ui& ui) {
  const ResultCode r = saveAll(ctx, fields, ui);
  applyServers(ctx, fields, ui);
  return r;
}

const HandlerDef kHandlers[] = {
    {"MenuLoadFromFileClick", "MenuLoadFromFile", "Загрузить из файла"_cp, MenuLoadFromFileClick},
    {"MenuSaveToNewFileClick", "MenuSaveToNewFile", "Сохранить в новом файле"_cp, MenuSaveToNewFileClick},
    {"MenuSaveToCurrentFileClick", "MenuSaveToCurrentFile", "Сохранить в текущий файл"_cp,
     MenuSaveToCurrentFileClick},
};

}  // namespace

HandlerTable settingsMenuHandlers() {
  return kHandlers;
}

}  // namespace fnstand

// The output notebook's pages: "Логирование", "TLV Документа", "Печатный Документ".
#include <string>

#include "app/context.h"
#include "app/fields.h"
#include "app/ui.h"
#include "app/window_tables.h"
#include "base/cp1251.h"
#include "base/file_io.h"

namespace fnstand {

namespace {

using K = FieldKind;

const FieldDef kFields[] = {
    {.name = "CheckBoxLog",
     .kind = K::Check,
     .caption = "вести логирование"_cp,
     .value = 1,
     .onChange = "CheckBoxLogClick",
     .page = "Логирование"_cp},
    {.name = "CheckBoxNoClearLog",
     .kind = K::Check,
     .caption = "не сбрасывать лог"_cp,
     .value = 1,
     .onChange = "CheckBoxNoClearLogClick",
     .page = "Логирование"_cp},
    {.name = "CSpinEditWidth",
     .kind = K::Spin,
     .caption = "Ширина ленты"_cp,
     .value = 32,
     .min = 16,
     .max = 40,
     .onChange = "CSpinEditWidthChange",
     .page = "Печатный Документ"_cp},
};

bool endsWithTxt(const std::string& path) {
  if (path.size() < 4) return false;
  const std::string_view tail = std::string_view(path).substr(path.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 't' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 't';
}

ResultCode clearPane(Context& ctx, Channel which) {
  ctx.output.clear(which);
  return rc::Ok;
}

// The pane's lines into the file the operator names, in cp1251 with CRLF line ends, as the
// panes were always saved. The whole path is kept; ".txt" is added unless the name has it.
ResultCode savePane(Context& ctx, Ui& ui, Channel which) {
  std::string path;
  if (!ui.saveFileDialog({".txt|*.txt", "Log"}, path) || path.empty()) return rc::Ok;
  if (!endsWithTxt(path)) path += ".txt";
  std::string error;
  const ResultCode r = writeFileAtomic(path, ctx.pane(which).text("\r\n"), &error);
  if (r != rc::Ok)
    ui.messageBox(kTitleError,
                  std::string("Не удалось записать файл "_cpv) + cp1251_from_utf8(path) + "\r\n" +
                      cp1251_from_utf8(error),
                  BoxIcon::Error);
  return r;
}

ResultCode copyPane(Context& ctx, Ui& ui, Channel which) {
  ui.setClipboard(ctx.pane(which).text("\n"));
  return rc::Ok;
}

ResultCode ButtonClearLogClick(Context& ctx, Fields&, Ui&) {
  return clearPane(ctx, Channel::Log);
}
ResultCode ButtonSaveLogClick(Context& ctx, Fields&, Ui& ui) {
  return savePane(ctx, ui, Channel::Log);
}
ResultCode ButtonCopyLogClick(Context& ctx, Fields&, Ui& ui) {
  return copyPane(ctx, ui, Channel::Log);
}
ResultCode ButtonClearTLVClick(Context& ctx, Fields&, Ui&) {
  return clearPane(ctx, Channel::Tlv);
}
ResultCode ButtonSaveTLVClick(Context& ctx, Fields&, Ui& ui) {
  return savePane(ctx, ui, Channel::Tlv);
}
ResultCode ButtonCopyTLVClick(Context& ctx, Fields&, Ui& ui) {
  return copyPane(ctx, ui, Channel::Tlv);
}
ResultCode ButtonClearPrinterClick(Context& ctx, Fields&, Ui&) {
  return clearPane(ctx, Channel::Print);
}
ResultCode ButtonSavePrinterClick(Context& ctx, Fields&, Ui& ui) {
  return savePane(ctx, ui, Channel::Print);
}
ResultCode ButtonCopyPrinterClick(Context& ctx, Fields&, Ui& ui) {
  return copyPane(ctx, ui, Channel::Print);
}

ResultCode CheckBoxLogClick(Context& ctx, Fields& fields, Ui&) {
  ctx.output.setEnabled(fields.checked("CheckBoxLog"));
  return rc::Ok;
}
ResultCode CheckBoxNoClearLogClick(Context& ctx, Fields& fields, Ui&) {
  ctx.output.setKeepLog(fields.checked("CheckBoxNoClearLog"));
  return rc::Ok;
}
ResultCode CSpinEditWidthChange(Context& ctx, Fields& fields, Ui&) {
  ctx.tapeWidth = static_cast<int>(fields.value("CSpinEditWidth"));
  return rc::Ok;
}

const HandlerDef kHandlers[] = {
    {"ButtonClearLogClick", "ButtonClearLog", "Очистить"_cp, ButtonClearLogClick, "Логирование"_cp},
    {"ButtonSaveLogClick", "ButtonSaveLog", "Сохранить"_cp, ButtonSaveLogClick, "Логирование"_cp},
    {"ButtonCopyLogClick", "ButtonCopyLog", "Копировать"_cp, ButtonCopyLogClick, "Логирование"_cp},
    {"ButtonClearTLVClick", "ButtonClearTLV", "Очистить"_cp, ButtonClearTLVClick, "TLV Документа"_cp},
    {"ButtonSaveTLVClick", "ButtonSaveTLV", "Сохранить"_cp, ButtonSaveTLVClick, "TLV Документа"_cp},
    {"ButtonCopyTLVClick", "ButtonCopyTLV", "Копировать"_cp, ButtonCopyTLVClick, "TLV Документа"_cp},
    {"ButtonClearPrinterClick", "ButtonClearPrinter", "Очистить"_cp, ButtonClearPrinterClick,
     "Печатный Документ"_cp},
    {"ButtonSavePrinterClick", "ButtonSavePrinter", "Сохранить"_cp, ButtonSavePrinterClick,
     "Печатный Документ"_cp},
    {"ButtonCopyPrinterClick", "ButtonCopyPrinter", "Копировать"_cp, ButtonCopyPrinterClick,
     "Печатный Документ"_cp},
    {"CheckBoxLogClick", "CheckBoxLog", "", CheckBoxLogClick},
    {"CheckBoxNoClearLogClick", "CheckBoxNoClearLog", "", CheckBoxNoClearLogClick},
    {"CSpinEditWidthChange", "CSpinEditWidth", "", CSpinEditWidthChange},
};

}  // namespace

FieldTable outputPageFields() {
  return kFields;
}

HandlerTable outputPageHandlers() {
  return kHandlers;
}

void applyOutputSwitches(Context& ctx, const Fields& fields) {
  ctx.output.setEnabled(fields.checked("CheckBoxLog"));
  ctx.output.setKeepLog(fields.checked("CheckBoxNoClearLog"));
  ctx.tapeWidth = static_cast<int>(fields.value("CSpinEditWidth"));
}

}  // namespace fnstand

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

// Each onChange string names an entry of kHandlers below, and the handlers read the controls back
// by the same name strings, so a rename has to be made in all these places. The width spin starts
// at 32 and runs from 16 to 40.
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
    // Not kept in the settings: a capture starts only when the operator names its file.
    {.name = "CheckBoxCapture",
     .kind = K::Check,
     .caption = "Записывать кадры ФН и пакеты серверов в файл pcapng"_cp,
     .onChange = "CheckBoxCaptureClick",
     .page = "Опции"_cp,
     .hint = "Файл для Wireshark (contrib/wireshark/fnstand.lua) и fnstand-cli trace"_cp},
};

// `extension` in lower case with its dot (".txt"); the path's may be in either case.
bool endsWithExtension(const std::string& path, std::string_view extension) {
  // Without this test the subtraction below would wrap round for a path shorter than the
  // extension.
  if (path.size() < extension.size()) return false;
  const std::string_view tail = std::string_view(path).substr(path.size() - extension.size());
  // Setting bit 0x20 turns a Latin capital into its small letter and leaves the dot alone: 'T'
  // 0x54 becomes 0x74, '.' stays 0x2E. So "log.TXT" passes for ".txt", while "log.txt.bak" is
  // compared by its last four characters, ".bak", and fails.
  for (std::size_t i = 0; i < tail.size(); ++i)
    if ((tail[i] | 0x20) != extension[i]) return false;
  return true;
}

// Path and reason arrive in UTF-8 while the box text is cp1251, so both are converted before they
// are joined to the literals.
void fileFailedBox(Ui& ui, const std::string& path, const std::string& error) {
  ui.messageBox(kTitleError,
                std::string("Не удалось записать файл "_cpv) + cp1251_from_utf8(path) + "\r\n" +
                    cp1251_from_utf8(error),
                BoxIcon::Error);
}

ResultCode clearPane(Context& ctx, Channel which) {
  ctx.output.clear(which);
  return rc::Ok;
}

// The pane's lines into the file the operator names, in cp1251 with CRLF line ends, as the
// panes were always saved. The whole path is kept; ".txt" is added unless the name has it.
ResultCode savePane(Context& ctx, Ui& ui, Channel which) {
  std::string path;
  // A cancelled dialog or an empty name counts as success: nothing is written and no box appears.
  if (!ui.saveFileDialog({".txt|*.txt", "Log"}, path) || path.empty()) return rc::Ok;
  if (!endsWithExtension(path, ".txt")) path += ".txt";
  std::string error;
  // PaneText::text supplies the line ends and puts a QR entry's payload in place of the drawn
  // code. The error string is filled for the box below.
  const ResultCode r = writeFileAtomic(path, ctx.pane(which).text("\r\n"), &error);
  if (r != rc::Ok) fileFailedBox(ui, path, error);
  return r;
}

// Unlike saving, the clipboard text gets bare line feeds; QR entries become their payload text
// here too.
ResultCode copyPane(Context& ctx, Ui& ui, Channel which) {
  ui.setClipboard(ctx.pane(which).text("\n"));
  return rc::Ok;
}

// This and the next eight handlers differ only in the helper and the channel they pass. They are
// separate functions because a kHandlers entry holds a plain function with this fixed signature
// and has no place for a channel argument.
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

// The tape as a PDF document one tape wide, its QR codes drawn. ".pdf" is added unless the
// name has it.
ResultCode ButtonPdfPrinterClick(Context& ctx, Fields&, Ui& ui) {
  // The PDF writer is an optional hook in the context. It is tested before the dialog, so the
  // operator is not asked for a name that could not be used.
  if (!ctx.tapePdf) {
    ui.messageBox(kTitleError, "Сохранение в PDF недоступно в этой сборке"_cpv, BoxIcon::Error);
    return rc::NoPrintDevice;
  }
  std::string path;
  if (!ui.saveFileDialog({".pdf|*.pdf", "Tape"}, path) || path.empty()) return rc::Ok;
  if (!endsWithExtension(path, ".pdf")) path += ".pdf";
  std::string pdf;
  std::string error;
  // The document is built in memory first and the file is written only if that succeeded, so a
  // failed rendering leaves an existing file untouched. Either step reports through the same error
  // string and the same box.
  ResultCode r = ctx.tapePdf(ctx.printPane.entries(), ctx.tapeWidth, pdf, error);
  if (r == rc::Ok) r = writeFileAtomic(path, pdf, &error);
  if (r != rc::Ok) fileFailedBox(ui, path, error);
  return r;
}

ResultCode ButtonPrintPrinterClick(Context& ctx, Fields&, Ui& ui) {
  const ResultCode r = ui.printTape(ctx.printPane.entries(), ctx.tapeWidth);
  // Only a missing print device gets a box here; other failures go back to the caller as the
  // result code alone.
  if (r == rc::NoPrintDevice) ui.messageBox(kTitleError, "Печать недоступна"_cpv, BoxIcon::Error);
  return r;
}

ResultCode CheckBoxLogClick(Context& ctx, Fields& fields, Ui&) {
  ctx.output.setEnabled(fields.checked("CheckBoxLog"));
  return rc::Ok;
}
ResultCode CheckBoxNoClearLogClick(Context& ctx, Fields& fields, Ui&) {
  ctx.output.setKeepLog(fields.checked("CheckBoxNoClearLog"));
  return rc::Ok;
}
// Checked: the operator names a new file and every frame and server piece goes there until the
// box is cleared. A cancelled dialog or a file that cannot be created leaves the box clear.
ResultCode CheckBoxCaptureClick(Context& ctx, Fields& fields, Ui& ui) {
  // Clearing the box ends the capture at once, without a dialog.
  if (!fields.checked("CheckBoxCapture")) {
    ctx.stopCapture();
    return rc::Ok;
  }
  std::string path;
  // Stays Ok when the dialog is cancelled, so a cancel clears the box again without being reported
  // as a failure.
  ResultCode r = rc::Ok;
  if (ui.saveFileDialog({".pcapng|*.pcapng", "fnstand"}, path) && !path.empty()) {
    if (!endsWithExtension(path, ".pcapng")) path += ".pcapng";
    std::string error;
    r = ctx.startCapture(path, error);
    // Success is the one path that returns from inside the block and so leaves the box checked; a
    // cancel and a failed start both fall through to the line that clears it.
    if (r == rc::Ok) {
      ctx.output.log().printf("Запись кадров в %s\n"_cp, cp1251_from_utf8(path).c_str());
      return r;
    }
    ui.messageBox(kTitleError,
                  std::string("Не удалось создать файл "_cpv) + cp1251_from_utf8(path) + "\r\n" +
                      cp1251_from_utf8(error),
                  BoxIcon::Error);
  }
  fields.setChecked("CheckBoxCapture", false);
  return r;
}

// The print and PDF buttons read tapeWidth at the moment of the click, so a new width applies from
// the next printout on.
ResultCode CSpinEditWidthChange(Context& ctx, Fields& fields, Ui&) {
  ctx.tapeWidth = static_cast<int>(fields.value("CSpinEditWidth"));
  return rc::Ok;
}

// Each row gives the handler's name, its control, the caption, the function and the page. The last
// four rows serve controls already described in kFields, so their caption is empty and the page is
// left out.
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
    {"ButtonPrintPrinterClick", "ButtonPrintPrinter", "Печать"_cp, ButtonPrintPrinterClick,
     "Печатный Документ"_cp},
    {"ButtonPdfPrinterClick", "ButtonPdfPrinter", "PDF"_cp, ButtonPdfPrinterClick, "Печатный Документ"_cp},
    {"CheckBoxLogClick", "CheckBoxLog", "", CheckBoxLogClick},
    {"CheckBoxNoClearLogClick", "CheckBoxNoClearLog", "", CheckBoxNoClearLogClick},
    {"CSpinEditWidthChange", "CSpinEditWidth", "", CSpinEditWidthChange},
    {"CheckBoxCaptureClick", "CheckBoxCapture", "", CheckBoxCaptureClick},
};

}  // namespace

// The array has static storage, so a table that merely refers to it stays valid for the whole run.
FieldTable outputPageFields() {
  return kFields;
}

HandlerTable outputPageHandlers() {
  return kHandlers;
}

// Does in one call what the three change handlers do one by one, so a new switch of this kind
// belongs both here and in its handler. The capture box is left out because starting a capture
// needs a file name from the operator.
void applyOutputSwitches(Context& ctx, const Fields& fields) {
  ctx.output.setEnabled(fields.checked("CheckBoxLog"));
  ctx.output.setKeepLog(fields.checked("CheckBoxNoClearLog"));
  ctx.tapeWidth = static_cast<int>(fields.value("CSpinEditWidth"));
}

}  // namespace fnstand

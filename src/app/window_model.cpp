#include "app/window_model.h"

#include <chrono>

#include "app/key_filters.h"
#include "app/settings.h"
#include "app/window_tables.h"
#include "base/cp1251.h"
#include "servers/server_status.h"
#include "servers/shift_flags.h"

namespace fnstand {

WindowSize snapWindowSize(WindowSize requested) {
  if (requested.height >= 730) requested.height = 729;
  if (requested.width >= 1376) requested.width = 1375;
  return requested;
}

ResultCode runChangeHandler(Context& ctx, Fields& fields, Ui& ui, const FieldDef& def) {
  if (!def.onChange) return rc::Ok;
  const HandlerDef* handler = windowHandlers().find(def.onChange);
  if (!handler) return rc::BadArgument;
  return handler->run(ctx, fields, ui);
}

ResultCode openSettings(Context& ctx, Fields& fields, Ui& ui, const std::string& path) {
  ctx.settings.setPath(path);
  ui.setTitle(windowTitle(kWindowCaption, path));
  std::string error;
  const ResultCode r = loadFields(
      ctx.settings, fields, ctx.virtualClock.workstation(),
      [&](const FieldDef& def) { runChangeHandler(ctx, fields, ui, def); }, &error);
  if (r != rc::Ok)
    ui.messageBox(kTitleError,
                  std::string("Не удалось прочитать файл настроек "_cpv) + cp1251_from_utf8(path) + "\r\n" +
                      cp1251_from_utf8(error),
                  BoxIcon::Error);
  return r;
}

void showServerStatus(Fields& fields, const ServerStatusView& s) {
  static constexpr std::string_view kDashes = "---------------";
  fields.setLabel("LabeledEditNoSendOFD", std::to_string(s.ofdQueue), Colour::Default);
  fields.setLabel("LabeledEditNoSendISM", std::to_string(s.notificationQueue), Colour::Default);
  if (s.packetError != 0)
    fields.setLabel("Label_pkt_err", s.packetErrorText, Colour::Red);
  else
    fields.setLabel("Label_pkt_err", kDashes, Colour::Green);
  if (s.ack == 0)
    fields.setLabel("Label_srv_ack", kDashes, Colour::Green);
  else if (!s.message.empty())
    fields.setLabel("Label_srv_ack", s.message, Colour::Red);
  else if (s.ack == 11)
    fields.setLabel("Label_srv_ack", "Неисправимая ошибка. Содержание документа не распознано"_cpv,
                    Colour::Red);
  else if (s.ack == 14)
    fields.setLabel("Label_srv_ack", "Ошибка форматно-логического контроля при обработке документа"_cpv,
                    Colour::Red);
  // Any other answer code leaves the label as it was.
  // The thread's state, red when it waits for the drive's line to come back or in its error pause.
  if (s.exchangeState.empty())
    fields.setLabel("LabelExchangeState", kDashes, Colour::Default);
  else
    fields.setLabel("LabelExchangeState", s.exchangeState, s.exchangeAlarm ? Colour::Red : Colour::Green);
}

void Timer1Timer(Context& ctx, Fields& fields) {
  advanceClock(ctx.virtualClock, fields);
  const ServerStatusView status = ctx.serverStatus();
  showServerStatus(fields, status);
  // The close-shift boxes follow the flag store, which the exchange thread changes between two
  // clicks; set here, they run no click handler.
  const ShiftFlagStore::Bytes flags = ctx.drive.shiftFlags.read();
  fields.setChecked("CheckBoxCloseShift1", flags.a & ShiftFlagStore::kAnswerBadCode);
  fields.setChecked("CheckBoxCloseShift2", flags.a & ShiftFlagStore::kReceiptBadCode);
  fields.setChecked("CheckBoxCloseShift3", flags.b & ShiftFlagStore::kBadRequest);
  fields.setChecked("CheckBoxCloseShift4", flags.b & ShiftFlagStore::kBadNotification);
  const std::string_view kind = ismErrorKindText(status.ismErrorKind);
  if (kind.empty())
    fields.setLabel("LabelErrCM", "---------------", Colour::Green);
  else
    fields.setLabel("LabelErrCM", kind, Colour::Red);
}

void Timer2Timer(Context& ctx) {
  ctx.output.flush();
}

WindowModel::WindowModel(Clock& clock, Clock& exchangeClock, std::string workDir)
    : fields_(windowFieldTables()), ctx_(clock, exchangeClock, std::move(workDir)) {}

namespace {

// Selectors kept in no settings key whose change handler sets the state of other controls (the
// reason controls follow the report kind, the reason box's hint its item): run once after the
// settings load, so the window starts as a change would leave it.
constexpr const char* kStartupChanges[] = {"ComboBoxTypeRep", "ComboBoxReFiskReasonEx"};

}  // namespace

const Handlers& WindowModel::handlers() const {
  return windowHandlers();
}

void WindowModel::start(Ui& ui, std::vector<std::string> ports) {
  fields_.setItems("ConfigComboBox", std::move(ports));
  const LocalMoment now = ctx_.virtualClock.workstation();
  fields_.reset(now.date, now.time);
  applyOutputSwitches(ctx_, fields_);
  std::string pointerError;
  const std::string settingsPath = settingsPathFromPointer(ctx_.workDir, &pointerError);
  if (!pointerError.empty())
    ui.messageBox(kTitleError,
                  std::string("Не удалось прочитать файл "_cpv) +
                      cp1251_from_utf8(pointerFilePath(ctx_.workDir)) + "\r\n" +
                      cp1251_from_utf8(pointerError),
                  BoxIcon::Error);
  openSettings(ctx_, fields_, ui, settingsPath);
  for (const char* name : kStartupChanges)
    if (const FieldDef* def = fields_.find(name)) runChangeHandler(ctx_, fields_, ui, *def);
  clockFromWorkstation(ctx_.virtualClock, fields_, kDatePicker, kTimePicker);
  const LocalMoment at = ctx_.virtualClock.workstation();
  fields_.setValue(kDatePickerSetFM, at.date);
  fields_.setValue(kTimePickerSetFM, at.time);
  ui.selectPage(kPageControlMain, 0);
  ui.selectPage(kPageControlOFD, 0);
  ui.selectOutputPage(OutputPage::Log);
  ui.setProgress(0);
}

ResultCode WindowModel::press(std::string_view nameOrCaption, Ui& ui) {
  const HandlerDef* handler = windowHandlers().resolve(nameOrCaption);
  if (!handler) return rc::BadArgument;
  return handler->run(ctx_, fields_, ui);
}

ResultCode WindowModel::set(std::string_view control, std::string_view text, Ui& ui) {
  // What the field's key filter would never let the operator type is refused whole.
  std::string why;
  if (!valueFitsFilter(keyFilterOf(control), text, why)) {
    ui.messageBox(kTitleError, std::string(control) + ": \"" + std::string(text) + "\" - " + why,
                  BoxIcon::Error);
    return rc::BadArgument;
  }
  const ResultCode r = fields_.setFromText(control, text);
  if (r != rc::Ok) return r;
  return edited(control, ui);
}

ResultCode WindowModel::edited(std::string_view control, Ui& ui) {
  const FieldDef* def = fields_.find(control);
  if (!def) return rc::BadArgument;
  return runChangeHandler(ctx_, fields_, ui, *def);
}

void WindowModel::runUntilIdle(Ui& ui) {
  while (true) {
    drain(ui);
    if (!ctx_.worker.busy() && ctx_.windowQueue.empty()) return;
    // The worker posts a call when its job ends, so this wakes at the latest then.
    ctx_.windowQueue.waitForCalls(std::chrono::milliseconds(200));
  }
}

}  // namespace fnstand

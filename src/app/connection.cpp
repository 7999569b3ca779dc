/*
 * Moves the connection settings between the window's fields, the exchange thread's DriverConfig
 * and the drive session. Connecting gathers the fields into one ConnectRequest, opens the drive
 * with it, and only then refreshes the OKP fields, saves the connection keys and switches the
 * buttons. The "Применить" buttons reach the same applyServerFields that a connection uses, so
 * both read the server tabs alike. Address problems are gathered as text along the way and do not
 * stop the other fields from being taken.
 */
#include "app/connection.h"

#include <mutex>
#include <string_view>

#include "app/context.h"
#include "app/page_support.h"
#include "app/settings.h"
#include "app/ui.h"
#include "base/cp1251.h"
#include "link/port_list.h"

namespace fnstand {

namespace {

constexpr const char* kPortSelector = "ConfigComboBox";
constexpr std::string_view kButtonConnect = "ButtonConnect";
constexpr std::string_view kButtonDisconnect = "ButtonDisconnect";

// One server tab: its fields share a suffix ("", "_ISM", "_OKL").
void server_address(const Fields& f, const std::string& suffix, ServerAddress& out, std::string& problems) {
  // The suffix completes each control name: "_ISM" reads EditURL_ISM, EditIP1_ISM to EditIP4_ISM
  // and EditPort_ISM. The strings are locals because `texts` is built from them and used before
  // they go out of scope.
  const std::string url = f.text("EditURL" + suffix);
  const std::string ip[4] = {f.text("EditIP1" + suffix), f.text("EditIP2" + suffix),
                             f.text("EditIP3" + suffix), f.text("EditIP4" + suffix)};
  const std::string port = f.text("EditPort" + suffix);
  ServerAddressTexts texts{url, {ip[0], ip[1], ip[2], ip[3]}, port};
  std::string problem;
  // Problems are appended, so one pass over several tabs reports every bad address together.
  if (ServerAddress::build(texts, out, problem) != rc::Ok) problems += problem;
}

// The cast keeps the low 16 bits, so the control's limits must hold the value within 0 to 65535.
// An unknown field name reads as 0.
std::uint16_t seconds_field(const Fields& f, std::string_view name) {
  return static_cast<std::uint16_t>(f.value(name));
}

// Returns Ok even when an address was wrong: the operator has been told by the box, and the
// remaining settings have been applied.
ResultCode ApplyServerClick(Context& ctx, Fields& fields, Ui& ui) {
  applyServerSettings(ctx, fields, ui);
  return rc::Ok;
}

// The switch takes effect on the click, without "Применить". Only this flag is changed; edits
// still pending in the address fields are not picked up.
ResultCode CheckBoxConnectOFDClick(Context& ctx, Fields& fields, Ui&) {
  const bool on = fields.checked("CheckBoxConnectOFD");
  ctx.drive.thread.config().update([on](DriverConfig& c) { c.ofdSend = on; });
  return rc::Ok;
}

ResultCode CheckBoxConnectISMClick(Context& ctx, Fields& fields, Ui&) {
  const bool on = fields.checked("CheckBoxConnectISM");
  ctx.drive.thread.config().update([on](DriverConfig& c) { c.ismSend = on; });
  return rc::Ok;
}

// The four "Применить" rows share one handler, so pressing any of them applies all server tabs and
// timers, not just the page it sits on.
const HandlerDef kHandlers[] = {
    {"ButtonConnectClick", "ButtonConnect", "Подключить"_cp, ButtonConnectClick},
    {"ButtonDisconnectClick", "ButtonDisconnect", "Отключить"_cp, ButtonDisconnectClick},
    {"ButtonApplyOFDClick", "ButtonApplyOFD", "Применить"_cp, ApplyServerClick, "сервер ОФД"_cp},
    {"ButtonApplyISMClick", "ButtonApplyISM", "Применить"_cp, ApplyServerClick, "сервер ИСМ"_cp},
    {"ButtonApplyOKLClick", "ButtonApplyOKL", "Применить"_cp, ApplyServerClick, "сервер ОКП"_cp},
    {"ButtonApplyTimersClick", "ButtonApplyTimers", "Применить"_cp, ApplyServerClick, "Таймеры"_cp},
    {"CheckBoxConnectOFDClick", "CheckBoxConnectOFD", "", CheckBoxConnectOFDClick},
    {"CheckBoxConnectISMClick", "CheckBoxConnectISM", "", CheckBoxConnectISMClick},
};

}  // namespace

void applyServerSettings(Context& ctx, Fields& fields, Ui& ui) {
  std::string problems;
  // The callback fills `problems` by reference and the next line reads it, so update has to have
  // run the callback by the time it returns. Logging and the modal box stay outside the callback.
  ctx.drive.thread.config().update([&](DriverConfig& c) { applyServerFields(fields, c, problems); });
  if (problems.empty()) return;
  ctx.output.log().write(problems);
  ui.messageBox(kTitleError, problems, BoxIcon::Error);
}

void applyServerFields(const Fields& f, DriverConfig& c, std::string& problems) {
  c.checkDocuments = f.checked("CheckBoxControl");
  const std::uint16_t server = seconds_field(f, "CSpinEditTimeOutServer");
  c.serverTimeout = server;
  // Ten times the server time-out: 60 gives 600. The product is narrowed to 16 bits, so it is
  // exact only for time-outs up to 6553.
  c.threadReceiveTimeout = static_cast<std::uint16_t>(server * 10);
  c.exchangeLimit = server;
  c.pollPeriod = seconds_field(f, "CSpinEditTimerFM");
  c.errorPause = seconds_field(f, "CSpinEditTimerC");
  // The order of the three address calls sets the order of the lines in `problems`: OKP, ISM, then
  // OFD.
  server_address(f, "_OKL", c.okp, problems);
  c.okpAddressFromDrive = f.checked("CheckBoxURL_FM");
  c.ismSend = f.checked("CheckBoxConnectISM");
  server_address(f, "_ISM", c.ism, problems);
  c.ismTimeout = static_cast<std::uint32_t>(f.value("CSpinEditTimerKM"));
  c.ismRepeats = static_cast<std::uint32_t>(f.value("CSpinEditRepeatKM"));
  c.ofdSend = f.checked("CheckBoxConnectOFD");
  server_address(f, "", c.ofd, problems);
}

void driverConfigFromFields(const Fields& f, DriverConfig& c, std::string& problems) {
  applyServerFields(f, c, problems);
  c.networkMode = 1;
  c.printReserved = 0;
  c.tapeWidth = static_cast<std::uint32_t>(f.value("CSpinEditWidth"));
  // "Автоопред" is item 0; item k is version k - 1.
  const std::int64_t apcl = f.value("ComboBoxApcl");
  // Item 3 gives version 2. A selector without items reads -1 and a missing one reads 0, so both
  // fall to automatic as well.
  c.apclVersion = apcl <= 0 ? DriverConfig::kApclAuto : static_cast<std::uint8_t>(apcl - 1);
  // "Версия ККТ" belongs to the registration tab; a window without it registers as "001".
  std::string version = f.find("EditVerKKM") ? f.text("EditVerKKM") : std::string("001");
  // The text is cp1251, one byte per character, so the cut at 20 bytes cannot split a character.
  if (version.size() > 20) version.resize(20);
  c.registerVersion = version;
}

namespace {

// The box and log text of a settings file that did not take the connection's keys. (Built out
// here: clang 14 crashes on a _cpv literal inside the connection flow's block.)
std::string settingsNotWritten(const std::string& path, const std::string& why) {
  // The path and the reason arrive as UTF-8, while the log and the box take cp1251, hence the two
  // conversions.
  return std::string("Не удалось записать файл настроек "_cpv) + cp1251_from_utf8(path) + "\r\n" +
         cp1251_from_utf8(why);
}

}  // namespace

I2cConfig i2cConfigFromFields(const Fields& fields) {
  I2cConfig c;
  // Anything but item 1 selects the host library, including a window without this selector, which
  // reads 0.
  c.way = fields.value("ComboBoxI2cWay") == 1 ? I2cConfig::Way::I2cDev : I2cConfig::Way::HostLibrary;
  // Paths leave the window's code page for the file system's.
  c.library = utf8_from_cp1251(fields.text("EditI2cLibrary"));
  c.bus = utf8_from_cp1251(fields.text("EditI2cBus"));
  return c;
}

ConnectRequest connectRequest(const Fields& fields) {
  ConnectRequest request;
  const std::int64_t index = fields.value(kPortSelector);
  // The first entry is tested before the check box, so a checked "CheckBoxAdapter" has no effect
  // while I2C is selected. When neither applies, the request keeps its default kind.
  if (index == 0)
    request.kind = TransportKind::I2c;
  else if (fields.checked("CheckBoxAdapter"))
    request.kind = TransportKind::Adapter;
  request.serial.port = fields.itemText(kPortSelector);
  request.serial.i2c = i2cConfigFromFields(fields);
  request.serial.scan = portScanFromEnvironment("");
  request.timeoutSeconds = static_cast<std::uint32_t>(fields.value("CSpinEditTimeOutFM"));
  driverConfigFromFields(fields, request.config, request.problems);
  return request;
}

ResultCode ButtonConnectClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveConnection& drive = ctx.drive;
  TextOut& log = ctx.output.log();
  ui.selectOutputPage(OutputPage::Log);

  std::string linkFailure;
  // The fields are read once, here. On failure the function returns before touching the buttons or
  // the settings file, so the operator can correct the fields and try again.
  const ResultCode r = connectDrive(ctx, connectRequest(fields), &linkFailure);
  if (r != rc::Ok) {
    // Only a link failure gets a box here; other codes go back to the caller without one.
    if (r == rc::LinkFailed)
      ui.messageBox("Ошибка подключения"_cpv, "Ошибка подключения\n"_cp + linkFailure, BoxIcon::Error);
    return r;
  }

  if (fields.checked("CheckBoxURL_FM")) {
    const ServerStatus s = drive.thread.serverStatus();
    if (s.okpAddressInDrive) {
      // The drive gives its address as a single text for the URL field, so the four octets are
      // emptied rather than left showing an earlier address beside it. This runs before the save
      // below, which therefore sees the updated fields.
      for (const char* octet : {"EditIP1_OKL", "EditIP2_OKL", "EditIP3_OKL", "EditIP4_OKL"})
        fields.setText(octet, "");
      fields.setText("EditURL_OKL", s.okpAddress.url);
      fields.setText("EditPort_OKL", std::to_string(s.okpAddress.port));
    } else {
      ui.messageBox("Предупреждение!"_cpv, "В данной версии ФН нет данных по адресу/порту ОКП сервера!"_cpv,
                    BoxIcon::Warning);
    }
  }

  // The connection stands; the operator is told that the next start will not find this port.
  std::string failure;
  // A failed save is reported but does not undo the connection: `r` stays Ok and the buttons still
  // switch.
  if (saveConnectionFields(ctx.settings, fields, &failure) != rc::Ok) {
    const std::string text = settingsNotWritten(ctx.settings.path(), failure);
    log.write(text + "\n");
    ui.messageBox(kTitleError, text, BoxIcon::Error);
  }

  ui.setEnabled(kButtonConnect, false);
  ui.setEnabled(kButtonDisconnect, true);
  ui.setEnabled(kPageControlMain, true);
  return r;
}

ResultCode ButtonDisconnectClick(Context& ctx, Fields&, Ui& ui) {
  // A job on the worker is in the middle of its commands: it ends first.
  if (!printerFree(ctx, ui)) return rc::BadArgument;
  // The drive is let go before the controls change, so "Подключить" becomes available only after
  // the old connection has been closed.
  disconnectDrive(ctx);
  ui.setEnabled(kPageControlMain, false);
  ui.setEnabled(kButtonDisconnect, false);
  ui.setEnabled(kButtonConnect, true);
  ui.selectOutputPage(OutputPage::Log);
  return rc::Ok;
}

HandlerTable connectionHandlers() {
  return kHandlers;
}

}  // namespace fnstand

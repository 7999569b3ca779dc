// The drive buttons of the "Тесты" page: the reset and the clock of a drive with debug firmware,
// the register's factory number from the registration, the drive's error history and the
// message waiting for the OFD.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/archive_pages.h"
#include "app/connection.h"
#include "app/context.h"
#include "app/error_history.h"
#include "app/fields.h"
#include "app/message_dump.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/queries.h"
#include "commands/service_commands.h"
#include "operations/error_report.h"
#include "operations/pre_check.h"
#include "operations/status_screen.h"

namespace fnstand {

namespace {

// The debug firmware's access values live in the settings file, never in the code.
constexpr std::string_view kAccessSection = "Setting";

// A missing key or one that is not a number within `max` reads as 0, the default.
std::uint32_t accessValue(const Context& ctx, const char* key, std::uint32_t max) {
  std::string text;
  if (!ctx.settings.read(kAccessSection, key, text) || text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || v > max) return 0;
  return static_cast<std::uint32_t>(v);
}

DebugAccess debugAccess(const Context& ctx) {
  DebugAccess access;
  access.clear_access = static_cast<std::uint8_t>(accessValue(ctx, DebugAccess::kClearKey, 0xFF));
  access.set_time_access = accessValue(ctx, DebugAccess::kSetTimeKey, 0xFFFFFFFFu);
  return access;
}

ResultCode ResetDriveClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  if (!ui.askYesNo(kTitleAttention, "Вы точно хотите сбросить ФН ?"_cpv)) return rc::Ok;
  return finishOperation(ctx, ui, ClearDBG(*link, debugAccess(ctx)), ResultPage::Log);
}

// The factory number (1013) of the registration in force: 32h for the registrations done, then
// the 44h parameter of that registration.
constexpr std::size_t kFactoryNumberMax = 20;

ResultCode FactoryNumberClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  ValidTime valid;
  ResultCode r = GetValidTime(*link, valid);
  char number[kFactoryNumberMax + 1] = {};
  std::size_t length = 0;
  if (r == rc::Ok)
    r = GetFiskParam(*link, ctx.output.trace(), valid.done, 1013, number, kFactoryNumberMax, length);
  if (r == rc::Ok) ctx.output.log().printf("%s%s\n", "ЗНМ "_cp, number);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

ResultCode SetDriveClockClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::array<std::uint8_t, 5> bytes{};
  ResultCode r = driveDateTime(pickerDateTime(fields, kDatePickerSetFM, kTimePickerSetFM), bytes);
  if (r == rc::Ok)
    r = DBG_SetDateTime(*link, debugAccess(ctx), {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]});
  // Only a failure is reported: a set clock has nothing to show.
  if (r != rc::Ok) finishOperation(ctx, ui, r, ResultPage::Log);
  return r;
}

// "Запрос последних ошибок ФН": the drive's error history into the log.
ResultCode LastErrorsClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  return finishOperation(ctx, ui, ListDriveErrors(*link, ctx.output.log()), ResultPage::Log);
}

// "Чтение сообщения для ОФД из ФН": the waiting message read out without sending it; the drive
// keeps it for the OFD.
ResultCode ReadOfdMessageClick(Context& ctx, Fields&, Ui& ui) {
  if (!driveOrBox(ctx, ui)) return rc::LinkFailed;
  std::vector<std::uint8_t> message;
  ResultCode r = ctx.drive.windowExchanges.readMessage(message);
  if (r == rc::Ok && message.empty()) {
    ui.messageBox("Сообщение"_cpv, "Нет сообщения в ФН для ОФД!"_cpv, BoxIcon::None);
    return rc::Ok;
  }
  if (r == rc::Ok) r = showOfdMessage(ctx.output, ui, message.data(), message.size());
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// "Cтатус": the status screen, then the warnings block of the last failed drive status.
ResultCode StatusClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  std::array<std::uint8_t, 5> bytes{};
  ResultCode r = driveDateTime(documentDateTime(fields), bytes);
  if (r != rc::Ok) return finishOperation(ctx, ui, r, ResultPage::Log);
  const DriveDateTime at{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
  OperationDriver& driver = ctx.drive.driver;
  offlineTime(driver, at);  // logs the time offline; the screen shows what it means
  StatusExchangeView exchange;
  exchange.channel = ctx.drive.thread.channelNumber();
  exchange.state = ctx.drive.thread.threadState();
  exchange.keyUpdateState = [&ctx](std::uint8_t& state) {
    return ctx.drive.windowExchanges.keyUpdateState(state);
  };
  ArchiveContext archive = archiveOf(ctx, *link);
  r = StatusScreen(driver, archive, at, exchange);
  WarningsBlock(driver, StatusSlot::LastFailure, true);
  return finishOperation(ctx, ui, r, ResultPage::Printout);
}

const HandlerDef kHandlers[] = {
    {"ButtonStatusClick", "ButtonStatus", "Cтатус"_cp, StatusClick, "Тесты"_cp},
    {"ButtonResetFNClick", "ButtonResetFN", "Сброс ФН"_cp, ResetDriveClick, "Тесты"_cp},
    {"ButtonKKTNumberClick", "ButtonKKTNumber", "Заводской номер ККТ"_cp, FactoryNumberClick, "Тесты"_cp},
    {"ButtonSetFMTimeClick", "ButtonSetFMTime", "Установка часов в ФН"_cp, SetDriveClockClick,
     "Тесты/Часы"_cp},
    {"ButtonLastErrFNClick", "ButtonLastErrFN", "Запрос последних ошибок ФН"_cp, LastErrorsClick, "Тесты"_cp},
    {"ButtonReadMsgFMClick", "ButtonReadMsgFM", "Чтение сообщения для ОФД из ФН"_cp, ReadOfdMessageClick,
     "Тесты"_cp},
};

}  // namespace

HandlerTable testsPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

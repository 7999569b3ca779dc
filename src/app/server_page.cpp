// The server notebook's exchange buttons: the two test packets, the key update through the OKP
// and the OKP address read from the drive.
#include "app/server_page.h"

#include <cstdint>
#include <string>

#include "app/context.h"
#include "app/fields.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "app/window_queue.h"
#include "base/cp1251.h"

namespace fnstand {

namespace {

// Called from inside the worker job with the job's own QueuedUi, so the page switch goes through
// the window queue and is not made on the worker thread. The report comes first, so its lines are
// in the log when the page is shown.
void reportAndShowLog(Context& ctx, Ui& ui, ResultCode r) {
  ctx.report(r);
  ui.selectOutputPage(OutputPage::Log);
}

// A test packet on the worker: the answer can take the whole server time-out.
ResultCode ping(Context& ctx, Ui& ui, PacketKind kind) {
  // The job can still run after this function has returned, so it takes ctx by reference, kind by
  // value, and builds its own QueuedUi. The caller's ui serves only startJob's "still running"
  // box.
  const bool started = startJob(ctx, ui, [&ctx, kind](const std::atomic<bool>&) {
    QueuedUi jobUi(ctx.windowQueue);
    std::uint32_t elapsed = 0;
    const ResultCode r = ctx.drive.windowExchanges.testPacket(kind, elapsed);
    if (r != rc::Ok) {
      jobUi.messageBox(kTitleError, "НЕТ ОТВЕТА ОТ СЕРВЕРА"_cpv, BoxIcon::Error);
    } else {
      ctx.output.log().printf("Время ответа %u млс\n"_cp, static_cast<unsigned>(elapsed));
      jobUi.messageBox("Успешно"_cpv, "ОТВЕТ ОТ СЕРВЕРА ПОЛУЧЕН!"_cpv, BoxIcon::None);
    }
    reportAndShowLog(ctx, jobUi, r);
  });
  // rc::Ok means only that the job was started. The packet's own result is shown later by the job,
  // through its box and the report.
  return started ? rc::Ok : rc::BadArgument;  // refused: the previous job still runs
}

ResultCode ButtonPingISMClick(Context& ctx, Fields&, Ui& ui) {
  return ping(ctx, ui, PacketKind::IsmTest);
}

ResultCode ButtonPingOFDClick(Context& ctx, Fields&, Ui& ui) {
  return ping(ctx, ui, PacketKind::OfdTest);
}

ResultCode ButtonUpdateKeysClick(Context& ctx, Fields& fields, Ui& ui) {
  // The date and time are read from the fields here, before the job starts, so the worker does not
  // touch the fields. A value that driveDateTime cannot convert ends the click with a report and
  // no exchange.
  std::array<std::uint8_t, 5> bytes{};
  const ResultCode at = driveDateTime(documentDateTime(fields), bytes);
  if (at != rc::Ok) return finishOperation(ctx, ui, at, ResultPage::Log);
  // The job captures this by value, so editing the date fields while it runs does not change the
  // request.
  const DriveDateTime when{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
  const bool started = startJob(ctx, ui, [&ctx, when](const std::atomic<bool>&) {
    QueuedUi jobUi(ctx.windowQueue);
    const ResultCode r = ctx.drive.windowExchanges.keyUpdate(when);
    // Success shows nothing more than the exchange's own log.
    if (r != rc::Ok) ctx.report(r);
    jobUi.selectOutputPage(OutputPage::Log);
  });
  return started ? rc::Ok : rc::BadArgument;
}

// Runs on the calling thread, not as a worker job, because it writes straight into the fields. A
// failure of whatever kind shows the same warning and returns before a field is changed, so the
// address entered earlier stays.
ResultCode ButtonReadOKLAddrClick(Context& ctx, Fields& fields, Ui& ui) {
  std::string host;
  std::uint16_t port = 0;
  const ResultCode r = ctx.drive.windowExchanges.readOkpAddress(host, port);
  if (r != rc::Ok) {
    ui.messageBox("Предупреждение!"_cpv, "В данной версии ФН нет данных по адресу/порту ОКП сервера!"_cpv,
                  BoxIcon::Warning);
    return r;
  }
  // The drive gives the address as one host string, which goes into the URL field. The four octets
  // are emptied so that no earlier numeric address is left beside it.
  for (const char* octet : {"EditIP1_OKL", "EditIP2_OKL", "EditIP3_OKL", "EditIP4_OKL"})
    fields.setText(octet, "");
  fields.setText("EditURL_OKL", host);
  fields.setText("EditPort_OKL", std::to_string(port));
  return rc::Ok;
}

const HandlerDef kHandlers[] = {
    {"ButtonPingISMClick", "ButtonPingISM", "Пинг до ИСМ"_cp, ButtonPingISMClick, "сервер ИСМ"_cp},
    {"ButtonPingOFDClick", "ButtonPingOFD", "Пинг до ОФД"_cp, ButtonPingOFDClick, "сервер ОФД"_cp},
    {"ButtonUpdateKeysClick", "ButtonUpdateKeys", "Обновить ключи КМ в ФН "_cp, ButtonUpdateKeysClick,
     "сервер ОКП"_cp},
    {"ButtonReadOKLAddrClick", "ButtonReadOKLAddr", "Считать адрес/порт из ФН"_cp, ButtonReadOKLAddrClick,
     "сервер ОКП"_cp},
};

}  // namespace

HandlerTable serverPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

/*
 * Ends the drive's fiscal mode from one button and prints the closing report. The click asks for
 * confirmation, then about documents still queued for the servers, and only after that builds the
 * record from the form and sends it through the operation driver. A No, an unusable field or a
 * missing link ends it before the closing command goes out. Afterwards the command's result picks
 * the error box, the warnings and the output page, and on success the document number from the
 * answer is used to read the report back from the archive.
 */
#include "app/close_fiscal_page.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "base/cp1251.h"
#include "commands/queries.h"
#include "operations/archive_reading.h"
#include "operations/close_fiscal.h"
#include "operations/error_report.h"
#include "operations/registration.h"

namespace fnstand {

namespace {

// The record from the "Регистрация" tab, zeroed first. An INN or a registration number longer
// than its field is another number: refused with a box, as the registration refuses it.
ResultCode closeParams(const Fields& f, Ui& ui, CloseFiscalParams& p) {
  p = CloseFiscalParams{};
  copy_field(p.cashier, f, "EditOperator");
  if (!set_inn_field(p.cashier_inn, f.text("EditInnOperator")))
    return refuseLong(ui, "ИНН оператора"_cp, kInnFieldSize, rc::BadInnText);
  copy_field(p.address, f, "EditRetailAddr");
  copy_field(p.place, f, "EditRetailPlace");
  const std::string rnm = without_spaces_around(f.text("EditReg"));
  if (rnm.size() > CloseFiscalParams::kRnmMax)
    return refuseLong(ui, "Регистрационный номер"_cp, CloseFiscalParams::kRnmMax, rc::BadRegNumber);
  // Copies no terminator: the bytes after the number stay zero from the reset above, and the
  // length check before this line bounds the copy.
  std::memcpy(p.rnm, rnm.data(), rnm.size());
  std::array<std::uint8_t, 5> at{};
  // A date the drive format can't hold ends the build here without a box; the caller reports the
  // code.
  const ResultCode r = driveDateTime(documentDateTime(f), at);
  if (r != rc::Ok) return r;
  p.date_time = {at[0], at[1], at[2], at[3], at[4]};
  return rc::Ok;
}

// With the warning switch on: documents and notifications still waiting for their servers are
// confirmed by the operator. False when the operator said No.
bool confirmUnsent(DriveLink& link, const Fields& fields, Ui& ui) {
  // Only an explicit No stops the closing. With the switch off, or when a status query fails, the
  // answer is true and the closing goes on without the question.
  if (!fields.checked("CheckBoxWarning")) return true;
  FfdFormat format;
  if (GetReqFM_Format(link, format) != rc::Ok) return true;
  if (format.in_use != 0) {
    MsgStatus messages;
    if (GetMsgStatus(link, messages) == rc::Ok && messages.count != 0 &&
        !ui.askYesNo(kTitleAttention, "Есть неотправленные ФД на сервер ОФД !\r\nТочно хотите закрыть ?"_cpv))
      return false;
  }
  // Notifications are asked about only for formats above 3: with in_use 4 both questions can
  // appear, with 2 only the first, with 0 neither.
  if (format.in_use > 3) {
    NotifStatus notices;
    if (Get_Notif_Status(link, notices) == rc::Ok && notices.count != 0 &&
        !ui.askYesNo(kTitleAttention,
                     "Есть неотправленные ФД на сервер ОИСМ !\r\nТочно хотите закрыть ?"_cpv))
      return false;
  }
  return true;
}

struct ResultBox {
  ResultCode code;
  const char* text;
};

// Results that get a box of their own; any other failure shows only through the report and the
// warnings.
constexpr ResultBox kBoxes[] = {{rc::NotRegistered, "ФН НЕ ЗАРЕГИСТРИРОВАН"_cp},
                                {rc::ArchiveClosed, "АРХИВ ФН ЗАКРЫ"_cp},
                                {rc::ShiftOpen, "СМЕНА ОТКРЫТА"_cp},
                                {rc::UnsentReports, "ЕСТЬ ОТЧЁТЫ НЕОТПРАВЛЕННЫЕ НА СЕРВЕР"_cp}};

ResultCode ButtonCloseActivClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  // Saying No here or in confirmUnsent is a normal end: it returns Ok with nothing reported and
  // nothing sent.
  if (!ui.askYesNo(kTitleAttention, "Вы точно хотите закрыть фискальный режим ?"_cpv)) return rc::Ok;
  if (!confirmUnsent(*link, fields, ui)) return rc::Ok;
  CloseFiscalParams params;
  ResultCode r = closeParams(fields, ui, params);
  if (r != rc::Ok) return finishOperation(ctx, ui, r, ResultPage::Log);

  OperationDriver& driver = ctx.drive.driver;
  DocumentSign answer;
  r = BTD_CloseActiv(driver, params, answer);
  if (r == rc::Ok) ctx.output.log().printf("Close Fisk [%u] #%u\n", answer.fd, answer.fp);
  ctx.report(r);
  if (r == rc::Ok) {
    ArchiveContext archive = archiveOf(ctx, *link);
    int printed = 0;
    // The print result stays in pr. By now the drive has closed, so a failed printout is reported
    // but must not replace r, which decides the box, the status slot, the page and the return
    // value.
    const ResultCode pr = BTD_GetReqDocTLV(archive, answer.fd, printed, 0, 0);
    if (pr != rc::Ok) ctx.report(pr);
  }
  // Ok is not in the table, so a successful closing passes through without a box.
  for (const ResultBox& b : kBoxes)
    if (b.code == r) ui.messageBox(kTitleError, b.text, BoxIcon::Error);
  WarningsBlock(driver, r == rc::Ok ? StatusSlot::Current : StatusSlot::LastFailure, true);
  ui.selectOutputPage(r == rc::Ok ? OutputPage::Print : OutputPage::Log);
  return r;
}

const HandlerDef kHandlers[] = {
    {"ButtonCloseActivClick", "ButtonCloseActiv", "Закрыть фискальный режим"_cp, ButtonCloseActivClick,
     "Отчёты/Фискальные отчёты"_cp},
};

}  // namespace

HandlerTable closeFiscalHandlers() {
  return kHandlers;
}

}  // namespace fnstand

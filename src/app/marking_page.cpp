// The "Маркировка" tab. Step 1 classifies the code as it is typed and hands it to the drive
// (B1h); step 2 asks the ISM through the exchange thread on the worker, or has the drive form the
// request only (B5h); step 3 accepts, rejects or clears the drive's table of checked codes.
#include "app/marking_page.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/context.h"
#include "app/page_support.h"
#include "app/receipt_page.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "app/window_queue.h"
#include "base/cp1251.h"
#include "marking/marking_steps.h"
#include "servers/window_exchange.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

using K = FieldKind;

// These control names are shared by the field table and the handlers, so a field is declared and
// looked up by the same string.
constexpr const char* kCode = "EditCodProd";
constexpr const char* kKindLabel = "Label_KT_Id";
constexpr const char* kProductId = "EditTov_Id";
constexpr const char* kCodeType = "ComboBoxCM_Type";
constexpr const char* kPlannedStatus = "ComboBoxMarkTovStat";
constexpr const char* kProcessMode = "CSpinEditModeProcess";
// The item's own fields on the "Товар" tab, read and updated by name.
constexpr const char* kQuantity = "EditQuant";
// The selected index is a position in kMeasureCodes, not a tag 2108 code.
constexpr const char* kMeasure = "ComboBoxMeasQuantity";
constexpr const char* kFraction = "CheckBoxFraction";
constexpr const char* kNumerator = "EditNumerator";
constexpr const char* kDenominator = "EditDenominator";
constexpr const char* kWarnings = "CheckBoxWarning";

constexpr const char* kStep1 = "Чек/Маркировка/Шаг 1"_cp;
constexpr const char* kStep2 = "Чек/Маркировка/Шаг 2"_cp;
constexpr const char* kStep3 = "Чек/Маркировка/Шаг 3"_cp;

// Tag 2108 codes in the order of the measure selector's items.
constexpr std::uint8_t kMeasureCodes[] = {0,  10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41,
                                          42, 50, 51, 70, 71, 72, 73, 80, 81, 82, 83};

// Only the code field has a settings section and key. In the code type list the item index equals
// the number shown in the text, while in the planned status list it is one less, which is why the
// handlers add 1 to it.
const FieldDef kFields[] = {
    {.name = kCode,
     .kind = K::Text,
     .caption =
         "Данные DataMatrix. Неотображаемый символ GS(0x1D), следует записать как \\u001d  (клавиша  F8)"_cp,
     .section = "TicketItems",
     .key = "MARK_COD",
     .onChange = "EditCodProdChange",
     .page = kStep1},
    {.name = kKindLabel, .kind = K::Label, .caption = "Вид КТ"_cp, .page = kStep1},
    {.name = kProductId, .kind = K::Text, .caption = "Идентификатор"_cp, .max = 38, .page = kStep1},
    {.name = kCodeType,
     .kind = K::Index,
     .caption = "Тип КМ"_cp,
     .value = 0,
     .items = "0.\"КМ не подлежащий проверки в ИСМ\"\n"
              "1.\"Короткий КМ (пачка сигарет)\"\n"
              "2.\"КМ длиной 88 символов, подлежащим проверке в ФН\"\n"
              "3.\"КМ длиной 44 символа, не подлежащим проверке в ФН\"\n"
              "4.\"КМ длиной 44 символа, подлежащим проверке в ФН\"\n"
              "5.\"КМ длиной 4 символа, не подлежащим проверке в ФН\""_cp,
     .page = kStep1},
    {.name = kPlannedStatus,
     .kind = K::Index,
     .caption = "Статус товара"_cp,
     .value = 0,
     .items =
         "1. Штучный товар реализован\n2. Мерный товар  в стадии реализации\n3. Штучный товар возвращен\n"
         "4. Часть товара  возвращена"_cp,
     .page = kStep2},
    {.name = kProcessMode,
     .kind = K::Spin,
     .caption = "Режим обработки"_cp,
     .value = 0,
     .min = 0,
     .max = 100,
     .page = kStep2},
};

// The shortest decimal text of value / 10^point: 123 with point 3 is "0.123", 1500 with 3 "1.5".
std::string decimalText(std::uint64_t value, std::uint8_t point) {
  // Works on the digits rather than on a double, so no rounding can creep in.
  std::string digits = std::to_string(value);
  if (point == 0) return digits;
  // Pads until one digit is left before the point: 5 with point 3 becomes "0005" and then "0.005".
  if (digits.size() <= point) digits.insert(0, point + 1 - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - point) + "." + digits.substr(digits.size() - point);
  while (text.back() == '0') text.pop_back();
  // The point stops the removal of zeros before the whole part: 2000 with point 3 goes from
  // "2.000" to "2." and then to "2".
  if (text.back() == '.') text.pop_back();
  return text;
}

// A number typed into a field; text that is not one counts as 0.
std::uint64_t wholeNumber(const std::string& text) {
  // Negative numbers count as 0 too, so the cast never wraps.
  std::int64_t v = 0;
  return parse_int64(v, text) == 0 && v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// The quantity field in thousandths, rounded half up ("," is taken for "." too).
std::uint64_t quantityThousandths(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  // strtod reads the longest number at the start, so text after it is ignored; `end` still at the
  // start means there was no number at all.
  char* end = nullptr;
  const double q = std::strtod(text.c_str(), &end);
  // The upper bound keeps q * 1000 at 1e18 or less, which fits 64 bits; NaN and infinity must be
  // out before the cast, which is undefined for them.
  if (end == text.c_str() || !std::isfinite(q) || q <= 0 || q > 1e15) return 0;
  // "1,5" gives 1500.
  return static_cast<std::uint64_t>(std::floor(q * 1000 + 0.5));
}

BoxIcon iconOf(MarkingIcon icon) {
  switch (icon) {
    case MarkingIcon::Warning:
      return BoxIcon::Warning;
    case MarkingIcon::Error:
      return BoxIcon::Error;
    default:
      return BoxIcon::Information;
  }
}

// A step with nothing to tell leaves its box unset, so callers can pass every box here without
// checking.
void show(Ui& ui, const MarkingBox& box) {
  if (box.shown()) ui.messageBox(box.title, box.text, iconOf(box.icon));
}

// Brings the marking state and the fields that depend on the code in line with the text. The real
// code, with GS characters, is kept in ctx.marking, and the later steps take it from there, not
// from the field.
ResultCode EditCodProdChange(Context& ctx, Fields& fields, Ui& ui) {
  // GS cannot be shown in the field: it is written as the escape that brings it back.
  const std::string typed = fields.text(kCode);
  std::string shown;
  for (const char c : typed) {
    if (c == kGs)
      shown += "\\u001d";
    else
      shown += c;
  }
  // The field is rewritten only when something was replaced. The new text holds no GS, so handling
  // it again would not rewrite it a second time.
  if (shown != typed) fields.setText(kCode, shown);
  // `shown` stays as the field's text, while this copy gets the escapes turned back into the
  // characters of the code.
  std::string code = shown;
  unescape(code);
  MarkingState& m = ctx.marking;
  m.code = code;
  classifyMarkingCode(code, m.info);
  const MarkingCodeInfo& info = m.info;
  // An empty field clears the label; otherwise it would be marked red as a code that is not
  // accepted.
  if (shown.empty())
    fields.setLabel(kKindLabel, "", Colour::Default);
  else
    fields.setLabel(kKindLabel, markingLabelText(info),
                    markingLabelGreen(info) ? Colour::Green : Colour::Red);
  // Only a code that carries its own measure changes the item; for others the operator's measure,
  // fraction mark and quantity stay.
  if (info.measureUnit != 0) {
    // Turns the tag code into the selector's index, for example 11 into 2. A code that is not in
    // the table leaves the selection alone.
    for (std::size_t i = 0; i < sizeof kMeasureCodes; ++i)
      if (kMeasureCodes[i] == info.measureUnit) fields.setValue(kMeasure, static_cast<std::int64_t>(i));
    fields.setChecked(kFraction, false);
    fields.setText(kQuantity, decimalText(info.measure.value, info.measure.point));
    // The item's cost and VAT follow the quantity the code gave.
    receiptQuantityChanged(fields, &ui);
  }
  fields.setText(kProductId, info.ktText);
  // Each edit of the code replaces a type the operator chose earlier, so the type has to be chosen
  // after the code is entered.
  fields.setValue(kCodeType, info.codeType);
  return rc::Ok;
}

// Classifies the stored code into a local result, so ctx.marking.info is not touched. The drive is
// not needed.
ResultCode ButtonCodTovClick(Context& ctx, Fields&, Ui& ui) {
  MarkingCodeInfo info;
  classifyMarkingCode(ctx.marking.code, info);
  printProductCodeLines(ctx.output.log(), info);
  ui.selectOutputPage(OutputPage::Log);
  return rc::Ok;
}

ResultCode ButtonVerifyCMClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  ui.selectOutputPage(OutputPage::Log);
  // The operator may have chosen another type than the one the code was classified as.
  const auto type = static_cast<std::uint8_t>(fields.value(kCodeType) < 0 ? 0 : fields.value(kCodeType));
  MarkingBox box;
  const ResultCode r = verifyInDrive(*link, ctx.marking.code, ctx.marking.info, type, box);
  show(ui, box);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

ResultCode ButtonStatusCMClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  return finishOperation(ctx, ui, markingStatus(*link), ResultPage::Log);
}

// Step 2's inputs, collected on the window thread before anything runs.
ResultCode requestParams(const Fields& fields, IsmRequestParams& p) {
  // Five bytes filled by driveDateTime and passed on in the same order. A date that cannot be
  // converted stops the step before `p` is changed.
  std::array<std::uint8_t, 5> at{};
  const ResultCode r = driveDateTime(documentDateTime(fields), at);
  if (r != rc::Ok) return r;
  p.at = DriveDateTime{at[0], at[1], at[2], at[3], at[4]};
  const std::int64_t status = fields.value(kPlannedStatus);
  // Index 0-3 becomes status 1-4; no selection, or an index outside the list, becomes 1.
  p.plannedStatus = static_cast<std::uint8_t>(status >= 0 && status < 4 ? status + 1 : 1);
  // The first member is the number of decimal places, so 1500 with 3 stands for 1.5.
  p.quantity = FvlnValue{3, quantityThousandths(fields.text(kQuantity))};
  // An index outside the table gives measure 0 instead of a read past its end.
  const std::int64_t measure = fields.value(kMeasure);
  p.measure =
      measure >= 0 && static_cast<std::size_t>(measure) < sizeof kMeasureCodes ? kMeasureCodes[measure] : 0;
  p.numerator = wholeNumber(fields.text(kNumerator));
  p.denominator = wholeNumber(fields.text(kDenominator));
  // The spin field is declared with the range 0-100, which fits the byte.
  p.processingMode = static_cast<std::uint8_t>(fields.value(kProcessMode));
  p.fractional = fields.checked(kFraction);
  return rc::Ok;
}

// Checks and collects everything here, then leaves the exchange to the worker. Ok therefore means
// that the job was started; the result of the exchange itself is reported from inside the job.
ResultCode ButtonSendReqClick(Context& ctx, Fields& fields, Ui& ui) {
  if (fields.checked(kWarnings)) {
    // Index 0 of the selector is measure code 0, so a higher index or the fraction mark makes the
    // item a measured one.
    const bool measured = fields.value(kMeasure) > 0 || fields.checked(kFraction);
    // Tested before the drive is looked for, so a status that does not suit the item sends
    // nothing.
    const MarkingBox problem =
        plannedStatusProblem(measured, static_cast<std::uint8_t>(fields.value(kPlannedStatus) + 1));
    if (problem.shown()) {
      show(ui, problem);
      return rc::BadParameters;
    }
  }
  // Only the presence of the link matters here; the job works through windowExchanges.
  if (!driveOrBox(ctx, ui)) return rc::LinkFailed;
  IsmRequestParams params;
  const ResultCode r = requestParams(fields, params);
  if (r != rc::Ok) return finishOperation(ctx, ui, r, ResultPage::Log);
  // The job outlives this call, so it gets a pointer to the fields, which it only hands on, and
  // its own copy of the parameters.
  Fields* window = &fields;
  const bool started = startJob(ctx, ui, [&ctx, window, params](const std::atomic<bool>&) {
    // Boxes and page changes from the worker also go through the window queue.
    QueuedUi jobUi(ctx.windowQueue);
    IsmAnswer answer;
    const ResultCode result = ctx.drive.windowExchanges.ismRequest(params, answer);
    if (result == rc::Ok) {
      // The fields belong to the window thread: the answer goes there through the queue.
      ctx.windowQueue.post([window, answer](Ui&) {
        // Mode and code type are taken over only with processing code 0; the product identifier
        // below does not depend on it and is replaced whenever the answer has one.
        if (answer.processingCode == 0) {
          window->setValue(kProcessMode, answer.processingMode);
          window->setValue(kCodeType, answer.codeType);
        }
        if (answer.productId[0] != '\0') window->setText(kProductId, answer.productId);
      });
      // Queued after the field update, so the fields are posted for change ahead of the verdict
      // box.
      show(jobUi, ismVerdictBox(answer.checkResult));
    }
    ctx.report(result);
    jobUi.selectOutputPage(OutputPage::Log);
  });
  return started ? rc::Ok : kWorkerBusy;
}

// Uses the same inputs as the sending button, but runs in the handler itself, without the worker.
// Each stage runs only if the one before it succeeded, and the first failure reaches
// finishOperation.
ResultCode ButtonNoSendReqClick(Context& ctx, Fields& fields, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  IsmRequestParams params;
  ResultCode r = requestParams(fields, params);
  std::vector<std::uint8_t> tlv;
  if (r == rc::Ok) r = ismRequestTlv(params, tlv);
  if (r == rc::Ok) {
    // Holds a pointer into `tlv`, not a copy, so `tlv` must stay alive and unchanged until
    // ReqSendToISM returns.
    const IsmRequestData data{params.at, tlv.data(), tlv.size()};
    // The drive forms the request; it is never sent, so its packet is dropped.
    std::vector<std::uint8_t> packet(kServerPacketMax);
    std::size_t length = 0;
    r = ReqSendToISM(*link, ctx.output.log(), &data, packet.data(), packet.size(), length);
  }
  // Success returns directly; finishOperation is called for failures only.
  if (r == rc::Ok) return r;
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

ResultCode ButtonSaveCMClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  std::uint8_t result = 0;
  const ResultCode r = acceptCode(*link, result);
  if (r == rc::Ok) {
    // Set only on success, together with the drive's result; a failed call leaves the earlier
    // acceptance state as it was.
    ctx.marking.accepted = true;
    ctx.marking.acceptedResult = result;
  }
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

ResultCode ButtonRejectCMClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  return finishOperation(ctx, ui, rejectCode(*link), ResultPage::Log);
}

ResultCode ButtonClearTablCMClick(Context& ctx, Fields&, Ui& ui) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  return finishOperation(ctx, ui, clearCodeTable(*link), ResultPage::Log);
}

// The first entry belongs to a field, not a button: its name is the one the code field gives as
// `onChange`, and it has no caption or page. The two strings must stay the same.
const HandlerDef kHandlers[] = {
    {"EditCodProdChange", kCode, "", EditCodProdChange},
    {"ButtonVerifyCMClick", "ButtonVerifyCM", "Передать и проверить КМ в ФН"_cp, ButtonVerifyCMClick, kStep1},
    {"ButtonStatusCMClick", "ButtonStatusCM", "Запрос статуса по работе с  КМ"_cp, ButtonStatusCMClick,
     kStep1},
    {"ButtonCodTovClick", "ButtonCodTov", "Код Товара"_cp, ButtonCodTovClick, kStep1},
    {"ButtonSendReqClick", "ButtonSendReq", "Передать и проверить КМ в ИМС"_cp, ButtonSendReqClick, kStep2},
    {"ButtonNoSendReqClick", "ButtonNoSendReq", "Без передачи КМ в ИМС"_cp, ButtonNoSendReqClick, kStep2},
    {"ButtonSaveCMClick", "ButtonSaveCM", "Принять и сохранить в таблице КМ"_cp, ButtonSaveCMClick, kStep3},
    {"ButtonRejectCMClick", "ButtonRejectCM", "Отклонить КМ"_cp, ButtonRejectCMClick, kStep3},
    {"ButtonClearTablCMClick", "ButtonClearTablCM", "Сбросить таблицу КМ"_cp, ButtonClearTablCMClick, kStep3},
};

}  // namespace

FieldTable markingPageFields() {
  return kFields;
}
HandlerTable markingPageHandlers() {
  return kHandlers;
}

}  // namespace fnstand

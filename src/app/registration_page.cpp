/*
 * Turns the registration tab's fields into a RegParams record and uses it to register or
 * re-register the fiscal drive, to check the parameters, or to find the re-registration reasons.
 * Two static tables describe the tab: one holds the fields with their settings keys, the other
 * ties buttons and combo boxes to handlers. Handlers reach controls only by objectName, and
 * collectRegParams builds the record anew from the fields for each button that needs one. The
 * three registration buttons share registerClick, which asks the operator about warnings before
 * the command and prints the new document after it. Chosen reasons are kept as text lines in a
 * label, and reasonMask turns them back into bits.
 */
#include "app/registration_page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/page_support.h"
#include "app/ui.h"
#include "app/virtual_clock.h"
#include "base/cp1251.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "operations/archive_reading.h"
#include "operations/error_report.h"
#include "operations/registration.h"

namespace fnstand {

namespace {

using K = FieldKind;

constexpr const char* kPageReg = "Регистрация"_cp;
constexpr const char* kPageDetails = "Регистрация/Реквизиты"_cp;
constexpr const char* kPageExtra = "Регистрация/Доп. реквизиты"_cp;
constexpr const char* kPageOfd = "Регистрация/ОФД"_cp;
constexpr const char* kPageCashier = "Регистрация/Кассир"_cp;
constexpr const char* kPageTax = "Регистрация/Тип налог."_cp;
constexpr const char* kPageModes = "Регистрация/Режим работы"_cp;
constexpr const char* kPageAgents = "Регистрация/Агенты"_cp;
constexpr const char* kPage105 = "Регистрация/Регистрация в режиме ФФД 1.0"_cp;
constexpr const char* kPage11 = "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp;

// These names serve the field table, the handler table and the handlers alike. A control is found
// by the string alone, so a rename has to reach every use of it, including setEnabled calls.
constexpr const char* kTypeRep = "ComboBoxTypeRep";
constexpr const char* kReason105 = "ComboBoxReFiskReason";
constexpr const char* kReasonEx = "ComboBoxReFiskReasonEx";
constexpr const char* kReasonList = "ListBoxReFiskReasonEx";

// One item per line, and its place and leading number must agree: the item at index i starts with
// i + 1 and stands for bit i of the reason mask. "22.Изменение версии ФФД" is at index 21, is
// parsed as 22 and sets bit 21. addReason goes by the index and reasonMask by the number, so an
// item inserted without renumbering would break the duplicate check and send another reason.
const char* const kReasonItems =
    "1.Замена фискального накопителя\n"
    "2.Замена оператора фискальных данных\n"
    "3.Изменение наименования пользователя контрольно-кассовой техники\n"
    "4.Изменение адреса и (или) места установки (применения) контрольно-кассовой техники\n"
    "5.Перевод ККТ в режим передачи данных\n"
    "6.Перевод ККТ в автономный режим\n"
    "7.Изменение версии модели ККТ\n"
    "8.Изменение перечня систем налогообложения, применяемых при осуществлении расчетов\n"
    "9.Изменение номера автоматического устройства для расчетов, в составе которого применяется ККТ\n"
    "10.Перевод ККТ в неавтоматический режим\n"
    "11.Перевод ККТ в автоматический режим\n"
    "12.Перевод ККТ в режим формирования БСО\n"
    "13.Перевод ККТ в режим формирования чека\n"
    "14.Перевод ККТ в режим расчётов в не сети Интернет.\n"
    "15.Перевод ККТ в режим расчетов в сети Интернет.\n"
    "16.Перевод ККТ в режим, не позволяющий оказывать услуги платежного агента (субагента) или "
    "банковского платежного агента\n"
    "17.Перевод ККТ в режим, позволяющий оказывать услуги платежного агента (субагента) или "
    "банковского платежного агента\n"
    "18.Перевод ККТ в режим, не позволяющий применять ККТ при приеме ставок и выплате денежных средств в "
    "виде выигрыша\n"
    "19.Перевод ККТ в режим, позволяющий применять ККТ при приеме ставок и выплате денежных средств в виде "
    "выигрыша\n"
    "20.Перевод ККТ в режим, не позволяющий применять ККТ при приеме денежных средств при реализации "
    "лотерейных билетов\n"
    "21.Перевод ККТ в режим, позволяющий применять ККТ при приеме денежных средств при реализации "
    "лотерейных билетов\n"
    "22.Изменение версии ФФД\n"
    "23.Иные причины"_cp;

// The check boxes of one mask, bit 0 first.
constexpr const char* kTaxBoxes[] = {"CheckBoxTax1", "CheckBoxTax2", "CheckBoxTax3",
                                     "CheckBoxTax4", "CheckBoxTax5", "CheckBoxTax6"};
// The order is the bit order of work_mode, and the last place matters too: the Ffd105 path
// collects just the first six, so the seventh box has no effect there.
constexpr const char* kWorkBoxes[] = {"CheckBoxRez1", "CheckBoxRez2", "CheckBoxRez3", "CheckBoxRez4",
                                      "CheckBoxRez5", "CheckBoxRez6", "CheckBoxRez7"};
// Bit order of extra_mode. The Ffd105 path takes the first four and the other paths all seven, so
// a box moved across that border would appear in or vanish from the Ffd105 record.
constexpr const char* kExtraBoxes[] = {
    "CheckBoxRezExcisable", "CheckBoxRezGambling", "CheckBoxRezLottery",  "CheckBoxSetPrnInAutomat",
    "CheckBoxRezMark",      "CheckBoxRezPawnshop", "CheckBoxRezInsurance"};
constexpr const char* kAgentBoxes[] = {"CheckBoxAgent1", "CheckBoxAgent2", "CheckBoxAgent3", "CheckBoxAgent4",
                                       "CheckBoxAgent5", "CheckBoxAgent6", "CheckBoxAgent7"};

// Makes an entry of the default field kind, bound to a section and key of the settings. The value
// is the text the field starts with, such as "001" for the version.
FieldDef text(const char* name, const char* caption, const char* section, const char* key, const char* page,
              const char* value = "") {
  return {.name = name, .caption = caption, .text = value, .section = section, .key = key, .page = page};
}

// Makes a check box of the "FISK" section. Several boxes can share one key, each with its own bit:
// the six tax boxes all use "Tax" with bits 0 to 5. A bit of -1 marks a key that belongs to a
// single box. The bit here concerns the saved settings; the mask sent to the drive comes from the
// box's place in its array, and the table keeps the two equal where a key is shared.
FieldDef box(const char* name, const char* caption, const char* key, int bit, const char* page,
             std::int64_t value = 0, LoadRule load = LoadRule::Assign) {
  return {.name = name,
          .kind = K::Check,
          .caption = caption,
          .value = value,
          .section = "FISK",
          .key = key,
          .bit = bit,
          .load = load,
          .page = page};
}

// The entries are not limited in length: an INN or a registration number longer than its field
// is refused when the record is collected, never cut into another number.
const FieldDef kFields[] = {
    {.name = kTypeRep,
     .kind = K::Index,
     .caption = "Тип отчёта"_cp,
     .items = "Регистрация\nПеререгистрация, в связи с заменой ФН\nПеререгистрация, ККТ без замены ФН"_cp,
     .onChange = "ComboBoxTypeRepChange",
     .page = kPageReg},
    // "Реквизиты"
    text("EditUser", "Наименование пользователя"_cp, "Param", "FM_TEG_USER", kPageDetails),
    text("EditInn", "Номер ИНН"_cp, "FISK", "INN", kPageDetails),
    text("EditReg", "Регистрационный номер"_cp, "FISK", "Reg", kPageDetails),
    text("EditNumKKM", "Номер ККМ"_cp, "Param", "FM_TEG_KKM_NUMBER", kPageDetails),
    text("EditVerKKM", "Версия ККТ"_cp, "Param", "FM_TEG_KKM_VER", kPageDetails, "001"),
    text("EditRetailAddr", "Адрес расчётов"_cp, "Param", "FM_TEG_ADDRESS", kPageDetails),
    text("EditRetailPlace", "Место расчёта"_cp, "Param", "FM_TEG_PLACE", kPageDetails),
    text("EditAutomatNumber", "Номер автомата"_cp, "Param", "FM_TEG_AUTOMATNUMBER", kPageDetails),
    // "Доп. реквизиты"
    text("EditFTS_URL", "Сайт ФНС"_cp, "Param", "FM_TEG_FTS_URL", kPageExtra, "www.nalog.gov.ru"),
    text("EditMailAddr", "Электронный адрес отправителя"_cp, "Param", "FM_TEG_MAIL_ADDR", kPageExtra),
    text("EditOFD_URL", "Сайт ОФД"_cp, "Param", "FM_TEG_OFD_URL", kPageExtra),
    text("EditCheckTicket_URL", "Адрес проверки чека"_cp, "Param", "FM_TEG_CHECK_TICKET_URL", kPageExtra),
    // "ОФД"
    text("EditNameOFD", "Наименование ОФД"_cp, "Param", "FM_TEG_NAME_OFD", kPageOfd),
    text("EditInnOFD", "ИНН ОФД"_cp, "Param", "FM_TEG_INN_OFD", kPageOfd),
    // "Кассир"
    text("EditOperator", "оператор производящий регистрацию"_cp, "Param", "FM_TEG_OPERATOR", kPageCashier),
    text("EditInnOperator", "ИНН оператора"_cp, "Param", "FM_TEG_INN_OPERATOR", kPageCashier),
    // "Тип налог.": all six checked until the file says otherwise.
    box(kTaxBoxes[0], "Общая"_cp, "Tax", 0, kPageTax, 1),
    box(kTaxBoxes[1], "Упрощенная Доход"_cp, "Tax", 1, kPageTax, 1),
    box(kTaxBoxes[2], "Упрощенная Доход минус Расход"_cp, "Tax", 2, kPageTax, 1),
    box(kTaxBoxes[3], "Единый налог на вмененный доход"_cp, "Tax", 3, kPageTax, 1),
    box(kTaxBoxes[4], "Единый сельскохозяйственный налог"_cp, "Tax", 4, kPageTax, 1),
    box(kTaxBoxes[5], "Патентная система налогообложения"_cp, "Tax", 5, kPageTax, 1),
    // "Режим работы"
    box(kWorkBoxes[0], "Шифрование"_cp, "Rez", 0, kPageModes),
    box(kWorkBoxes[1], "Автономный режим"_cp, "Rez", 1, kPageModes),
    box(kWorkBoxes[2], "Автоматический режим"_cp, "Rez", 2, kPageModes),
    box(kWorkBoxes[3], "Применение в сфере услуг"_cp, "Rez", 3, kPageModes),
    box(kWorkBoxes[4], "Режим БСО (1)  Режим чеков (0)"_cp, "Rez", 4, kPageModes),
    box(kWorkBoxes[5], "Прим. в интернете"_cp, "Rez", 5, kPageModes),
    box(kWorkBoxes[6], "Тестовый режим для МГМ"_cp, "Rez", 6, kPageModes),
    // The single-mode keys only ever check their box.
    box(kExtraBoxes[0], "Подакцизные товары"_cp, "RezExcisable", -1, kPageModes, 0, LoadRule::SetOnly),
    box(kExtraBoxes[1], "Азартные игры"_cp, "RezGambling", -1, kPageModes, 0, LoadRule::SetOnly),
    box(kExtraBoxes[2], "Лотереи"_cp, "RezLottery", -1, kPageModes, 0, LoadRule::SetOnly),
    box(kExtraBoxes[3], "Принтер в в автомате"_cp, "SetPrnInAutomat", -1, kPageModes, 0, LoadRule::SetOnly),
    box(kExtraBoxes[4], "Маркированные товары"_cp, "RezMark", -1, kPageModes, 0, LoadRule::SetOnly),
    box(kExtraBoxes[5], "Ломбардное кредитования"_cp, "RezPawnshop", -1, kPageModes, 0, LoadRule::SetOnly),
    box(kExtraBoxes[6], "Страхование"_cp, "RezInsurance", -1, kPageModes, 0, LoadRule::SetOnly),
    // "Агенты": a saved bit checks its box, a clear one leaves it.
    box(kAgentBoxes[0], "БАНК. ПЛ. АГЕНТ"_cp, "RezPaymAgent", 0, kPageAgents, 0, LoadRule::SetOnly),
    box(kAgentBoxes[1], "БАНК. ПЛ. СУБАГЕНТ"_cp, "RezPaymAgent", 1, kPageAgents, 0, LoadRule::SetOnly),
    box(kAgentBoxes[2], "ПЛ. АГЕНТ"_cp, "RezPaymAgent", 2, kPageAgents, 0, LoadRule::SetOnly),
    box(kAgentBoxes[3], "ПЛ. СУБАГЕНТ"_cp, "RezPaymAgent", 3, kPageAgents, 0, LoadRule::SetOnly),
    box(kAgentBoxes[4], "ПОВЕРЕННЫЙ"_cp, "RezPaymAgent", 4, kPageAgents, 0, LoadRule::SetOnly),
    box(kAgentBoxes[5], "КОМИССИОНЕР"_cp, "RezPaymAgent", 5, kPageAgents, 0, LoadRule::SetOnly),
    box(kAgentBoxes[6], "АГЕНТ"_cp, "RezPaymAgent", 6, kPageAgents, 0, LoadRule::SetOnly),
    // The reasons of the two paths.
    {.name = kReason105,
     .kind = K::Index,
     .caption = "Причина перерегистрации"_cp,
     .items = "Смена ОФД\nСмена реквизитов пользователя\nСмена настроек ККТ"_cp,
     .page = kPage105},
    {.name = kReasonEx,
     .kind = K::Index,
     .caption = "Причина перерегистрации"_cp,
     .items = kReasonItems,
     .onChange = "ComboBoxReFiskReasonExChange",
     .page = kPage11},
    // One chosen reason a line, in the order they were added.
    {.name = kReasonList, .kind = K::Label, .caption = "Выбранные причины"_cp, .page = kPage11},
};

// ---------------------------------------------------------------------------------------------
// Collecting the record

std::uint8_t mask_of(const Fields& f, std::span<const char* const> boxes, std::size_t count) {
  // Box i gives bit i, so the first and third boxes checked give 1 + 4 = 5. Boxes from count on
  // are ignored even when checked, which is how a path leaves out modes it does not send. The
  // result has eight bits, so an array may not grow past eight boxes without a wider type.
  std::uint8_t m = 0;
  for (std::size_t i = 0; i < count && i < boxes.size(); ++i)
    if (f.checked(boxes[i])) m = static_cast<std::uint8_t>(m | (1u << i));
  return m;
}

// Splits the label's text at line feeds and skips empty lines; an empty label gives an empty
// vector.
std::vector<std::string> reasonLines(const Fields& f) {
  std::vector<std::string> lines;
  const std::string list = f.text(kReasonList);
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    // The last line has no line feed after it. Taking the end of the text instead makes the next
    // start size + 1, which ends the loop.
    if (end == std::string::npos) end = list.size();
    if (end > at) lines.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Appends the item's full text, number included, to the label. The label is the only store of the
// choice, so the number must stay at the front for reasonMask to read.
void addReason(Fields& f, std::size_t index) {
  const std::vector<std::string>& items = f.items(kReasonEx);
  // The range test has to come first: it keeps the shift below 32, as the list has 23 items. An
  // index past the list or a reason already chosen changes nothing, so each reason stands in the
  // list once.
  if (index >= items.size() || (reasonMask(f) & (1u << index))) return;
  std::string list = f.text(kReasonList);
  if (!list.empty()) list += '\n';
  f.setLabel(kReasonList, list + items[index], Colour::Default);
}

void clearReasons(Fields& f) {
  f.setLabel(kReasonList, "", Colour::Default);
}

// ---------------------------------------------------------------------------------------------
// Handlers

std::uint8_t reportKind(const Fields& f) {
  // A combo box with nothing chosen has a negative value, which counts as 0, the plain
  // registration. The clamp comes before the cast, since -1 would otherwise become 255.
  return static_cast<std::uint8_t>(std::max<std::int64_t>(0, f.value(kTypeRep)));
}

// Keeps the reason controls in step with the report type: 0 disables them, 1 and 2 enable them,
// and automatic detection is for 2 alone.
ResultCode ComboBoxTypeRepChange(Context&, Fields& fields, Ui& ui) {
  const std::uint8_t kind = reportKind(fields);
  const bool reasons = kind != 0;
  for (const char* control : {kReason105, kReasonEx, "ButtonAddReasonEx", "ButtonClearReasonEx"})
    ui.setEnabled(control, reasons);
  ui.setEnabled("ButtonAutoSetReason", kind == 2);
  // collectRegParams takes the reason mask without looking at the report type. Emptying the list
  // here keeps reasons chosen for a re-registration out of a first registration.
  if (!reasons) clearReasons(fields);
  return rc::Ok;
}

// The reason texts are longer than the box: its hint shows the chosen one whole.
ResultCode ComboBoxReFiskReasonExChange(Context&, Fields& fields, Ui& ui) {
  ui.setHint(kReasonEx, fields.itemText(kReasonEx));
  return rc::Ok;
}

// The reason buttons serve only the kinds that enable them (fnstand-cli can press a disabled one).
ResultCode ButtonAddReasonExClick(Context&, Fields& fields, Ui&) {
  if (reportKind(fields) == 0) return rc::BadArgument;
  const std::int64_t index = fields.value(kReasonEx);
  // With nothing chosen in the box the press does nothing and still counts as a success.
  if (index >= 0) addReason(fields, static_cast<std::size_t>(index));
  return rc::Ok;
}

ResultCode ButtonClearReasonExClick(Context&, Fields& fields, Ui&) {
  if (reportKind(fields) == 0) return rc::BadArgument;
  // The whole list goes, not just the reason now shown in the combo box.
  clearReasons(fields);
  return rc::Ok;
}

// Sends the form's values to detect_rereg_reasons and adds the reasons it finds to those already
// chosen; nothing is removed from the list. Only report type 2, re-registration without replacing
// the drive, is accepted.
ResultCode ButtonAutoSetReasonClick(Context& ctx, Fields& fields, Ui& ui) {
  if (reportKind(fields) != 2) return rc::BadArgument;
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  RegParams p;
  ResultCode r = collectRegParams(fields, ui, RegPath::Automatic, p);
  if (r != rc::Ok) return r;
  std::uint32_t found = 0;
  r = detect_rereg_reasons(ctx.drive.driver, p, found);
  if (r != rc::Ok) return finishOperation(ctx, ui, r, ResultPage::Log);
  // Bit n of the result is item n of the list: 0x28 has bits 3 and 5 set and adds the items
  // numbered 4 and 6. The mask is read again on each turn because addReason has just changed it.
  // The combo box is left on the last reason added.
  for (std::size_t bit = 0; bit < 32; ++bit) {
    if (!(found & (1u << bit)) || (reasonMask(fields) & (1u << bit))) continue;
    fields.setValue(kReasonEx, static_cast<std::int64_t>(bit));
    addReason(fields, bit);
  }
  return rc::Ok;
}

// With the warning switch on: the documents and notifications still waiting for their servers
// are confirmed by the operator. False when the operator said No.
bool confirmUnsent(Context& ctx, Fields& fields, Ui& ui, bool notifications) {
  // With the switch off the drive is not even queried, and registration goes on as if the operator
  // had agreed.
  if (!fields.checked("CheckBoxWarning")) return true;
  DriveLink& link = ctx.drive.link;
  FfdFormat format;
  // Without a known format in use there is nothing to ask about, so a failed query or a zero
  // format lets the operation continue. The status queries below work alike: a failure counts as
  // nothing waiting, and only a successful answer with a nonzero count brings up the question.
  if (GetReqFM_Format(link, format) != rc::Ok || format.in_use == 0) return true;
  MsgStatus messages;
  if (GetMsgStatus(link, messages) == rc::Ok && messages.count != 0 &&
      !ui.askYesNo(kTitleAttention,
                   "Есть неотправленные ФД на сервер ОФД !\r\nТочно хотите перерегистрировать ?"_cpv))
    return false;
  // The notification question needs both the caller's request, made by the 1.2 path alone, and a
  // format in use above 3. A No to the first question has already returned, so this one is not
  // shown then.
  if (!notifications || format.in_use <= 3) return true;
  NotifStatus notices;
  if (Get_Notif_Status(link, notices) == rc::Ok && notices.count != 0 &&
      !ui.askYesNo(kTitleAttention,
                   "Есть неотправленные ФД на сервер ОИСМ !\r\nТочно хотите перерегистрировать ?"_cpv))
    return false;
  return true;
}

// With the warning switch on: the state and parameter checks inform, the operator decides.
bool confirmParams(Context& ctx, Fields& fields, Ui& ui, const RegParams& p) {
  if (!fields.checked("CheckBoxWarning")) return true;
  const ResultCode r = check_reg_state(ctx.drive.driver, p);
  if (r == rc::Ok) return true;
  // The error is reported before the question, so the operator decides with the reason in view. A
  // failed check does not stop the registration by itself.
  ctx.report(r);
  return ui.askYesNo(kTitleAttention, "Ошибки в параметрах регистрации !\r\nРегистрацию продолжить ?"_cpv);
}

using Registrar = ResultCode (*)(OperationDriver&, const RegParams&, std::uint32_t&, std::uint32_t&);

// The common course of the three registration buttons; path selects the fields collected and run
// the command sent. Everything that can refuse or ask comes before run, so up to that call no
// registration has been started.
ResultCode registerClick(Context& ctx, Fields& fields, Ui& ui, RegPath path, Registrar run) {
  DriveLink* link = driveOrBox(ctx, ui);
  if (!link) return rc::LinkFailed;
  // Checked at the start because a successful registration ends with printing its document.
  if (!printerFree(ctx, ui)) return kWorkerBusy;
  OperationDriver& driver = ctx.drive.driver;
  // RegParams does not carry the device version; it travels in the driver's state. It therefore
  // has to be set before confirmParams and run, which both get the driver.
  copy_text(driver.state.kkt_version, DriverState::kKktVersionMax, fields.text("EditVerKKM"));
  RegParams p;
  ResultCode r = collectRegParams(fields, ui, path, p);
  if (r != rc::Ok) return r;
  // A No from the operator is a choice and not a failure, so both questions return Ok without
  // reporting anything. The caller cannot tell this Ok from a finished registration.
  if (!confirmUnsent(ctx, fields, ui, path == RegPath::Ffd12)) return rc::Ok;
  if (!confirmParams(ctx, fields, ui, p)) return rc::Ok;

  std::uint32_t number = 0, sign = 0;
  r = run(driver, p, number, sign);
  // The document number and sign mean something only after success; until then they keep their
  // starting zeros.
  if (r == rc::Ok) ctx.output.log().printf("Open Fisk [%u] #%u\n", number, sign);
  ctx.report(r);
  if (r == rc::Ok) {
    int printed = 0;
    ArchiveContext archive = archiveOf(ctx, *link);
    // Prints the new document by the number run has just returned. A printing failure is reported
    // on its own and does not alter r: the registration is already done, and returning an error
    // would suggest it has to be repeated.
    const ResultCode pr = BTD_GetReqDocTLV(archive, number, printed, 0, 0);
    if (pr != rc::Ok) ctx.report(pr);
  }
  // Runs after success and failure alike, with the slot chosen to match: the current status, or
  // the one kept from the last failure. The output page follows the same split, print for a
  // document and log for an error.
  WarningsBlock(driver, r == rc::Ok ? StatusSlot::Current : StatusSlot::LastFailure, true);
  ui.selectOutputPage(r == rc::Ok ? OutputPage::Print : OutputPage::Log);
  return r;
}

// The only button on the Ffd105 path, with its own command and a single reason code in place of a
// mask.
ResultCode ButtonOpenActivClick(Context& ctx, Fields& fields, Ui& ui) {
  return registerClick(ctx, fields, ui, RegPath::Ffd105, BTD_OpenActiv);
}
ResultCode ButtonOpenActionExClick(Context& ctx, Fields& fields, Ui& ui) {
  return registerClick(ctx, fields, ui, RegPath::Ffd11, BTD_OpenActivEx);
}
// Uses the same command as the 1.1 button. The difference lies in the path: the record gets ffd 4
// instead of 3, and waiting notifications are asked about as well.
ResultCode ButtonOpenActionMarkClick(Context& ctx, Fields& fields, Ui& ui) {
  return registerClick(ctx, fields, ui, RegPath::Ffd12, BTD_OpenActivEx);
}

// Checks the form without asking for a drive, so it works with none connected. The record is
// always collected by the 1.1 path, with ffd 3 and the reason mask, whichever registration button
// is pressed later. Values too long for their fields are refused while collecting, before
// check_reg_params sees them.
ResultCode ButtonCheckOpenActionClick(Context& ctx, Fields& fields, Ui& ui) {
  RegParams p;
  ResultCode r = collectRegParams(fields, ui, RegPath::Ffd11, p);
  if (r != rc::Ok) return r;
  r = check_reg_params(ctx.output.log(), p);
  if (r != rc::Ok) {
    ctx.report(r);
    ui.messageBox(kTitleError, "Ошибки в параметрах регистрации !"_cpv, BoxIcon::Error);
  } else {
    ui.messageBox("Сообщение"_cpv, "Ошибок нет !"_cpv, BoxIcon::None);
  }
  return r;
}

// The lock lasts until the read has returned, so other code that takes the link's mutex cannot
// come in between. Both buttons that show the drive's registration go through here.
ResultCode readRegistration(Context& ctx, CurrentRegistration& cur) {
  DriveLock lock(ctx.drive.link.mutex());
  return ReadCurrentRegistration(ctx.drive.driver, cur);
}

// Spaces around an INN or registration number are not part of it, so they are removed before the
// number goes into an edit field.
std::string trimmed(const char* value) {
  return without_spaces_around(value);
}

// Copies the drive's current registration into the form. Fields are touched only after a
// successful read, so a failure leaves the operator's entries as they were. The cashier, the OFD
// site, the receipt check address, the report type and the reasons are not filled in and keep
// their values.
ResultCode ButtonSetParamFromFMClick(Context& ctx, Fields& fields, Ui& ui) {
  if (!driveOrBox(ctx, ui)) return rc::LinkFailed;
  CurrentRegistration cur;
  const ResultCode r = readRegistration(ctx, cur);
  if (r != rc::Ok) return finishOperation(ctx, ui, r, ResultPage::Log);
  const RegParams& p = cur.registration.params;
  fields.setText("EditNameOFD", p.ofd_name);
  fields.setText("EditInnOFD", trimmed(p.ofd_inn));
  fields.setText("EditUser", p.user_name);
  fields.setText("EditInn", trimmed(p.user_inn));
  fields.setText("EditReg", trimmed(p.rnm));
  fields.setText("EditRetailAddr", p.address);
  fields.setText("EditRetailPlace", p.place);
  fields.setText("EditFTS_URL", p.fts_site);
  fields.setText("EditMailAddr", p.sender_email);
  fields.setText("EditAutomatNumber", p.automat_no);
  fields.setText("EditNumKKM", p.kkt_serial);
  // The version comes from beside the parameters, just as registerClick hands it over separately.
  fields.setText("EditVerKKM", cur.kkt_version);
  // Sets and clears: a mask of 5 checks the first and third boxes and unchecks the rest of the
  // array. This differs from loading the settings, where SetOnly boxes are never cleared. Bits
  // beyond the last box are ignored.
  auto setBits = [&fields](std::span<const char* const> boxes, std::uint8_t mask) {
    for (std::size_t i = 0; i < boxes.size(); ++i) fields.setChecked(boxes[i], (mask >> i) & 1);
  };
  setBits(kTaxBoxes, p.taxation);
  setBits(kWorkBoxes, p.work_mode);
  setBits(kExtraBoxes, p.extra_mode);
  setBits(kAgentBoxes, p.agents);
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// Writes the main details of the drive's registration to the log and leaves the form alone. If the
// read fails, only the closing finishOperation deals with the result.
ResultCode ButtonFiskParamClick(Context& ctx, Fields&, Ui& ui) {
  if (!driveOrBox(ctx, ui)) return rc::LinkFailed;
  CurrentRegistration cur;
  const ResultCode r = readRegistration(ctx, cur);
  if (r == rc::Ok) {
    const RegParams& p = cur.registration.params;
    TextOut& log = ctx.output.log();
    // Labels and values are passed as arguments and not as the format, so a percent sign in a name
    // or address is printed as it is.
    log.printf("%s%s\n", "ИНН "_cp, p.user_inn);
    log.printf("%s%s\n", "Рег.№ "_cp, p.rnm);
    log.printf("%s%s\n", "ЗНМ "_cp, p.kkt_serial);
    log.printf("%s%s\n", "Пользователь: "_cp, p.user_name);
    log.printf("%s%s\n", "Адрес расчёта: "_cp, p.address);
    log.printf("%s%s\n", "Место расчёта: "_cp, p.place);
  }
  return finishOperation(ctx, ui, r, ResultPage::Log);
}

// Each row gives the handler's name, its control, the button's caption, the function and the page.
// The two combo box rows have no caption or page because kFields already describes those controls;
// their handler names must equal the onChange strings there.
const HandlerDef kHandlers[] = {
    {"ComboBoxTypeRepChange", kTypeRep, "", ComboBoxTypeRepChange},
    {"ComboBoxReFiskReasonExChange", kReasonEx, "", ComboBoxReFiskReasonExChange},
    {"ButtonOpenActivClick", "ButtonOpenActiv", "Открыть фискальный режим"_cp, ButtonOpenActivClick,
     kPage105},
    {"ButtonOpenActionExClick", "ButtonOpenActionEx", "Открыть фискальный режим ФФД 1.1"_cp,
     ButtonOpenActionExClick, kPage11},
    {"ButtonOpenActionMarkClick", "ButtonOpenActionMark", "Открыть фискальный режим ФФД 1.2"_cp,
     ButtonOpenActionMarkClick, kPage11},
    {"ButtonAddReasonExClick", "ButtonAddReasonEx", "Добавить"_cp, ButtonAddReasonExClick, kPage11},
    {"ButtonClearReasonExClick", "ButtonClearReasonEx", "Удалить"_cp, ButtonClearReasonExClick, kPage11},
    {"ButtonAutoSetReasonClick", "ButtonAutoSetReason", "Автоматически"_cp, ButtonAutoSetReasonClick,
     kPage11},
    {"ButtonSetParamFromFMClick", "ButtonSetParamFromFM", "Считать реквизиты с ФН"_cp,
     ButtonSetParamFromFMClick, kPageReg},
    {"ButtonCheckOpenActionClick", "ButtonCheckOpenAction", "Проверить параметры"_cp,
     ButtonCheckOpenActionClick, kPageReg},
    {"ButtonFiskParamClick", "ButtonFiskParam", "Параметры фискализации"_cp, ButtonFiskParamClick,
     "Тесты"_cp},
};

}  // namespace

// Rebuilds the mask from the label, so it always matches what the operator sees. atoi reads the
// digits up to the point: "4.Изменение адреса..." gives 4 and sets bit 3, adding 8.
std::uint32_t reasonMask(const Fields& fields) {
  std::uint32_t mask = 0;
  for (const std::string& line : reasonLines(fields)) {
    const int n = std::atoi(line.c_str());
    // A line without a leading number gives 0 and is skipped. The upper limit keeps the shift
    // within the 32 bits of the mask.
    if (n >= 1 && n <= 32) mask |= 1u << (n - 1);
  }
  return mask;
}

// Builds the record in a local copy and assigns out at the very end, so any refusal leaves the
// caller's record untouched. The path decides which fields count; nothing here exchanges data with
// the drive.
ResultCode collectRegParams(const Fields& f, Ui& ui, RegPath path, RegParams& out) {
  RegParams p;
  // True for the automatic path too: it collects all mode boxes, though its ffd stays 0 like that
  // of Ffd105.
  const bool full = path != RegPath::Ffd105;
  p.ffd = path == RegPath::Ffd11 ? 3 : path == RegPath::Ffd12 ? 4 : 0;
  p.kind = reportKind(f);
  // The reference to an array of exact size lets one loop write straight into the three members of
  // p, and a member of another size would not compile.
  struct Inn {
    const char* name;
    const char* caption;
    char (&field)[kInnFieldSize + 1];
  };
  const Inn inns[] = {{"EditInn", "Номер ИНН"_cp, p.user_inn},
                      {"EditInnOFD", "ИНН ОФД"_cp, p.ofd_inn},
                      {"EditInnOperator", "ИНН оператора"_cp, p.cashier_inn}};
  // The first INN that does not fit ends the collecting with a message naming its field; later
  // ones are not looked at.
  for (const Inn& inn : inns)
    if (!set_inn_field(inn.field, f.text(inn.name)))
      return refuseLong(ui, inn.caption, kInnFieldSize, rc::BadInnText);
  const std::string rnm = without_spaces_around(f.text("EditReg"));
  // Measured after trimming, so spaces around the number do not cause a refusal. The limit is one
  // less than the array, which leaves room for the terminating zero.
  if (rnm.size() > sizeof p.rnm - 1)
    return refuseLong(ui, "Регистрационный номер"_cp, sizeof p.rnm - 1, rc::BadRegNumber);
  copy_text(p.rnm, sizeof p.rnm - 1, rnm);
  copy_field(p.user_name, f, "EditUser");
  copy_field(p.cashier, f, "EditOperator");
  copy_field(p.address, f, "EditRetailAddr");
  copy_field(p.place, f, "EditRetailPlace");
  copy_field(p.kkt_serial, f, "EditNumKKM");
  copy_field(p.automat_no, f, "EditAutomatNumber");
  copy_field(p.ofd_name, f, "EditNameOFD");
  // The automatic path does not take these two from the form, so what is typed there does not
  // reach detect_rereg_reasons.
  if (path != RegPath::Automatic) {
    copy_field(p.fts_site, f, "EditFTS_URL");
    copy_field(p.sender_email, f, "EditMailAddr");
  }
  p.taxation = mask_of(f, kTaxBoxes, 6);
  // Ffd105 sends six work mode bits and four extra ones, the other paths seven of each. With all
  // seven work boxes checked the mask is 63 for Ffd105 and 127 otherwise.
  p.work_mode = mask_of(f, kWorkBoxes, full ? 7 : 6);
  p.extra_mode = mask_of(f, kExtraBoxes, full ? 7 : 4);
  p.agents = mask_of(f, kAgentBoxes, 7);
  // The combo box counts from 0 and the codes here start at 2: the entries give 2, 3 and 4. With
  // nothing chosen the code is 2, as for the first entry, and it is filled in for every report
  // type.
  if (path == RegPath::Ffd105)
    p.reason_code = static_cast<std::uint8_t>(std::max<std::int64_t>(0, f.value(kReason105)) + 2);
  // The automatic path leaves the reasons out, since finding them is the purpose of its record.
  if (path == RegPath::Ffd11 || path == RegPath::Ffd12) p.reasons = reasonMask(f);
  // The document's date and time are converted to the drive's five bytes. A time that cannot be
  // converted ends the collecting with that error, before out is written.
  std::array<std::uint8_t, 5> at{};
  const ResultCode r = driveDateTime(documentDateTime(f), at);
  if (r != rc::Ok) return r;
  std::memcpy(p.date_time, at.data(), at.size());
  out = p;
  return rc::Ok;
}

FieldTable registrationFields() {
  return kFields;
}

HandlerTable registrationHandlers() {
  return kHandlers;
}

}  // namespace fnstand

/*
 * Runs one drive query by its command code and writes the answer as text. A row of kQueryButtons
 * pairs a code with a function that fills part of a QueryAnswers and another that prints that part
 * through one of the Print functions. RunQueryButton() finds the row, runs the query, prints on
 * success and calls the error report before or after the lines, as the row says. The answers live
 * for one call, so nothing carries over from one query to the next.
 */
#include "queries/query_lines.h"

#include <cstdio>

#include "base/cp1251.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

// Converts the narrower answer fields to unsigned, the type that %u and %02x read from the
// argument list.
unsigned u(unsigned v) {
  return v;
}

}  // namespace

void PrintStatusLines(TextOut& log, const FnStatus& s) {
  // The whole byte comes first, then its lowest four bits one by one: 0x03 prints 1, 1, 0, 0, a
  // drive that is set up, with its fiscal mode open and not yet closed.
  log.printf("состояние ФН:                               0x%02x\n"_cp, u(s.phase));
  log.printf("проведена настройка  ФН:                    %u\n"_cp, u(s.phase & 1));
  log.printf("открыт фискальный режим:                    %u\n"_cp, u((s.phase >> 1) & 1));
  log.printf("закрыт фискальный режим:                    %u\n"_cp, u((s.phase >> 2) & 1));
  log.printf("закончена передача фискальных данных в ОФД: %u\n"_cp, u((s.phase >> 3) & 1));
  log.printf("текущий документ:                           0x%02x\n"_cp, u(s.document));
  log.printf("данные документа:                           %u\n"_cp, u(s.document_data));
  log.printf("флаги предупреждения:                       0x%02x\n"_cp, u(s.warnings));
  // The warnings are separate bits, so several lines may follow: 0x84 prints the full-memory line
  // and the critical-error line. Bits 0x10, 0x20 and 0x40 have no line and show only in the number
  // above.
  if (s.warnings & 0x01) log.write("- срочная замена КС (до окончания срока действия 3 дня) !!!\n"_cpv);
  if (s.warnings & 0x02) log.write("- исчерпание ресурса КС (до окончания срока действия 30 дней) !!!\n"_cpv);
  if (s.warnings & 0x04) log.write("- переполнение памяти ФН (Архив ФН заполнен на 99%) !!!\n"_cpv);
  if (s.warnings & 0x08) log.write("- превышено время ожидания ответа ОФД !!!\n"_cpv);
  if (s.warnings & 0x80) log.write("- критическая ошибка ФН !!!\n"_cpv);
  log.printf("Дата:                                       %02u/%02u/%02u \n"_cp, u(s.last_document.day),
             u(s.last_document.month), u(s.last_document.year));
  log.printf("Время:                                      %02u:%02u \n"_cp, u(s.last_document.hour),
             u(s.last_document.minute));
  log.printf("Номер ФН:                                   %s\n"_cp, s.factory);
  log.printf("Номер последнего ФД:                        %u\n"_cp, u(s.last_fd));
}

void PrintVersionLines(TextOut& log, const FnVersion& v) {
  // This piece has no line feed, so the kind written next finishes the same line. A kind of zero
  // means the debug version, any other value the serial one.
  log.printf("Версия ФН:      %s"_cp, v.text);
  log.write(v.kind != 0 ? "(серийная версия)\n"_cpv : "(отладочная версия)\n"_cpv);
}

void PrintFactoryLines(TextOut& log, const char* factory) {
  log.printf("Заводской номер ФН: %s\n"_cp, factory);
}

void PrintValidTimeLines(TextOut& log, const ValidTime& v) {
  log.printf("Запрос срока действия ФН:                           %02u/%02u/%02u \n"_cp, u(v.day), u(v.month),
             u(v.year));
  log.printf("Количество регистраций/перерегистраций:             %u\n"_cp, u(v.done));
  log.printf("Оставшееся количество регистраций/перерегистраций:  %u\n"_cp, u(v.remaining));
}

void PrintShiftLines(TextOut& log, const ShiftState& s) {
  log.printf("Текущий номер смены:  %u\n"_cp, u(s.shift_number));
  // Only 1 counts as open; any other value reads as closed.
  log.write(s.open == 1 ? "Смена открыта\n"_cpv : "Смена закрыта\n"_cpv);
  log.printf("Текущий номер чека:   %u\n"_cp, u(s.receipt_number));
}

void PrintFreeMemoryLines(TextOut& log, std::uint32_t documents, std::uint32_t kbytes) {
  log.printf("Ресурс архива 5 летнего хранения %u документов\n"_cp, u(documents));
  log.printf("Ресурс буфера 30 дневного хранения %u Кбайт\n"_cp, u(kbytes));
}

void PrintKeyValidLines(TextOut& log, std::uint16_t days) {
  log.printf("Количество дней оставшееся до истечения срока действия ФН %u\n"_cp, u(days));
}

void PrintFfdFormatLines(TextOut& log, const FfdFormat& f) {
  log.printf("Код формата ФФД, используемый в ФН             %u\n"_cp, u(f.in_use));
  log.printf("Код версии ФФД которую может поддерживать ФН   %u\n"_cp, u(f.supported));
}

void PrintMsgStatusLines(TextOut& log, const MsgStatus& m) {
  log.printf("флаги статуса:                                 0x%02x\n"_cp, u(m.flags));
  // Example: 0x05 prints the connection line and the waiting line. Higher bits appear only in the
  // hexadecimal number.
  if (m.flags & 0x01) log.write("- транспортное соединение установлено\n"_cpv);
  if (m.flags & 0x02) log.write("- есть сообщение для передачи в ОФД\n"_cpv);
  if (m.flags & 0x04) log.write("- ожидание ответного сообщения\n"_cpv);
  log.printf("Начато чтение сообщения для ОФД                %u\n"_cp, u(m.reading));
  log.printf("Количество сообщений для передачи в ОФД        %u\n"_cp, u(m.count));
  // The first document's number and date are printed whatever the count is, so with an empty queue
  // they show what the structure holds there.
  log.printf("Номер документа для ОФД первого в очереди      %u\n"_cp, u(m.first_document));
  log.printf("Дата-время документа для ОФД первого в очереди %02u/%02u/%02u %02u:%02u\n"_cp,
             u(m.first_date.day), u(m.first_date.month), u(m.first_date.year), u(m.first_date.hour),
             u(m.first_date.minute));
}

void PrintRegParamLines(TextOut& log, const CurrRegParam& p) {
  log.printf("Рег.Номер    %s\n"_cp, p.reg_number);
  log.printf("ИНН          %s\n"_cp, p.inn);
  log.printf("ИНН ОФД      %s\n"_cp, p.ofd_inn);
  // No zero padding here, unlike the other dates: a time of five past seven prints as 7:5.
  log.printf("Дата         %u-%u-%u %u:%u\n"_cp, u(p.date_time.day), u(p.date_time.month),
             u(p.date_time.year), u(p.date_time.hour), u(p.date_time.minute));
}

void PrintLastShiftLines(TextOut& log, const LastShift& s) {
  log.printf("Последняя смена %u\n"_cp, u(s.shift_number));
}

void PrintLastDocLines(TextOut& log, const DocumentSign& d) {
  log.printf("ФД    %u\n"_cp, u(d.fd));
  log.printf("ФПД   %u\n"_cp, u(d.fp));
}

void PrintNotifStatusLines(TextOut& log, const NotifStatus& n) {
  log.printf("Состояние по передачи уведомлений:  %u\n"_cp, u(n.state));
  // The number is explained for 0 to 2; another state shows the number alone.
  if (n.state == 0) log.write("0 - нет активного обмена\n"_cpv);
  if (n.state == 1) log.write("1 – начато чтение уведомления\n"_cpv);
  if (n.state == 2) log.write("2 - ожидание квитанции на уведомление\n"_cpv);
  log.write("\n");
  log.printf("Количество уведомлений в очереди:    %u\n"_cp, u(n.count));
  log.printf("Номер текущего уведомления:          %u\n"_cp, u(n.number));
  log.printf("Дата и время текущего уведомления:   %02u/%02u/%02u %02u:%02u\n"_cp, u(n.date_time.day),
             u(n.date_time.month), u(n.date_time.year), u(n.date_time.hour), u(n.date_time.minute));
  log.printf("Процент заполнения:                  %u%%\n"_cp, u(n.fill_percent));
  log.write("\n");
}

void PrintDriveTimeLines(TextOut& log, std::uint32_t seconds) {
  // The drive clock counts local seconds: no time-zone shift, "%d/%m/%Y %H:%M".
  const FnDateTime t = date_from_seconds(seconds);
  const std::string text =
      string_printf("%02u/%02u/%04u %02u:%02u", u(t.day), u(t.month), u(t.year), u(t.hour), u(t.minute));
  log.printf("Дата время из ФН: %s\n"_cp, text.c_str());
  log.write("\n");
}

void PrintOkpUrlLines(TextOut& log, const char* url) {
  log.printf("URL ОКП %s\n"_cp, url);
}

void PrintVersionReleaseLines(TextOut& log, const char* text) {
  log.printf("Версия релиза ФН: %s\n"_cp, text);
}

void PrintVersionModLines(TextOut& log, const VersionMod& v) {
  log.printf("Номер релиза ПО ФН: %u\n"_cp, u(v.release()));
}

// Every answer a query button can take; a row fills and prints its own member.
struct QueryAnswers {
  // RunQueryButton() prints from these only after the query returned rc::Ok, so what a failed
  // query left behind is not shown. A query that brings a new kind of answer needs a member here.
  FnStatus status;
  FnVersion version;
  // Room for 16 characters and the zero that ends them; zeroed at the start, so it is a proper
  // empty string before the query fills it.
  char factory[17] = {};
  ValidTime valid_time;
  ShiftState shift;
  std::uint32_t documents = 0, kbytes = 0;
  std::uint16_t key_days = 0;
  FfdFormat ffd;
  MsgStatus messages;
  CurrRegParam registration;
  LastShift last_shift;
  DocumentSign last_document;
  NotifStatus notifications;
  std::uint32_t drive_seconds = 0;
  // The extra byte is for the terminating zero that %s needs.
  char okp_url[kOkpAddressMax + 1] = {};
  char release[kVersionReleaseMax + 1] = {};
  VersionMod version_mod;
};

namespace {

using In = const QueryButtonInput&;
using A = QueryAnswers;

// One row per code, by code.
const QueryButton kQueryButtons[] = {
    {.code = 0x10,
     .query = [](DriveLink& l, In, A& a) { return ReqCurrShift(l, a.shift); },
     .lines = [](TextOut& o, const A& a) { PrintShiftLines(o, a.shift); }},
    // This button reports first and then shows the queue.
    {.code = 0x20,
     .query = [](DriveLink& l, In, A& a) { return GetMsgStatus(l, a.messages); },
     .lines = [](TextOut& o, const A& a) { PrintMsgStatusLines(o, a.messages); },
     .report = QueryReport::BeforeLines},
    {.code = 0x30,
     .query = [](DriveLink& l, In, A& a) { return ReqStatus(l, a.status); },
     .lines = [](TextOut& o, const A& a) { PrintStatusLines(o, a.status); }},
    {.code = 0x31,
     .query = [](DriveLink& l, In, A& a) { return GetFM_Factory(l, a.factory); },
     .lines = [](TextOut& o, const A& a) { PrintFactoryLines(o, a.factory); }},
    {.code = 0x32,
     .query = [](DriveLink& l, In, A& a) { return GetValidTime(l, a.valid_time); },
     .lines = [](TextOut& o, const A& a) { PrintValidTimeLines(o, a.valid_time); }},
    {.code = 0x33,
     .query = [](DriveLink& l, In, A& a) { return GetVersion(l, a.version); },
     .lines = [](TextOut& o, const A& a) { PrintVersionLines(o, a.version); }},
    {.code = 0x3A,
     .query = [](DriveLink& l, In, A& a) { return GetReqFM_Format(l, a.ffd); },
     .lines = [](TextOut& o, const A& a) { PrintFfdFormatLines(o, a.ffd); },
     .forced_recording = true},
    {.code = 0x3B,
     .query = [](DriveLink& l, In in, A& a) { return GetReqKeyValid(l, in.key_valid_at, a.key_days); },
     .lines = [](TextOut& o, const A& a) { PrintKeyValidLines(o, a.key_days); }},
    {.code = 0x3D,
     .query = [](DriveLink& l, In, A& a) { return GetReqFreeMemory(l, &a.documents, &a.kbytes); },
     .lines = [](TextOut& o, const A& a) { PrintFreeMemoryLines(o, a.documents, a.kbytes); }},
    {.code = 0x3F,
     .query = [](DriveLink& l, In in, A& a) { return VersionRelease(l, a.release, in.release_cp866); },
     .lines = [](TextOut& o, const A& a) { PrintVersionReleaseLines(o, a.release); }},
    // The drive's clock shows only when read; a failure goes to the report.
    {.code = 0x66,
     .query = [](DriveLink& l, In, A& a) { return GetDateTime(l, a.drive_seconds); },
     .lines = [](TextOut& o, const A& a) { PrintDriveTimeLines(o, a.drive_seconds); },
     .report = QueryReport::OnFailure},
    {.code = 0x6C,
     .query = [](DriveLink& l, In, A& a) { return GetVersionMod(l, a.version_mod); },
     .lines = [](TextOut& o, const A& a) { PrintVersionModLines(o, a.version_mod); }},
    {.code = 0x7A,
     .query = [](DriveLink& l, In, A& a) { return GetLastDocCrypt(l, a.last_document); },
     .lines = [](TextOut& o, const A& a) { PrintLastDocLines(o, a.last_document); }},
    {.code = 0x7B,
     .query = [](DriveLink& l, In, A& a) { return GetLastNumShift(l, a.last_shift); },
     .lines = [](TextOut& o, const A& a) { PrintLastShiftLines(o, a.last_shift); }},
    {.code = 0x7E,
     .query = [](DriveLink& l, In, A& a) { return GetCurrRegParam(l, a.registration); },
     .lines = [](TextOut& o, const A& a) { PrintRegParamLines(o, a.registration); }},
    {.code = 0xBA,
     .query = [](DriveLink& l, In, A& a) { return Get_Notif_Status(l, a.notifications); },
     .lines = [](TextOut& o, const A& a) { PrintNotifStatusLines(o, a.notifications); },
     .forced_recording = true},
    {.code = 0xD7,
     .query = [](DriveLink& l, In, A& a) { return GetOKL_Address(l, a.okp_url); },
     .lines = [](TextOut& o, const A& a) { PrintOkpUrlLines(o, a.okp_url); }},
};

}  // namespace

std::span<const QueryButton> QueryButtons() {
  // The span views the constant table itself, so it stays valid while the program runs and the
  // caller owns nothing.
  return kQueryButtons;
}

const QueryButton* FindQueryButton(std::uint8_t code) {
  // A plain search from the top, so a code must have one row: of two rows with the same code the
  // second would not be reached. The pointer leads into the constant table and must not be freed.
  for (const QueryButton& row : kQueryButtons)
    if (row.code == code) return &row;
  return nullptr;
}

bool IsQueryButton(std::uint8_t code) {
  return FindQueryButton(code) != nullptr;
}

std::string QueryButtonCodes() {
  std::string codes;
  for (const QueryButton& row : kQueryButtons) {
    char code[8];
    // The first code gets no leading space, so the result reads "10h 20h 30h" and on to "D7h", in
    // table order. The longest piece, a space and a code such as "D7h", takes 4 characters and the
    // ending zero, which fits in 8.
    std::snprintf(code, sizeof code, "%s%02Xh", codes.empty() ? "" : " ", static_cast<unsigned>(row.code));
    codes += code;
  }
  return codes;
}

ResultCode RunQueryButton(DriveLink& link, TextOut& log, std::uint8_t code, const QueryButtonInput& input,
                          const ErrorReportFn& report) {
  const QueryButton* row = FindQueryButton(code);
  // An unknown code ends here: no query runs, nothing is logged and the report is not called, so
  // the caller learns of it from the result alone.
  if (row == nullptr) return rc::BadArgument;
  QueryAnswers answers;
  ResultCode r;
  if (row->forced_recording) {
    // The object covers the query alone and is destroyed at the end of this block, before any
    // lines or report. It must stay a named variable, since a temporary would be gone before the
    // query starts.
    ForcedRecording forced(link);
    r = row->query(link, input, answers);
  } else {
    r = row->query(link, input, answers);
  }
  // An empty report function means no report. With OnFailure a success is not reported, so code
  // 66h gives lines when it succeeds and a report when it fails.
  const bool reported = report && (row->report != QueryReport::OnFailure || r != rc::Ok);
  // The report gets the result whatever it is. For code 20h it therefore comes first even when the
  // query failed, and then no lines follow.
  if (reported && row->report == QueryReport::BeforeLines) report(r);
  if (r == rc::Ok) {
    // In a TextChannel this also closes a line still being assembled, so the answer starts on a
    // line of its own.
    log.write("\n");
    row->lines(log, answers);
  }
  // At most one of the two report calls runs, as their conditions exclude each other.
  if (reported && row->report != QueryReport::BeforeLines) report(r);
  return r;
}

}  // namespace fnstand

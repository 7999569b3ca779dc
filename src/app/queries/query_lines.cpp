/*
 * Queries the drive and writes the answers as cp1251 text lines to the log. RunQueryButton maps a
 * one-byte button code to a query, lets the query fill a local structure and passes that to the
 * matching Print function, which does no I/O of its own beyond the log. Most buttons go through
 * the button template, which fixes the order of query, empty line, text and report; 0x20 and 0x66
 * order this themselves. Nothing is kept between calls. IsQueryButton looks only at the kButtons
 * table, so the table and the switch have to list the same codes.
 */
#include "app/queries/query_lines.h"

#include "base/cp1251.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

// Converts byte and word fields to the unsigned type that the %u and %02x conversions expect, so
// that every argument has the width the format names.
unsigned u(unsigned v) {
  return v;
}

}  // namespace

// The phase byte is shown whole in hex and then bit by bit from bit 0 to bit 3: a phase of 0x03
// prints 1, 1, 0, 0. Higher bits are visible only in the hex line.
void PrintStatusLines(TextOut& log, const FnStatus& s) {
  log.printf("состояние ФН:                               0x%02x\n"_cp, u(s.phase));
  log.printf("проведена настройка  ФН:                    %u\n"_cp, u(s.phase & 1));
  log.printf("открыт фискальный режим:                    %u\n"_cp, u((s.phase >> 1) & 1));
  log.printf("закрыт фискальный режим:                    %u\n"_cp, u((s.phase >> 2) & 1));
  log.printf("закончена передача фискальных данных в ОФД: %u\n"_cp, u((s.phase >> 3) & 1));
  log.printf("текущий документ:                           0x%02x\n"_cp, u(s.document));
  log.printf("данные документа:                           %u\n"_cp, u(s.document_data));
  log.printf("флаги предупреждения:                       0x%02x\n"_cp, u(s.warnings));
  // Each flag is tested on its own, so several warnings can follow one another: 0x05 prints the
  // first and the third. Bits 0x10, 0x20 and 0x40 have no text and show only in the hex value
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
  // Printed with %s, so the factory number must be zero-terminated by whoever filled the
  // structure.
  log.printf("Номер ФН:                                   %s\n"_cp, s.factory);
  log.printf("Номер последнего ФД:                        %u\n"_cp, u(s.last_fd));
}

void PrintVersionLines(TextOut& log, const FnVersion& v) {
  log.printf("Версия ФН:      %s"_cp, v.text);
  // Completes the line the call above left without a line feed. Any non-zero kind selects the
  // first text, not just 1.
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
  // Only the value 1 counts as an open shift; any other value prints as closed.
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
  // The flags are independent, so from none to three of these lines appear: 0x06 prints the second
  // and the third.
  if (m.flags & 0x01) log.write("- транспортное соединение установлено\n"_cpv);
  if (m.flags & 0x02) log.write("- есть сообщение для передачи в ОФД\n"_cpv);
  if (m.flags & 0x04) log.write("- ожидание ответного сообщения\n"_cpv);
  log.printf("Начато чтение сообщения для ОФД                %u\n"_cp, u(m.reading));
  log.printf("Количество сообщений для передачи в ОФД        %u\n"_cp, u(m.count));
  log.printf("Номер документа для ОФД первого в очереди      %u\n"_cp, u(m.first_document));
  log.printf("Дата-время документа для ОФД первого в очереди %02u/%02u/%02u %02u:%02u\n"_cp,
             u(m.first_date.day), u(m.first_date.month), u(m.first_date.year), u(m.first_date.hour),
             u(m.first_date.minute));
}

void PrintRegParamLines(TextOut& log, const CurrRegParam& p) {
  log.printf("Рег.Номер    %s\n"_cp, p.reg_number);
  log.printf("ИНН          %s\n"_cp, p.inn);
  log.printf("ИНН ОФД      %s\n"_cp, p.ofd_inn);
  // No zero padding here, unlike the other date lines: 09:07 comes out as 9:7.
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
  // The number is already printed above; these lines only explain 0, 1 and 2. Another state leaves
  // the bare number without an explanation.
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
  // The text is kept in a named string because c_str() below points into it and must stay valid
  // during the printf call.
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

namespace {

// One entry for each case of the switch in RunQueryButton. A code added only to the switch is
// denied by IsQueryButton, and one added only here passes that test and then ends in BadArgument.
// The scan is linear, so the order does not matter.
constexpr std::uint8_t kButtons[] = {0x10, 0x20, 0x30, 0x31, 0x32, 0x33, 0x3A, 0x3B, 0x3D,
                                     0x3F, 0x66, 0x6C, 0x7A, 0x7B, 0x7E, 0xBA, 0xD7};

// Runs a query and, on success, writes the empty line and its lines; then the report.
template <typename Query, typename Lines>
ResultCode button(TextOut& log, const ErrorReportFn& report, Query query, Lines lines) {
  // Both callables capture the locals of the calling case by reference. The query fills them and
  // the lines read them afterwards, which is why the text is written only on success; both have
  // run before the case returns, so the references stay valid.
  const ResultCode r = query();
  if (r == rc::Ok) {
    log.write("\n");
    lines();
  }
  // The report may be empty, hence the test. It receives Ok as well as errors.
  if (report) report(r);
  return r;
}

}  // namespace

bool IsQueryButton(std::uint8_t code) {
  for (std::uint8_t c : kButtons)
    if (c == code) return true;
  return false;
}

// Returns the query's own result code. Each case has its own braces because its locals are
// initialised there, and a switch may not jump past such declarations into another case. Only 0x3B
// and 0x3F read the input structure.
ResultCode RunQueryButton(DriveLink& link, TextOut& log, std::uint8_t code, const QueryButtonInput& input,
                          const ErrorReportFn& report) {
  switch (code) {
    case 0x30: {
      FnStatus s;
      return button(
          log, report, [&] { return ReqStatus(link, s); }, [&] { PrintStatusLines(log, s); });
    }
    case 0x33: {
      FnVersion v;
      return button(
          log, report, [&] { return GetVersion(link, v); }, [&] { PrintVersionLines(log, v); });
    }
    case 0x31: {
      // Room for sixteen characters and the terminating zero that %s needs; the array starts out
      // zeroed.
      char factory[17] = {};
      return button(
          log, report, [&] { return GetFM_Factory(link, factory); },
          [&] { PrintFactoryLines(log, factory); });
    }
    case 0x32: {
      ValidTime v;
      return button(
          log, report, [&] { return GetValidTime(link, v); }, [&] { PrintValidTimeLines(log, v); });
    }
    case 0x10: {
      ShiftState s;
      return button(
          log, report, [&] { return ReqCurrShift(link, s); }, [&] { PrintShiftLines(log, s); });
    }
    case 0x3D: {
      std::uint32_t documents = 0, kbytes = 0;
      return button(
          log, report, [&] { return GetReqFreeMemory(link, &documents, &kbytes); },
          [&] { PrintFreeMemoryLines(log, documents, kbytes); });
    }
    case 0x3B: {
      std::uint16_t days = 0;
      return button(
          log, report, [&] { return GetReqKeyValid(link, input.key_valid_at, days); },
          [&] { PrintKeyValidLines(log, days); });
    }
    case 0x3A: {
      FfdFormat f;
      return button(
          log, report,
          [&] {
            // The guard lives inside the query lambda, so it brackets exactly this one exchange
            // and is destroyed before any text is written or the result is reported.
            ForcedRecording forced(link);
            return GetReqFM_Format(link, f);
          },
          [&] { PrintFfdFormatLines(log, f); });
    }
    case 0x20: {
      // This button reports first and then shows the queue.
      MsgStatus m;
      const ResultCode r = GetMsgStatus(link, m);
      if (report) report(r);
      // The button template cannot serve here, since it writes the lines before it calls the
      // report.
      if (r == rc::Ok) {
        log.write("\n");
        PrintMsgStatusLines(log, m);
      }
      return r;
    }
    case 0x7E: {
      CurrRegParam p;
      return button(
          log, report, [&] { return GetCurrRegParam(link, p); }, [&] { PrintRegParamLines(log, p); });
    }
    case 0x7B: {
      LastShift s;
      return button(
          log, report, [&] { return GetLastNumShift(link, s); }, [&] { PrintLastShiftLines(log, s); });
    }
    case 0x7A: {
      DocumentSign d;
      return button(
          log, report, [&] { return GetLastDocCrypt(link, d); }, [&] { PrintLastDocLines(log, d); });
    }
    case 0xBA: {
      NotifStatus n;
      return button(
          log, report,
          [&] {
            // Scoped to the lambda as for 0x3A, so printing and reporting happen after the guard
            // has ended.
            ForcedRecording forced(link);
            return Get_Notif_Status(link, n);
          },
          [&] { PrintNotifStatusLines(log, n); });
    }
    case 0x66: {
      std::uint32_t seconds = 0;
      const ResultCode r = GetDateTime(link, seconds);
      // Success writes the time and makes no call to the report; only a failure reaches it. A
      // caller that must know of success has to use the returned code.
      if (r == rc::Ok) {
        log.write("\n");
        PrintDriveTimeLines(log, seconds);
      } else if (report) {
        report(r);
      }
      return r;
    }
    case 0xD7: {
      // The extra byte holds the terminating zero after an address of the greatest length.
      char url[kOkpAddressMax + 1] = {};
      return button(
          log, report, [&] { return GetOKL_Address(link, url); }, [&] { PrintOkpUrlLines(log, url); });
    }
    case 0x3F: {
      char text[kVersionReleaseMax + 1] = {};
      return button(
          log, report, [&] { return VersionRelease(link, text, input.release_cp866); },
          [&] { PrintVersionReleaseLines(log, text); });
    }
    case 0x6C: {
      VersionMod v;
      return button(
          log, report, [&] { return GetVersionMod(link, v); }, [&] { PrintVersionModLines(log, v); });
    }
    // An unknown code touches neither the link nor the log and does not call the report; the
    // returned code is the only sign.
    default:
      return rc::BadArgument;
  }
}

}  // namespace fnstand

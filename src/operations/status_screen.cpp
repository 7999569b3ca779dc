/*
 * Prints the drive's state as one page, asking the drive for each group of facts just before
 * printing it. StatusScreen opens the printout, holds the drive mutex while screen() runs, and
 * closes the printout whatever screen() returned. The order inside screen() matters: the format
 * answer decides the release query and the marking lines, and the status answer decides whether
 * the shift, validity and registration part is printed. Both exchange queues go through
 * queue_head, which works out the hours left from the document time the caller passes.
 */
#include "operations/status_screen.h"

#include <string_view>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "documents/registration.h"
#include "operations/archive_support.h"
#include "queries/exchange_lines.h"

namespace fnstand {

using archive_detail::date_of;

namespace {

// A document older than 30 days ends the autonomous mode's allowance.
constexpr std::uint32_t kOfflineAllowance = 2592000;
// Tested in the registration's extra_mode, and counted only together with format in use 4.
constexpr std::uint8_t kExtraMarking = 0x10;

std::string_view channel_name(std::uint32_t channel) {
  switch (channel) {
    case 0:
      return "НЕ АКТИВЕН"_cpv;
    case 1:
      return "МОДЕМ"_cpv;
    case 2:
      return "WiFi";
    case 3:
      return "USB";
    case 4:
      return "COM1";
    case 5:
      return "COM2";
    default:
      // An unlisted channel number gives an empty text, so the label is still printed but names no
      // channel.
      return {};
  }
}

void plain(PrintContext& p, std::string_view text) {
  p.print_text(Align::Left, text);
}

// The first queued document's (or notification's) number, date-time and what is left of the
// 30 days the drive may keep it.
void queue_head(PrintContext& p, const char* number_label, const char* date_label, std::uint32_t number,
                const DriveDateTime& first, const DriveDateTime& at) {
  // Callers come here only with a non-zero queue count, since the number and date describe the
  // first entry of the queue.
  p.print_count(number_label, number);
  plain(p, date_label);
  p.print_date(Align::Right, date_of(first), true);
  const std::uint32_t then = seconds_from_date(date_of(first));
  const std::uint32_t now = seconds_from_date(date_of(at));
  // The subtraction is unsigned, so a document dated after `at` is taken as age 0 instead of
  // wrapping to a huge age. A document 10 days old gives 864000 s, and (2592000 - 864000) / 3600 =
  // 480 hours left; at exactly 30 days the expiry line is printed instead.
  const std::uint32_t s = now > then ? now - then : 0;
  if (s >= kOfflineAllowance)
    p.print_text(Align::Centre, "Время работы в автономном режиме вышло!"_cpv);
  else
    p.print_count("Оставшееся время работы в автономном режиме (часы)"_cpv, (kOfflineAllowance - s) / 3600);
}

ResultCode screen(OperationDriver& d, ArchiveContext& archive, const DriveDateTime& at,
                  const StatusExchangeView& exchange) {
  DriveLink& link = d.link();
  PrintContext& p = d.print();
  // The registration is the driver's own copy; this function does not read it from the drive
  // again.
  const RegParams& reg = d.state.registration.params;

  p.print_text(Align::Centre, "СТАТУС ФН"_cpv);

  FfdFormat format;
  if (GetReqFM_Format(link, format) != rc::Ok) {
    // A failed format query does not end the screen. With in_use 0 the drive's format line is left
    // out and the marking parts below stay off; supported 1 makes the later VersionRelease call
    // get false.
    format.in_use = 0;
    format.supported = 1;
  }
  p.print_pair("МАК. ПОДДЕРЖ. ФН ФФД"_cpv, ffd_version_name(format.supported));
  if (format.in_use != 0) p.print_pair("ФФД ФН"_cpv, ffd_version_name(format.in_use));
  p.print_pair("ФФД ККТ"_cpv, format.in_use == 1 ? "1.05" : format.in_use == 3 ? "1.1" : "1.2");
  if (d.state.registration.ffd_registered != 0)
    p.print_pair("ФФД"_cpv, ffd_version_name(d.state.registration.ffd_registered));

  FnVersion version;
  ResultCode r = GetVersion(link, version);
  if (r != rc::Ok) return r;
  p.print_pair("Версия ПрО ФН"_cpv, version.text);

  VersionMod release;
  if (GetVersionMod(link, release) == rc::Ok) p.print_count("Релиз  ПрО ФН"_cpv, release.release());
  char release_text[kVersionReleaseMax + 1] = {};
  if (VersionRelease(link, release_text, format.supported == 4) == rc::Ok) plain(p, release_text);

  // The answer is stored in the driver state, and st below refers to that copy, so the later
  // queries must not overwrite it while the screen is being printed.
  if ((r = ReqStatus(link, d.state.status)) != rc::Ok) return r;
  const FnStatus& st = d.state.status;
  p.print_pair("Номер ФН"_cpv, st.factory);
  p.print_count("Состояние фазы жизни"_cpv, st.phase);
  if (!(st.phase & 0x01)) plain(p, "Ошибка: ФН не настроен"_cpv);
  if (st.fiscal_mode_open()) plain(p, "Открыт фискальный режим"_cpv);
  if (st.phase & 0x04) plain(p, "Закрыт фискальный режим"_cpv);
  if (st.phase & 0x08) plain(p, "Закончена передача фискальных данных в ОФД"_cpv);

  // The three-day line supersedes the thirty-day one; a critical error comes before the rest.
  const std::uint8_t w = st.warnings;
  if (w & 0x01) plain(p, "РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"_cpv);
  if ((w & 0x02) && !(w & 0x01)) plain(p, "РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"_cpv);
  if (w & 0x04) plain(p, "ПАМЯТЬ ФН ЗАПОЛНЕНА"_cpv);
  if (w & 0x08) plain(p, "ОФД НЕ ОТВЕЧАЕТ"_cpv);
  if (w & 0x80) plain(p, "КРИТИЧЕСКАЯ ОШИБКА ФН !!!"_cpv);
  if (w & 0x10) plain(p, "ОШИБКА ФЛК"_cpv);
  if (w & 0x20) plain(p, "ТРЕБ. НАСТР. ККТ"_cpv);
  if (w & 0x40) plain(p, "ОФД АННУЛИРОВАН"_cpv);

  // The shift, the validity and the registration report are asked for only in open fiscal mode; in
  // another phase the screen goes straight on to the exchange status.
  if (st.fiscal_mode_open()) {
    plain(p, st.shift == 1 ? "Смена открыта"_cpv : "Смена закрыта"_cpv);
    if ((r = ReqCurrShift(link, d.state.shift)) != rc::Ok) return r;
    p.print_count("Текущая смена"_cpv, d.state.shift.shift_number);
    p.print_label_date("Дата послед. док."_cpv, date_of(st.last_document), true);

    ValidTime valid;
    if ((r = GetValidTime(link, valid)) != rc::Ok) return r;
    p.print_label_date("Дата срока действия ФН"_cpv, date_of({valid.year, valid.month, valid.day, 0, 0}),
                       false);
    p.print_count("Текущий ном. рег."_cpv, valid.done);
    p.print_count("Оставшееся кол. рег."_cpv, valid.remaining);
    p.print_rule(' ');
    p.print_rule('.');
    int printed = 0;
    // The count of registrations done serves as the number of the latest one, so this prints the
    // most recent registration report between the dotted rules. Its `printed` result is not used
    // here.
    if ((r = BTD_PrnReportFisk(archive, valid.done, printed)) != rc::Ok) return r;
    p.print_rule('.');
    p.print_rule(' ');
  }

  if ((r = GetMsgStatus(link, d.state.messages)) != rc::Ok) return r;
  const MsgStatus& m = d.state.messages;
  if (m.flags & 0x02) plain(p, "есть сообщение для передачи в ОФД"_cpv);
  if (m.flags & 0x04) plain(p, "ожидание ответного сообщения"_cpv);

  const bool autonomous = (reg.work_mode & work_mode::kAutonomous) != 0;
  // Uses the format the drive reported, not the one in the registration, so a failed format query
  // also switches off the notification queue and the key warning.
  const bool marking = format.in_use == 4 && (reg.extra_mode & kExtraMarking) != 0;
  // An autonomous registration skips both queues, and with them the notification status query.
  if (!autonomous) {
    p.print_count("Количество сообщений для передачи в ОФД:"_cpv, m.count);
    if (m.count != 0)
      queue_head(p, "Номер документа для ОФД первого в очереди:"_cp,
                 "Дата-время документа для ОФД первого в очереди:"_cp, m.first_document, m.first_date, at);
    if (marking) {
      NotifStatus n;
      if ((r = Get_Notif_Status(link, n)) != rc::Ok) return r;
      p.print_count("Количество уведомлений для передачи в ИСМ:"_cpv, n.count);
      if (n.count != 0)
        queue_head(p, "Номер уведомления для ИСМ первого в очереди:"_cp,
                   "Дата-время уведомления для ИСМ первого в очереди:"_cp, n.number, n.date_time, at);
    }
  }

  p.print_label_date("Текущая дата"_cpv, date_of(at), true);
  p.print_pair("ТЕКУЩИЙ КАНАЛ:"_cpv, channel_name(exchange.channel));
  p.print_pair("СЕРВЕР ОФД:"_cpv, exchangeStateName(exchange.state));
  p.print_rule(' ');

  char okp[kOkpAddressMax + 1] = {};
  if (GetOKL_Address(link, okp) == rc::Ok) p.print_pair("URL ОКП"_cpv, okp);

  // Keys are not asked about in autonomous mode with channel 0, nor when the caller gave no
  // function. An autonomous registration with a channel number other than 0 is still asked.
  if (marking && !(autonomous && exchange.channel == 0) && exchange.keyUpdateState) {
    std::uint8_t keys = 0;
    // State 1 prints the first line, state 2 prints both, and a failed call or another value
    // prints nothing.
    if (exchange.keyUpdateState(keys) == rc::Ok && (keys == 1 || keys == 2)) {
      p.print_text(Align::Centre, "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО !!!"_cpv);
      if (keys == 2) p.print_text(Align::Centre, "ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ !!!"_cpv);
    }
  }
  return rc::Ok;
}

}  // namespace

ResultCode StatusScreen(OperationDriver& driver, ArchiveContext& archive, const DriveDateTime& at,
                        const StatusExchangeView& exchange) {
  PrintContext& p = driver.print();
  // If the printout cannot be opened, the drive is not queried at all.
  ResultCode r = p.begin();
  if (r != rc::Ok) return r;
  {
    // The inner block ends the lock before p.end(), so finishing the printout does not keep the
    // drive from other threads.
    DriveLock lock(driver.link().mutex());
    r = screen(driver, archive, at, exchange);
  }
  // The printout is closed after a failed screen too, to finish the lines already printed. An
  // error from the drive takes precedence over one from end().
  const ResultCode e = p.end();
  return r != rc::Ok ? r : e;
}

}  // namespace fnstand

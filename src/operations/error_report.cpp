/*
 * Turns a drive or server failure into text for the operator, once for the log and once for the
 * print context. Both paths copy the drive's status record under DriveMutex and format the copy
 * after the lock is gone. The log path clears nothing, while the printed block clears the slot and
 * the server error fields it has shown, so a caller that wants both for the Current slot must log
 * first.
 */
#include "operations/error_report.h"

#include <mutex>
#include <string>

#include "base/cp1251.h"
#include "commands/drive_errors.h"
#include "queries/exchange_lines.h"
#include "tlv/dictionary.h"

namespace fnstand {

namespace {

// The payment tags named by the bits of a 0Dh error.
constexpr std::uint16_t kPaymentTags[5] = {1031, 1081, 1215, 1216, 1217};

// With the first two codes the error data is one tag number; with kMissingPayment it is a bit mask
// over kPaymentTags.
constexpr std::uint8_t kDriveTag = 0x0B;
constexpr std::uint8_t kDuplicate = 0x0C;
constexpr std::uint8_t kMissingPayment = 0x0D;

constexpr std::uint8_t kAckUnrecognised = 11;
constexpr std::uint8_t kAckFormatLogic = 14;

void tag_line(PrintContext& print, std::uint16_t tag) {
  std::string line(string_printf("%s [%02u] ", "Номер тега"_cp, static_cast<unsigned>(tag)));
  line += tag_info(tag).name;
  print.print_text(Align::Left, line);
}

void error_line(PrintContext& print, std::string_view label, unsigned code, std::string_view text) {
  std::string line(label);
  line += string_printf("0x%02x ", code);
  line += text;
  print.print_text(Align::Left, line);
}

struct WarningLine {
  std::uint8_t bit;
  const char* text;
};
// Each bit is tested on its own, so several lines can print: 0x0A gives the thirty-day line, then
// the 0x08 line. Bits 0x01 and 0x02 are not listed because WarningsBlock prints at most one of
// their lines.
constexpr WarningLine kWarnings[] = {
    {0x04, "ПАМЯТЬ ФН ЗАПОЛНЕНА"_cp}, {0x08, "ОФД НЕ ОТВЕЧАЕТ"_cp}, {0x10, "ОШИБКА ФЛК"_cp},
    {0x20, "ТРЕБ. НАСТР. ККТ"_cp},    {0x40, "ОФД АННУЛИРОВАН"_cp}, {0x80, "КРИТИЧЕСКАЯ ОШИБКА ФН !!!"_cp},
};

}  // namespace

void ErrorReport(OperationDriver& d, ResultCode code) {
  TextOut& log = d.log();
  FnStatusRecord current;
  {
    // In the middle of its turn the exchange thread's own commands fill the slots; the end of
    // the turn puts the operator's back.
    std::lock_guard<DriveMutex> turn(d.link().mutex());
    current = d.link().lastStatus().get(StatusSlot::Current);
  }
  WriteDriveErrorReport(log, code, current);
  const ServerStatus s = readServerStatus(d);
  PrintServerErrorLines(log, s);
}

// Matches by prefix only; a line shorter than a prefix compares unequal, so an empty line is no
// failure. A report line that gets a new opening needs it here too.
bool isErrorReportLine(std::string_view line) {
  for (std::string_view start :
       {"Error ", "Fisk Err: ", "Err Tag: ", "Err: ", "OFD Pkt Err: ", "OFD Server Err: "})
    if (line.substr(0, start.size()) == start) return true;
  return false;
}

ResultCode WarningsBlock(OperationDriver& d, StatusSlot slot, bool withServer) {
  PrintContext& print = d.print();
  ResultCode r = print.begin();
  // Nothing has been read or cleared yet, so the errors stay for the next block.
  if (r != rc::Ok) return r;

  const std::uint8_t warnings = d.state.status.warnings;
  if (warnings != 0) print.print_text(Align::Centre, "ПРЕДУПРЕЖДЕНИЯ!"_cpv);
  // The three-day line supersedes the thirty-day one.
  if (warnings & 0x01)
    print.print_text(Align::Left, "РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ"_cpv);
  else if (warnings & 0x02)
    print.print_text(Align::Left, "РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ"_cpv);
  for (const WarningLine& w : kWarnings)
    if (warnings & w.bit) print.print_text(Align::Left, w.text);

  FnLastStatus& last = d.link().lastStatus();
  FnStatusRecord drive;
  {
    std::lock_guard<DriveMutex> turn(d.link().mutex());  // not in the middle of the thread's turn
    drive = last.get(slot);
  }
  if (drive.status != 0) {
    error_line(print, "Ошибка ФН: "_cpv, drive.status, drive_error_text(drive.status));
    if (drive.errorData != 0) {
      if (drive.status == kMissingPayment) {
        // A clear bit names a missing payment: error data 0x1D has only bit 1 clear and prints tag
        // 1081. Zero never gets here, so it prints no tags.
        for (unsigned i = 0; i < 5; ++i)
          if (!(drive.errorData & (1u << i))) tag_line(print, kPaymentTags[i]);
      } else if (drive.status == kDriveTag || drive.status == kDuplicate) {
        tag_line(print, static_cast<std::uint16_t>(drive.errorData));
      }
    }
  }
  {
    std::lock_guard<DriveMutex> turn(d.link().mutex());
    last.clear(slot);
  }

  if (withServer) {
    const bool sticky = slot == StatusSlot::LastFailure;
    ServerStatus s = sticky ? d.serverStatus().sticky() : readServerStatus(d);
    if (s.packetError != 0)
      error_line(print, "Ошибка ФН: "_cpv, s.packetError, receiptErrorText(s.packetError));
    // Another code without a message prints nothing, yet its fields are cleared below all the
    // same.
    if (s.ack != 0) {
      if (!s.message.empty()) {
        print.print_text(Align::Left, std::string("Сообщение сервера: "_cpv) + s.message);
      } else if (s.ack == kAckUnrecognised || s.ack == kAckFormatLogic) {
        s.message = s.ack == kAckUnrecognised
                        ? "Неисправимая ошибка. Содержание документа не распознано"_cp
                        : "Ошибка форматно-логического контроля при обработке документа"_cp;
        print.print_text(Align::Left, std::string("Ошибка сервера: "_cpv) + std::to_string(unsigned{s.ack}) +
                                          " " + s.message);
      }
    }
    r = s.lastError;
    // Shown once: only the error fields go, the queues and the OKP address stay.
    if (sticky)
      d.serverStatus().clearStickyErrors();
    else
      d.serverStatus().clearErrors();
  }

  // The block is ended even after a server error, and that error wins over a failure of end().
  const ResultCode e = print.end();
  return r != rc::Ok ? r : e;
}

}  // namespace fnstand

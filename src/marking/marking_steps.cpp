/*
 * Runs the steps of checking a marking code against the drive and turns the answers into log text
 * and boxes. Functions that take a link send one command, return its result code unchanged and,
 * where there is an answer to show, pass it to a separate print function only after rc::Ok. Those
 * print functions need no drive, so they can be given a ready-made answer. No state is kept
 * between calls: the caller holds the box and the accepted byte and decides the order of steps.
 */
#include "marking/marking_steps.h"

#include "base/cp1251.h"

namespace fnstand {

namespace {

constexpr std::string_view kTitleResult = "Результат проверки КМ"_cpv;

// The text line after a value, for values that have one.
void textLine(TextOut& log, std::uint8_t value, std::initializer_list<std::string_view> texts) {
  // The value is a zero-based index into the list. A value past its end writes nothing: with five
  // texts, 4 picks the last and 5 leaves only the hex line printed before.
  if (value < texts.size()) log.write(*(texts.begin() + value));
}

}  // namespace

ResultCode verifyInDrive(DriveLink& link, std::string_view code, const MarkingCodeInfo& info,
                         std::uint8_t codeType, MarkingBox& box) {
  // Cleared before any return, so neither a refused code nor a failed command leaves the box of an
  // earlier call to be shown again.
  box = MarkingBox{};
  // The drive takes the length in one byte.
  if (code.size() > kMarkingCodeMax) {
    link.log().printf("%s %u\n", "Длина КМ больше 255 байт:"_cp, static_cast<unsigned>(code.size()));
    return rc::BadMarkingFormat;
  }
  const CmOffsets offsets{info.offset91, info.offset92};
  // For the other code types a null pointer is passed, so offsets found in the code are not used.
  const bool withOffsets = codeType == 2 || codeType == 4;
  CmVerifyResult v;
  const ResultCode r = CM_Load_Verify(link, codeType, code, withOffsets ? &offsets : nullptr, v);
  if (r == rc::Ok) printVerifyLines(link.log(), v, box);
  return r;
}

// The box is assigned only where one is wanted and is otherwise left as the caller passed it, so
// the caller must clear it first, as verifyInDrive does.
void printVerifyLines(TextOut& log, const CmVerifyResult& v, MarkingBox& box) {
  log.write("\n");
  if (v.checked()) {
    log.write("КМ БЫЛ ПРОВЕРЕН В ФН\n"_cpv);
    if (v.valid()) {
      log.write("КМ ВАЛИДНЫЙ !!!\n"_cpv);
      box = {kTitleResult, "КМ ВАЛИДНЫЙ"_cpv, MarkingIcon::Information};
    } else {
      log.write("КМ ФАЛЬШИВЫЙ !!!\n"_cpv);
      box = {kTitleResult, "КМ ФАЛЬШИВЫЙ"_cpv, MarkingIcon::Warning};
    }
  } else {
    log.write("КМ НЕ БЫЛ ПРОВЕРЕН В ФН !!!\n"_cpv);
    switch (v.reason) {
      case 1:
        log.write("1 - КМ данного типа не подлежит проверки в ФН\n"_cpv);
        break;
      case 2:
        log.write("2 - ФН не содержит ключ проверки кода проверки этого КМ\n"_cpv);
        break;
      case 3:
        log.write(
            "3 - Проверка невозможна, так как отсутствуют идентификаторы применения GS1 91 и/или 92 или их "
            "формат неверный\n"_cpv);
        break;
      case 4:
        log.write("4 - Внутренняя ошибка в ФН при проверке этого КМ\n"_cpv);
        break;
      // An unlisted reason gets no explaining line, but still gets the warning box below.
      default:
        break;
    }
    // Reason 1 means this type of code is not subject to the drive's check, so it is logged
    // without a warning box.
    if (v.reason != 1) box = {kTitleResult, "КМ НЕ БЫЛ ПРОВЕРЕН В ФН"_cpv, MarkingIcon::Warning};
  }
  log.write("\n");
}

ResultCode markingStatus(DriveLink& link) {
  CmStatus s;
  const ResultCode r = CM_Get_Status(link, s);
  if (r == rc::Ok) printMarkingStatusLines(link.log(), s);
  return r;
}

// Coded values are printed twice, first as raw hex and then as text, so a value without a text can
// still be read from the log.
void printMarkingStatusLines(TextOut& log, const CmStatus& s) {
  log.write("\n");
  log.printf("%s0x%02x\n", "Статус проверки КМ: "_cp, s.check_state);
  textLine(log, s.check_state,
           {"0 - таблица проверки КМ переполнена\n"_cpv, "1 - нет КМ на проверке\n"_cpv,
            "2 - передан КМ в команде\n"_cpv,
            "3 - сформирован запрос о коде маркировки при помощи команды B5h\n"_cpv,
            "4 - получен и передан в ФН ответ на запрос при помощи команды B6h\n"_cpv});
  log.write("\n");
  log.printf("%s0x%02x\n", "Состояние по формированию уведомления: "_cp, s.notification_state);
  textLine(
      log, s.notification_state,
      {"0 - уведомление о реализации маркированного товара не формируется\n"_cpv,
       "1 – начато формирование уведомления о реализации маркированного товара\n"_cpv,
       "2 - формирование уведомлений заблокировано из-за переполнения области временного хранения\n"_cpv});
  log.write("\n");
  log.printf("%s0x%02x\n", "Флаги разрешения команд работы с КМ: "_cp, s.permissions);
  // The index is the bit number, so the order of the rows must not change. B7h takes three rows
  // because bits 5 to 7 permit it separately for its additional codes 1, 2 and 3.
  static constexpr std::string_view kBits[8] = {
      "– команда B1h (передать КМ для проверки в ФН)       "_cpv,
      "– команда B2h (сохранить результаты проверки КМ)    "_cpv,
      "– команда B3h (очистить все результаты проверки КМ) "_cpv,
      "– команда B5h (cформировать запрос о KM)            "_cpv,
      "– команда B6h (передать ответ на запрос о КМ )      "_cpv,
      "– команда B7h (передать данные ФД с доп. кодом 1)   "_cpv,
      "– команда B7h (передать данные ФД с доп. кодом 2)   "_cpv,
      "– команда B7h (передать данные ФД с доп. кодом 3)   "_cpv,
  };
  // Permissions 0x05 print 1 after B1h and B3h and 0 after the rest. The std::string copy supplies
  // the terminating zero that %s needs and a string_view does not promise; it lives until the
  // printf call ends.
  for (int bit = 0; bit < 8; ++bit)
    log.printf("%s%u\n", std::string(kBits[bit]).c_str(), static_cast<unsigned>((s.permissions >> bit) & 1));
  log.write("\n");
  log.printf("%s%u\n", "Количество сохранённых результатов проверки КМ:     "_cp, s.saved_results);
  log.printf("%s%u\n", "Количество КМ, включенных в уведомление:            "_cp, s.codes_in_notification);
  log.printf("%s%u\n", "Количество уведомлений в очереди:                   "_cp, s.notifications);
  log.write("\n");
  log.printf("%s0x%02x\n", "Предупреждение о заполнении области хранения уведомлений: "_cp,
             s.storage_warning);
  textLine(log, s.storage_warning,
           {"0 - область заполнена менее чем на 50%\n"_cpv, "1 – область от 50 до 80%\n"_cpv,
            "2 - область от 80 до 90%\n"_cpv, "3 - область заполнена более чем на 90%\n"_cpv,
            "4 - область полностью заполнена, формирование новых уведомлений невозможно\n"_cpv});
  log.write("\n");
}

// A status outside 1 to 4 fails for both kinds of item. For example, status 1 with a measured item
// gives the first error, and status 2 with a piece item the second.
MarkingBox plannedStatusProblem(bool measured, std::uint8_t plannedStatus) {
  constexpr std::string_view kError = "Ошибка"_cpv;
  if (measured && plannedStatus != 2 && plannedStatus != 4)
    return {kError, "Задан мерный (или штучный дробный) товар!"_cpv, MarkingIcon::Error};
  if (!measured && plannedStatus != 1 && plannedStatus != 3)
    return {kError, "Задан штучный товар!"_cpv, MarkingIcon::Error};
  // The default box has an empty text, which shown() reports as nothing to show.
  return {};
}

MarkingBox ismVerdictBox(std::uint8_t tag2106) {
  // The order matters: both bits must be tested before 0x02 alone. 0x0F gives the positive box,
  // 0x07 the incorrect status one, and 0x05 the negative one, since 0x02 is missing.
  if ((tag2106 & 0x02) && (tag2106 & 0x08))
    return {kTitleResult, "ПОЛОЖИТЕЛЬНЫЙ"_cpv, MarkingIcon::Information};
  if (tag2106 & 0x02) return {"Статус товара"_cpv, "НЕКОРРЕКТНЫЙ"_cpv, MarkingIcon::Warning};
  return {kTitleResult, "ОТРИЦАТЕЛЬНЫЙ"_cpv, MarkingIcon::Warning};
}

ResultCode acceptCode(DriveLink& link, std::uint8_t& accepted) {
  std::uint8_t result = 0;
  const ResultCode r = CM_SaveInTab(link, true, &result);
  if (r != rc::Ok) return r;
  // Written only after the drive has answered rc::Ok; on failure the caller's byte keeps its old
  // value and no lines are logged.
  accepted = result;
  printAcceptLines(link.log(), result);
  return rc::Ok;
}

// The bits work in pairs: 0x01 says the code was checked and 0x02 how that ended, 0x04 says the
// status was received and 0x08 whether it is correct. A result bit is read only when its first bit
// is set, so 0x07 prints checked, positive, received, incorrect.
void printAcceptLines(TextOut& log, std::uint8_t v) {
  log.write("\n");
  log.printf("%s0x%02x\n", "Результат проверки сведений о товаре (тег 2106) "_cp, v);
  if (v & 0x01) {
    log.write("- КМ проверен в ИМС\n"_cpv);
    log.write(v & 0x02 ? "- результат проверки КП КМ положительный\n"_cpv
                       : "- результат проверки КП КМ отрицательный\n"_cpv);
  } else {
    log.write("- КМ не проверен ИМС\n"_cpv);
  }
  log.write("\n");
  if (v & 0x04) {
    log.write("- сведения о статусе товара от ИСМ получены\n"_cpv);
    log.write(v & 0x08 ? "- планируемый статус товара корректный\n"_cpv
                       : "- планируемый статус товара некорректный\n"_cpv);
  } else {
    log.write("- сведения о статусе товара от ИСМ не получены\n"_cpv);
  }
  log.write("\n");
}

ResultCode rejectCode(DriveLink& link) {
  // The null pointer means the byte acceptCode reports is not asked for, so nothing is logged
  // here.
  return CM_SaveInTab(link, false, nullptr);
}

ResultCode clearCodeTable(DriveLink& link) {
  return CM_ClearTab(link);
}

}  // namespace fnstand

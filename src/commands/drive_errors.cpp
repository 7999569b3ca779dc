/*
 * Turns a drive status byte into text and writes the result and drive-status lines of an error
 * report. The result code and the status record are tested separately, so either line can appear
 * without the other. The status decides how its error data is read: as a tag number for 0Bh and
 * 0Ch, as a bit mask for 0Dh, and not at all for other codes. The record is only read, never
 * changed.
 */
#include "commands/drive_errors.h"

#include "base/cp1251.h"
#include "commands/result_codes.h"
#include "tlv/dictionary.h"

namespace fnstand {

namespace {

struct DriveErrorText {
  std::uint8_t code;
  const char* text;
};

// The codes have gaps, for example 13h and 1Ah to 1Fh, so a row is found by its code and not by
// its position. Each code stands once; of two equal rows only the first would be found.
constexpr DriveErrorText kDriveErrors[] = {
    {0x01, "Неизвестная команда"_cp},
    {0x02, "Неверное состояние ФН"_cp},
    {0x03, "Ошибка ФН"_cp},
    {0x04, "Ошибка КС"_cp},
    {0x05, "Закончен срок эксплуатации ФН"_cp},
    {0x06, "Архив ФН переполнен"_cp},
    {0x07, "Неверные дата и/или время"_cp},
    {0x08, "Нет запрошенных данных"_cp},
    {0x09, "Некорректное значение параметров команды"_cp},
    {0x0A, "В данном режиме функционирования ФН, команда не разрешена"_cp},
    {0x0B, "В команде 07 ККТ передает данные, которые должен формировать ФН"_cp},
    {0x0C, "Дублирование данных"_cp},
    {0x0D, "Отсутствуют данные, необходимые для корректного учета в ФН"_cp},
    {0x0E, "Кол-во позиций в документе подлежащих учету превысило разрешенный лимит"_cp},
    {0x0F, "Отсутствуют данные в команде"_cp},
    {0x10, "Превышение размеров TLV данных"_cp},
    {0x11, "Нет транспортного соединения"_cp},
    {0x12, "Исчерпан ресурс КС"_cp},
    {0x14, "Исчерпан ресурс хранения"_cp},
    {0x15, "Исчерпан ресурс Ожидания передачи сообщения"_cp},
    {0x16, "Продолжительность смены более 24 часов"_cp},
    {0x17, "Неверная разница во времени между 2 операциями"_cp},
    {0x18, "В данном реквизите параметры не соответствуют форматам данных"_cp},
    {0x19, "Несоответствие режиму работы заданному при регистрации"_cp},
    {0x20, "Сообщение от ОФД не может быть принято"_cp},
    {0x23, "Ошибка сервиса обновления ключей проверки КМ"_cp},
    {0x24, "Неизвестный ответ сервиса обновления ключей проверки кодов проверки"_cp},
    {0x30, "Требуется повтор процедуры обновления ключей проверки КМ"_cp},
    {0x32, "Запрещена работа с маркированным товарами"_cp},
    {0x33, "Неверная последовательность команд группы Bxh"_cp},
    {0x34, "Работа с маркированными товарами временно заблокирована"_cp},
    {0x35, "Переполнена таблица проверки кодов маркировки"_cp},
    {0x3C, "В блоке TLV отсутствуют необходимые реквизиты"_cp},
    {0x3E, "В реквизите 2007 содержится КМ, который ранее не проверялся в ФН"_cp},
};
constexpr const char* kUnknownDriveError = "Неизвесная ошибка"_cp;

// The payment tags named by the bits of a 0Dh error.
constexpr std::uint16_t kPaymentTags[5] = {1031, 1081, 1215, 1216, 1217};

void tag_line(TextOut& log, std::uint16_t tag) {
  log.printf("Err Tag: %u \"%s\"\n", static_cast<unsigned>(tag), tag_info(tag).name);
}

}  // namespace

const char* drive_error_text(std::uint8_t status) {
  for (const DriveErrorText& row : kDriveErrors)
    if (row.code == status) return row.text;
  return kUnknownDriveError;
}

void WriteDriveErrorReport(TextOut& log, ResultCode code, const FnStatusRecord& current) {
  if (code != rc::Ok) log.printf("Error %u  %s\n", static_cast<unsigned>(code), result_text(code));
  // Status 0 ends the report before the error data is looked at, since that data is read only
  // according to the status.
  if (current.status == 0) return;
  log.printf("Fisk Err: 0x%02x %s\n", static_cast<unsigned>(current.status),
             drive_error_text(current.status));
  // Zero error data names no tag, also for 0Dh, where the mask test below would otherwise list all
  // five.
  if (current.errorData == 0) return;
  if (current.status == 0x0B || current.status == 0x0C) {
    tag_line(log, static_cast<std::uint16_t>(current.errorData));
  } else if (current.status == 0x0D) {
    // A clear bit marks a missing tag: 1Dh (11101b) has only bit 1 clear and gives one line, for
    // tag 1081. Bits above the lowest five are ignored.
    for (unsigned i = 0; i < 5; ++i)
      if (!(current.errorData & (1u << i))) tag_line(log, kPaymentTags[i]);
  }
}

}  // namespace fnstand

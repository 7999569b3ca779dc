#include "placement.h"

#include "base/cp1251.h"

namespace fnstand::gui {

namespace {

using R = Region;

const Placement kPlacements[] = {
    {"ConfigComboBox", R::ConnectionBar},
    {"ButtonConnect", R::ConnectionBar},
    {"CheckBoxAdapter", R::ConnectionBar},
    {"DatePicker", R::ConnectionBar},
    {"TimePicker", R::ConnectionBar},
    {"CheckBoxName", R::ConnectionBar},
    {"ButtonCurr", R::ConnectionBar},

    {"LabeledEditNoSendOFD", R::Status},
    {"LabeledEditNoSendISM", R::Status},
    {"Label_pkt_err", R::Page, "сервер ОФД"_cp},
    {"Label_srv_ack", R::Page, "сервер ОФД"_cp},
    {"LabelExchangeState", R::Page, "сервер ОФД"_cp},
    {"LabelErrCM", R::Page, "сервер ИСМ"_cp},

    {"MenuLoadFromFile", R::Menu},
    {"MenuSaveToNewFile", R::Menu},
    {"MenuSaveToCurrentFile", R::Menu},

    {"ButtonClearLog", R::Page, "Логирование"_cp},
    {"ButtonSaveLog", R::Page, "Логирование"_cp},
    {"ButtonCopyLog", R::Page, "Логирование"_cp},
    {"ButtonClearTLV", R::Page, "TLV Документа"_cp},
    {"ButtonSaveTLV", R::Page, "TLV Документа"_cp},
    {"ButtonCopyTLV", R::Page, "TLV Документа"_cp},
    {"ButtonClearPrinter", R::Page, "Печатный Документ"_cp},
    {"ButtonSavePrinter", R::Page, "Печатный Документ"_cp},
    {"ButtonCopyPrinter", R::Page, "Печатный Документ"_cp},

    {"ButtonApplyOFD", R::Page, "сервер ОФД"_cp},
    {"ButtonApplyISM", R::Page, "сервер ИСМ"_cp},
    {"ButtonApplyOKL", R::Page, "сервер ОКП"_cp},
    {"ButtonApplyTimers", R::Page, "Таймеры"_cp},
    {"ButtonPingOFD", R::Page, "сервер ОФД"_cp},
    {"ButtonPingISM", R::Page, "сервер ИСМ"_cp},
    {"ButtonUpdateKeys", R::Page, "сервер ОКП"_cp},
    {"ButtonReadOKLAddr", R::Page, "сервер ОКП"_cp},

    // The drive clock group of the "Тесты" page.
    {"DatePickerSetFM", R::Page, "Тесты/Часы"_cp},
    {"TimePickerSetFM", R::Page, "Тесты/Часы"_cp},
    {"ButtonCurrSetFM", R::Page, "Тесты/Часы"_cp},
    {"ButtonSetFMTime", R::Page, "Тесты/Часы"_cp},

    // Documents by number and registration reports.
    {"ButtonMaxDoc", R::Page, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonDocsBuffer", R::Page, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonDocsArchive", R::Page, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonDocsArchive11", R::Page, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonRegReports", R::Page, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonMaxReg", R::Page, "Отчёты/Фискальные отчёты"_cp},

    // Per-command document request of the "Команды" page.
    {"EditNumFFD", R::Page, "Команды/Покомандный запрос ФД"_cp},
    {"Button45h", R::Page, "Команды/Покомандный запрос ФД"_cp},
    {"Button46h", R::Page, "Команды/Покомандный запрос ФД"_cp},
};

struct CaptionPage {
  const char* caption;
  const char* page;
};

// The buttons of each tab, by caption, for rows that come without a placement.
const CaptionPage kCaptionPages[] = {
    {"Открыть фискальный режим"_cp, "Регистрация"_cp},
    {"Открыть фискальный режим ФФД 1.1"_cp, "Регистрация"_cp},
    {"Открыть фискальный режим ФФД 1.2"_cp, "Регистрация"_cp},
    {"Считать реквизиты с ФН"_cp, "Регистрация"_cp},
    {"Проверить параметры"_cp, "Регистрация"_cp},
    {"Открыть чек"_cp, "Чек"_cp},
    {"Добавить позицию"_cp, "Чек"_cp},
    {"Добавить позицию с КМ"_cp, "Чек"_cp},
    {"Закрыть чек"_cp, "Чек"_cp},
    {"Отменить чек"_cp, "Чек"_cp},
    {"Открыть смену"_cp, "Смена"_cp},
    {"Закрыть смену"_cp, "Смена"_cp},
    {"Закрыть фискальный режим"_cp, "Отчёты/Фискальные отчёты"_cp},
    {"Отчёт о текущих расчётах"_cp, "Отчёты/Фискальные отчёты"_cp},
    {"Полный сменный отчёт"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Сменный по товарам"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Полный сменный по кассирам"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Сменный по товарам и кассирам"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Текущий сменный отчёт"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Номер последней смены"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Найти отчёт о закрытие смены"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Все документы за смену"_cp, "Отчёты/Нефискальные отчёты"_cp},
    {"Отчёт неотправленных документов"_cp, "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp},
    {"Cтатус"_cp, "Тесты"_cp},
    {"Сброс ФН"_cp, "Тесты"_cp},
    {"Параметры фискализации"_cp, "Тесты"_cp},
    {"Заводской номер ККТ"_cp, "Тесты"_cp},
    {"Запрос последних ошибок ФН"_cp, "Тесты"_cp},
    {"Чтение сообщения для ОФД из ФН"_cp, "Тесты"_cp},
    {"Установка часов в ФН"_cp, "Тесты/Часы"_cp},
};

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

const char* pageForCaption(std::string_view caption) {
  for (const CaptionPage& row : kCaptionPages)
    if (caption == row.caption) return row.page;
  // "30h - Запрос статуса ФН", "BAh – ...": a command code, 'h', a space.
  std::size_t digits = 0;
  while (digits < caption.size() && isHexDigit(caption[digits])) ++digits;
  if (digits >= 1 && digits <= 2 && caption.substr(digits, 2) == "h ") return "Команды"_cp;
  if (caption.find("X-отчёт"_cpv) != std::string_view::npos)
    return "Отчёты/X-отчёты из ФН в режиме ФФД 1.1 - 1.2"_cp;
  return nullptr;
}

const Placement* findPlacement(std::string_view control) {
  for (const Placement& p : kPlacements)
    if (control == p.control) return &p;
  return nullptr;
}

}  // namespace fnstand::gui

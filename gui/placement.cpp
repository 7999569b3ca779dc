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

}  // namespace

const Placement* findPlacement(std::string_view control) {
  for (const Placement& p : kPlacements)
    if (control == p.control) return &p;
  return nullptr;
}

}  // namespace fnstand::gui

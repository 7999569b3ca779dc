// The controls of the "Регистрация" tab and its sub-tabs, of "Смена" and of "Маркировка", typed
// here from the description of the window, against the window's tables: objectName, kind,
// caption, default, settings section and key (with the bit and the load rule of a box kept in a
// mask) and the page. A caption the description does not give is not checked (the window has a
// readable one of its own).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/fields.h"
#include "app/handlers.h"
#include "app/window_tables.h"
#include "base/cp1251.h"

namespace fnstand {
namespace {

using K = FieldKind;

// Turns a null pointer into an empty view, since building a string_view from null is undefined. As
// a result null and "" compare equal, so a table may use either for a text that is absent.
std::string_view sv(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

// One expected control. A null does not mean the same in each column: for the caption, the text
// and the page it switches the check off, while for the section and the key it is itself the
// expected value, namely that the control is not kept in the file.
struct FieldRow {
  // The key for the lookup in the window's tables; a name that is not found there ends the test.
  const char* name;
  FieldKind kind;
  const char* caption;  // nullptr: none given
  // Read only for K::Text and K::Label rows. An empty string is a real expectation here, unlike
  // nullptr: the field must start out empty.
  const char* text;     // default text of a text field; nullptr: the implementer's choice
  // Read for the other kinds: 0 or 1 for a check box, the item's index for a selector, the number
  // for a spin. Text rows carry a 0 that is never compared.
  std::int64_t value;   // default of a box or a selector
  const char* section;  // nullptr: kept in no key
  // Set together with the section or not at all. The same key name can occur under two sections,
  // as FM_TEG_OPERATOR does under "Param" and "Shift", so only the pair identifies a stored value.
  const char* key;
  // The bit of a shared key, counted from 0, that belongs to this box. With -1 the control has the
  // whole key to itself, or no key at all. CheckBoxRez5, for example, has bit 4, which is worth 16
  // in "Rez".
  int bit = -1;
  // Compared in each row, so a row that leaves it out expects the plain rule; this includes
  // controls that are kept in no key.
  LoadRule load = LoadRule::Assign;
  const char* page = nullptr;  // nullptr: not checked
};

// Page paths join the tab and its sub-tabs with slashes. They are compared byte for byte in
// cp1251, so each constant must repeat the window's spelling exactly, down to its dots and spaces.
// A change in the window's tables has to be repeated here.
constexpr const char* kTax = "Регистрация/Тип налог."_cp;
constexpr const char* kModes = "Регистрация/Режим работы"_cp;
constexpr const char* kAgents = "Регистрация/Агенты"_cp;
constexpr const char* kFlags = "Смена/флаги при закрытие смены для ФФД 1.2"_cp;
// Three levels deep: the marking steps are sub-tabs of a tab that itself sits inside another one.
constexpr const char* kStep1 = "Чек/Маркировка/Шаг 1"_cp;
constexpr const char* kStep2 = "Чек/Маркировка/Шаг 2"_cp;
// Only a shorter name, to keep the rows of the table on one line. It marks boxes that a stored 1
// checks and a stored 0 leaves as they are.
constexpr LoadRule kSetOnly = LoadRule::SetOnly;

// clang-format off
const FieldRow kFieldRows[] = {
    // "Регистрация": the registration data ("Param", "FISK").
    {"ComboBoxTypeRep", K::Index, nullptr, nullptr, 0, nullptr, nullptr},
    {"EditUser", K::Text, "Наименование пользователя"_cp, "", 0, "Param", "FM_TEG_USER"},
    {"EditOperator", K::Text, "оператор производящий регистрацию"_cp, "", 0, "Param", "FM_TEG_OPERATOR"},
    {"EditInnOperator", K::Text, nullptr, "", 0, "Param", "FM_TEG_INN_OPERATOR"},
    {"EditRetailAddr", K::Text, "Адрес расчётов"_cp, "", 0, "Param", "FM_TEG_ADDRESS"},
    {"EditRetailPlace", K::Text, "Место расчёта"_cp, "", 0, "Param", "FM_TEG_PLACE"},
    {"EditAutomatNumber", K::Text, "Номер автомата"_cp, "", 0, "Param", "FM_TEG_AUTOMATNUMBER"},
    {"EditNameOFD", K::Text, "Наименование ОФД"_cp, "", 0, "Param", "FM_TEG_NAME_OFD"},
    {"EditInnOFD", K::Text, "ИНН ОФД"_cp, "", 0, "Param", "FM_TEG_INN_OFD"},
    {"EditFTS_URL", K::Text, "Сайт ФНС"_cp, nullptr, 0, "Param", "FM_TEG_FTS_URL"},
    {"EditNumKKM", K::Text, "Номер ККМ"_cp, "", 0, "Param", "FM_TEG_KKM_NUMBER"},
    {"EditVerKKM", K::Text, "Версия ККТ"_cp, "001", 0, "Param", "FM_TEG_KKM_VER"},
    {"EditOFD_URL", K::Text, nullptr, "", 0, "Param", "FM_TEG_OFD_URL"},
    {"EditCheckTicket_URL", K::Text, nullptr, "", 0, "Param", "FM_TEG_CHECK_TICKET_URL"},
    {"EditMailAddr", K::Text, "Электронный адрес отправителя"_cp, "", 0, "Param", "FM_TEG_MAIL_ADDR"},
    {"EditInn", K::Text, "Номер ИНН"_cp, "", 0, "FISK", "INN"},
    {"EditReg", K::Text, "Регистрационный номер"_cp, "", 0, "FISK", "Reg"},
    // "Tax" defaults to 255: every box checked.
    {"CheckBoxTax1", K::Check, "Общая"_cp, nullptr, 1, "FISK", "Tax", 0, LoadRule::Assign, kTax},
    {"CheckBoxTax2", K::Check, "Упрощенная Доход"_cp, nullptr, 1, "FISK", "Tax", 1, LoadRule::Assign, kTax},
    {"CheckBoxTax3", K::Check, "Упрощенная Доход минус Расход"_cp, nullptr, 1, "FISK", "Tax", 2, LoadRule::Assign, kTax},
    {"CheckBoxTax4", K::Check, "Единый налог на вмененный доход"_cp, nullptr, 1, "FISK", "Tax", 3, LoadRule::Assign, kTax},
    {"CheckBoxTax5", K::Check, "Единый сельскохозяйственный налог"_cp, nullptr, 1, "FISK", "Tax", 4, LoadRule::Assign, kTax},
    {"CheckBoxTax6", K::Check, "Патентная система налогообложения"_cp, nullptr, 1, "FISK", "Tax", 5, LoadRule::Assign, kTax},
    {"CheckBoxRez1", K::Check, "Шифрование"_cp, nullptr, 0, "FISK", "Rez", 0, LoadRule::Assign, kModes},
    {"CheckBoxRez2", K::Check, "Автономный режим"_cp, nullptr, 0, "FISK", "Rez", 1, LoadRule::Assign, kModes},
    {"CheckBoxRez3", K::Check, "Автоматический режим"_cp, nullptr, 0, "FISK", "Rez", 2, LoadRule::Assign, kModes},
    {"CheckBoxRez4", K::Check, "Применение в сфере услуг"_cp, nullptr, 0, "FISK", "Rez", 3, LoadRule::Assign, kModes},
    {"CheckBoxRez5", K::Check, "Режим БСО (1)  Режим чеков (0)"_cp, nullptr, 0, "FISK", "Rez", 4, LoadRule::Assign, kModes},
    {"CheckBoxRez6", K::Check, "Прим. в интернете"_cp, nullptr, 0, "FISK", "Rez", 5, LoadRule::Assign, kModes},
    {"CheckBoxRez7", K::Check, "Тестовый режим для МГМ"_cp, nullptr, 0, "FISK", "Rez", 6, LoadRule::Assign, kModes},
    // The single-mode keys: 1 checks the box, 0 leaves it.
    {"CheckBoxRezExcisable", K::Check, "Подакцизные товары"_cp, nullptr, 0, "FISK", "RezExcisable", -1, kSetOnly, kModes},
    {"CheckBoxRezGambling", K::Check, "Азартные игры"_cp, nullptr, 0, "FISK", "RezGambling", -1, kSetOnly, kModes},
    {"CheckBoxRezLottery", K::Check, "Лотереи"_cp, nullptr, 0, "FISK", "RezLottery", -1, kSetOnly, kModes},
    {"CheckBoxSetPrnInAutomat", K::Check, "Принтер в в автомате"_cp, nullptr, 0, "FISK", "SetPrnInAutomat", -1, kSetOnly, kModes},
    {"CheckBoxRezMark", K::Check, "Маркированные товары"_cp, nullptr, 0, "FISK", "RezMark", -1, kSetOnly, kModes},
    {"CheckBoxRezPawnshop", K::Check, "Ломбардное кредитования"_cp, nullptr, 0, "FISK", "RezPawnshop", -1, kSetOnly, kModes},
    {"CheckBoxRezInsurance", K::Check, "Страхование"_cp, nullptr, 0, "FISK", "RezInsurance", -1, kSetOnly, kModes},
    // "RezPaymAgent": a set bit checks its box, a clear one leaves it.
    {"CheckBoxAgent1", K::Check, "БАНК. ПЛ. АГЕНТ"_cp, nullptr, 0, "FISK", "RezPaymAgent", 0, kSetOnly, kAgents},
    {"CheckBoxAgent2", K::Check, "БАНК. ПЛ. СУБАГЕНТ"_cp, nullptr, 0, "FISK", "RezPaymAgent", 1, kSetOnly, kAgents},
    {"CheckBoxAgent3", K::Check, "ПЛ. АГЕНТ"_cp, nullptr, 0, "FISK", "RezPaymAgent", 2, kSetOnly, kAgents},
    {"CheckBoxAgent4", K::Check, "ПЛ. СУБАГЕНТ"_cp, nullptr, 0, "FISK", "RezPaymAgent", 3, kSetOnly, kAgents},
    {"CheckBoxAgent5", K::Check, "ПОВЕРЕННЫЙ"_cp, nullptr, 0, "FISK", "RezPaymAgent", 4, kSetOnly, kAgents},
    {"CheckBoxAgent6", K::Check, "КОМИССИОНЕР"_cp, nullptr, 0, "FISK", "RezPaymAgent", 5, kSetOnly, kAgents},
    {"CheckBoxAgent7", K::Check, "АГЕНТ"_cp, nullptr, 0, "FISK", "RezPaymAgent", 6, kSetOnly, kAgents},
    {"ComboBoxReFiskReason", K::Index, nullptr, nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign,
     "Регистрация/Регистрация в режиме ФФД 1.0"_cp},
    {"ComboBoxReFiskReasonEx", K::Index, nullptr, nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign,
     "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp},
    {"ListBoxReFiskReasonEx", K::Label, nullptr, "", 0, nullptr, nullptr, -1, LoadRule::Assign,
     "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp},
    // "Смена" ("Shift"); the flag boxes follow the flag store and are kept in no key.
    {"EditShiftOperator", K::Text, "Кассир"_cp, "", 0, "Shift", "FM_TEG_OPERATOR", -1, LoadRule::Assign, "Смена"_cp},
    {"EditShiftInnOperator", K::Text, "ИНН Кассира"_cp, "", 0, "Shift", "FM_TEG_INN_OPERATOR", -1, LoadRule::Assign, "Смена"_cp},
    {"CheckBoxCloseShift1", K::Check, "В течении смены поступал ответ на запрос, содержаций некорректный КМ"_cp,
     nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign, kFlags},
    {"CheckBoxCloseShift2", K::Check, "В течении смены поступала квитанция на уведомления, содержащая некорректный КМ"_cp,
     nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign, kFlags},
    {"CheckBoxCloseShift3", K::Check, "В течении смены передавался некорректный запрос"_cp,
     nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign, kFlags},
    {"CheckBoxCloseShift4", K::Check, "В течении смены передавалось некорректное уведомление"_cp,
     nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign, kFlags},
    // "Маркировка".
    {"EditCodProd", K::Text,
     "Данные DataMatrix. Неотображаемый символ GS(0x1D), следует записать как \\u001d  (клавиша  F8)"_cp,
     "", 0, "TicketItems", "MARK_COD", -1, LoadRule::Assign, kStep1},
    {"Label_KT_Id", K::Label, nullptr, "", 0, nullptr, nullptr, -1, LoadRule::Assign, kStep1},
    {"EditTov_Id", K::Text, nullptr, "", 0, nullptr, nullptr, -1, LoadRule::Assign, kStep1},
    {"ComboBoxCM_Type", K::Index, nullptr, nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign, kStep1},
    {"ComboBoxMarkTovStat", K::Index, "Статус товара"_cp, nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign, kStep2},
    {"CSpinEditModeProcess", K::Spin, "Режим обработки"_cp, nullptr, 0, nullptr, nullptr, -1, LoadRule::Assign, kStep2},
};
// clang-format on

TEST(TabControls, FieldsAsTheWindowIsDescribed) {
  // Built from the tables alone, with no window started and no settings file loaded, so what the
  // test sees are the design values.
  const Fields fields(windowFieldTables());
  for (const FieldRow& row : kFieldRows) {
    // Adds the control's name to a failure message; otherwise all rows would fail at the same
    // source line with nothing to tell them apart.
    SCOPED_TRACE(row.name);
    const FieldDef* def = fields.find(row.name);
    // The definition is dereferenced below, so a missing control has to stop here. It stops the
    // whole test, not just this row, and the rows after it stay unchecked until the name is found.
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->kind, row.kind);
    // Rows without a caption, such as EditInnOperator, accept whatever the window shows.
    if (row.caption) {
      EXPECT_EQ(sv(def->caption), sv(row.caption));
    }
    // The kind decides where the default lives: text fields and labels start with a string, the
    // other kinds with a number. Only the member that applies is compared.
    if (row.kind == K::Text || row.kind == K::Label) {
      // EditFTS_URL is such a row: its kind, section and key are fixed, but its starting text is
      // left open.
      if (row.text) {
        EXPECT_EQ(sv(def->text), sv(row.text));
      }
    } else {
      // For the boxes of "Tax" this is 1 each, and for the boxes of "Rez" it is 0, although both
      // groups are stored in the same way.
      EXPECT_EQ(def->value, row.value);
    }
    // No test for null in front, on purpose: a row without a section demands that the control has
    // none. A selector such as ComboBoxTypeRep that gained a key by mistake would fail here.
    EXPECT_EQ(sv(def->section), sv(row.section));
    EXPECT_EQ(sv(def->key), sv(row.key));
    // Two boxes of one mask with swapped bits would still save and load without an error, only
    // into each other's place. This line is what notices it: CheckBoxTax3, for example, must have
    // bit 2.
    EXPECT_EQ(def->bit, row.bit);
    // The rule matters when the stored value is 0: a box with the plain rule is cleared by it, a
    // SetOnly box is left alone.
    EXPECT_EQ(def->load, row.load);
    // The rows of the registration data and the single selector above them give no page, so their
    // place is left open.
    if (row.page) {
      EXPECT_EQ(sv(def->page), sv(row.page));
    }
  }
}

// The selectors' items: the first, the last and their number.
struct ItemsRow {
  const char* name;
  // Together with the two ends, the number catches an item that was dropped or added in the
  // middle, though not two middle items that changed places.
  std::size_t count;
  const char* first;
  const char* last;
};

// The numbers inside the texts are part of the items and do not follow one scheme: the code types
// count from 0, so six items end with "5.", while the goods states and the reasons count from 1.
const ItemsRow kItemsRows[] = {
    {"ComboBoxTypeRep", 3, "Регистрация"_cp, "Перерегистрация, ККТ без замены ФН"_cp},
    {"ComboBoxReFiskReason", 3, "Смена ОФД"_cp, "Смена настроек ККТ"_cp},
    {"ComboBoxReFiskReasonEx", 23, "1.Замена фискального накопителя"_cp, "23.Иные причины"_cp},
    {"ComboBoxCM_Type", 6, "0.\"КМ не подлежащий проверки в ИСМ\""_cp,
     "5.\"КМ длиной 4 символа, не подлежащим проверке в ФН\""_cp},
    {"ComboBoxMarkTovStat", 4, "1. Штучный товар реализован"_cp, "4. Часть товара  возвращена"_cp},
};

TEST(TabControls, SelectorItems) {
  const Fields fields(windowFieldTables());
  for (const ItemsRow& row : kItemsRows) {
    SCOPED_TRACE(row.name);
    // A reference to the list inside the fields object, which lives until the end of the test.
    const std::vector<std::string>& items = fields.items(row.name);
    // Must come before the next two lines, because front() and back() of an empty vector are
    // undefined. It also ends the test on a wrong number, so later selectors are not looked at.
    ASSERT_EQ(items.size(), row.count);
    EXPECT_EQ(items.front(), row.first);
    EXPECT_EQ(items.back(), row.last);
  }
  // The spin has no items to list; its limits are checked here instead, because the row type of
  // the field table has no columns for them.
  const FieldDef* mode = fields.find("CSpinEditModeProcess");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->min, 0);
  EXPECT_EQ(mode->max, 100);
}

// One expected button. Buttons are looked up by handler and not by control name, so two buttons
// sharing a handler could not be told apart here.
struct ButtonRow {
  const char* handler;
  // Null when the control's name is not checked, as for ButtonCodTovClick.
  const char* control;
  // Compared in each row, unlike the caption of a FieldRow: here a null would demand an empty
  // caption instead of skipping the check.
  const char* caption;
  // Likewise compared in each row, so moving a button to another tab means changing its row too.
  const char* page;
};

// clang-format off
const ButtonRow kButtonRows[] = {
    {"ButtonOpenActivClick", "ButtonOpenActiv", "Открыть фискальный режим"_cp, "Регистрация/Регистрация в режиме ФФД 1.0"_cp},
    {"ButtonOpenActionExClick", "ButtonOpenActionEx", "Открыть фискальный режим ФФД 1.1"_cp, "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonOpenActionMarkClick", "ButtonOpenActionMark", "Открыть фискальный режим ФФД 1.2"_cp, "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonAddReasonExClick", "ButtonAddReasonEx", "Добавить"_cp, "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonClearReasonExClick", "ButtonClearReasonEx", "Удалить"_cp, "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonAutoSetReasonClick", "ButtonAutoSetReason", "Автоматически"_cp, "Регистрация/Регистрация в режиме ФФД 1.1 - 1.2"_cp},
    {"ButtonSetParamFromFMClick", "ButtonSetParamFromFM", "Считать реквизиты с ФН"_cp, "Регистрация"_cp},
    {"ButtonCheckOpenActionClick", "ButtonCheckOpenAction", "Проверить параметры"_cp, "Регистрация"_cp},
    {"ButtonFiskParamClick", "ButtonFiskParam", "Параметры фискализации"_cp, "Тесты"_cp},
    {"ButtonOpenShiftClick", "ButtonOpenShift", "Открыть смену"_cp, "Смена"_cp},
    {"ButtonCloseShiftClick", "ButtonCloseShift", "Закрыть смену"_cp, "Смена"_cp},
    {"ButtonCurrStatusClick", "ButtonCurrStatus", "Отчёт о текущих расчётах"_cp, "Отчёты/Фискальные отчёты"_cp},
    {"ButtonVerifyCMClick", "ButtonVerifyCM", "Передать и проверить КМ в ФН"_cp, kStep1},
    {"ButtonStatusCMClick", "ButtonStatusCM", "Запрос статуса по работе с  КМ"_cp, kStep1},
    {"ButtonCodTovClick", nullptr, "Код Товара"_cp, kStep1},
    {"ButtonSendReqClick", "ButtonSendReq", "Передать и проверить КМ в ИМС"_cp, kStep2},
    {"ButtonNoSendReqClick", "ButtonNoSendReq", "Без передачи КМ в ИМС"_cp, kStep2},
    {"ButtonSaveCMClick", "ButtonSaveCM", "Принять и сохранить в таблице КМ"_cp, "Чек/Маркировка/Шаг 3"_cp},
    {"ButtonRejectCMClick", "ButtonRejectCM", "Отклонить КМ"_cp, "Чек/Маркировка/Шаг 3"_cp},
    {"ButtonClearTablCMClick", "ButtonClearTablCM", "Сбросить таблицу КМ"_cp, "Чек/Маркировка/Шаг 3"_cp},
};
// clang-format on

TEST(TabControls, ButtonsAsTheWindowIsDescribed) {
  // The handlers come as one table for the whole window; nothing is pressed in this test, only the
  // definitions are read.
  const Handlers& handlers = windowHandlers();
  for (const ButtonRow& row : kButtonRows) {
    SCOPED_TRACE(row.handler);
    const HandlerDef* def = handlers.find(row.handler);
    // Fatal for the same reason as in the field test: the pointer is used right below.
    ASSERT_NE(def, nullptr);
    // Only the name of the control may be left open; the caption and the page of that row are
    // still checked.
    if (row.control) {
      EXPECT_EQ(sv(def->control), sv(row.control));
    }
    EXPECT_EQ(sv(def->caption), sv(row.caption));
    EXPECT_EQ(sv(def->page), sv(row.page));
  }
  // The change handlers the tabs name.
  for (const char* name : {"ComboBoxTypeRepChange", "ComboBoxReFiskReasonExChange", "EditCodProdChange",
                           "CheckBoxCloseShift1Click", "CheckBoxCloseShift4Click"})
    EXPECT_NE(handlers.find(name), nullptr) << name;
}

}  // namespace
}  // namespace fnstand

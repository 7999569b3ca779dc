// Field rows of the connection bar, the status fields and the server notebook.
#include "app/window_tables.h"
#include "base/cp1251.h"

namespace fnstand {

namespace {

using K = FieldKind;

// Both rows are stored under Persist::OnConnect; the rows of the other tables name no persist and
// take the default of FieldDef. Designated initialisers must follow the order in which FieldDef
// declares its members, here name, kind, caption, section, key, persist, so a new member goes in
// at its declared place, not at the end.
const FieldDef kConnection[] = {
    // The port list is filled at start; "Port" is written only by a successful connection.
    {.name = "ConfigComboBox",
     .kind = K::Index,
     .caption = "ПОРТ ФН"_cp,
     .section = "SETTING",
     .key = "Port",
     .persist = Persist::OnConnect},
    {.name = "CheckBoxAdapter",
     .kind = K::Check,
     .caption = "ФР Вельда-4"_cp,
     .section = "SETTING",
     .key = "Adapter",
     .persist = Persist::OnConnect},
};

// The text three status labels show until something else is set. It is a constant pointer to a
// literal, so it is ready before kStatus, which copies the pointer, is initialised.
const char* const kDashes = "---------------";

// Display rows without a section or key, so nothing here is tied to the settings file. The two
// counters start at "0" and have no page, the next three start with dashes, and the last has
// neither caption nor start text. The page strings repeat those in kServer; a different spelling
// would name a different page.
const FieldDef kStatus[] = {
    {.name = "LabeledEditNoSendOFD", .kind = K::Label, .caption = "Непереданных ФД"_cp, .text = "0"},
    {.name = "LabeledEditNoSendISM", .kind = K::Label, .caption = "Уведомлений в ИСМ"_cp, .text = "0"},
    {.name = "Label_pkt_err", .kind = K::Label, .text = kDashes, .page = "сервер ОФД"_cp},
    {.name = "Label_srv_ack", .kind = K::Label, .text = kDashes, .page = "сервер ОФД"_cp},
    {.name = "LabelExchangeState", .kind = K::Label, .text = kDashes, .page = "сервер ОФД"_cp},
    {.name = "LabelErrCM", .kind = K::Label, .page = "сервер ИСМ"_cp},
};

// Server tabs. The default servers are the test servers of fnsim on this workstation.
const FieldDef kServer[] = {
    // "сервер ОФД"
    {.name = "CheckBoxConnectOFD",
     .kind = K::Check,
     .caption = "Отправлять ФД в ОФД"_cp,
     .section = "OFD_Config",
     .key = "Connect",
     .onChange = "CheckBoxConnectOFDClick",
     .page = "сервер ОФД"_cp},
    {.name = "EditURL", .text = "127.0.0.1", .section = "OFD_Config", .key = "URL", .page = "сервер ОФД"_cp},
    {.name = "EditIP1", .max = 3, .section = "OFD_Config", .key = "IP1", .page = "сервер ОФД"_cp},
    {.name = "EditIP2", .max = 3, .section = "OFD_Config", .key = "IP2", .page = "сервер ОФД"_cp},
    {.name = "EditIP3", .max = 3, .section = "OFD_Config", .key = "IP3", .page = "сервер ОФД"_cp},
    {.name = "EditIP4", .max = 3, .section = "OFD_Config", .key = "IP4", .page = "сервер ОФД"_cp},
    {.name = "EditPort", .text = "7902", .section = "OFD_Config", .key = "Port", .page = "сервер ОФД"_cp},
    // "сервер ИСМ"
    {.name = "CheckBoxConnectISM",
     .kind = K::Check,
     .caption = "Отправлять уведомления в ИСМ"_cp,
     .section = "ISM_Config",
     .key = "Connect",
     .onChange = "CheckBoxConnectISMClick",
     .page = "сервер ИСМ"_cp},
    {.name = "EditURL_ISM", .section = "ISM_Config", .key = "URL", .page = "сервер ИСМ"_cp},
    {.name = "EditIP1_ISM",
     .text = "127",
     .max = 3,
     .section = "ISM_Config",
     .key = "IP1",
     .page = "сервер ИСМ"_cp},
    {.name = "EditIP2_ISM",
     .text = "0",
     .max = 3,
     .section = "ISM_Config",
     .key = "IP2",
     .page = "сервер ИСМ"_cp},
    {.name = "EditIP3_ISM",
     .text = "0",
     .max = 3,
     .section = "ISM_Config",
     .key = "IP3",
     .page = "сервер ИСМ"_cp},
    {.name = "EditIP4_ISM",
     .text = "1",
     .max = 3,
     .section = "ISM_Config",
     .key = "IP4",
     .page = "сервер ИСМ"_cp},
    {.name = "EditPort_ISM",
     .text = "21701",
     .section = "ISM_Config",
     .key = "Port",
     .page = "сервер ИСМ"_cp},
    // "сервер ОКП"
    {.name = "EditURL_OKL",
     .text = "127.0.0.1",
     .section = "OKL_Config",
     .key = "URL",
     .page = "сервер ОКП"_cp},
    {.name = "EditIP1_OKL", .max = 3, .section = "OKL_Config", .key = "IP1", .page = "сервер ОКП"_cp},
    {.name = "EditIP2_OKL", .max = 3, .section = "OKL_Config", .key = "IP2", .page = "сервер ОКП"_cp},
    {.name = "EditIP3_OKL", .max = 3, .section = "OKL_Config", .key = "IP3", .page = "сервер ОКП"_cp},
    {.name = "EditIP4_OKL", .max = 3, .section = "OKL_Config", .key = "IP4", .page = "сервер ОКП"_cp},
    {.name = "EditPort_OKL",
     .text = "26101",
     .section = "OKL_Config",
     .key = "Port",
     .page = "сервер ОКП"_cp},
    {.name = "CheckBoxURL_FM",
     .kind = K::Check,
     .caption = "Адрес/Порт из ФН"_cp,
     .section = "OKL_Config",
     .key = "URL_FM",
     .page = "сервер ОКП"_cp},
    // "Таймеры"
    {.name = "CSpinEditTimerFM",
     .kind = K::Spin,
     .caption = "Таймер ФН (период опроса)"_cp,
     .value = 30,
     .min = 0,
     .max = 60,
     .section = "OFD_Config",
     .key = "Timer_FM",
     .page = "Таймеры"_cp,
     .hint = "Период в секундах"_cp},
    {.name = "CSpinEditTimerC",
     .kind = K::Spin,
     .caption = "Таймер С!"_cp,
     .value = 30,
     .min = 0,
     .max = 3600,
     .section = "OFD_Config",
     .key = "Timer_C",
     .page = "Таймеры"_cp,
     .hint = "Период в секундах"_cp},
    {.name = "CSpinEditTimerKM",
     .kind = K::Spin,
     .caption = "Тайм-аут запросов ИСМ"_cp,
     .value = 2,
     .min = 1,
     .max = 100,
     .section = "ISM_Config",
     .key = "Timer_KM",
     .page = "Таймеры"_cp},
    {.name = "CSpinEditRepeatKM",
     .kind = K::Spin,
     .caption = "Кол. повт.запросов ИСМ"_cp,
     .value = 1,
     .min = 1,
     .max = 10,
     .section = "ISM_Config",
     .key = "Repeat_KM",
     .page = "Таймеры"_cp},
    // Not in the settings file: they start with the window's design values.
    {.name = "CSpinEditTimeOutServer",
     .kind = K::Spin,
     .caption = "Тайм-аут ОФД/ИСМ/ОКП"_cp,
     .value = 10,
     .min = 1,
     .max = 100,
     .page = "Таймеры"_cp},
    {.name = "CSpinEditTimeOutFM",
     .kind = K::Spin,
     .caption = "Тайм-аут команд ФН"_cp,
     .value = 3,
     .min = 3,
     .max = 60,
     .page = "Таймеры"_cp},
    {.name = "ComboBoxApcl",
     .kind = K::Index,
     .caption = "Версия A-протокола"_cp,
     .items = "Автоопред\n0.1\n1.0\n1.05\n1.1\n1.2"_cp,
     .page = "Таймеры"_cp},
};

// Both format checks start switched on. Their section, "Setting", is also the one the debug access
// values of the tests page are read from, so a new key here must not repeat one of those.
// ComboBoxI2cWay is an index into its newline-separated items, so their order is part of the
// setting's meaning: a choice inserted in front would shift what a saved number selects. The
// library and bus rows belong to one choice each, yet both are present whichever is selected.
const FieldDef kOptions[] = {
    {.name = "CheckBoxControl",
     .kind = K::Check,
     .caption = "Предварительно контролировать параметры и состояния на соответствие ФФД"_cp,
     .value = 1,
     .section = "Setting",
     .key = "CONTROL_FFD",
     .page = "Опции"_cp},
    {.name = "CheckBoxWarning",
     .kind = K::Check,
     .caption = "Выдавать предупреждения по несоответствию ФФД"_cp,
     .value = 1,
     .section = "Setting",
     .key = "WARNING_FFD",
     .page = "Опции"_cp},
    // What the port selector's "I2C" entry reaches: the host adapter's library, loaded from an
    // absolute path only, or a Linux i2c-dev bus.
    {.name = "ComboBoxI2cWay",
     .kind = K::Index,
     .caption = "Шина I2C"_cp,
     .items = "Библиотека адаптера I2C\nLinux i2c-dev"_cp,
     .section = "I2C",
     .key = "Way",
     .page = "Опции"_cp},
    {.name = "EditI2cLibrary",
     .caption = "Библиотека адаптера I2C (полный путь)"_cp,
     .section = "I2C",
     .key = "Library",
     .page = "Опции"_cp},
    {.name = "EditI2cBus",
     .caption = "Шина i2c-dev"_cp,
     .text = "/dev/i2c-1",
     .section = "I2C",
     .key = "Bus",
     .page = "Опции"_cp},
};

}  // namespace

// The arrays have internal linkage, so these four functions are the way to reach them from other
// sources. Each table has static storage and outlives its callers.
FieldTable connectionFields() {
  return kConnection;
}
// Kept apart from the connection rows, whose values are saved on connecting; these labels are
// output only.
FieldTable statusFields() {
  return kStatus;
}
// The three servers reuse the keys URL, IP1 to IP4 and Port and differ only by section, so a
// copied row with the wrong section would share another server's setting. Page and section are
// independent: the timer rows sit on one page but are stored under OFD_Config or ISM_Config. On
// text rows max is a length, as "127" with max 3 shows; on Spin rows it is the largest value, such
// as 3600. The drive command timeout starts at its lower limit, 3, so it can only be raised.
FieldTable serverFields() {
  return kServer;
}
// Holds the format checks together with the I2C settings, which share the options page but are
// stored under separate sections.
FieldTable optionFields() {
  return kOptions;
}

}  // namespace fnstand

// The connection bar's "Подключить" and the server tabs' "Применить" over the session's drive:
// the connection request and the DriverConfig collected from the window's fields.
#pragma once

#include <string>

#include "app/fields.h"
#include "app/handlers.h"
#include "app/session.h"
#include "base/result.h"
#include "servers/driver_config.h"

namespace fnstand {

class Context;
class Ui;

// The DriverConfig fields the window holds (the server tabs, "Таймеры", "Опции", the tape
// width, the A-protocol selector and the register version). A server address the window holds
// wrongly stays empty, and its problem line (cp1251) is added to `problems`.
void driverConfigFromFields(const Fields& fields, DriverConfig& config, std::string& problems);
// What "Применить" copies: the same less the A-protocol version, the tape width and the register
// version.
void applyServerFields(const Fields& fields, DriverConfig& config, std::string& problems);

// What "Подключить" connects with: the port selector (its first entry is the I2C adapter; the
// others are serial ports or "USB", which reach the adapter board when "ФР Вельда-4" is
// checked), the drive time-out and the DriverConfig of the fields.
ConnectRequest connectRequest(const Fields& fields);
// The "I2C" settings of the "Опции" tab: the library or the i2c-dev bus, and their paths.
I2cConfig i2cConfigFromFields(const Fields& fields);

// "Применить" and the settings menu: the server tabs into the exchange thread's DriverConfig; a
// server address held wrongly is logged and shown in a box.
void applyServerSettings(Context& ctx, Fields& fields, Ui& ui);

// "Подключить": connectDrive with the fields' request, the connection box on 450, and on
// success the OKP address from the drive, the connection keys written, the main notebook
// enabled and itself disabled.
ResultCode ButtonConnectClick(Context& ctx, Fields& fields, Ui& ui);

// "Отключить": refused with the busy box while a worker job runs; else disconnectDrive, the main
// notebook disabled and "Подключить" enabled again, so another port can be chosen.
ResultCode ButtonDisconnectClick(Context& ctx, Fields& fields, Ui& ui);

// "Подключить", "Отключить", the four "Применить" buttons and the two send switches.
HandlerTable connectionHandlers();

}  // namespace fnstand

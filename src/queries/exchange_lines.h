// The server exchanges' code-to-text renderings, independent of any toolkit: the exchange
// thread's state names, the lines of an ISM answer and of a notification receipt in the log,
// and the server lines of the error report. Built from value tables; the exchanges get the
// answer lines through kExchangeAnswerLines.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text_out.h"
#include "servers/server_answers.h"
#include "servers/server_status.h"

namespace fnstand {

// "МОДУЛЬ ОТКЛЮЧЕН", "РЕГ.В СЕТИ..", ... (cp1251); empty for 2, 6 and unknown numbers.
std::string_view exchangeStateName(std::uint8_t state);

// The ISM answer's tags (2106, 2105, 2005, 2109, 2100, 2102), a value line and its meaning each.
void PrintIsmAnswerLines(TextOut& log, const IsmAnswer& answer);
// The notification receipt's processing codes (2111) and results (2006).
void PrintNotificationReceiptLines(TextOut& log, const NotificationAnswer& answer);
// The error report's server lines: "OFD Pkt Err: code text" for a refused receipt and
// "OFD Server Err: code message" for the OFD's answer code, each a whole line written at once
// (the exchange thread writes the same channel).
void PrintServerErrorLines(TextOut& log, const ServerStatus& status);

// Both answer renderings, for ExchangeThread::setAnswerLines.
extern const AnswerLines kExchangeAnswerLines;

}  // namespace fnstand

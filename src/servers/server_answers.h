// What the drive reports on the servers' answers, and the hook through which the presentation
// layer writes their lines into the exchange log: the exchanges only decode, the texts live with
// the other code-to-text tables above this layer.
#pragma once

#include <cstdint>

#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "tlv/tlv.h"

namespace fnstand {

// What the marking tab hands over for an ISM request about one code (command B5h).
struct IsmRequestParams {
  DriveDateTime at;                 // the register's virtual clock
  std::uint8_t plannedStatus = 1;   // 2003: 1-4
  FvlnValue quantity;               // 1023, with 2108, only for planned status 2 and 4
  std::uint8_t measure = 0;         // 2108
  std::uint64_t numerator = 0;      // 1293
  std::uint64_t denominator = 0;    // 1294
  std::uint8_t processingMode = 0;  // 2102
  bool fractional = false;          // writes STLV 1291 {1293, 1294}
};

// The drive's report on an ISM answer to a request (B6h): the 2106 byte, then TLV.
struct IsmAnswer {
  std::uint8_t checkResult = 0;     // 2106
  FnDateTime requestTime;           // 2114
  std::uint8_t processingMode = 0;  // 2102
  std::uint8_t codeType = 0;        // 2100
  std::uint8_t statusInfo = 0;      // 2109
  char productId[38] = {};          // 2101, at most 37 characters
  std::uint8_t processingCode = 0;  // 2105
  std::uint8_t results = 0;         // 2005
};

// The drive's report on a notification receipt (BFh).
struct NotificationAnswer {
  FnDateTime at;                    // 1012
  std::uint8_t processingCode = 0;  // 2111
  std::uint8_t results = 0;         // 2006
};

// The log lines of a decoded answer, written between the exchange's own rule and date line and
// its closing rule. Unset members write nothing.
struct AnswerLines {
  void (*ismAnswer)(TextOut& log, const IsmAnswer& answer) = nullptr;
  void (*notificationReceipt)(TextOut& log, const NotificationAnswer& answer) = nullptr;
};

}  // namespace fnstand

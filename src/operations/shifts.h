// Shifts and the report on the current state of settlements: the shift-opening and closing
// reports with the cashier, and for format 1.2 the two close-shift flag bytes of the
// ShiftFlagStore.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "commands/answers.h"
#include "operations/driver.h"

namespace fnstand {

struct ShiftParams {
  static constexpr std::size_t kCashierMax = 64;
  static constexpr std::size_t kInnSize = 12;

  char cashier[kCashierMax + 1] = {};   // tag 1021, cp1251
  char cashier_inn[kInnSize + 1] = {};  // tag 1203: 12 characters padded with spaces, or empty
  DriveDateTime date_time;              // the window's clock
};

// The cashier INN field from the operator's entry: empty stays empty, otherwise padded on the
// right with spaces to 12. An entry longer than 12 is refused (BadParameters) rather than cut
// into a different number.
ResultCode shift_inn_field(std::string_view entry, char (&out)[ShiftParams::kInnSize + 1]);

// 11h, the opening report's TLV (1189, 1188, 1209 for format 1.0, 1021, 1203), 12h.
ResultCode BTD_OpenShift(OperationDriver& driver, const ShiftParams& params, ShiftReport& answer);

// 13h, the closing report's TLV (1209 for format 1.0, 1021, 1203; with format 1.2 in use the
// flag bytes 2112 and 2113 of the ShiftFlagStore, each when not 0), 14h. The bytes are read
// before the first command and kept in the driver state; only after 14h succeeds are the bits
// that were sent cleared in the store, so a failed close or a bit the exchange thread adds
// meanwhile is not lost.
ResultCode BTD_CloseShift(OperationDriver& driver, const ShiftParams& params, ShiftReport& answer);

// 10h, 18h, TLV, 19h; the answer is the report's number, sign and the unsent documents.
ResultCode BTD_FormCurrStatus(OperationDriver& driver, const DriveDateTime& date_time,
                              CurrStatusReport& answer);

}  // namespace fnstand

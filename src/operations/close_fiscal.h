// Closing the fiscal mode: the drive's closing report, after which it forms no new documents
// and only what is still unsent may go to the OFD.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "commands/answers.h"
#include "operations/driver.h"

namespace fnstand {

struct CloseFiscalParams {
  static constexpr std::size_t kCashierMax = 64;
  static constexpr std::size_t kInnSize = 12;
  static constexpr std::size_t kTextMax = 256;
  static constexpr std::size_t kRnmMax = 20;

  char cashier[kCashierMax + 1] = {};   // tag 1021, cp1251
  char cashier_inn[kInnSize + 1] = {};  // tag 1203: 12 characters padded with spaces, or empty
  char address[kTextMax + 1] = {};      // tag 1009
  char place[kTextMax + 1] = {};        // tag 1187
  DriveDateTime date_time;              // the window's clock
  char rnm[kRnmMax + 1] = {};           // the registration number the drive checks at 05h
};

// 10h, 04h, the report's TLV (1209 = 2 and 1038 the shift number with format 1.0 in use; 1048
// the user name of the registration in force; 1021, 1203, 1009, 1187), 05h. With the pre-check
// switch on, every document must have reached the OFD first (482) unless the registration is
// autonomous.
ResultCode BTD_CloseActiv(OperationDriver& driver, const CloseFiscalParams& params, DocumentSign& answer);

}  // namespace fnstand

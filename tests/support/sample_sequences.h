// The documents most tests on a virtual drive begin with, formed by the register's sequences with
// the sample contents of commands/drive_support.h: the registration (A2h, format 1.2) at 9:00, the
// shift opening at 9:05, and the closing of a receipt paid in cash at 10:05.
#pragma once

#include <cstdint>

#include "commands/drive_support.h"
#include "commands/sequences.h"

namespace fnstand::testing {

inline ResultCode register_sample_drive(DocumentContext& ctx) {
  DocumentSign sign;
  return RegisterFiscalA2(
      ctx, 0, 4, registration_end(today_at(9, 0)), [](TlvWriter& w) { return registration_tlv(w, 4); }, sign);
}

inline ResultCode open_sample_shift(DocumentContext& ctx) {
  ShiftReport shift;
  return OpenShift(ctx, today_at(9, 5), shift_open_tlv, shift);
}

// An income receipt (operation 1) of `total` kopecks, all of it in cash.
inline ResultCode close_cash_receipt(DocumentContext& ctx, ReceiptDocument& receipt, std::uint64_t total,
                                     ReceiptReport& report) {
  return CloseReceipt(
      ctx, receipt, [total](TlvWriter& w) { return receipt_closing_tlv(w, total); }, today_at(10, 5), 1,
      total, report);
}

}  // namespace fnstand::testing

// The text of the QR code every receipt carries under its tape, from the receipt's own tags, so
// a buyer's phone can look the receipt up at the tax service:
// t=YYYYMMDDTHHMM&s=RUBLES.KOPECKS&fn=<drive>&i=<document>&fp=<fiscal sign>&n=<operation>.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tlv/tlv.h"

namespace fnstand {

struct ReceiptQr {
  FnDateTime date;                    // 1012
  std::uint64_t total = 0;            // 1020, kopecks
  std::string_view fn;                // 1041, trailing spaces are not part of the number
  std::uint32_t document_number = 0;  // 1040
  std::uint32_t fiscal_sign = 0;      // 1077 as printed: its last four bytes, big-endian
  std::uint8_t operation = 0;         // 1054
};

// The payload (ASCII). The fiscal sign is the number without the tape's zero padding.
std::string receipt_qr_payload(const ReceiptQr& qr);

}  // namespace fnstand

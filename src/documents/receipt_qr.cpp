#include "documents/receipt_qr.h"

#include <cstdio>

namespace fnstand {

std::string receipt_qr_payload(const ReceiptQr& qr) {
  std::string_view fn = qr.fn;
  while (!fn.empty() && (fn.back() == ' ' || fn.back() == '\0')) fn.remove_suffix(1);
  char head[64];
  std::snprintf(head, sizeof head, "t=%04u%02u%02uT%02u%02u&s=%llu.%02u&fn=", unsigned{qr.date.year},
                unsigned{qr.date.month}, unsigned{qr.date.day}, unsigned{qr.date.hour},
                unsigned{qr.date.minute}, static_cast<unsigned long long>(qr.total / 100),
                static_cast<unsigned>(qr.total % 100));
  char tail[64];
  std::snprintf(tail, sizeof tail, "&i=%u&fp=%u&n=%u", static_cast<unsigned>(qr.document_number),
                static_cast<unsigned>(qr.fiscal_sign), unsigned{qr.operation});
  std::string out(head);
  out.append(fn);
  out.append(tail);
  return out;
}

}  // namespace fnstand

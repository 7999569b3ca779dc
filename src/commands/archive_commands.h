// Reading the drive's archive: documents by number in the compact layouts (40h, 50h) and as
// TLV (45h/46h), the operator's confirmation (41h), the registration totals (43h) and the
// registration parameters (44h, 47h). One FnCommand each; out-parameters are written only on
// success, and every fixed layout is checked against the answer length before a field is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "link/drive_link.h"

namespace fnstand {

// Largest compact document of 40h and of 50h, and largest TLV block of 44h/46h/47h.
inline constexpr std::size_t kReqDocMax = 66;
inline constexpr std::size_t kReqDocExMax = 1024;
inline constexpr std::size_t kTlvBlockMax = 1024;

// Attempts of the retried compact reads and the pause after each failed one.
inline constexpr int kArchiveReadAttempts = 5;
inline constexpr std::uint32_t kArchiveRetryPauseMs = 1000;

// 40h, one attempt (the document-type probes): at most min(capacity, 66) bytes, at least the
// type byte; a longer answer is 451, a missing document 345.
ResultCode ReqDoc(DriveLink& link, std::uint32_t number, std::uint8_t* out, std::size_t capacity,
                  std::size_t& length);
// 40h, length variant: up to 5 attempts with a 1000 ms pause after each failure; the last
// failure is returned (a missing document: 344).
ResultCode ReqDocRetried(DriveLink& link, std::uint32_t number, std::uint8_t* out, std::size_t capacity,
                         std::size_t& length);
// 50h: the extended compact layout, at most min(capacity, 1024) bytes, retried as above.
ResultCode ReqDocEx(DriveLink& link, std::uint32_t number, std::uint8_t* out, std::size_t capacity,
                    std::size_t& length);

// 41h, 27 bytes: the OFD's receipt kept for a document.
struct OfdAnswer {
  static constexpr std::size_t kSize = 27;
  DriveDateTime date_time;
  std::uint32_t document_number = 0;
  std::uint8_t operator_sign[18] = {};
};
ResultCode decode(const std::uint8_t* p, std::size_t n, OfdAnswer& out);
ResultCode GetReqOFD_Answer(DriveLink& link, std::uint32_t number, OfdAnswer& out);

// 43h: the totals of a registration, in the layout its answer length selects.
enum class RegTotalsLayout : std::uint8_t {
  Current47,  // current registration, format up to 1.05
  Current60,  // current registration, 1.1 and later
  Number48,   // registration N, up to 1.05
  Number64,   // registration N, 1.1 and later
};
struct RegTotals {
  RegTotalsLayout layout = RegTotalsLayout::Current47;
  DriveDateTime date_time;
  char inn[13] = {};
  char reg_number[21] = {};
  std::uint8_t taxation = 0;
  std::uint8_t work_mode = 0;
  std::uint8_t extra_mode = 0;    // 60 and 64
  char ofd_inn[13] = {};          // 60 and 64
  std::uint8_t reason = 0;        // 48: byte 39
  std::uint32_t reason_code = 0;  // 64
  std::uint32_t document_number = 0;
  std::uint32_t fiscal_sign = 0;
};
// Current layouts (47 or 60 bytes) when `by_number` is false, else 48 or 64; any other length
// is 451.
ResultCode decode_reg_totals(const std::uint8_t* p, std::size_t n, bool by_number, RegTotals& out);
ResultCode GetFiskCurrTotal(DriveLink& link, RegTotals& out);                         // 43h
ResultCode GetFiskTotal(DriveLink& link, std::uint8_t registration, RegTotals& out);  // 43h(N)

// 44h, one parameter: `out` holds capacity + 1 bytes and gets the value cut to `capacity`,
// converted from cp866, and a terminator; `length` is the number of value bytes written. A tag
// the drive does not hold is success with length 0; an answer for another tag or of a wrong
// length is 301. The element is traced to `trace`.
ResultCode FiskCurrParam(DriveLink& link, TextOut& trace, std::uint16_t tag, char* out, std::size_t capacity,
                         std::size_t& length);
ResultCode GetFiskParam(DriveLink& link, TextOut& trace, std::uint8_t registration, std::uint16_t tag,
                        char* out, std::size_t capacity, std::size_t& length);
// 44h(N, FFFFh): starts reading the whole report of registration N with 47h; 345 when the
// drive has no such registration.
ResultCode GetFiskParamRootTLV(DriveLink& link, std::uint8_t registration);
// 47h: the next element of the registration report, at most min(capacity, 1024) bytes, traced
// to `trace`; 344 after the last one.
ResultCode GetFiskParamNextTLV(DriveLink& link, TextOut& trace, std::uint8_t* out, std::size_t capacity,
                               std::size_t& length);

// 45h, 4 bytes: starts reading document `number` with 46h.
struct DocRoot {
  static constexpr std::size_t kSize = 4;
  std::uint16_t type = 0;
  std::uint16_t length = 0;
};
ResultCode decode(const std::uint8_t* p, std::size_t n, DocRoot& out);
// 345 when the drive has no such document. `raw` (may be null) gets the 4 answer bytes.
ResultCode GetReqDocRootTLV(DriveLink& link, std::uint32_t number, DocRoot& out, std::uint8_t* raw = nullptr);
// 46h: the document's next element, at most min(capacity, 1024) bytes, traced to `trace`.
ResultCode GetReqDocNextTLV(DriveLink& link, TextOut& trace, std::uint8_t* out, std::size_t capacity,
                            std::size_t& length);

}  // namespace fnstand

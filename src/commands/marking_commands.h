// The marking-code commands of the drive (B0h-B3h, B5h, B6h) and the key update through the OKP
// (D0h, D1h). One FnCommand each; B1h, B5h, B6h, D0h and D1h log their elapsed time after the
// exchange, also when it fails. Answer fields are written only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/byte_cursor.h"
#include "link/drive_link.h"

namespace fnstand {

// B0h, 8 bytes.
struct CmStatus {
  static constexpr std::size_t kSize = 8;
  std::uint8_t check_state = 0;  // 0 table full, 1 no code, 2 code checked, 3 request formed, 4 answer taken
  std::uint8_t notification_state = 0;  // 0 not formed, 1 formation begun, 2 blocked
  std::uint8_t permissions = 0;         // bit 0 upward: B1h, B2h, B3h, B5h, B6h, B7h 1, 2, 3
  std::uint8_t saved_results = 0;
  std::uint8_t codes_in_notification = 0;
  std::uint8_t storage_warning = 0;  // 0 below 50 %, ... 4 full
  std::uint16_t notifications = 0;   // in the queue
};

// B1h, 2 bytes.
struct CmVerifyResult {
  static constexpr std::size_t kSize = 2;
  std::uint8_t result = 0;  // bit 0 checked by the drive, bit 1 valid
  std::uint8_t reason = 0;  // when not checked: 1 type not checked, 2 no key, 3 AI 91/92, 4 internal
  bool checked() const { return result & 0x01; }
  bool valid() const { return result & 0x02; }
};

// Where the GS1 identifiers 91 and 92 start in a code of types 2 and 4.
struct CmOffsets {
  std::uint8_t ai91 = 0;
  std::uint8_t ai92 = 0;
};

inline constexpr std::size_t kMarkingCodeMax = 255;  // one length byte
inline constexpr std::size_t kIsmRequestTlvMax = 1019;
inline constexpr std::size_t kServerPacketMax = 1024;  // B5h, B6h, D0h answers

// B5h request: the 5 header bytes (the register's date-time) and the request TLV.
struct IsmRequestData {
  DriveDateTime at;
  const std::uint8_t* tlv = nullptr;
  std::size_t tlv_size = 0;  // at most kIsmRequestTlvMax
};

ResultCode CM_Get_Status(DriveLink& link, CmStatus& out);  // B0h
// B1h: code type, length and code, and for `offsets` the two offset bytes after it. An empty code
// or one longer than 255 bytes is 475, nothing sent.
ResultCode CM_Load_Verify(DriveLink& link, std::uint8_t type, std::string_view code, const CmOffsets* offsets,
                          CmVerifyResult& out);
// B2h: accepted, the drive answers the tag 2106 byte into `result` (which may be null); rejected,
// it answers nothing.
ResultCode CM_SaveInTab(DriveLink& link, bool accept, std::uint8_t* result);
ResultCode CM_ClearTab(DriveLink& link);  // B3h
// B5h: with `request` the drive forms the request for the ISM, without it gives the last one
// again; the packet goes to `packet` (up to 1024 bytes). The request TLV is logged first between
// rules, its dump to `trace`. A TLV above 1019 bytes is 475, nothing sent.
ResultCode ReqSendToISM(DriveLink& link, TextOut& trace, const IsmRequestData* request, std::uint8_t* packet,
                        std::size_t capacity, std::size_t& length);
// B6h: the ISM answer as received; the drive's answer is the tag 2106 byte and TLV (never empty:
// 451). On success the log gets "\n", a rule, "TLV ответа на запрос\n", a rule, and `trace` the
// dump of the TLV after the first byte.
ResultCode ReqAckFromISM(DriveLink& link, TextOut& trace, const std::uint8_t* body, std::size_t count,
                         std::uint8_t* answer, std::size_t capacity, std::size_t& length);
// D0h: the request packet for the OKP (up to 1024 bytes).
ResultCode ReqSendToOKL(DriveLink& link, const DriveDateTime& at, std::uint8_t* packet, std::size_t capacity,
                        std::size_t& length);
// D1h: the OKP answer as received; 458 when the drive wants another request/answer round.
ResultCode ReqAckFromOKL(DriveLink& link, const std::uint8_t* body, std::size_t count);

ResultCode decode(const std::uint8_t* p, std::size_t n, CmStatus& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, CmVerifyResult& out);

}  // namespace fnstand

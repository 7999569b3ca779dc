// The document-forming commands: begin commands, the document data 07h and B7h, the cancel
// 06h and the end commands with their answers. Each is one FnCommand; the sequences that
// combine them are in commands/sequences.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "commands/answers.h"
#include "link/drive_link.h"

namespace fnstand {

// Registration report kinds of 02h/A2h.
enum class ReportKind : std::uint8_t {
  Registration = 0,
  ReregistrationNewDrive = 1,  // re-registration with drive replacement
  Reregistration = 2,
};
inline bool valid_report_kind(std::uint8_t kind) {
  return kind <= 2;
}

// Fields of the end of a registration report. Texts are taken as entered and padded on the
// right with spaces to their widths (INN 12, registration number 20).
struct RegistrationEnd {
  DriveDateTime date_time;
  std::string_view inn;
  std::string_view reg_number;
  std::uint8_t taxation = 0;
  std::uint8_t work_mode = 0;
  std::uint8_t reason = 0;      // 03h, kind 2 only
  std::uint8_t extra_mode = 0;  // A3h
  std::string_view ofd_inn;     // A3h
  std::uint32_t reasons = 0;    // A3h, kinds 1 and 2
};

inline constexpr std::size_t kSendDocMax = 1024;  // 07h block
inline constexpr std::size_t kCmSendMax = 1023;   // B7h block after the parameter byte

// Report kind above 2: 300, nothing sent.
ResultCode StartOpenFisk(DriveLink& link, std::uint8_t kind);  // 02h
ResultCode EndOpenFisk(DriveLink& link, std::uint8_t kind, const RegistrationEnd& end,
                       DocumentSign& out);  // 03h
// The FFD version code follows the kind only when it is 4 (format 1.2).
ResultCode StartOpenFiskA2(DriveLink& link, std::uint8_t kind, std::uint8_t ffd);  // A2h
ResultCode EndOpenFiskA3(DriveLink& link, std::uint8_t kind, const RegistrationEnd& end,
                         DocumentSign& out);  // A3h
ResultCode StartCloseFisk(DriveLink& link);   // 04h
ResultCode EndCloseFisk(DriveLink& link, const DriveDateTime& at, std::string_view reg_number,
                        DocumentSign& out);  // 05h
ResultCode TermenateDoc(DriveLink& link);    // 06h, quiet
// 1 to 1024 bytes; other counts are 475 and nothing is sent.
ResultCode SendDoc(DriveLink& link, const std::uint8_t* bytes, std::size_t count);  // 07h
ResultCode StartOpenShift(DriveLink& link, const DriveDateTime& at);                // 11h
ResultCode EndOpenShift(DriveLink& link, ShiftReport& out);                         // 12h
ResultCode StartCloseShift(DriveLink& link, const DriveDateTime& at);               // 13h
ResultCode EndCloseShift(DriveLink& link, ShiftReport& out);                        // 14h
ResultCode StartFormTicket(DriveLink& link, const DriveDateTime& at);               // 15h
// Operation type 1 income, 2 income return, 3 expense, 4 expense return; total in kopecks
// (5 bytes on the wire: a total above 2^40 - 1 is 475).
ResultCode EndFormTicket(DriveLink& link, const DriveDateTime& at, std::uint8_t operation,
                         std::uint64_t total, ReceiptReport& out);       // 16h
ResultCode OpenCorrectTicket(DriveLink& link, const DriveDateTime& at);  // 17h
ResultCode FormCurrStatus(DriveLink& link, const DriveDateTime& at);     // 18h
ResultCode EndCurrStatus(DriveLink& link, CurrStatusReport& out);        // 19h
// Parameter byte and a block of 1 to 1023 bytes; other sizes are 475, nothing sent.
ResultCode CM_Send(DriveLink& link, std::uint8_t parameter, const std::uint8_t* block,
                   std::size_t count);  // B7h

}  // namespace fnstand

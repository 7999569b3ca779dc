// The drive's side of the "Маркировка" tab, independent of any toolkit: what each step sends to
// the drive, the log lines it writes, and the box it asks the front end to show. The window and
// fnstand-cli press run the same functions, so both log the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/marking_commands.h"
#include "link/drive_link.h"
#include "marking/marking_code.h"

namespace fnstand {

enum class MarkingIcon : std::uint8_t { Information, Warning, Error };

// A box a step asks for after its lines; none when `text` is empty.
struct MarkingBox {
  std::string_view title;
  std::string_view text;
  MarkingIcon icon = MarkingIcon::Information;
  bool shown() const { return !text.empty(); }
};

// Step 1: B1h with the code type chosen on the tab (the offsets only for types 2 and 4) and the
// lines of the drive's verdict. A code longer than 255 bytes is 490, nothing sent.
ResultCode verifyInDrive(DriveLink& link, std::string_view code, const MarkingCodeInfo& info,
                         std::uint8_t codeType, MarkingBox& box);
void printVerifyLines(TextOut& log, const CmVerifyResult& v, MarkingBox& box);

// B0h and its lines.
ResultCode markingStatus(DriveLink& link);
void printMarkingStatusLines(TextOut& log, const CmStatus& s);

// Step 2's check before anything is sent, when format warnings are on: a measured item (a
// measure other than "шт." or a fractional one) wants planned status 2 or 4, an item by the piece
// 1 or 3. The error box to show, or none.
MarkingBox plannedStatusProblem(bool measured, std::uint8_t plannedStatus);
// The box of an ISM answer by its tag 2106 byte.
MarkingBox ismVerdictBox(std::uint8_t tag2106);

// Step 3: B2h with 1; the tag 2106 byte goes to `accepted` and its lines to the log.
ResultCode acceptCode(DriveLink& link, std::uint8_t& accepted);
void printAcceptLines(TextOut& log, std::uint8_t tag2106);
ResultCode rejectCode(DriveLink& link);      // B2h with 0
ResultCode clearCodeTable(DriveLink& link);  // B3h

}  // namespace fnstand

// The log output of the query buttons of the "Команды" page, independent of any toolkit: the
// window and fnstand-cli call the same functions, so both print the same lines.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/answers.h"
#include "link/drive_link.h"

namespace fnstand {

// The lines of one answer, as the button writes them after its empty line.
void PrintStatusLines(TextOut& log, const FnStatus& s);                                  // 30h
void PrintVersionLines(TextOut& log, const FnVersion& v);                                // 33h
void PrintFactoryLines(TextOut& log, const char* factory);                               // 31h
void PrintValidTimeLines(TextOut& log, const ValidTime& v);                              // 32h
void PrintShiftLines(TextOut& log, const ShiftState& s);                                 // 10h
void PrintFreeMemoryLines(TextOut& log, std::uint32_t documents, std::uint32_t kbytes);  // 3Dh
void PrintKeyValidLines(TextOut& log, std::uint16_t days);                               // 3Bh
void PrintFfdFormatLines(TextOut& log, const FfdFormat& f);                              // 3Ah
void PrintMsgStatusLines(TextOut& log, const MsgStatus& m);                              // 20h
void PrintRegParamLines(TextOut& log, const CurrRegParam& p);                            // 7Eh
void PrintLastShiftLines(TextOut& log, const LastShift& s);                              // 7Bh
void PrintLastDocLines(TextOut& log, const DocumentSign& d);                             // 7Ah
void PrintNotifStatusLines(TextOut& log, const NotifStatus& n);                          // BAh
void PrintDriveTimeLines(TextOut& log, std::uint32_t seconds);                           // 66h
void PrintOkpUrlLines(TextOut& log, const char* url);                                    // D7h
// The two queries without a button of their own (fnstand-cli shows them too).
void PrintVersionReleaseLines(TextOut& log, const char* text);  // 3Fh
void PrintVersionModLines(TextOut& log, const VersionMod& v);   // 6Ch

// What some buttons take from the window.
struct QueryButtonInput {
  DriveDateTime key_valid_at;  // 3Bh: the window's date and time fields
  bool release_cp866 = false;  // 3Fh: convert the text from cp866 (format 1.2 drives)
};

// The report after the action (the operation driver's error report in the window).
using ErrorReportFn = std::function<void(ResultCode)>;

struct QueryAnswers;

// When a button reports: after its lines (most), before them (20h), or only on failure (66h).
enum class QueryReport : std::uint8_t { AfterLines, BeforeLines, OnFailure };

// One query button: the query into its member of the answers, and the lines of that member.
struct QueryButton {
  std::uint8_t code = 0;
  ResultCode (*query)(DriveLink& link, const QueryButtonInput& input, QueryAnswers& answers) = nullptr;
  void (*lines)(TextOut& log, const QueryAnswers& answers) = nullptr;
  QueryReport report = QueryReport::AfterLines;
  // The query is quiet, but the button records its failure so the report can show why (3Ah, BAh).
  bool forced_recording = false;
};

// Every query button, by code; the window's "Команды" buttons and fnstand-cli query run these.
std::span<const QueryButton> QueryButtons();
const QueryButton* FindQueryButton(std::uint8_t code);
// True for the codes RunQueryButton knows.
bool IsQueryButton(std::uint8_t code);
// The codes of the table as "10h 20h ...", for a usage text.
std::string QueryButtonCodes();

// Runs the button of a query code: the query, an empty line and its lines on success, and the
// report when its row says. An unknown code: 300.
ResultCode RunQueryButton(DriveLink& link, TextOut& log, std::uint8_t code, const QueryButtonInput& input,
                          const ErrorReportFn& report);

}  // namespace fnstand

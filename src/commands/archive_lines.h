// The log output of the archive buttons of the "Команды" page (43h totals, 45h/46h document
// reads), shared by the window and fnstand-cli.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "base/text_out.h"
#include "commands/archive_commands.h"
#include "link/drive_link.h"

namespace fnstand {

// One line per field of the registration totals, values aligned at the column of the layout
// (21, 33, 22 or 37).
void PrintRegTotalsLines(TextOut& log, const RegTotals& t);

using ArchiveReportFn = std::function<void(ResultCode)>;

// "43h - Запрос итогов регистрации ФН" (registration 0: the current one) and "43h - Запрос
// итогов регистр/перерегистрации" (1-100): on success "\n" and the lines, then the report.
ResultCode RunRegTotalsButton(DriveLink& link, TextOut& log, std::uint8_t registration,
                              const ArchiveReportFn& report);
// "45h - Запрос ФД": starts the read of document `number`; then the report.
ResultCode RunDocRootButton(DriveLink& link, std::uint32_t number, DocRoot& root,
                            const ArchiveReportFn& report);
// "46h - Чтение TLV ": one block of up to 1024 bytes traced to `log`; then the report.
ResultCode RunDocNextButton(DriveLink& link, TextOut& log, const ArchiveReportFn& report);

}  // namespace fnstand

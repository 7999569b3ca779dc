// The non-fiscal shift reports: computed from the receipts the drive keeps and printed on the
// tape. The short report counts the current shift's compact documents; the others read the
// receipts of a range of shifts (one shift, shift by shift, or one summary) as TLV, in passes of
// fixed memory (documents/shift_totals.h). Each runs as a worker job: the stop flag is looked at
// between documents, the bar follows the documents of the range, and the drive mutex is held
// from the first command of a shift's walk to its last, so the exchange thread works between
// shifts but never inside a document.
#pragma once

#include <string_view>

#include "base/result.h"
#include "documents/registration.h"
#include "operations/archive_reading.h"

namespace fnstand {

// Who the report is for: the current registration's texts and the drive's factory number.
struct ReportIdentity {
  RegParams params;
  char factory[17] = {};
};

// "Текущий сменный отчёт": the current shift's receipts and corrections counted from the
// compact documents (40h), from the last document down to the shift's opening.
ResultCode print_current_shift_report(ArchiveContext& ctx, const ReportIdentity& id,
                                      const FnDateTime& report_time, const JobProgress& job = {});

enum class ShiftReportKind {
  Full,            // "Полный сменный отчёт"
  Cashiers,        // "Полный сменный по кассирам"
  Goods,           // "Сменный по товарам"
  GoodsByCashier,  // "Сменный по товарам и кассирам"
};

// The report over the shifts the inputs name, after the shift search (the first fifth of the
// bar). A shift that is not in the archive appends "СМЕНА НЕ НАЙДЕНА!" and is 0.
ResultCode print_shift_report(ArchiveContext& ctx, ShiftReportKind kind, const ReportIdentity& id,
                              const ShiftSearchInput& input, const JobProgress& job = {});

}  // namespace fnstand

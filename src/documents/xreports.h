// X-reports: the drive's running counters printed on the tape without forming a fiscal
// document. The counters come through XReportSource, so the reports know nothing of the drive
// commands; the operation layer answers it with 36h-39h.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "documents/print_blocks.h"
#include "documents/print_context.h"

namespace fnstand {

// Counter sets of the drive.
enum class CounterSet : std::uint8_t { Shift = 0, Drive = 1 };

class XReportSource {
 public:
  virtual ~XReportSource() = default;
  // Full counters of a set (36h); `shift` gets the shift number the drive reports with them.
  virtual ResultCode full(CounterSet set, Counters& out, std::uint32_t& shift) = 0;
  // Document counts of a set (37h): only the counts are filled.
  virtual ResultCode counts(CounterSet set, Counters& out, std::uint32_t& shift) = 0;
  // One operation type 1-4 of a set (38h).
  virtual ResultCode operation(CounterSet set, std::uint8_t operation, OperationCounters& out,
                               CorrectionCounters::Operation& correction) = 0;
  // Documents the OFD has not confirmed (39h).
  virtual ResultCode unsent(CorrectionCounters& out) = 0;
};

// Each report prints between one begin and one end of the context, also when a query fails;
// the first failure ends it and is returned (what was printed before it stays). `bso` is the
// BSO work mode of the registration in force: the count labels then read "БСО".
ResultCode print_full_xreport(PrintContext& ctx, XReportSource& source, bool bso);
ResultCode print_short_xreport(PrintContext& ctx, XReportSource& source, bool bso);
// Operation type 1-4 («приход» .. «возврат расхода»); 0 or above 4 is 451 before any query.
ResultCode print_operation_xreport(PrintContext& ctx, XReportSource& source, std::uint8_t operation,
                                   bool bso);
ResultCode print_unsent_report(PrintContext& ctx, XReportSource& source, bool bso);

}  // namespace fnstand

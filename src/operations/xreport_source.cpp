// The X-reports' counters from the drive: 36h-39h answers turned into the printouts' records.
#include "commands/counters.h"
#include "documents/xreports.h"
#include "operations/archive_reading.h"

namespace fnstand {

namespace {

// The drive lists the VAT sums as 20 %, 10 %, 0 %, without VAT, 20/120, 10/110; the record
// keeps them in print order (without VAT, 0 %, 10 %, 10/110, 20 %, 20/120).
constexpr unsigned kVatPlace[6] = {4, 2, 1, 0, 5, 3};

// Shared by full() and operation(), so both reports get the same VAT order. The drive's first sum,
// 20 %, lands in o.vat[4], and its fourth, without VAT, in o.vat[0].
OperationCounters operation_of(const DriveOperationBlock& b) {
  OperationCounters o;
  o.count = b.count;
  o.cash = b.cash;
  o.electronic = b.electronic;
  o.prepayment = b.prepayment;
  o.postpayment = b.postpayment;
  o.other = b.other;
  o.total = b.total;
  for (unsigned i = 0; i < 6; ++i) o.vat[kVatPlace[i]] = b.vat[i];
  return o;
}

// Adapts the drive's counter commands to the interface the report printers read from. Each method
// queries first and touches its outputs only on success, so a failed command leaves the caller's
// records as they were. The link is held by reference and must outlive the object.
class DriveCounters final : public XReportSource {
 public:
  explicit DriveCounters(DriveLink& link) : link_(link) {}

  ResultCode full(CounterSet set, Counters& out, std::uint32_t& shift) override {
    FullCounters c;
    // The CounterSet value is sent as its number, so the enumerators must keep the values the
    // command expects.
    const ResultCode r = GetReqFullCnt(link_, static_cast<std::uint8_t>(set), c);
    if (r != rc::Ok) return r;
    out = Counters();
    shift = c.shift_number;
    out.receipts = c.receipts;
    for (unsigned i = 0; i < 4; ++i) {
      out.operation[i] = operation_of(c.operation[i]);
      out.correction.operation[i] = {c.correction[i].count, c.correction[i].total};
    }
    out.correction.count = c.corrections;
    return rc::Ok;
  }

  ResultCode counts(CounterSet set, Counters& out, std::uint32_t& shift) override {
    DocumentCounts c;
    const ResultCode r = GetReqNumCnt(link_, static_cast<std::uint8_t>(set), c);
    if (r != rc::Ok) return r;
    // The reset matters here: this answer has counts but no sums, and without it sums from an
    // earlier full() on the same record would remain.
    out = Counters();
    shift = c.shift_number;
    out.receipts = c.receipts;
    for (unsigned i = 0; i < 4; ++i) {
      out.operation[i].count = c.operation[i];
      out.correction.operation[i].count = c.correction[i];
    }
    out.correction.count = c.corrections;
    return rc::Ok;
  }

  // Fills one operation and its corrections. Unlike full() and counts(), it hands back no shift
  // number.
  ResultCode operation(CounterSet set, std::uint8_t operation, OperationCounters& out,
                       CorrectionCounters::Operation& correction) override {
    OperationCounters86 c;
    const ResultCode r = GetReqOperCnt(link_, static_cast<std::uint8_t>(set), operation, c);
    if (r != rc::Ok) return r;
    out = operation_of(c.operation);
    correction = {c.correction.count, c.correction.total};
    return rc::Ok;
  }

  ResultCode unsent(CorrectionCounters& out) override {
    UnsentCounters c;
    const ResultCode r = GetReqUnsentCnt(link_, c);
    if (r != rc::Ok) return r;
    out = CorrectionCounters();
    // The total is the answer's document count; the per-operation counts and sums are copied
    // beside it, not added up.
    out.count = c.documents;
    for (unsigned i = 0; i < 4; ++i) out.operation[i] = {c.operation[i].count, c.operation[i].total};
    return rc::Ok;
  }

 private:
  DriveLink& link_;
};

}  // namespace

// The source lives on the stack for one report, and the printer chosen below calls it for the
// counters it needs. `operation` matters only for XReportKind::Operation.
ResultCode print_xreport(ArchiveContext& ctx, XReportKind kind, std::uint8_t operation, bool bso) {
  DriveCounters source(ctx.link);
  switch (kind) {
    case XReportKind::Full:
      return print_full_xreport(ctx.print, source, bso);
    case XReportKind::Short:
      return print_short_xreport(ctx.print, source, bso);
    case XReportKind::Operation:
      return print_operation_xreport(ctx.print, source, operation, bso);
    case XReportKind::Unsent:
      return print_unsent_report(ctx.print, source, bso);
  }
  // Reached by a kind value outside the four cases; nothing is printed.
  return rc::BadArgument;
}

}  // namespace fnstand

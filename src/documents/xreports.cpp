/*
 * Reads counters from an XReportSource and prints them section by section, with no fiscal document
 * involved. Full and short reports share one loop over the shift and drive sets and differ only in
 * the query they pass in; the operation report has its own loop, and the unsent report makes a
 * single query. Each body runs inside a begin/end pair of the print context.
 */
#include "documents/xreports.h"

namespace fnstand {

namespace {

// Any value other than Shift is taken as Drive.
CountersKind kind_of(CounterSet set) {
  return set == CounterSet::Shift ? CountersKind::Shift : CountersKind::Drive;
}

// One begin/end bracket around a report body; the body's failure wins over the end's.
template <typename Body>
ResultCode bracketed(PrintContext& ctx, Body body) {
  // If begin fails, neither the body nor end runs.
  if (const ResultCode r = ctx.begin(); r != rc::Ok) return r;
  const ResultCode r = body();
  const ResultCode e = ctx.end();
  return r != rc::Ok ? r : e;
}

// `query` picks the source method; its shift number goes on to the section by pointer.
template <typename Query>
ResultCode both_sets(PrintContext& ctx, XReportSource& source, bool bso, Query query) {
  return bracketed(ctx, [&] {
    for (CounterSet set : {CounterSet::Shift, CounterSet::Drive}) {
      Counters counters;
      std::uint32_t shift = 0;
      // This leaves only the lambda, so bracketed() still calls end().
      if (const ResultCode r = query(source, set, counters, shift); r != rc::Ok) return r;
      print_counters_section(ctx, kind_of(set), counters, bso, &shift);
    }
    return rc::Ok;
  });
}

}  // namespace

ResultCode print_full_xreport(PrintContext& ctx, XReportSource& source, bool bso) {
  return both_sets(ctx, source, bso, [](XReportSource& s, CounterSet set, Counters& c, std::uint32_t& shift) {
    return s.full(set, c, shift);
  });
}

ResultCode print_short_xreport(PrintContext& ctx, XReportSource& source, bool bso) {
  return both_sets(ctx, source, bso, [](XReportSource& s, CounterSet set, Counters& c, std::uint32_t& shift) {
    return s.counts(set, c, shift);
  });
}

ResultCode print_operation_xreport(PrintContext& ctx, XReportSource& source, std::uint8_t operation,
                                   bool bso) {
  if (operation == 0 || operation > 4) return rc::FrameFormat;
  return bracketed(ctx, [&] {
    for (CounterSet set : {CounterSet::Shift, CounterSet::Drive}) {
      OperationCounters counters;
      CorrectionCounters::Operation correction;
      if (const ResultCode r = source.operation(set, operation, counters, correction); r != rc::Ok) return r;
      print_counters_title(ctx, kind_of(set));
      // Operation types count from 1 but the printer takes an index from 0, so type 4 becomes 3;
      // the check above keeps the subtraction from wrapping.
      print_operation_counters(ctx, counters, operation - 1u, bso);
    }
    return rc::Ok;
  });
}

ResultCode print_unsent_report(PrintContext& ctx, XReportSource& source, bool bso) {
  return bracketed(ctx, [&] {
    CorrectionCounters counters;
    if (const ResultCode r = source.unsent(counters); r != rc::Ok) return r;
    print_unsent_section(ctx, counters, bso);
    return rc::Ok;
  });
}

}  // namespace fnstand

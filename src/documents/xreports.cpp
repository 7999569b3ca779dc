#include "documents/xreports.h"

#include <string>

#include "base/cp1251.h"
#include "documents/print_tables.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

std::string label_of(const char* format, std::string_view name) {
  char text[128];
  const std::string arg(name);
  const std::size_t n = format_text(text, sizeof text, format, arg.c_str());
  return std::string(text, n);
}

void title(PrintContext& ctx, std::string_view text) {
  ctx.print_rule('~');
  ctx.print_text(Align::Centre, text);
  ctx.print_rule('~');
}

std::string_view set_title(CounterSet set) {
  return set == CounterSet::Shift ? "СЧЁТЧИКИ ИТОГОВ СМЕНЫ"_cpv : "СЧЁТЧИКИ ИТОГОВ ФН"_cpv;
}

// One begin/end bracket around a report body; the body's failure wins over the end's.
template <typename Body>
ResultCode bracketed(PrintContext& ctx, Body body) {
  if (const ResultCode r = ctx.begin(); r != rc::Ok) return r;
  const ResultCode r = body();
  const ResultCode e = ctx.end();
  return r != rc::Ok ? r : e;
}

template <typename Query>
ResultCode both_sets(PrintContext& ctx, XReportSource& source, bool bso, Query query) {
  return bracketed(ctx, [&] {
    for (CounterSet set : {CounterSet::Shift, CounterSet::Drive}) {
      Counters counters;
      std::uint32_t shift = 0;
      if (const ResultCode r = query(source, set, counters, shift); r != rc::Ok) return r;
      title(ctx, set_title(set));
      print_counters(ctx, counters, bso, &shift);
    }
    return rc::Ok;
  });
}

void print_operation(PrintContext& ctx, const OperationCounters& c, unsigned index, bool bso) {
  const std::string_view name = operation_short_name(index);
  ctx.print_count(label_of(bso ? "КОЛ.БСО %s"_cp : "КОЛ.ЧЕКОВ %s"_cp, name), c.count);
  if (c.count == 0) return;
  auto money = [&ctx](std::string_view label, std::uint64_t value) {
    if (value != 0) ctx.print_money(label, value);
  };
  money(label_of("СУММА %s НАЛИЧН."_cp, name), c.cash);
  money(label_of("СУММА %s БЕЗНАЛИЧ."_cp, name), c.electronic);
  money("СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ"_cpv, c.prepayment);
  money("СУММА ПОСЛЕДУЮЩИХ ОПЛАТ"_cpv, c.postpayment);
  money("СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ"_cpv, c.other);
  money(label_of("СУММА %s ВСЕГО"_cp, name), c.total);
  for (unsigned v = 0; v < 6; ++v) money(label_of(counter_vat_format(v), name), c.vat[v]);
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
      title(ctx, set_title(set));
      print_operation(ctx, counters, operation - 1u, bso);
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

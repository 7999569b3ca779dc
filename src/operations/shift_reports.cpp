/*
 * Prints non-fiscal shift reports from the documents in the drive's archive: full, by cashier, by
 * goods, by goods per cashier, and a brief one for the current shift. For the first four,
 * print_shift_report finds the document range, run_report splits it into groups, and a group
 * function walks each group's documents, gathers figures in shared tables and prints them. When a
 * table fills up, the group is walked again for the keys above the last one taken, so a larger
 * archive costs time and not memory. The current shift is instead scanned once, backwards to its
 * opening, from compact document forms alone.
 */
#include "operations/shift_reports.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "documents/print_blocks.h"
#include "documents/shift_totals.h"
#include "operations/archive_support.h"
#include "tlv/convert.h"

namespace fnstand {

using namespace archive_detail;

namespace {

constexpr std::uint8_t kShiftOpen = 2;
constexpr std::uint8_t kShiftClose = 5;
constexpr const char* kNoDocuments = "НЕТ ДОКУМЕНТОВ ДАННОЙ КАТЕГОРИИ ДЛЯ ОТЧЁТА"_cp;
constexpr const char* kClosingLine = "---------------------------\n";

// Corrections have types of their own, so a walk passes them by without counting or logging them;
// only the current shift scan takes both.
bool receipt_type(unsigned type) {
  return type == 3 || type == 4;
}
bool correction_type(unsigned type) {
  return type == 31 || type == 41;
}

// Least significant byte first: 2C 01 gives 1, then 1 * 256 + 44 = 300. n may be at most 8, the
// width of the result, and the caller checks that the bytes are there.
std::uint64_t le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// The date-time and shift number of a shift document's compact form (bytes 2-6 and 15-16).
struct ShiftMark {
  bool found = false;
  FnDateTime date;
  std::uint16_t shift = 0;
};
// The shift number in bytes 15-16 is the last thing read, so a full mark needs 17 bytes.
constexpr std::size_t kMarkSize = 17;

// A shorter reply gives a mark with found false; a heading then leaves out the opening date or
// shows the shift as open. The year byte counts from 2000, so 24 becomes 2024.
ShiftMark mark_of(const std::uint8_t* b, std::size_t n) {
  ShiftMark m;
  if (n < kMarkSize) return m;
  m.found = true;
  m.date = {static_cast<std::uint16_t>(2000 + b[2]), b[3], b[4], b[5], b[6]};
  m.shift = static_cast<std::uint16_t>(le(b + 15, 2));
  return m;
}

void log_skipped(ArchiveContext& ctx, std::uint32_t d, unsigned operation) {
  char line[96];
  format_text(line, sizeof line, "ФД %u пропущен: признак расчёта %u\n"_cp, d, operation);
  ctx.output.log().write(line);
}

// For receipts whose operation passed the check on the compact form but whose decoded totals
// cannot be counted, hence the taxation in the line as well.
void log_not_countable(ArchiveContext& ctx, std::uint32_t d, const ReceiptTotals& r) {
  char line[96];
  format_text(line, sizeof line, "ФД %u пропущен: признак расчёта %u, СНО %u\n"_cp, d, unsigned{r.operation},
              unsigned{r.taxation});
  ctx.output.log().write(line);
}

// One receipt read as TLV (45h, then 46h per element) into a decoder.
ResultCode read_receipt(ArchiveContext& ctx, std::uint32_t d,
                        const std::function<ResultCode(TlvReader&)>& decode) {
  DocRoot root;
  ResultCode r = GetReqDocRootTLV(ctx.link, d, root);
  // Nothing is decoded when the request fails or the length is zero. The second case returns Ok
  // and leaves the caller's totals or table as they were.
  if (r != rc::Ok || root.length == 0) return r;
  ElementSource source{&ctx, false, false, 0, 0, root.length, d};
  TlvReader reader;
  // Running out of elements already on opening counts as success. Both finish calls run after a
  // failed open or decode too, and take the result so far.
  r = reader.open(element_io(source, root.length));
  if (r == rc::Ok)
    r = decode(reader);
  else if (r == rc::TlvEnd || r == rc::TlvNoElement)
    r = rc::Ok;
  r = finish_document(reader, source, r);
  return finish_reader(reader, r);
}

// The shifts one printed group covers: one shift, or all of a summary.
struct Group {
  std::uint32_t first = 0;     // its first document
  std::uint32_t shifts = 1;    // close reports that end it
  std::uint32_t next = 0;      // result: the document after it
  std::uint32_t opened = 0;    // result: shift openings met
  std::uint32_t receipts = 0;  // result: receipts of operation 1-4 met
  ShiftMark open;              // the first opening met
  ShiftMark close;             // the last close met

  // A group past the last shift of the archive: nothing to print for it.
  bool past_the_shifts() const { return opened == 0 && receipts == 0; }
};

using ReceiptVisit = std::function<ResultCode(std::uint32_t d, unsigned operation)>;

// Where a report is: the range, the bar, the print context and the tables of one report.
class ReportRun {
 public:
  // Keeps references only, so the context, identity, search result and job must outlive the run.
  ReportRun(ArchiveContext& ctx, const ReportIdentity& id, const ShiftSearch& s, const JobProgress& job)
      : ctx(ctx), id(id), s(s), job(job), print(ctx.print) {}

  // Walks the group's documents: each receipt of operation 1-4 goes to `visit`, the shift marks
  // are kept. The drive mutex is held over each shift and given back after its close report.
  ResultCode walk(Group& g, const ReceiptVisit& visit);

  // The shift lines (shift by shift) or the summary lines, before a group's data.
  void heading(const Group& g, bool rule_after_shift_lines);
  void header(std::string_view title);
  ResultCode footer();
  void no_documents() { print.print_text(Align::Centre, kNoDocuments); }

  ResultCode read_totals(std::uint32_t d, ReceiptTotals& out) {
    return read_receipt(ctx, d, [&out](TlvReader& reader) { return decode_receipt_totals(reader, out); });
  }
  ResultCode read_goods(std::uint32_t d, GoodsTable& goods, unsigned operation) {
    return read_receipt(ctx, d, [&goods, operation](TlvReader& reader) {
      return decode_goods_items(reader, goods, operation);
    });
  }

  ArchiveContext& ctx;
  const ReportIdentity& id;
  const ShiftSearch& s;
  const JobProgress& job;
  PrintContext& print;

 private:
  void at(std::uint32_t d);
  // The highest percentage reported so far in the whole report, not in one group; -1 lets a first
  // value of 0 through.
  int shown_ = -1;
};

// The share is taken over the whole search range with d counted in: for documents 101-300,
// document 150 gives 50 * 100 / 200 = 25. An empty range returns before the subtraction could
// wrap.
void ReportRun::at(std::uint32_t d) {
  if (!job.progress || s.last_document < s.first_document) return;
  const std::uint64_t total = std::uint64_t{s.last_document} - s.first_document + 1;
  const int percent = static_cast<int>((std::uint64_t{d} - s.first_document + 1) * 100 / total);
  // A later pass walks the same documents again: the bar waits for it instead of going back.
  if (percent > shown_) {
    shown_ = percent;
    job.progress(percent);
  }
}

// Results are reset on entry, so a group can be walked again for another table pass. For one
// shift, documents 10 (opening), 11 and 12 (receipts) and 13 (close) give opened 1, receipts 2 and
// next 14. If the range ends before the close, next lies just past the range and close stays
// unfound. A stop, a drive error or an error from visit returns at once and leaves next unset.
ResultCode ReportRun::walk(Group& g, const ReceiptVisit& visit) {
  g.opened = 0;
  g.receipts = 0;
  g.open = ShiftMark();
  g.close = ShiftMark();
  std::uint32_t ended = 0;
  std::uint32_t d = g.first;
  bool archive_end = false;
  while (d <= s.last_document && ended < g.shifts && !archive_end) {
    // Taken anew for each shift, so other users of the link get a turn in between. visit runs with
    // it held and reads documents over the same link.
    DriveLock lock(ctx.link.mutex());
    while (d <= s.last_document) {
      if (job.stopped()) return kJobStopped;
      const std::uint32_t doc = d++;
      std::uint8_t b[kReqDocMax];
      std::size_t n = 0;
      const ResultCode r = ReqDoc(ctx.link, doc, b, sizeof b, n);
      if (r == rc::NoData) {
        // The end of the data is a success: next is then set past the range, which keeps
        // run_report from starting another group.
        archive_end = true;
        break;
      }
      if (r != rc::Ok) return r;
      const unsigned type = b[0];
      if (type == kShiftOpen) {
        ++g.opened;
        // In a summary the first opening is kept, while close is overwritten by each later close
        // report.
        if (!g.open.found) g.open = mark_of(b, n);
      } else if (receipt_type(type)) {
        // A reply too short to hold byte 15 gives operation 0, which goes through the same check.
        const unsigned operation = n > 15 ? b[15] : 0;
        if (!report_operation(operation)) {
          log_skipped(ctx, doc, operation);
        } else {
          ++g.receipts;
          if (const ResultCode v = visit(doc, operation); v != rc::Ok) return v;
        }
      }
      at(doc);
      if (type == kShiftClose) {
        g.close = mark_of(b, n);
        ++ended;
        break;  // the lock goes between shifts
      }
    }
  }
  g.next = archive_end ? s.last_document + 1 : d;
  return rc::Ok;
}

void ReportRun::header(std::string_view title) {
  print.print_text(Align::Centre, title);
  if (id.params.user_name[0] != '\0') print.print_text(Align::Centre, id.params.user_name);
  if (id.params.address[0] != '\0') print.print_text(Align::Left, id.params.address);
}

// Must follow the walk, which supplies the count and the marks. In a summary the last shift is
// derived: wanted shift 5 with 3 openings gives 5 + 3 - 1 = 7, and a closing date is printed only
// if the last close met carries number 7. With no opening the wanted shift itself is used, so the
// subtraction cannot wrap.
void ReportRun::heading(const Group& g, bool rule_after_shift_lines) {
  if (s.summary) {
    const std::uint32_t last = s.wanted_shift + (g.opened > 0 ? g.opened - 1 : 0);
    print.print_count("КОЛ-ВО СМЕН"_cpv, g.opened);
    print.print_count("ПЕРВАЯ СМЕНА"_cpv, s.wanted_shift);
    if (g.open.found) print.print_label_date("ОТКРЫТА:"_cpv, g.open.date, true);
    print.print_count("ПОСЛЕДНЯЯ СМЕНА"_cpv, last);
    if (g.close.found && g.close.shift == last)
      print.print_label_date("ЗАКРЫТА:"_cpv, g.close.date, true);
    else
      print.print_text(Align::Centre, "Смена открыта"_cpv);
    print.print_rule();
    return;
  }
  // Without an opening mark no shift lines are printed at all, just the rule if it was asked for.
  if (g.open.found) {
    print.print_count("СМЕНА"_cpv, g.open.shift);
    print.print_label_date("ОТКРЫТА:"_cpv, g.open.date, true);
    if (g.close.found && g.close.shift == g.open.shift)
      print.print_label_date("ЗАКРЫТА:"_cpv, g.close.date, true);
    else
      print.print_text(Align::Centre, "Смена открыта"_cpv);
  }
  if (rule_after_shift_lines) print.print_rule();
}

// Begins and ends a print block of its own, so both callers end theirs first.
ResultCode report_footer(PrintContext& print, const ReportIdentity& id, const FnDateTime& at) {
  if (const ResultCode r = print.begin(); r != rc::Ok) return r;
  print.print_label_date("ОТЧЁТ ОФОРМЛЕН"_cpv, at, true);
  print.print_pair("ЗН ККТ"_cpv, id.params.kkt_serial);
  print.print_pair("ИНН"_cpv, id.params.user_inn);
  print.print_pair("РН ККТ"_cpv, id.params.rnm);
  print.print_pair("ФН"_cpv, id.factory);
  print.print_text(Align::Centre, "НЕФИСКАЛЬНЫЙ ОТЧЁТ"_cpv);
  return print.end();
}

ResultCode ReportRun::footer() {
  return report_footer(print, id, s.report_time);
}

// The tables of one report, allocated once: memory does not grow with the archive.
struct Tables {
  TotalsRecord totals;
  CashierTable cashiers;
  GoodsTable goods;
};

// A single record of totals needs a single walk. A receipt that accumulate refuses is logged and
// the walk goes on, while a failed read ends it. The heading waits until something was counted;
// otherwise the group prints just the no-documents line.
ResultCode full_group(ReportRun& run, Tables& t, Group& g, bool& had) {
  t.totals = TotalsRecord();
  const ResultCode r = run.walk(g, [&](std::uint32_t d, unsigned) {
    ReceiptTotals receipt;
    const ResultCode read = run.read_totals(d, receipt);
    if (read == rc::Ok && !accumulate(t.totals, receipt)) log_not_countable(run.ctx, d, receipt);
    return read;
  });
  if (r != rc::Ok || g.past_the_shifts()) return r;
  had = t.totals.any();
  if (had) {
    run.heading(g, true);
    print_totals(run.print, t.totals);
  } else {
    run.no_documents();
    run.print.print_rule();
  }
  return rc::Ok;
}

// Takes one tableful of cashiers per walk. The greatest name of a full table becomes the bound of
// the next walk, so kSlots + 1 cashiers need two. For nobody to be missed, the table has to keep
// the smallest names above the bound.
ResultCode cashier_group(ReportRun& run, Tables& t, Group& g, bool& had) {
  char bound[ReceiptTotals::kCashierMax + 1] = {};
  bool headed = false;
  for (bool first = true;; first = false) {
    t.cashiers.restart(bound);
    const ResultCode r = run.walk(g, [&](std::uint32_t d, unsigned) {
      ReceiptTotals receipt;
      const ResultCode read = run.read_totals(d, receipt);
      if (read != rc::Ok) return read;
      if (!receipt.countable())
        log_not_countable(run.ctx, d, receipt);
      else
        t.cashiers.offer(receipt);
      return rc::Ok;
    });
    if (r != rc::Ok) return r;
    // Asked once, because later walks cover the same documents and meet the same counts.
    if (first && g.past_the_shifts()) return rc::Ok;
    if (t.cashiers.size() > 0 && !headed) {
      run.heading(g, false);
      headed = true;
    }
    for (std::size_t i = 0; i < t.cashiers.size(); ++i) {
      const CashierTable::Entry& e = t.cashiers.entry(i);
      print_cashier(run.print, e.name);
      run.print.print_rule();
      print_totals(run.print, e.totals);
      run.print.print_rule(' ');
      had = true;
    }
    // A free slot means that no cashier was left over. An exactly full table costs one more walk,
    // which may find nobody and then ends here with had still set.
    if (t.cashiers.size() < CashierTable::kSlots) break;
    // The bound is a copy outside the table, which is restarted before the next walk. The name may
    // not exceed kCashierMax, or the terminator would not fit.
    const std::string_view next = t.cashiers.greatest();
    std::memcpy(bound, next.data(), next.size());
    bound[next.size()] = '\0';
  }
  if (!had) {
    run.no_documents();
    run.print.print_rule();
  }
  return rc::Ok;
}

void goods_group_end(ReportRun& run, bool printed) {
  if (!printed) {
    run.print.print_rule();
    run.no_documents();
  }
  run.print.print_rule();
  run.print.print_rule(' ');
}

// The same scheme by goods key. The separate bounded flag is needed because the first walk has no
// key to start above and passes a null pointer.
ResultCode goods_group(ReportRun& run, Tables& t, Group& g, bool& had) {
  GoodsKey bound;
  bool bounded = false;
  bool headed = false;
  for (bool first = true;; first = false) {
    t.goods.restart(bounded ? &bound : nullptr);
    const ResultCode r = run.walk(
        g, [&](std::uint32_t d, unsigned operation) { return run.read_goods(d, t.goods, operation); });
    if (r != rc::Ok) return r;
    if (first && g.past_the_shifts()) return rc::Ok;
    // The heading depends on receipts, not on goods: a shift whose receipts gave no goods lines
    // still gets its heading, followed by the no-documents line.
    if (g.receipts > 0 && !headed) {
      run.heading(g, false);
      headed = true;
    }
    if (t.goods.print(run.print)) had = true;
    if (!t.goods.full()) break;
    bound = t.goods.greatest();
    bounded = true;
  }
  goods_group_end(run, had);
  return rc::Ok;
}

// Two bounds work together: cashier_bound is the last cashier finished, goods_bound the last goods
// key taken for the current one. The first goods walk both finds the smallest name above
// cashier_bound and collects its goods; further walks keep that candidate and fetch the goods
// above goods_bound. Each cashier therefore costs at least one full walk of the group.
ResultCode goods_by_cashier_group(ReportRun& run, Tables& t, Group& g, bool& had) {
  constexpr std::size_t kName = ReceiptTotals::kCashierMax + 1;
  char cashier_bound[kName] = {};
  bool headed = false;
  for (bool first_cashier = true;; first_cashier = false) {
    // One cashier: the smallest name above the bound, in as many goods passes as it needs.
    char candidate[kName] = {};
    GoodsKey goods_bound;
    bool goods_bounded = false;
    bool more = false;
    bool cashier_headed = false;
    for (bool first = true;; first = false) {
      t.goods.restart(goods_bounded ? &goods_bound : nullptr);
      // Each walk sees all the receipts again, so the last one alone decides whether a greater
      // cashier remains.
      more = false;
      const ResultCode r = run.walk(g, [&](std::uint32_t d, unsigned operation) {
        ReceiptTotals receipt;
        ResultCode read = run.read_totals(d, receipt);
        if (read != rc::Ok) return read;
        if (!receipt.countable()) {
          log_not_countable(run.ctx, d, receipt);
          return rc::Ok;
        }
        const std::string_view name(receipt.cashier);
        // Names up to the bound have had their turn. The first bound is empty and an empty name is
        // not above it, so a receipt without a cashier name enters no section.
        if (!(name > std::string_view(cashier_bound))) return rc::Ok;
        const std::string_view current(candidate);
        // With receipts by B, A and C in that order, B is taken first, A displaces it and C is
        // passed over; B then gets its section after A.
        if (current.empty() || name < current) {
          // A smaller cashier than the one collected so far: that one waits for a later pass.
          if (!current.empty()) more = true;
          std::memcpy(candidate, name.data(), name.size());
          candidate[name.size()] = '\0';
          // Drops the goods gathered for the displaced name, which would otherwise be printed
          // under the new one. Displacement happens only in a cashier's first goods walk, as later
          // ones start with the smallest name already found.
          t.goods.restart(goods_bounded ? &goods_bound : nullptr);
        } else if (name > current) {
          more = true;
          return rc::Ok;
        }
        // The cashier comes with the receipt's totals, which may follow its items: the items
        // are read again.
        return run.read_goods(d, t.goods, operation);
      });
      if (r != rc::Ok) return r;
      if (first_cashier && first && g.past_the_shifts()) return rc::Ok;
      // No name lies above the bound; the same test after this loop ends the outer one.
      if (candidate[0] == '\0') break;
      if (!headed) {
        run.heading(g, false);
        headed = true;
      }
      if (!cashier_headed) {
        run.print.print_rule(' ');
        run.print.print_rule();
        print_cashier(run.print, candidate);
        cashier_headed = true;
      }
      if (t.goods.print(run.print)) had = true;
      if (!t.goods.full()) break;
      goods_bound = t.goods.greatest();
      goods_bounded = true;
    }
    if (candidate[0] == '\0' || !more) break;
    std::memcpy(cashier_bound, candidate, kName);
  }
  goods_group_end(run, had);
  return rc::Ok;
}

struct KindInfo {
  const char* label;
  const char* shift_title;
  const char* summary_title;
  ResultCode (*group)(ReportRun&, Tables&, Group&, bool&);
  // When set, the footer is printed even if no group had data. Otherwise a report without data
  // ends with a separate no-documents block in the footer's place.
  bool footer_always;
};

// The last kind is returned after the switch, so a value outside the enumeration gets it too.
KindInfo info_of(ShiftReportKind kind) {
  switch (kind) {
    case ShiftReportKind::Full:
      return {"-----BTD_PrnNoFiskFullShiftReport-----\n", "Сменный отчёт"_cp, "Суммарный отчёт"_cp,
              full_group, false};
    case ShiftReportKind::Cashiers:
      return {"-----BTD_PrnNoFiskLastShiftOperReport-----\n", "Сменный отчёт по кассирам"_cp,
              "Суммарный отчёт по кассирам"_cp, cashier_group, false};
    case ShiftReportKind::Goods:
      return {"-----BTD_PrnNoFiskLastShiftTovReport-----\n",
              "Сменный отчёт по товарам и другим предметам расчёта"_cp,
              "Суммарный отчёт по товарам и другим предметам расчёта"_cp, goods_group, true};
    case ShiftReportKind::GoodsByCashier:
      break;
  }
  return {"-----BTD_PrnNoFiskLastShiftOperReport-----\n",
          "Сменный отчёт по товарам и другим предметам расчёта по кассирам"_cp,
          "Суммарный отчёт по товарам и другим предметам расчёта по кассирам"_cp, goods_by_cashier_group,
          true};
}

// Groups are chained through next: a summary is one group of shift_count shifts, otherwise there
// are up to shift_count groups of one. Asking for 3 shifts where 2 remain prints two and stops, at
// the range's end or at a group that met neither an opening nor a receipt.
ResultCode run_report(ArchiveContext& ctx, const KindInfo& kind, const ReportIdentity& id,
                      const ShiftSearch& s, const JobProgress& job) {
  // One set serves all groups, each resetting the table it uses before a walk. A failed allocation
  // becomes NoMemory before anything is printed.
  std::unique_ptr<Tables> tables(new (std::nothrow) Tables());
  if (!tables) return rc::NoMemory;
  ReportRun run(ctx, id, s, job);
  ResultCode r = ctx.print.begin();
  if (r != rc::Ok) return r;
  run.header(s.summary ? kind.summary_title : kind.shift_title);
  bool any = false;
  const std::uint32_t groups = s.summary ? 1 : s.shift_count;
  std::uint32_t d = s.first_document;
  for (std::uint32_t k = 0; k < groups && d <= s.last_document; ++k) {
    Group g;
    g.first = d;
    g.shifts = s.summary ? s.shift_count : 1;
    bool had = false;
    r = kind.group(run, *tables, g, had);
    if (r != rc::Ok || g.past_the_shifts()) break;
    any = any || had;
    d = g.next;
  }
  // The block is ended after a failed group too, and the group's error wins over one from end.
  const ResultCode e = ctx.print.end();
  if (r == rc::Ok) r = e;
  if (r != rc::Ok) return r;
  if (any || kind.footer_always) return run.footer();
  if ((r = ctx.print.begin()) != rc::Ok) return r;
  run.no_documents();
  return ctx.print.end();
}

}  // namespace

// The search takes the first 20 percent of the bar and the report the rest. A missing document
// from either stage becomes a printed message and Ok; other failures are returned after the
// closing log line.
ResultCode print_shift_report(ArchiveContext& ctx, ShiftReportKind kind, const ReportIdentity& id,
                              const ShiftSearchInput& input, const JobProgress& job) {
  const KindInfo info = info_of(kind);
  ctx.output.log().write(info.label);
  ShiftSearch s;
  ResultCode r = shift_search_setup(ctx, input, s, job.part(0, 20));
  if (r == rc::Ok) r = run_report(ctx, info, id, s, job.part(20, 100));
  if (r == rc::MissingDocument) {
    ctx.output.print().printLine("СМЕНА НЕ НАЙДЕНА!"_cpv);
    r = rc::Ok;
  }
  ctx.output.log().write(kClosingLine);
  return r;
}

ResultCode print_current_shift_report(ArchiveContext& ctx, const ReportIdentity& id,
                                      const FnDateTime& report_time, const JobProgress& job) {
  struct Counter {
    std::uint32_t count = 0;
    std::uint64_t sum = 0;
  };
  Counter sales[kReportOperations];
  Counter corrections[kReportOperations];
  ShiftState shift;
  {
    // One scan of the shift's documents, none of the exchange thread's commands inside it.
    DriveLock lock(ctx.link.mutex());
    ResultCode r = ReqCurrShift(ctx.link, shift);
    if (r != rc::Ok) return r;
    FnStatus status;
    r = ReqStatus(ctx.link, status);
    if (r != rc::Ok) return r;
    // The shift's receipts and its opening: what the scan expects to pass.
    const std::uint64_t expected = std::uint64_t{shift.receipt_number} + 1;
    // Goes from the newest document down to the shift's opening, passing the close report of a
    // closed shift on the way. No data also ends the scan, and the test against 1 stops the
    // unsigned counter at 0 and skips the loop when last_fd is 0.
    for (std::uint32_t d = status.last_fd; d >= 1; --d) {
      if (job.stopped()) return kJobStopped;
      std::uint8_t b[kReqDocMax];
      std::size_t n = 0;
      r = ReqDoc(ctx.link, d, b, sizeof b, n);
      if (r == rc::NoData) break;
      if (r != rc::Ok) return r;
      const unsigned type = b[0];
      if (type == kShiftOpen) break;
      const bool correction = correction_type(type);
      if (correction || receipt_type(type)) {
        const unsigned operation = n > 15 ? b[15] : 0;
        // The check has to come before the indexing, since operation - 1 selects the slot:
        // operation 1 goes to slot 0.
        if (correction ? correction_operation(operation) : report_operation(operation)) {
          Counter& c = (correction ? corrections : sales)[operation - 1];
          c.count += 1;
          // The sum occupies bytes 16-20, so it needs 21 bytes; a shorter reply still counts the
          // document, with a sum of 0.
          const std::uint64_t total = n >= 21 ? le(b + 16, 5) : 0;
          // Comparing with the room left avoids a wrap in the addition itself: the sum stays at
          // the 64-bit maximum instead.
          c.sum = total > ~std::uint64_t{0} - c.sum ? ~std::uint64_t{0} : c.sum + total;
        } else {
          log_skipped(ctx, d, operation);
        }
      }
      // With 4 receipts expected is 5, so the newest document reports 1 of 5.
      job.report(std::uint64_t{status.last_fd} - d + 1, expected);
    }
  }

  // The lock ended with the scan, so printing works from the counters and does not hold up the
  // link.
  PrintContext& p = ctx.print;
  ResultCode r = p.begin();
  if (r != rc::Ok) return r;
  p.print_text(Align::Centre, "Краткий сменный отчёт из архива ФН"_cpv);
  if (id.params.user_name[0] != '\0') p.print_text(Align::Centre, id.params.user_name);
  if (id.params.address[0] != '\0') p.print_text(Align::Left, id.params.address);
  p.print_count("СМЕНА"_cpv, shift.shift_number);
  // A state other than 0 or 1 prints no line.
  if (shift.open == 1)
    p.print_text(Align::Centre, "Смена открыта"_cpv);
  else if (shift.open == 0)
    p.print_text(Align::Centre, "Смена закрыта"_cpv);
  constexpr const char* kNames[kReportOperations] = {"Приход"_cp, "Возврат прихода"_cp, "Расход"_cp,
                                                     "Возврат расхода"_cp};
  for (unsigned o = 0; o < kReportOperations; ++o) {
    p.print_count(kNames[o], sales[o].count);
    p.print_money("СУММА"_cpv, sales[o].sum);
  }
  p.print_text(Align::Centre, "СУММЫ КОРРЕКЦИИ"_cpv);
  // Slots 0 and 2 hold operations 1 and 3, the only ones printed for corrections.
  for (unsigned o : {0u, 2u}) {
    p.print_count(kNames[o], corrections[o].count);
    p.print_money("СУММА"_cpv, corrections[o].sum);
  }
  p.print_rule();
  r = p.end();
  if (r != rc::Ok) return r;
  return report_footer(p, id, report_time);
}

}  // namespace fnstand

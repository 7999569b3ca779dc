#include "operations/archive_reading.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "documents/printouts.h"
#include "operations/archive_support.h"
#include "tlv/convert.h"
#include "tlv/trace.h"

namespace fnstand {

namespace archive_detail {

FnDateTime date_of(const DriveDateTime& d) {
  return {static_cast<std::uint16_t>(2000 + d.year), d.month, d.day, d.hour, d.minute};
}

ResultCode finish_reader(TlvReader& reader, ResultCode r) {
  const ResultCode finished = reader.finish(r);
  return r != rc::Ok ? r : finished;
}

void log_closing(ArchiveContext& ctx) {
  ctx.output.log().write("---------------------------\n");
}

namespace {

// The document ended before its announced length: the reader must not take that for its end.
ResultCode cut_short(const ElementSource& s, ResultCode r) {
  char line[96];
  format_text(line, sizeof line, "Документ ФД %u прочитан не полностью: %u байт из %u\n"_cp, s.number,
              s.delivered, s.announced);
  s.ctx->output.log().write(line);
  return r;
}

// Whether a reader would meet a zero tag in this answer before the announced length: it takes
// one for the end of the document.
bool zero_tag_inside(const ElementSource& s, const std::uint8_t* answer, std::size_t length) {
  std::size_t at = 0;
  while (at + 4 <= length && std::uint64_t{s.delivered} + at + 4 <= s.announced) {
    if (answer[at] == 0 && answer[at + 1] == 0) return true;
    at += 4 + (answer[at + 2] | (answer[at + 3] << 8));
  }
  return false;
}

// The element at `position` of a document already read whole into the accumulator (behind its
// 4-byte root), handed over as the drive handed it: one top-level element per call.
ResultCode replay_element(const ElementSource& s, std::uint32_t position, std::uint8_t* window,
                          std::uint32_t size, std::uint32_t& filled) {
  const std::uint8_t* at = s.ctx->accumulator.data() + DocRoot::kSize + position;
  const std::uint32_t left = s.delivered - position;
  std::uint32_t length = left;
  if (left >= 4) length = std::min<std::uint32_t>(left, 4u + (at[2] | (at[3] << 8)));
  if (length > size) return rc::TlvLogic;
  std::memcpy(window, at, length);
  filled = length;
  return rc::Ok;
}

}  // namespace

ResultCode element_source(void* user, std::uint32_t position, std::uint8_t* window, std::uint32_t size,
                          std::uint32_t& filled) {
  auto& s = *static_cast<ElementSource*>(user);
  if (s.replay && position < s.delivered) return replay_element(s, position, window, size, filled);
  std::size_t length = 0;
  TextOut& trace = s.ctx->output.trace();
  const ResultCode r = s.parameters ? GetFiskParamNextTLV(s.ctx->link, trace, window, size, length)
                                    : GetReqDocNextTLV(s.ctx->link, trace, window, size, length);
  // The reader asks for more only inside the announced length, so "no data", an empty answer or
  // a zero tag here cuts the document short; each would read as its end.
  if (s.announced != 0 &&
      (r == rc::TlvEnd || (r == rc::Ok && (length == 0 || zero_tag_inside(s, window, length)))))
    return cut_short(s, rc::FrameFormat);
  if (r != rc::Ok) return s.announced != 0 ? cut_short(s, r) : r;
  // A registration report has no length of its own: a drive that keeps sending elements past
  // the report's limit is refused rather than read on.
  if (s.limit != 0 && s.delivered + length > s.limit) return rc::Mismatch;
  s.delivered += static_cast<std::uint32_t>(length);
  if (s.accumulate && !s.ctx->accumulator.append(window, length)) return rc::TlvFormat;
  filled = static_cast<std::uint32_t>(length);
  return rc::Ok;
}

TlvIo element_io(ElementSource& source, std::uint32_t limit) {
  TlvIo io;
  io.source = element_source;
  io.user = &source;
  io.limit = limit;
  io.window = kTlvDriveWindow;
  return io;
}

ResultCode finish_document(TlvReader& reader, ElementSource& source, ResultCode r) {
  if (r != rc::Ok || source.announced == 0) return r;
  ResultCode rest = reader.is_open() ? reader.status() : rc::TlvEnd;
  while (rest == rc::Ok) rest = reader.next();
  if (rest != rc::TlvEnd && rest != rc::TlvNoElement) return rest;
  return source.delivered < source.announced ? cut_short(source, rc::FrameFormat) : rc::Ok;
}

ResultCode doc_root(ArchiveContext& ctx, std::uint32_t number, DocRoot& root) {
  std::uint8_t raw[DocRoot::kSize];
  const ResultCode r = GetReqDocRootTLV(ctx.link, number, root, raw);
  if (r != rc::Ok) return r;
  ctx.accumulator.clear();
  ctx.accumulator.append(raw, sizeof raw);
  return rc::Ok;
}

}  // namespace archive_detail

using namespace archive_detail;

namespace {

// The drive answered with a status of its own, as opposed to an answer lost, late or garbled on
// the line.
bool drive_refused(ResultCode r) {
  return r == rc::DriveError || r == rc::NoData || r == rc::TlvEnd || r == rc::KeysUpdateAgain;
}

void not_found_line(ArchiveContext& ctx, std::uint32_t number) {
  char line[64];
  format_text(line, sizeof line, "Документ c ФД %u не найден!"_cp, number);
  ctx.print.print_text(Align::Left, line);
}

// 1.0 drives' registration reports carry no fiscal identification: it comes from the totals of
// the registration (43h) and the factory number (31h).
class DriveRegistrationQueries final : public RegistrationQueries {
 public:
  explicit DriveRegistrationQueries(DriveLink& link) : link_(link) {}
  ResultCode fiscal_identity(std::uint32_t registration, FiscalIdentity& out) override {
    RegTotals totals;
    ResultCode r = GetFiskTotal(link_, static_cast<std::uint8_t>(registration), totals);
    if (r != rc::Ok) return r;
    char factory[17] = {};
    r = GetFM_Factory(link_, factory);
    if (r != rc::Ok) return r;
    out.date = date_of(totals.date_time);
    std::memcpy(out.inn, totals.inn, sizeof out.inn);
    std::memcpy(out.rnm, totals.reg_number, sizeof out.rnm);
    out.document_number = totals.document_number;
    out.fiscal_sign = totals.fiscal_sign;
    out.work_mode = totals.work_mode;
    out.taxation = totals.taxation;
    out.reason = totals.reason;
    std::memcpy(out.fn_serial, factory, sizeof out.fn_serial);
    return rc::Ok;
  }

 private:
  DriveLink& link_;
};

// A receipt is read twice. The elements of the first pass are all in the accumulator, under the
// drive mutex held since the root query, so the second pass reads them from there; the drive
// would hand them out again only after a new 45h. Without them whole (a document read without
// accumulating) it is asked again.
ResultCode restart_document(void* user, std::uint32_t number) {
  auto& s = *static_cast<ElementSource*>(user);
  if (s.accumulate && s.ctx->accumulator.size() == DocRoot::kSize + std::size_t{s.delivered}) {
    s.replay = true;
    return rc::Ok;
  }
  DocRoot root;
  s.delivered = 0;
  s.replay = false;
  return doc_root(*s.ctx, number, root);
}

// Parameter tags of a registration, each into its field (capacity without the terminator).
struct ParamRow {
  std::uint16_t tag;
  std::size_t offset;
  std::size_t capacity;
};
#define P(field) offsetof(RegParams, field), sizeof(RegParams::field) - 1
constexpr ParamRow kParamRows[] = {
    {1048, P(user_name)},    {1009, P(address)},    {1187, P(place)},   {1013, P(kkt_serial)},
    {1021, P(cashier)},      {1046, P(ofd_name)},   {1017, P(ofd_inn)}, {1060, P(fts_site)},
    {1117, P(sender_email)}, {1036, P(automat_no)},
};
#undef P

// One byte of a registration parameter; 0 when the drive does not hold it.
ResultCode param_byte(ArchiveContext& ctx, std::uint8_t registration, std::uint16_t tag,
                      std::uint8_t& value) {
  char text[2] = {};
  std::size_t length = 0;
  const ResultCode r = GetFiskParam(ctx.link, ctx.output.trace(), registration, tag, text, 1, length);
  if (r != rc::Ok) return r;
  value = length == 1 ? static_cast<std::uint8_t>(text[0]) : 0;
  return rc::Ok;
}

}  // namespace

void JobProgress::report(std::uint64_t done, std::uint64_t total) const {
  if (!progress || total == 0) return;
  progress(static_cast<int>((done < total ? done : total) * 100 / total));
}

JobProgress JobProgress::part(int from, int to) const {
  JobProgress sub;
  sub.stop = stop;
  if (progress)
    sub.progress = [whole = progress, from, to](int percent) { whole(from + percent * (to - from) / 100); };
  return sub;
}

DocumentAccumulator::DocumentAccumulator() : bytes_(new std::uint8_t[kCapacity]) {}

bool DocumentAccumulator::append(const std::uint8_t* bytes, std::size_t count) {
  if (count > kCapacity - size_) return false;
  if (count) std::memcpy(bytes_.get() + size_, bytes, count);
  size_ += count;
  return true;
}

ResultCode trace_accumulator(ArchiveContext& ctx, TraceTarget target, bool with_header) {
  // Straight to the chosen channel: flipping the shared trace target would send another
  // thread's block traces to the TLV pane meanwhile.
  TextOut& out = target == TraceTarget::Tlv ? static_cast<TextOut&>(ctx.output.tlv()) : ctx.output.log();
  const auto n = static_cast<std::uint32_t>(ctx.accumulator.size());
  const ResultCode r = with_header ? trace_message(out, ctx.accumulator.data(), n)
                                   : trace_document(out, ctx.accumulator.data(), n);
  ctx.accumulator.clear();
  return r;
}

namespace {

bool same_validity(const ValidTime& a, const ValidTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.remaining == b.remaining &&
         a.done == b.done;
}

bool same_totals(const RegTotals& a, const RegTotals& b) {
  return a.layout == b.layout && a.date_time == b.date_time && std::memcmp(a.inn, b.inn, sizeof a.inn) == 0 &&
         std::memcmp(a.reg_number, b.reg_number, sizeof a.reg_number) == 0 && a.taxation == b.taxation &&
         a.work_mode == b.work_mode && a.extra_mode == b.extra_mode &&
         std::memcmp(a.ofd_inn, b.ofd_inn, sizeof a.ofd_inn) == 0 && a.reason == b.reason &&
         a.reason_code == b.reason_code && a.document_number == b.document_number &&
         a.fiscal_sign == b.fiscal_sign;
}

}  // namespace

bool RegistrationCache::holds(std::uint64_t link_generation, std::uint8_t number,
                              const RegistrationFound& found) const {
  return filled && found.known && number != 0 && generation == link_generation && registration == number &&
         same_validity(valid, found.valid) && same_totals(totals, found.totals);
}

void RegistrationCache::fill(std::uint64_t link_generation, std::uint8_t number,
                             const RegistrationFound& found, const Registration& parameters) {
  filled = found.known && number != 0;
  generation = link_generation;
  registration = number;
  valid = found.valid;
  totals = found.totals;
  data = parameters;
}

ResultCode registration_lookup(ArchiveContext& ctx, std::uint32_t number, std::uint8_t& registration,
                               RegistrationFound* found) {
  if (found) *found = RegistrationFound();
  ValidTime valid;
  ResultCode r = GetValidTime(ctx.link, valid);
  if (r != rc::Ok) return r;
  for (unsigned n = valid.done; n >= 1; --n) {
    RegTotals totals;
    r = GetFiskTotal(ctx.link, static_cast<std::uint8_t>(n), totals);
    if (r != rc::Ok) return r;
    if (number >= totals.document_number) {
      registration = static_cast<std::uint8_t>(n);
      if (found) *found = {true, valid, totals};
      return rc::Ok;
    }
  }
  registration = 0;
  return rc::Ok;
}

ResultCode read_registration(ArchiveContext& ctx, std::uint8_t registration, Registration& out,
                             const RegistrationFound* found, ResultCode* format_result) {
  out = Registration();
  const bool known = found != nullptr && found->known;
  ResultCode r = rc::Ok;
  if (!known) {
    ValidTime valid;
    r = GetValidTime(ctx.link, valid);
    if (r != rc::Ok) return r;
  }
  FfdFormat format;
  const ResultCode asked = GetReqFM_Format(ctx.link, format);
  if (format_result) *format_result = asked;
  out.ffd_in_use = asked == rc::Ok ? format.in_use : 1;

  RegTotals totals;
  if (known) {
    totals = found->totals;
  } else {
    r = GetFiskTotal(ctx.link, registration, totals);
    if (r == rc::NoData || r == rc::TlvEnd) return rc::NoRegistrationReport;
    if (r != rc::Ok) return r;
  }
  RegParams& p = out.params;
  std::memcpy(p.date_time, &totals.date_time, sizeof p.date_time);
  std::memcpy(p.user_inn, totals.inn, sizeof p.user_inn);
  std::memcpy(p.rnm, totals.reg_number, sizeof p.rnm);
  p.taxation = totals.taxation;
  p.work_mode = totals.work_mode;
  if (totals.layout == RegTotalsLayout::Number64) p.extra_mode = totals.extra_mode;

  if ((r = param_byte(ctx, registration, 1209, out.ffd_registered)) != rc::Ok) return r;
  for (const ParamRow& row : kParamRows) {
    char* field = reinterpret_cast<char*>(&p) + row.offset;
    std::size_t length = 0;
    r = GetFiskParam(ctx.link, ctx.output.trace(), registration, row.tag, field, row.capacity, length);
    if (r != rc::Ok) return r;
  }
  if ((r = param_byte(ctx, registration, 1057, p.agents)) != rc::Ok) return r;
  if (out.ffd_in_use == 1) {
    // Format 1.0 keeps the extra modes as tags of their own.
    p.extra_mode = 0;
    const struct {
      std::uint16_t tag;
      std::uint8_t bit;
    } extras[] = {{1126, 0x04}, {1193, 0x02}, {1207, 0x01}, {1221, 0x08}};
    for (const auto& e : extras) {
      std::uint8_t v = 0;
      if ((r = param_byte(ctx, registration, e.tag, v)) != rc::Ok) return r;
      if (v != 0) p.extra_mode |= e.bit;
    }
  }
  return rc::Ok;
}

ResultCode BTD_GetReqDocTLV(ArchiveContext& ctx, std::uint32_t number, int& printed, int /*reserved*/,
                            int confirmation) {
  printed = 0;
  ctx.output.log().write("-----BTD_GetReqDocTLV-----\n");
  std::unique_ptr<Registration> reg(new (std::nothrow) Registration());
  if (!reg) return rc::NoMemory;
  ResultCode r = ctx.print.begin();
  if (r != rc::Ok) return r;
  {
    // The exchange thread must not slip its commands between the root query and the elements.
    DriveLock lock(ctx.link.mutex());
    std::uint8_t registration = 0;
    // The lookup has just read the registration's 32h and 43h: they are not asked twice.
    RegistrationFound found;
    r = registration_lookup(ctx, number, registration, &found);
    RegistrationCache* cache = ctx.registrations;
    const std::uint64_t generation = ctx.link.generation();
    if (r == rc::Ok && registration != 0 && cache != nullptr &&
        cache->holds(generation, registration, found)) {
      *reg = cache->data;
    } else if (r == rc::Ok && registration != 0) {
      if (cache != nullptr) cache->clear();
      ResultCode format = rc::Ok;
      r = read_registration(ctx, registration, *reg, &found, &format);
      // A 3Ah lost on the line reads as format 1: only the drive's own answer (or its refusal of
      // the command it lacks) is worth keeping.
      if (r == rc::Ok && cache != nullptr && (format == rc::Ok || drive_refused(format)))
        cache->fill(generation, registration, found, *reg);
    } else if (r == rc::Ok || drive_refused(r)) {
      // A drive that refuses the lookup has its documents read without registration data; a
      // lookup lost on the line ends the read, or the document would print without its header.
      r = rc::Ok;
    }
    DocRoot root;
    if (r == rc::Ok) r = doc_root(ctx, number, root);
    if (r == rc::NoData) {
      not_found_line(ctx, number);
      r = rc::Ok;
    } else if (r == rc::Ok) {
      ElementSource source{&ctx, false, true, 0, 0, root.length, number};
      TlvReader reader;
      if (root.length != 0) {
        r = reader.open(element_io(source, root.length));
        if (r == rc::Ok) {
          r = render_tlv_document(ctx.print, reader, *reg, root.type, number, {restart_document, &source});
        } else if (r == rc::TlvEnd || r == rc::TlvNoElement) {
          r = rc::Ok;  // an empty document
        }
        r = finish_document(reader, source, r);
        r = finish_reader(reader, r);
      }
      if (r == rc::Ok) {
        printed = 1;
        trace_accumulator(ctx, TraceTarget::Tlv, false);
      }
    }
    // Whatever failed (a drive gone mid-read, another one answering) is seen by the next read
    // asking the registration whole again.
    if (r != rc::Ok && ctx.registrations != nullptr) ctx.registrations->clear();
  }
  if (r == rc::Ok && printed && confirmation == 1) r = print_confirmation_block(ctx, number);
  const ResultCode e = ctx.print.end();
  log_closing(ctx);
  return r != rc::Ok ? r : e;
}

ResultCode BTD_PrnReportFisk(ArchiveContext& ctx, std::uint32_t registration, int& printed) {
  printed = 0;
  ctx.output.log().write("-----BTD_PrnReportFisk-----\n");
  ResultCode r = ctx.print.begin();
  if (r != rc::Ok) return r;
  {
    DriveLock lock(ctx.link.mutex());
    r = registration > 0xFF ? rc::NoData
                            : GetFiskParamRootTLV(ctx.link, static_cast<std::uint8_t>(registration));
    if (r == rc::NoData) {
      ctx.print.print_text(Align::Left, "Документ не найден !"_cpv);
      r = rc::Ok;
    } else if (r == rc::Ok) {
      ctx.accumulator.clear();
      ElementSource source{&ctx, true, true, kRegistrationReportLimit, 0};
      TlvReader reader;
      r = reader.open(element_io(source, kRegistrationReportLimit));
      if (r == rc::Ok) {
        DriveRegistrationQueries queries(ctx.link);
        Registration none;
        r = render_registration_report(ctx.print, reader, none, registration >= 2, registration, &queries);
      }
      r = finish_reader(reader, r);
      if (r == rc::Ok) {
        printed = 1;
        trace_accumulator(ctx, TraceTarget::Tlv, false);
      }
    }
  }
  const ResultCode e = ctx.print.end();
  log_closing(ctx);
  return r != rc::Ok ? r : e;
}

ResultCode print_confirmation_block(ArchiveContext& ctx, std::uint32_t number) {
  OfdAnswer answer;
  const ResultCode r = GetReqOFD_Answer(ctx.link, number, answer);
  if (r == rc::NoData) {
    print_no_confirmation(ctx.print);
    return rc::Ok;
  }
  if (r != rc::Ok) return r;
  print_confirmation(ctx.print, date_of(answer.date_time), answer.document_number, answer.operator_sign);
  return rc::Ok;
}

namespace {

template <typename Read, typename Render>
ResultCode compact(ArchiveContext& ctx, std::uint32_t number, int& printed, std::size_t capacity, Read read,
                   Render render) {
  printed = 0;
  ResultCode r = ctx.print.begin();
  if (r != rc::Ok) return r;
  std::unique_ptr<std::uint8_t[]> answer(new (std::nothrow) std::uint8_t[capacity]);
  std::size_t length = 0;
  r = answer ? read(ctx.link, number, answer.get(), capacity, length) : rc::NoMemory;
  // The retried reads are of the length-reporting kind, where a missing document is 344.
  if (r == rc::NoData || r == rc::TlvEnd) {
    not_found_line(ctx, number);
    r = rc::Ok;
  } else if (r == rc::Ok) {
    r = render(ctx.print, answer.get(), length);
    if (r == rc::Ok) r = print_confirmation_block(ctx, number);
    if (r == rc::Ok) printed = 1;
  }
  const ResultCode e = ctx.print.end();
  return r != rc::Ok ? r : e;
}

}  // namespace

ResultCode compact_read(ArchiveContext& ctx, std::uint32_t number, int& printed) {
  return compact(ctx, number, printed, kReqDocMax, ReqDocRetried, render_compact_document);
}

ResultCode compact_read_ex(ArchiveContext& ctx, std::uint32_t number, int& printed) {
  return compact(ctx, number, printed, kReqDocExMax, ReqDocEx, render_compact_ex);
}

}  // namespace fnstand

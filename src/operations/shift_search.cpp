// The shift search and the operator's multi-document reads.
#include <cstddef>

#include "base/cp1251.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "operations/archive_reading.h"
#include "operations/archive_support.h"

namespace fnstand {

using namespace archive_detail;

namespace {

constexpr std::uint8_t kShiftClose = 5;
constexpr std::size_t kTypeProbe = 256;

// The documents whose shift number and document counter the search can rely on.
bool probed(std::uint16_t type) {
  switch (type) {
    case 2:
    case 5:
    case 3:
    case 4:
    case 31:
    case 41:
      return true;
    default:
      return false;
  }
}

struct Probe {
  std::uint32_t counter;
  std::uint32_t found_shift;
};

// 1042 (receipt number in the shift) and 1111 (documents in the shift) both give the counter.
constexpr TlvDecodeRow kProbeSchema[] = {
    {1042, TlvType::INT32, offsetof(Probe, counter), kTlvNoFlag, nullptr},
    {1111, TlvType::INT32, offsetof(Probe, counter), kTlvNoFlag, nullptr},
    {1038, TlvType::INT32, offsetof(Probe, found_shift), kTlvNoFlag, nullptr},
    {0, TlvType::End, 0, kTlvNoFlag, nullptr},
};

void shift_not_found(ArchiveContext& ctx) {
  ctx.output.print().printLine("СМЕНА НЕ НАЙДЕНА!"_cpv);
}

// The type byte of compact document `d`; false when the read fails.
bool compact_type(ArchiveContext& ctx, std::uint32_t d, std::uint8_t& type) {
  std::uint8_t answer[kTypeProbe];
  std::size_t length = 0;
  if (ReqDoc(ctx.link, d, answer, sizeof answer, length) != rc::Ok) return false;
  type = answer[0];
  return true;
}

}  // namespace

ResultCode shift_search(ArchiveContext& ctx, ShiftSearch& s, const JobProgress& job) {
  DriveLock lock(ctx.link.mutex());
  std::uint32_t d = s.last_document;
  s.found_shift = 0;
  // The walk goes down to document 1 at the most.
  const auto passed = [&] { job.report(s.last_document - d, s.last_document > 1 ? s.last_document - 1 : 0); };
  for (bool first = true;; first = false) {
    if (!first) passed();
    // Between documents only: the previous probe's reader is finished.
    if (job.stopped()) return kJobStopped;
    DocRoot root;
    ResultCode r = GetReqDocRootTLV(ctx.link, d, root);
    if (r == rc::NoData) return rc::MissingDocument;
    if (r != rc::Ok) return r;
    if (probed(root.type)) {
      ElementSource source{&ctx, false, false, 0, 0, root.length, d};
      TlvReader reader;
      Probe probe{0, 0};
      r = root.length == 0 ? rc::TlvEnd : reader.open(element_io(source, root.length));
      if (r == rc::Ok) r = reader.decode(TlvSchema<TlvDecodeRow>(kProbeSchema), probe);
      if (r == rc::TlvEnd || r == rc::TlvNoElement) r = rc::Ok;
      // A probe cut short holds no shift number: read as one it would end the search with 302.
      r = finish_document(reader, source, r);
      if (r == rc::Ok) {
        s.counter = probe.counter;
        s.found_shift = probe.found_shift;
        // A close report counts itself among the shift's documents.
        if (root.type == kShiftClose && s.counter > 0) s.counter -= 1;
        if (s.counter >= d) r = rc::MissingDocument;
      }
      if (r == rc::Ok) {
        d -= s.counter;
        if (s.found_shift == s.wanted_shift) {
          reader.finish(rc::Ok);
          s.first_document = d;
          passed();
          return rc::Ok;
        }
        if (s.found_shift < s.wanted_shift && s.found_shift != 1) r = rc::MissingDocument;
      }
      if (reader.is_open()) r = finish_reader(reader, r);
      if (r != rc::Ok) return r;
    }
    // Any other document (registration, current-state report) is stepped over one by one.
    if (d <= 1) return rc::MissingDocument;
    d -= 1;
  }
}

ResultCode shift_search_setup(ArchiveContext& ctx, const ShiftSearchInput& input, ShiftSearch& s,
                              const JobProgress& job) {
  // The line reaches the log pane with the window's next flush: the search runs on the worker,
  // and only the window thread may move pending lines into the panes.
  ctx.output.log().write("Идёт поиск смены..\n"_cpv);
  s = ShiftSearch();
  FnStatus status;
  ResultCode r = ReqStatus(ctx.link, status);
  if (r != rc::Ok) return r;
  s.last_document = status.last_fd;
  s.first_document = 1;
  ShiftState shift;
  r = ReqCurrShift(ctx.link, shift);
  if (r != rc::Ok) return r;
  if (shift.shift_number == 0) return rc::MissingDocument;
  if (input.first_shift == 0) return rc::BadArgument;
  s.wanted_shift = input.first_shift;
  if (shift.shift_number < s.wanted_shift) return rc::MissingDocument;
  if (input.shift_count == 0) return rc::BadArgument;
  s.shift_count = input.shift_count;
  s.summary = s.shift_count > 1 && input.summary_selected ? 1 : 0;
  r = shift_search(ctx, s, job);
  if (r == rc::Ok) s.report_time = input.report_time;
  return r;
}

ResultCode find_close_shift_report(ArchiveContext& ctx, std::uint32_t shift, bool& report,
                                   const JobProgress& job) {
  report = true;
  FnStatus status;
  ResultCode r = ReqStatus(ctx.link, status);
  if (r != rc::Ok) return r;
  ShiftState current;
  r = ReqCurrShift(ctx.link, current);
  if (r != rc::Ok) return r;

  std::uint32_t d = status.last_fd;
  if (shift < current.shift_number) {
    ShiftSearch s;
    s.last_document = status.last_fd;
    s.wanted_shift = shift + 1;
    r = shift_search(ctx, s, job.part(0, 50));
    if (r != rc::Ok) {
      report = r == kJobStopped;
      return r;
    }
    d = s.first_document;
  } else if (shift > current.shift_number || current.open == 1) {
    // An open shift has no close report yet: going down from the last document would find the
    // previous shift's.
    r = rc::MissingDocument;
  }
  if (r != rc::MissingDocument) {
    while (d > 1) {
      if (job.stopped()) return kJobStopped;
      std::uint8_t type = 0;
      if (!compact_type(ctx, d, type) || type == kShiftClose) break;
      d -= 1;
    }
    if (job.stopped()) return kJobStopped;
    int printed = 0;
    r = BTD_GetReqDocTLV(ctx, d, printed, 0, 1);
    if (r == rc::Ok) job.report(1, 1);
  }
  if (r == rc::MissingDocument) {
    shift_not_found(ctx);
    r = rc::Ok;
  }
  return r;
}

ResultCode all_documents_of_shift(ArchiveContext& shared, const ShiftSearch& s, const JobProgress& job) {
  // Without the connection's cache, each registration is read once for the shift.
  RegistrationCache own;
  ArchiveContext ctx = shared;
  if (ctx.registrations == nullptr) ctx.registrations = &own;
  ResultCode r = rc::Ok;
  for (std::uint32_t d = s.first_document; d <= s.last_document; ++d) {
    if (job.stopped()) return kJobStopped;
    int printed = 0;
    r = BTD_GetReqDocTLV(ctx, d, printed, 0, 1);
    if (r != rc::Ok) break;
    std::uint8_t type = 0;
    const bool more = compact_type(ctx, d, type) && type != kShiftClose && d != s.last_document;
    job.report(d - s.first_document + 1, std::uint64_t{s.last_document} - s.first_document + 1);
    if (!more) break;
  }
  return r;
}

ResultCode all_documents_of_shift(ArchiveContext& ctx, const ShiftSearchInput& input,
                                  const JobProgress& job) {
  ShiftSearch s;
  ResultCode r = shift_search_setup(ctx, input, s, job.part(0, 50));
  if (r == rc::Ok) r = all_documents_of_shift(ctx, s, job.part(50, 100));
  if (r == rc::MissingDocument) {
    shift_not_found(ctx);
    r = rc::Ok;
  }
  return r;
}

namespace {

void refuse_range(ArchiveContext& ctx, bool& refused) {
  ctx.output.log().write("Указан неверный диапазон номеров!\n"_cpv);
  refused = true;
}

template <typename ReadOne>
ResultCode read_each(ArchiveContext& ctx, std::uint32_t first, std::uint32_t last, const JobProgress& job,
                     ReadOne read) {
  ResultCode r = rc::Ok;
  for (std::uint32_t n = first; n <= last; ++n) {
    if (job.stopped()) return kJobStopped;
    int printed = 0;
    r = read(n, printed);
    if (r == rc::Ok) job.report(n - first + 1, std::uint64_t{last} - first + 1);
    if (r != rc::Ok || !printed) break;
    if (n == last) break;
  }
  if (r == rc::NoData) ctx.output.log().write("Документ не найден!\n"_cpv);
  return r;
}

}  // namespace

ResultCode read_document_range(ArchiveContext& ctx, RangeRead kind, std::uint32_t first, std::uint32_t last,
                               bool& refused, const JobProgress& job) {
  refused = false;
  FnStatus status;
  const ResultCode r = ReqStatus(ctx.link, status);
  if (r != rc::Ok) return r;
  if (status.last_fd < first || status.last_fd < last || last < first) {
    refuse_range(ctx, refused);
    return rc::Ok;
  }
  // Each registration is read once for the range, not once for each of its documents: in the
  // connection's cache, or without one in the range's own.
  RegistrationCache own;
  ArchiveContext tlv_ctx = ctx;
  if (tlv_ctx.registrations == nullptr) tlv_ctx.registrations = &own;
  return read_each(ctx, first, last, job, [&](std::uint32_t n, int& printed) {
    switch (kind) {
      case RangeRead::Tlv:
        return BTD_GetReqDocTLV(tlv_ctx, n, printed, 0, 1);
      case RangeRead::Compact:
        return compact_read(ctx, n, printed);
      case RangeRead::CompactEx:
        return compact_read_ex(ctx, n, printed);
    }
    return rc::BadArgument;
  });
}

ResultCode read_registration_range(ArchiveContext& ctx, std::uint32_t first, std::uint32_t last,
                                   bool& refused, const JobProgress& job) {
  refused = false;
  ValidTime valid;
  const ResultCode r = GetValidTime(ctx.link, valid);
  if (r != rc::Ok) return r;
  if (first > valid.done || last > valid.done || last < first) {
    refuse_range(ctx, refused);
    return rc::Ok;
  }
  return read_each(ctx, first, last, job,
                   [&](std::uint32_t n, int& printed) { return BTD_PrnReportFisk(ctx, n, printed); });
}

}  // namespace fnstand

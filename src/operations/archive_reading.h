// Reading documents back from the drive's archive and printing them: by number as TLV
// (BTD_GetReqDocTLV) or in the compact layouts, registration reports (BTD_PrnReportFisk), the
// operator's confirmation, the registration in force for a document, and the shift search
// that the shift reports start from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "commands/answers.h"
#include "commands/archive_commands.h"
#include "documents/print_context.h"
#include "documents/registration.h"
#include "link/drive_link.h"
#include "output/output.h"
#include "tlv/tlv.h"

namespace fnstand {

// The TLV image of the last document read: the 4-byte answer of 45h (which reads as the header
// of an STLV tagged with the document type) and every 46h/47h element after it. An append that
// does not fit is refused whole; nothing is ever stored past the end.
class DocumentAccumulator {
 public:
  static constexpr std::size_t kCapacity = 65536;

  DocumentAccumulator();
  bool append(const std::uint8_t* bytes, std::size_t count);
  void clear() { size_ = 0; }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

struct RegistrationCache;

// What the archive operations work on. The print context and the accumulator are shared by the
// window and the worker, which never print at the same time.
struct ArchiveContext {
  DriveLink& link;
  Output& output;
  PrintContext& print;
  DocumentAccumulator& accumulator;
  // The registration parameters kept for the drive connection (or, without one, for a job of
  // many documents); nullptr: asked on every read.
  RegistrationCache* registrations = nullptr;
};

// The bar and the stop of a long archive job (range reads, shift jobs) on the worker; both
// optional, so a caller that passes neither reads as before. The stop flag is looked at only
// before the commands of the next document: a drive is never left between a document's root
// (45h) and its elements, and the drive mutex is free when the job returns kJobStopped.
struct JobProgress {
  std::function<void(int percent)> progress;  // after each document, 0-100
  const std::atomic<bool>* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->load(); }
  // `done` of `total` as a percent; nothing when total is 0.
  void report(std::uint64_t done, std::uint64_t total) const;
  // The same stop flag, with this job's 0-100 drawn on [from, to] of the bar: a job of two
  // stages (the search, then the reads) moves the bar forward only.
  JobProgress part(int from, int to) const;
};

// What an archive job returns when its stop flag ended it between two documents. It has no
// text in the result-code table and no drive status behind it: the window's report logs that
// the job was stopped instead of the error lines.
inline constexpr ResultCode kJobStopped = 399;

// Traces the accumulator to the TLV channel (target Tlv) or the log (Log), as a server message
// with its 32-byte header or as a document, then empties it.
ResultCode trace_accumulator(ArchiveContext& ctx, TraceTarget target, bool with_header);

// What the lookup read of the registration it found, so reading that registration need not ask
// the drive again.
struct RegistrationFound {
  bool known = false;
  ValidTime valid;
  RegTotals totals;
};

// The parameters (3Ah, 44h) of the registration a document read last asked, and what named
// that registration then: the link generation, the validity (32h) and the registration's totals
// (43h). A registration's parameters never change once its report is signed; a re-registration
// changes the validity's count (and brings new totals), and a reopened or replaced link may lead
// to another drive, so any difference in the key asks the drive again. Filled only by a read
// whose 44h all answered and whose 3Ah the drive answered or refused (one lost on the line reads
// as format 1); read and written under DriveMutex.
struct RegistrationCache {
  bool filled = false;
  std::uint64_t generation = 0;
  std::uint8_t registration = 0;
  ValidTime valid;
  RegTotals totals;
  Registration data;

  bool holds(std::uint64_t link_generation, std::uint8_t number, const RegistrationFound& found) const;
  void fill(std::uint64_t link_generation, std::uint8_t number, const RegistrationFound& found,
            const Registration& parameters);
  void clear() { filled = false; }
};

// The registration in force for document `number`: the highest registration r whose report's
// document number is not above it (43h per registration, from the last one down); 0 when none.
ResultCode registration_lookup(ArchiveContext& ctx, std::uint32_t number, std::uint8_t& registration,
                               RegistrationFound* found = nullptr);

// Registration r read from the drive as the connection reads the current one: validity (32h),
// the format in use (3Ah, 1 when the drive lacks it), the totals (43h; no data is 456) and the
// parameters by tag (44h). `out` is zeroed first. With what the lookup found of r, its 32h and
// 43h are not asked again. `format`, when given, gets the result of the 3Ah.
ResultCode read_registration(ArchiveContext& ctx, std::uint8_t registration, Registration& out,
                             const RegistrationFound* found = nullptr, ResultCode* format = nullptr);

// Document `number` read as TLV and printed with the registration in force; a confirmation
// flag of 1 appends the operator's confirmation. A missing document prints its line and is 0
// with printed 0. A registration lookup the drive refuses reads the document without
// registration data; one lost on the line is the read's failure. The lookup's 32h and 43h go on
// every read; the registration's 3Ah and 44h only when ctx.registrations does not hold them for
// what the lookup answered. A read that fails leaves nothing kept. `reserved` is kept for callers
// of the driver's interface.
ResultCode BTD_GetReqDocTLV(ArchiveContext& ctx, std::uint32_t number, int& printed, int reserved,
                            int confirmation);
// Registration report N (44h/47h); a missing one prints its line and is 0 with printed 0.
ResultCode BTD_PrnReportFisk(ArchiveContext& ctx, std::uint32_t registration, int& printed);

// The compact printouts: 40h (66 bytes) and the 1.1 drive's 50h (1024 bytes), each followed by
// the confirmation block; a missing document prints its line and is 0 with printed 0.
ResultCode compact_read(ArchiveContext& ctx, std::uint32_t number, int& printed);
ResultCode compact_read_ex(ArchiveContext& ctx, std::uint32_t number, int& printed);

// The operator's confirmation of document `number` (41h), or the line for none.
ResultCode print_confirmation_block(ArchiveContext& ctx, std::uint32_t number);

// The record of a shift search.
struct ShiftSearch {
  std::uint32_t wanted_shift = 0;
  std::uint32_t first_document = 0;  // result: where the wanted shift begins
  std::uint32_t shift_count = 0;
  std::uint32_t last_document = 0;
  std::uint32_t counter = 0;      // scratch: the probe's document counter
  std::uint32_t found_shift = 0;  // scratch: the probe's shift number
  std::uint8_t summary = 0;
  FnDateTime report_time;
};

// Walks back from last_document to where wanted_shift begins, jumping over the documents each
// probed shift document says precede it; 302 when the shift is not in the archive. Holds
// DriveMutex for the whole walk. Progress: the documents passed of those between
// last_document and the first document.
ResultCode shift_search(ArchiveContext& ctx, ShiftSearch& search, const JobProgress& job = {});

// The window's inputs of a shift search.
struct ShiftSearchInput {
  std::uint32_t first_shift = 0;  // "Номер первой смены"
  std::uint32_t shift_count = 0;  // "За количество смен"
  bool summary_selected = false;  // "Тип отчёта" on its second item
  FnDateTime report_time;         // the window's date and time
};
// Logs "Идёт поиск смены..", fills the record from the drive status, the current shift and the
// inputs (0 shifts: 300; a shift above the current one or none yet: 302) and runs the search.
ResultCode shift_search_setup(ArchiveContext& ctx, const ShiftSearchInput& input, ShiftSearch& search,
                              const JobProgress& job = {});

// "Найти отчёт о закрытие смены": prints the close-shift report of `shift`. A shift above the
// current one prints "СМЕНА НЕ НАЙДЕНА!" and is 0. `report` is false when the job ends without
// the error report (the search for the following shift failed). The search is the first half of
// the bar.
ResultCode find_close_shift_report(ArchiveContext& ctx, std::uint32_t shift, bool& report,
                                   const JobProgress& job = {});
// "Все документы за смену": every document of the shift the inputs name, up to its close report;
// a shift that is not there prints "СМЕНА НЕ НАЙДЕНА!" and is 0. The search is the first half
// of the bar, the documents the second.
ResultCode all_documents_of_shift(ArchiveContext& ctx, const ShiftSearchInput& input,
                                  const JobProgress& job = {});
// The same from a search already made: first_document up to the close report or last_document
// (the progress is of that range).
ResultCode all_documents_of_shift(ArchiveContext& ctx, const ShiftSearch& search,
                                  const JobProgress& job = {});

// The operator's range reads. A range outside the drive's documents (or registrations) is
// refused before any read: the log line is written and `refused` set, and the result is 0.
// Progress: the part of the range done, after each document.
enum class RangeRead { Tlv, Compact, CompactEx };
ResultCode read_document_range(ArchiveContext& ctx, RangeRead kind, std::uint32_t first, std::uint32_t last,
                               bool& refused, const JobProgress& job = {});
ResultCode read_registration_range(ArchiveContext& ctx, std::uint32_t first, std::uint32_t last,
                                   bool& refused, const JobProgress& job = {});

// The X-reports over the drive's counters (36h-39h). `bso`: the registration's BSO work mode.
enum class XReportKind { Full, Short, Operation, Unsent };
ResultCode print_xreport(ArchiveContext& ctx, XReportKind kind, std::uint8_t operation, bool bso);

}  // namespace fnstand

// The drive's answers to the archive reads are outside bytes. Input: a sequence of answers, each
// a status byte, a 16-bit little-endian data length and the data, framed and queued one per
// request; then every archive operation runs over them (TLV read with the registration in
// force, registration report, compact reads, shift search, X-reports) until the answers run
// out, which the link reports like a silent drive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../drive_replay.h"
#include "../sample.h"
#include "base/text_out.h"
#include "commands/archive_commands.h"
#include "commands/archive_lines.h"
#include "commands/counters.h"
#include "documents/print_context.h"
#include "link/drive_link.h"
#include "operations/archive_reading.h"
#include "output/output.h"

namespace {

class NullTape final : public fnstand::PrintDevice {
 public:
  fnstand::ResultCode begin() override { return fnstand::rc::Ok; }
  fnstand::ResultCode end(bool) override { return fnstand::rc::Ok; }
  void print_line(std::string_view line) override {
    if (line.size() < 16 || line.size() > 40) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnstand;
  fuzz::NullOut log(fuzz::sampled(data, size, 16));
  fuzz::NullClock clock;
  DriveLink link(log, clock);
  auto memory = std::make_unique<fuzz::AnswerLink>();
  fuzz::AnswerLink* mem = memory.get();
  link.setLink(std::move(memory));
  if (link.open() != rc::Ok) return 0;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t status = data[at];
    std::size_t n = static_cast<std::size_t>(data[at + 1] | (data[at + 2] << 8));
    at += 3;
    if (n > size - at) n = size - at;
    if (n > 1024) n = 1024;
    mem->queueAnswer(status, data + at, n);
    at += n;
  }

  Output output;
  NullTape tape;
  PrintContext print(&tape);
  DocumentAccumulator accumulator;
  ArchiveContext ctx{link, output, print, accumulator};
  int printed = 0;
  (void)BTD_GetReqDocTLV(ctx, 1, printed, 0, 1);
  (void)BTD_PrnReportFisk(ctx, 1, printed);
  (void)compact_read(ctx, 1, printed);
  (void)compact_read_ex(ctx, 1, printed);
  ShiftSearch search;
  search.wanted_shift = 1;
  search.last_document = 50;
  (void)shift_search(ctx, search);
  for (XReportKind kind :
       {XReportKind::Full, XReportKind::Short, XReportKind::Operation, XReportKind::Unsent})
    (void)print_xreport(ctx, kind, 1, false);
  (void)RunRegTotalsButton(link, log, 0, nullptr);
  (void)RunRegTotalsButton(link, log, 1, nullptr);
  if (print.depth() != 0) std::abort();
  output.flush();
  return 0;
}

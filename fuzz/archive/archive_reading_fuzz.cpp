// The drive's answers to the archive reads are outside bytes. Input: a sequence of answers, each
// a status byte, a 16-bit little-endian data length and the data, framed and queued one per
// request; then every archive operation runs over them (TLV read with the registration in
// force, registration report, compact reads, shift search, X-reports) until the answers run
// out, which the link reports like a silent drive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/text_out.h"
#include "commands/archive_commands.h"
#include "commands/archive_lines.h"
#include "commands/counters.h"
#include "documents/print_context.h"
#include "link/drive_link.h"
#include "link/memory_link.h"
#include "operations/archive_reading.h"
#include "output/output.h"
#include "tlv/crc.h"

namespace {

class NullClock final : public fnstand::Clock {
 public:
  std::uint32_t tick_ms() override { return tick_; }
  void sleep_ms(std::uint32_t ms) override { tick_ += ms; }
  std::int64_t unix_seconds() override { return 0; }

 private:
  std::uint32_t tick_ = 0;
};

class NullOut final : public fnstand::TextOut {
 public:
  void write(std::string_view piece) override { size_ += piece.size(); }
  std::size_t size_ = 0;
};

class NullTape final : public fnstand::PrintDevice {
 public:
  fnstand::ResultCode begin() override { return fnstand::rc::Ok; }
  fnstand::ResultCode end(bool) override { return fnstand::rc::Ok; }
  void print_line(std::string_view line) override {
    if (line.size() < 16 || line.size() > 40) std::abort();
  }
};

std::vector<std::uint8_t> frame(std::uint8_t status, const std::uint8_t* data, std::size_t n) {
  const auto length = static_cast<std::uint16_t>(n + 1);
  std::vector<std::uint8_t> f(4 + n + 2);
  f[0] = 0x04;
  f[1] = static_cast<std::uint8_t>(length);
  f[2] = static_cast<std::uint8_t>(length >> 8);
  f[3] = status;
  for (std::size_t i = 0; i < n; ++i) f[4 + i] = data[i];
  const std::uint16_t crc = fnstand::crc16(f.data() + 1, 3 + n);
  f[4 + n] = static_cast<std::uint8_t>(crc);
  f[5 + n] = static_cast<std::uint8_t>(crc >> 8);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnstand;
  NullOut log;
  NullClock clock;
  DriveLink link(log, clock);
  auto memory = std::make_unique<MemoryLink>();
  MemoryLink* mem = memory.get();
  link.setLink(std::move(memory));
  if (link.open() != rc::Ok) return 0;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t status = data[at];
    std::size_t n = static_cast<std::size_t>(data[at + 1] | (data[at + 2] << 8));
    at += 3;
    if (n > size - at) n = size - at;
    if (n > 1024) n = 1024;
    mem->queueAnswer(frame(status, data + at, n));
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

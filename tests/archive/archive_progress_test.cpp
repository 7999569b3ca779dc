// The bar and the stop of the long archive reads against the in-process virtual drive: a range
// reports one rising percent per document up to 100, and a stop flag raised after document k
// ends the read there, with document k printed whole, nothing of k+1 asked for and the drive
// ready for the next read. The shift jobs (the search, then their documents) move the bar
// forward only and stop between documents with the drive mutex free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/sequences.h"
#include "documents/tape.h"
#include "link/fn_exchange.h"
#include "operations/archive_reading.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::count_of;

// 2024-03-15 08:00 on the drive's clock; the documents are dated after it.
constexpr std::int64_t kWall = 1710489600;

DriveDateTime at(std::uint8_t day, std::uint8_t hour, std::uint8_t minute) {
  return {24, 3, day, hour, minute};
}

// One request as the drive received it: the command code and its data.
struct Request {
  std::uint8_t command;
  std::vector<std::uint8_t> data;
};

// The drive's transport with every request frame kept, so a test sees which documents were
// asked for. A frame arrives in pieces (header, data, CRC); `last` closes it.
class RequestLog final : public FnLink {
 public:
  RequestLog(std::unique_ptr<FnLink> inner, std::vector<Request>& requests)
      : inner_(std::move(inner)), requests_(requests) {}
  ResultCode open() override { return inner_->open(); }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    frame_.insert(frame_.end(), bytes, bytes + count);
    if (last) {
      if (frame_.size() >= FnFrame::kOverhead)
        requests_.push_back({frame_[3], std::vector<std::uint8_t>(frame_.begin() + FnFrame::kHeaderSize,
                                                                  frame_.end() - FnFrame::kCrcSize)});
      frame_.clear();
    }
    return inner_->write(bytes, count, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override {
    return inner_->read(bytes, count, first);
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }

 private:
  std::unique_ptr<FnLink> inner_;
  std::vector<Request>& requests_;
  std::vector<std::uint8_t> frame_;
};

// One virtual drive, the link to it and what the archive operations print on.
struct Bench {
  Bench() {
    sim::DriveIdentity id;
    id.factory_number = "9999000000000077";
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, kWall), wall);
    link.setLink(std::make_unique<RequestLog>(std::make_unique<sim::SimLink>(*drive, clock), requests));
    EXPECT_EQ(link.open(), rc::Ok);
  }

  // The numbers of the documents (or registrations) asked for with `command` since the last
  // forget(): 45h, 40h and 50h carry the document number, the registration report's 44h the
  // registration and tag FFFFh.
  std::vector<std::uint32_t> asked(std::uint8_t command) const {
    std::vector<std::uint32_t> numbers;
    for (const Request& r : requests) {
      if (r.command != command) continue;
      if (command == 0x44) {
        if (r.data.size() == 3 && r.data[1] == 0xFF && r.data[2] == 0xFF) numbers.push_back(r.data[0]);
      } else if (r.data.size() >= 4) {
        numbers.push_back(r.data[0] | r.data[1] << 8 | r.data[2] << 16 | std::uint32_t{r.data[3]} << 24);
      }
    }
    return numbers;
  }
  void forget() {
    requests.clear();
    tape.clear();
    log.clear();
    output.clear(Channel::Log);
    output.clear(Channel::Tlv);
    output.clear(Channel::Print);
  }

  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  std::vector<Request> requests;
  StringOut log;
  fnstand::testing::FakeClock clock;
  DriveLink link{log, clock};
  DocumentContext doc{link, log};
  Output output;
  fnstand::testing::TapeDevice tape;
  PrintContext print{&tape};
  DocumentAccumulator accumulator;
  ArchiveContext ctx{link, output, print, accumulator};
};

void open_shift(Bench& b, std::uint8_t day, std::uint8_t hour) {
  ShiftReport shift;
  ASSERT_EQ(OpenShift(b.doc, at(day, hour, 0), testing::shift_open_tlv, shift), rc::Ok) << b.log.text();
}
void close_shift(Bench& b, std::uint8_t day, std::uint8_t hour) {
  ShiftReport shift;
  ASSERT_EQ(CloseShift(b.doc, at(day, hour, 50), testing::cashier_tlv, shift), rc::Ok) << b.log.text();
}
void receipt(Bench& b, std::uint8_t day, std::uint8_t hour, std::uint8_t minute, std::uint64_t price) {
  ReceiptDocument r;
  ASSERT_EQ(OpenReceipt(b.doc, r, at(day, hour, minute), 4, false), rc::Ok) << b.log.text();
  ASSERT_EQ(AddReceiptData(r, [price](TlvWriter& w) { return testing::item_tlv(w, 1, price); }), rc::Ok);
  ReceiptReport report;
  ASSERT_EQ(CloseReceipt(
                b.doc, r, [price](TlvWriter& w) { return testing::receipt_closing_tlv(w, price); },
                at(day, hour, minute), 1, price, report),
            rc::Ok)
      << b.log.text();
}

// Registration (1) and re-registration (2); shift 1: open (3), receipts (4-6), close (7);
// shift 2: open (8), receipts (9-10), close (11); shift 3: open (12), a receipt (13), open.
constexpr std::uint32_t kDocuments = 13;
void archive(Bench& b) {
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                b.doc, 0, 4, testing::registration_end(at(15, 9, 0)),
                [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok)
      << b.log.text();
  RegistrationEnd again = testing::registration_end(at(15, 9, 10));
  again.reasons = 0x08;
  ASSERT_EQ(RegisterFiscalA2(
                b.doc, 2, 4, again, [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok)
      << b.log.text();
  open_shift(b, 15, 10);
  for (std::uint8_t m : {10, 20, 30}) receipt(b, 15, 10, m, 100 + m);
  close_shift(b, 15, 10);
  open_shift(b, 16, 9);
  for (std::uint8_t m : {10, 20}) receipt(b, 16, 9, m, 500 + m);
  close_shift(b, 16, 9);
  open_shift(b, 17, 9);
  receipt(b, 17, 9, 10, 900);
  b.forget();
}

enum class Kind { Tlv, Compact, CompactEx, Registrations };

ResultCode read_range(Bench& b, Kind kind, std::uint32_t first, std::uint32_t last, const JobProgress& job) {
  bool refused = false;
  ResultCode r = rc::Ok;
  switch (kind) {
    case Kind::Tlv:
      r = read_document_range(b.ctx, RangeRead::Tlv, first, last, refused, job);
      break;
    case Kind::Compact:
      r = read_document_range(b.ctx, RangeRead::Compact, first, last, refused, job);
      break;
    case Kind::CompactEx:
      r = read_document_range(b.ctx, RangeRead::CompactEx, first, last, refused, job);
      break;
    case Kind::Registrations:
      r = read_registration_range(b.ctx, first, last, refused, job);
      break;
  }
  EXPECT_FALSE(refused);
  return r;
}

std::uint8_t command_of(Kind kind) {
  switch (kind) {
    case Kind::Tlv:
      return 0x45;
    case Kind::Compact:
      return 0x40;
    case Kind::CompactEx:
      return 0x50;
    case Kind::Registrations:
      break;
  }
  return 0x44;
}

std::vector<std::uint32_t> numbers(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// A TLV read asks for its document twice at most (a receipt is rendered in two passes); the
// numbers asked for, each once, in order.
std::vector<std::uint32_t> distinct(const std::vector<std::uint32_t>& asked) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t n : asked)
    if (out.empty() || out.back() != n) out.push_back(n);
  return out;
}

struct RangeRow {
  const char* name;
  Kind kind;
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stop_after;  // documents read before the flag rises; 0: raised before the job
};

const RangeRow kRanges[] = {
    {"TLV, the whole archive, stopped after 5", Kind::Tlv, 1, kDocuments, 5},
    {"TLV, stopped after the first", Kind::Tlv, 3, 7, 1},
    {"TLV, stopped before the first", Kind::Tlv, 3, 7, 0},
    {"compact, stopped after 4", Kind::Compact, 2, 9, 4},
    {"compact of a 1.1 drive, stopped after 6", Kind::CompactEx, 4, 13, 6},
    {"registration reports, stopped after 1", Kind::Registrations, 1, 2, 1},
};

TEST(ArchiveProgress, ARangeReportsEachDocumentUpTo100) {
  Bench b;
  archive(b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (const RangeRow& row : kRanges) {
    SCOPED_TRACE(row.name);
    b.forget();
    std::vector<int> bar;
    JobProgress job;
    job.progress = [&bar](int percent) { bar.push_back(percent); };
    ASSERT_EQ(read_range(b, row.kind, row.first, row.last, job), rc::Ok) << b.log.text();
    const std::uint32_t n = row.last - row.first + 1;
    std::vector<int> expected;
    for (std::uint32_t i = 1; i <= n; ++i) expected.push_back(static_cast<int>(i * 100 / n));
    EXPECT_EQ(bar, expected);
    EXPECT_EQ(distinct(b.asked(command_of(row.kind))), numbers(row.first, row.last));
  }
  // Without a bar or a flag the range reads as before.
  b.forget();
  ASSERT_EQ(read_range(b, Kind::Tlv, 1, 3, {}), rc::Ok);
  EXPECT_EQ(distinct(b.asked(0x45)), numbers(1, 3));
}

TEST(ArchiveProgress, AStoppedRangeEndsAfterTheDocumentInHand) {
  Bench b;
  archive(b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (const RangeRow& row : kRanges) {
    SCOPED_TRACE(row.name);
    // What the whole range prints when nothing stops it.
    b.forget();
    ASSERT_EQ(read_range(b, row.kind, row.first, row.last, {}), rc::Ok);
    const std::string whole = b.tape.text();

    b.forget();
    std::atomic<bool> stop{row.stop_after == 0};
    std::uint32_t done = 0;
    JobProgress job;
    job.stop = &stop;
    job.progress = [&](int) {
      if (++done == row.stop_after) stop = true;
    };
    EXPECT_EQ(read_range(b, row.kind, row.first, row.last, job), kJobStopped);
    EXPECT_EQ(done, row.stop_after);
    const std::uint32_t last_read = row.first + row.stop_after - 1;
    EXPECT_EQ(distinct(b.asked(command_of(row.kind))), numbers(row.first, last_read));
    // The stop is no drive failure: nothing is recorded against the drive.
    EXPECT_EQ(b.link.lastStatus().get(StatusSlot::Current).status, 0);
    const std::string stopped = b.tape.text();

    // The drive is where a finished read leaves it: the rest of the range reads, and the two
    // parts are the whole range's tape.
    b.forget();
    ASSERT_EQ(read_range(b, row.kind, last_read + 1, row.last, {}), rc::Ok) << b.log.text();
    const std::string rest = b.tape.text();
    EXPECT_TRUE(stopped + rest == whole) << count_of(stopped, "\n") << " + " << count_of(rest, "\n")
                                         << " lines printed against " << count_of(whole, "\n");
  }
}

TEST(ArchiveProgress, ShiftJobsMoveTheBarForwardAndStopBetweenDocuments) {
  Bench b;
  archive(b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct Row {
    const char* name;
    std::uint32_t shift;
    bool close_report;  // "Найти отчёт о закрытие смены", else "Все документы за смену"
    std::size_t documents;
  };
  const Row rows[] = {
      {"close report of shift 1", 1, true, 1},
      {"documents of shift 1", 1, false, 5},
      {"documents of shift 2", 2, false, 4},
      {"documents of the open shift 3", 3, false, 2},
  };
  const auto run = [&b](const Row& row, const JobProgress& job) {
    if (row.close_report) {
      bool report = false;
      const ResultCode r = find_close_shift_report(b.ctx, row.shift, report, job);
      EXPECT_TRUE(report);
      return r;
    }
    ShiftSearchInput input;
    input.first_shift = row.shift;
    input.shift_count = 1;
    return all_documents_of_shift(b.ctx, input, job);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    b.forget();
    std::vector<int> bar;
    JobProgress job;
    job.progress = [&bar](int percent) { bar.push_back(percent); };
    ASSERT_EQ(run(row, job), rc::Ok) << b.log.text();
    const std::string whole = b.tape.text();
    EXPECT_EQ(count_of(whole, "НЕТ ПОДТВЕРЖДЕНИЯ ОТ ОФД"), row.documents) << whole;
    ASSERT_GE(bar.size(), 2u);
    for (std::size_t i = 1; i < bar.size(); ++i) EXPECT_LE(bar[i - 1], bar[i]) << "step " << i;
    EXPECT_GE(bar.front(), 0);
    EXPECT_LE(bar.back(), 100);
    // The open shift's documents run to the last one: the bar ends full.
    if (row.shift == 3) {
      EXPECT_EQ(bar.back(), 100);
    }
    const std::vector<std::uint32_t> asked_whole = b.asked(0x45);

    // Stopped at the first step of the bar (a step of the search): nothing is printed, and the
    // documents asked for are the first of those an unstopped job asks for.
    b.forget();
    std::atomic<bool> stop{false};
    job.stop = &stop;
    job.progress = [&stop](int) { stop = true; };
    EXPECT_EQ(run(row, job), kJobStopped);
    EXPECT_EQ(b.tape.text(), "");
    const std::vector<std::uint32_t> asked_stopped = b.asked(0x45);
    ASSERT_LE(asked_stopped.size(), asked_whole.size());
    const auto prefix = static_cast<std::ptrdiff_t>(asked_stopped.size());
    EXPECT_EQ(asked_stopped, std::vector<std::uint32_t>(asked_whole.begin(), asked_whole.begin() + prefix));
    // The walk held the drive mutex; it is free the moment the job is back.
    bool free = false;
    std::thread other([&] {
      free = b.link.mutex().try_lock();
      if (free) b.link.mutex().unlock();
    });
    other.join();
    EXPECT_TRUE(free);

    // Again, untouched: the same tape.
    b.forget();
    ASSERT_EQ(run(row, {}), rc::Ok) << b.log.text();
    EXPECT_TRUE(b.tape.text() == whole)
        << count_of(b.tape.text(), "\n") << " lines printed against " << count_of(whole, "\n");
  }
}

}  // namespace
}  // namespace fnstand

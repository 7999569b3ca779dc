// Archive reading against the in-process virtual drive: documents of every kind formed through
// the sequences, read back as TLV (45h/46h), compact (40h) and extended compact (50h), printed at
// widths 16, 32 and 40 and compared with tests/archive/golden/<way>_<width>.txt (UTF-8, trailing
// spaces removed); the registration in force across re-registrations, the shift search over
// many shifts, a range that stops at a missing document, and the X-reports over the counters
// the drive kept for real receipts. FNSTAND_UPDATE_GOLDEN=1 rewrites the golden files; read the
// diff before keeping it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/archive_lines.h"
#include "commands/drive_support.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "documents/tape.h"
#include "operations/archive_reading.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/command_tap.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::count_of;

// 2024-03-15 08:00 on the drive's local clock; every document of a test is dated after it.
constexpr std::int64_t kWall = 1710489600;

DriveDateTime at(std::uint8_t day, std::uint8_t hour, std::uint8_t minute) {
  return {24, 3, day, hour, minute};
}

// One virtual drive in this process, the link to it and what the archive operations print on.
struct Bench {
  explicit Bench(sim::Profile profile = sim::Profile::Fn12) {
    sim::DriveIdentity id;
    id.factory_number = "9999000000000042";
    id.profile = profile;
    for (std::size_t i = 0; i < id.secret.size(); ++i) id.secret[i] = static_cast<std::uint8_t>(i + 1);
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, kWall), wall);
    connect();
  }
  void connect(sim::FaultConfig faults = {}) {
    link.setLink(std::make_unique<sim::SimLink>(*drive, clock, faults));
    EXPECT_EQ(link.open(), rc::Ok);
  }

  sim::WallClock wall = [] { return kWall; };
  std::unique_ptr<sim::VirtualDrive> drive;
  StringOut log;
  fnstand::testing::FakeClock clock;
  DriveLink link{log, clock};
  DocumentContext doc{link, log};
  Output output;
  fnstand::testing::TapeDevice tape;
  PrintContext print{&tape};
  DocumentAccumulator accumulator;
  ArchiveContext ctx{link, output, print, accumulator};
  // What the session keeps for its connection; a test that means it sets ctx.registrations.
  RegistrationCache registrations;

  // The documents formed, by number.
  std::vector<std::uint16_t> types{0};

  void formed(std::uint16_t type) { types.push_back(type); }
  std::uint32_t last() const { return static_cast<std::uint32_t>(types.size() - 1); }

  std::string tlv_text() const {
    std::string text;
    for (const std::string& line : output.pending(Channel::Tlv)) text += utf8_from_cp1251(line) + "\n";
    return text;
  }
};

ResultCode registration_tlv(TlvWriter& w, std::string_view user) {
  ResultCode r = w.put_byte(1189, 4);
  if (r == rc::Ok) r = w.put_ascii(1188, "fnstand", 8);
  if (r == rc::Ok) r = w.put_ascii(1048, user, 256);
  if (r == rc::Ok) r = w.put_ascii(1021, " Кассир Иванов"_cpv, 64);
  if (r == rc::Ok) r = w.put_ascii(1009, "Москва, ул. Тверская, 1"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1187, "Магазин"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1013, "0000000000000777", 20);
  if (r == rc::Ok) r = w.put_ascii(1046, "ОФД"_cpv, 256);
  if (r == rc::Ok) r = w.put_ascii(1060, "www.nalog.gov.ru", 256);
  if (r == rc::Ok) r = w.put_ascii(1117, "kassa@example.ru", 64);
  return r;
}

void register_drive(Bench& b, std::uint8_t kind, const DriveDateTime& when, std::string_view user) {
  RegistrationEnd end = testing::registration_end(when);
  if (kind != 0) end.reasons = 0x08;
  DocumentSign sign;
  const std::string name(user);
  ASSERT_EQ(RegisterFiscalA2(
                b.doc, kind, 4, end, [&name](TlvWriter& w) { return registration_tlv(w, name); }, sign),
            rc::Ok)
      << b.log.text();
  b.formed(kind == 0 ? 1 : 11);
}

void open_shift(Bench& b, const DriveDateTime& when) {
  ShiftReport shift;
  ASSERT_EQ(OpenShift(b.doc, when, testing::shift_open_tlv, shift), rc::Ok) << b.log.text();
  b.formed(2);
}

void close_shift(Bench& b, const DriveDateTime& when) {
  ShiftReport shift;
  ASSERT_EQ(CloseShift(b.doc, when, testing::cashier_tlv, shift), rc::Ok) << b.log.text();
  b.formed(5);
}

// A receipt of one or two items paid in cash; a correction carries its basis.
void receipt(Bench& b, const DriveDateTime& when, std::uint8_t operation, std::uint64_t price,
             bool correction = false, int items = 1) {
  ReceiptDocument r;
  ASSERT_EQ(OpenReceipt(b.doc, r, when, 4, correction), rc::Ok) << b.log.text();
  for (int i = 1; i <= items; ++i)
    ASSERT_EQ(AddReceiptData(r, [i, price](TlvWriter& w) { return testing::item_tlv(w, i, price); }), rc::Ok);
  const std::uint64_t total = price * static_cast<std::uint64_t>(items);
  ReceiptReport report;
  ASSERT_EQ(CloseReceipt(
                b.doc, r,
                [correction, total](TlvWriter& w) {
                  ResultCode res = rc::Ok;
                  if (correction) {
                    res = w.put_byte(1173, 0);
                    TlvWriter basis;
                    if (res == rc::Ok) res = w.begin_stlv(1174, 64, basis);
                    if (res == rc::Ok) res = basis.put_time(1178, FnDateTime{2024, 3, 1, 0, 0});
                    if (res == rc::Ok) res = basis.put_ascii(1179, "12", 32);
                    if (res == rc::Ok) res = w.end_stlv(basis);
                  }
                  return res == rc::Ok ? testing::receipt_closing_tlv(w, total) : res;
                },
                when, operation, total, report),
            rc::Ok)
      << b.log.text();
  b.formed(correction ? 31 : 3);
}

void current_state(Bench& b, const DriveDateTime& when) {
  CurrStatusReport report;
  ASSERT_EQ(FormCurrStatusReport(b.doc, when, 4, false, report), rc::Ok) << b.log.text();
  b.formed(21);
}

// Registration, re-registration, a shift with a receipt and a correction, a current-state
// report, the shift's close and the closing of the fiscal mode: one document of every kind.
void every_kind(Bench& b) {
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  register_drive(b, 2, at(15, 9, 10), "ООО Василёк"_cpv);
  open_shift(b, at(15, 9, 20));
  receipt(b, at(15, 10, 0), 1, 12345, false, 2);
  receipt(b, at(15, 10, 30), 1, 7000, true);
  current_state(b, at(15, 11, 0));
  close_shift(b, at(15, 18, 0));
  DocumentSign sign;
  ASSERT_EQ(CloseFiscalMode(b.doc, at(15, 18, 10), "0000000001012345", testing::cashier_tlv, sign), rc::Ok)
      << b.log.text();
  b.formed(6);
}

std::string golden_path(const std::string& name) {
  return std::string(FNSTAND_SOURCE_DIR) + "/tests/archive/golden/" + name + ".txt";
}

void expect_golden(const std::string& name, const std::string& text) {
  const std::string path = golden_path(name);
  if (std::getenv("FNSTAND_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << name;
}

// Every document of the bench read one way at one width, separated by the document numbers.
std::string read_all(Bench& b, const std::function<ResultCode(std::uint32_t, int&)>& read) {
  std::string out;
  for (std::uint32_t n = 1; n <= b.last(); ++n) {
    b.tape.clear();
    int printed = 0;
    const ResultCode r = read(n, printed);
    EXPECT_EQ(r, rc::Ok) << "document " << n << "\n"
                         << b.log.text().substr(b.log.text().size() > 4000 ? b.log.text().size() - 4000 : 0);
    EXPECT_EQ(printed, 1) << "document " << n;
    for (const std::string& raw : b.tape.raw)
      EXPECT_EQ(raw.size(), static_cast<std::size_t>(b.print.width())) << "document " << n;
    out += "=== " + std::to_string(n) + "\n" + b.tape.text();
  }
  return out;
}

TEST(ArchiveDrive, EveryKindReadThreeWaysAtThreeWidths) {
  Bench b;
  every_kind(b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (int width : {16, 32, 40}) {
    SCOPED_TRACE(width);
    b.print.set_width(width);
    const std::string w = std::to_string(width);
    expect_golden("tlv_" + w, read_all(b, [&b](std::uint32_t n, int& printed) {
                    return BTD_GetReqDocTLV(b.ctx, n, printed, 0, 1);
                  }));
    expect_golden("compact_" + w, read_all(b, [&b](std::uint32_t n, int& printed) {
                    return compact_read(b.ctx, n, printed);
                  }));
    std::uint8_t probe[kReqDocExMax];
    std::size_t length = 0;
    if (ReqDocEx(b.link, 1, probe, sizeof probe, length) == rc::DriveError) {
      ADD_FAILURE() << "the virtual drive does not answer 50h";
      continue;
    }
    expect_golden("compact_ex_" + w, read_all(b, [&b](std::uint32_t n, int& printed) {
                    return compact_read_ex(b.ctx, n, printed);
                  }));
  }
}

TEST(ArchiveDrive, DocumentTraceGoesToTheTlvChannelElementsToTheLog) {
  Bench b;
  every_kind(b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  std::string traces;
  for (std::uint32_t n = 1; n <= b.last(); ++n) {
    b.output.clear(Channel::Tlv);
    b.output.clear(Channel::Log);
    int printed = 0;
    ASSERT_EQ(BTD_GetReqDocTLV(b.ctx, n, printed, 0, 0), rc::Ok);
    const std::string tlv = b.tlv_text();
    traces += tlv;
    // The whole document once in the TLV channel, under its container.
    char header[32];
    std::snprintf(header, sizeof header, "tag [%04u] STLV", unsigned{b.types[n]});
    EXPECT_EQ(count_of(tlv, header), 1u) << n;
    EXPECT_EQ(count_of(tlv, "tag [1040] INT32 = <" + std::to_string(n) + ">"), 1u) << n;
    // The log got each element as it came, and the operation's label and closing line.
    std::string log;
    for (const std::string& line : b.output.pending(Channel::Log)) log += line + "\n";
    EXPECT_NE(log.find("-----BTD_GetReqDocTLV-----"), std::string::npos);
    EXPECT_NE(log.find("tag [1040] INT32"), std::string::npos);
    EXPECT_NE(log.find("---------------------------"), std::string::npos);
    EXPECT_EQ(b.accumulator.size(), 0u);
  }
  expect_golden("tlv_trace", traces);
}

TEST(ArchiveDrive, RegistrationInForceForEachDocument) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Первое"_cpv);   // 1
  open_shift(b, at(15, 9, 5));                            // 2
  receipt(b, at(15, 9, 10), 1, 100);                      // 3
  close_shift(b, at(15, 9, 15));                          // 4
  register_drive(b, 2, at(15, 9, 20), "ООО Второе"_cpv);  // 5
  register_drive(b, 2, at(15, 9, 25), "ООО Третье"_cpv);  // 6
  open_shift(b, at(15, 9, 30));                           // 7
  receipt(b, at(15, 9, 35), 1, 200);                      // 8
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct Row {
    std::uint32_t document;
    std::uint8_t registration;
    const char* user;
  };
  const Row rows[] = {{1, 1, "ООО Первое"}, {3, 1, "ООО Первое"}, {4, 1, "ООО Первое"},
                      {5, 2, "ООО Второе"}, {6, 3, "ООО Третье"}, {8, 3, "ООО Третье"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document);
    std::uint8_t registration = 0;
    ASSERT_EQ(registration_lookup(b.ctx, row.document, registration), rc::Ok);
    EXPECT_EQ(registration, row.registration);
    // A receipt prints the user name of the registration it was made under.
    if (b.types[row.document] == 3) {
      b.tape.clear();
      b.log.clear();
      int printed = 0;
      ASSERT_EQ(BTD_GetReqDocTLV(b.ctx, row.document, printed, 0, 0), rc::Ok);
      EXPECT_NE(b.tape.text().find(row.user), std::string::npos) << b.tape.text();
      // The registration's validity and totals are asked once, by the lookup, from the last
      // registration down to the one in force.
      EXPECT_EQ(count_of(b.log.text(), "GetValidTime"), 1u);
      EXPECT_EQ(count_of(b.log.text(), "GetFiskTotal"), 4u - row.registration);
    }
  }
  Registration reg;
  ASSERT_EQ(read_registration(b.ctx, 2, reg), rc::Ok);
  EXPECT_EQ(std::string(reg.params.user_name), std::string("ООО Второе"_cpv));
  EXPECT_EQ(std::string(reg.params.address), std::string("Москва, ул. Тверская, 1"_cpv));
  EXPECT_EQ(reg.ffd_registered, 4);
  EXPECT_EQ(reg.ffd_in_use, 4);
  EXPECT_EQ(read_registration(b.ctx, 9, reg), rc::NoRegistrationReport);
}

// The registration lookup opens every document read. A drive that refuses it has the document
// read without registration data; an answer lost or garbled on the line is no answer at all, and
// the document printed without its user's name would pass for the whole one.
// A range read, and the documents of a shift, read each registration once, not once per
// document, and still print every document with the registration it was made under.
TEST(ArchiveDrive, JobsOfManyDocumentsReadEachRegistrationOnce) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Первое"_cpv);   // 1
  open_shift(b, at(15, 9, 5));                            // 2
  receipt(b, at(15, 9, 10), 1, 100);                      // 3
  receipt(b, at(15, 9, 11), 1, 101);                      // 4
  close_shift(b, at(15, 9, 15));                          // 5
  register_drive(b, 2, at(15, 9, 20), "ООО Второе"_cpv);  // 6
  open_shift(b, at(15, 9, 30));                           // 7
  receipt(b, at(15, 9, 35), 1, 200);                      // 8
  receipt(b, at(15, 9, 36), 1, 201);                      // 9
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto parameter_reads = [&] { return count_of(b.log.text(), "GetFiskParam"); };
  b.log.clear();
  int printed = 0;
  ASSERT_EQ(BTD_GetReqDocTLV(b.ctx, 3, printed, 0, 0), rc::Ok);
  const std::size_t per_registration = parameter_reads();
  ASSERT_GT(per_registration, 0u);

  b.log.clear();
  b.tape.clear();
  bool refused = false;
  ASSERT_EQ(read_document_range(b.ctx, RangeRead::Tlv, 2, 9, refused), rc::Ok);
  EXPECT_FALSE(refused);
  EXPECT_EQ(parameter_reads(), 2 * per_registration);
  const std::string tape = b.tape.text();
  // The tape's text is UTF-8.
  const std::size_t first = tape.find("ООО Первое"), second = tape.find("ООО Второе");
  ASSERT_NE(first, std::string::npos) << tape;
  ASSERT_NE(second, std::string::npos) << tape;
  EXPECT_LT(first, second);
  EXPECT_EQ(tape.find("ООО Первое", second), std::string::npos) << "a later document printed the old user";

  b.log.clear();
  ShiftSearchInput input;
  input.first_shift = 2;
  input.shift_count = 1;
  ASSERT_EQ(all_documents_of_shift(b.ctx, input), rc::Ok);
  EXPECT_EQ(parameter_reads(), per_registration);
}

TEST(ArchiveDrive, RegistrationLookupLostOnTheLineFailsTheRead) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 5));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const auto lost = [](std::uint32_t n) {
    sim::FaultConfig f;
    f.lose_answer = n;
    return f;
  };
  const auto bad_crc = [](std::uint32_t n) {
    sim::FaultConfig f;
    f.bad_crc_answer = n;
    return f;
  };
  const auto refused = [](std::uint8_t command, std::uint8_t status) {
    sim::FaultConfig f;
    f.forced.push_back({command, status, 0, {}});
    return f;
  };
  struct Row {
    const char* name;
    sim::FaultConfig faults;
    ResultCode result;
    bool user;  // the registration's user name is printed
  };
  const Row rows[] = {
      {"no fault", {}, rc::Ok, true},
      {"32h answer lost", lost(1), rc::LinkFailed, false},
      {"43h answer lost", lost(2), rc::LinkFailed, false},
      {"32h answer with a bad CRC", bad_crc(1), rc::FrameCrc, false},
      {"43h answer with a bad CRC", bad_crc(2), rc::FrameCrc, false},
      {"32h refused", refused(0x32, 0x01), rc::Ok, false},
      {"43h refused", refused(0x43, 0x02), rc::Ok, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    b.connect(row.faults);
    b.tape.clear();
    b.output.clear(Channel::Tlv);
    int printed = -1;
    EXPECT_EQ(BTD_GetReqDocTLV(b.ctx, 2, printed, 0, 0), row.result);
    const std::string tape = b.tape.text();
    EXPECT_EQ(printed, row.result == rc::Ok ? 1 : 0);
    EXPECT_EQ(tape.find("ФП ") != std::string::npos, row.result == rc::Ok) << tape;
    EXPECT_EQ(b.output.pending(Channel::Tlv).empty(), row.result != rc::Ok);
    EXPECT_EQ(tape.find("ООО Ромашка") != std::string::npos, row.user) << tape;
  }
}

TEST(ArchiveDrive, RegistrationReportsByNumber) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Первое"_cpv);
  register_drive(b, 2, at(15, 9, 20), "ООО Второе"_cpv);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  std::string out;
  for (std::uint32_t n : {1u, 2u, 3u}) {
    b.tape.clear();
    int printed = 0;
    ASSERT_EQ(BTD_PrnReportFisk(b.ctx, n, printed), rc::Ok) << b.log.text();
    EXPECT_EQ(printed, n <= 2 ? 1 : 0);
    out += "=== " + std::to_string(n) + "\n" + b.tape.text();
  }
  expect_golden("registration_reports_32", out);
  // A registration range above the registrations done is refused before any read.
  bool refused = false;
  b.log.clear();
  ASSERT_EQ(read_registration_range(b.ctx, 1, 3, refused), rc::Ok);
  EXPECT_TRUE(refused);
  EXPECT_EQ(b.log.text().find("GetFiskParamRootTLV"), std::string::npos);
  ASSERT_EQ(read_registration_range(b.ctx, 1, 2, refused), rc::Ok);
  EXPECT_FALSE(refused);
}

// An archive of `shifts` closed shifts of three receipts each, and the current open shift.
std::vector<std::uint32_t> many_shifts(Bench& b, int shifts) {
  std::vector<std::uint32_t> opened{0};
  register_drive(b, 0, at(1, 8, 0), "ООО Ромашка"_cpv);
  for (int s = 1; s <= shifts + 1; ++s) {
    const auto day = static_cast<std::uint8_t>(2 + (s - 1) / 2);
    const auto hour = static_cast<std::uint8_t>((s - 1) % 2 ? 14 : 8);
    open_shift(b, at(day, hour, 0));
    opened.push_back(b.last());
    for (int r = 0; r < 3; ++r) receipt(b, at(day, hour, static_cast<std::uint8_t>(10 + r)), 1, 100);
    if (s % 4 == 0) current_state(b, at(day, hour, 20));
    if (s <= shifts) close_shift(b, at(day, hour, 30));
  }
  return opened;
}

TEST(ArchiveDrive, ShiftSearchVisitsAboutOneDocumentPerShift) {
  Bench b;
  const int shifts = 24;
  const std::vector<std::uint32_t> opened = many_shifts(b, shifts);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (std::uint32_t wanted : {1u, 5u, 24u, 25u}) {
    SCOPED_TRACE(wanted);
    ShiftSearch s;
    s.wanted_shift = wanted;
    s.last_document = b.last();
    b.log.clear();
    ASSERT_EQ(shift_search(b.ctx, s), rc::Ok);
    EXPECT_EQ(s.first_document, opened[wanted]);
    const std::size_t roots = count_of(b.log.text(), "GetReqDocRootTLV");
    const std::size_t visited_shifts = shifts + 2 - wanted;
    EXPECT_LE(roots, 3 * visited_shifts) << "documents visited";
    EXPECT_LT(roots, (b.last() - opened[wanted]) / 2 + 3);
  }
  ShiftSearch beyond;
  beyond.wanted_shift = 40;
  beyond.last_document = b.last();
  EXPECT_EQ(shift_search(b.ctx, beyond), rc::MissingDocument);
}

TEST(ArchiveDrive, ShiftSearchFindsTheOpenShiftBehindACurrentStateReport) {
  Bench b;
  register_drive(b, 0, at(15, 8, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 0));
  receipt(b, at(15, 9, 10), 1, 100);
  current_state(b, at(15, 9, 20));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ShiftSearchInput input;
  input.first_shift = 1;
  input.shift_count = 1;
  input.report_time = {2024, 3, 15, 12, 0};
  ShiftSearch s;
  ASSERT_EQ(shift_search_setup(b.ctx, input, s), rc::Ok);
  EXPECT_EQ(s.first_document, 2u);
  EXPECT_EQ(s.last_document, 4u);
  EXPECT_EQ(s.report_time, input.report_time);
  // Set-up refusals: no shifts asked for, a shift above the current one.
  input.shift_count = 0;
  EXPECT_EQ(shift_search_setup(b.ctx, input, s), rc::BadArgument);
  input.shift_count = 1;
  input.first_shift = 2;
  EXPECT_EQ(shift_search_setup(b.ctx, input, s), rc::MissingDocument);
}

TEST(ArchiveDrive, ShiftJobsPrintTheShiftOrSayItIsNotThere) {
  Bench b;
  const std::vector<std::uint32_t> opened = many_shifts(b, 3);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct Row {
    const char* name;
    std::uint32_t shift;
    bool found;
  };
  const Row rows[] = {{"closed shift", 2, true},
                      {"last closed shift", 3, true},
                      {"open shift has no close report", 4, false},
                      {"above the current", 9, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    b.tape.clear();
    b.output.clear(Channel::Print);
    bool report = true;
    ASSERT_EQ(find_close_shift_report(b.ctx, row.shift, report), rc::Ok);
    const std::string tape = b.tape.text();
    std::vector<std::string> print = b.output.pending(Channel::Print);
    if (row.found) {
      EXPECT_NE(tape.find("Отчёт о закрытии смены"), std::string::npos) << tape;
      EXPECT_NE(tape.find("СМЕНА" + std::string(32 - 5 - 1, ' ') + std::to_string(row.shift)),
                std::string::npos)
          << tape;
    } else {
      ASSERT_FALSE(print.empty());
      EXPECT_EQ(utf8_from_cp1251(print.back()), "СМЕНА НЕ НАЙДЕНА!");
    }
  }
  // Every document of the open shift, from its opening report to the last document.
  b.tape.clear();
  ShiftSearchInput input;
  input.first_shift = 4;
  input.shift_count = 1;
  ASSERT_EQ(all_documents_of_shift(b.ctx, input), rc::Ok);
  EXPECT_EQ(count_of(b.tape.text(), "Кассовый чек"), 3u);
  EXPECT_EQ(count_of(b.tape.text(), "Отчёт об открытии смены"), 1u);
  EXPECT_EQ(count_of(b.tape.text(), "Отчёт о закрытии смены"), 0u);
  // A closed shift stops after its close report.
  b.tape.clear();
  input.first_shift = 2;
  ASSERT_EQ(all_documents_of_shift(b.ctx, input), rc::Ok);
  EXPECT_EQ(count_of(b.tape.text(), "Отчёт об открытии смены"), 1u);
  EXPECT_EQ(count_of(b.tape.text(), "Отчёт о закрытии смены"), 1u);
  EXPECT_EQ(count_of(b.tape.text(), "Кассовый чек"), 3u);
  EXPECT_EQ(b.tape.text().find("Отчёт об открытии смены"), b.tape.text().find("Отчёт"));
  // A shift the drive has not reached yet.
  b.tape.clear();
  b.output.clear(Channel::Print);
  input.first_shift = 9;
  ASSERT_EQ(all_documents_of_shift(b.ctx, input), rc::Ok);
  EXPECT_EQ(b.tape.text(), "");
  ASSERT_FALSE(b.output.pending(Channel::Print).empty());
  EXPECT_EQ(utf8_from_cp1251(b.output.pending(Channel::Print).back()), "СМЕНА НЕ НАЙДЕНА!");
  (void)opened;
}

TEST(ArchiveDrive, RangeStopsAtTheFirstMissingDocument) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 5));
  receipt(b, at(15, 9, 10), 1, 100);
  receipt(b, at(15, 9, 15), 1, 200);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Documents 2, 3 read (one 45h each: the receipt's second pass reads what the first brought);
  // the third of the range is missing.
  sim::FaultConfig faults;
  faults.forced.push_back({0x45, 0x08, 3, {}});
  b.connect(faults);
  bool refused = true;
  ASSERT_EQ(read_document_range(b.ctx, RangeRead::Tlv, 2, 4, refused), rc::Ok);
  EXPECT_FALSE(refused);
  const std::string tape = b.tape.text();
  EXPECT_EQ(count_of(tape, "Отчёт об открытии смены"), 1u);
  EXPECT_EQ(count_of(tape, "Кассовый чек"), 1u);
  EXPECT_NE(tape.find("Документ c ФД 4 не найден!"), std::string::npos) << tape;
  // Ranges outside the archive are refused with the log line and no read.
  b.log.clear();
  b.output.clear(Channel::Log);
  for (auto range : {std::pair<std::uint32_t, std::uint32_t>{3, 5}, {4, 2}, {9, 9}}) {
    ASSERT_EQ(read_document_range(b.ctx, RangeRead::Compact, range.first, range.second, refused), rc::Ok);
    EXPECT_TRUE(refused);
  }
  EXPECT_EQ(count_of(b.log.text(), "ReqDoc"), 0u);
  std::vector<std::string> log = b.output.pending(Channel::Log);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(utf8_from_cp1251(log.back()), "Указан неверный диапазон номеров!");
}

// The element sizes of document `number` as 46h hands them out, read by hand after its 45h.
std::vector<std::size_t> element_sizes(Bench& b, std::uint32_t number, DocRoot& root) {
  std::vector<std::size_t> sizes;
  EXPECT_EQ(GetReqDocRootTLV(b.link, number, root), rc::Ok);
  std::size_t total = 0;
  StringOut trace;
  while (total < root.length) {
    std::uint8_t block[kTlvBlockMax];
    std::size_t length = 0;
    if (GetReqDocNextTLV(b.link, trace, block, sizeof block, length) != rc::Ok || length == 0) break;
    sizes.push_back(length);
    total += length;
  }
  EXPECT_EQ(total, root.length) << number;
  return sizes;
}

std::string log_text(const Bench& b) {
  std::string log;
  for (const std::string& line : b.output.pending(Channel::Log)) log += utf8_from_cp1251(line) + "\n";
  return log;
}

// A drive that stops handing out elements ("no data") before the length its 45h announced: every
// document of every kind cut after each of its elements. The read is 451 with the two lengths in
// the log, the printout never reaches its fiscal sign or the confirmation block, and the TLV pane
// gets nothing.
TEST(ArchiveDrive, ADocumentCutShortIsAnErrorNotAPrintout) {
  Bench b;
  every_kind(b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (std::uint32_t n = 1; n <= b.last(); ++n) {
    b.connect();
    DocRoot root;
    const std::vector<std::size_t> sizes = element_sizes(b, n, root);
    ASSERT_FALSE(sizes.empty()) << n;
    b.log.clear();
    int printed = 0;
    ASSERT_EQ(BTD_GetReqDocTLV(b.ctx, n, printed, 0, 1), rc::Ok) << n;
    const std::size_t commands = count_of(b.log.text(), "GetReqDocNextTLV");
    ASSERT_EQ(commands % sizes.size(), 0u) << n;
    for (std::uint32_t cut = 1; cut <= commands; ++cut) {
      SCOPED_TRACE("document " + std::to_string(n) + ", 46h no. " + std::to_string(cut));
      sim::FaultConfig faults;
      faults.forced.push_back({0x46, 0x08, cut, {}});
      b.connect(faults);
      b.tape.clear();
      b.output.clear(Channel::Tlv);
      b.output.clear(Channel::Log);
      printed = 1;
      EXPECT_EQ(BTD_GetReqDocTLV(b.ctx, n, printed, 0, 1), rc::FrameFormat);
      EXPECT_EQ(printed, 0);
      const std::string tape = b.tape.text();
      EXPECT_EQ(tape.find("ФП "), std::string::npos) << tape;
      EXPECT_EQ(tape.find("ПОДТВЕРЖДЕНИЯ"), std::string::npos) << tape;
      EXPECT_TRUE(b.output.pending(Channel::Tlv).empty());
      std::size_t received = 0;
      for (std::size_t i = 0; i < (cut - 1) % sizes.size(); ++i) received += sizes[i];
      const std::string line = "Документ ФД " + std::to_string(n) +
                               " прочитан не полностью: " + std::to_string(received) + " байт из " +
                               std::to_string(root.length) + "\n";
      EXPECT_EQ(count_of(log_text(b), line), 1u) << log_text(b);
    }
  }
}

// What reading one document by 45h/46h sends: the registration in force (32h, 43h, 3Ah and its
// twelve parameters by 44h), one 45h, one 46h per element and the 41h of the confirmation. A
// receipt is rendered in two passes; the second reads the elements the first brought, so it
// costs no frame, and prints the same. The registration's parameters are kept for the
// connection: a second read on the same link asks only the 32h and 43h that name the
// registration, and prints and dumps the same; a link made again starts without them.
TEST(ArchiveDrive, ADocumentReadAsksTheDriveForEachElementOnce) {
  Bench b;
  b.ctx.registrations = &b.registrations;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 5));
  receipt(b, at(15, 9, 10), 1, 12345, false, 2);
  receipt(b, at(15, 9, 20), 1, 7000, true);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (std::uint32_t n = 1; n <= b.last(); ++n) {
    SCOPED_TRACE("document " + std::to_string(n));
    b.connect();
    DocRoot root;
    const std::size_t elements = element_sizes(b, n, root).size();
    ASSERT_GT(elements, 0u);
    std::vector<std::uint8_t> sent;
    b.link.setLink(
        std::make_unique<testing::CommandTap>(std::make_unique<sim::SimLink>(*b.drive, b.clock), sent));
    ASSERT_EQ(b.link.open(), rc::Ok);
    std::vector<std::uint8_t> document = {0x45};
    document.insert(document.end(), elements, 0x46);
    document.push_back(0x41);
    std::vector<std::uint8_t> expected = {0x32, 0x43, 0x3A};
    expected.insert(expected.end(), 12, 0x44);
    expected.insert(expected.end(), document.begin(), document.end());
    std::vector<std::uint8_t> again = {0x32, 0x43};
    again.insert(again.end(), document.begin(), document.end());

    std::vector<std::string> tapes[2], dumps[2];
    for (int pass = 0; pass < 2; ++pass) {
      sent.clear();
      b.tape.clear();
      b.output.clear(Channel::Tlv);
      int printed = 0;
      ASSERT_EQ(BTD_GetReqDocTLV(b.ctx, n, printed, 0, 1), rc::Ok);
      EXPECT_EQ(printed, 1);
      EXPECT_EQ(sent, pass == 0 ? expected : again) << "pass " << pass;
      tapes[pass] = b.tape.raw;
      dumps[pass] = b.output.pending(Channel::Tlv);
    }
    EXPECT_EQ(expected.size() - again.size(), 13u);
    EXPECT_EQ(tapes[1], tapes[0]);
    EXPECT_EQ(dumps[1], dumps[0]);
    ASSERT_FALSE(dumps[0].empty());
    if (b.types[n] == 3) {
      // Both items, from the second pass.
      EXPECT_NE(b.tape.text().find("Товар 1"), std::string::npos) << b.tape.text();
      EXPECT_NE(b.tape.text().find("Товар 2"), std::string::npos) << b.tape.text();
    }
  }
}

// The bench's link through a recorder of the command codes sent, with `faults` on the drive.
void connect_recording(Bench& b, std::vector<std::uint8_t>& sent, const sim::FaultConfig& faults = {}) {
  b.link.setLink(
      std::make_unique<testing::CommandTap>(std::make_unique<sim::SimLink>(*b.drive, b.clock, faults), sent));
  ASSERT_EQ(b.link.open(), rc::Ok);
}

std::size_t sent_of(const std::vector<std::uint8_t>& sent, std::uint8_t code) {
  return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), code));
}

// A read of document n with the kept parameters: its result, whether it asked the registration's
// parameters (3Ah once and the 44h of its tags) or none of them, and its tape.
struct KeptRead {
  ResultCode result = rc::Ok;
  bool asked = false;
  std::string tape;
};

KeptRead read_kept(Bench& b, std::vector<std::uint8_t>& sent, std::uint32_t n) {
  sent.clear();
  b.tape.clear();
  KeptRead read;
  int printed = 0;
  read.result = BTD_GetReqDocTLV(b.ctx, n, printed, 0, 0);
  const std::size_t format = sent_of(sent, 0x3A), params = sent_of(sent, 0x44);
  EXPECT_TRUE((format == 0 && params == 0) || (format == 1 && params > 0)) << format << " " << params;
  read.asked = format == 1;
  // Twelve tags; four more when the format read as 1.0.
  if (read.result == rc::Ok) {
    EXPECT_TRUE(read.asked ? params == 12 || params == 16 : params == 0) << params;
  }
  read.tape = b.tape.text();
  return read;
}

// A re-registration changes what names the registration in force: the next read asks again and
// prints the new registration's data; a document of the old one is asked again too (the count of
// registrations changed). Closing the fiscal mode prints the same with the kept parameters as
// without them.
TEST(ArchiveDrive, KeptRegistrationParametersFollowReRegistration) {
  Bench b;
  b.ctx.registrations = &b.registrations;
  register_drive(b, 0, at(15, 9, 0), "ООО Первое"_cpv);  // 1
  open_shift(b, at(15, 9, 5));                           // 2
  receipt(b, at(15, 9, 10), 1, 100);                     // 3
  close_shift(b, at(15, 9, 15));                         // 4
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  std::vector<std::uint8_t> sent;
  connect_recording(b, sent);
  EXPECT_TRUE(read_kept(b, sent, 3).asked);
  KeptRead kept = read_kept(b, sent, 3);
  EXPECT_FALSE(kept.asked);
  EXPECT_NE(kept.tape.find("ООО Первое"), std::string::npos) << kept.tape;

  register_drive(b, 2, at(15, 9, 20), "ООО Второе"_cpv);  // 5
  open_shift(b, at(15, 9, 25));                           // 6
  receipt(b, at(15, 9, 30), 1, 200);                      // 7
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  kept = read_kept(b, sent, 3);
  EXPECT_TRUE(kept.asked);
  EXPECT_NE(kept.tape.find("ООО Первое"), std::string::npos) << kept.tape;
  kept = read_kept(b, sent, 7);
  EXPECT_EQ(kept.result, rc::Ok);
  EXPECT_TRUE(kept.asked);
  EXPECT_NE(kept.tape.find("ООО Второе"), std::string::npos) << kept.tape;
  EXPECT_FALSE(read_kept(b, sent, 7).asked);

  close_shift(b, at(15, 18, 0));  // 8
  DocumentSign sign;
  ASSERT_EQ(CloseFiscalMode(b.doc, at(15, 18, 10), "0000000001012345", testing::cashier_tlv, sign), rc::Ok)
      << b.log.text();
  b.formed(6);  // 9
  for (std::uint32_t n : {7u, 9u}) {
    SCOPED_TRACE(n);
    read_kept(b, sent, n);
    kept = read_kept(b, sent, n);
    EXPECT_EQ(kept.result, rc::Ok);
    EXPECT_FALSE(kept.asked);
    b.ctx.registrations = nullptr;
    const KeptRead fresh = read_kept(b, sent, n);
    b.ctx.registrations = &b.registrations;
    EXPECT_TRUE(fresh.asked);
    EXPECT_EQ(kept.tape, fresh.tape);
  }
}

// The kept parameters belong to one opening of one link: reopened, or replaced by another, it
// asks again.
TEST(ArchiveDrive, KeptRegistrationParametersEndWithTheLink) {
  Bench b;
  b.ctx.registrations = &b.registrations;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 5));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  std::vector<std::uint8_t> sent;
  connect_recording(b, sent);
  EXPECT_TRUE(read_kept(b, sent, 2).asked);
  EXPECT_FALSE(read_kept(b, sent, 2).asked);
  b.link.close();
  ASSERT_EQ(b.link.open(), rc::Ok);
  EXPECT_TRUE(read_kept(b, sent, 2).asked);
  EXPECT_FALSE(read_kept(b, sent, 2).asked);
  connect_recording(b, sent);
  EXPECT_TRUE(read_kept(b, sent, 2).asked);
}

// A registration read that did not go through whole keeps nothing: the next read asks again. A
// 3Ah lost on the line lets the read go on as format 1, which is not kept either.
TEST(ArchiveDrive, AFailedRegistrationReadKeepsNothing) {
  using Aimed = sim::FaultConfig::Aimed;
  struct Row {
    const char* name;
    sim::FaultConfig faults;
    bool first_fails;
  };
  sim::FaultConfig refused, corrupt, lost, format_lost;
  refused.forced.push_back({0x44, 0x02, 5, {}});
  corrupt.aimed.push_back({Aimed::Kind::BadCrc, 0x44, 5});
  lost.aimed.push_back({Aimed::Kind::Lose, 0x44, 12});
  format_lost.aimed.push_back({Aimed::Kind::Lose, 0x3A, 1});
  const Row rows[] = {{"44h refused mid-way", refused, true},
                      {"44h garbled mid-way", corrupt, true},
                      {"last 44h lost", lost, true},
                      {"3Ah lost", format_lost, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.ctx.registrations = &b.registrations;
    register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
    open_shift(b, at(15, 9, 5));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::vector<std::uint8_t> sent;
    connect_recording(b, sent, row.faults);
    const KeptRead first = read_kept(b, sent, 2);
    EXPECT_TRUE(first.asked);
    EXPECT_EQ(first.result != rc::Ok, row.first_fails) << first.result;
    // Each fault hits its one answer: the next read goes through, asking the parameters whole.
    const KeptRead next = read_kept(b, sent, 2);
    EXPECT_EQ(next.result, rc::Ok);
    EXPECT_TRUE(next.asked);
    EXPECT_NE(next.tape.find("ООО Ромашка"), std::string::npos) << next.tape;
    EXPECT_FALSE(read_kept(b, sent, 2).asked);
  }
}

// Other answers a reader takes for the end of a document: an empty one, a zero tag, an element
// followed by zero bytes. Each stands in for the shift report's third element.
TEST(ArchiveDrive, AnswersThatEndADocumentEarlyAreCutsToo) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 5));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  DocRoot root;
  const std::vector<std::size_t> sizes = element_sizes(b, 2, root);
  ASSERT_GT(sizes.size(), 3u);
  struct Row {
    const char* name;
    std::vector<std::uint8_t> answer;
  };
  const Row rows[] = {
      {"empty answer", {}},
      {"zero tag", {0x00, 0x00, 0x00, 0x00}},
      {"element and zero bytes", {0x10, 0x27, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::FaultConfig faults;
    faults.forced.push_back({0x46, 0x00, 3, row.answer});
    b.connect(faults);
    b.tape.clear();
    b.output.clear(Channel::Log);
    b.output.clear(Channel::Tlv);
    int printed = 1;
    EXPECT_EQ(BTD_GetReqDocTLV(b.ctx, 2, printed, 0, 1), rc::FrameFormat);
    EXPECT_EQ(printed, 0);
    EXPECT_EQ(b.tape.text().find("ФП "), std::string::npos) << b.tape.text();
    EXPECT_TRUE(b.output.pending(Channel::Tlv).empty());
    const std::string line = "Документ ФД 2 прочитан не полностью: " + std::to_string(sizes[0] + sizes[1]) +
                             " байт из " + std::to_string(root.length) + "\n";
    EXPECT_EQ(count_of(log_text(b), line), 1u) << log_text(b);
  }
}

// Range reads and the shift jobs end with the error of a cut document. A cut probe of the shift
// search is no shift number: read as one it said "СМЕНА НЕ НАЙДЕНА!" and reported success.
TEST(ArchiveDrive, RangesAndShiftJobsStopAtACutDocument) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 5));
  receipt(b, at(15, 9, 10), 1, 100);
  close_shift(b, at(15, 18, 0));
  open_shift(b, at(16, 9, 5));
  receipt(b, at(16, 9, 10), 1, 200);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  DocRoot root;
  const auto shift_open_elements = static_cast<std::uint32_t>(element_sizes(b, 2, root).size());
  bool refused = false;
  bool report = false;
  ShiftSearchInput input;
  input.first_shift = 1;
  input.shift_count = 1;
  struct Row {
    const char* name;
    std::function<ResultCode()> run;
    std::uint32_t cut;  // the 46h answered "no data"
    std::uint32_t document;
  };
  const Row rows[] = {
      {"range: the shift report's last element",
       [&] { return read_document_range(b.ctx, RangeRead::Tlv, 2, 4, refused); }, shift_open_elements, 2},
      {"all documents of a shift: the first probe", [&] { return all_documents_of_shift(b.ctx, input); }, 1,
       6},
      {"close report of a shift: the first probe", [&] { return find_close_shift_report(b.ctx, 1, report); },
       1, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::FaultConfig faults;
    faults.forced.push_back({0x46, 0x08, row.cut, {}});
    b.connect(faults);
    b.tape.clear();
    b.output.clear(Channel::Print);
    b.output.clear(Channel::Log);
    EXPECT_EQ(row.run(), rc::FrameFormat);
    const std::string tape = b.tape.text();
    EXPECT_EQ(tape.find("Кассовый чек"), std::string::npos) << tape;
    EXPECT_EQ(tape.find("ФП "), std::string::npos) << tape;
    for (const std::string& line : b.output.pending(Channel::Print))
      EXPECT_EQ(utf8_from_cp1251(line).find("СМЕНА НЕ НАЙДЕНА"), std::string::npos);
    EXPECT_NE(log_text(b).find("Документ ФД " + std::to_string(row.document) + " прочитан не полностью: "),
              std::string::npos)
        << log_text(b);
  }
}

TEST(ArchiveDrive, XReportsFromTheCountersOfRealReceipts) {
  Bench b;
  register_drive(b, 0, at(15, 8, 0), "ООО Ромашка"_cpv);
  open_shift(b, at(15, 9, 0));
  receipt(b, at(15, 9, 10), 1, 12345, false, 2);
  receipt(b, at(15, 9, 20), 1, 5000);
  receipt(b, at(15, 9, 30), 2, 5000);
  receipt(b, at(15, 9, 40), 3, 700);
  receipt(b, at(15, 9, 50), 1, 1500, true);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct Row {
    const char* name;
    XReportKind kind;
    std::uint8_t operation;
  };
  const Row rows[] = {{"full", XReportKind::Full, 0},
                      {"short", XReportKind::Short, 0},
                      {"operation", XReportKind::Operation, 1},
                      {"unsent", XReportKind::Unsent, 0}};
  std::string out;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    b.tape.clear();
    const int begins = b.tape.begins;
    ASSERT_EQ(print_xreport(b.ctx, row.kind, row.operation, false), rc::Ok) << b.log.text();
    EXPECT_EQ(b.tape.begins, begins + 1);
    EXPECT_EQ(b.tape.ends, b.tape.begins);
    out += std::string("=== ") + row.name + "\n" + b.tape.text();
  }
  expect_golden("xreports_32", out);
  const std::string shift = out.substr(0, out.find("СЧЁТЧИКИ ИТОГОВ ФН"));
  // 2 × 123.45 + 50.00 in income, 50.00 returned, 7.00 expense; the correction is counted apart.
  EXPECT_NE(shift.find("296.90"), std::string::npos) << shift;
  EXPECT_NE(shift.find("КОЛ.ЧЕКОВ ПРИХ." + std::string(32 - 15 - 1, ' ') + "2"), std::string::npos) << shift;
  EXPECT_NE(shift.find("ЧЕКИ КОРРЕКЦИИ"), std::string::npos) << shift;
  // Operation 0 is refused before the drive is asked.
  b.log.clear();
  EXPECT_EQ(print_xreport(b.ctx, XReportKind::Operation, 0, false), rc::FrameFormat);
  EXPECT_EQ(count_of(b.log.text(), "GetReqOperCnt"), 0u);
  // With the BSO mode every count reads "БСО".
  b.tape.clear();
  ASSERT_EQ(print_xreport(b.ctx, XReportKind::Short, 0, true), rc::Ok);
  EXPECT_EQ(count_of(b.tape.text(), "ЧЕКОВ"), 0u);
  EXPECT_EQ(count_of(b.tape.text(), "КОЛ.БСО"), 10u);  // four operations and the correction, per set
}

TEST(ArchiveDrive, XReportFailureEndsTheBracketAndKeepsWhatWasPrinted) {
  Bench b;
  register_drive(b, 0, at(15, 8, 0), "ООО Ромашка"_cpv);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  sim::FaultConfig faults;
  faults.forced.push_back({0x36, 0x02, 2, {}});  // the drive set fails
  b.connect(faults);
  EXPECT_EQ(print_xreport(b.ctx, XReportKind::Full, 0, false), rc::DriveError);
  EXPECT_EQ(count_of(b.tape.text(), "СЧЁТЧИКИ ИТОГОВ СМЕНЫ"), 1u);
  EXPECT_EQ(count_of(b.tape.text(), "СЧЁТЧИКИ ИТОГОВ ФН"), 0u);
  EXPECT_EQ(b.tape.ends, b.tape.begins);
  EXPECT_EQ(b.print.depth(), 0);
}

// The printouts are drawn while the document streams in, between two element reads: at every
// line another thread must find the drive taken, so the exchange thread cannot slip its commands
// in between a read's root query and its last element.
TEST(ArchiveDrive, MultiCommandReadsHoldTheDriveMutex) {
  Bench b;
  every_kind(b);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct ProbingTape final : PrintDevice {
    explicit ProbingTape(DriveMutex& m) : mutex(m) {}
    ResultCode begin() override { return rc::Ok; }
    ResultCode end(bool) override { return rc::Ok; }
    void print_line(std::string_view) override {
      ++lines;
      std::thread other([this] {
        if (mutex.try_lock()) {
          ++free;
          mutex.unlock();
        }
      });
      other.join();
    }
    DriveMutex& mutex;
    int lines = 0;
    std::atomic<int> free{0};
  };
  struct Row {
    const char* name;
    std::function<ResultCode(ArchiveContext&)> read;
  };
  const Row rows[] = {{"receipt of two items",
                       [](ArchiveContext& ctx) {
                         int printed = 0;
                         return BTD_GetReqDocTLV(ctx, 4, printed, 0, 0);
                       }},
                      {"registration report", [](ArchiveContext& ctx) {
                         int printed = 0;
                         return BTD_PrnReportFisk(ctx, 2, printed);
                       }}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProbingTape tape(b.link.mutex());
    PrintContext print(&tape);
    ArchiveContext ctx{b.link, b.output, print, b.accumulator};
    ASSERT_EQ(row.read(ctx), rc::Ok);
    EXPECT_GT(tape.lines, 10);
    EXPECT_EQ(tape.free.load(), 0);
  }
}

TEST(ArchiveDrive, RegistrationTotalsButtonsOnTheDrive) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  register_drive(b, 2, at(15, 9, 10), "ООО Василёк"_cpv);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  struct Row {
    const char* name;
    std::uint8_t registration;
    const char* fd_line;  // "ФД" at the layout's column
    ResultCode result;
  };
  const Row rows[] = {
      {"current, 60 bytes", 0, "ФД                               2\n", rc::Ok},
      {"first, 64 bytes", 1, "ФД                                   1\n", rc::Ok},
      {"second, 64 bytes", 2, "ФД                                   2\n", rc::Ok},
      {"not there", 3, nullptr, rc::TlvEnd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StringOut log;
    ResultCode reported = 99;
    EXPECT_EQ(RunRegTotalsButton(b.link, log, row.registration, [&](ResultCode r) { reported = r; }),
              row.result);
    EXPECT_EQ(reported, row.result);
    const std::string text = utf8_from_cp1251(log.text());
    if (row.fd_line) {
      EXPECT_EQ(text.rfind("\nИНН ", 0), 0u) << text;
      EXPECT_NE(text.find(row.fd_line), std::string::npos) << text;
      EXPECT_NE(text.find("Расширенные признаки работы ККТ:"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "");
    }
  }
  // 45h and one 46h block by hand, as the two buttons do.
  DocRoot root;
  ASSERT_EQ(RunDocRootButton(b.link, 2, root, nullptr), rc::Ok);
  EXPECT_EQ(root.type, 11);
  StringOut log;
  ASSERT_EQ(RunDocNextButton(b.link, log, nullptr), rc::Ok);
  EXPECT_NE(log.text().find("tag [1012] TIME = <15/3/2024 9:10>"), std::string::npos) << log.text();
}

TEST(ArchiveDrive, CompactReadOfAMissingDocumentTriesFiveTimesAndSaysSo) {
  Bench b;
  register_drive(b, 0, at(15, 9, 0), "ООО Ромашка"_cpv);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    b.tape.clear();
    b.log.clear();
    int printed = 1;
    const std::uint32_t start = b.clock.tick_ms();
    ASSERT_EQ(extended ? compact_read_ex(b.ctx, 7, printed) : compact_read(b.ctx, 7, printed), rc::Ok);
    EXPECT_EQ(printed, 0);
    EXPECT_EQ(b.tape.text(), "Документ c ФД 7 не найден!\n");
    EXPECT_EQ(count_of(b.log.text(), extended ? "ReqDocEx" : "ReqDoc\n"), 5u);
    EXPECT_GE(b.clock.tick_ms() - start, 5000u);
  }
}

// A drive of format 1.05: the first command generation, the 48-byte registration totals and the
// short compact layouts.
TEST(ArchiveDrive, FirstGenerationDrive) {
  Bench b(sim::Profile::Fn105);
  RegistrationEnd end = testing::registration_end(at(15, 9, 0));
  auto tlv = [](TlvWriter& w) {
    ResultCode r = w.put_byte(1189, 2);
    if (r == rc::Ok) r = w.put_ascii(1188, "fnstand", 8);
    if (r == rc::Ok) r = w.put_byte(1209, 2);
    if (r == rc::Ok) r = w.put_ascii(1048, "ООО Ромашка"_cpv, 256);
    if (r == rc::Ok) r = testing::cashier_tlv(w);
    return r;
  };
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscal(b.doc, 0, end, tlv, sign), rc::Ok) << b.log.text();
  end.date_time = at(15, 9, 10);
  end.reason = 4;
  ASSERT_EQ(RegisterFiscal(b.doc, 2, end, tlv, sign), rc::Ok) << b.log.text();
  std::uint8_t registration = 0;
  ASSERT_EQ(registration_lookup(b.ctx, 2, registration), rc::Ok);
  EXPECT_EQ(registration, 2);
  RegTotals totals;
  ASSERT_EQ(GetFiskTotal(b.link, 2, totals), rc::Ok);
  EXPECT_EQ(totals.layout, RegTotalsLayout::Number48);
  EXPECT_EQ(totals.reason, 4);
  ASSERT_EQ(GetFiskCurrTotal(b.link, totals), rc::Ok);
  EXPECT_EQ(totals.layout, RegTotalsLayout::Current47);
  std::string out;
  for (std::uint32_t n : {1u, 2u}) {
    int printed = 0;
    b.tape.clear();
    ASSERT_EQ(BTD_GetReqDocTLV(b.ctx, n, printed, 0, 0), rc::Ok) << b.log.text();
    out += "=== tlv " + std::to_string(n) + "\n" + b.tape.text();
    b.tape.clear();
    ASSERT_EQ(compact_read(b.ctx, n, printed), rc::Ok);
    out += "=== compact " + std::to_string(n) + "\n" + b.tape.text();
    b.tape.clear();
    ASSERT_EQ(BTD_PrnReportFisk(b.ctx, n, printed), rc::Ok);
    out += "=== registration " + std::to_string(n) + "\n" + b.tape.text();
  }
  expect_golden("first_generation_32", out);
  // The drive has no 50h.
  int printed = 0;
  EXPECT_EQ(compact_read_ex(b.ctx, 1, printed), rc::DriveError);
}

}  // namespace
}  // namespace fnstand

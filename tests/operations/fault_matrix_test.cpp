// Every link fault the virtual drive injects, aimed at the opening, a middle and the closing
// command of every document operation, each cell on a fresh drive in the state the operation
// needs. A cell passes when the operation gives the fault's result code (or succeeds having
// formed its document whole), the drive keeps no half-formed document past the next operation,
// and that next operation succeeds. Time passes only on the fake clock, so a lost answer costs
// nothing but its time-out on that clock. The matrix goes to the test log; FNSTAND_MATRIX_LOG=1
// adds the drive log of every failing cell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/queries.h"
#include "operations/archive_reading.h"
#include "operations/close_fiscal.h"
#include "operations/driver_bench.h"
#include "operations/receipt.h"
#include "operations/receipt_numbers.h"
#include "operations/registration.h"
#include "operations/shifts.h"
#include "tlv/crc.h"

namespace fnstand {
namespace {

using testing::today_at;
using Aimed = sim::FaultConfig::Aimed;

const std::string kInn = "7707083893";
const std::string kSerial = "0000000000000777";

std::string registrationNumber() {
  const std::string text = "0000000001" + std::string(2, '0') + kInn + std::string(4, '0') + kSerial;
  char check[8];
  std::snprintf(check, sizeof check, "%06u", unsigned{crc16(text.data(), text.size())});
  return "0000000001" + std::string(check);
}

// An autonomous registration at format 1.2, so no document waits for the OFD before the next.
RegParams registration(const DriveDateTime& at) {
  RegParams p;
  p.ffd = 4;
  std::snprintf(p.user_inn, sizeof p.user_inn, "%-12s", kInn.c_str());
  std::snprintf(p.rnm, sizeof p.rnm, "%s", registrationNumber().c_str());
  std::snprintf(p.kkt_serial, sizeof p.kkt_serial, "%s", kSerial.c_str());
  std::snprintf(p.user_name, sizeof p.user_name, "%s", "ООО Ромашка"_cp);
  std::snprintf(p.cashier, sizeof p.cashier, "%s", "Иванов"_cp);
  std::snprintf(p.address, sizeof p.address, "%s", "Москва"_cp);
  std::snprintf(p.place, sizeof p.place, "%s", "Магазин"_cp);
  std::snprintf(p.ofd_name, sizeof p.ofd_name, "%s", "ОФД"_cp);
  set_inn_field(p.ofd_inn, "7704211201");
  std::snprintf(p.fts_site, sizeof p.fts_site, "%s", "www.nalog.gov.ru");
  p.taxation = 0x01;
  p.work_mode = reg_bits::kWorkAutonomous;
  const std::uint8_t dt[5] = {at.year, at.month, at.day, at.hour, at.minute};
  std::memcpy(p.date_time, dt, 5);
  return p;
}

enum class Fault { Lost, BadCrc, Truncated, Late, Closed, Status };
constexpr Fault kFaults[] = {Fault::Lost, Fault::BadCrc, Fault::Truncated,
                             Fault::Late, Fault::Closed, Fault::Status};

const char* faultName(Fault f) {
  switch (f) {
    case Fault::Lost:
      return "lost";
    case Fault::BadCrc:
      return "bad CRC";
    case Fault::Truncated:
      return "truncated";
    case Fault::Late:
      return "late";
    case Fault::Closed:
      return "line closed";
    case Fault::Status:
      return "status 03h";
  }
  return "";
}

// The result code each fault must give: a silent, short or late answer and a gone line are the
// link's failure, a broken CRC its own code, a refusal the drive's error.
ResultCode expectedCode(Fault f) {
  switch (f) {
    case Fault::BadCrc:
      return rc::FrameCrc;
    case Fault::Status:
      return rc::DriveError;
    default:
      return rc::LinkFailed;
  }
}

sim::FaultConfig faultAt(Fault f, std::uint8_t command, std::uint32_t occurrence) {
  sim::FaultConfig c;
  Aimed a;
  a.command = command;
  a.occurrence = occurrence;
  switch (f) {
    case Fault::Lost:
      a.kind = Aimed::Kind::Lose;
      break;
    case Fault::BadCrc:
      a.kind = Aimed::Kind::BadCrc;
      break;
    case Fault::Truncated:
      a.kind = Aimed::Kind::Truncate;
      break;
    case Fault::Late:
      // Past even the long time-out of the archive commands.
      a.kind = Aimed::Kind::Delay;
      a.delay_ms = DriveLink::kLongTimeoutMs + 1000;
      break;
    case Fault::Closed:
      a.kind = Aimed::Kind::CloseLink;
      break;
    case Fault::Status:
      c.forced.push_back({command, sim::status::DriveFault, occurrence, {}});
      return c;
  }
  c.aimed.push_back(a);
  return c;
}

struct MatrixBench : testing::DriverBench {
  explicit MatrixBench(bool preCheck = true) {
    config_.checkDocuments = preCheck;
    open();
    connect();
  }
  void connect() { ASSERT_EQ(BTD_Init(driver, config_), rc::Ok) << log(); }

  // The drive's own transport from here on carries `faults`.
  void inject(const sim::FaultConfig& faults) {
    auto line = std::make_unique<sim::SimLink>(*drive, clock, faults);
    sim_ = line.get();
    link.setLink(std::move(line));
    open();
  }
  bool lineUp() const { return sim_ == nullptr || sim_->isOpen(); }
  std::vector<std::string> notes() { return sim_ ? sim_->front().take_notes() : std::vector<std::string>{}; }

  DriveDateTime next() { return testing::add_minutes(today_at(10, 0), minutes++); }

  ResultCode registerDrive() {
    std::uint32_t fd = 0, fp = 0;
    return BTD_OpenActivEx(driver, registration(next()), fd, fp);
  }
  ResultCode reregister() {
    RegParams p = registration(next());
    p.kind = 2;
    std::snprintf(p.user_name, sizeof p.user_name, "%s", "ООО Лютик"_cp);
    p.reasons = 1u << 2;  // the user's name
    std::uint32_t fd = 0, fp = 0;
    return BTD_OpenActivEx(driver, p, fd, fp);
  }
  ShiftParams shift() {
    ShiftParams p;
    std::snprintf(p.cashier, sizeof p.cashier, "%s", "Иванов И.И."_cp);
    p.date_time = next();
    return p;
  }
  ResultCode openShift() {
    ShiftReport r;
    return BTD_OpenShift(driver, shift(), r);
  }
  ResultCode closeShift() {
    ShiftReport r;
    return BTD_CloseShift(driver, shift(), r);
  }
  ReceiptItem item(std::uint64_t price) {
    ReceiptItem it;
    it.name = "Товар"_cp;
    it.price = price;
    it.quantity = quantity_to_fvln(1000);
    it.cost = item_cost(1000, price);
    it.vat_index = 0;
    it.vat = vat_of_sum(it.cost, 0);
    it.vat_in_item = true;
    return it;
  }
  // Two items and the cash: the window's buttons in turn, each stopping at its failure.
  ResultCode receipt(bool correction) {
    ResultCode r = correction ? BTD_OpenCorrectTicket(driver, next()) : BTD_OpenTicket(driver, next());
    if (r == rc::Ok) r = BTD_AddTicketItem(driver, item(100));
    if (r == rc::Ok) r = BTD_AddTicketItem(driver, item(250));
    if (r != rc::Ok) return r;
    ReceiptCloseParams p;
    p.operation = 1;
    p.date_time = next();
    p.total = 350;
    p.cash = 350;
    p.taxation = 1;
    p.cashier = "Кассир"_cp;
    if (correction) {
      p.correction.basis_date = FnDateTime{2024, 1, 10, 10, 0};
      p.correction.basis_number = "1"_cp;
    }
    ReceiptReport answer;
    return BTD_CloseTicket(driver, p, answer);
  }
  ResultCode currentState() {
    CurrStatusReport r;
    return BTD_FormCurrStatus(driver, next(), r);
  }
  ResultCode closeFiscal() {
    CloseFiscalParams p;
    std::snprintf(p.cashier, sizeof p.cashier, "%s", "Иванов"_cp);
    p.date_time = next();
    std::snprintf(p.rnm, sizeof p.rnm, "%s", registrationNumber().c_str());
    DocumentSign sign;
    return BTD_CloseActiv(driver, p, sign);
  }
  // The registration report, document 1, as the archive page prints it.
  ResultCode readArchive() {
    output.clear(Channel::Print);
    DocumentAccumulator accumulator;
    ArchiveContext ctx{link, output, driver.print(), accumulator};
    int printed = 0;
    const ResultCode r = BTD_GetReqDocTLV(ctx, 1, printed, 0, 0);
    return r == rc::Ok && printed == 0 ? rc::MissingDocument : r;
  }

  std::size_t documents() const { return drive->state().documents.size(); }
  bool documentOpen() {
    FnStatus s;
    return ReqStatus(link, s) != rc::Ok || s.document != 0;
  }

  int minutes = 0;

 private:
  DriverConfig config_;
  sim::SimLink* sim_ = nullptr;
};

// A drive state an operation starts from; each is built once through the operations, unfaulted.
enum class Start { Factory, Registered, ShiftOpen };

struct Operation {
  const char* name;
  Start start;
  std::uint8_t open;  // the command that opens the document (or starts the read)
  std::uint8_t mid;   // one in the middle: the first block of data (0: the document has none)
  std::uint8_t close;
  std::uint32_t closeOccurrence;
  bool forms;  // the operation forms a document
  std::function<ResultCode(MatrixBench&)> run;
  // What follows once the operation's document stands (the same again when it does not).
  std::function<ResultCode(MatrixBench&)> after;
};

std::string code(ResultCode r) {
  return std::to_string(r);
}

TEST(FaultMatrix, EveryFaultAtEveryStepOfEveryDocument) {
  const auto reg = [](MatrixBench& b) { return b.registerDrive(); };
  const auto rereg = [](MatrixBench& b) { return b.reregister(); };
  const auto openShift = [](MatrixBench& b) { return b.openShift(); };
  const auto closeShift = [](MatrixBench& b) { return b.closeShift(); };
  const auto receipt = [](MatrixBench& b) { return b.receipt(false); };
  const auto correction = [](MatrixBench& b) { return b.receipt(true); };
  const auto state = [](MatrixBench& b) { return b.currentState(); };
  const auto closeFiscal = [](MatrixBench& b) { return b.closeFiscal(); };
  const auto archive = [](MatrixBench& b) { return b.readArchive(); };
  // clang-format off
  const Operation ops[] = {
      {"registration",    Start::Factory,    0xA2, 0x07, 0xA3, 1, true,  reg,         state},
      {"re-registration", Start::Registered, 0xA2, 0x07, 0xA3, 1, true,  rereg,       state},
      {"shift open",      Start::Registered, 0x11, 0x07, 0x12, 1, true,  openShift,   closeShift},
      {"shift close",     Start::ShiftOpen,  0x13, 0x07, 0x14, 1, true,  closeShift,  openShift},
      {"receipt",         Start::ShiftOpen,  0x15, 0x07, 0x16, 1, true,  receipt,     receipt},
      {"correction",      Start::ShiftOpen,  0x17, 0x07, 0x16, 1, true,  correction,  correction},
      {"current state",   Start::ShiftOpen,  0x18, 0x00, 0x19, 1, true,  state,       state},
      {"fiscal closing",  Start::Registered, 0x04, 0x07, 0x05, 1, true,  closeFiscal, archive},
      {"archive read",    Start::Registered, 0x45, 0x46, 0x46, 3, false, archive,     archive},
  };
  // clang-format on

  // The start states, built once.
  std::map<Start, sim::DriveState> starts;
  {
    MatrixBench b;
    starts[Start::Factory] = b.drive->state();
    ASSERT_EQ(b.registerDrive(), rc::Ok) << b.log();
    starts[Start::Registered] = b.drive->state();
    ASSERT_EQ(b.openShift(), rc::Ok) << b.log();
    starts[Start::ShiftOpen] = b.drive->state();
  }

  struct Step {
    const char* name;
    std::uint8_t Operation::*command;
  };
  const Step steps[] = {{"open", &Operation::open}, {"mid", &Operation::mid}, {"close", &Operation::close}};
  int failures = 0;

  // With the pre-check switch off nothing looks at the drive before a document: what a fault
  // leaves open must be cleared by the operation that left it.
  for (const bool preCheck : {true, false}) {
    std::string matrix = preCheck ? "pre-check on\n" : "pre-check off\n";
    matrix += "operation        step  ";
    for (Fault f : kFaults) {
      char head[24];
      std::snprintf(head, sizeof head, "| %-20s", faultName(f));
      matrix += head;
    }
    matrix += "\n";
    for (const Operation& op : ops) {
      for (const Step& step : steps) {
        char head[40];
        std::snprintf(head, sizeof head, "%-16s %-5s ", op.name, step.name);
        matrix += head;
        for (Fault f : kFaults) {
          const std::uint8_t command = op.*step.command;
          if (command == 0) {
            matrix += "| -                   ";
            continue;
          }
          const std::uint32_t occurrence = step.command == &Operation::close ? op.closeOccurrence : 1;
          SCOPED_TRACE(std::string(preCheck ? "" : "no pre-check / ") + op.name + " / " + step.name + " / " +
                       faultName(f));
          std::vector<std::string> problems;
          const auto check = [&problems](bool ok, const std::string& what) {
            if (!ok) problems.push_back(what);
          };

          MatrixBench b(preCheck);
          b.install(starts[op.start]);
          b.minutes = 60;  // after everything the start states hold
          b.open();
          b.connect();
          b.inject(faultAt(f, command, occurrence));
          const std::size_t documents = b.documents();
          const std::uint32_t tick = b.clock.tick_ms();
          const ResultCode r = op.run(b);
          const bool formed = b.documents() > documents;
          // Bounded: the worst the operation may wait is a few of its time-outs.
          check(b.clock.tick_ms() - tick < 4 * DriveLink::kLongTimeoutMs, "waited too long");
          check(!b.notes().empty(), "the fault never fired");
          if (r == rc::Ok)
            check(formed || !op.forms, "success without the document");
          else
            check(r == expectedCode(f), "result " + code(r) + ", not " + code(expectedCode(f)));
          // After a gone line the operator connects again; otherwise the same connection goes on.
          bool reconnected = !b.lineUp();
          if (reconnected) b.connect();
          const bool leftOpen = b.documentOpen();
          // Only a failed end leaves its document open, for the next operation's pre-check or
          // the next connection to cancel; without the pre-check the operator connects again.
          check(!leftOpen || step.command == &Operation::close, "a document left open");
          if (leftOpen && !preCheck && !b.driver.receipt.is_open()) {
            b.connect();
            reconnected = true;
          }
          // A receipt the window still holds open waits for the operator's cancel.
          const bool cancel = b.driver.receipt.is_open();
          if (cancel) check(BTD_TermenateTicket(b.driver) == rc::Ok || formed, "the cancel failed");
          const std::size_t kept = b.documents();
          const ResultCode n = formed ? op.after(b) : op.run(b);
          check(n == rc::Ok, "the next operation gave " + code(n));
          check(!b.documentOpen(), "a document open after the next operation");
          check(b.documents() >= kept, "documents lost");
          for (const std::string& p : problems)
            ADD_FAILURE() << p << (std::getenv("FNSTAND_MATRIX_LOG") ? "\n" + b.log() : "");

          std::string cell = r == rc::Ok ? "ok" : code(r);
          cell += formed ? " formed" : "";
          if (leftOpen) cell += " left-open";
          if (reconnected) cell += " reconn";
          if (cancel) cell += " cancel";
          if (!problems.empty()) {
            cell += " FAIL";
            ++failures;
          }
          char text[24];
          std::snprintf(text, sizeof text, "| %-20s", cell.c_str());
          matrix += text;
        }
        matrix += "\n";
      }
    }
    std::printf("%s", matrix.c_str());
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace fnstand

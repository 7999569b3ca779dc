// BTD_Init and the reading of the current registration against the virtual drive: the pause
// before the transport opens, the open document cancelled first, the registration fields, the
// send switches the registration allows, and the first failure returned.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/cp1251.h"
#include "commands/documents.h"
#include "commands/queries.h"
#include "operations/driver_bench.h"

namespace fnstand {
namespace {

using testing::DriverBench;
using testing::today_at;

// Passes everything to the link inside and notes the clock when the transport is opened.
class OpenTimedLink final : public FnLink {
 public:
  // Takes ownership of the inner link but only borrows the clock, so the clock has to outlive this
  // link.
  OpenTimedLink(std::unique_ptr<FnLink> inner, Clock& clock) : inner_(std::move(inner)), clock_(clock) {}
  ResultCode open() override {
    // The clock is read before the call goes inside, so time spent in the inner open is not
    // counted. Each further open overwrites the value, which is why the number of opens is kept as
    // well.
    openedAt = clock_.tick_ms();
    ++opens;
    return inner_->open();
  }
  ResultCode write(const std::uint8_t* b, std::size_t n, bool last) override {
    return inner_->write(b, n, last);
  }
  ResultCode read(std::uint8_t* b, std::size_t n, bool first) override { return inner_->read(b, n, first); }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }

  std::uint32_t openedAt = 0;
  int opens = 0;

 private:
  std::unique_ptr<FnLink> inner_;
  Clock& clock_;
};

// Both send switches start on, so a switch found off after BTD_Init was turned off by it and not
// by the test's settings.
DriverConfig sending_config() {
  DriverConfig c;
  c.ofdSend = true;
  c.ismSend = true;
  c.apclVersion = 4;
  c.tapeWidth = 40;
  c.registerVersion = "1.2.3.4.5.6";
  return c;
}

TEST(BtdInit, FactoryDrivePausesOpensAndStartsTheExchange) {
  DriverBench b;
  auto timed = std::make_unique<OpenTimedLink>(std::make_unique<sim::SimLink>(*b.drive, b.clock), b.clock);
  // The reference is taken before the pointer is moved. Moving a unique_ptr leaves the object
  // where it is, so the reference holds for as long as the bench's link keeps the object.
  OpenTimedLink& seen = *timed;
  b.link.setLink(std::move(timed));
  const std::uint32_t before = b.clock.tick_ms();

  ASSERT_EQ(BTD_Init(b.driver, sending_config()), rc::Ok) << b.log();
  EXPECT_EQ(seen.opens, 1);
  // Unsigned subtraction gives the right interval even if the tick counter wraps between the two
  // readings. The open must come at least 1000 ms after the call.
  EXPECT_GE(seen.openedAt - before, 1000u);
  // rfind with position 0 can match only at the very start, so this is a prefix test: the header
  // has to be the first thing logged.
  EXPECT_EQ(b.log().rfind("-----BTD_Init-----\n", 0), 0u) << b.log();
  EXPECT_STREQ(b.driver.state.factory, "9999000000000001");
  // The configured version "1.2.3.4.5.6" has eleven characters and only the first eight are kept,
  // which leaves the trailing dot.
  EXPECT_STREQ(b.driver.state.kkt_version, "1.2.3.4.");
  EXPECT_EQ(b.driver.print().width(), 40);
  EXPECT_EQ(b.driver.state.status.phase, 0x01);
  EXPECT_STREQ(b.driver.state.registration.params.user_name, "");

  // An unregistered drive allows no marked goods: the ISM switch goes off, the OFD one stays.
  const DriverConfig now = b.config.copy();
  EXPECT_FALSE(now.ismSend);
  EXPECT_TRUE(now.ofdSend);
  ASSERT_EQ(b.exchange.starts, 1);
  // The exchange has to be started with the reduced switches, not with those passed to BTD_Init,
  // so the registration must be taken into account before the start.
  EXPECT_FALSE(b.exchange.started.ismSend);
  EXPECT_TRUE(b.exchange.started.ofdSend);
  EXPECT_EQ(b.exchange.started.apclVersion, 4);
}

TEST(BtdInit, ReadsTheCurrentRegistration) {
  DriverBench b;
  // The two arguments are the work mode and the additional modes; they come back below as
  // work_mode 0x00 and extra_mode 0x10.
  b.register_drive(0x00, 0x10);
  // Closing the link makes BTD_Init open the transport itself instead of going on with the
  // connection used for registering.
  b.link.close();
  ASSERT_EQ(BTD_Init(b.driver, sending_config()), rc::Ok) << b.log();

  const Registration& reg = b.driver.state.registration;
  const RegParams& p = reg.params;
  EXPECT_EQ(std::string(p.user_name), std::string("ООО Ромашка"_cpv));
  EXPECT_EQ(std::string(p.cashier), std::string("Кассир Иванов"_cpv));
  EXPECT_EQ(std::string(p.address), std::string("Москва, ул. Тверская, 1"_cpv));
  EXPECT_EQ(std::string(p.place), std::string("Магазин"_cpv));
  EXPECT_STREQ(p.kkt_serial, "0000000000000777");
  EXPECT_EQ(std::string(p.ofd_name), std::string("ОФД"_cpv));
  EXPECT_STREQ(p.fts_site, "www.nalog.gov.ru");
  EXPECT_STREQ(p.sender_email, "kassa@example.ru");
  // Padding is part of the value: ten digits and two spaces make 12 characters here, and sixteen
  // digits and four spaces make 20 in the next field. Trimming the fields would break these
  // comparisons.
  EXPECT_STREQ(p.user_inn, "7701234567  ");
  EXPECT_STREQ(p.rnm, "0000000001012345    ");
  EXPECT_EQ(p.taxation, 0x01);
  EXPECT_EQ(p.work_mode, 0x00);
  EXPECT_EQ(p.extra_mode, 0x10);
  EXPECT_EQ(p.agents, 0);
  const DriveDateTime at = today_at(9, 0);
  // Element 0 is the year in the drive's two-digit form and element 3 the hour, 9 for a
  // registration made at 9:00.
  EXPECT_EQ(p.date_time[0], at.year);
  EXPECT_EQ(p.date_time[3], 9);
  EXPECT_EQ(reg.ffd_registered, 4);
  EXPECT_EQ(reg.ffd_in_use, 4);

  // Marked goods registered: both switches stay on.
  EXPECT_TRUE(b.exchange.started.ismSend);
  EXPECT_TRUE(b.exchange.started.ofdSend);

  // The reading also works by itself once the drive is connected. This version is the text stored
  // with the registration, unlike driver.state.kkt_version, which BTD_Init takes from the
  // configuration.
  CurrentRegistration again;
  ASSERT_EQ(ReadCurrentRegistration(b.driver, again), rc::Ok);
  EXPECT_STREQ(again.kkt_version, "fnstand");
}

TEST(BtdInit, AutonomousRegistrationForwardsNothing) {
  DriverBench b;
  // The additional modes are the same 0x10 that leaves both switches on in the test above, so the
  // work mode alone must be what turns them off here.
  b.register_drive(work_mode::kAutonomous, 0x10);
  b.link.close();
  ASSERT_EQ(BTD_Init(b.driver, sending_config()), rc::Ok) << b.log();
  EXPECT_FALSE(b.exchange.started.ofdSend);
  EXPECT_FALSE(b.exchange.started.ismSend);
  EXPECT_FALSE(b.config.copy().ofdSend);
}

TEST(BtdInit, DocumentLeftOpenIsCancelledFirst) {
  DriverBench b;
  b.register_drive();
  // Only the first step of the shift opening is sent, which leaves the document open in the drive
  // for BTD_Init to find.
  ASSERT_EQ(StartOpenShift(b.link, today_at(9, 10)), rc::Ok);
  b.link.close();
  b.clear_output();
  ASSERT_EQ(BTD_Init(b.driver, sending_config()), rc::Ok) << b.log();
  // Looks at the virtual drive itself, so the log line alone is not taken as proof of the
  // cancellation.
  EXPECT_EQ(b.drive->state().open.kind, sim::DocKind::None);
  const std::string log = b.log();
  const std::size_t cancel = log.find("Termenate Doc");
  ASSERT_NE(cancel, std::string::npos) << log;
  // Before the registration is read.
  EXPECT_LT(cancel, log.find("GetValidTime"));
}

// A format 1.0 drive (no 3Ah) keeps its additional modes in tags of the report.
TEST(BtdInit, FormatOneZeroModesFromTheirTags) {
  DriverBench b;
  sim::DriveIdentity id;
  id.profile = sim::Profile::Fn105;
  b.install(sim::VirtualDrive::factory_state(id, b.wall()));
  b.open();
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscal(
                b.docs, 0, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) {
                  // Each put runs only if the one before it succeeded, so the first failing code
                  // is what the lambda returns.
                  ResultCode r = w.put_byte(1189, 2);
                  if (r == rc::Ok) r = w.put_ascii(1188, "fnstand", 8);
                  if (r == rc::Ok) r = w.put_byte(1209, 2);
                  if (r == rc::Ok) r = w.put_ascii(1048, "ООО Ромашка"_cpv, 256);
                  if (r == rc::Ok) r = w.put_ascii(1013, "0000000000000777", 20);
                  if (r == rc::Ok) r = w.put_ascii(1017, "7704211201  ", 12);
                  if (r == rc::Ok) r = w.put_byte(1207, 1);
                  if (r == rc::Ok) r = w.put_byte(1193, 0);
                  if (r == rc::Ok) r = w.put_byte(1126, 0);
                  if (r == rc::Ok) r = w.put_byte(1221, 1);
                  return r;
                },
                sign),
            rc::Ok)
      << b.log();
  b.link.close();
  ASSERT_EQ(BTD_Init(b.driver, sending_config()), rc::Ok) << b.log();
  const Registration& reg = b.driver.state.registration;
  EXPECT_EQ(reg.ffd_in_use, 1);
  EXPECT_EQ(reg.ffd_registered, 2);
  // Of the four flag tags written above, 1207 and 1221 are 1 and 1193 and 1126 are 0; two bits
  // result, 0x01 | 0x08 = 0x09.
  EXPECT_EQ(reg.params.extra_mode, 0x01 | 0x08);
  EXPECT_STREQ(reg.params.ofd_inn, "7704211201  ");
  EXPECT_STREQ(reg.params.user_name + 0, std::string("ООО Ромашка"_cpv).c_str());
}

TEST(BtdInit, FirstFailureIsReturned) {
  struct Case {
    const char* name;
    sim::FaultConfig faults;
    bool registered;
    ResultCode code;
  };
  // Builds a fault set in which the drive answers one given command with one given status.
  auto refusing = [](std::uint8_t command, std::uint8_t status) {
    sim::FaultConfig f;
    f.forced.push_back({command, status, 0, {}});
    return f;
  };
  // Each case refuses a different command. A refusal normally comes out as DriveError, but status
  // 0x08 to command 0x43 has its own result, NoRegistrationReport.
  const Case cases[] = {
      {"status refused", refusing(0x30, 0x03), false, rc::DriveError},
      {"registration totals missing", refusing(0x43, 0x08), true, rc::NoRegistrationReport},
      {"registration parameter refused", refusing(0x44, 0x03), true, rc::DriveError},
      {"validity refused", refusing(0x32, 0x03), true, rc::DriveError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverBench b(c.faults);
    if (c.registered) b.register_drive();
    b.link.close();
    EXPECT_EQ(BTD_Init(b.driver, sending_config()), c.code) << b.log();
    // Whichever step fails, the exchange must not have been started.
    EXPECT_EQ(b.exchange.starts, 0);
  }

  DriverBench unreachable;
  unreachable.link.setLink(std::make_unique<UnavailableLink>());
  EXPECT_EQ(BTD_Init(unreachable.driver, sending_config()), rc::LinkFailed);
  EXPECT_EQ(unreachable.exchange.starts, 0);
  EXPECT_STREQ(unreachable.driver.state.factory, "");

  DriverBench noThread;
  // Here the drive answers normally and the start of the exchange fails, so that last step's code
  // has to reach the caller too.
  noThread.exchange.startResult = rc::NoMemory;
  EXPECT_EQ(BTD_Init(noThread.driver, sending_config()), rc::NoMemory);
}

TEST(BtdInit, SecondConnectionClearsAndRefills) {
  DriverBench b;
  b.register_drive();
  b.link.close();
  ASSERT_EQ(BTD_Init(b.driver, sending_config()), rc::Ok);
  // Without a name filled in by the first connection, the empty name expected after the second
  // would prove nothing.
  ASSERT_STRNE(b.driver.state.registration.params.user_name, "");
  // An arbitrary nonzero mark; it has to be back at 0 after the second BTD_Init.
  b.driver.state.close_shift_flags[0] = 7;

  sim::DriveIdentity other;
  other.factory_number = "9999000000000002";
  b.install(sim::VirtualDrive::factory_state(other, b.wall()));
  ASSERT_EQ(BTD_Init(b.driver, sending_config()), rc::Ok);
  EXPECT_STREQ(b.driver.state.factory, "9999000000000002");
  EXPECT_STREQ(b.driver.state.registration.params.user_name, "");
  EXPECT_EQ(b.driver.state.close_shift_flags[0], 0);
}

TEST(BtdGetStatus, SummaryOfPhaseShiftAndQueue) {
  DriverBench b;
  b.open();
  StatusSummary s;
  ASSERT_EQ(BTD_GetStatus(b.driver, s), rc::Ok);
  EXPECT_EQ(s.fiscal_open, 0);
  EXPECT_EQ(s.shift_open, 0);
  EXPECT_EQ(s.unsent_ofd, 0);
  EXPECT_EQ(s.last_document, 0u);

  b.register_drive();
  b.open_shift();
  b.clear_output();
  ASSERT_EQ(BTD_GetStatus(b.driver, s), rc::Ok);
  EXPECT_EQ(s.fiscal_open, 1);
  EXPECT_EQ(s.fiscal_closed, 0);
  EXPECT_EQ(s.shift_open, 1);
  EXPECT_EQ(s.unsent_ofd, 1);
  // The registration report is document 1 and the shift opening document 2.
  EXPECT_EQ(s.last_document, 2u);
  const std::string log = b.log();
  EXPECT_EQ(log.rfind("-----BTD_GetStatus-----\n", 0), 0u);
  // The last 28 characters are 27 dashes and the line feed, so nothing may be logged after the
  // closing line.
  EXPECT_EQ(log.substr(log.size() - 28), "---------------------------\n");

  // Past the fiscal mode the two flags swap: fiscal_closed goes up and fiscal_open goes down, so
  // they are not both set.
  b.set_phase(0x07);
  ASSERT_EQ(BTD_GetStatus(b.driver, s), rc::Ok);
  EXPECT_EQ(s.fiscal_open, 0);
  EXPECT_EQ(s.fiscal_closed, 1);

  // A failed query leaves the summary alone and logs no closing line.
  StatusSummary kept;
  kept.last_document = 77;
  // This bench is never opened, so the query fails at the link before any status can arrive.
  DriverBench dead;
  EXPECT_EQ(BTD_GetStatus(dead.driver, kept), rc::LinkFailed);
  EXPECT_EQ(kept.last_document, 77u);
  EXPECT_EQ(dead.log().find("---------------------------\n"), std::string::npos);
}

}  // namespace
}  // namespace fnstand

// Registration: the INN and registration-number check digits against values built here from
// the published rules, the advisory parameter checks, and the two report sequences against the
// virtual drive (what reaches the drive, the registration kept or restored, the drive's refusal
// when the pre-checks are off).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "operations/driver_bench.h"
#include "operations/registration.h"
#include "sim/sim_tlv.h"

namespace fnstand {
namespace {

using testing::DriverBench;
using testing::today_at;

// The published INN rule, written out digit by digit: the control digit is the weighted sum of
// the digits before it, mod 11, mod 10.
char control_digit(const std::string& digits, const std::vector<int>& weights) {
  // The weights decide how many digits are read, so the string must have at least as many. For
  // 770708389 the sum is 267; 267 mod 11 is 3, which gives 7707083893.
  int sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) sum += (digits[i] - '0') * weights[i];
  // Mod 11 can leave 10, which is not a digit; the second mod turns it into 0.
  return static_cast<char>('0' + sum % 11 % 10);
}

// Expects exactly nine digits, one for each weight, and adds the tenth.
std::string inn10(const std::string& nine) {
  return nine + control_digit(nine, {2, 4, 10, 3, 5, 9, 4, 6, 8});
}

// The second control digit also covers the first one, so the order matters. For 5001007322 the
// first sum is 148 and gives 5; with that 5 added the second sum is 141 and gives 9, so the result
// is 500100732259.
std::string inn12(const std::string& ten) {
  std::string s = ten + control_digit(ten, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
  return s + control_digit(s, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
}

// The same digit string with its last digit moved on by one: a typing slip the check must see.
std::string broken(std::string inn) {
  // A 9 wraps round to 0, so the result is still a digit and differs from the one before.
  inn.back() = static_cast<char>('0' + (inn.back() - '0' + 1) % 10);
  return inn;
}

// CRC-16/CCITT-FALSE bit by bit, as the registration number's check part is published.
std::uint16_t ccitt(const std::string& text) {
  std::uint16_t crc = 0xFFFF;
  // The bytes are taken as unsigned: a signed char above 0x7F would be extended with ones and
  // spoil the shift below.
  for (unsigned char c : text) {
    // The byte goes into the upper half, because the register is shifted to the left and its top
    // bit is tested.
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

// The text must not be longer than the width: the subtraction is unsigned and would wrap round.
std::string zero_padded(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), '0') + text;
}

// The registration number of order number `order` (10 digits) for that user and serial.
std::string rnm_for(const std::string& order, const std::string& inn, const std::string& serial) {
  // Six digits and the closing zero fit. The largest CRC, 65535, has five digits, so the check
  // part starts with 0.
  char check[8];
  std::snprintf(check, sizeof check, "%06u",
                unsigned{ccitt(order + zero_padded(inn, 12) + zero_padded(serial, 20))});
  return order + check;
}

// The numbers are built with the helpers above and not with the code under test, so the two work
// out the rule independently.
TEST(CheckInn, PublishedControlDigits) {
  struct Case {
    const char* name;
    std::string inn;
    bool valid;
  };
  const std::string company = inn10("770708389");
  const std::string person = inn12("5001007322");
  const std::string other_company = inn10("783000229");
  // Besides wrong digits the table covers the form: spaces around the number are ignored, one
  // inside is not, and only ten or twelve digits pass. Numbers of zeros alone are valid, since a
  // sum of 0 gives the control digit 0. In person_eleventh_broken the twelfth digit is kept, so
  // the slip is in the first control digit.
  const Case cases[] = {
      {"company", company, true},
      {"company_broken", broken(company), false},
      {"other_company", other_company, true},
      {"other_company_broken", broken(other_company), false},
      {"person", person, true},
      {"person_last_broken", broken(person), false},
      {"person_eleventh_broken", person.substr(0, 10) + broken(person.substr(0, 11)).back() + person[11],
       false},
      {"with_spaces_around", "  " + company + " ", true},
      {"inner_space", company.substr(0, 4) + " " + company.substr(4), false},
      {"eleven_digits", company + "0", false},
      {"nine_digits", company.substr(0, 9), false},
      {"letter", company.substr(0, 3) + "A" + company.substr(4), false},
      {"empty", "", false},
      {"twelve_zeros", "000000000000", true},
      {"ten_zeros", "0000000000", true},
  };
  for (const Case& c : cases) EXPECT_EQ(check_inn(c.inn), c.valid) << c.name << " " << c.inn;
  // Known values of real companies agree with the rule as written here.
  EXPECT_EQ(company, "7707083893");
  EXPECT_EQ(person, "500100732259");
}

// Fills only the three fields that the check of the registration number reads. The INN is padded
// with spaces to twelve, as in the record itself, while the check part is calculated over the INN
// padded with zeros.
RegParams params_for(const std::string& inn, const std::string& rnm, const std::string& serial) {
  RegParams p;
  std::snprintf(p.user_inn, sizeof p.user_inn, "%-12s", inn.c_str());
  std::snprintf(p.rnm, sizeof p.rnm, "%s", rnm.c_str());
  std::snprintf(p.kkt_serial, sizeof p.kkt_serial, "%s", serial.c_str());
  return p;
}

TEST(CheckRnm, CheckPartOverOrderInnAndSerial) {
  const std::string inn = inn10("770708389");
  const std::string person = inn12("5001007322");
  const std::string serial = "0000000000000777";
  // Sixteen characters: the order number of ten digits and a check part of six, which covers order
  // number, INN and serial together.
  const std::string good = rnm_for("0000000001", inn, serial);
  struct Case {
    const char* name;
    RegParams p;
    bool valid;
  };
  // The refused rows each change one part and keep the others, so every input of the check part is
  // shown to count. The serial "777" pads to the same twenty digits as the one with leading zeros.
  // An empty serial is refused.
  const Case cases[] = {
      {"valid", params_for(inn, good, serial), true},
      {"valid_person", params_for(person, rnm_for("0000123456", person, "12345"), "12345"), true},
      {"short_serial_is_zero_padded", params_for(inn, rnm_for("0000000001", inn, "777"), "777"), true},
      {"other_order_number", params_for(inn, "0000000002" + good.substr(10), serial), false},
      {"check_part_broken", params_for(inn, broken(good), serial), false},
      {"other_inn", params_for(inn10("773620754"), good, serial), false},
      {"other_serial", params_for(inn, good, "0000000000000778"), false},
      {"no_serial", params_for(inn, good, ""), false},
      {"fifteen_characters", params_for(inn, good.substr(0, 15), serial), false},
      {"trailing_spaces_ignored", params_for(inn, good + "    ", serial), true},
  };
  for (const Case& c : cases) EXPECT_EQ(check_rnm(c.p), c.valid) << c.name << " " << c.p.rnm;
}

TEST(InnField, PaddedToTwelveAndLongerRefused) {
  // The same field is written again and again, so a shorter value must not leave digits of the one
  // before.
  RegParams p;
  EXPECT_TRUE(set_inn_field(p.user_inn, "7000000005"));
  EXPECT_STREQ(p.user_inn, "7000000005  ");
  EXPECT_TRUE(set_inn_field(p.user_inn, " 500100732259 "));
  EXPECT_STREQ(p.user_inn, "500100732259");
  // Spaces alone count as no entry: the call succeeds and the field is empty.
  EXPECT_TRUE(set_inn_field(p.user_inn, "   "));
  EXPECT_EQ(p.user_inn[0], '\0');
  // Cut to twelve, a thirteen-digit entry would be another, valid-looking number.
  EXPECT_FALSE(set_inn_field(p.user_inn, "5001007322591"));
  EXPECT_EQ(p.user_inn[0], '\0');
}

// A record that passes every advisory check.
RegParams valid_params(std::uint8_t kind = 0, std::uint8_t ffd = 0) {
  // The INN, the registration number and the serial belong together. A test that changes one of
  // them makes the registration number wrong as well.
  const std::string inn = inn10("770708389");
  const std::string serial = "0000000000000777";
  RegParams p = params_for(inn, rnm_for("0000000001", inn, serial), serial);
  p.kind = kind;
  p.ffd = ffd;
  std::snprintf(p.user_name, sizeof p.user_name, "%s", "ООО Ромашка"_cp);
  std::snprintf(p.cashier, sizeof p.cashier, "%s", "Иванов"_cp);
  std::snprintf(p.address, sizeof p.address, "%s", "Москва"_cp);
  std::snprintf(p.place, sizeof p.place, "%s", "Магазин"_cp);
  std::snprintf(p.ofd_name, sizeof p.ofd_name, "%s", "ОФД"_cp);
  set_inn_field(p.ofd_inn, inn10("770421120"));
  std::snprintf(p.fts_site, sizeof p.fts_site, "%s", "www.nalog.gov.ru");
  // At least one tax system must be set, or the check ends with NoTaxSystems.
  p.taxation = 0x01;
  const DriveDateTime at = today_at(9, 0);
  const std::uint8_t dt[5] = {at.year, at.month, at.day, at.hour, at.minute};
  // Five bytes in the order year, month, day, hour, minute. Tests move a later report forward by
  // changing byte 4, the minute.
  std::memcpy(p.date_time, dt, 5);
  return p;
}

// Each case starts from a record that passes and spoils it in one place. The one case with two
// mistakes settles which check comes first.
TEST(CheckRegParams, FirstFailureWins) {
  struct Case {
    const char* name;
    void (*change)(RegParams&);
    ResultCode expected;
  };
  // The change is a plain function pointer, so the lambdas must not capture anything. Index 9 of
  // the OFD's INN and index 15 of the registration number are their last digits; moving such a
  // digit on by one, or from 9 to 0, keeps the length and breaks only the check.
  const Case cases[] = {
      {"valid", [](RegParams&) {}, rc::Ok},
      {"autonomous_twelve_zeros",
       [](RegParams& p) {
         // An autonomous register has no OFD, and the field must then hold exactly twelve zeros.
         p.work_mode = reg_bits::kWorkAutonomous;
         set_inn_field(p.ofd_inn, "000000000000");
       },
       rc::Ok},
      {"autonomous_ten_zeros",
       [](RegParams& p) {
         // Ten zeros have a correct control digit and pass check_inn, but are still refused here,
         // so the autonomous case needs a comparison of its own.
         p.work_mode = reg_bits::kWorkAutonomous;
         set_inn_field(p.ofd_inn, "0000000000");
       },
       rc::BadOfdInn},
      {"ofd_inn_broken", [](RegParams& p) { p.ofd_inn[9] = p.ofd_inn[9] == '9' ? '0' : p.ofd_inn[9] + 1; },
       rc::BadOfdInn},
      {"automatic_without_number", [](RegParams& p) { p.work_mode = reg_bits::kWorkAutomatic; },
       rc::NoAutomatNumber},
      {"automatic_with_number",
       [](RegParams& p) {
         // The same mode as in the case before, now with the number that it requires.
         p.work_mode = reg_bits::kWorkAutomatic;
         std::strcpy(p.automat_no, "17");
       },
       rc::Ok},
      {"no_taxation", [](RegParams& p) { p.taxation = 0; }, rc::NoTaxSystems},
      {"no_taxation_before_inn",
       [](RegParams& p) {
         // Both the tax systems and the user's INN are wrong; the expected code shows that the tax
         // systems are checked before the INN.
         p.taxation = 0;
         p.user_inn[0] = '1';
       },
       rc::NoTaxSystems},
      {"user_inn_broken", [](RegParams& p) { p.user_inn[0] = '1'; }, rc::BadInn},
      {"email_without_at", [](RegParams& p) { std::strcpy(p.sender_email, "kassa.example.ru"); },
       rc::BadEmail},
      {"email_with_at", [](RegParams& p) { std::strcpy(p.sender_email, "kassa@example.ru"); }, rc::Ok},
      {"rnm_broken", [](RegParams& p) { p.rnm[15] = p.rnm[15] == '9' ? '0' : p.rnm[15] + 1; },
       rc::BadRegNumberText},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that no change carries over to the next.
    RegParams p = valid_params();
    c.change(p);
    StringOut log;
    EXPECT_EQ(check_reg_params(log, p), c.expected) << c.name;
    if (std::string(c.name) == "autonomous_ten_zeros") {
      // The whole log is compared, so the hint must be the only thing printed.
      EXPECT_EQ(log.text(), "ДОЛЖЕН БЫТЬ 000000000000\n"_cpv);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The sequences on the virtual drive

struct Bench : DriverBench {
  Bench() {
    open();
    config.update([](DriverConfig& c) { c.checkDocuments = true; });
    // This text comes back as tag 1188 in the registration report.
    std::strcpy(driver.state.kkt_version, "001");
  }
  const sim::StoredDocument& last() const { return drive->state().documents.back(); }
  std::vector<sim::Element> elements() const {
    std::vector<sim::Element> out;
    sim::split_elements(last().tlv, out);
    return out;
  }
  // The result points into a static vector, so it outlives the call but only until the next one.
  // text() and byte() call element() too and replace the vector, and it is shared by all benches.
  // Use the pointer before looking up another tag.
  const sim::Element* element(std::uint16_t tag) const {
    static std::vector<sim::Element> keep;
    keep = elements();
    for (const auto& e : keep)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  std::string text(std::uint16_t tag) const {
    const sim::Element* e = element(tag);
    return e ? std::string(e->value.begin(), e->value.end()) : std::string("<none>");
  }
  // Gives -1 when the tag is missing and also when its value is not exactly one byte long, so a
  // test can expect -1 for an absent tag.
  int byte(std::uint16_t tag) const {
    const sim::Element* e = element(tag);
    return e && e->value.size() == 1 ? e->value[0] : -1;
  }
  // Filled by the calls that register: the number of the report and its fp, which the tests
  // compare with the stored document.
  std::uint32_t fd = 0, fp = 0;
};

// Registers through the older of the two calls with ffd 0 and checks the stored report tag by tag,
// then what the driver keeps in its state.
TEST(OpenActiv, ReportOfFormat105WithTheExtraModesAsTags) {
  Bench b;
  RegParams p = valid_params();
  // The control digit here is wrong: 7 times 2 is 14, and 14 mod 11 is 3, not 5. The registration
  // still succeeds, so BTD_OpenActiv does not refuse an INN over its control digit; that is left
  // to the advisory checks.
  set_inn_field(p.user_inn, "7000000005");
  // Two bits are set, and on this path each mode is a tag of its own: 1207 and 1126 are 1, while
  // 1193 and 1221 are sent as 0 and not left out.
  p.extra_mode = 0x05;
  p.agents = 0x04;
  ASSERT_EQ(BTD_OpenActiv(b.driver, p, b.fd, b.fp), rc::Ok) << b.log();
  EXPECT_EQ(b.fd, 1u);
  EXPECT_EQ(b.fp, b.last().fp);
  // Searching backwards from position 0 can only match at the very start, so this tests that the
  // log begins with the title.
  EXPECT_EQ(b.log().rfind("-----BTD_OpenActiv-----\n", 0), 0u) << b.log();
  const sim::Registration& r = b.drive->state().registrations.back();
  EXPECT_EQ(r.user_inn, "7000000005  ");
  EXPECT_FALSE(r.later_generation);
  EXPECT_EQ(b.byte(1189), 2);
  EXPECT_EQ(b.byte(1209), 2);
  EXPECT_EQ(b.text(1188), "001");
  EXPECT_EQ(b.byte(1207), 1);
  EXPECT_EQ(b.byte(1193), 0);
  EXPECT_EQ(b.byte(1126), 1);
  EXPECT_EQ(b.byte(1221), 0);
  EXPECT_EQ(b.byte(1057), 4);
  // An empty e-mail is still sent: one zero byte.
  ASSERT_NE(b.element(1117), nullptr);
  // The expected string is built with a count, because a literal "\0" would be taken as empty.
  EXPECT_EQ(b.text(1117), std::string(1, '\0'));
  EXPECT_EQ(b.element(1203), nullptr);  // no cashier INN
  EXPECT_EQ(b.element(1036), nullptr);  // not automatic
  EXPECT_STREQ(b.driver.state.registration.params.user_name, p.user_name);
  // The state holds 1 although the tags say 2. detect_rereg_reasons relies on this value: with 1
  // it reports reason 22.
  EXPECT_EQ(b.driver.state.registration.ffd_in_use, 1);
  // One successful report gives exactly one refresh and one signal.
  EXPECT_EQ(b.exchange.refreshes, 1);
  EXPECT_EQ(b.exchange.signals, 1);
}

// The same record is registered in format 1.1 and in 1.2. Only the agents differ: 1.1 stores them
// in tag 1057, while in 1.2 the tag must be missing.
TEST(OpenActivEx, AgentsOnlyInFormat11AndTheReasonsInTheCommand) {
  struct Case {
    const char* name;
    std::uint8_t ffd;
    int agents;  // 1057 as stored, -1 none
  };
  for (const Case c : {Case{"format_1_1", 3, 0x41}, Case{"format_1_2", 4, -1}}) {
    // A new drive for each format, because a drive that is already registered refuses a second
    // first registration.
    Bench b;
    RegParams p = valid_params(0, c.ffd);
    p.agents = 0x41;
    // On this path the modes are looked for in the drive's registration record and not in tags of
    // their own.
    p.extra_mode = 0x10;
    // The automatic mode needs the number of the automat, which must then appear as tag 1036.
    p.work_mode = reg_bits::kWorkAutomatic;
    std::strcpy(p.automat_no, "A-17");
    set_inn_field(p.cashier_inn, inn12("5001007322"));
    ASSERT_EQ(BTD_OpenActivEx(b.driver, p, b.fd, b.fp), rc::Ok) << c.name << b.log();
    EXPECT_EQ(b.byte(1057), c.agents) << c.name;
    EXPECT_EQ(b.byte(1189), c.ffd) << c.name;
    EXPECT_EQ(b.byte(1209), c.ffd) << c.name;  // the drive's own on this path
    EXPECT_EQ(b.text(1036), "A-17") << c.name;
    EXPECT_EQ(b.text(1203), "500100732259") << c.name;
    EXPECT_EQ(b.drive->state().registrations.back().extra_mode, 0x10) << c.name;
    EXPECT_EQ(b.drive->state().ffd_mode, c.ffd) << c.name;
    EXPECT_EQ(b.driver.state.registration.ffd_in_use, c.ffd) << c.name;
  }
}

// A change without a reason must fail in the drive and leave the driver's registration as it was.
// The same change with a reason then succeeds, although the refused report is still open in the
// drive.
TEST(OpenActivEx, ReregistrationWithoutReasonSendsZeroAndKeepsTheRegistration) {
  Bench b;
  // Autonomous, so the report waiting for the OFD does not hold the change back.
  RegParams p = valid_params(0, 3);
  p.work_mode = reg_bits::kWorkAutonomous;
  ASSERT_EQ(BTD_OpenActivEx(b.driver, p, b.fd, b.fp), rc::Ok) << b.log();
  RegParams again = p;
  // Kind 2 asks for a change of the registration; 0 is the first one. No reason is set yet, so the
  // driver sends zero.
  again.kind = 2;
  again.ffd = 4;
  std::strcpy(again.user_name, "ООО Лютик"_cp);
  // Half an hour after the first report, which is dated 09:00.
  again.date_time[4] = 30;
  const std::size_t before = b.drive->state().documents.size();
  EXPECT_EQ(BTD_OpenActivEx(b.driver, again, b.fd, b.fp), rc::DriveError) << b.log();
  // No reason reached the drive, which refused the change; the registration before stays.
  EXPECT_EQ(b.drive->state().documents.size(), before);
  // The driver may take over the new record only when the drive has accepted the report. Otherwise
  // its state would name a user the drive does not know.
  EXPECT_STREQ(b.driver.state.registration.params.user_name, p.user_name);
  EXPECT_EQ(b.driver.state.registration.ffd_in_use, 3);
  // The refused end leaves the report open in the drive; the next pre-check cancels it.
  EXPECT_EQ(b.drive->state().open.kind, sim::DocKind::Registration);

  again.reasons = 1u << 2;  // reason 3, the user's name
  ASSERT_EQ(BTD_OpenActivEx(b.driver, again, b.fd, b.fp), rc::Ok) << b.log();
  EXPECT_EQ(b.drive->state().registrations.back().reasons, 1u << 2);
  // The report of a change is stored as type 11.
  EXPECT_EQ(b.last().type, 11);
  EXPECT_STREQ(b.driver.state.registration.params.user_name, again.user_name);
}

// The same second registration is tried twice: without the pre-checks the drive refuses it and the
// code is DriveError, with them the driver stops it first and the code is Registered.
TEST(OpenActiv, WithoutPreChecksTheDriveRefusesASecondRegistration) {
  Bench b;
  ASSERT_EQ(BTD_OpenActiv(b.driver, valid_params(), b.fd, b.fp), rc::Ok) << b.log();
  b.config.update([](DriverConfig& c) { c.checkDocuments = false; });
  b.clear_output();
  EXPECT_EQ(BTD_OpenActiv(b.driver, valid_params(), b.fd, b.fp), rc::DriveError) << b.log();
  // The text belongs to the pre-check, so it must be missing while the checks are off.
  EXPECT_EQ(b.log().find("Err: fiskal already open"), std::string::npos) << b.log();
  EXPECT_EQ(b.drive->state().registrations.size(), 1u);

  b.config.update([](DriverConfig& c) { c.checkDocuments = true; });
  b.clear_output();
  EXPECT_EQ(BTD_OpenActiv(b.driver, valid_params(), b.fd, b.fp), rc::Registered);
  EXPECT_NE(b.log().find("Err: fiskal already open\n"), std::string::npos) << b.log();
}

// Takes one drive from blank through registered and reported to an open shift, and asks at each
// step whether a registration is allowed.
TEST(CheckRegState, ReregistrationNeedsTheSameSerialAndACurrentStateReport) {
  Bench b;
  RegParams p = valid_params(0, 4);
  EXPECT_EQ(check_reg_state(b.driver, p), rc::Ok) << b.log();
  // A change needs a registration to start from, so kind 2 fails on a blank drive where kind 0
  // passes.
  EXPECT_EQ(check_reg_state(b.driver, valid_params(2, 4)), rc::NotRegistered);
  ASSERT_EQ(BTD_OpenActivEx(b.driver, p, b.fd, b.fp), rc::Ok) << b.log();
  EXPECT_EQ(check_reg_state(b.driver, valid_params(0, 4)), rc::Registered);

  RegParams other = valid_params(2, 4);
  std::strcpy(other.kkt_serial, "0000000000000778");
  // No current-state report exists yet either, so this code shows that the serial is compared
  // before the report is looked for.
  EXPECT_EQ(check_reg_state(b.driver, other), rc::DriveReplaced);
  // The last document is the registration, not the current-state report.
  EXPECT_EQ(check_reg_state(b.driver, valid_params(2, 4)), rc::NoStateReport);
  CurrStatusReport report;
  ASSERT_EQ(FormCurrStatusReport(b.docs, today_at(9, 10), 4, false, report), rc::Ok);
  EXPECT_EQ(check_reg_state(b.driver, valid_params(2, 4)), rc::Ok) << b.log();
  ShiftReport shift;
  ASSERT_EQ(OpenShift(b.docs, today_at(9, 15), testing::shift_open_tlv, shift), rc::Ok);
  // The opening of the shift is now the last document, so the state report is no longer last.
  // ShiftOpen is returned all the same, so an open shift is noticed first.
  EXPECT_EQ(check_reg_state(b.driver, valid_params(2, 4)), rc::ShiftOpen);
}

TEST(DetectReregReasons, ChangedFieldsAndSwitchedModes) {
  Bench b;
  // Starts at a value that cannot be right, so the call must write 0 and not merely leave the
  // variable alone.
  std::uint32_t reasons = 99;
  ASSERT_EQ(detect_rereg_reasons(b.driver, valid_params(), reasons), rc::Ok);
  EXPECT_EQ(reasons, 0u);  // not registered yet

  RegParams p = valid_params(0, 0);
  p.work_mode = 0x20;  // internet
  p.extra_mode = reg_bits::kExtraGambling;
  ASSERT_EQ(BTD_OpenActiv(b.driver, p, b.fd, b.fp), rc::Ok) << b.log();
  // Reason n is bit n - 1, so reason 3 is 1u << 2, as in the test of the change above.
  auto bit = [](int n) { return 1u << (n - 1); };

  // The record is the one already registered, so no field differs and what remains comes from the
  // format alone.
  ASSERT_EQ(detect_rereg_reasons(b.driver, p, reasons), rc::Ok);
  EXPECT_EQ(reasons, bit(22)) << "format 1.0 in use";

  RegParams changed = p;
  std::strcpy(changed.user_name, "ИП Петров"_cp);
  std::strcpy(changed.place, "Склад"_cp);
  std::strcpy(changed.automat_no, "5");
  set_inn_field(changed.ofd_inn, inn10("773620754"));
  changed.work_mode = reg_bits::kWorkForms | reg_bits::kWorkAutomatic;  // internet off
  changed.extra_mode = reg_bits::kExtraLottery;                         // gambling off
  changed.taxation = 0x03;
  // Ten changes were made: name, place, automat number, OFD, forms and automatic on, internet off,
  // lottery on, gambling off, and the tax systems. With the reason for the format this makes the
  // eleven bits expected below.
  ASSERT_EQ(detect_rereg_reasons(b.driver, changed, reasons), rc::Ok);
  EXPECT_EQ(reasons, bit(2) | bit(3) | bit(4) | bit(8) | bit(9) | bit(11) | bit(12) | bit(14) | bit(18) |
                         bit(21) | bit(22));

  // With either side autonomous the OFD INN is not compared; leaving autonomy is reason 5.
  b.driver.state.registration.params.work_mode = reg_bits::kWorkAutonomous;
  // With a format other than 1 in use, reason 22 goes away and does not hide the two reasons under
  // test.
  b.driver.state.registration.ffd_in_use = 3;
  RegParams online = p;
  set_inn_field(online.ofd_inn, inn10("773620754"));
  online.work_mode = 0;
  // The registered side now has internet on as well, so the work mode of 0 switches off two
  // things: autonomy gives reason 5 and internet gives 14.
  b.driver.state.registration.params.work_mode |= 0x20;
  ASSERT_EQ(detect_rereg_reasons(b.driver, online, reasons), rc::Ok);
  EXPECT_EQ(reasons, bit(5) | bit(14));
}

}  // namespace
}  // namespace fnstand

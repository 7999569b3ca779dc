// The drive's checks at the end of a registration report: the check digits of the user INN and
// of the registration number (when the drive is told to make them), and the reasons of a
// change of parameters. The valid numbers are built here from the published rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_support.h"

namespace fnstand::sim::testing {
namespace {

// Weighted sum modulo 11, with a remainder of 10 turned into 0 by the second modulo. For 770708389
// and the company weights the sum is 267, 267 % 11 is 3, and the digit is 3. The text needs at
// least as many digits as there are weights.
char control(const std::string& digits, const std::vector<int>& weights) {
  int sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) sum += (digits[i] - '0') * weights[i];
  return static_cast<char>('0' + sum % 11 % 10);
}
std::string company_inn(const std::string& nine) {
  return nine + control(nine, {2, 4, 10, 3, 5, 9, 4, 6, 8});
}
// The order matters: the twelfth digit is computed over eleven digits, the first control digit
// among them.
std::string person_inn(const std::string& ten) {
  const std::string eleven = ten + control(ten, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
  return eleven + control(eleven, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
}
// The check part is a CRC over 10 + 12 + 20 characters: order number, INN and serial, the last two
// padded with zeros on the left. An INN above 12 characters or a serial above 20 would make the
// unsigned subtraction wrap.
std::string registration_number(const std::string& order, const std::string& inn, const std::string& serial) {
  const std::string text =
      order + std::string(12 - inn.size(), '0') + inn + std::string(20 - serial.size(), '0') + serial;
  char check[8];
  // A 16-bit CRC is at most 65535, so %06u gives exactly six digits and the number has 16
  // characters in all.
  std::snprintf(check, sizeof check, "%06u",
                unsigned{bit_crc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
  return order + check;
}
// Replaces one digit, counted from 0, by the next one, with 9 going to 0, so the result differs
// from the input in that place.
std::string slip(std::string digits, std::size_t at) {
  digits[at] = static_cast<char>('0' + (digits[at] - '0' + 1) % 10);
  return digits;
}

// The serial of the register the sample report names in 1013.
const std::string kSerial = "00000000001234";

// Runs a whole registration on a new drive and returns the status of its end alone; the steps
// before it go through ok().
std::uint8_t end_status(bool checks, const std::string& inn, const std::string& rn) {
  SimDrive d;
  d.drive.set_number_checks(checks);
  d.ok(0xA2, {0, 4});
  d.ok(0x07, SimDrive::registration_tlv());
  return d
      .run(0xA3, cat({when(2026, 3, 1, 9, 0),
                      padded(inn, 12),
                      padded(rn, 20),
                      {0x01, 0x00, 0x00},
                      padded("7704211201", 12)}))
      .status;
}

TEST(RegistrationNumbers, CheckDigitsOfInnAndRegistrationNumber) {
  const std::string company = company_inn("770708389");
  const std::string person = person_inn("5001007322");
  const std::string rn_company = registration_number("0000000001", company, kSerial);
  const std::string rn_person = registration_number("0000004711", person, kSerial);
  struct Case {
    const char* name;
    std::string inn;
    std::string rn;
    std::uint8_t status;
  };
  // Each refused row breaks one thing. A slip at 15 hits the last check digit and one at 3 the
  // order number, which the CRC covers. The valid number of another user fails because the INN is
  // part of the CRC.
  const Case cases[] = {
      {"company", company, rn_company, 0x00},
      {"company_inn_slip", slip(company, 9), rn_company, 0x09},
      {"person", person, rn_person, 0x00},
      {"person_eleventh_digit_slip", slip(person, 10), rn_person, 0x09},
      {"person_last_digit_slip", slip(person, 11), rn_person, 0x09},
      {"check_part_slip", company, slip(rn_company, 15), 0x09},
      {"order_number_slip", company, slip(rn_company, 3), 0x09},
      {"number_of_another_user", person, rn_company, 0x09},
      {"eleven_digit_inn", company + "0", rn_company, 0x09},
      {"short_number", company, rn_company.substr(0, 15), 0x09},
  };
  for (const Case& c : cases) EXPECT_EQ(end_status(true, c.inn, c.rn), c.status) << c.name;
  // Unless told, the drive takes any numbers, as the sample documents of other tests need.
  EXPECT_EQ(end_status(false, slip(company, 9), "1"), 0x00);
}

TEST(RegistrationReasons, AChangeNamesOneOfTheTwentyThreeReasons) {
  struct Case {
    const char* name;
    std::uint32_t reasons;
    std::uint8_t status;
  };
  // Reason n is bit n - 1, so bit 22 is reason 23, the last one accepted, and bit 23 is refused.
  const Case cases[] = {
      {"none", 0, 0x09},
      {"reason_1", 1u << 0, 0x00},
      {"reason_23", 1u << 22, 0x00},
      {"reason_24", 1u << 23, 0x09},
      {"several", (1u << 2) | (1u << 21), 0x00},
  };
  for (const Case& c : cases) {
    SimDrive d;
    d.register_drive(0x02);  // autonomous: nothing waits for the OFD
    d.ok(0xA2, {2, 4});
    d.ok(0x07, SimDrive::registration_tlv());
    const Answer a = d.run(0xA3, cat({when(2026, 3, 1, 9, 30),
                                      padded("7700000000", 12),
                                      padded("0000000001012345", 20),
                                      {0x01, 0x02, 0x10},
                                      padded("000000000000", 12),
                                      le(c.reasons, 4)}));
    EXPECT_EQ(a.status, c.status) << c.name;
    // A refused end must add no registration: the count stays at the 1 from register_drive.
    EXPECT_EQ(d.drive.state().registrations.size(), c.status == 0 ? 2u : 1u) << c.name;
    // After a refusal back() would still be the first registration, whose reasons are not the ones
    // sent here.
    if (c.status == 0) {
      EXPECT_EQ(d.drive.state().registrations.back().reasons, c.reasons) << c.name;
    }
  }
}

}  // namespace
}  // namespace fnstand::sim::testing

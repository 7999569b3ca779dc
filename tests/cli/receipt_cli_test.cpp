// Receipts formed by `fnstand-cli press` against fnsim on a pty, with the fields of each item set
// between the "Добавить позицию" presses, then read back by `fnstand-cli doc` as a client of its
// own: the costs, the total, the payments and the VAT sums computed here from the published
// rules, not by the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "support/cli_run.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;

// Each test builds its own Bench: a drive on a pty, registered and with a shift opened by two CLI
// runs, so the test's receipt becomes document 3. A test then forms the receipt with press() and
// reads it back with doc(). Each call is a separate CLI run, and the drive carries the state from
// one to the next.
struct Bench {
  Bench() : drive("cli-receipt") {
    EXPECT_TRUE(drive.start());
    // The harness's own link is closed so that the CLI runs have the pty to themselves.
    drive.link.close();
    std::vector<std::string> registration = testing::registrationFieldArgs();
    registration.insert(registration.end(), {"press", "Открыть фискальный режим ФФД 1.2"});
    const CliRun reg = press(registration);
    EXPECT_EQ(reg.status, 0) << reg.err;
    const CliRun shift = press({"press", "Открыть смену"});
    EXPECT_EQ(shift.status, 0) << shift.err;
  }
  // Puts the shared options in front; args keeps its order, which decides which fields are set
  // before which button.
  CliRun press(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", drive.sim().link(), "--yes", "--quiet"});
    return cli(args, false, folder());
  }
  CliRun doc(std::uint32_t n) {
    return cli({"--port", drive.sim().link(), "doc", std::to_string(n)}, false, folder());
  }
  std::string folder() { return drive.sim().link().substr(0, drive.sim().link().rfind('/')); }

  testing::PtyDrive drive;
};

// round(n / d), half to even: the rounding the format prescribes for costs and VAT.
std::uint64_t even(std::uint64_t n, std::uint64_t d) {
  // Doubling the remainder compares it with one half without fractions. A tie goes to the even
  // quotient: even(620940, 120) has q = 5174 and r = 60, exactly half, and stays 5174.
  const std::uint64_t q = n / d, r = n % d;
  return (2 * r > d || (2 * r == d && q % 2 == 1)) ? q + 1 : q;
}

// Amounts are in kopecks, and the closing bracket is part of the text, so a search for 500 cannot
// be met by 5000.
std::string vln(std::uint16_t tag, std::uint64_t v) {
  return "tag [" + std::to_string(tag) + "] VLN  = <" + std::to_string(v) + ">";
}

TEST(ReceiptCli, ThreeItemsAtThreeRatesPaidByCashAndCard) {
  Bench b;
  // Fields keep their values from one press to the next, so the third item puts
  // ComboBoxMeasQuantity back to 0 after the second set it to 2. No cash sum is set: it has to
  // come out as the rest.
  const CliRun run =
      b.press({"--set", "EditTicketOperator=Иванов И.И.", "press", "Открыть чек",
               // 2 at 45.50, 10 %
               "--set", "EditNameProd=Хлеб", "--set", "EditQuant=2", "--set", "EditPrice=45.50", "--set",
               "ComboBoxVat=2", "Добавить позицию",
               // 0.345 kg at 899.90, 20 %
               "--set", "EditNameProd=Сыр", "--set", "ComboBoxMeasQuantity=2", "--set", "EditQuant=0,345",
               "--set", "EditPrice=899.90", "--set", "ComboBoxVat=4", "Добавить позицию",
               // 1 at 5.00, without VAT
               "--set", "EditNameProd=Пакет", "--set", "ComboBoxMeasQuantity=0", "--set", "EditQuant=1",
               "--set", "EditPrice=5", "--set", "ComboBoxVat=0", "Добавить позицию", "--set",
               "EditCardPayment=300", "EditCardPaymentExit", "Закрыть чек"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Ticket 1 [3] #"), std::string::npos) << run.err;

  const std::uint64_t bread = 2 * 4550;
  // 345 thousandths at 89990 kopecks make 31046.55, rounded to 31047. The total is then 9100 +
  // 31047 + 500 = 40647, which leaves 10647 for cash after 30000 by card.
  const std::uint64_t cheese = even(345 * 89990, 1000);
  const std::uint64_t bag = 500;
  const std::uint64_t total = bread + cheese + bag;
  const CliRun read = b.doc(3);
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string& t = read.out;
  // VAT is taken out of costs that include it: 9100 * 10 / 110 gives 827, and 31047 * 20 / 120 is
  // exactly 5174.5, the tie that goes to 5174.
  const std::vector<std::string> lines = {vln(1043, bread),
                                          vln(1043, cheese),
                                          vln(1043, bag),
                                          vln(1020, total),
                                          vln(1081, 30000),
                                          vln(1031, total - 30000),
                                          vln(1103, even(bread * 10, 110)),
                                          vln(1102, even(cheese * 20, 120)),
                                          vln(1105, bag),
                                          "tag [1023] FVLN = <0.345>",
                                          "tag [1030] ASCII <Сыр>",
                                          "tag [1054] BYTE = <1>"};
  for (const std::string& line : lines) EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  EXPECT_EQ(t.find("tag [1104]"), std::string::npos);
  EXPECT_EQ(t.find("tag [1106]"), std::string::npos);
  EXPECT_NE(t.find("БЕЗНАЛИЧНЫМИ              300.00"), std::string::npos) << t;
}

TEST(ReceiptCli, CorrectionReceiptByOrder) {
  Bench b;
  // Position 2 of the ticket type list is expected in the document as 3, one higher, and the price
  // of 70 as 7000 kopecks.
  const CliRun run =
      b.press({"--set", "CheckBoxCorrectTicket=1", "--set", "ComboBoxCorrTypes=1", "--set",
               "DateCorr=18.11.2021", "--set", "TimeCorr=10:00", "--set", "ComboBoxTicketType=2", "press",
               "Открыть чек", "--set", "EditPrice=70", "Добавить позицию", "Закрыть чек"});
  ASSERT_EQ(run.status, 0) << run.err;
  const CliRun read = b.doc(3);
  ASSERT_EQ(read.status, 0) << read.err;
  for (const char* line : {"tag [1173] BYTE = <1>", "tag [1178] TIME = <18/11/2021 10:",
                           "tag [1179] ASCII <номер 1>", "tag [1054] BYTE = <3>", "tag [1020] VLN  = <7000>"})
    EXPECT_NE(read.out.find(line), std::string::npos) << line << "\n" << read.out;

  // A --set naming no field is refused before anything is pressed.
  const CliRun bad = b.press({"press", "Открыть чек", "--set", "EditNoSuchField=1", "Закрыть чек"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.find("BTD_OpenTicket"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace fnstand

// A drive registered at format 1.2 by `fnstand-cli press` with the tab's fields set on the
// command line, against fnsim on a pty that checks the INN and registration-number digits; the
// report is then read back by a client of its own over the same pty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "support/cli_run.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;

const std::vector<std::string> kFields = [] {
  std::vector<std::string> f = testing::registrationFieldArgs();
  f.insert(f.end(), {"--set", "CheckBoxTax2=0", "--set", "CheckBoxRezMark=1"});
  return f;
}();

CliRun press(testing::PtyDrive& drive, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--port", drive.sim().link(), "--yes"};
  args.insert(args.end(), kFields.begin(), kFields.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("press");
  args.push_back("Открыть фискальный режим ФФД 1.2");
  return cli(args, false, drive.sim().link().substr(0, drive.sim().link().rfind('/')));
}

std::string param(testing::PtyDrive& drive, std::uint16_t tag) {
  char value[257] = {};
  std::size_t length = 0;
  const ResultCode r = GetFiskParam(drive.link, drive.log, 1, tag, value, 256, length);
  return r == rc::Ok ? std::string(value, length) : "error " + std::to_string(r);
}

TEST(RegisterCli, Format12FromTheCommandLineReadBackByAnotherClient) {
  testing::PtyDrive drive("cli-register");
  ASSERT_TRUE(drive.start({"--check-numbers"}));
  drive.link.close();

  // A registration number with a wrong check part: the operator goes on, the drive refuses.
  const CliRun refused = press(drive, {"--set", "EditReg=0000000001015656"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("Error 1702"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Fisk Err: 0x09"), std::string::npos) << refused.err;

  const CliRun run = press(drive, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Отчёт о регистрации"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ООО Ромашка"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Open Fisk [1] #"), std::string::npos) << run.err;

  ASSERT_TRUE(drive.connect());
  EXPECT_EQ(param(drive, 1048), "ООО Ромашка"_cpv);
  EXPECT_EQ(param(drive, 1009), "Москва, ул. Тверская, 1"_cpv);
  EXPECT_EQ(param(drive, 1187), "Касса 1"_cpv);
  EXPECT_EQ(param(drive, 1021), "Иванов"_cpv);
  EXPECT_EQ(param(drive, 1013), "0000000000000777");
  EXPECT_EQ(param(drive, 1209), std::string(1, '\x04'));
  RegTotals totals;
  ASSERT_EQ(GetFiskTotal(drive.link, 1, totals), rc::Ok) << drive.log.text();
  EXPECT_STREQ(totals.inn, "7707083893  ");
  EXPECT_STREQ(totals.reg_number, "0000000001015655    ");
  EXPECT_EQ(totals.taxation, 0x3D);
  EXPECT_EQ(totals.extra_mode, 0x10);
}

}  // namespace
}  // namespace fnstand

// fnstand-cli doc, regreport and xreport against fnsim over a pty: documents formed through the
// real serial code, then read back by the command line as UTF-8 printouts and TLV traces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/drive_support.h"
#include "support/cli_run.h"
#include "support/sample_sequences.h"

namespace fnstand {
namespace {

using testing::cli;
using testing::CliRun;
using testing::count_of;
using testing::today_at;

class ArchiveCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d.start());
    DocumentContext ctx{d.link, d.log};
    ASSERT_EQ(testing::register_sample_drive(ctx), rc::Ok) << d.log.text();
    ASSERT_EQ(testing::open_sample_shift(ctx), rc::Ok);
    ReceiptDocument receipt;
    ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
    ASSERT_EQ(AddReceiptData(receipt, [](TlvWriter& w) { return testing::item_tlv(w, 1, 10000); }), rc::Ok);
    ReceiptReport report;
    ASSERT_EQ(testing::close_cash_receipt(ctx, receipt, 10000, report), rc::Ok);
    // The port is exclusive: the command line gets it once the test lets go.
    d.link.close();
  }
  CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", d.sim().link()});
    return cli(args);
  }

  testing::PtyDrive d{"archive-cli"};
};

TEST_F(ArchiveCli, DocPrintsThePrintoutAndTheTrace) {
  const CliRun doc = run({"doc", "3"});
  EXPECT_EQ(doc.status, 0) << doc.out;
  const std::size_t title = doc.out.find("          Кассовый чек\n");
  const std::size_t trace = doc.out.find("tag [0003] STLV");
  ASSERT_NE(title, std::string::npos) << doc.out;
  ASSERT_NE(trace, std::string::npos) << doc.out;
  EXPECT_LT(title, trace);
  EXPECT_NE(doc.out.find("ИТОГ                      100.00\n"), std::string::npos) << doc.out;
  EXPECT_NE(doc.out.find("НЕТ ПОДТВЕРЖДЕНИЯ ОТ ОФД"), std::string::npos);
  EXPECT_EQ(doc.out.find("MsgSend"), std::string::npos);  // frames go to stderr

  const CliRun narrow = run({"doc", "--width", "16", "3"});
  EXPECT_EQ(narrow.status, 0);
  EXPECT_NE(narrow.out.find("  Кассовый чек\n"), std::string::npos) << narrow.out;

  const CliRun compact = run({"doc", "--compact", "3"});
  EXPECT_EQ(compact.status, 0) << compact.out;
  EXPECT_NE(compact.out.find("Кассовый чек"), std::string::npos) << compact.out;
  EXPECT_EQ(compact.out.find("tag [0003]"), std::string::npos);

  const CliRun missing = run({"doc", "9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("Документ c ФД 9 не найден!"), std::string::npos) << missing.out;
}

// The drive stops handing out the receipt's elements after four of them: the command ends with
// its error and a non-zero status, the log names both lengths, and what was printed of the
// receipt never reaches its total, fiscal sign or trace.
TEST_F(ArchiveCli, DocCutShortIsAnErrorNotAPrintout) {
  ASSERT_TRUE(d.start({"--force-status", "46:08:5"}));
  d.link.close();
  const CliRun doc = run({"doc", "3"});
  EXPECT_EQ(doc.status, 1) << doc.out;
  for (const char* whole : {"ИТОГ", "ФП ", "НЕТ ПОДТВЕРЖДЕНИЯ ОТ ОФД", "tag [0003] STLV"})
    EXPECT_EQ(doc.out.find(whole), std::string::npos) << whole << "\n" << doc.out;
  EXPECT_NE(doc.err.find("451"), std::string::npos) << doc.err;
  EXPECT_NE(doc.err.find("Документ ФД 3 прочитан не полностью: "), std::string::npos) << doc.err;
}

TEST_F(ArchiveCli, RegistrationReportAndXReports) {
  const CliRun reg = run({"regreport", "1"});
  EXPECT_EQ(reg.status, 0) << reg.out;
  EXPECT_NE(reg.out.find("Отчёт о регистрации"), std::string::npos) << reg.out;
  EXPECT_NE(reg.out.find("tag [1048] ASCII"), std::string::npos);

  const CliRun full = run({"xreport", "full"});
  EXPECT_EQ(full.status, 0) << full.out;
  EXPECT_EQ(count_of(full.out, "СУММА ПРИХ. ВСЕГО         100.00"), 2u) << full.out;
  const CliRun op = run({"xreport", "op", "1", "--width", "40"});
  EXPECT_EQ(op.status, 0) << op.out;
  EXPECT_NE(op.out.find("КОЛ.ЧЕКОВ ПРИХ." + std::string(40 - 15 - 1, ' ') + "1\n"), std::string::npos)
      << op.out;
  const CliRun unsent = run({"xreport", "unsent"});
  EXPECT_EQ(unsent.status, 0) << unsent.out;
  EXPECT_NE(unsent.out.find("НЕПЕРЕДАНО"), std::string::npos);
  EXPECT_EQ(run({"xreport", "op", "0"}).status, 2);
  EXPECT_EQ(run({"doc"}).status, 2);
}

}  // namespace
}  // namespace fnstand

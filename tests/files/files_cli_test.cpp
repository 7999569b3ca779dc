// The files from a terminal: a range saved to .tlv and an archive saved to .crpt by
// `fnstand-cli press` (with --file) against fnsim over a pty, traced by `fnstand-cli trace`. The
// files hold the documents an independent read of the drive gives, and trace as those bytes do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "base/file_io.h"
#include "base/text_out.h"
#include "commands/archive_commands.h"
#include "commands/drive_support.h"
#include "commands/fnsim_process.h"
#include "commands/queries.h"
#include "support/cli_run.h"
#include "support/sample_sequences.h"
#include "tlv/trace.h"

namespace fnstand {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::today_at;

Bytes readFile(const std::string& path) {
  std::string text;
  std::string reason;
  EXPECT_EQ(read_regular_file(path, text, 1u << 24, reason), FileRead::Ok) << path << ": " << reason;
  return Bytes(text.begin(), text.end());
}

// Document `number` read the plain way: 45h, then 46h until the drive has no more.
Bytes readDocument(DriveLink& link, std::uint32_t number) {
  DocRoot root;
  std::uint8_t raw[DocRoot::kSize];
  EXPECT_EQ(GetReqDocRootTLV(link, number, root, raw), rc::Ok);
  Bytes out(raw, raw + sizeof raw);
  StringOut ignored;
  std::uint8_t element[kTlvBlockMax];
  for (std::size_t n = 0; GetReqDocNextTLV(link, ignored, element, sizeof element, n) == rc::Ok;)
    out.insert(out.end(), element, element + n);
  return out;
}

std::string utf8Trace(const Bytes& bytes) {
  StringOut out;
  EXPECT_EQ(trace_documents(out, bytes.data(), static_cast<std::uint32_t>(bytes.size())), rc::Ok);
  return utf8_from_cp1251(out.text());
}

TEST(FilesCli, RangeSavedByPressTracesAsTheDrivesDocuments) {
  testing::PtyDrive drive("files-cli");
  ASSERT_TRUE(drive.start());
  DocumentContext ctx{drive.link, drive.log};
  ASSERT_EQ(testing::register_sample_drive(ctx), rc::Ok) << drive.log.text();
  ASSERT_EQ(testing::open_sample_shift(ctx), rc::Ok);
  for (int i = 1; i <= 3; ++i) {
    ReceiptDocument receipt;
    ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 5), 4, false), rc::Ok) << drive.log.text();
    ASSERT_EQ(AddReceiptData(receipt, [i](TlvWriter& w) { return testing::item_tlv(w, i, 1000u * i); }),
              rc::Ok);
    ReceiptReport report;
    ASSERT_EQ(testing::close_cash_receipt(ctx, receipt, 1000u * i, report), rc::Ok);
  }
  FnStatus status;
  ASSERT_EQ(ReqStatus(drive.link, status), rc::Ok);
  const std::uint32_t last = status.last_fd;
  ASSERT_EQ(last, 5u);
  drive.link.close();

  const std::string folder = std::filesystem::path(drive.sim().link()).parent_path().string();
  const auto press = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", drive.sim().link(), "--quiet"});
    return testing::cli(args, false, folder);
  };
  // The dialog's name keeps its folder and gets the extension.
  testing::CliRun run =
      press({"--set", "CSpinEditCrptFirst=1", "--set", "CSpinEditCrptLast=" + std::to_string(last), "--file",
             folder + "/range.mem", "press", "ButtonTlvSaveClick"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("записан успешно"), std::string::npos) << run.err;
  run = press({"--file", folder, "press", "ButtonCrptSaveClick"});
  ASSERT_EQ(run.status, 0) << run.err;

  ASSERT_TRUE(drive.connect());
  Bytes independent;
  for (std::uint32_t d = 1; d <= last; ++d) {
    const Bytes doc = readDocument(drive.link, d);
    independent.insert(independent.end(), doc.begin(), doc.end());
  }
  char factory[17] = {};
  ASSERT_EQ(GetFM_Factory(drive.link, factory), rc::Ok);
  drive.link.close();

  const std::string tlvPath = folder + "/range.tlv";
  EXPECT_EQ(readFile(tlvPath), independent);
  run = testing::cli({"trace", tlvPath});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, utf8Trace(independent));

  // The archive of the default range (1-1): the registration and no receipt. Its trace is the
  // registration report's.
  const std::string crptPath = folder + "/Arc_" + std::string(factory) + "_1_1.crpt";
  const Bytes archive = readFile(crptPath);
  ASSERT_GE(archive.size(), 16u);
  EXPECT_EQ(std::string(archive.begin(), archive.begin() + 4), "CRPT");
  run = testing::cli({"trace", crptPath});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, utf8Trace(Bytes(archive.begin() + 12, archive.end())));
}

// A notification file: the header's lines, then each notification as a message is traced.
TEST(FilesCli, TraceShowsANotificationFileRecordByRecord) {
  const std::string path = std::string(FNSTAND_SOURCE_DIR) + "/fuzz/corpus/fuzz_ntf_file/two_notifications";
  const Bytes file = readFile(path);
  ASSERT_GT(file.size(), 379u);
  const std::size_t length = file[377] | file[378] << 8;
  StringOut record;
  ASSERT_EQ(trace_message(record, file.data() + 379, static_cast<std::uint32_t>(length)), rc::Ok);
  const testing::CliRun run = testing::cli({"trace", path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Количество Уведомлений      2\n"), std::string::npos) << run.out;
  const std::string one = utf8_from_cp1251(record.text());
  const std::size_t first = run.out.find(one);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(run.out.find(one, first + one.size()), std::string::npos);

  // Cut in its second record: the first is traced, the second refused.
  const std::string cut = std::filesystem::temp_directory_path().string() + "/fnstand-cut.ntf";
  {
    std::string bytes(file.begin(), file.end() - 3);
    ASSERT_EQ(writeFileAtomic(cut, bytes), rc::Ok);
  }
  const testing::CliRun broken = testing::cli({"trace", cut});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("Ошибка формата файла!"), std::string::npos) << broken.err;
  std::filesystem::remove(cut);
}

// What the address fields' keys would refuse, --set refuses too, naming the field and why.
TEST(FilesCli, SetRefusesAnOctetOrPortNoKeyCouldType) {
  for (const char* set : {"EditIP1=300", "EditIP2_ISM=1a", "EditPort=70000", "EditPort_ISM=21,7"}) {
    const testing::CliRun run = testing::cli({"press", "--set", set, "ButtonCurrClick"});
    EXPECT_EQ(run.status, 2) << set;
    const std::string control(set, std::string_view(set).find('='));
    EXPECT_NE(run.err.find("[Ошибка] " + control + ": "), std::string::npos) << run.err;
  }
  // Taken (the press then finds no drive to connect to, which is another matter).
  const testing::CliRun taken =
      testing::cli({"press", "--set", "EditIP1=000", "--set", "EditPort=7902", "ButtonCurrClick"});
  EXPECT_NE(taken.status, 2);
  EXPECT_EQ(taken.err.find("cannot set"), std::string::npos) << taken.err;
}

}  // namespace
}  // namespace fnstand

// The document-forming sequences end to end against the virtual drive over a pty: what the
// drive accepted shows in its answers and its status, what was sent shows in the frame log.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/drive_errors.h"
#include "commands/drive_support.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "support/sample_sequences.h"

namespace fnstand {
namespace {

using testing::close_cash_receipt;
using testing::count_of;
using testing::PtyDrive;
using testing::SignalCounter;
using testing::today_at;

// The data sizes of every 07h request in the frame log, in order.
std::vector<unsigned> send_doc_sizes(const std::string& log) {
  std::vector<unsigned> sizes;
  const std::regex request("MsgSend mst 4 len ([0-9]+) cmd 7 \n");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), request); it != std::sregex_iterator(); ++it)
    sizes.push_back(static_cast<unsigned>(std::stoul((*it)[1])) - 1);
  return sizes;
}

FnStatus status_of(DriveLink& link) {
  FnStatus s;
  EXPECT_EQ(ReqStatus(link, s), rc::Ok);
  return s;
}

class Documents : public ::testing::Test {
 protected:
  explicit Documents(const char* name = "documents") : d(name) {}

  void SetUp() override { ASSERT_TRUE(d.start(options())); }
  virtual std::vector<std::string> options() const { return {}; }

  void register_drive() { ASSERT_EQ(testing::register_sample_drive(ctx), rc::Ok) << d.log.text(); }
  void open_shift() { ASSERT_EQ(testing::open_sample_shift(ctx), rc::Ok) << d.log.text(); }
  // Opens a receipt and adds `items` items of 100.00 each with names of `name_size` characters.
  void receipt_with_items(ReceiptDocument& receipt, int items, std::size_t name_size = 32,
                          DriveDateTime at = today_at(10, 0)) {
    ASSERT_EQ(OpenReceipt(ctx, receipt, at, 4, false), rc::Ok);
    for (int i = 0; i < items; ++i)
      ASSERT_EQ(
          AddReceiptData(receipt, [&](TlvWriter& w) { return testing::item_tlv(w, i, 10000, name_size); }),
          rc::Ok)
          << "item " << i;
  }

  PtyDrive d;
  SignalCounter signals;
  DocumentContext ctx{d.link, d.log, signals.signal()};
};

TEST_F(Documents, RegistrationThenShiftOpenAndClose) {
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok);
  EXPECT_EQ(sign.fd, 1u);
  EXPECT_NE(sign.fp, 0u);
  EXPECT_EQ(signals.raised, 1);
  // Begin, the data, the end, in this order and each under its label.
  const std::string& log = d.log.text();
  const auto begin = log.find("Fisk Cmd: ------------------------ Start Open Fisk\n");
  const auto data = log.find("Fisk Cmd: ------------------------ Send Doc\n");
  const auto end = log.find("Fisk Cmd: ------------------------ End Open Fisk\n");
  ASSERT_NE(begin, std::string::npos);
  EXPECT_LT(begin, data);
  EXPECT_LT(data, end);
  EXPECT_NE(end, std::string::npos);

  ShiftReport opened;
  ASSERT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, opened), rc::Ok);
  EXPECT_EQ(opened.shift_number, 1);
  EXPECT_EQ(opened.fd, 2u);
  EXPECT_NE(d.log.text().find("Fisk Cmd: ------------------------End Open Shift\n"), std::string::npos);
  EXPECT_EQ(status_of(d.link).shift, 1);

  ShiftReport closed;
  ASSERT_EQ(CloseShift(ctx, today_at(18, 0), testing::cashier_tlv, closed), rc::Ok);
  EXPECT_EQ(closed.shift_number, 1);
  EXPECT_EQ(closed.fd, 3u);
  EXPECT_EQ(signals.raised, 3);
  const FnStatus s = status_of(d.link);
  EXPECT_EQ(s.shift, 0);
  EXPECT_EQ(s.last_fd, 3u);
  EXPECT_EQ(s.document, 0);
}

TEST_F(Documents, WindowsOfExactlyOneKilobyte) {
  register_drive();
  struct Row {
    const char* name;
    std::size_t cashier;  // value bytes of 1021
    bool extra;           // one more 5-byte element
    std::vector<unsigned> blocks;
  } rows[] = {
      {"1024 bytes: one block", 1020, false, {1024}},
      {"1029 bytes: 1024 and 5", 1020, true, {1024, 5}},
  };
  bool open = false;
  for (const Row& row : rows) {
    d.log.clear();
    ShiftReport shift;
    auto content = [&](TlvWriter& w) {
      ResultCode r = w.put_ascii(1021, std::string(row.cashier, 'c'), 2048);
      if (r == rc::Ok && row.extra) r = w.put_byte(1189, 4);
      return r;
    };
    const DriveDateTime at = today_at(open ? 18 : 10, open ? 30 : 0);
    ASSERT_EQ(open ? CloseShift(ctx, at, content, shift) : OpenShift(ctx, at, content, shift), rc::Ok)
        << row.name;
    open = !open;
    EXPECT_EQ(send_doc_sizes(d.log.text()), row.blocks) << row.name;
  }
  // A document without TLV sends no 07h at all.
  d.log.clear();
  CurrStatusReport report;
  ASSERT_EQ(FormCurrStatusReport(ctx, today_at(19, 0), 4, false, report), rc::Ok);
  EXPECT_TRUE(send_doc_sizes(d.log.text()).empty());
  EXPECT_EQ(report.fd, 4u);
  EXPECT_EQ(report.unsent, 3u);
  EXPECT_NE(d.log.text().find("Fisk Cmd: ------------------------ ReqCurrShift\n"), std::string::npos);
}

TEST_F(Documents, ReceiptWhoseItemsSpanSeveralWindows) {
  register_drive();
  open_shift();
  d.log.clear();
  ReceiptDocument receipt;
  receipt_with_items(receipt, 24, 200);
  // Full windows went out while the items were added.
  const std::vector<unsigned> during = send_doc_sizes(d.log.text());
  EXPECT_GE(during.size(), 4u);
  for (unsigned n : during) EXPECT_LE(n, 1024u);

  ReceiptReport report;
  d.link.setTimeout(10000);  // the operator's time-out survives the closing
  ASSERT_EQ(close_cash_receipt(ctx, receipt, 24 * 10000, report), rc::Ok) << d.log.text();
  EXPECT_FALSE(receipt.is_open());
  EXPECT_EQ(report.receipt_number, 1);
  EXPECT_EQ(report.fd, 3u);
  EXPECT_EQ(d.link.timeout(), 10000u);
  EXPECT_EQ(signals.raised, 3);
  const std::vector<unsigned> all = send_doc_sizes(d.log.text());
  EXPECT_GT(all.size(), during.size());  // the rest went out at the closing
  EXPECT_TRUE(std::regex_search(d.log.text(), std::regex("\n\n" + std::string("Время выполнения: "_cpv) +
                                                         "[1-9][0-9]* " + std::string("млс"_cpv) + "\n\n")))
      << d.log.text().substr(d.log.text().size() - 300);

  ShiftState shift;
  ASSERT_EQ(ReqCurrShift(d.link, shift), rc::Ok);
  EXPECT_EQ(shift.receipt_number, 1);
}

TEST_F(Documents, CancelledReceipt) {
  register_drive();
  open_shift();
  ReceiptDocument receipt;
  receipt_with_items(receipt, 3);
  EXPECT_NE(status_of(d.link).document, 0);
  EXPECT_EQ(CancelReceipt(ctx, receipt), rc::Ok);
  EXPECT_FALSE(receipt.is_open());
  const FnStatus s = status_of(d.link);
  EXPECT_EQ(s.document, 0);
  EXPECT_EQ(s.last_fd, 2u);  // a cancelled document takes no number
  EXPECT_NE(d.log.text().find("Fisk Cmd: ------------------------ Termenate Doc\n"), std::string::npos);
  // The receipt counter did not move, and nothing is sent to a closed receipt.
  ShiftState shift;
  ASSERT_EQ(ReqCurrShift(d.link, shift), rc::Ok);
  EXPECT_EQ(shift.receipt_number, 0);
  ReceiptReport report;
  EXPECT_EQ(CloseReceipt(ctx, receipt, nullptr, today_at(10, 5), 1, 100, report), rc::DriveSequence);
  EXPECT_EQ(AddReceiptData(receipt, nullptr), rc::DriveSequence);
}

TEST_F(Documents, FailedEndCommandLeavesTheReceiptOpenUntilCancelled) {
  register_drive();
  open_shift();
  ReceiptDocument receipt;
  receipt_with_items(receipt, 2);
  ReceiptReport report;
  // A total above the items' sum: the drive refuses 16h.
  ASSERT_EQ(close_cash_receipt(ctx, receipt, 30000, report), rc::DriveError);
  EXPECT_EQ(d.link.lastStatus().get(StatusSlot::Current).status, 0x09);
  EXPECT_TRUE(receipt.is_open());
  EXPECT_NE(status_of(d.link).document, 0);
  EXPECT_EQ(count_of(d.log.text(), "Termenate Doc"), 0u);
  EXPECT_EQ(signals.raised, 2);  // registration and shift only
  EXPECT_EQ(d.link.timeout(), DriveLink::kDefaultTimeoutMs);

  EXPECT_EQ(CancelReceipt(ctx, receipt), rc::Ok);
  EXPECT_EQ(status_of(d.link).document, 0);
  EXPECT_EQ(status_of(d.link).last_fd, 2u);
}

TEST_F(Documents, BeginCommandsWhileAReceiptIsOpen) {
  register_drive();
  ShiftReport shift;
  ASSERT_EQ(StartFormTicket(d.link, today_at(9, 1)), rc::DriveError);  // no shift: refused, nothing open
  EXPECT_EQ(status_of(d.link).document, 0);
  ASSERT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::Ok);
  ReceiptDocument receipt;
  receipt_with_items(receipt, 1);
  // Another begin while the receipt is open: the drive refuses, the receipt stays.
  CurrStatusReport report;
  EXPECT_EQ(FormCurrStatusReport(ctx, today_at(10, 1), 4, receipt.is_open(), report), rc::DriveSequence);
  EXPECT_EQ(FormCurrStatusReport(ctx, today_at(10, 1), 4, false, report), rc::DriveError);
  EXPECT_EQ(d.link.lastStatus().get(StatusSlot::Current).status, 0x02);
  EXPECT_NE(status_of(d.link).document, 0);
  EXPECT_EQ(OpenReceipt(ctx, receipt, today_at(10, 2), 4, true), rc::DriveSequence);
  EXPECT_EQ(CancelReceipt(ctx, receipt), rc::Ok);
}

TEST_F(Documents, RegistrationKindOutOfRangeSendsNothing) {
  DocumentSign sign;
  for (std::uint8_t kind : {std::uint8_t{3}, std::uint8_t{255}}) {
    EXPECT_EQ(RegisterFiscalA2(ctx, kind, 4, testing::registration_end(today_at(9, 0)), nullptr, sign),
              rc::BadArgument);
    EXPECT_EQ(RegisterFiscal(ctx, kind, testing::registration_end(today_at(9, 0)), nullptr, sign),
              rc::BadArgument);
  }
  EXPECT_EQ(d.log.text(), "");
  EXPECT_EQ(signals.raised, 0);
  EXPECT_EQ(status_of(d.link).phase, 0x01);
}

TEST_F(Documents, DriveRefusalsReachTheReport) {
  // A tag the drive forms itself, in the register's data: 0Bh naming the tag; the document
  // is cancelled, the drive stays unregistered.
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) {
                  ResultCode r = testing::registration_tlv(w, 4);
                  return r == rc::Ok ? w.put_int32(1040, 7) : r;
                },
                sign),
            rc::DriveError);
  StringOut report;
  WriteDriveErrorReport(report, rc::DriveError, d.link.lastStatus().get(StatusSlot::Current));
  EXPECT_NE(report.text().find("Fisk Err: 0x0b "), std::string::npos) << report.text();
  EXPECT_NE(report.text().find("Err Tag: 1040 \""), std::string::npos) << report.text();
  EXPECT_EQ(count_of(d.log.text(), "Termenate Doc"), 1u) << d.log.text();
  EXPECT_EQ(count_of(d.log.text(), "End Open Fisk"), 0u);
  FnStatus s = status_of(d.link);
  EXPECT_EQ(s.phase, 0x01);
  EXPECT_EQ(s.document, 0);

  register_drive();
  // A date-time before the last document: 07h.
  ShiftReport shift;
  EXPECT_EQ(OpenShift(ctx, today_at(8, 0), testing::shift_open_tlv, shift), rc::DriveError);
  EXPECT_EQ(d.link.lastStatus().get(StatusSlot::Current).status, 0x07);
  open_shift();

  // Payments missing from a receipt: 0Dh with the mask of those present.
  ReceiptDocument receipt;
  receipt_with_items(receipt, 1);
  ReceiptReport done;
  EXPECT_EQ(CloseReceipt(
                ctx, receipt, [](TlvWriter& w) { return w.put_money(1031, 10000); }, today_at(10, 5), 1,
                10000, done),
            rc::DriveError);
  const FnStatusRecord missing = d.link.lastStatus().get(StatusSlot::Current);
  EXPECT_EQ(missing.status, 0x0D);
  EXPECT_EQ(missing.errorData, 0x01u);  // only 1031
  report.clear();
  WriteDriveErrorReport(report, rc::DriveError, missing);
  EXPECT_EQ(count_of(report.text(), "Err Tag: "), 4u) << report.text();
  EXPECT_EQ(CancelReceipt(ctx, receipt), rc::Ok);
}

}  // namespace
}  // namespace fnstand

namespace fnstand {
namespace {

// Elapsed milliseconds of the "Время выполнения" line, or -1.
long receipt_time(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(std::string("Время выполнения: "_cpv) + "([0-9]+) "))) return -1;
  return std::stol(m[1]);
}

// The drive refuses the receipt's second window (the fourth 07h of the session: the
// registration and the shift opening sent one each).
class MidDocumentFailure : public Documents {
  std::vector<std::string> options() const override { return {"--force-status", "07:10:4"}; }
};

TEST_F(MidDocumentFailure, CancelsWith06hAndNeverSends16h) {
  register_drive();
  open_shift();
  ReceiptDocument receipt;
  ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
  ResultCode r = rc::Ok;
  int items = 0;
  while (r == rc::Ok && items < 40)
    r = AddReceiptData(receipt, [&](TlvWriter& w) { return testing::item_tlv(w, items++, 10000, 200); });
  EXPECT_EQ(r, rc::DriveError);
  EXPECT_EQ(d.link.lastStatus().get(StatusSlot::Current).status, 0x10);
  EXPECT_FALSE(receipt.is_open());
  EXPECT_EQ(count_of(d.log.text(), "Fisk Cmd: ------------------------ Termenate Doc\n"), 1u);
  EXPECT_EQ(status_of(d.link).document, 0);

  ReceiptReport report;
  EXPECT_EQ(CloseReceipt(ctx, receipt, nullptr, today_at(10, 5), 1, 10000, report), rc::DriveSequence);
  EXPECT_EQ(count_of(d.log.text(), "End Form Ticket"), 0u);
  EXPECT_EQ(signals.raised, 2);
}

// The same failure in a one-call sequence: the document is cancelled and the first failure
// returned, the end command is never sent.
class MidRegistrationFailure : public Documents {
  std::vector<std::string> options() const override { return {"--force-status", "07:10:2"}; }
};

TEST_F(MidRegistrationFailure, CancelsWith06h) {
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) {
                  ResultCode r = testing::registration_tlv(w, 4);
                  // Enough data for three windows, in tags the drive stores as they come.
                  const std::vector<std::uint8_t> bytes(300, 0x5A);
                  for (std::uint16_t i = 0; r == rc::Ok && i < 8; ++i)
                    r = w.put_array(static_cast<std::uint16_t>(30000 + i), bytes.data(), 300);
                  return r;
                },
                sign),
            rc::DriveError);
  EXPECT_EQ(send_doc_sizes(d.log.text()).size(), 2u) << d.log.text();  // nothing after the refused window
  EXPECT_EQ(count_of(d.log.text(), "Termenate Doc"), 1u);
  EXPECT_EQ(count_of(d.log.text(), "End Open Fisk"), 0u);
  EXPECT_EQ(signals.raised, 0);
  const FnStatus s = status_of(d.link);
  EXPECT_EQ(s.phase, 0x01);
  EXPECT_EQ(s.document, 0);
}

// 16h takes longer than the usual 3 s time-out; the closing raises it and restores it after.
class SlowReceiptClosing : public Documents {
  std::vector<std::string> options() const override { return {"--delay", "3500:16"}; }
};

TEST_F(SlowReceiptClosing, RunsUnderTheLongTimeout) {
  register_drive();
  open_shift();
  ReceiptDocument receipt;
  receipt_with_items(receipt, 1);
  d.link.setTimeout(3000);
  ReceiptReport report;
  ASSERT_EQ(close_cash_receipt(ctx, receipt, 10000, report), rc::Ok);
  EXPECT_EQ(d.link.timeout(), 3000u);
  EXPECT_GE(receipt_time(d.log.text()), 3500);
}

// Slow document blocks: the closing's time line measures 16h only.
class SlowDocumentBlocks : public Documents {
  std::vector<std::string> options() const override { return {"--delay", "1500:07"}; }
};

TEST_F(SlowDocumentBlocks, ClosingTimeIsThe16hExchangeOnly) {
  register_drive();
  open_shift();
  ReceiptDocument receipt;
  ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
  ASSERT_EQ(AddReceiptData(receipt, [](TlvWriter& w) { return testing::item_tlv(w, 0, 10000); }), rc::Ok);
  ReceiptReport report;
  // The item and the closing elements go out with 07h at the closing, then 16h.
  ASSERT_EQ(close_cash_receipt(ctx, receipt, 10000, report), rc::Ok);
  const long ms = receipt_time(d.log.text());
  EXPECT_GE(ms, 1);
  EXPECT_LT(ms, 1500);
}

TEST_F(Documents, StateSurvivesARestartOfTheDrive) {
  register_drive();
  open_shift();
  ReceiptDocument receipt;
  receipt_with_items(receipt, 2);
  ReceiptReport report;
  ASSERT_EQ(close_cash_receipt(ctx, receipt, 20000, report), rc::Ok);
  // A receipt left open when the drive goes away.
  ReceiptDocument open;
  receipt_with_items(open, 1, 32, today_at(10, 10));
  const FnStatus before = status_of(d.link);

  ASSERT_TRUE(d.restart());
  const FnStatus after = status_of(d.link);
  EXPECT_EQ(after.phase, before.phase);
  EXPECT_EQ(after.shift, 1);
  EXPECT_EQ(after.last_fd, 3u);
  EXPECT_EQ(after.last_document, before.last_document);
  EXPECT_STREQ(after.factory, before.factory);
  EXPECT_EQ(after.document, before.document);
  EXPECT_NE(after.document, 0);
  ShiftState shift;
  ASSERT_EQ(ReqCurrShift(d.link, shift), rc::Ok);
  EXPECT_EQ(shift.receipt_number, 1);

  // As a connection does: cancel what was left open, then carry on where the drive stopped.
  ASSERT_EQ(TermenateDoc(d.link), rc::Ok);
  ShiftReport closed;
  ASSERT_EQ(CloseShift(ctx, today_at(18, 0), testing::cashier_tlv, closed), rc::Ok);
  EXPECT_EQ(closed.fd, 4u);
  EXPECT_EQ(closed.shift_number, 1);
}

// The first command generation on a format 1.05 drive: 02h/03h, and receipts that carry 1209.
class FirstGeneration : public Documents {
  std::vector<std::string> options() const override { return {"--max-ffd", "1.05"}; }
};

TEST_F(FirstGeneration, RegistrationReregistrationAndAReceipt) {
  DocumentSign sign;
  RegistrationEnd end = testing::registration_end(today_at(9, 0));
  auto tlv = [](TlvWriter& w) {
    ResultCode r = w.put_byte(1189, 2);
    if (r == rc::Ok) r = w.put_ascii(1188, "fnstand", 8);
    if (r == rc::Ok) r = w.put_byte(1209, 2);
    if (r == rc::Ok) r = w.put_ascii(1048, "ООО Ромашка"_cpv, 256);
    if (r == rc::Ok) r = testing::cashier_tlv(w);
    return r;
  };
  ASSERT_EQ(RegisterFiscal(ctx, 0, end, tlv, sign), rc::Ok) << d.log.text();
  EXPECT_EQ(sign.fd, 1u);
  // Re-registration (kind 2) carries the reason code: the 40-byte form of 03h.
  end.date_time = today_at(9, 10);
  end.reason = 4;
  ASSERT_EQ(RegisterFiscal(ctx, 2, end, tlv, sign), rc::Ok) << d.log.text();
  EXPECT_EQ(sign.fd, 2u);
  EXPECT_NE(d.log.text().find("MsgSend mst 4 len 41 cmd 3 \n"), std::string::npos);

  ShiftReport shift;
  ASSERT_EQ(OpenShift(
                ctx, today_at(9, 15),
                [](TlvWriter& w) {
                  ResultCode r = w.put_byte(1209, 2);
                  return r == rc::Ok ? testing::cashier_tlv(w) : r;
                },
                shift),
            rc::Ok)
      << d.log.text();
  ReceiptDocument receipt;
  ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 0), 1, false), rc::Ok);
  ASSERT_EQ(AddReceiptData(receipt, [](TlvWriter& w) { return testing::item_tlv(w, 1, 5000); }), rc::Ok);
  ReceiptReport report;
  ASSERT_EQ(close_cash_receipt(ctx, receipt, 5000, report), rc::Ok) << d.log.text();
  // 1209 = 2 opened the receipt's data.
  EXPECT_NE(d.log.text().find("tag [1209] BYTE = <2>"), std::string::npos);

  CurrStatusReport state;
  d.log.clear();
  ASSERT_EQ(FormCurrStatusReport(ctx, today_at(11, 0), 1, false, state), rc::Ok) << d.log.text();
  EXPECT_EQ(state.fd, 5u);
  // Format 1.0 in use: the register sends 1209 and the open shift's number itself.
  EXPECT_EQ(send_doc_sizes(d.log.text()), (std::vector<unsigned>{13}));
}

TEST_F(Documents, MarkedGoodsBlockIsTracedBetweenRules) {
  register_drive();
  open_shift();
  ReceiptDocument receipt;
  receipt_with_items(receipt, 0);
  d.log.clear();
  const ResultCode r = SendMarkedBlock(ctx, 2, [](TlvWriter& w) { return testing::item_tlv(w, 1, 10000); });
  const std::string rule(96, '-');
  const std::string& log = d.log.text();
  const std::string head = rule + "\n" + std::string("TLV параметр 2"_cpv) + "\n" + rule + "\n";
  ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
  const auto trace = log.find("tag [1059]");
  const auto tail = log.find(rule + "\n\nFisk Cmd: ------------------------ CM_Send\n");
  EXPECT_NE(trace, std::string::npos);
  EXPECT_NE(tail, std::string::npos);
  EXPECT_LT(trace, tail);
  EXPECT_NE(log.find("cmd b7 \n"), std::string::npos);
  // Whatever the drive makes of an unchecked marked item, the answer comes back as a result.
  EXPECT_TRUE(r == rc::Ok || r == rc::DriveError) << r;
  EXPECT_EQ(CancelReceipt(ctx, receipt), rc::Ok);
}

}  // namespace
}  // namespace fnstand

namespace fnstand {
namespace {

// The drive refuses the end of the shift opening once.
class FailedShiftOpeningEnd : public Documents {
  std::vector<std::string> options() const override { return {"--force-status", "12:03:1"}; }
};

TEST_F(FailedShiftOpeningEnd, DocumentStaysOpenUntilCancelled) {
  register_drive();
  ShiftReport shift;
  EXPECT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::DriveError);
  EXPECT_EQ(signals.raised, 1);
  FnStatus s = status_of(d.link);
  EXPECT_NE(s.document, 0);
  EXPECT_EQ(s.shift, 0);
  EXPECT_EQ(count_of(d.log.text(), "Termenate Doc"), 0u);
  // The cancel button, then the operation again.
  ASSERT_EQ(TermenateDoc(d.link), rc::Ok);
  EXPECT_EQ(status_of(d.link).document, 0);
  ASSERT_EQ(OpenShift(ctx, today_at(9, 6), testing::shift_open_tlv, shift), rc::Ok);
  EXPECT_EQ(shift.fd, 2u);
}

TEST_F(Documents, CorrectionReceiptAndClosingTheFiscalMode) {
  register_drive();
  open_shift();
  ReceiptDocument correction;
  ASSERT_EQ(OpenReceipt(ctx, correction, today_at(11, 0), 4, true), rc::Ok);
  EXPECT_TRUE(correction.correction());
  ASSERT_EQ(AddReceiptData(correction, [](TlvWriter& w) { return testing::item_tlv(w, 1, 7000); }), rc::Ok);
  ReceiptReport corrected;
  ASSERT_EQ(CloseReceipt(
                ctx, correction,
                [](TlvWriter& w) {
                  ResultCode r = w.put_byte(1173, 0);
                  TlvWriter basis;
                  if (r == rc::Ok) r = w.begin_stlv(1174, 64, basis);
                  if (r == rc::Ok) r = basis.put_time(1178, FnDateTime{2024, 1, 2, 0, 0});
                  if (r == rc::Ok) r = basis.put_ascii(1179, "1", 32);
                  if (r == rc::Ok) r = w.end_stlv(basis);
                  return r == rc::Ok ? testing::receipt_closing_tlv(w, 7000) : r;
                },
                today_at(11, 5), 1, 7000, corrected),
            rc::Ok)
      << d.log.text();
  EXPECT_EQ(corrected.fd, 3u);
  EXPECT_NE(d.log.text().find("Fisk Cmd: ------------------------ Open Correct Ticket\n"), std::string::npos);

  ShiftReport closed;
  ASSERT_EQ(CloseShift(ctx, today_at(18, 0), testing::cashier_tlv, closed), rc::Ok);
  d.log.clear();
  DocumentSign sign;
  ASSERT_EQ(CloseFiscalMode(ctx, today_at(18, 10), "0000000001012345", testing::cashier_tlv, sign), rc::Ok)
      << d.log.text();
  EXPECT_EQ(sign.fd, 5u);
  EXPECT_EQ(signals.raised, 5);
  // 05h has no label of its own: its frames follow the 04h label and the data.
  EXPECT_NE(d.log.text().find("Fisk Cmd: ------------------------ Start Close Fisk\n"), std::string::npos);
  EXPECT_NE(d.log.text().find("MsgSend mst 4 len 26 cmd 5 \n"), std::string::npos);
  const FnStatus s = status_of(d.link);
  EXPECT_FALSE(s.fiscal_mode_open());
  EXPECT_TRUE(s.phase & 0x04);
}

}  // namespace
}  // namespace fnstand

// Message read-out and the debug firmware's service commands against fnsim on a pty, through the
// real serial code: answers of the full 1024 bytes, messages that span several blocks, and the
// access values kept out of the log on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/drive_support.h"
#include "commands/exchange_commands.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "commands/service_commands.h"
#include "sim/servers/servers.h"

namespace fnstand {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PtyDrive;
using testing::today_at;
namespace servers = sim::servers;

// The ASSERT macros return from this function only, not from the test that called it, so callers
// wrap it in ASSERT_NO_FATAL_FAILURE to stop there too. Registration must come first, and its 9:00
// precedes the 9:05 shift and the 10:00 receipt.
void register_and_open_shift(PtyDrive& d, DocumentContext& ctx) {
  DocumentSign sign;
  ASSERT_EQ(RegisterFiscalA2(
                ctx, 0, 4, testing::registration_end(today_at(9, 0)),
                [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
            rc::Ok)
      << d.log.text();
  ShiftReport shift;
  ASSERT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::Ok) << d.log.text();
}

// Fourteen items with long names: the receipt's message spans three blocks.
void long_receipt(PtyDrive& d, DocumentContext& ctx) {
  ReceiptDocument receipt;
  ASSERT_EQ(OpenReceipt(ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
  // Each item is given 1000, so fourteen of them make the 14000 passed both to the closing TLV and
  // to CloseReceipt. Change the count or the amount and both totals must follow.
  for (int i = 1; i <= 14; ++i)
    ASSERT_EQ(AddReceiptData(receipt, [i](TlvWriter& w) { return testing::item_tlv(w, i, 1000, 128); }),
              rc::Ok);
  ReceiptReport report;
  ASSERT_EQ(CloseReceipt(
                ctx, receipt, [](TlvWriter& w) { return testing::receipt_closing_tlv(w, 14000); },
                today_at(10, 5), 1, 14000, report),
            rc::Ok)
      << d.log.text();
}

TEST(ServiceOverPty, EveryMessageReadInFullBlocksAndConfirmed) {
  PtyDrive d("service-pty-messages");
  ASSERT_TRUE(d.start());
  DocumentContext ctx{d.link, d.log, {}};
  ASSERT_NO_FATAL_FAILURE(register_and_open_shift(d, ctx));
  ASSERT_NO_FATAL_FAILURE(long_receipt(d, ctx));
  ASSERT_EQ(TCPStatus(d.link, true), rc::Ok);

  servers::OfdHandler ofd(servers::OfdConfig{});
  servers::Session session;
  std::size_t longest = 0;
  // Three rounds match the three documents made above: the registration, the shift opening and the
  // receipt. The count of 0 checked at the end relies on this.
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    std::uint16_t length = 0;
    ASSERT_EQ(OpenMsgToOFD(d.link, length), rc::Ok) << d.log.text();
    Bytes message(length);
    for (std::size_t at = 0; at < length; at += kMessageBlockMax) {
      // The last block is usually shorter than the others. With blocks of 1024, a message of 2500
      // bytes is read as 1024, 1024 and 452, so the copy ends exactly at the end of the buffer.
      const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(kMessageBlockMax, length - at));
      ASSERT_EQ(SendMsgToOFD(d.link, static_cast<std::uint16_t>(at), count, message.data() + at, count),
                rc::Ok);
    }
    // The message is closed after its last block and before the reply is passed back below.
    ASSERT_EQ(CloseMsgToOFD(d.link), rc::Ok);
    longest = std::max<std::size_t>(longest, length);

    servers::ReceivedPacket record;
    servers::TransportHeader header;
    const std::string digits = "9999000000000001";
    // std::copy does not check the destination, so drive_number must have room for all 16 digits.
    std::copy(digits.begin(), digits.end(), header.drive_number.begin());
    const servers::Reply reply = ofd.handle(header, message, session, {}, 0, record);
    ASSERT_EQ(reply.action, servers::Reply::Action::Answer) << ::testing::PrintToString(record.problems);
    std::uint8_t answer[1024];
    std::size_t answered = 0;
    ASSERT_EQ(ReadMsgFromOFD(d.link, reply.body.data(), reply.body.size(), answer, sizeof answer, answered),
              rc::Ok);
    EXPECT_EQ(answer[0], 0);
  }
  // A length above two blocks proves that the loop needed a third read for at least one message.
  EXPECT_GT(longest, 2 * kMessageBlockMax);
  MsgStatus st;
  ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(testing::count_of(d.log.text(), "Out [1024]"), 2u) << "two full blocks of the receipt";
}

TEST(ServiceOverPty, DebugFirmwareServiceCommands) {
  PtyDrive d("service-pty-debug");
  ASSERT_TRUE(d.start({"--firmware", "debug"}));
  DocumentContext ctx{d.link, d.log, {}};
  ASSERT_NO_FATAL_FAILURE(register_and_open_shift(d, ctx));

  DebugAccess access;
  access.clear_access = 0xA7;
  access.set_time_access = 0x5EC0FFEE;
  // Registration and shift opening have already filled the log. Clearing it limits the searches
  // below to the two debug commands.
  d.log.clear();
  ASSERT_EQ(DBG_SetDateTime(d.link, access, today_at(12, 0)), rc::Ok) << d.log.text();
  ASSERT_EQ(ClearDBG(d.link, access), rc::Ok) << d.log.text();
  const std::string& log = d.log.text();
  // Nine bytes go out with the time command, and the first four, as many as the 32-bit access
  // value has, must be masked. The clear command sends one byte, so its whole payload is masked.
  EXPECT_NE(log.find("In [9] ** ** ** ** "), std::string::npos) << log;
  EXPECT_NE(log.find("In [1] **\n"), std::string::npos) << log;
  // The search covers the whole log text, not just the payloads, so these lower-case pairs must
  // not turn up in any other logged word or number either.
  for (const char* value : {"a7", "ee", "ff", "c0", "5e"})
    EXPECT_EQ(log.find(value), std::string::npos) << value;

  FnStatus s;
  ASSERT_EQ(ReqStatus(d.link, s), rc::Ok);
  EXPECT_EQ(s.phase, 0x01);
  // The reset drive has an empty error history.
  std::uint8_t summary[kErrorHistoryMax];
  std::size_t length = 0;
  ASSERT_EQ(GetLastErr(d.link, summary, sizeof summary, length), rc::Ok);
  ErrorSummary e;
  ASSERT_EQ(decode_error_summary(summary, length, e), rc::Ok);
  EXPECT_EQ(e.count, 0);
  // The clock was set to 12:00 before the clear, so hour 12 here shows that the reset emptied the
  // history but kept the time.
  EXPECT_EQ(e.clock.hour, 12);
}

}  // namespace
}  // namespace fnstand

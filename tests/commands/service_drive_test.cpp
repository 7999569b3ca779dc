// The message, notification, marking, key, unloading, error-history and service commands on the
// in-process virtual drive, with the test servers' packet handlers standing in for the OFD, the
// ISM and the OKP (no sockets): what the drive gives out is read back whole, what the servers
// answer is handed to the drive and changes its state.
//
// A command the virtual drive does not answer yet (status 01h, unknown command) skips its test
// with the command's code, so the test runs as soon as the drive learns it.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/drive_support.h"
#include "commands/exchange_commands.h"
#include "commands/marking_commands.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "commands/service_commands.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"
#include "tlv/crc.h"

namespace fnstand {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::today_at;
namespace servers = sim::servers;

constexpr std::uint8_t kStatusUnknownCommand = 0x01;
constexpr std::uint8_t kMarkedGoods = 0x10;  // additional mode bit of the registration
// A code of type 0: the drive keeps it without checking it itself.
constexpr std::string_view kCode = "0104600439931256215Zb<tXF";

// One virtual drive in this process and one DriveLink to it.
struct Drive {
  explicit Drive(std::uint8_t firmware_kind = 0) {
    sim::DriveIdentity id;
    id.firmware_kind = firmware_kind;
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, wall()), wall);
    link.setLink(std::make_unique<sim::SimLink>(*drive, clock));
    EXPECT_EQ(link.open(), rc::Ok);
  }

  // The last command failed because the drive does not know it.
  bool unknown(ResultCode r) const {
    return r == rc::DriveError && link.lastStatus().get(StatusSlot::Current).status == kStatusUnknownCommand;
  }
  FnStatusRecord status() const { return link.lastStatus().get(StatusSlot::Current); }

  void register_drive(std::uint8_t extra_mode = 0) {
    RegistrationEnd end = testing::registration_end(today_at(9, 0));
    end.extra_mode = extra_mode;
    DocumentSign sign;
    ASSERT_EQ(RegisterFiscalA2(
                  ctx, 0, 4, end, [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
              rc::Ok)
        << log.text();
  }
  void open_shift() {
    ShiftReport shift;
    ASSERT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::Ok) << log.text();
  }
  std::uint32_t server_now() const { return static_cast<std::uint32_t>(wall()); }

  sim::WallClock wall = sim::local_wall_clock();
  std::unique_ptr<sim::VirtualDrive> drive;
  StringOut log;
  StringOut trace;
  fnstand::testing::FakeClock clock;
  DriveLink link{log, clock};
  DocumentContext ctx{link, trace, {}};
};

// Runs one command that must succeed; a drive that does not know it skips the test.
#define ON_DRIVE(d, code, expr)                                                                    \
  do {                                                                                             \
    const ResultCode on_drive_result = (expr);                                                     \
    if ((d).unknown(on_drive_result))                                                              \
      GTEST_SKIP() << "the virtual drive answers " code " with status 01h (unknown command)";      \
    ASSERT_EQ(on_drive_result, rc::Ok)                                                             \
        << code << " status " << int((d).status().status) << "\n"                                  \
        << (d).log.text().substr((d).log.text().size() > 3000 ? (d).log.text().size() - 3000 : 0); \
  } while (0)

// Reads what a 22h/BBh/D4h opened, in blocks of `block` bytes.
template <typename Read>
Bytes read_all(std::size_t length, std::size_t block, Read read, ResultCode& r) {
  Bytes all(length);
  r = rc::Ok;
  for (std::size_t at = 0; at < length && r == rc::Ok; at += block) {
    const auto n = static_cast<std::uint16_t>(std::min(block, length - at));
    r = read(static_cast<std::uint16_t>(at), n, all.data() + at);
  }
  return all;
}

std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// Runs a test server's handler on one packet as a connection would.
Bytes server_answer(servers::PacketHandler& handler, const Bytes& packet, std::uint32_t now,
                    servers::Session& session, servers::Faults faults = {}) {
  servers::ReceivedPacket record;
  servers::TransportHeader header;
  const std::string digits = "9999000000000001";
  std::copy(digits.begin(), digits.end(), header.drive_number.begin());
  const servers::Reply reply = handler.handle(header, packet, session, faults, now, record);
  EXPECT_EQ(reply.action, servers::Reply::Action::Answer);
  return reply.body;
}

// Reads the first message for the OFD out of the drive with 22h, 23h and 25h.
Bytes read_message(Drive& d) {
  std::uint16_t length = 0;
  EXPECT_EQ(OpenMsgToOFD(d.link, length), rc::Ok) << d.log.text();
  ResultCode r;
  const Bytes m = read_all(
      length, kMessageBlockMax,
      [&](std::uint16_t at, std::uint16_t n, std::uint8_t* out) {
        return SendMsgToOFD(d.link, at, n, out, n);
      },
      r);
  EXPECT_EQ(r, rc::Ok);
  EXPECT_EQ(CloseMsgToOFD(d.link), rc::Ok);
  return m;
}

TEST(ServiceOnDrive, OfdMessageReadOutAndItsReceipt) {
  Drive d;
  d.register_drive();
  d.open_shift();
  MsgStatus st;
  ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
  ASSERT_EQ(st.count, 2);

  // No transport connection yet: the drive does not give the message out.
  std::uint16_t length = 0;
  EXPECT_EQ(OpenMsgToOFD(d.link, length), rc::DriveError);
  ASSERT_EQ(TCPStatus(d.link, true), rc::Ok);
  ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
  EXPECT_EQ(st.flags & 0x01, 0x01);

  ASSERT_EQ(OpenMsgToOFD(d.link, length), rc::Ok);
  ASSERT_GT(length, 32u);
  ResultCode r;
  const Bytes whole = read_all(
      length, kMessageBlockMax,
      [&](std::uint16_t at, std::uint16_t n, std::uint8_t* out) {
        return SendMsgToOFD(d.link, at, n, out, n);
      },
      r);
  ASSERT_EQ(r, rc::Ok);
  EXPECT_EQ(le16(whole, 0), length);  // the header's own length field
  EXPECT_EQ(whole[4], 0xA5);          // a message for the OFD
  // Small blocks at increasing offsets give the same bytes.
  const Bytes pieces = read_all(
      length, 7,
      [&](std::uint16_t at, std::uint16_t n, std::uint8_t* out) {
        return SendMsgToOFD(d.link, at, n, out, n);
      },
      r);
  ASSERT_EQ(r, rc::Ok);
  EXPECT_EQ(pieces, whole);
  // A block past the end is refused.
  std::uint8_t two[2];
  EXPECT_EQ(SendMsgToOFD(d.link, static_cast<std::uint16_t>(length - 1), 2, two, 2), rc::DriveError);
  ASSERT_EQ(CloseMsgToOFD(d.link), rc::Ok);
  ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
  EXPECT_EQ(st.flags & 0x04, 0x04);  // the receipt is awaited

  servers::OfdHandler ofd(servers::OfdConfig{});
  servers::Session session;
  const Bytes receipt = server_answer(ofd, whole, d.server_now(), session);
  std::uint8_t answer[1024];
  std::size_t answered = 0;
  ASSERT_EQ(ReadMsgFromOFD(d.link, receipt.data(), receipt.size(), answer, sizeof answer, answered), rc::Ok)
      << d.log.text();
  EXPECT_GE(answered, 1u);
  EXPECT_EQ(answer[0], 0);  // accepted
  ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
  EXPECT_EQ(st.count, 1);

  // The next message with a receipt whose CRC is broken: the drive refuses it with its code 5
  // and still waits for the right one.
  const Bytes second = read_message(d);
  servers::Faults broken;
  broken.receipt = servers::ReceiptFault::Crc;
  const Bytes bad = server_answer(ofd, second, d.server_now(), session, broken);
  EXPECT_EQ(ReadMsgFromOFD(d.link, bad.data(), bad.size(), answer, sizeof answer, answered), rc::DriveError);
  EXPECT_EQ(d.status().status, 0x20);
  EXPECT_EQ(d.status().errorData, 5u);
  const Bytes good = server_answer(ofd, second, d.server_now(), session);
  ASSERT_EQ(ReadMsgFromOFD(d.link, good.data(), good.size(), answer, sizeof answer, answered), rc::Ok);
  ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
  EXPECT_EQ(st.count, 0);
  // Cancelling when nothing is read is harmless, and the connection is reported closed.
  EXPECT_EQ(TerminateMsgToOFD(d.link), rc::Ok);
  EXPECT_EQ(TCPStatus(d.link, false), rc::Ok);
  ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
  EXPECT_EQ(st.flags & 0x01, 0);
}

TEST(ServiceOnDrive, ErrorHistoryListsTheRefusedCommands) {
  Drive d;
  std::uint8_t block[16];
  EXPECT_EQ(SendMsgToOFD(d.link, 0, 16, block, sizeof block), rc::DriveError);  // nothing being read
  EXPECT_EQ(StartOpenShift(d.link, today_at(9, 0)), rc::DriveError);            // not registered
  EXPECT_EQ(CloseMsgToOFD(d.link), rc::DriveError);

  std::uint8_t summary[kErrorHistoryMax];
  std::size_t length = 0;
  ASSERT_EQ(GetLastErr(d.link, summary, sizeof summary, length), rc::Ok);
  ASSERT_TRUE(has_error_summary(summary, length));
  ErrorSummary s;
  ASSERT_EQ(decode_error_summary(summary, length, s), rc::Ok);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.clock.year, today_at(0, 0).year);

  struct Expected {
    std::uint8_t command;
    std::uint16_t length;
  } expected[] = {{0x23, 4}, {0x11, 5}, {0x25, 0}};
  for (std::uint16_t i = 1; i <= 3; ++i) {
    ErrorRecord e;
    ASSERT_EQ(GetLastErr(d.link, i, e), rc::Ok) << i;
    EXPECT_EQ(e.sequence, i);
    EXPECT_EQ(e.command, expected[i - 1].command) << i;
    EXPECT_EQ(e.length, expected[i - 1].length) << i;
    EXPECT_NE(e.drive_code, 0) << i;
  }
  // The data of an entry is the refused request.
  std::uint8_t data[kErrorHistoryMax];
  ASSERT_EQ(GetLastErrData(d.link, 1, data, sizeof data, length), rc::Ok);
  EXPECT_EQ(Bytes(data, data + length), (Bytes{0x00, 0x00, 0x10, 0x00}));
  // Past the last entry there is no data: 08h in the length-reporting exchange.
  ErrorRecord none;
  EXPECT_EQ(GetLastErr(d.link, 4, none), rc::TlvEnd);
}

TEST(ServiceOnDrive, ClearDbgResetsADebugDriveAndKeepsItsAccessByteOutOfTheLog) {
  Drive d;
  d.register_drive();
  DebugAccess access;
  access.clear_access = 0x5A;
  d.log.clear();
  ASSERT_EQ(ClearDBG(d.link, access), rc::Ok) << d.log.text();
  EXPECT_NE(d.log.text().find("Fisk Cmd: ------------------------ Clear DBG\n"), std::string::npos);
  EXPECT_NE(d.log.text().find("In [1] **\n"), std::string::npos) << d.log.text();
  EXPECT_EQ(d.log.text().find("5a"), std::string::npos) << d.log.text();
  FnStatus s;
  ASSERT_EQ(ReqStatus(d.link, s), rc::Ok);
  EXPECT_EQ(s.phase, 0x01);
  EXPECT_EQ(s.last_fd, 0u);

  // Serial firmware has no service commands.
  Drive serial(1);
  EXPECT_EQ(ClearDBG(serial.link, access), rc::DriveError);
  EXPECT_EQ(serial.status().status, kStatusUnknownCommand);
  EXPECT_EQ(DBG_SetDateTime(serial.link, access, today_at(9, 0)), rc::DriveError);
}

TEST(ServiceOnDrive, DbgSetDateTimeSetsTheDriveClock) {
  Drive d;
  DebugAccess access;
  access.set_time_access = 0x0BADC0DE;
  const DriveDateTime at{27, 3, 4, 5, 6};
  d.log.clear();
  ASSERT_EQ(DBG_SetDateTime(d.link, access, at), rc::Ok) << d.log.text();
  EXPECT_NE(d.log.text().find("In [9] ** ** ** ** 1b 03 04 05 06\n"), std::string::npos) << d.log.text();
  std::uint32_t seconds = 0;
  ASSERT_EQ(GetDateTime(d.link, seconds), rc::Ok);
  std::tm tm{};
  tm.tm_year = 127;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  const auto expected = static_cast<std::uint32_t>(timegm(&tm));
  EXPECT_GE(seconds, expected);
  EXPECT_LT(seconds, expected + 120);
  // An impossible date is the drive's to refuse.
  EXPECT_EQ(DBG_SetDateTime(d.link, access, {27, 2, 30, 5, 6}), rc::DriveError);
}

TEST(ServiceOnDrive, KeyUpdateRoundsThroughTheOkp) {
  Drive d;
  d.register_drive();
  servers::OkpConfig config;
  config.results = {1, 0};  // the first answer asks for another round
  servers::OkpHandler okp(config);
  servers::Session session;
  std::uint8_t packet[kServerPacketMax];
  std::size_t length = 0;
  ON_DRIVE(d, "D0h", ReqSendToOKL(d.link, today_at(12, 0), packet, sizeof packet, length));
  ASSERT_GE(length, 32u);
  EXPECT_EQ(le16(Bytes(packet, packet + length), 0), length);
  Bytes answer = server_answer(okp, Bytes(packet, packet + length), d.server_now(), session);
  const ResultCode first = ReqAckFromOKL(d.link, answer.data(), answer.size());
  if (d.unknown(first)) GTEST_SKIP() << "the virtual drive answers D1h with status 01h (unknown command)";
  EXPECT_EQ(first, rc::KeysUpdateAgain);

  ON_DRIVE(d, "D0h", ReqSendToOKL(d.link, today_at(12, 1), packet, sizeof packet, length));
  answer = server_answer(okp, Bytes(packet, packet + length), d.server_now(), session);
  d.log.clear();
  ON_DRIVE(d, "D1h", ReqAckFromOKL(d.link, answer.data(), answer.size()));
  EXPECT_NE(d.log.text().find(std::string("Время выполнения: "_cpv)), std::string::npos);
  std::uint8_t state = 0xFF;
  ON_DRIVE(d, "D7h", GetOKL_Status(d.link, state));
  EXPECT_EQ(state, 0);
}

// Registered for marked goods, shift open, one code checked and kept in the drive's table.
void checked_code(Drive& d) {
  ASSERT_NO_FATAL_FAILURE(d.register_drive(kMarkedGoods));
  ASSERT_NO_FATAL_FAILURE(d.open_shift());
  CmVerifyResult v;
  ON_DRIVE(d, "B1h", CM_Load_Verify(d.link, 0, kCode, nullptr, v));
  EXPECT_FALSE(v.checked());
  EXPECT_EQ(v.reason, 1);  // this type is not checked by the drive
  std::uint8_t tag2106 = 0;
  ON_DRIVE(d, "B2h", CM_SaveInTab(d.link, true, &tag2106));
}

TEST(ServiceOnDrive, MarkingCheckAndTheIsmRequest) {
  Drive d;
  ASSERT_NO_FATAL_FAILURE(d.register_drive(kMarkedGoods));
  ASSERT_NO_FATAL_FAILURE(d.open_shift());
  CmStatus st;
  ON_DRIVE(d, "B0h", CM_Get_Status(d.link, st));
  EXPECT_EQ(st.check_state, 1);

  CmVerifyResult v;
  ON_DRIVE(d, "B1h", CM_Load_Verify(d.link, 0, kCode, nullptr, v));
  EXPECT_NE(d.log.text().find(std::string("Время выполнения: "_cpv)), std::string::npos);
  ON_DRIVE(d, "B0h", CM_Get_Status(d.link, st));
  EXPECT_EQ(st.check_state, 2);

  // The request for the ISM: planned status 1, processing mode 0.
  const std::uint8_t tlv[] = {0xD3, 0x07, 0x01, 0x00, 0x01, 0x36, 0x08, 0x01, 0x00, 0x00};
  IsmRequestData request{today_at(12, 0), tlv, sizeof tlv};
  std::uint8_t packet[kServerPacketMax];
  std::size_t length = 0;
  ON_DRIVE(d, "B5h", ReqSendToISM(d.link, d.trace, &request, packet, sizeof packet, length));
  ASSERT_GE(length, 32u);
  const Bytes sent(packet, packet + length);
  EXPECT_EQ(le16(sent, 0), length);
  // Asked again without data, the drive gives the same request.
  ON_DRIVE(d, "B5h", ReqSendToISM(d.link, d.trace, nullptr, packet, sizeof packet, length));
  EXPECT_EQ(Bytes(packet, packet + length), sent);

  servers::IsmHandler ism(servers::IsmConfig{});
  servers::Session session;
  const Bytes ism_answer = server_answer(ism, sent, d.server_now(), session);
  std::uint8_t answer[1024];
  d.trace.clear();
  ON_DRIVE(
      d, "B6h",
      ReqAckFromISM(d.link, d.trace, ism_answer.data(), ism_answer.size(), answer, sizeof answer, length));
  EXPECT_EQ(answer[0] & 0x01, 0x01);  // checked at the ISM
  EXPECT_NE(d.trace.text().find("2105"), std::string::npos) << d.trace.text();

  std::uint8_t tag2106 = 0;
  ON_DRIVE(d, "B2h", CM_SaveInTab(d.link, true, &tag2106));
  EXPECT_EQ(tag2106, answer[0]);
  ON_DRIVE(d, "B0h", CM_Get_Status(d.link, st));
  EXPECT_EQ(st.check_state, 1);
  EXPECT_EQ(st.saved_results, 1);
  ON_DRIVE(d, "B3h", CM_ClearTab(d.link));
  ON_DRIVE(d, "B0h", CM_Get_Status(d.link, st));
  EXPECT_EQ(st.saved_results, 0);
  // Out of order: the ISM answer without a request formed.
  EXPECT_EQ(
      ReqAckFromISM(d.link, d.trace, ism_answer.data(), ism_answer.size(), answer, sizeof answer, length),
      rc::DriveError);
}

// A receipt selling the checked code; the drive forms its notification at the closing.
void marked_receipt(Drive& d) {
  ReceiptDocument receipt;
  ASSERT_EQ(OpenReceipt(d.ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
  ON_DRIVE(d, "B7h", SendMarkedBlock(d.ctx, 1, [](TlvWriter& w) {
             TlvWriter item;
             ResultCode r = w.begin_stlv(2007, 512, item);
             if (r == rc::Ok) r = item.put_ascii(2000, kCode, 256);
             if (r == rc::Ok) r = item.put_byte(2100, 0);
             if (r == rc::Ok) r = item.put_byte(2110, 1);
             if (r == rc::Ok) r = item.put_ascii(2101, "0104600439931256", 38);
             if (r == rc::Ok) r = w.end_stlv(item);
             return r;
           }));
  ON_DRIVE(d, "B7h", SendMarkedBlock(d.ctx, 2, [](TlvWriter& w) { return testing::item_tlv(w, 1, 10000); }));
  ON_DRIVE(d, "B7h", SendMarkedBlock(d.ctx, 3, [](TlvWriter& w) {
             ResultCode r = w.put_ascii(1009, "Москва, ул. Тверская, 1"_cpv, 256);
             if (r == rc::Ok) r = w.put_byte(1055, 1);
             return r;
           }));
  ReceiptReport report;
  ASSERT_EQ(CloseReceipt(
                d.ctx, receipt, [](TlvWriter& w) { return testing::receipt_closing_tlv(w, 10000); },
                today_at(10, 5), 1, 10000, report),
            rc::Ok)
      << d.log.text();
}

TEST(ServiceOnDrive, NotificationReadOutAndItsReceipt) {
  Drive d;
  ASSERT_NO_FATAL_FAILURE(checked_code(d));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(marked_receipt(d));
  if (IsSkipped()) return;
  NotifStatus st;
  ON_DRIVE(d, "BAh", Get_Notif_Status(d.link, st));
  ASSERT_EQ(st.count, 1);

  std::uint16_t length = 0;
  ON_DRIVE(d, "BBh", NotifOpen(d.link, length));
  ASSERT_GT(length, 32u);
  ResultCode r;
  const Bytes notification = read_all(
      length, kMessageBlockMax,
      [&](std::uint16_t at, std::uint16_t n, std::uint8_t* out) {
        return NotifSendToISM(d.link, at, n, out, n);
      },
      r);
  if (d.unknown(r)) GTEST_SKIP() << "the virtual drive answers BCh with status 01h (unknown command)";
  ASSERT_EQ(r, rc::Ok);
  EXPECT_EQ(le16(notification, 0), length);
  // A reading may be cancelled and begun again.
  ON_DRIVE(d, "BDh", NotifTerminate(d.link));
  ON_DRIVE(d, "BBh", NotifOpen(d.link, length));
  ON_DRIVE(d, "BEh", NotifClose(d.link));
  ON_DRIVE(d, "BAh", Get_Notif_Status(d.link, st));
  EXPECT_EQ(st.state, 2);  // the receipt is awaited

  servers::IsmHandler ism(servers::IsmConfig{});
  servers::Session session;
  const Bytes receipt = server_answer(ism, notification, d.server_now(), session);
  std::uint8_t answer[1024];
  std::size_t answered = 0;
  d.log.clear();
  d.trace.clear();
  ON_DRIVE(d, "BFh",
           NotifAckFromISM(d.link, d.trace, receipt.data(), receipt.size(), answer, sizeof answer, answered));
  EXPECT_NE(d.log.text().find(std::string("TLV ответа на уведомление\n"_cpv)), std::string::npos);
  EXPECT_NE(d.trace.text().find("2111"), std::string::npos) << d.trace.text();
  ON_DRIVE(d, "BAh", Get_Notif_Status(d.link, st));
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(st.state, 0);
}

TEST(ServiceOnDrive, UnloadingReadsAndDeletesTheNotification) {
  Drive d;
  ASSERT_NO_FATAL_FAILURE(checked_code(d));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(marked_receipt(d));
  if (IsSkipped()) return;

  UnloadSession session;
  ON_DRIVE(d, "D3h", FiskCmd_UnLoad_OpenSess(d.link, false, session));
  EXPECT_EQ(session.unconfirmed, 1);
  ON_DRIVE(d, "D3h", FiskCmd_UnLoad_OpenSess(d.link, true, session));
  EXPECT_EQ(session.in_session, 1);
  EXPECT_EQ(session.current, session.first);

  UnloadEntry entry;
  ON_DRIVE(d, "D4h", UnLoad_GetParam(d.link, false, entry));
  EXPECT_EQ(entry.number, session.first);
  ResultCode r;
  const Bytes notification = read_all(
      entry.length, 100,
      [&](std::uint16_t at, std::uint16_t n, std::uint8_t* out) {
        return UnLoad_ReadBlock(d.link, at, n, out, n);
      },
      r);
  if (d.unknown(r)) GTEST_SKIP() << "the virtual drive answers D5h with status 01h (unknown command)";
  ASSERT_EQ(r, rc::Ok);
  EXPECT_EQ(le16(notification, 0), entry.length);
  // Past the last notification of the session there is none.
  UnloadEntry past;
  EXPECT_EQ(UnLoad_GetParam(d.link, true, past), rc::NoData);

  // The check code is the notification's CRC-16 with its own check bytes left out.
  std::uint16_t crc = crc16(notification.data(), 2);
  crc = crc16_update(crc, notification.data() + 4, notification.size() - 4);
  EXPECT_EQ(crc, le16(notification, 2));
  UnloadQueue queue;
  EXPECT_EQ(UnLoad_CmpDel(d.link, entry.number, static_cast<std::uint16_t>(crc ^ 1), queue), rc::DriveError);
  ON_DRIVE(d, "D6h", UnLoad_CmpDel(d.link, queue));
  EXPECT_EQ(queue.unconfirmed, 1);
  ON_DRIVE(d, "D6h", UnLoad_CmpDel(d.link, entry.number, crc, queue));
  EXPECT_EQ(queue.unconfirmed, 0);
  NotifStatus st;
  ON_DRIVE(d, "BAh", Get_Notif_Status(d.link, st));
  EXPECT_EQ(st.count, 0);
}

}  // namespace
}  // namespace fnstand

// Layouts of the message, notification, marking, key, unloading, error-history and service
// commands over a scripted link: exact answer sizes, one byte short and one too many, every
// request's bytes and label, refusals before anything is sent, the timing and TLV lines, and
// the access values kept out of the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/exchange_commands.h"
#include "commands/marking_commands.h"
#include "commands/scripted_drive.h"
#include "commands/service_commands.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::counting;
using testing::hex;
using testing::ScriptedDrive;

// Runs `fill` on a record in zeroed storage, so the fingerprint does not see padding garbage.
template <typename T, typename F>
ResultCode with_record(std::string& fingerprint, F fill) {
  // The storage is cleared before the record is built in it, so padding bytes compare equal
  // between two runs. Placement new without parentheses does not clear the object, so only default
  // member initializers write here.
  alignas(T) unsigned char storage[sizeof(T)];
  std::memset(storage, 0, sizeof storage);
  T* record = new (storage) T;
  // The fill lambda first presets one field and then runs the command on the same record. The
  // bytes are copied after that, so the fingerprint shows what the command left behind whatever
  // result it returned.
  const ResultCode r = fill(*record);
  fingerprint.assign(reinterpret_cast<const char*>(storage), sizeof storage);
  return r;
}

// Meant for plain integers, which have no padding. Records go through with_record instead, because
// a direct copy of their bytes could differ in padding alone.
template <typename T>
std::string bytes_of(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A command whose successful answer has exactly `size` bytes.
struct FixedRow {
  const char* name;
  // The test derives its lengths from this number: size - 1 and size + 1 must be refused and size
  // itself accepted. For B2h accept, the short answer is therefore an empty one.
  std::size_t size;
  // Runs the command and puts the bytes of its output variable or record, as they stand after the
  // call, into the string. It does so on failure too, since the test compares outputs of failed
  // runs.
  std::function<ResultCode(DriveLink&, std::string&)> run;
};

// Each row presets its output to a value such as 0xBEEF before the call. The wrong-sized answers
// are filled with 0x5A, so a command that decoded before checking the length would leave 0x5A5A
// there and change the fingerprint. A new row needs such a preset, or an early write could go
// unseen.
std::vector<FixedRow> fixed_rows() {
  return {
      {"22h", 2,
       [](DriveLink& l, std::string& f) {
         std::uint16_t n = 0xBEEF;
         auto r = OpenMsgToOFD(l, n);
         f = bytes_of(n);
         return r;
       }},
      {"BBh", 2,
       [](DriveLink& l, std::string& f) {
         std::uint16_t n = 0xBEEF;
         auto r = NotifOpen(l, n);
         f = bytes_of(n);
         return r;
       }},
      {"D3h", 12,
       [](DriveLink& l, std::string& f) {
         return with_record<UnloadSession>(f, [&](UnloadSession& s) {
           // In the 12-byte answer this is the last field, at offset 8, so the preset sits where a
           // decoder working front to back would arrive last.
           s.current = 0xBEEF;
           return FiskCmd_UnLoad_OpenSess(l, true, s);
         });
       }},
      {"D4h", 6,
       [](DriveLink& l, std::string& f) {
         return with_record<UnloadEntry>(f, [&](UnloadEntry& s) {
           s.number = 0xBEEF;
           return UnLoad_GetParam(l, false, s);
         });
       }},
      {"D6h query", 6,
       [](DriveLink& l, std::string& f) {
         return with_record<UnloadQueue>(f, [&](UnloadQueue& s) {
           s.first = 0xBEEF;
           return UnLoad_CmpDel(l, s);
         });
       }},
      {"D6h confirm", 6,
       [](DriveLink& l, std::string& f) {
         return with_record<UnloadQueue>(f, [&](UnloadQueue& s) {
           s.first = 0xBEEF;
           // The number 7 and check code 0x1234 have no influence on the scripted answer. The row
           // is here because the confirming form sends a different request from the query but must
           // accept the same 6 bytes.
           return UnLoad_CmpDel(l, 7, 0x1234, s);
         });
       }},
      {"B0h", 8,
       [](DriveLink& l, std::string& f) {
         return with_record<CmStatus>(f, [&](CmStatus& s) {
           s.notifications = 0xBEEF;
           return CM_Get_Status(l, s);
         });
       }},
      {"B1h", 2,
       [](DriveLink& l, std::string& f) {
         return with_record<CmVerifyResult>(f, [&](CmVerifyResult& s) {
           s.reason = 0xEE;
           return CM_Load_Verify(l, 2, "0104600439931256", nullptr, s);
         });
       }},
      {"B2h accept", 1,
       [](DriveLink& l, std::string& f) {
         std::uint8_t v = 0xEE;
         // Only the accepting form has an answer byte to store. The rejecting form passes nullptr
         // and expects no answer data, so it belongs to the test of commands without an answer.
         auto r = CM_SaveInTab(l, true, &v);
         f = bytes_of(v);
         return r;
       }},
      {"35h record", 28,
       [](DriveLink& l, std::string& f) {
         return with_record<ErrorRecord>(f, [&](ErrorRecord& s) {
           s.sequence = 0xBEEF;
           return GetLastErr(l, 1, s);
         });
       }},
  };
}

// The output after a plain drive error, status 02h, serves as the baseline. A malformed answer
// must leave exactly the same bytes, so a caller never sees a half-decoded record beside
// rc::FrameFormat.
TEST(ServiceLayouts, FixedAnswersAreExactlyTheirSize) {
  for (const FixedRow& row : fixed_rows()) {
    SCOPED_TRACE(row.name);
    std::string untouched;
    {
      ScriptedDrive d;
      d.answer(0x02);
      EXPECT_EQ(row.run(d.link, untouched), rc::DriveError);
    }
    // For a 2-byte answer these are 1 and 3 bytes. Testing both neighbours shows the length is
    // compared for equality and not merely for a minimum.
    for (std::size_t size : {row.size - 1, row.size + 1}) {
      ScriptedDrive d;
      d.answer(0x00, Bytes(size, 0x5A));
      std::string after;
      EXPECT_EQ(row.run(d.link, after), rc::FrameFormat) << "answer of " << size << " bytes";
      EXPECT_EQ(after, untouched) << "answer of " << size << " bytes";
      // A malformed answer is reported at once. The command is not sent a second time, which
      // matters for commands that change the drive's state.
      EXPECT_EQ(d.sent(), 1u);
    }
    ScriptedDrive d;
    d.answer(0x00, counting(row.size, 1));
    std::string after;
    EXPECT_EQ(row.run(d.link, after), rc::Ok);
    // Without this check the comparisons above would also pass for a command that never stores its
    // answer.
    EXPECT_NE(after, untouched);
  }
}

// Commands that answer nothing: any answer data is a malformed answer.
TEST(ServiceLayouts, CommandsWithoutAnswerRefuseAnswerData) {
  const std::uint8_t body[] = {1, 2, 3};
  // Default access values are enough, because the scripted drive answers without looking at the
  // request.
  const DebugAccess access;
  struct Row {
    const char* name;
    std::function<ResultCode(DriveLink&)> run;
  } rows[] = {
      {"21h", [](DriveLink& l) { return TCPStatus(l, true); }},
      {"24h", [](DriveLink& l) { return TerminateMsgToOFD(l); }},
      {"25h", [](DriveLink& l) { return CloseMsgToOFD(l); }},
      {"BDh", [](DriveLink& l) { return NotifTerminate(l); }},
      {"BEh", [](DriveLink& l) { return NotifClose(l); }},
      {"B2h reject", [](DriveLink& l) { return CM_SaveInTab(l, false, nullptr); }},
      {"B3h", [](DriveLink& l) { return CM_ClearTab(l); }},
      {"D1h", [&](DriveLink& l) { return ReqAckFromOKL(l, body, sizeof body); }},
      {"60h", [&](DriveLink& l) { return ClearDBG(l, access); }},
      {"F0h",
       [&](DriveLink& l) {
         // The fields are year, month, day, hour and minute, with the year counted from 2000, so
         // this is 2 January 2026, 03:04.
         return DBG_SetDateTime(l, access, {26, 1, 2, 3, 4});
       }},
  };
  for (const Row& row : rows) {
    ScriptedDrive d;
    d.answer(0x00);
    EXPECT_EQ(row.run(d.link), rc::Ok) << row.name;
    // Even one zero byte counts as answer data and is refused. Both exchanges use the same drive
    // object, so the good answer before it shows that the request itself was in order.
    d.answer(0x00, {0x00});
    EXPECT_EQ(row.run(d.link), rc::FrameFormat) << row.name;
  }
}

TEST(ServiceLayouts, FieldsComeFromTheirOffsets) {
  ScriptedDrive d;
  // Multi-byte fields are little-endian. The bytes split into 2 + 4 + 2 + 4: 03 00 is 3, 10 00 00
  // 00 is 0x10, 02 00 is 2 and 11 00 00 00 is 0x11. The two numbers differ so that swapped offsets
  // would show.
  d.answer(0, {0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x11, 0x00, 0x00, 0x00});
  UnloadSession session;
  ASSERT_EQ(FiskCmd_UnLoad_OpenSess(d.link, false, session), rc::Ok);
  EXPECT_EQ(session.unconfirmed, 3);
  EXPECT_EQ(session.first, 0x10u);
  EXPECT_EQ(session.in_session, 2);
  EXPECT_EQ(session.current, 0x11u);

  // The length comes first and the number second: 34 12 gives 0x1234, then 78 56 34 12 gives
  // 0x12345678. A decoder reading the number first would get 0x56781234.
  d.answer(0, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12});
  UnloadEntry entry;
  ASSERT_EQ(UnLoad_GetParam(d.link, true, entry), rc::Ok);
  EXPECT_EQ(entry.length, 0x1234);
  EXPECT_EQ(entry.number, 0x12345678u);

  // Six single-byte fields are followed by one 16-bit count, where 0A 01 is 0x010A. Its high byte
  // is nonzero so that a decoder taking only one byte would fail.
  d.answer(0, {0x03, 0x01, 0x27, 0x05, 0x02, 0x01, 0x0A, 0x01});
  CmStatus cm;
  ASSERT_EQ(CM_Get_Status(d.link, cm), rc::Ok);
  EXPECT_EQ(cm.check_state, 3);
  EXPECT_EQ(cm.notification_state, 1);
  EXPECT_EQ(cm.permissions, 0x27);
  EXPECT_EQ(cm.saved_results, 5);
  EXPECT_EQ(cm.codes_in_notification, 2);
  EXPECT_EQ(cm.storage_warning, 1);
  EXPECT_EQ(cm.notifications, 0x010A);

  // The first byte holds the check flags and the second the reason. 01h reads as checked but not
  // valid, so the two predicates must look at different bits.
  d.answer(0, {0x01, 0x03});
  CmVerifyResult v;
  ASSERT_EQ(CM_Load_Verify(d.link, 2, "code", nullptr, v), rc::Ok);
  EXPECT_TRUE(v.checked());
  EXPECT_FALSE(v.valid());
  EXPECT_EQ(v.reason, 3);

  d.answer(0, {0xFF, 0xFF, 0xFF, 0xFF, 0x2A, 0x00, 0x05, 0x01, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00,
               0x00, 0xF1, 0x53, 0x65, 0x07, 0x00, 0x00, 0x09, 0x00, 0x0C, 0x00, 0x03, 0x00, 0x16});
  ErrorRecord e;
  EXPECT_EQ(GetLastErr(d.link, 42, e), rc::FrameFormat);  // 29 bytes
  // The 28 bytes split as 4 + 2 + 4 + 1 + 4 + 4 + 4 + 2 + 2 + 1. After four leading bytes that are
  // not asserted, the sequence number is at offset 4, the global code at 6, the drive code at 10,
  // the crypto code at 11, the time at 15, the document at 19, the shift at 23, the length at 25
  // and the command at 27.
  Bytes record = {0xFF, 0xFF, 0xFF, 0xFF, 0x2A, 0x00, 0x05, 0x01, 0x00, 0x00, 0x0B, 0x44, 0x33, 0x22,
                  0x11, 0x00, 0xF1, 0x53, 0x65, 0x07, 0x00, 0x00, 0x00, 0x09, 0x00, 0x0C, 0x00, 0x16};
  d.answer(0, record);
  ASSERT_EQ(GetLastErr(d.link, 42, e), rc::Ok);
  EXPECT_EQ(e.sequence, 42);
  EXPECT_EQ(e.global_code, 0x0105u);
  EXPECT_EQ(e.drive_code, 0x0B);
  EXPECT_EQ(e.crypto_code, 0x11223344u);
  EXPECT_EQ(e.time, 0x6553F100u);
  EXPECT_EQ(e.document, 7u);
  EXPECT_EQ(e.shift, 9);
  EXPECT_EQ(e.length, 12);
  EXPECT_EQ(e.command, 0x16);
}

// Builds a summary block of 6 + 11 + 22 = 39 bytes: four signature bytes, the count, the release
// text and the remaining fields. The count is little-endian, so 2C 01 is 0x012C = 300.
Bytes summary_block(std::string_view release) {
  Bytes b = {0x41, 0x4D, 0x4F, 0x52, 0x2C, 0x01};
  Bytes text(11, 0);
  // The copy stops at 11 bytes and shorter text keeps its zero padding, so the fields behind it
  // stay at the same offsets. Of the 14 letters in ABCDEFGHIJKLMN, those up to K are kept.
  std::copy_n(release.begin(), std::min<std::size_t>(release.size(), 11), text.begin());
  b.insert(b.end(), text.begin(), text.end());
  // These 22 bytes are the applet version (2), ta1 (1), the current entry (4), the clock (5), the
  // battery voltage (2), the bad pages (4) and fpa (4). For the voltage, B8 0B is 0x0BB8 = 3000.
  const Bytes rest = {0x01, 0x02, 0x96, 0x05, 0x01, 0x00, 0x00, 26,   12,   18,   10,
                      5,    0xB8, 0x0B, 0x02, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(ServiceLayouts, ErrorSummaryBlock) {
  const Bytes block = summary_block("FN 1.2.7");
  // Ties the hand-built block to the decoder's own size. If the two drifted apart, the row that is
  // one byte short would no longer test the boundary.
  ASSERT_EQ(block.size(), ErrorSummary::kSize);
  ErrorSummary s;
  ASSERT_EQ(decode_error_summary(block.data(), block.size(), s), rc::Ok);
  EXPECT_EQ(s.count, 300);
  EXPECT_STREQ(s.release, "FN 1.2.7");
  EXPECT_EQ(s.applet, 0x0102);  // big-endian, unlike every other field
  EXPECT_EQ(s.ta1, 0x96);
  EXPECT_EQ(s.current, 0x105u);
  EXPECT_EQ(s.clock, (DriveDateTime{26, 12, 18, 10, 5}));
  EXPECT_EQ(s.battery_mv, 3000);
  EXPECT_EQ(s.bad_pages, 2u);
  EXPECT_EQ(s.fpa, 0x12345678u);

  // A release text that fills its field has no zero byte: it ends at the field's end.
  const Bytes full = summary_block("ABCDEFGHIJKLMN");
  ASSERT_EQ(decode_error_summary(full.data(), full.size(), s), rc::Ok);
  // The byte right after the text is the applet's 01h, so a decoder looking for a zero would run
  // on into the next field. The string comparison also needs the record to hold a terminator
  // behind the 11 characters.
  EXPECT_STREQ(s.release, "ABCDEFGHIJK");
  EXPECT_EQ(s.applet, 0x0102);

  // Later firmware may append fields.
  Bytes longer = block;
  longer.push_back(0xEE);
  // This block has a minimum length, not an exact one: 40 bytes decode like 39. The fixed answers
  // tested above refuse the extra byte.
  EXPECT_EQ(decode_error_summary(longer.data(), longer.size(), s), rc::Ok);

  struct Row {
    const char* name;
    Bytes bytes;
  } bad[] = {
      {"one byte short", Bytes(block.begin(), block.end() - 1)},
      {"signature only", Bytes(block.begin(), block.begin() + 4)},
      {"other signature",
       [&] {
         Bytes b = block;
         // Only the last of the four signature bytes changes, from 52h to 53h, so a comparison of
         // just the first three would let this block through.
         b[3] = 0x53;
         return b;
       }()},
      {"empty", {}},
  };
  for (const Row& row : bad) {
    ErrorSummary kept;
    // The record is preset so that a refused block can be shown to leave it alone. In the row with
    // another signature the count bytes are intact, so a decoder storing before checking would
    // write 300 here.
    kept.count = 0xBEEF;
    EXPECT_EQ(decode_error_summary(row.bytes.data(), row.bytes.size(), kept), rc::FrameFormat) << row.name;
    EXPECT_EQ(kept.count, 0xBEEF) << row.name;
  }
  // The predicate looks at no more than the four signature bytes. It accepts a 4-byte block that
  // decode_error_summary refuses, so a true result does not replace checking the decoder's result.
  EXPECT_TRUE(has_error_summary(block.data(), 4));
  EXPECT_FALSE(has_error_summary(block.data(), 3));
}

// One command call with the exact request expected from it. The test compares the command code and
// the data separately, so the data leaves out the code and the framing around it.
struct RequestRow {
  const char* name;
  std::function<ResultCode(DriveLink&)> run;
  std::uint8_t code;
  Bytes data;
  const char* label;
};

TEST(ServiceLayouts, RequestsCarryTheirFieldsUnderTheirLabels) {
  // These outputs are static so that lambdas with an empty capture list can use them. Their
  // contents are never checked here, as only the outgoing request matters.
  static std::uint8_t buffer[1024];
  static std::size_t length;
  static UnloadSession session;
  static UnloadEntry entry;
  static UnloadQueue queue;
  static CmStatus cm;
  static CmVerifyResult verify;
  static ErrorRecord record;
  StringOut trace;
  const Bytes body = counting(40, 0x10);
  // Tag and length are little-endian 16-bit numbers: D3 07 is 0x07D3 = 2003 and 01 00 announces
  // one value byte.
  const std::uint8_t tlv[] = {0xD3, 0x07, 0x01, 0x00, 0x02};  // 2003 = 2
  const CmOffsets offsets{25, 31};
  std::vector<RequestRow> rows = {
      {"21h connected", [](DriveLink& l) { return TCPStatus(l, true); }, 0x21, {1}, "TCP Status"},
      {"21h closed", [](DriveLink& l) { return TCPStatus(l, false); }, 0x21, {0}, "TCP Status"},
      {"22h",
       [](DriveLink& l) {
         std::uint16_t n;
         return OpenMsgToOFD(l, n);
       },
       0x22,
       {},
       "OpenMsgToOFD"},
      {"23h",
       [](DriveLink& l) { return SendMsgToOFD(l, 0x0400, 0x0123, buffer, sizeof buffer); },
       0x23,
       {0x00, 0x04, 0x23, 0x01},
       "SendMsgToOFD"},
      {"24h", [](DriveLink& l) { return TerminateMsgToOFD(l); }, 0x24, {}, "TerminateMsgToOFD"},
      {"25h", [](DriveLink& l) { return CloseMsgToOFD(l); }, 0x25, {}, "CloseMsgToOFD"},
      {"26h as received",
       [&](DriveLink& l) {
         // The expected request data is the body itself: the packet goes to the drive byte for
         // byte, with no length or offset put in front.
         return ReadMsgFromOFD(l, body.data(), body.size(), buffer, sizeof buffer, length);
       },
       0x26, body, "ReadMsgFromOFD"},
      {"BBh",
       [](DriveLink& l) {
         std::uint16_t n;
         return NotifOpen(l, n);
       },
       0xBB,
       {},
       "NotifOpen"},
      {"BCh",
       [](DriveLink& l) { return NotifSendToISM(l, 1024, 1024, buffer, sizeof buffer); },
       0xBC,
       {0x00, 0x04, 0x00, 0x04},
       "NotifSendToISM"},
      {"BDh", [](DriveLink& l) { return NotifTerminate(l); }, 0xBD, {}, "NotifTerminate"},
      {"BEh", [](DriveLink& l) { return NotifClose(l); }, 0xBE, {}, "NotifClose"},
      {"BFh as received",
       [&](DriveLink& l) {
         return NotifAckFromISM(l, trace, body.data(), body.size(), buffer, sizeof buffer, length);
       },
       0xBF, body, "NotifAckFromISM"},
      {"D3h information",
       [](DriveLink& l) { return FiskCmd_UnLoad_OpenSess(l, false, session); },
       0xD3,
       {0},
       "FiskCmd_UnLoad_OpenSess"},
      {"D3h open session",
       [](DriveLink& l) { return FiskCmd_UnLoad_OpenSess(l, true, session); },
       0xD3,
       {1},
       "FiskCmd_UnLoad_OpenSess"},
      {"D4h first",
       [](DriveLink& l) { return UnLoad_GetParam(l, false, entry); },
       0xD4,
       {0},
       "UnLoad_GetParam"},
      {"D4h next",
       [](DriveLink& l) { return UnLoad_GetParam(l, true, entry); },
       0xD4,
       {1},
       "UnLoad_GetParam"},
      {"D5h",
       [](DriveLink& l) { return UnLoad_ReadBlock(l, 0x0201, 16, buffer, 16); },
       0xD5,
       {0x01, 0x02, 0x10, 0x00},
       "UnLoad_ReadBlock"},
      {"D6h query: one byte",
       [](DriveLink& l) { return UnLoad_CmpDel(l, queue); },
       0xD6,
       {0},
       "UnLoad_CmpDel"},
      {"D6h confirm: seven bytes",
       [](DriveLink& l) { return UnLoad_CmpDel(l, 0x01020304, 0xA1B2, queue); },
       0xD6,
       {1, 0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1},
       "UnLoad_CmpDel"},
      {"B0h", [](DriveLink& l) { return CM_Get_Status(l, cm); }, 0xB0, {}, "CM_Get_Status"},
      {"B1h without offsets: 2 + n",
       [](DriveLink& l) { return CM_Load_Verify(l, 3, "0104600", nullptr, verify); },
       0xB1,
       {3, 7, '0', '1', '0', '4', '6', '0', '0'},
       "CM_Load_Verify"},
      {"B1h with offsets: 4 + n",
       [&](DriveLink& l) { return CM_Load_Verify(l, 2, "0104600", &offsets, verify); },
       0xB1,
       {2, 7, '0', '1', '0', '4', '6', '0', '0', 25, 31},
       "CM_Load_Verify"},
      {"B2h accept",
       [](DriveLink& l) {
         std::uint8_t v;
         return CM_SaveInTab(l, true, &v);
       },
       0xB2,
       {1},
       "CM_SaveInTab"},
      {"B2h reject", [](DriveLink& l) { return CM_SaveInTab(l, false, nullptr); }, 0xB2, {0}, "CM_SaveInTab"},
      {"B3h", [](DriveLink& l) { return CM_ClearTab(l); }, 0xB3, {}, "CM_ClearTab"},
      {"B5h repeat: no data",
       [&](DriveLink& l) { return ReqSendToISM(l, trace, nullptr, buffer, sizeof buffer, length); },
       0xB5,
       {},
       "ReqSendToISM"},
      {"B5h date-time and TLV",
       [&](DriveLink& l) {
         // The five date-time bytes go first and the TLV follows unchanged. The TLV length is not
         // sent, so the drive can only learn it from the size of the request.
         IsmRequestData req{{26, 12, 18, 10, 5}, tlv, sizeof tlv};
         return ReqSendToISM(l, trace, &req, buffer, sizeof buffer, length);
       },
       0xB5,
       {26, 12, 18, 10, 5, 0xD3, 0x07, 0x01, 0x00, 0x02},
       "ReqSendToISM"},
      {"B6h as received",
       [&](DriveLink& l) {
         return ReqAckFromISM(l, trace, body.data(), body.size(), buffer, sizeof buffer, length);
       },
       0xB6, body, "ReqAckFromISM"},
      {"D0h date-time",
       [](DriveLink& l) {
         return ReqSendToOKL(l, {26, 12, 18, 10, 5}, buffer, sizeof buffer, length);
       },
       0xD0,
       {26, 12, 18, 10, 5},
       "ReqSendToOKL"},
      {"D1h as received", [&](DriveLink& l) { return ReqAckFromOKL(l, body.data(), body.size()); }, 0xD1,
       body, "ReqAckFromOKL"},
      {"35h summary",
       [](DriveLink& l) { return GetLastErr(l, buffer, sizeof buffer, length); },
       0x35,
       {},
       "Get Last Err"},
      {"35h record",
       [](DriveLink& l) { return GetLastErr(l, 0x0102, record); },
       0x35,
       {0x02, 0x01, 0},
       "Get Last Err"},
      {"35h data",
       [](DriveLink& l) { return GetLastErrData(l, 300, buffer, sizeof buffer, length); },
       0x35,
       {0x2C, 0x01, 1},
       "Get Last Err"},
      {"60h access byte",
       [](DriveLink& l) {
         DebugAccess a;
         a.clear_access = 0xC5;
         return ClearDBG(l, a);
       },
       0x60,
       {0xC5},
       "Clear DBG"},
      {"F0h access value and date-time",
       [](DriveLink& l) {
         DebugAccess a;
         a.set_time_access = 0x11223344;
         // The access value is sent little-endian ahead of the date, so 0x11223344 becomes 44 33
         // 22 11. The bytes on the link are the real ones, and masking applies only to the log.
         return DBG_SetDateTime(l, a, {26, 12, 18, 10, 5});
       },
       0xF0,
       {0x44, 0x33, 0x22, 0x11, 26, 12, 18, 10, 5},
       "DBG_SetDateTime"},
  };
  for (const RequestRow& row : rows) {
    ScriptedDrive d;
    // With an error status the commands end before decoding, so one answer serves rows whose
    // successful answers have quite different sizes.
    d.answer(0x02);  // the answer does not matter here
    row.run(d.link);
    // This stops the test on failure because the next checks index the first request. It also
    // fixes that a call sends one command and makes no preparatory query.
    ASSERT_EQ(d.sent(), 1u) << row.name;
    EXPECT_EQ(d.command(0), row.code) << row.name;
    EXPECT_EQ(hex(d.data(0)), hex(row.data)) << row.name;
    const std::string label = "Fisk Cmd: ------------------------ " + std::string(row.label) + "\n";
    // The label is matched together with its dashes and the line end, so a label that merely
    // begins with the expected name does not pass.
    EXPECT_NE(d.log.text().find(label), std::string::npos) << row.name << "\n" << d.log.text();
  }
}

TEST(ServiceLayouts, RefusedBeforeAnythingIsSent) {
  // One byte larger than the largest block. In the row with count 1025 the buffer would be big
  // enough, so the refusal must come from the block limit and not from the capacity.
  static std::uint8_t buffer[1025];
  static std::size_t length;
  StringOut trace;
  const std::uint8_t body[] = {1};
  // B1h carries the code length in a single byte, so 255 is the longest code that can be described
  // and 256 is the first that cannot.
  const std::string code256(256, '0');
  // B5h puts 5 date-time bytes before the TLV, so 1020 bytes make a request of 1025, one over the
  // limit of 1024. With 1019 bytes the request is exactly 1024, which is sent at the end of this
  // test.
  const std::uint8_t tlv[1020] = {};
  CmVerifyResult verify;
  struct Row {
    const char* name;
    std::function<ResultCode(DriveLink&)> run;
  } rows[] = {
      {"23h count 0", [](DriveLink& l) { return SendMsgToOFD(l, 0, 0, buffer, sizeof buffer); }},
      {"23h count 1025", [](DriveLink& l) { return SendMsgToOFD(l, 0, 1025, buffer, sizeof buffer); }},
      {"BCh count above the buffer", [](DriveLink& l) { return NotifSendToISM(l, 0, 17, buffer, 16); }},
      {"D5h no buffer", [](DriveLink& l) { return UnLoad_ReadBlock(l, 0, 16, nullptr, 16); }},
      {"26h empty receipt", [](DriveLink& l) { return ReadMsgFromOFD(l, nullptr, 0, buffer, 1024, length); }},
      {"26h no answer room", [&](DriveLink& l) { return ReadMsgFromOFD(l, body, 1, buffer, 0, length); }},
      {"BFh empty receipt",
       [&](DriveLink& l) { return NotifAckFromISM(l, trace, body, 0, buffer, 1024, length); }},
      {"B6h empty answer",
       [&](DriveLink& l) { return ReqAckFromISM(l, trace, body, 0, buffer, 1024, length); }},
      {"D1h empty answer", [&](DriveLink& l) { return ReqAckFromOKL(l, nullptr, 0); }},
      {"B1h empty code", [&](DriveLink& l) { return CM_Load_Verify(l, 2, "", nullptr, verify); }},
      {"B1h code of 256 bytes", [&](DriveLink& l) { return CM_Load_Verify(l, 2, code256, nullptr, verify); }},
      {"B5h TLV of 1020 bytes",
       [&](DriveLink& l) {
         IsmRequestData req{{}, tlv, sizeof tlv};
         return ReqSendToISM(l, trace, &req, buffer, 1024, length);
       }},
  };
  for (const Row& row : rows) {
    ScriptedDrive d;
    EXPECT_EQ(row.run(d.link), rc::BadParameters) << row.name;
    EXPECT_EQ(d.sent(), 0u) << row.name;
    // An empty log means the parameters are checked before the label is written. For B5h the check
    // must also come before the TLV heading and dump, which otherwise precede the command.
    EXPECT_EQ(d.log.text(), "") << row.name;
    EXPECT_EQ(trace.text(), "") << row.name;
  }
  // The largest ones that fit go out.
  ScriptedDrive d;
  d.answer(0x00, Bytes(2, 0));
  EXPECT_EQ(CM_Load_Verify(d.link, 2, std::string(255, '0'), nullptr, verify), rc::Ok);
  d.answer(0x00, Bytes(100, 0));
  IsmRequestData req{{}, tlv, 1019};
  EXPECT_EQ(ReqSendToISM(d.link, trace, &req, buffer, 1024, length), rc::Ok);
  EXPECT_EQ(d.data(1).size(), 1024u);
}

// A block read gives exactly the bytes asked for: fewer would leave a hole in the message.
TEST(ServiceLayouts, BlocksAreExactlyTheCountAskedFor) {
  using Read = std::function<ResultCode(DriveLink&, std::uint16_t, std::uint8_t*, std::size_t)>;
  struct Row {
    const char* name;
    Read read;
  } rows[] = {
      {"23h", [](DriveLink& l, std::uint16_t n, std::uint8_t* b,
                 std::size_t c) { return SendMsgToOFD(l, 0, n, b, c); }},
      {"BCh", [](DriveLink& l, std::uint16_t n, std::uint8_t* b,
                 std::size_t c) { return NotifSendToISM(l, 0, n, b, c); }},
      {"D5h", [](DriveLink& l, std::uint16_t n, std::uint8_t* b,
                 std::size_t c) { return UnLoad_ReadBlock(l, 0, n, b, c); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The buffer is twice the largest block, so bytes written past the count land inside it and
    // can be seen, instead of damaging other memory.
    std::vector<std::uint8_t> buffer(2048, 0xEE);
    ScriptedDrive d;
    d.answer(0, counting(1024, 1));
    ASSERT_EQ(row.read(d.link, 1024, buffer.data(), buffer.size()), rc::Ok);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1024), counting(1024, 1));
    EXPECT_EQ(buffer[1024], 0xEE);
    d.answer(0, counting(99));
    EXPECT_EQ(row.read(d.link, 100, buffer.data(), buffer.size()), rc::FrameFormat);
    // The first read filled 1024 bytes, so index 100 no longer holds the marker. Without
    // refilling, the overrun check below would compare against old data.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    d.answer(0, counting(101));
    EXPECT_EQ(row.read(d.link, 100, buffer.data(), buffer.size()), rc::FrameFormat);
    EXPECT_EQ(buffer[100], 0xEE) << "a too long answer wrote past the count";
  }
}

TEST(ServiceLayouts, VariableAnswers) {
  std::uint8_t buffer[2048];
  std::size_t length = 0;
  StringOut trace;
  const std::uint8_t body[] = {1, 2, 3};
  {
    // The OFD answer code leads the answer; an empty answer has none.
    ScriptedDrive d;
    d.answer(0, {});
    EXPECT_EQ(ReadMsgFromOFD(d.link, body, 3, buffer, sizeof buffer, length), rc::FrameFormat);
    // The reported length counts the leading code byte as well: one code byte and four more give
    // 5. A caller that wants only the rest must start at buffer + 1 with length - 1.
    d.answer(0, {0x0E, 0xAB, 0x04, 0x00, 0x00});
    ASSERT_EQ(ReadMsgFromOFD(d.link, body, 3, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[0], 0x0E);
    // The buffer has room for 2048 bytes, yet 1025 are refused. The limit is the largest answer of
    // 1024 and not only the capacity passed in.
    d.answer(0, Bytes(1025, 0));
    EXPECT_EQ(ReadMsgFromOFD(d.link, body, 3, buffer, sizeof buffer, length), rc::FrameFormat);
  }
  {
    ScriptedDrive d;
    d.answer(0, {});
    EXPECT_EQ(ReqAckFromISM(d.link, trace, body, 3, buffer, sizeof buffer, length), rc::FrameFormat);
  }
  {
    // Capacities above 1024 are held to the largest answer there is.
    ScriptedDrive d;
    d.answer(0, counting(1024));
    ASSERT_EQ(GetLastErr(d.link, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(length, 1024u);
    d.answer(0, counting(1024));
    ASSERT_EQ(ReqSendToOKL(d.link, {}, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(length, 1024u);
    // A smaller buffer bounds the answer.
    d.answer(0, counting(65));
    EXPECT_EQ(GetLastErrData(d.link, 1, buffer, 64, length), rc::FrameFormat);
    // Here an empty answer is a success of length 0, unlike in 26h and B6h, where the first byte
    // is required. An entry can have no data, for example when the refused command was sent
    // without any.
    d.answer(0, {});
    ASSERT_EQ(GetLastErrData(d.link, 1, buffer, 64, length), rc::Ok);
    EXPECT_EQ(length, 0u);
  }
}

// Status 08h maps to two different results. Opening a message (22h, BBh) and asking for an
// unloading entry (D4h) give rc::NoData, while the commands in the other rows give rc::TlvEnd. The
// 35h record belongs to the second group although its size is fixed, so a loop over the history
// must stop on rc::TlvEnd.
TEST(ServiceLayouts, NoDataIs344ForTheLengthVariants) {
  std::uint8_t buffer[1024];
  std::size_t length = 0;
  StringOut trace;
  const std::uint8_t body[] = {1};
  UnloadEntry entry;
  std::uint16_t n;
  ErrorRecord record;
  struct Row {
    const char* name;
    std::function<ResultCode(DriveLink&)> run;
    ResultCode expected;
  } rows[] = {
      {"26h", [&](DriveLink& l) { return ReadMsgFromOFD(l, body, 1, buffer, 1024, length); }, rc::TlvEnd},
      {"BFh", [&](DriveLink& l) { return NotifAckFromISM(l, trace, body, 1, buffer, 1024, length); },
       rc::TlvEnd},
      {"B5h", [&](DriveLink& l) { return ReqSendToISM(l, trace, nullptr, buffer, 1024, length); },
       rc::TlvEnd},
      {"B6h", [&](DriveLink& l) { return ReqAckFromISM(l, trace, body, 1, buffer, 1024, length); },
       rc::TlvEnd},
      {"D0h", [&](DriveLink& l) { return ReqSendToOKL(l, {}, buffer, 1024, length); }, rc::TlvEnd},
      {"35h record", [&](DriveLink& l) { return GetLastErr(l, 9, record); }, rc::TlvEnd},
      {"22h", [&](DriveLink& l) { return OpenMsgToOFD(l, n); }, rc::NoData},
      {"BBh", [&](DriveLink& l) { return NotifOpen(l, n); }, rc::NoData},
      {"D4h", [&](DriveLink& l) { return UnLoad_GetParam(l, true, entry); }, rc::NoData},
  };
  for (const Row& row : rows) {
    ScriptedDrive d;
    d.answer(0x08);
    EXPECT_EQ(row.run(d.link), row.expected) << row.name;
  }
}

// Answers `answer_status` after the drive "works" for 250 ms.
struct SlowDrive : ScriptedDrive {
  // The responder is given this object's address as its context, so a SlowDrive must stay where it
  // was built while the link is in use. The status and data are members initialized before the
  // constructor body, so they are ready by the first request.
  explicit SlowDrive(std::uint8_t status, Bytes data = {}) : status_(status), data_(std::move(data)) {
    mem->setResponder(
        [](const std::vector<std::uint8_t>&, void* ctx) {
          auto* self = static_cast<SlowDrive*>(ctx);
          // Only the fake clock moves, so the test does not really wait and the measured time
          // comes out the same on each run.
          self->clock.advance(250);
          return testing::frame(self->status_, self->data_);
        },
        this);
  }
  std::uint8_t status_;
  Bytes data_;
};

// Builds the whole timing text, including the line break before it and the blank line after it.
// The number stands between fixed words, so searching for 251 cannot match part of a longer
// number.
std::string time_lines(unsigned ms) {
  return "\n" + std::string("Время выполнения: "_cpv) + std::to_string(ms) + " " + std::string("млс"_cpv) +
         "\n\n";
}

TEST(ServiceLayouts, TimedCommandsLogTheirTimeAlsoWhenTheyFail) {
  std::uint8_t buffer[1024];
  std::size_t length = 0;
  StringOut trace;
  const std::uint8_t body[] = {1};
  CmVerifyResult verify;
  struct Row {
    const char* name;
    std::function<ResultCode(DriveLink&)> run;
    // The shortest kind of data the command accepts with status 00h. It is empty for D1h, which
    // refuses any answer data. The failing statuses are sent without data.
    Bytes success;  // a valid answer
  } rows[] = {
      {"B1h", [&](DriveLink& l) { return CM_Load_Verify(l, 2, "code", nullptr, verify); }, {0x03, 0x00}},
      {"B5h", [&](DriveLink& l) { return ReqSendToISM(l, trace, nullptr, buffer, sizeof buffer, length); },
       Bytes(40, 0)},
      {"B6h",
       [&](DriveLink& l) { return ReqAckFromISM(l, trace, body, 1, buffer, sizeof buffer, length); },
       {0x0F}},
      {"D0h", [&](DriveLink& l) { return ReqSendToOKL(l, {}, buffer, sizeof buffer, length); }, Bytes(40, 0)},
      {"D1h", [&](DriveLink& l) { return ReqAckFromOKL(l, body, 1); }, {}},
  };
  for (const Row& row : rows) {
    for (std::uint8_t status : {0x00, 0x14, 0x30}) {
      SlowDrive d(status, status == 0 ? row.success : Bytes{});
      const ResultCode r = row.run(d.link);
      // Status 30h gives rc::KeysUpdateAgain for each of these five commands, not only for the key
      // exchange D0h and D1h. 14h stands for an ordinary refusal.
      const ResultCode expected = status == 0      ? rc::Ok
                                  : status == 0x30 ? rc::KeysUpdateAgain
                                                   : rc::DriveError;
      EXPECT_EQ(r, expected) << row.name << " status " << int(status);
      // The drive's 250 ms and the stopwatch's own 1 ms pause; nothing else counts.
      const std::string& log = d.log.text();
      const std::size_t at = log.find(time_lines(251));
      EXPECT_NE(at, std::string::npos) << row.name << " status " << int(status) << "\n" << log;
      // After the answer frame.
      EXPECT_LT(log.find("MsgResponse"), at) << row.name;
    }
  }
  // A refusal before the exchange is not timed.
  ScriptedDrive d;
  EXPECT_EQ(ReqAckFromOKL(d.link, body, 0), rc::BadParameters);
  EXPECT_EQ(d.log.text(), "");
}

// 2106 element inside an ISM answer: 2106 is what B6h's first byte carries, the rest is TLV.
TEST(ServiceLayouts, TlvOfTheIsmExchangesIsLoggedBetweenRules) {
  const std::string rule(96, '-');
  std::uint8_t buffer[1024];
  std::size_t length = 0;
  const std::uint8_t body[] = {1};
  // D6 07 is 0x07D6 = 2006, followed by a length of 1 and the value 0. The tag number is what the
  // checks later look for in the trace.
  const Bytes tlv = {0xD6, 0x07, 0x01, 0x00, 0x00};  // 2006 = 0
  {
    ScriptedDrive d;
    StringOut trace;
    d.answer(0, tlv);
    ASSERT_EQ(NotifAckFromISM(d.link, trace, body, 1, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(length, tlv.size());
    const std::string head =
        "\n" + rule + "\n" + std::string("TLV ответа на уведомление\n"_cpv) + rule + "\n";
    const std::string& log = d.log.text();
    ASSERT_NE(log.find(head), std::string::npos) << log;
    // Comparing the tail of the log shows that nothing is written after the heading. The decoded
    // elements go to the separate trace object passed to the command.
    EXPECT_EQ(log.substr(log.size() - head.size()), head);  // the dump goes to the trace target
    EXPECT_NE(trace.text().find("2006"), std::string::npos) << trace.text();
  }
  {
    ScriptedDrive d;
    StringOut trace;
    Bytes answer = {0x0F};
    // The answer is the 2106 byte followed by five TLV bytes, and the returned length is all 6.
    // Decoding must start at the second byte, or 0F would be taken as part of a tag.
    answer.insert(answer.end(), tlv.begin(), tlv.end());
    d.answer(0, answer);
    ASSERT_EQ(ReqAckFromISM(d.link, trace, body, 1, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(length, answer.size());
    EXPECT_EQ(buffer[0], 0x0F);
    const std::string head = "\n" + rule + "\n" + std::string("TLV ответа на запрос\n"_cpv) + rule + "\n";
    const std::string& log = d.log.text();
    const std::size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    // The time line is written before the TLV heading, so printing the TLV is not part of the
    // measured time.
    EXPECT_LT(log.find(std::string("Время выполнения"_cpv)), at);
    EXPECT_NE(trace.text().find("2006"), std::string::npos) << trace.text();
    // Only the TLV after the 2106 byte is traced.
    StringOut only_tlv;
    // The 2106 byte alone is a complete answer. A fresh trace object is used because the earlier
    // one already holds the element from the previous answer.
    d.answer(0, {0x0F});
    ASSERT_EQ(ReqAckFromISM(d.link, only_tlv, body, 1, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(only_tlv.text(), "");
  }
  {
    // The request TLV is shown before the command goes out; the repeat without data shows none.
    ScriptedDrive d;
    StringOut trace;
    const std::uint8_t request_tlv[] = {0xD3, 0x07, 0x01, 0x00, 0x02};
    IsmRequestData req{{26, 12, 18, 10, 5}, request_tlv, sizeof request_tlv};
    d.answer(0, Bytes(64, 0));
    ASSERT_EQ(ReqSendToISM(d.link, trace, &req, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(length, 64u);
    const std::string head = rule + "\n" + std::string("TLV запроса\n"_cpv) + rule + "\n";
    // Position 0 means the heading opens the log, ahead of the command's label. The request data
    // can therefore be read in the log even if the exchange then fails.
    EXPECT_EQ(d.log.text().find(head), 0u) << d.log.text();
    EXPECT_NE(d.log.text().find(rule + "\n\nFisk Cmd: "), std::string::npos) << d.log.text();
    EXPECT_NE(trace.text().find("2003"), std::string::npos) << trace.text();
    // The heading from the first request must be cleared away, or the search after the repeat
    // would find it.
    d.log.clear();
    d.answer(0, Bytes(64, 0));
    ASSERT_EQ(ReqSendToISM(d.link, trace, nullptr, buffer, sizeof buffer, length), rc::Ok);
    EXPECT_EQ(d.log.text().find(std::string("TLV запроса"_cpv)), std::string::npos);
  }
  {
    // A refused receipt logs no TLV lines.
    ScriptedDrive d;
    StringOut trace;
    // Status 20h comes with one data byte. It is error data and not TLV, so it must not reach the
    // TLV decoder.
    d.answer(0x20, {0x05});
    EXPECT_EQ(NotifAckFromISM(d.link, trace, body, 1, buffer, sizeof buffer, length), rc::DriveError);
    EXPECT_EQ(d.log.text().find(rule), std::string::npos);
    EXPECT_EQ(trace.text(), "");
  }
}

TEST(ServiceLayouts, DebugAccessValuesStayOutOfTheTrace) {
  DebugAccess access;
  access.clear_access = 0xC5;
  access.set_time_access = 0xA1B2C3D4;
  ScriptedDrive d;
  d.answer(0);
  ASSERT_EQ(ClearDBG(d.link, access), rc::Ok);
  d.answer(0);
  ASSERT_EQ(DBG_SetDateTime(d.link, access, {26, 12, 18, 10, 5}), rc::Ok);
  // These two checks show the drive receives the real access values. If the masking changed the
  // request itself instead of its log line, they would fail.
  EXPECT_EQ(hex(d.data(0)), "c5");
  EXPECT_EQ(hex(d.data(1)), "d4 c3 b2 a1 1a 0c 12 0a 05");
  const std::string& log = d.log.text();
  EXPECT_NE(log.find("In [1] **\n"), std::string::npos) << log;
  // Four of the nine bytes are masked, and the date after them stays readable: 1a 0c 12 0a 05 is
  // 26, 12, 18, 10, 5.
  EXPECT_NE(log.find("In [9] ** ** ** ** 1a 0c 12 0a 05\n"), std::string::npos) << log;
  // The bytes are searched one at a time, so a leak in either byte order, or of a single byte, is
  // noticed. None of them equals a byte of the date, which is printed openly.
  for (const char* value : {"c5", "d4", "c3", "b2", "a1"})
    EXPECT_EQ(log.find(value), std::string::npos) << value;
  // The next command is traced in full again.
  d.answer(0);
  // The mask must last for one command only. A mask of one byte left over from ClearDBG would
  // print this request as ** instead of 01. The log variable has to refer to the live log text,
  // since the line searched for is written after it was taken.
  ASSERT_EQ(TCPStatus(d.link, true), rc::Ok);
  EXPECT_NE(log.find("In [1] 01\n"), std::string::npos) << log;
  EXPECT_EQ(d.link.maskedRequestBytes(), 0u);
}

}  // namespace
}  // namespace fnstand

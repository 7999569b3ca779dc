// Answer and request layouts over a scripted link: exact answer sizes, short answers, the
// terminated texts, the request bytes of the document commands and the label lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "base/cp1251.h"
#include "commands/catalogue.h"
#include "commands/documents.h"
#include "commands/fn_command.h"
#include "commands/queries.h"
#include "commands/scripted_drive.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::counting;
using testing::ScriptedDrive;

// One fixed-layout answer: run with exactly `size` bytes succeeds, one byte less is 451 and the
// out-parameter keeps what the caller had in it.
struct FixedRow {
  const char* name;
  std::uint8_t code;
  std::size_t size;
  // Runs the command; returns the result and a fingerprint of the out-parameter.
  std::function<ResultCode(DriveLink&, std::string&)> run;
};

// Raw bytes of the value as it lies in memory, used here for plain integers, which have no
// padding.
template <typename T>
std::string bytes_of(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Runs `fill` on a record in zeroed storage, so the fingerprint does not see padding garbage.
template <typename T, typename F>
ResultCode with_record(std::string& fingerprint, F fill) {
  // The storage is aligned by hand because the record is built in place over the zeroed bytes. The
  // gaps between its fields then start the same in each run, and the fingerprints of two runs can
  // be compared.
  alignas(T) unsigned char storage[sizeof(T)];
  std::memset(storage, 0, sizeof storage);
  T* record = new (storage) T;
  const ResultCode r = fill(*record);
  // The whole storage is copied after the command has returned, whether it succeeded or not. The
  // record's destructor is not run, so T must be a type that does not need it.
  fingerprint.assign(reinterpret_cast<const char*>(storage), sizeof storage);
  return r;
}

// Each run first puts a marker such as 0xBEEF in the out-parameter, then issues the one command of
// its row. A command that cleared or partly filled the record on a short answer alone would give a
// fingerprint unlike that of the run with a drive error. The size is the exact length of the
// answer data, without the status.
std::vector<FixedRow> fixed_rows() {
  return {
      {"10h", 0x10, 5,
       [](DriveLink& l, std::string& f) {
         return with_record<ShiftState>(f, [&](ShiftState& s) {
           s.shift_number = 0xBEEF;
           return ReqCurrShift(l, s);
         });
       }},
      {"20h", 0x20, 13,
       [](DriveLink& l, std::string& f) {
         return with_record<MsgStatus>(f, [&](MsgStatus& s) {
           s.count = 0xBEEF;
           return GetMsgStatus(l, s);
         });
       }},
      {"30h", 0x30, 30,
       [](DriveLink& l, std::string& f) {
         return with_record<FnStatus>(f, [&](FnStatus& s) {
           s.last_fd = 0xBEEF;
           return ReqStatus(l, s);
         });
       }},
      {"31h", 0x31, 16,
       [](DriveLink& l, std::string& f) {
         // All 17 bytes go into the fingerprint, the 16 of the number and the terminator, so a
         // change behind the end of the text is seen too.
         char s[17] = "sentinel";
         auto r = GetFM_Factory(l, s);
         f = std::string(s, sizeof s);
         return r;
       }},
      {"32h", 0x32, 5,
       [](DriveLink& l, std::string& f) {
         return with_record<ValidTime>(f, [&](ValidTime& s) {
           s.done = 0xEE;
           return GetValidTime(l, s);
         });
       }},
      {"33h", 0x33, 17,
       [](DriveLink& l, std::string& f) {
         return with_record<FnVersion>(f, [&](FnVersion& s) {
           s.kind = 0xEE;
           return GetVersion(l, s);
         });
       }},
      {"3Ah", 0x3A, 2,
       [](DriveLink& l, std::string& f) {
         return with_record<FfdFormat>(f, [&](FfdFormat& s) {
           s.in_use = 0xEE;
           return GetReqFM_Format(l, s);
         });
       }},
      {"3Bh", 0x3B, 2,
       [](DriveLink& l, std::string& f) {
         // The date belongs to the request; only the 2-byte result is watched.
         std::uint16_t d = 0xBEEF;
         auto r = GetReqKeyValid(l, {24, 1, 2, 3, 4}, d);
         f = bytes_of(d);
         return r;
       }},
      {"3Dh", 0x3D, 10,
       [](DriveLink& l, std::string& f) {
         // Both values are joined into one fingerprint, so a change to either is seen. They take 8
         // of the answer's 10 bytes.
         std::uint32_t a = 0xBEEF, b = 0xBEEF;
         auto r = GetReqFreeMemory(l, &a, &b);
         f = bytes_of(a) + bytes_of(b);
         return r;
       }},
      {"66h", 0x66, 4,
       [](DriveLink& l, std::string& f) {
         std::uint32_t s = 0xBEEF;
         auto r = GetDateTime(l, s);
         f = bytes_of(s);
         return r;
       }},
      {"6Ch", 0x6C, 18,
       [](DriveLink& l, std::string& f) {
         return with_record<VersionMod>(f, [&](VersionMod& s) {
           s.raw[0] = 0xEE;
           return GetVersionMod(l, s);
         });
       }},
      {"7Ah", 0x7A, 8,
       [](DriveLink& l, std::string& f) {
         return with_record<DocumentSign>(f, [&](DocumentSign& s) {
           s.fd = 0xBEEF;
           return GetLastDocCrypt(l, s);
         });
       }},
      {"7Bh", 0x7B, 3,
       [](DriveLink& l, std::string& f) {
         return with_record<LastShift>(f, [&](LastShift& s) {
           s.shift_number = 0xBEEF;
           return GetLastNumShift(l, s);
         });
       }},
      {"7Eh", 0x7E, 49,
       [](DriveLink& l, std::string& f) {
         return with_record<CurrRegParam>(f, [&](CurrRegParam& s) {
           s.inn[0] = 'X';
           return GetCurrRegParam(l, s);
         });
       }},
      {"BAh", 0xBA, 13,
       [](DriveLink& l, std::string& f) {
         return with_record<NotifStatus>(f, [&](NotifStatus& s) {
           s.number = 0xBEEF;
           return Get_Notif_Status(l, s);
         });
       }},
      {"D7h(0)", 0xD7, 1,
       [](DriveLink& l, std::string& f) {
         // With a one-byte layout the only short answer is the empty one.
         std::uint8_t s = 0xEE;
         auto r = GetOKL_Status(l, s);
         f = bytes_of(s);
         return r;
       }},
      {"12h", 0x12, 11,
       [](DriveLink& l, std::string& f) {
         // The end commands run here without their begin, as the answer is scripted and no drive
         // state stands behind it.
         return with_record<ShiftReport>(f, [&](ShiftReport& s) {
           s.fd = 0xBEEF;
           return EndOpenShift(l, s);
         });
       }},
      {"14h", 0x14, 11,
       [](DriveLink& l, std::string& f) {
         return with_record<ShiftReport>(f, [&](ShiftReport& s) {
           s.fd = 0xBEEF;
           return EndCloseShift(l, s);
         });
       }},
      {"16h", 0x16, 10,
       [](DriveLink& l, std::string& f) {
         // The date, the type and the total only have to pass the checks made before sending; the
         // request bytes are compared in RequestLayouts.
         return with_record<ReceiptReport>(f, [&](ReceiptReport& s) {
           s.fd = 0xBEEF;
           return EndFormTicket(l, {}, 1, 100, s);
         });
       }},
      {"19h", 0x19, 15,
       [](DriveLink& l, std::string& f) {
         return with_record<CurrStatusReport>(f, [&](CurrStatusReport& s) {
           s.fd = 0xBEEF;
           return EndCurrStatus(l, s);
         });
       }},
      {"03h", 0x03, 8,
       [](DriveLink& l, std::string& f) {
         return with_record<DocumentSign>(f, [&](DocumentSign& s) {
           s.fd = 0xBEEF;
           return EndOpenFisk(l, 0, {}, s);
         });
       }},
      {"A3h", 0xA3, 8,
       [](DriveLink& l, std::string& f) {
         return with_record<DocumentSign>(f, [&](DocumentSign& s) {
           s.fd = 0xBEEF;
           return EndOpenFiskA3(l, 0, {}, s);
         });
       }},
      {"05h", 0x05, 8,
       [](DriveLink& l, std::string& f) {
         return with_record<DocumentSign>(f, [&](DocumentSign& s) {
           s.fd = 0xBEEF;
           return EndCloseFisk(l, {}, "", s);
         });
       }},
  };
}

// Each row goes through a drive error as the reference, short answers, the exact size and one byte
// more. Every case has a new ScriptedDrive, so no answer or status carries over from one to the
// next.
TEST(AnswerLayouts, ShortSuccessAnswerIs451AndLeavesTheOutParameter) {
  for (const FixedRow& row : fixed_rows()) {
    SCOPED_TRACE(row.name);
    std::string untouched;
    {
      // Reference: what the out-parameter holds when the drive answers with an error.
      ScriptedDrive d;
      d.answer(0x02);
      EXPECT_EQ(row.run(d.link, untouched), rc::DriveError);
    }
    // The empty answer and the one just a byte short are the two ends of the range; for 30h these
    // are 0 and 29 bytes.
    for (std::size_t size : {std::size_t{0}, row.size - 1}) {
      if (size == 0 && row.size == 1) continue;  // covered by size - 1
      ScriptedDrive d;
      // The filler is nonzero and differs from the markers, so a byte copied before the length
      // check would show.
      d.answer(0x00, Bytes(size, 0x5A));
      std::string after;
      EXPECT_EQ(row.run(d.link, after), rc::FrameFormat) << "answer of " << size << " bytes";
      EXPECT_EQ(after, untouched) << "answer of " << size << " bytes";
      // ASSERT, because command(0) needs a recorded request. Exactly one also means that a short
      // answer does not make the command ask again.
      ASSERT_EQ(d.sent(), 1u);
      EXPECT_EQ(d.command(0), row.code);
    }
    {
      ScriptedDrive d;
      d.answer(0x00, counting(row.size, 1));
      std::string after;
      EXPECT_EQ(row.run(d.link, after), rc::Ok);
      // Without this check a command that did not write its out-parameter at all would pass the
      // comparisons above.
      EXPECT_NE(after, untouched);
    }
    {
      // Longer than the layout: the link refuses it before any field is read.
      ScriptedDrive d;
      d.answer(0x00, Bytes(row.size + 1, 0x5A));
      std::string after;
      EXPECT_EQ(row.run(d.link, after), rc::FrameFormat);
      EXPECT_EQ(after, untouched);
    }
  }
}

TEST(AnswerLayouts, FieldsComeFromTheirOffsets) {
  ScriptedDrive d;
  // Phase, document, two one-byte fields, warnings and five date bytes make ten. With the 16
  // characters of the factory number and a 4-byte document number they fill the 30 bytes of the
  // layout.
  Bytes status = {0x03, 0x04, 0x01, 0x01, 0x85, 24, 11, 18, 9, 48};
  for (char c : std::string("9999000000000001")) status.push_back(static_cast<std::uint8_t>(c));
  // Low byte first: 78 56 34 12 must be read as 0x12345678.
  for (std::uint8_t b : {0x78, 0x56, 0x34, 0x12}) status.push_back(b);
  d.answer(0, status);
  FnStatus s;
  ASSERT_EQ(ReqStatus(d.link, s), rc::Ok);
  EXPECT_EQ(s.phase, 0x03);
  EXPECT_EQ(s.document, 0x04);
  EXPECT_EQ(s.shift, 1);
  EXPECT_EQ(s.warnings, 0x85);
  EXPECT_EQ(s.last_document, (DriveDateTime{24, 11, 18, 9, 48}));
  EXPECT_STREQ(s.factory, "9999000000000001");
  EXPECT_EQ(s.last_fd, 0x12345678u);
  EXPECT_TRUE(s.fiscal_mode_open());

  // Five date bytes and texts of 12, 12 and 20 characters make the 49 bytes of 7Eh. The spaces
  // that pad the texts stay in the fields.
  Bytes reg = {24, 1, 2, 3, 4};
  for (char c : std::string("7701234567  "
                            "7704211201  "
                            "0000000001012345    "))
    reg.push_back(static_cast<std::uint8_t>(c));
  d.answer(0, reg);
  CurrRegParam p;
  ASSERT_EQ(GetCurrRegParam(d.link, p), rc::Ok);
  EXPECT_STREQ(p.inn, "7701234567  ");
  EXPECT_STREQ(p.ofd_inn, "7704211201  ");
  EXPECT_STREQ(p.reg_number, "0000000001012345    ");
  EXPECT_EQ(p.date_time, (DriveDateTime{24, 1, 2, 3, 4}));

  // The first four bytes hold 10000 and the next four, 00 02 00 00, hold 512. The last two belong
  // to neither value.
  d.answer(0, {0x10, 0x27, 0, 0, 0x00, 0x02, 0, 0, 0xAA, 0xBB});
  std::uint32_t kbytes = 0;
  ASSERT_EQ(GetReqFreeMemory(d.link, nullptr, &kbytes), rc::Ok);  // a value without a place is skipped
  EXPECT_EQ(kbytes, 512u);
}

TEST(AnswerLayouts, TextsOfMaximumLengthAreTerminated) {
  {
    ScriptedDrive d;
    d.answer(0, Bytes(48, 'R'));
    // One place more than the longest text, for the terminator. The buffer is filled with '#' so
    // that a missing terminator would make the text run on and the comparison fail.
    char text[kVersionReleaseMax + 1];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(VersionRelease(d.link, text, false), rc::Ok);
    EXPECT_EQ(std::string(text), std::string(48, 'R'));
  }
  {
    ScriptedDrive d;
    d.answer(0, Bytes(128, 'u'));
    char url[kOkpAddressMax + 1];
    std::memset(url, '#', sizeof url);
    ASSERT_EQ(GetOKL_Address(d.link, url), rc::Ok);
    EXPECT_EQ(std::string(url), std::string(128, 'u'));
    EXPECT_EQ(d.data(0), Bytes{1});
  }
  {
    // Terminated after the answer length, whatever the buffer held before.
    ScriptedDrive d;
    d.answer(0, {'t', 'c', 'p'});
    char url[kOkpAddressMax + 1];
    std::memset(url, '#', sizeof url);
    ASSERT_EQ(GetOKL_Address(d.link, url), rc::Ok);
    EXPECT_STREQ(url, "tcp");
  }
  {
    // Longer than the maximum: refused, not cut.
    ScriptedDrive d;
    d.answer(0, Bytes(49, 'R'));
    // The old text must survive whole, so the length has to be checked before anything is copied.
    char text[kVersionReleaseMax + 1] = "keep";
    EXPECT_EQ(VersionRelease(d.link, text, false), rc::FrameFormat);
    EXPECT_STREQ(text, "keep");
  }
  {
    // Format 1.2 drives send the release text in cp866.
    ScriptedDrive d;
    // The first letter is 8F in cp866 but CF in cp1251, so a plain copy would fail the comparison.
    // The space and the digit are the same in both.
    d.answer(0, {0x8F, 0xE0, 0xAE, 0xA1, 0xA0, ' ', '1'});  // "Проба 1" in cp866
    char text[kVersionReleaseMax + 1];
    ASSERT_EQ(VersionRelease(d.link, text, true), rc::Ok);
    EXPECT_EQ(std::string(text), std::string("Проба 1"_cpv));
  }
}

// Status 0x08 has two results: the query with a fixed layout returns NoData, those that return a
// text of variable length return TlvEnd. Callers of the two kinds have to test for different
// codes.
TEST(AnswerLayouts, NoDataIs345OrForTheLengthVariant344) {
  ScriptedDrive d;
  d.answer(0x08);
  CurrRegParam p;
  EXPECT_EQ(GetCurrRegParam(d.link, p), rc::NoData);
  d.answer(0x88);  // bit 7 is not part of the status
  char text[kVersionReleaseMax + 1];
  EXPECT_EQ(VersionRelease(d.link, text, false), rc::TlvEnd);
  d.answer(0x08);
  char url[kOkpAddressMax + 1];
  EXPECT_EQ(GetOKL_Address(d.link, url), rc::TlvEnd);
}

// One command call and the request it must send: the command code and the data bytes that go with
// it.
struct RequestRow {
  const char* name;
  std::function<ResultCode(DriveLink&)> run;
  std::uint8_t code;
  Bytes data;
};

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// Joins the parts in order, so that an expected request can be written field by field; a braced
// list of numbers counts as one part.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(RequestLayouts, DocumentCommandsSendTheirFields) {
  const DriveDateTime at{24, 12, 18, 10, 5};
  const Bytes dt = {24, 12, 18, 10, 5};
  // The one-byte fields that stand side by side in a request have different values, so two swapped
  // ones would not compare equal.
  RegistrationEnd end;
  end.date_time = at;
  end.inn = "7701234567";
  end.reg_number = "0000000001012345";
  end.taxation = 0x01;
  end.work_mode = 0x20;
  end.reason = 4;
  end.extra_mode = 0x10;
  end.ofd_inn = "7704211201";
  // Goes out low byte first, so 0x01020304 appears as 4, 3, 2, 1. Of the rows below only A3h with
  // kind 2 carries it.
  end.reasons = 0x01020304;
  // Texts are padded with spaces on the right: 10 digits to 12 places here, the 16 of the
  // registration number to 20.
  const Bytes inn = text("7701234567  ");
  const Bytes rn = text("0000000001012345    ");
  const Bytes ofd = text("7704211201  ");
  // These only give the end commands somewhere to write; the scripted answer is an error, and
  // nothing is read from them.
  DocumentSign sign;
  ShiftReport shift;
  ReceiptReport receipt;
  // The sizes follow from the parts. For 03h, 5 date bytes, texts of 12 and 20 and 2 mode bytes
  // make 39, and the reason makes 40. A3h has a third mode byte and another text of 12, which
  // gives 52, and 4 bytes of reasons bring it to 56. The 16h total takes 5 bytes, low byte first,
  // so 0x0102030405 becomes 5, 4, 3, 2, 1.
  std::vector<RequestRow> rows = {
      {"02h kind 2", [&](DriveLink& l) { return StartOpenFisk(l, 2); }, 0x02, {2}},
      {"03h kind 0: 39 bytes", [&](DriveLink& l) { return EndOpenFisk(l, 0, end, sign); }, 0x03,
       cat({dt, inn, rn, {0x01, 0x20}})},
      {"03h kind 1: 39 bytes", [&](DriveLink& l) { return EndOpenFisk(l, 1, end, sign); }, 0x03,
       cat({dt, inn, rn, {0x01, 0x20}})},
      {"03h kind 2: 40 bytes with the reason", [&](DriveLink& l) { return EndOpenFisk(l, 2, end, sign); },
       0x03, cat({dt, inn, rn, {0x01, 0x20, 4}})},
      {"A2h format 1.1: kind only", [&](DriveLink& l) { return StartOpenFiskA2(l, 1, 3); }, 0xA2, {1}},
      {"A2h format 1.2: kind and 4", [&](DriveLink& l) { return StartOpenFiskA2(l, 0, 4); }, 0xA2, {0, 4}},
      {"A3h kind 0: 52 bytes", [&](DriveLink& l) { return EndOpenFiskA3(l, 0, end, sign); }, 0xA3,
       cat({dt, inn, rn, {0x01, 0x20, 0x10}, ofd})},
      {"A3h kind 2: 56 bytes", [&](DriveLink& l) { return EndOpenFiskA3(l, 2, end, sign); }, 0xA3,
       cat({dt, inn, rn, {0x01, 0x20, 0x10}, ofd, {4, 3, 2, 1}})},
      {"04h", [&](DriveLink& l) { return StartCloseFisk(l); }, 0x04, {}},
      {"05h: 25 bytes", [&](DriveLink& l) { return EndCloseFisk(l, at, "0000000001012345", sign); }, 0x05,
       cat({dt, rn})},
      {"06h", [&](DriveLink& l) { return TermenateDoc(l); }, 0x06, {}},
      {"11h", [&](DriveLink& l) { return StartOpenShift(l, at); }, 0x11, dt},
      {"12h", [&](DriveLink& l) { return EndOpenShift(l, shift); }, 0x12, {}},
      {"13h", [&](DriveLink& l) { return StartCloseShift(l, at); }, 0x13, dt},
      {"15h", [&](DriveLink& l) { return StartFormTicket(l, at); }, 0x15, dt},
      {"16h: 5-byte total", [&](DriveLink& l) { return EndFormTicket(l, at, 2, 0x0102030405ull, receipt); },
       0x16, cat({dt, {2, 5, 4, 3, 2, 1}})},
      {"17h", [&](DriveLink& l) { return OpenCorrectTicket(l, at); }, 0x17, dt},
      {"18h", [&](DriveLink& l) { return FormCurrStatus(l, at); }, 0x18, dt},
      {"3Bh",
       [&](DriveLink& l) {
         // Left unset, as the query ends in an error here and the value is not read.
         std::uint16_t days;
         return GetReqKeyValid(l, at, days);
       },
       0x3B, dt},
      {"B7h",
       [&](DriveLink& l) {
         // The argument 2 becomes the leading byte and the block follows it directly, with no
         // length in between.
         const std::uint8_t b[] = {1, 2, 3};
         return CM_Send(l, 2, b, 3);
       },
       0xB7,
       {2, 1, 2, 3}},
  };
  for (const RequestRow& row : rows) {
    ScriptedDrive d;
    d.answer(0x02);  // the answer does not matter here
    row.run(d.link);
    // ASSERT, because a command refused before sending would leave no request at index 0 to look
    // at.
    ASSERT_EQ(d.sent(), 1u) << row.name;
    EXPECT_EQ(d.command(0), row.code) << row.name;
    // Compared as hex text, so that a mismatch prints readable bytes.
    EXPECT_EQ(testing::hex(d.data(0)), testing::hex(row.data)) << row.name;
  }
}

// No answer is scripted: each call must be refused by its own checks, with nothing sent and not
// even a label in the log. A wrong kind gives BadArgument, a wrong length or total gives
// BadParameters.
TEST(RequestLayouts, RefusedBeforeAnythingIsSent) {
  DocumentSign sign;
  ReceiptReport receipt;
  // Long enough for the 1025 bytes that 07h refuses. B7h puts a byte in front of its block, so
  // 1024 bytes there would make a request of 1025 as well. For 16h, 1ull << 40 is the smallest
  // total that no longer fits in 5 bytes.
  const std::uint8_t block[1025] = {};
  struct Row {
    const char* name;
    std::function<ResultCode(DriveLink&)> run;
    ResultCode expected;
  } rows[] = {
      {"02h kind 3", [](DriveLink& l) { return StartOpenFisk(l, 3); }, rc::BadArgument},
      {"03h kind 255", [&](DriveLink& l) { return EndOpenFisk(l, 255, {}, sign); }, rc::BadArgument},
      {"A2h kind 3", [](DriveLink& l) { return StartOpenFiskA2(l, 3, 4); }, rc::BadArgument},
      {"A3h kind 3", [&](DriveLink& l) { return EndOpenFiskA3(l, 3, {}, sign); }, rc::BadArgument},
      {"07h empty", [&](DriveLink& l) { return SendDoc(l, block, 0); }, rc::BadParameters},
      {"07h 1025 bytes", [&](DriveLink& l) { return SendDoc(l, block, 1025); }, rc::BadParameters},
      {"B7h 1024 bytes", [&](DriveLink& l) { return CM_Send(l, 1, block, 1024); }, rc::BadParameters},
      {"16h total beyond 5 bytes", [&](DriveLink& l) { return EndFormTicket(l, {}, 1, 1ull << 40, receipt); },
       rc::BadParameters},
  };
  for (const Row& row : rows) {
    ScriptedDrive d;
    EXPECT_EQ(row.run(d.link), row.expected) << row.name;
    EXPECT_EQ(d.sent(), 0u) << row.name;
    EXPECT_EQ(d.log.text(), "") << row.name;
  }
}

TEST(CommandCore, LabelLines) {
  // The number of dashes and the space after them differ from row to row, so whole lines are
  // compared. EndCloseFisk must write nothing at all, not even an empty line.
  struct Row {
    const FnCommandInfo& info;
    const char* line;
  } rows[] = {
      {cmd::ReqStatus, "Fisk Cmd: ------------------------ Req Status\n"},
      {cmd::ReqCurrShift, "Fisk Cmd: ------------------------- Req Curr Shift\n"},
      {cmd::GetCurrRegParam, "Fisk Cmd: ------------------------- GetCurrRegParam\n"},
      {cmd::EndOpenShift, "Fisk Cmd: ------------------------End Open Shift\n"},
      {cmd::SendDoc, "Fisk Cmd: ------------------------ Send Doc\n"},
      {cmd::ReqCurrShiftForReport, "Fisk Cmd: ------------------------ ReqCurrShift\n"},
      {cmd::EndCloseFisk, ""},
  };
  for (const Row& row : rows) {
    StringOut out;
    LogCommandLabel(out, row.info);
    EXPECT_EQ(out.text(), row.line);
  }
}

TEST(CommandCore, LongCommandRestoresTheTimeoutInForce) {
  // A long row of the catalogue's shape; the archive commands use it.
  constexpr FnCommandInfo kLong{.code = 0x40, .label = "ReqDoc", .long_timeout = true};
  // Several starting values show that the old time-out is saved and put back, not replaced by a
  // default.
  for (std::uint32_t operatorTimeout : {3000u, 10000u, 60000u}) {
    ScriptedDrive d;
    d.link.setTimeout(operatorTimeout);
    // Static, so that the responder's lambda can reach it without a capture; the link comes in
    // through ctx. It is set to 0 each round, so a value left from the round before cannot pass.
    static std::uint32_t seen;
    seen = 0;
    d.mem->setResponder(
        [](const std::vector<std::uint8_t>&, void* ctx) {
          // Read while the command is being answered, when the long time-out has to be in force;
          // after the return it would be too late.
          seen = static_cast<MemoryLink*>(ctx)->timeout();
          return testing::frame(0, {});
        },
        d.mem);
    EXPECT_EQ(FnCommand(d.link, kLong, nullptr, 0, nullptr, 0), rc::Ok);
    EXPECT_EQ(seen, DriveLink::kLongTimeoutMs);
    EXPECT_EQ(d.link.timeout(), operatorTimeout);
    // DriveLink and the link below it each report a time-out, and both must be back at the
    // operator's value.
    EXPECT_EQ(d.mem->timeout(), operatorTimeout);
  }
}

TEST(CommandCore, DriveMutexIsReentrantAndHeldDuringTheExchange) {
  ScriptedDrive d;
  // Static for the same reason as above: the lambdas here capture nothing.
  static DriveMutex* mutex;
  static int heldElsewhere;
  mutex = &d.link.mutex();
  // -1 stands for a responder that did not run, 1 for a mutex the other thread could not get, 0
  // for one it could.
  heldElsewhere = -1;
  d.mem->setResponder(
      [](const std::vector<std::uint8_t>&, void*) {
        // Another thread cannot take the mutex while a command runs.
        std::thread t([] {
          // The attempt needs a thread of its own, because a reentrant mutex would let the calling
          // thread in again.
          heldElsewhere = mutex->try_lock() ? 0 : 1;
          // A mutex must be released by the thread that took it, so this cannot be left to the
          // responder.
          if (!heldElsewhere) mutex->unlock();
        });
        t.join();
        // Five bytes are the whole 10h answer, so the query itself succeeds.
        return testing::frame(0, {1, 0, 0, 0, 0});
      },
      nullptr);
  // Taken before the query, which takes the mutex once more; with one that is not reentrant the
  // test would hang there.
  DriveLock outer(d.link.mutex());
  ShiftState s;
  EXPECT_EQ(ReqCurrShift(d.link, s), rc::Ok);  // nested take by the same thread
  EXPECT_EQ(heldElsewhere, 1);
}

}  // namespace
}  // namespace fnstand

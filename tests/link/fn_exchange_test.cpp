/*
 * Checks one request and answer exchange with the drive, from the bytes on the wire to the result
 * code, the trace text, the recorded status and the pause after a failure. A typical test hands a
 * MemoryLink to a DriveLink, queues an answer, runs FnExchange (or MsgSend and MsgResponse apart)
 * and then looks at what the link, the log and the drive hold. The answer has to be queued before
 * the exchange, because one call both sends the request and reads its answer. Tests that measure
 * pauses read them from a fake clock. Parameter tables cover trace layout, answer kinds and status
 * recording.
 */
#include "link/fn_exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "frames.h"
#include "link/memory_link.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::counting;
using testing::frame;
using testing::hex;

// The order of the members matters: log and clock are declared before drive, so they exist when
// its constructor takes them and are destroyed after it.
class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest() : drive(log, clock) {
    auto owned = std::make_unique<MemoryLink>();
    // The plain pointer is taken before the move, which leaves owned empty. drive owns the link
    // from then on, so mem is good only while that link stays installed; a test that calls setLink
    // again needs a pointer to the new one.
    mem = owned.get();
    drive.setLink(std::move(owned));
  }
  StringOut log;
  testing::FakeClock clock;
  DriveLink drive;
  MemoryLink* mem;
};

TEST_F(ExchangeTest, RequestWithoutDataIsSixBytesAndTraced) {
  mem->queueAnswer(frame(0x00, {0xAA, 0xBB}));
  std::uint8_t answer[4] = {};
  std::size_t length = 0;
  ASSERT_EQ(FnExchange(drive, 0x30, nullptr, 0, answer, sizeof answer, length), rc::Ok);
  ASSERT_EQ(mem->frames().size(), 1u);
  EXPECT_EQ(hex(mem->frames()[0]), hex(frame(0x30, {})));
  EXPECT_EQ(mem->frames()[0].size(), 6u);
  // The answer's length field is 3, the ack byte and two data bytes; the caller gets 2, the data
  // alone.
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(answer[0], 0xAA);
  EXPECT_EQ(answer[1], 0xBB);
  // "In" shows the request's data and "Out" the answer's. The counts are formatted differently:
  // the request's is printed as it is (0), the answer's padded to two digits (02).
  EXPECT_EQ(log.text(),
            "MsgSend mst 4 len 1 cmd 30 \n"
            "In [0]\n"
            "wait read \n"
            "MsgResponse mst 4 len 3 ack 0 \n"
            "Out [02] aa bb\n");
}

TEST_F(ExchangeTest, RequestDataAndCrcOnTheWire) {
  // CRC over 06 00 3b 19 0c 1f 0a: the request of 3Bh with a date-time.
  const Bytes data{0x19, 0x0C, 0x1F, 0x0A, 0x1E};
  mem->queueAnswer(frame(0x00, {0x10, 0x00}));
  std::uint8_t answer[2];
  ASSERT_EQ(FnExchange(drive, 0x3B, data.data(), data.size(), answer, sizeof answer), rc::Ok);
  const Bytes sent = mem->frames().at(0);
  ASSERT_EQ(sent.size(), 11u);
  // After the start byte 04 comes the length, low byte first: 06 00 counts the command byte and
  // five data bytes. The CRC is not counted, so the whole frame is 4 + 5 + 2 = 11 bytes.
  EXPECT_EQ(hex(Bytes(sent.begin(), sent.begin() + 9)), "04 06 00 3b 19 0c 1f 0a 1e");
  // The start byte is left out of the CRC. It runs over the length, the command and all five data
  // bytes, 2 + 1 + 5 = 8, and is sent low byte first like the length.
  const std::uint16_t crc = crc16(sent.data() + 1, 8);
  EXPECT_EQ(sent[9], crc & 0xFF);
  EXPECT_EQ(sent[10], crc >> 8);
  // The CRC goes in its own piece, closing the frame (packet transports send on it).
  EXPECT_EQ(mem->writeCalls(), 3u);
}

// reference is the number whose decimal digits set the indent of the continuation rows, and it
// need not equal count. Two digits give seven spaces, three give eight and four give nine.
struct TraceCase {
  const char* name;
  std::size_t count;
  std::size_t reference;
  std::string expected;
};

class HexTraceTest : public ::testing::TestWithParam<TraceCase> {};

// Expected text for the positions from up to, but not including, to of a counting() block that
// starts at 0. Each byte brings its own leading space, so one more space follows a row's indent
// before the first digit. Equal bounds give an empty string.
std::string bytesText(std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += string_printf(" %02x", static_cast<unsigned>(i & 0xFF));
  return s;
}

TEST_P(HexTraceTest, LinesAndIndent) {
  const TraceCase& c = GetParam();
  const Bytes data = counting(c.count);
  StringOut out;
  WriteHexTrace(out, "In [x]", data.data(), data.size(), c.reference);
  EXPECT_EQ(out.text(), c.expected);
}

// A row holds 32 bytes: 32 bytes must not leave an empty second row, and the 33rd starts one. The
// cases with reference 99 for 40 bytes and 1024 for 33 bytes show that the indent follows
// reference and not count. Without data the title line is still written.
INSTANTIATE_TEST_SUITE_P(
    Trace, HexTraceTest,
    ::testing::Values(TraceCase{"empty", 0, 0, "In [x]\n"},
                      TraceCase{"one_line_of_32", 32, 32, "In [x]" + bytesText(0, 32) + "\n"},
                      TraceCase{"33_bytes_seven_spaces", 33, 33,
                                "In [x]" + bytesText(0, 32) + "\n       " + bytesText(32, 33) + "\n"},
                      TraceCase{"100_bytes_eight_spaces", 100, 100,
                                "In [x]" + bytesText(0, 32) + "\n        " + bytesText(32, 64) +
                                    "\n        " + bytesText(64, 96) + "\n        " + bytesText(96, 100) +
                                    "\n"},
                      TraceCase{"reference_99_seven_spaces", 40, 99,
                                "In [x]" + bytesText(0, 32) + "\n       " + bytesText(32, 40) + "\n"},
                      TraceCase{"answer_capacity_1024_nine_spaces", 33, 1024,
                                "In [x]" + bytesText(0, 32) + "\n         " + bytesText(32, 33) + "\n"},
                      TraceCase{"reference_1000_nine_spaces", 64, 1000,
                                "In [x]" + bytesText(0, 32) + "\n         " + bytesText(32, 64) + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each trace row is one piece closed by its line feed, so the log channel shows it as one line.
TEST(HexTrace, RowsArriveAsWholeLines) {
  // Keeps each write() call as its own element. A log that joins the pieces could not show where
  // one call ended and the next began.
  struct Pieces final : TextOut {
    void write(std::string_view p) override { pieces.emplace_back(p); }
    std::vector<std::string> pieces;
  } out;
  const Bytes data = counting(70);
  WriteHexTrace(out, "Out [70]", data.data(), data.size(), 1024);
  // 70 bytes make rows of 32, 32 and 6.
  ASSERT_EQ(out.pieces.size(), 3u);
  for (const std::string& p : out.pieces) EXPECT_EQ(p.back(), '\n');
  // The indent is nine spaces, from the four digits of 1024, although the title "Out [70]" is only
  // eight characters wide.
  EXPECT_EQ(out.pieces[2], "         " + bytesText(64, 70) + "\n");
}

TEST_F(ExchangeTest, LongRequestTraceUsesCountAsReference) {
  const Bytes data = counting(100);
  mem->queueAnswer(frame(0x00, {}));
  ASSERT_EQ(FnExchange(drive, 0x07, data.data(), data.size(), nullptr, 0), rc::Ok);
  // The request's own count, 100, has three digits, so its second row is indented by eight spaces.
  // The text is searched for because the MsgSend line comes before it in the log.
  EXPECT_NE(log.text().find("In [100]" + bytesText(0, 32) + "\n        " + bytesText(32, 64) + "\n"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("Out [00]\n"), std::string::npos);
}

// One answer as it comes over the wire and what both FnExchange variants must make of it. The two
// expected codes differ just for status 08h, where the first variant gives NoData and the length
// variant TlvEnd.
struct AnswerCase {
  const char* name;
  Bytes answer;
  std::size_t capacity;
  ResultCode plain;       // first variant
  ResultCode withLength;  // second variant
  // What the Current slot holds after the exchange, which is not always the status that was
  // answered: 08h and 30h are not recorded and leave 0 here, while failedStatus still has them.
  std::uint8_t recordedStatus;
  std::uint32_t recordedErrorData;
  // Also true for failed exchanges whose data was read before the fault showed, as with a wrong or
  // a missing CRC. A failed result therefore does not mean that the caller's buffer is unchanged.
  bool bufferTouched;
  std::string logTail;  // the log ends with this
  LinkFailure::Kind kind = LinkFailure::Kind::None;
  std::uint8_t failedStatus = 0;  // the device status the failure keeps
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Flips one bit in the last byte, the high half of the CRC. Start byte, length and data stay
// intact, so nothing but the CRC comparison can refuse the frame.
Bytes withCrcFlipped(Bytes f) {
  f.back() ^= 0x01;
  return f;
}

// The trace of a bad-CRC answer: its data, then computed and received CRC on a line of their own.
std::string crcMismatchTail(const Bytes& f) {
  // An answer with two data bytes is 8 bytes long, and 8 - 3 = 5 covers length, ack and data
  // without the start byte and the two CRC bytes. The text below prints f[4] and f[5], so the
  // helper fits answers with exactly two data bytes.
  const std::uint16_t computed = crc16(f.data() + 1, f.size() - 3);
  const std::uint16_t received = static_cast<std::uint16_t>(f[f.size() - 2] | (f[f.size() - 1] << 8));
  return string_printf("Out [02] %02x %02x\nerr crc %04x %04x\n", f[4], f[5], computed, received);
}

// Cuts from the end: a drop of 2 takes the CRC, a drop of 3 the CRC and the last data byte. drop
// must not exceed the frame's size, or the unsigned subtraction wraps.
Bytes truncated(Bytes f, std::size_t drop) {
  f.resize(f.size() - drop);
  return f;
}

TEST_P(AnswerTest, BothVariants) {
  const AnswerCase& c = GetParam();
  // Log, clock, drive and link are built anew for each variant, so the status, trace and pause of
  // the first run cannot pass for results of the second.
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "first variant" : "length variant");
    StringOut log;
    testing::FakeClock clock;
    DriveLink drive(log, clock);
    auto owned = std::make_unique<MemoryLink>();
    MemoryLink* mem = owned.get();
    drive.setLink(std::move(owned));
    mem->queueAnswer(c.answer);

    // 0xEE marks bytes that were not written. No answer data expected in the buffer contains that
    // value, so a different byte within the capacity means that the exchange stored something. New
    // table rows have to keep to this.
    std::vector<std::uint8_t> buffer(c.capacity + 1, 0xEE);  // one guard byte past the capacity
    std::size_t length = 12345;
    const ResultCode r = variant == 0
                             ? FnExchange(drive, 0x30, nullptr, 0, buffer.data(), c.capacity)
                             : FnExchange(drive, 0x30, nullptr, 0, buffer.data(), c.capacity, length);
    EXPECT_EQ(r, variant == 0 ? c.plain : c.withLength);
    EXPECT_EQ(drive.failure().kind, c.kind) << describeLinkFailure(drive.failure());
    EXPECT_EQ(drive.failure().status, c.failedStatus);
    // The code comes from the failure, whichever layer saw it.
    if (r != rc::Ok) {
      // The second argument selects the length variant's codes, which matters for status 08h.
      EXPECT_EQ(linkResultCode(drive.failure(), variant == 1), r);
    }
    EXPECT_EQ(drive.lastStatus().get(StatusSlot::Current).status, c.recordedStatus);
    EXPECT_EQ(drive.lastStatus().get(StatusSlot::Current).errorData, c.recordedErrorData);
    EXPECT_EQ(buffer.back(), 0xEE) << "written past the capacity";
    bool touched = false;
    for (std::size_t i = 0; i < c.capacity; ++i) touched |= buffer[i] != 0xEE;
    EXPECT_EQ(touched, c.bufferTouched);
    const std::string& tail = c.logTail;
    ASSERT_GE(log.text().size(), tail.size()) << log.text();
    // Only the end of the log is compared, since the request's trace comes first in every case.
    // This also proves that nothing was written after the expected tail.
    EXPECT_EQ(log.text().substr(log.text().size() - tail.size()), tail) << log.text();
    // A failed attempt pauses 100 ms; nothing is ever sent twice.
    const bool failedAttempt = r == rc::LinkFailed || r == rc::FrameFormat || r == rc::FrameCrc;
    // An answer with an error status still counts as a completed exchange, so DriveError, NoData,
    // TlvEnd and KeysUpdateAgain must leave the clock at 0.
    EXPECT_EQ(clock.tick_ms(), failedAttempt ? DriveLink::kFailurePauseMs : 0u);
    EXPECT_EQ(mem->frames().size(), 1u);
    if (variant == 1 && r == rc::Ok) {
      // Six bytes of a frame are not data: start byte, two length bytes, ack and two CRC bytes.
      EXPECT_EQ(length, c.answer.size() - 6);
    }
  }
}

// Error data of one or two bytes is read as a number, low byte first: 34 12 gives 0x1234, while
// three bytes give 0. Bit 7 of the ack is dropped for the status but kept in the trace, so 82 is
// traced and 2 recorded. A success answer of 31 bytes for a buffer of 30 is refused on its header,
// before any data is stored. An error answer of 128 bytes is still read and traced; one of 200
// bytes with a buffer of 30 is not, so its log ends at the ack line.
INSTANTIATE_TEST_SUITE_P(
    Exchange, AnswerTest,
    ::testing::Values(
        AnswerCase{"success", frame(0x00, {1, 2, 3}), 30, rc::Ok, rc::Ok, 0, 0, true, "Out [03] 01 02 03\n",
                   LinkFailure::Kind::None},
        AnswerCase{"success_filling_the_buffer", frame(0x00, counting(30)), 30, rc::Ok, rc::Ok, 0, 0, true,
                   " 1d\n", LinkFailure::Kind::None},
        AnswerCase{"crc_mismatch", withCrcFlipped(frame(0x00, {1, 2})), 30, rc::FrameCrc, rc::FrameCrc, 0, 0,
                   true, crcMismatchTail(withCrcFlipped(frame(0x00, {1, 2}))), LinkFailure::Kind::Crc},
        AnswerCase{"success_longer_than_buffer", frame(0x00, counting(31)), 30, rc::FrameFormat,
                   rc::FrameFormat, 0, 0, false, "ack 0 \n", LinkFailure::Kind::Framing},
        AnswerCase{"start_byte_not_04", Bytes{0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, 30, rc::FrameFormat,
                   rc::FrameFormat, 0, 0, false, "MsgResponse mst 5 len 1 ack 0 \n",
                   LinkFailure::Kind::Framing},
        AnswerCase{"length_zero", Bytes{0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 30, rc::FrameFormat,
                   rc::FrameFormat, 0, 0, false, "len 0 ack 0 \n", LinkFailure::Kind::Framing},
        AnswerCase{"short_header", Bytes{0x04, 0x03}, 30, rc::LinkFailed, rc::LinkFailed, 0, 0, false,
                   "wait read \n", LinkFailure::Kind::TimeOut},
        AnswerCase{"short_data", truncated(frame(0x00, {1, 2, 3}), 3), 30, rc::LinkFailed, rc::LinkFailed, 0,
                   0, false, "ack 0 \n", LinkFailure::Kind::TimeOut},
        AnswerCase{"crc_missing", truncated(frame(0x00, {1}), 2), 30, rc::LinkFailed, rc::LinkFailed, 0, 0,
                   true, "Out [01] 01\n", LinkFailure::Kind::TimeOut},
        AnswerCase{"error_one_byte", frame(0x02, {0x07}), 30, rc::DriveError, rc::DriveError, 2, 7, false,
                   "ack 2 \nOut [01] 07\n", LinkFailure::Kind::DeviceStatus, 0x02},
        AnswerCase{"error_two_bytes", frame(0x14, {0x34, 0x12}), 30, rc::DriveError, rc::DriveError, 0x14,
                   0x1234, false, "Out [02] 34 12\n", LinkFailure::Kind::DeviceStatus, 0x14},
        AnswerCase{"error_three_bytes_no_error_data", frame(0x14, {1, 2, 3}), 30, rc::DriveError,
                   rc::DriveError, 0x14, 0, false, "Out [03] 01 02 03\n", LinkFailure::Kind::DeviceStatus,
                   0x14},
        AnswerCase{"error_without_data", frame(0x01, {}), 30, rc::DriveError, rc::DriveError, 1, 0, false,
                   "Out [00]\n", LinkFailure::Kind::DeviceStatus, 0x01},
        AnswerCase{"error_bit7_ignored", frame(0x82, {0x05}), 30, rc::DriveError, rc::DriveError, 2, 5, false,
                   "ack 82 \nOut [01] 05\n", LinkFailure::Kind::DeviceStatus, 0x02},
        AnswerCase{"error_128_bytes_kept_out_of_buffer", frame(0x03, counting(128)), 200, rc::DriveError,
                   rc::DriveError, 3, 0, false, " 7f\n", LinkFailure::Kind::DeviceStatus, 0x03},
        AnswerCase{"error_longer_than_128_and_buffer_left_unread", frame(0x03, counting(200)), 30,
                   rc::DriveError, rc::DriveError, 3, 0, false, "ack 3 \n", LinkFailure::Kind::DeviceStatus,
                   0x03},
        AnswerCase{"no_data_status", frame(0x08, {}), 30, rc::NoData, rc::TlvEnd, 0, 0, false, "Out [00]\n",
                   LinkFailure::Kind::DeviceStatus, 0x08},
        AnswerCase{"no_data_status_bit7", frame(0x88, {}), 30, rc::NoData, rc::TlvEnd, 0, 0, false,
                   "Out [00]\n", LinkFailure::Kind::DeviceStatus, 0x08},
        AnswerCase{"keys_update_again", frame(0x30, {0x01}), 30, rc::KeysUpdateAgain, rc::KeysUpdateAgain, 0,
                   0, false, "Out [01] 01\n", LinkFailure::Kind::DeviceStatus, 0x30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, CrcMismatchIsALineOfItsOwn) {
  Bytes answer = frame(0x00, {0x01});
  // With one data byte the CRC sits at offsets 5 and 6, low byte first. This value is taken before
  // the damage, so it is what the receiver computes and must come first in the "err crc" line; the
  // damaged one comes second.
  const std::uint16_t good = static_cast<std::uint16_t>(answer[5] | (answer[6] << 8));
  answer[5] ^= 0xFF;
  const std::uint16_t bad = static_cast<std::uint16_t>(answer[5] | (answer[6] << 8));
  mem->queueAnswer(answer);
  std::uint8_t buf[4];
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::FrameCrc);
  const std::string expected = string_printf("Out [01] 01\nerr crc %04x %04x\n", good, bad);
  EXPECT_EQ(log.text().substr(log.text().size() - expected.size()), expected);
}

// A log that keeps its lines but not the frame traces (the command line's --quiet).
class FramelessLog final : public TextOut {
 public:
  void write(std::string_view piece) override { text.append(piece); }
  // Returning false drops the message lines and the data rows of an exchange. Other lines still
  // arrive through write().
  bool traceFrames() const override { return false; }
  std::string text;
};

TEST(ExchangeFrameTrace, AReceiverWithoutFrameTracesGetsOnlyTheOtherLines) {
  FramelessLog log;
  testing::FakeClock clock;
  DriveLink drive(log, clock);
  auto owned = std::make_unique<MemoryLink>();
  MemoryLink* mem = owned.get();
  drive.setLink(std::move(owned));

  mem->queueAnswer(frame(0x00, {0xAA, 0xBB}));
  const std::uint8_t data[2] = {1, 2};
  std::uint8_t answer[4] = {};
  ASSERT_EQ(FnExchange(drive, 0x30, data, sizeof data, answer, sizeof answer), rc::Ok);
  EXPECT_EQ(answer[0], 0xAA);  // the exchange itself is the same
  EXPECT_EQ(log.text, "");

  // What is not a frame trace still reaches the log: the CRC mismatch and a refused frame.
  Bytes broken = frame(0x00, {0x01});
  broken[5] ^= 0xFF;
  mem->queueAnswer(broken);
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, answer, sizeof answer), rc::FrameCrc);
  // rfind with position 0 matches only at the very start, so this also shows that no message line
  // or "Out" row came before the CRC line.
  EXPECT_EQ(log.text.rfind("err crc ", 0), 0u) << log.text;
  log.text.clear();
  std::vector<std::uint8_t> big(70000);
  EXPECT_EQ(MsgSend(drive, 0x07, big.data(), big.size()), rc::BadParameters);
  // The size named is that of the whole frame: 70000 data bytes and 6 bytes around them.
  EXPECT_EQ(log.text, "MsgSend cmd 7: frame of 70006 bytes does not fit the link\n");
}

TEST_F(ExchangeTest, CapacityAbove1024FailsBeforeReading) {
  std::vector<std::uint8_t> buffer(1025);
  mem->queueAnswer(frame(0x00, {1}));
  FnFrame header;
  ASSERT_EQ(MsgSend(drive, 0x30, nullptr, 0), rc::Ok);
  // The refusal depends on the capacity alone, not on the answer, which has one data byte. Because
  // nothing was consumed, the next call with 1024 can read the same answer without a new request.
  EXPECT_EQ(MsgResponse(drive, header, buffer.data(), 1025), rc::FrameFormat);
  EXPECT_EQ(mem->pendingInput(), frame(0x00, {1}).size()) << "nothing may be read";
  EXPECT_EQ(MsgResponse(drive, header, buffer.data(), 1024), rc::Ok);
  EXPECT_EQ(header.length(), 2);
}

TEST_F(ExchangeTest, FullSizeAnswerOf1024Bytes) {
  std::vector<std::uint8_t> buffer(1024);
  // The block starts at 07, which gives the "07 08" looked for in the trace. 1024 is the largest
  // capacity MsgResponse accepts, so this answer fills the biggest possible buffer.
  const Bytes data = counting(1024, 7);
  mem->queueAnswer(frame(0x00, data));
  std::size_t length = 0;
  ASSERT_EQ(FnExchange(drive, 0x23, nullptr, 0, buffer.data(), buffer.size(), length), rc::Ok);
  EXPECT_EQ(length, 1024u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), data);
  EXPECT_NE(log.text().find("Out [1024] 07 08"), std::string::npos);
}

TEST_F(ExchangeTest, ErrorAnswerLeavesCallerBufferAndFillsErrorData) {
  mem->queueAnswer(frame(0x12, {0x01, 0x02}));
  std::uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::DriveError);
  // The error bytes go to the drive's errorData() and not to the caller, so the nines must all
  // survive even though the two bytes would have fitted.
  for (std::uint8_t b : buf) EXPECT_EQ(b, 9);
  EXPECT_EQ(drive.errorData().count, 2u);
  EXPECT_EQ(drive.errorData().bytes[1], 0x02);
  // The bytes 01 02 are combined low byte first, hence 0x0201.
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::LastFailure), (FnStatusRecord{0x12, 0x0201}));
}

// An error answer too long to keep is left unread; the next request discards the rest, so the
// following exchange reads its own answer.
TEST_F(ExchangeTest, UnreadRestOfErrorAnswerIsDiscardedByNextRequest) {
  // 300 data bytes exceed both the 128 that are kept from an error answer and the caller's 16, so
  // only the header is read.
  mem->queueAnswer(frame(0x03, counting(300)));
  mem->queueAnswer(frame(0x00, {0x42}));
  std::uint8_t buf[16];
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::DriveError);
  EXPECT_GT(mem->pendingInput(), 0u);
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::Ok);
  EXPECT_EQ(buf[0], 0x42);
  // The first answer is 4 + 300 + 2 = 306 bytes long; its header was read, which leaves 302. A
  // larger number would mean that the discard had eaten into the second answer.
  EXPECT_EQ(mem->discarded(), 302u);
}

TEST_F(ExchangeTest, TransportFailureOnEachPieceIsReturnedAfterThePause) {
  // A request with data is written in three pieces: header, data and CRC. Letting 0, 1 or 2 writes
  // succeed makes each piece fail once. The request needs its data byte for this, as the data is
  // one of the three pieces.
  for (std::size_t okWrites = 0; okWrites < 3; ++okWrites) {
    SCOPED_TRACE(okWrites);
    auto owned = std::make_unique<MemoryLink>();
    owned->failWrites(okWrites, rc::AdapterNoDrive);  // the adapter's own code passes through
    drive.setLink(std::move(owned));
    const std::uint8_t data[1] = {1};
    // The clock belongs to the fixture and keeps running over the three rounds, so each pause is
    // measured as a difference.
    const std::uint32_t before = clock.tick_ms();
    EXPECT_EQ(FnExchange(drive, 0x30, data, 1, nullptr, 0), rc::AdapterNoDrive);
    EXPECT_EQ(clock.tick_ms() - before, DriveLink::kFailurePauseMs);
    EXPECT_EQ(drive.failure().kind, LinkFailure::Kind::OsError) << "the transport's failure is kept";
  }
}

TEST_F(ExchangeTest, MsgSendRefusesFramesThatDoNotFit) {
  std::vector<std::uint8_t> data(70000, 0x55);
  // 65534 data bytes fill the length field exactly; one more would wrap it. Too many
  // parameters, a code the error report has a text for.
  EXPECT_EQ(MsgSend(drive, 0x07, data.data(), 65535), rc::BadParameters);
  EXPECT_EQ(MsgSend(drive, 0x07, data.data(), 69999), rc::BadParameters);
  // The size is checked before the first piece goes out; a refused request must not leave half a
  // frame on the wire.
  EXPECT_TRUE(mem->written().empty());
  ASSERT_EQ(MsgSend(drive, 0x07, data.data(), 65534), rc::Ok);
  // The length field counts the command byte too: 65534 + 1 = 65535, or FF FF. With 65535 data
  // bytes it would need 65536, which 16 bits cannot hold.
  EXPECT_EQ(mem->written()[1], 0xFF);
  EXPECT_EQ(mem->written()[2], 0xFF);

  // The I2C bus buffer holds 1032 bytes: a 1026-byte request is the largest frame.
  auto small = std::make_unique<MemoryLink>();
  small->setMaxFrameSize(1032);
  MemoryLink* bus = small.get();
  drive.setLink(std::move(small));
  // The limit applies to the whole frame: 1027 + 6 = 1033 is one byte too many, 1026 + 6 = 1032
  // just fits.
  EXPECT_EQ(MsgSend(drive, 0x07, data.data(), 1027), rc::BadParameters);
  EXPECT_TRUE(bus->written().empty());
  EXPECT_EQ(bus->discarded(), 0u);
  EXPECT_EQ(MsgSend(drive, 0x07, data.data(), 1026), rc::Ok);
  EXPECT_EQ(bus->written().size(), 1032u);

  // A null pointer is refused when the count is not zero, with a different code from the one for
  // size. Null with a count of 0 is an ordinary request without data.
  EXPECT_EQ(MsgSend(drive, 0x07, nullptr, 4), rc::BadArgument);
}

TEST_F(ExchangeTest, NoLinkFailsWith450) {
  // This drive shares the fixture's log and clock but never gets a link. Both the exchange and
  // open() must report that as a result code.
  DriveLink bare(log, clock);
  EXPECT_EQ(FnExchange(bare, 0x30, nullptr, 0, nullptr, 0), rc::LinkFailed);
  EXPECT_EQ(bare.open(), rc::LinkFailed);
  EXPECT_EQ(bare.failure().kind, LinkFailure::Kind::Misuse);
  EXPECT_EQ(bare.failureText(), "no transport installed");
}

// The failure belongs to one exchange: the next frame starts without it.
TEST_F(ExchangeTest, AFailureLastsUntilTheNextFrame) {
  mem->queueAnswer(withCrcFlipped(frame(0x00, {1})));
  // Both answers are queued up front. The first has a wrong CRC but its full length, so it is read
  // to the end and the second exchange finds its own answer.
  mem->queueAnswer(frame(0x00, {2}));
  std::uint8_t buf[4];
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::FrameCrc);
  EXPECT_EQ(drive.failure().kind, LinkFailure::Kind::Crc);
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, buf, sizeof buf), rc::Ok);
  EXPECT_FALSE(drive.failure().failed()) << describeLinkFailure(drive.failure());
}

// quiet stops the recording of a failed status. forced overrides quiet in the first variant, while
// the length variant ignores it. So records is "not quiet, or forced" for the first and "not
// quiet" for the second.
struct RecordCase {
  const char* name;
  bool quiet;
  bool forced;
  bool lengthVariant;
  bool records;
};

class RecordingTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordingTest, QuietAndForced) {
  const RecordCase& c = GetParam();
  StringOut log;
  testing::FakeClock clock;
  DriveLink drive(log, clock);
  auto owned = std::make_unique<MemoryLink>();
  MemoryLink* mem = owned.get();
  drive.setLink(std::move(owned));
  drive.lastStatus().setQuiet(c.quiet);
  drive.lastStatus().setForced(c.forced);
  mem->queueAnswer(frame(0x23, {0x01}));
  std::uint8_t buf[4];
  std::size_t length = 0;
  const ResultCode r = c.lengthVariant ? FnExchange(drive, 0x3A, nullptr, 0, buf, sizeof buf, length)
                                       : FnExchange(drive, 0x3A, nullptr, 0, buf, sizeof buf);
  EXPECT_EQ(r, rc::DriveError) << "quiet only changes the recording";
  // When nothing is recorded, both slots must still equal a default record; otherwise status 23h
  // and its one data byte give {0x23, 1}. The two slots are expected to agree because this failure
  // is the first exchange on a new drive.
  const FnStatusRecord expected = c.records ? FnStatusRecord{0x23, 1} : FnStatusRecord{};
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::Current), expected);
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::LastFailure), expected);
}

INSTANTIATE_TEST_SUITE_P(Exchange, RecordingTest,
                         ::testing::Values(RecordCase{"plain", false, false, false, true},
                                           RecordCase{"quiet", true, false, false, false},
                                           RecordCase{"quiet_forced", true, true, false, true},
                                           RecordCase{"forced", false, true, false, true},
                                           RecordCase{"length_plain", false, false, true, true},
                                           RecordCase{"length_quiet", true, false, true, false},
                                           RecordCase{"length_quiet_forced_ignored", true, true, true,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, SuccessReplacesCurrentButKeepsLastFailure) {
  mem->queueAnswer(frame(0x02, {0x05}));
  mem->queueAnswer(frame(0x00, {}));
  mem->queueAnswer(frame(0x08, {}));
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, nullptr, 0), rc::DriveError);
  // A success overwrites Current with zeros. LastFailure keeps {2, 5}, so the failure can still be
  // looked up after later exchanges that went well.
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, nullptr, 0), rc::Ok);
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::Current), (FnStatusRecord{0, 0}));
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::LastFailure), (FnStatusRecord{2, 5}));
  // Status 08h leaves both slots alone.
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, nullptr, 0), rc::NoData);
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::LastFailure), (FnStatusRecord{2, 5}));
  // In this sequence neither the success nor status 08h emptied the LastFailure slot; it takes an
  // explicit clear().
  drive.lastStatus().clear(StatusSlot::LastFailure);
  EXPECT_EQ(drive.lastStatus().get(StatusSlot::LastFailure), FnStatusRecord{});
}

TEST(DriveLink, TimeoutDefaultsAndReachesTheLink) {
  StringOut log;
  DriveLink drive(log);
  auto owned = std::make_unique<MemoryLink>();
  MemoryLink* mem = owned.get();
  // Set before there is a link, so the value has to be remembered by the drive and handed over
  // when setLink installs one.
  drive.setTimeout(200);
  drive.setLink(std::move(owned));
  EXPECT_EQ(mem->timeout(), 200u);
  // Zero does not mean "no wait": it selects the default of 3000 ms, for the drive and the
  // installed link alike.
  drive.setTimeout(0);
  EXPECT_EQ(drive.timeout(), 3000u);
  EXPECT_EQ(mem->timeout(), 3000u);
  drive.setTimeout(DriveLink::kLongTimeoutMs);
  EXPECT_EQ(mem->timeout(), 30000u);
}

TEST(DriveLink, TwoConnectionsKeepTheirOwnState) {
  StringOut logA, logB;
  testing::FakeClock clock;
  // The clock is shared, but status and log must not be: a's error status 2 may show up neither in
  // b's LastFailure slot nor in b's log.
  DriveLink a(logA, clock), b(logB, clock);
  auto ma = std::make_unique<MemoryLink>();
  auto mb = std::make_unique<MemoryLink>();
  ma->queueAnswer(frame(0x02, {0x01}));
  mb->queueAnswer(frame(0x00, {}));
  a.setLink(std::move(ma));
  b.setLink(std::move(mb));
  EXPECT_EQ(FnExchange(a, 0x30, nullptr, 0, nullptr, 0), rc::DriveError);
  EXPECT_EQ(FnExchange(b, 0x30, nullptr, 0, nullptr, 0), rc::Ok);
  EXPECT_EQ(a.lastStatus().get(StatusSlot::LastFailure).status, 2);
  EXPECT_EQ(b.lastStatus().get(StatusSlot::LastFailure).status, 0);
  EXPECT_EQ(logB.text().find("ack 2"), std::string::npos);
}

// Access values travel in the clear on the wire but never reach the log: the first bytes of the
// request show as "**", on every row they cover, and only while the mask is held.
TEST_F(ExchangeTest, MaskedRequestBytesStayOutOfTheTrace) {
  const Bytes data = counting(40, 0xA0);
  {
    // 33 is one more than a trace row holds, so the mask has to carry on into the second row. The
    // object also holds the drive's mutex as long as it lives.
    MaskedRequest mask(drive, 33);
    bool otherGotIt = true;
    // The attempt needs a second thread: the mutex is reentrant, so try_lock on this one would
    // succeed. join() comes before the check because otherGotIt is a plain bool that the other
    // thread writes.
    std::thread other([&] { otherGotIt = drive.mutex().try_lock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    // The answer's byte equals the first masked request byte on purpose of the check below: "Out
    // [01] a0" must appear even though a0 is hidden in the request.
    mem->queueAnswer(frame(0x00, {0xA0}));
    std::uint8_t answer[1];
    ASSERT_EQ(FnExchange(drive, 0xF0, data.data(), data.size(), answer, sizeof answer), rc::Ok);
  }
  std::string masked = "In [40]";
  for (int i = 0; i < 32; ++i) masked += " **";
  // The count 40 has two digits, so the indent is seven spaces; the eighth belongs to the first
  // "**". Bytes 33 to 39 follow unmasked as c1 to c7.
  masked += "\n        **";
  for (std::size_t i = 33; i < 40; ++i) masked += string_printf(" %02x", static_cast<unsigned>(0xA0 + i));
  masked += "\n";
  EXPECT_NE(log.text().find(masked), std::string::npos) << log.text();
  // Two bytes are searched for, not one, because the answer's row rightly contains a single a0.
  EXPECT_EQ(log.text().find(" a0 a1"), std::string::npos) << "unmasked bytes in the trace";
  // The answer is traced as it came.
  EXPECT_NE(log.text().find("Out [01] a0\n"), std::string::npos);
  // The wire carries the real bytes.
  const Bytes& sent = mem->frames().at(0);
  // Four header bytes and two CRC bytes are cut off, which leaves the request data as sent.
  EXPECT_EQ(hex(Bytes(sent.begin() + 4, sent.end() - 2)), hex(data));

  // A mask longer than the data hides all of it; released, the next request is shown in full.
  log.clear();
  {
    MaskedRequest mask(drive, 4);
    mem->queueAnswer(frame(0x00, {}));
    ASSERT_EQ(FnExchange(drive, 0x60, data.data(), 1, nullptr, 0), rc::Ok);
  }
  EXPECT_NE(log.text().find("In [1] **\n"), std::string::npos) << log.text();
  // The end of the block destroyed the mask, and that alone has to bring the count back to 0.
  EXPECT_EQ(drive.maskedRequestBytes(), 0u);
  log.clear();
  mem->queueAnswer(frame(0x00, {}));
  ASSERT_EQ(FnExchange(drive, 0x60, data.data(), 1, nullptr, 0), rc::Ok);
  EXPECT_NE(log.text().find("In [1] a0\n"), std::string::npos) << log.text();
}

TEST(DriveLink, MutexIsReentrant) {
  StringOut log;
  DriveLink drive(log);
  std::lock_guard<DriveMutex> outer(drive.mutex());
  // A plain mutex would block here, since the same thread already holds it. Another thread must
  // still be refused while the two locks are held.
  std::lock_guard<DriveMutex> inner(drive.mutex());
  bool otherGotIt = true;
  std::thread other([&] { otherGotIt = drive.mutex().try_lock(); });
  other.join();
  EXPECT_FALSE(otherGotIt);
}

TEST(TransportKinds, UnknownKindsFailEveryOperation) {
  // Stands in where no transport can be used. It needs no setup, and open, write and read each
  // return LinkFailed, so callers meet an ordinary link error.
  UnavailableLink link;
  std::uint8_t b[1] = {};
  EXPECT_EQ(link.open(), rc::LinkFailed);
  EXPECT_EQ(link.write(b, 1, true), rc::LinkFailed);
  EXPECT_EQ(link.read(b, 1, true), rc::LinkFailed);
}

}  // namespace
}  // namespace fnstand

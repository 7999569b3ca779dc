// The drive's frame layer: what it accepts, what it drops, and how it finds frames in a stream.
#include <gtest/gtest.h>

#include "sim/frame.h"
#include "sim_support.h"

namespace fnstand::sim {
namespace {

using testing::Bytes;
using testing::frame;

// Checks the frame layer in two stages. The first tests take one buffer at a time:
// check_request_frame must give a verdict, a fault and a size, and build_frame must agree byte for
// byte with the test helper's frame. The later tests feed bytes to a FrameAssembler through
// Stream, which sorts its events into whole frames and faults. There the outcome depends on what
// earlier pushes left pending and on the time passed with each push.
Bytes with_crc_flipped(Bytes f) {
  // The last byte belongs to the CRC, so start byte, length and data stay valid and only the CRC
  // check can fail. The frame must not be empty.
  f.back() ^= 0x01;
  return f;
}

TEST(SimFrame, CheckRequestFrame) {
  const Bytes status = frame(0x30);
  const Bytes big = frame(0x26, Bytes(8192, 0x5A));
  const Bytes too_long = {0x04, 0x02, 0x20, 0x26};  // L = 8194
  struct Row {
    const char* name;
    Bytes bytes;
    FrameCheck check;
    FrameFault fault;
    // For an unfinished frame this is the full size once the length is known: L = 1 gives 3 + 1 +
    // 2 = 6, while a lone start byte gives 0.
    std::size_t size;
  } rows[] = {
      {"empty", {}, FrameCheck::NeedMore, FrameFault::None, 0},
      {"start byte only", {0x04}, FrameCheck::NeedMore, FrameFault::None, 0},
      {"header without CRC", {0x04, 0x01, 0x00, 0x30}, FrameCheck::NeedMore, FrameFault::None, 6},
      {"status request", status, FrameCheck::Complete, FrameFault::None, 6},
      {"status request and more", testing::cat({status, {0x04}}), FrameCheck::Complete, FrameFault::None, 6},
      {"largest request", big, FrameCheck::Complete, FrameFault::None, 8192 + 6},
      {"wrong start byte", {0x05, 0x01, 0x00, 0x30}, FrameCheck::Invalid, FrameFault::BadStart, 1},
      {"length 0", {0x04, 0x00, 0x00, 0x30}, FrameCheck::Invalid, FrameFault::ZeroLength, 3},
      {"length beyond the largest request", too_long, FrameCheck::Invalid, FrameFault::TooLong, 1},
      {"CRC mismatch", with_crc_flipped(status), FrameCheck::Invalid, FrameFault::BadCrc, 6},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const FrameVerdict v = check_request_frame(r.bytes);
    EXPECT_EQ(v.check, r.check);
    EXPECT_EQ(v.fault, r.fault);
    EXPECT_EQ(v.size, r.size);
  }
}

TEST(SimFrame, AnswerFrameLayout) {
  // 04h, L = 3, status 0Bh, tag 1040 little-endian, CRC over everything after the start byte.
  const Bytes got = build_frame(0x0B, Bytes{0x10, 0x04});
  EXPECT_EQ(testing::hex(got), testing::hex(frame(0x0B, {0x10, 0x04})));
  // One start byte, two of length, L = 3 and two of CRC make 8.
  EXPECT_EQ(got.size(), 8u);
  EXPECT_EQ(testing::hex(build_frame(0x00, {})).substr(0, 11), "04 01 00 00");
  // The standard check value of the CRC.
  const Bytes digits = testing::text("123456789");
  EXPECT_EQ(testing::bit_crc16(digits.data(), digits.size()), 0x29B1);
}

struct Stream {
  FrameAssembler assembler;
  std::vector<Bytes> frames;
  std::vector<FrameFault> dropped;
  // With the default time every push happens at 0, so only a test that passes its own times can
  // reach the time-out.
  void push(const Bytes& b, std::uint32_t now = 0) {
    for (auto& e : assembler.push(b, now)) {
      if (e.check == FrameCheck::Complete)
        frames.push_back(e.frame);
      else
        dropped.push_back(e.fault);
    }
  }
};

TEST(SimFrameAssembler, FramesArriveInAnyPieces) {
  const Bytes a = frame(0x07, Bytes(1024, 0x04));  // data full of start bytes
  const Bytes b = frame(0x30);
  const Bytes stream = testing::cat({a, b, a});
  // The stream is 1030 + 6 + 1030 = 2066 bytes. Pieces of 1000 make the second one finish the
  // first frame, carry all of the short one and begin the third.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, stream.size()}) {
    SCOPED_TRACE(piece);
    Stream s;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      s.push(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece)));
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(s.frames[0], a);
    EXPECT_EQ(s.frames[1], b);
    EXPECT_EQ(s.frames[2], a);
    EXPECT_TRUE(s.dropped.empty());
    EXPECT_EQ(s.assembler.pending(), 0u);
  }
}

TEST(SimFrameAssembler, BrokenFramesAreDroppedAndTheNextOneFound) {
  const Bytes good = frame(0x10);
  struct Row {
    const char* name;
    Bytes before;
    std::vector<FrameFault> dropped;
  } rows[] = {
      {"noise before the start byte", {0xFF, 0x00, 0x13}, {}},
      {"bad CRC", with_crc_flipped(frame(0x31)), {FrameFault::BadCrc}},
      {"length 0", {0x04, 0x00, 0x00}, {FrameFault::ZeroLength}},
      {"absurd length", {0x04, 0xFF, 0xFF}, {FrameFault::TooLong}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Stream s;
    s.push(testing::cat({r.before, good}));
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0], good);
    // Noise ahead of a start byte is skipped without a fault, hence the empty list in its row.
    EXPECT_EQ(s.dropped, r.dropped);
  }
}

TEST(SimFrameAssembler, StalledPartialFrameIsForgotten) {
  const Bytes good = frame(0x30);
  Stream s;
  s.push(Bytes(good.begin(), good.begin() + 4), 100);
  // An empty push only moves the time on; one millisecond before the limit the four bytes are
  // still held.
  s.push({}, 100 + kPartialFrameTimeoutMs - 1);
  EXPECT_EQ(s.assembler.pending(), 4u);
  // The rest of the old frame after the pause cannot complete it: a new frame starts over.
  s.push(good, 100 + kPartialFrameTimeoutMs + 400);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0], good);
}

TEST(SimFrameAssembler, HoldsNoMoreThanOneFrame) {
  Stream s;
  // An endless run of one large frame's header and data without its CRC.
  Bytes huge = {0x04, 0x01, 0x20};  // L = 8193
  // This makes 8197 bytes, one short of the 8198 that L = 8193 calls for, so no frame may come
  // out.
  huge.resize(3 + 8193 + 1, 0x11);
  s.push(huge);
  EXPECT_LE(s.assembler.pending(), kMaxRequestFrame);
  EXPECT_TRUE(s.frames.empty());
}

}  // namespace
}  // namespace fnstand::sim

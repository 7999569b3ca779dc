// The utility's frame exchange against the in-process virtual drive: the two sides were
// written apart, so agreement here checks both.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/drive_link.h"
#include "link/fn_exchange.h"
#include "sim/frame.h"
#include "sim/inprocess/sim_link.h"
#include "sim/sim_support.h"
#include "support/fake_clock.h"

namespace fnstand::sim {
namespace {

using namespace testing;

struct Bench {
  explicit Bench(FaultConfig faults = {})
      : drive(VirtualDrive::factory_state(test_identity(), kNow), [] { return kNow; }) {
    auto l = std::make_unique<SimLink>(drive, clock, std::move(faults));
    sim = l.get();
    link.setLink(std::move(l));
    EXPECT_EQ(link.open(), rc::Ok);
  }
  ResultCode exchange(std::uint8_t cmd, const Bytes& data, Bytes& answer, std::size_t capacity = 1024) {
    answer.assign(capacity, 0);
    std::size_t n = 0;
    const ResultCode r = FnExchange(link, cmd, data.data(), data.size(), answer.data(), capacity, n);
    answer.resize(r == rc::Ok ? n : 0);
    return r;
  }
  ::fnstand::testing::FakeClock clock;
  StringOut log;
  VirtualDrive drive;  // outlives the link that talks to it
  DriveLink link{log, clock};
  SimLink* sim = nullptr;
};

TEST(SimLink, UtilityExchangeAgainstTheDrive) {
  Bench b;
  Bytes a;
  ASSERT_EQ(b.exchange(0x30, {}, a), rc::Ok);
  ASSERT_EQ(a.size(), 30u);
  EXPECT_EQ(std::string(a.begin() + 10, a.begin() + 26), "9999000000000001");
  // Status 08h: "no data".
  EXPECT_EQ(b.exchange(0x7E, {}, a), rc::TlvEnd);
  // A refusal with error data: the tag reaches the recorded status.
  ASSERT_EQ(b.exchange(0xA2, {0, 4}, a), rc::Ok);
  EXPECT_EQ(b.exchange(0x07, tlv(1040, le(1, 4)), a), rc::DriveError);
  EXPECT_EQ(b.link.lastStatus().get(StatusSlot::LastFailure), (FnStatusRecord{0x0B, 1040}));
  // A whole registration through the utility's side of the protocol.
  ASSERT_EQ(b.exchange(0x07, SimDrive::registration_tlv(), a), rc::Ok);
  ASSERT_EQ(b.exchange(0xA3,
                       cat({when(2026, 3, 1, 9, 0),
                            padded("7700000000", 12),
                            padded("1", 20),
                            {1, 0, 0x10},
                            padded("7704211201", 12)}),
                       a),
            rc::Ok);
  EXPECT_EQ(hex(Bytes(a.begin(), a.begin() + 4)), "01 00 00 00");
  // A success answer longer than the caller's buffer is the utility's format error.
  EXPECT_EQ(b.exchange(0x30, {}, a, 29), rc::FrameFormat);
  // The trace shows both frames.
  EXPECT_NE(b.log.text().find("MsgResponse"), std::string::npos);
}

TEST(SimLink, InjectedFaultsReachTheUtilityAsItsOwnCodes) {
  FaultConfig faults;
  faults.lose_answer = 1;
  faults.bad_crc_answer = 2;
  faults.delay_ms = 5000;
  faults.delay_command = 0x10;
  Bench b(faults);
  Bytes a;
  EXPECT_EQ(b.exchange(0x30, {}, a), rc::LinkFailed);
  EXPECT_EQ(b.exchange(0x30, {}, a), rc::FrameCrc);
  EXPECT_EQ(b.exchange(0x30, {}, a), rc::Ok);
  // An answer later than the 3 s time-out is lost.
  EXPECT_EQ(b.exchange(0x10, {}, a), rc::LinkFailed);
  EXPECT_EQ(b.exchange(0x31, {}, a), rc::Ok);
}

TEST(SimLink, LinkDropsInTheMiddleOfADocument) {
  FaultConfig faults;
  faults.close_in_document = 1;
  Bench b(faults);
  Bytes a;
  ASSERT_EQ(b.exchange(0xA2, {0, 4}, a), rc::Ok);
  EXPECT_EQ(b.exchange(0x07, SimDrive::registration_tlv(), a), rc::LinkFailed);
  EXPECT_FALSE(b.sim->isOpen());
  EXPECT_EQ(b.exchange(0x30, {}, a), rc::LinkFailed);
  // Reconnected: the drive kept the document and its data.
  ASSERT_EQ(b.link.open(), rc::Ok);
  ASSERT_EQ(b.exchange(0x30, {}, a), rc::Ok);
  EXPECT_EQ(a[1], 0x01);
  EXPECT_EQ(a[2], 1);
}

// The register hands a frame over in pieces (header, data, CRC); in-process nothing travels
// between them, so however long the writing thread is held up between two pieces, the drive
// sees one frame, never a stalled one.
TEST(SimLink, AFrameWrittenInPiecesIsOneFrameWhateverTheTimeBetweenThem) {
  Bench b;
  const std::vector<std::uint8_t> frame = build_frame(0x30, {});
  ASSERT_EQ(b.sim->write(frame.data(), 4, false), rc::Ok);
  b.clock.advance(kPartialFrameTimeoutMs + 500);
  ASSERT_EQ(b.sim->write(frame.data() + 4, frame.size() - 4, true), rc::Ok);
  std::uint8_t header[4] = {};
  ASSERT_EQ(b.sim->read(header, sizeof header, true), rc::Ok);
  EXPECT_EQ(header[0], 0x04);
  EXPECT_EQ(header[3], 0x00) << "status of the answer to 30h";
}

TEST(SimLink, TwoDrivesInOneProcess) {
  Bench one, two;
  Bytes a;
  ASSERT_EQ(one.exchange(0xA2, {0, 4}, a), rc::Ok);
  ASSERT_EQ(one.exchange(0x30, {}, a), rc::Ok);
  EXPECT_EQ(a[1], 0x01);
  ASSERT_EQ(two.exchange(0x30, {}, a), rc::Ok);
  EXPECT_EQ(a[1], 0x00);
}

}  // namespace
}  // namespace fnstand::sim

// The registration parameters a document read keeps, as the session holds them for its drive
// connection: one operation's read serves the next, and a connection made again starts without
// them. In-process on the virtual drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/connection.h"
#include "app/fields.h"
#include "app/session.h"
#include "app/window_tables.h"
#include "operations/archive_reading.h"
#include "sim/drive_fill.h"
#include "sim/inprocess/sim_link.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

// 2024-03-15 08:00 on the drive's clock.
constexpr std::int64_t kWall = 1710489600;

// Counts the 3Ah requests on their way to the drive: one per registration asked whole.
class FormatCounter final : public FnLink {
 public:
  FormatCounter(std::unique_ptr<FnLink> inner, int& count) : inner_(std::move(inner)), count_(count) {}
  ResultCode open() override { return inner_->open(); }
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    // A frame begins 04h, length (2), command.
    if (starting_ && count >= 4 && bytes[3] == 0x3A) ++count_;
    starting_ = last;
    return inner_->write(bytes, count, last);
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override {
    return inner_->read(bytes, count, first);
  }
  void discardInput() override { inner_->discardInput(); }
  void close() override { inner_->close(); }
  void setTimeout(std::uint32_t ms) override { inner_->setTimeout(ms); }
  std::size_t maxFrameSize() const override { return inner_->maxFrameSize(); }
  LinkFailure failure() const override { return inner_->failure(); }

 private:
  std::unique_ptr<FnLink> inner_;
  int& count_;
  bool starting_ = true;
};

TEST(ArchiveSession, TheConnectionKeepsTheRegistrationBetweenOperations) {
  std::int64_t now = kWall;
  sim::VirtualDrive drive(sim::VirtualDrive::factory_state({}, kWall), [&now] { return now; });
  const sim::FillResult filled = sim::fill_archive(drive, now, kWall + 3600, 4);
  ASSERT_TRUE(filled.ok) << filled.error;

  testing::FakeClock clock;
  Session session(clock);
  int formats = 0;
  session.drive.makeLink = [&](TransportKind, const SerialLinkConfig&) -> std::unique_ptr<FnLink> {
    return std::make_unique<FormatCounter>(std::make_unique<sim::SimLink>(drive, clock), formats);
  };
  const Fields defaults(windowFieldTables());
  ConnectRequest request = connectRequest(defaults);
  request.kind = TransportKind::Serial;
  request.serial.port = "sim-drive";
  request.exchange = false;

  // Each read on its own context, as each operation makes one.
  auto read = [&](std::uint32_t number) {
    formats = 0;
    ArchiveContext archive = archiveOf(session, session.drive.link);
    int printed = 0;
    EXPECT_EQ(BTD_GetReqDocTLV(archive, number, printed, 0, 1), rc::Ok);
    EXPECT_EQ(printed, 1);
    return formats;
  };
  ASSERT_EQ(connectDrive(session, request), rc::Ok);
  EXPECT_EQ(read(2), 1);
  EXPECT_EQ(read(2), 0);
  EXPECT_EQ(read(3), 0);
  disconnectDrive(session);
  ASSERT_EQ(connectDrive(session, request), rc::Ok);
  EXPECT_EQ(read(3), 1);
  EXPECT_EQ(read(2), 0);
}

}  // namespace
}  // namespace fnstand

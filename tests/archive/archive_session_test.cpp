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
#include "support/command_tap.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

// 2024-03-15 08:00 on the drive's clock.
constexpr std::int64_t kWall = 1710489600;

TEST(ArchiveSession, TheConnectionKeepsTheRegistrationBetweenOperations) {
  std::int64_t now = kWall;
  sim::VirtualDrive drive(sim::VirtualDrive::factory_state({}, kWall), [&now] { return now; });
  const sim::FillResult filled = sim::fill_archive(drive, now, kWall + 3600, 4);
  ASSERT_TRUE(filled.ok) << filled.error;

  testing::FakeClock clock;
  Session session(clock);
  int formats = 0;
  session.drive.makeLink = [&](TransportKind, const SerialLinkConfig&) -> std::unique_ptr<FnLink> {
    // Counts the 3Ah requests: one per registration asked whole.
    return std::make_unique<testing::CommandTap>(std::make_unique<sim::SimLink>(drive, clock),
                                                 [&formats](std::uint8_t code) { formats += code == 0x3A; });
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

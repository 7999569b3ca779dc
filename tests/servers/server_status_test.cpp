// ServerStatus with its sticky copy, the shared DriverConfig, the OKP address text of the drive
// and the receipt error texts.
#include <gtest/gtest.h>

#include <thread>

#include "base/cp1251.h"
#include "servers/driver_config.h"
#include "servers/exchange_support.h"
#include "servers/exchange_thread.h"
#include "servers/server_status.h"

namespace fnstand {
namespace {

// Checks what the exchange shares with the rest of the program: the status record with its sticky
// copy, the driver configuration, the OKP address text, the error texts, and the turn that puts
// the drive's status slots back. The status is written through update and setters. read returns
// the live record and also carries the error fields that are set into the sticky copy, while copy
// just returns the record. An error that is overwritten before any read therefore never reaches
// the sticky copy.
TEST(ServerStatus, TheStickyCopyKeepsEveryErrorFieldALaterSuccessOverwrote) {
  SharedServerStatus shared;
  shared.update([](ServerStatus& s) {
    s.lastError = rc::DriveError;
    s.packetError = 5;
    s.ack = 14;
    s.message = "текст оператора"_cp;
  });
  // This read is what saves the error: without it the success below would overwrite the fields
  // before they were carried over.
  const ServerStatus first = shared.read();
  EXPECT_EQ(first.lastError, rc::DriveError);
  // The next exchange succeeds: the live record is clear, the sticky copy is not.
  shared.update([](ServerStatus& s) {
    s.lastError = rc::Ok;
    s.packetError = 0;
    s.ack = 0;
  });
  // Reading a clear record carries nothing over, so the earlier errors stay.
  shared.read();
  const ServerStatus sticky = shared.sticky();
  EXPECT_EQ(sticky.lastError, rc::DriveError);
  EXPECT_EQ(sticky.packetError, 5);
  EXPECT_EQ(sticky.ack, 14);
  EXPECT_EQ(sticky.message, "текст оператора"_cp);
  // Only what was set at a read reaches it: a later error replaces the field it sets.
  shared.setLastError(rc::ReceiveFailed);
  EXPECT_EQ(shared.sticky().lastError, rc::DriveError) << "copy() and setters leave the sticky copy";
  shared.read();
  EXPECT_EQ(shared.sticky().lastError, rc::ReceiveFailed);
  // Fields are carried over one by one: the new lastError replaces the old one and packetError
  // keeps its 5.
  EXPECT_EQ(shared.sticky().packetError, 5);
}

TEST(ServerStatus, ClearingAfterAWarningsBlockTakesOnlyTheErrorFields) {
  SharedServerStatus shared;
  ServerAddress okp;
  okp.url = "okp.example";
  okp.port = 26101;
  // Each field gets a value other than its default, so that the checks can tell a cleared field
  // from a kept one.
  shared.update([&](ServerStatus& s) {
    s.lastError = rc::OfdProtocol;
    s.packetError = 3;
    s.ack = 11;
    s.message = "m";
    s.ofdQueue = 7;
    s.notificationQueue = 2;
    s.okpAddressInDrive = true;
    s.okpAddress = okp;
    s.ismErrorKind = 4;
    s.lastFailure = rc::DriveError;
    s.failedCommand = 0x25;
    s.failedStatus = 0x02;
    s.driveLost = true;
  });
  // Fills the sticky copy first, so that the check further down can show that clearErrors leaves
  // it alone.
  shared.read();
  shared.clearErrors();
  const ServerStatus s = shared.copy();
  EXPECT_EQ(s.lastError, rc::Ok);
  EXPECT_EQ(s.packetError, 0);
  EXPECT_EQ(s.ack, 0);
  EXPECT_TRUE(s.message.empty());
  EXPECT_EQ(s.ofdQueue, 7u);
  EXPECT_EQ(s.notificationQueue, 2u);
  EXPECT_TRUE(s.okpAddressInDrive);
  EXPECT_EQ(s.okpAddress, okp);
  EXPECT_EQ(s.ismErrorKind, 4);
  // The details of the last failure go together with the errors, while the queue lengths, the OKP
  // address and the ISM kind stay.
  EXPECT_EQ(s.lastFailure, rc::Ok);
  EXPECT_EQ(s.failedCommand, 0);
  EXPECT_EQ(s.failedStatus, 0);
  EXPECT_TRUE(s.driveLost) << "the line's state is no error to clear";
  EXPECT_EQ(shared.sticky().packetError, 3) << "the sticky copy is cleared on its own";
  shared.clearStickyErrors();
  EXPECT_EQ(shared.sticky().packetError, 0);
  EXPECT_EQ(shared.sticky().lastError, rc::Ok);
}

TEST(ServerStatus, ReadersAndWritersOnSeveralThreadsSeeWholeRecords) {
  SharedServerStatus shared;
  SharedDriverConfig config;
  std::thread writer([&] {
    for (std::uint32_t i = 1; i <= 20000; ++i) {
      // All three fields come from the same i, so a reader that sees a half-written record finds
      // them disagreeing: i = 250 must come with a message of 50 characters.
      shared.update([i](ServerStatus& s) {
        s.ofdQueue = i;
        s.notificationQueue = i;
        s.message = std::string(i % 100, 'x');
      });
      config.update([i](DriverConfig& c) {
        // The largest i, 20000, fits into 16 bits, so the cast loses nothing.
        c.pollPeriod = static_cast<std::uint16_t>(i);
        c.errorPause = static_cast<std::uint16_t>(i);
      });
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const ServerStatus s = shared.read();
    ASSERT_EQ(s.ofdQueue, s.notificationQueue);
    // Also holds before the first write, when the queue is 0 and the message is empty.
    ASSERT_EQ(s.message.size(), s.ofdQueue % 100);
    const DriverConfig c = config.copy();
    ASSERT_EQ(c.pollPeriod, c.errorPause);
  }
  writer.join();
}

TEST(ServerStatus, ReceiptErrorTexts) {
  EXPECT_EQ(receiptErrorText(1), "Неверный фискальный признак"_cpv);
  EXPECT_EQ(receiptErrorText(5), "Неверный CRC"_cpv);
  EXPECT_EQ(receiptErrorText(7), "Неверная длина ответа"_cpv);
  // 0 and 8 lie just outside the known codes 1 to 7 and share one fallback text.
  EXPECT_EQ(receiptErrorText(0), "Неизвесная ошибка"_cpv);
  EXPECT_EQ(receiptErrorText(8), "Неизвесная ошибка"_cpv);
  EXPECT_EQ(receiptErrorText(9), "Неизвесная ошибка"_cpv);
}

TEST(ServerStatus, IsmErrorKindLabels) {
  EXPECT_EQ(ismErrorKindText(1), "НЕКОРРЕКТНЫЙ ЗАПРОС"_cpv);
  EXPECT_EQ(ismErrorKindText(2), "ПОЛУЧЕН ОТВЕТ О НЕКОРРЕКТНОМ КМ"_cpv);
  EXPECT_EQ(ismErrorKindText(3), "НЕКОРРЕКТНОЕ УВЕДОМЛЕНИЕ"_cpv);
  EXPECT_EQ(ismErrorKindText(4), "ПОЛУЧЕНА КВИТАНЦИЯ О НЕКОРРЕКТНОМ КМ"_cpv);
  // Unlike the receipt errors, a kind outside 1 to 4 gives an empty text instead of a fallback.
  EXPECT_TRUE(ismErrorKindText(0).empty());
  EXPECT_TRUE(ismErrorKindText(5).empty());
}

TEST(OkpAddressText, HostAndPortAfterTheSixCharactersOrNothing) {
  // The first six characters are skipped whatever they are; then comes the host up to a colon, and
  // the rest must be a port from 1 to 65535. In "tcp:/okp" the colon is among the skipped six and
  // "kp" is left, so there is no port to find.
  struct Row {
    const char* name;
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  const Row rows[] = {
      {"usual", "tcp://okp.example.ru:26101", true, "okp.example.ru", 26101},
      {"IP address", "xxxxxx10.0.0.1:1", true, "10.0.0.1", 1},
      {"highest port", "tcp://h:65535", true, "h", 65535},
      {"empty", "", false, "", 0},
      {"six characters", "tcp://", false, "", 0},
      {"no colon", "tcp://okp.example.ru", false, "", 0},
      {"colon among the skipped six", "tcp:/okp", false, "", 0},
      {"no host", "tcp://:26101", false, "", 0},
      {"no port", "tcp://h:", false, "", 0},
      {"port 0", "tcp://h:0", false, "", 0},
      {"port 65536", "tcp://h:65536", false, "", 0},
      {"port with text", "tcp://h:80/keys", false, "", 0},
      {"negative port", "tcp://h:-1", false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Start values that must survive a failed parse: neither output may change unless both parts
    // are good.
    std::string host = "unchanged";
    std::uint16_t port = 7;
    EXPECT_EQ(parseOkpAddress(row.text, host, port), row.ok);
    EXPECT_EQ(host, row.ok ? row.host : "unchanged");
    EXPECT_EQ(port, row.ok ? row.port : 7);
  }
}

}  // namespace
}  // namespace fnstand

namespace fnstand {
namespace {

// Whatever the thread's commands record inside its turn, both slots read as before afterwards.
TEST(ThreadDriveTurn, PutsBackBothSlotsOfTheOperatorsStatus) {
  // Two different records, so that a slot left with the thread's own result cannot pass for the
  // operator's.
  const FnStatusRecord failure{0x02, 0}, other{0x0C, 1031};
  struct Row {
    const char* name;
    bool recordFailure;  // the operator's command failed ...
    bool clearCurrent;   // ... then the current slot was cleared
    bool clearFailure;   // ... or the failure slot was
  };
  const Row rows[] = {{"nothing recorded", false, false, false},
                      {"a failure in both slots", true, false, false},
                      {"current cleared", true, true, false},
                      {"failure cleared", true, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StringOut log;
    DriveLink link(log);
    FnLastStatus& status = link.lastStatus();
    // A failure fills both slots; clearing one of them afterwards gives the rows where the two
    // differ.
    if (row.recordFailure) status.record(failure);
    if (row.clearCurrent) status.clear(StatusSlot::Current);
    if (row.clearFailure) status.clear(StatusSlot::LastFailure);
    const FnStatusRecord current = status.get(StatusSlot::Current);
    const FnStatusRecord last = status.get(StatusSlot::LastFailure);
    // The thread's own result is tried once as an empty record and once as a failure, as both
    // could overwrite what the operator left.
    for (const FnStatusRecord& own : {FnStatusRecord{}, other}) {
      exchange_detail::ThreadDriveTurn turn(link);
      status.record(own);
      // The thread reads its own result while the turn still holds the drive, before the slots are
      // put back.
      EXPECT_EQ(turn.own(), own);
      turn.unlock();
      EXPECT_EQ(status.get(StatusSlot::Current), current);
      EXPECT_EQ(status.get(StatusSlot::LastFailure), last);
      // Locked again and left by the destructor.
      turn.lock();
      // Recorded after the second lock and not followed by an unlock, so putting the slots back is
      // left to the destructor; the checks after the loop cover that path.
      status.record(other);
    }
    EXPECT_EQ(status.get(StatusSlot::Current), current);
    EXPECT_EQ(status.get(StatusSlot::LastFailure), last);
    EXPECT_TRUE(link.mutex().try_lock()) << "the turn gave the drive mutex back";
    // The probe above took the mutex itself, so it is given back before the link is destroyed.
    link.mutex().unlock();
  }
}

}  // namespace
}  // namespace fnstand

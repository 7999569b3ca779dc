// What the window tests with the OFD test server on loopback share: the window's settings that
// make it the OFD, the drive's count of unsent documents, the numbers the server was sent, and
// the registration of fnsim's drive on a serial line of its own before the window opens it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/drive_support.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "link/serial_link.h"
#include "sim/servers/servers.h"
#include "support/server_records.h"

namespace fnstand::testing {

using WindowSettings = std::vector<std::pair<std::string, std::string>>;

// 127.0.0.1:`port` as the OFD. The thread looks for new messages every second (no pause set);
// the tests wait for the queue to empty, never for a time. `forward` is "Подключить ОФД".
inline WindowSettings loopbackOfdSettings(std::uint16_t port, bool forward = true) {
  return {{"CSpinEditTimerFM", "0"},
          {"EditURL", ""},
          {"EditIP1", "127"},
          {"EditIP2", "0"},
          {"EditIP3", "0"},
          {"EditIP4", "1"},
          {"EditPort", std::to_string(port)},
          {"CheckBoxConnectOFD", forward ? "1" : "0"}};
}

// The drive's unsent documents; 0xFFFFFFFF when it does not say.
inline std::uint32_t unsentCount(DriveLink& link) {
  MsgStatus m;
  return GetMsgStatus(link, m) == rc::Ok ? m.count : 0xFFFFFFFFu;
}

// The document numbers of the messages the OFD test server received.
inline std::set<std::uint32_t> forwardedNumbers(const sim::servers::OfdServer& ofd) {
  std::set<std::uint32_t> numbers;
  for (const auto& p : ofd.received())
    if (p.kind == "ofd message") numbers.insert(p.number);
  return numbers;
}

// Waits until the server listed every document of `expected` (the drive may hold a receipt a
// moment before its packet is listed); then, with `exactly`, checks that it listed no other.
inline ::testing::AssertionResult listedDocuments(const sim::servers::OfdServer& ofd,
                                                  const std::set<std::uint32_t>& expected,
                                                  bool exactly = true) {
  const auto numbers = [](const std::vector<sim::servers::ReceivedPacket>& got) {
    std::set<std::uint32_t> out;
    for (const auto& p : got)
      if (p.kind == "ofd message") out.insert(p.number);
    return out;
  };
  const bool all = listedUntil(ofd, [&](const std::vector<sim::servers::ReceivedPacket>& got) {
    const std::set<std::uint32_t> have = numbers(got);
    for (std::uint32_t fd : expected)
      if (!have.count(fd)) return false;
    return true;
  });
  const std::set<std::uint32_t> have = forwardedNumbers(ofd);
  if (all && (!exactly || have == expected)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the OFD listed";
  for (std::uint32_t fd : have) failure << ' ' << fd;
  failure << "; expected";
  for (std::uint32_t fd : expected) failure << ' ' << fd;
  return failure;
}

// fnsim's drive at `port` registered at format 1.2 at 00:00 today, over a line closed again.
inline void registerOverSerial(const std::string& port) {
  SerialLinkConfig serial;
  serial.port = port;
  serial.scan.extraPaths = {port};
  Output out;
  DriveLink line(out.log(), real_clock());
  line.setLink(makeFnLink(TransportKind::Serial, out.log(), real_clock(), serial));
  ASSERT_EQ(line.open(), rc::Ok);
  DocumentSign sign;
  DocumentContext doc{line, out.log()};
  ASSERT_EQ(RegisterFiscalA2(
                doc, 0, 4, registration_end(today_at(0, 0)),
                [](TlvWriter& w) { return registration_tlv(w, 4); }, sign),
            rc::Ok);
  line.close();
}

}  // namespace fnstand::testing

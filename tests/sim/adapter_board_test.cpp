// The virtual adapter board's side of the packet protocol, with packets built here (bit-wise CRC,
// not the board's table): the information, command 4, the drive's frames assembled from packets
// and answered in packets, the EEPROM, the printer, and what it drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "sim/adapter_board.h"
#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// Sized once: g++ 12 at -O2 warns falsely about inserting into a short initializer vector.
Bytes packet(std::uint8_t channel, std::uint8_t sequence, const Bytes& data) {
  Bytes p(6 + data.size() + 2);
  p[0] = p[1] = 0x0F;
  p[2] = channel;
  p[3] = sequence;
  p[4] = static_cast<std::uint8_t>(data.size());
  p[5] = static_cast<std::uint8_t>(data.size() >> 8);
  std::copy(data.begin(), data.end(), p.begin() + 6);
  const std::uint16_t crc = bit_crc16(p.data() + 2, 4 + data.size());
  p[6 + data.size()] = static_cast<std::uint8_t>(crc);
  p[7 + data.size()] = static_cast<std::uint8_t>(crc >> 8);
  return p;
}

struct Board {
  explicit Board(AdapterConfig config = {})
      : board(
            config,
            [this](std::span<const std::uint8_t> f, std::uint32_t) {
              requests.emplace_back(f.begin(), f.end());
              AdapterBoard::DriveAnswer a;
              if (!silent) a.bytes = frame(0x00, Bytes(70, 0x5A));
              return a;
            },
            [this](std::span<const std::uint8_t> b) { printed.insert(printed.end(), b.begin(), b.end()); }) {}

  // Everything the board sends for `bytes`, joined.
  Bytes feed(const Bytes& bytes) {
    Bytes out;
    for (const auto& o : board.feed(bytes, now)) out.insert(out.end(), o.bytes.begin(), o.bytes.end());
    return out;
  }

  std::vector<Bytes> requests;
  Bytes printed;
  bool silent = false;
  std::uint32_t now = 0;
  AdapterBoard board;
};

TEST(AdapterBoard, InformationAndCommand4) {
  AdapterConfig config;
  config.packet_size = 8;  // the board's own answers stay whole all the same
  Board b(config);
  const Bytes info = b.feed(packet(0, 0x21, {0x01, 0x00}));
  const std::string date = "Mar 12 2024";
  const Bytes expected =
      cat({{0x00, 0x00, 0x01, 0x4D, 0x04, 0x01}, Bytes(date.begin(), date.end()), {8, 0, 0, 0, 0xFF, 0x07}});
  EXPECT_EQ(info, packet(0, 0x21, expected));

  EXPECT_EQ(b.feed(packet(0, 0x22, {0x04, 0x00, 0x80, 0x25, 0x00, 0x00, 0x00, 0x01})),
            packet(0, 0x22, {0x00, 0x00}));
  EXPECT_EQ(b.board.printer_speed(), 9600u);
  // A command the board does not know: status 3 with its error code.
  EXPECT_EQ(b.feed(packet(0, 0x23, {0x09, 0x00})), packet(0, 0x23, {0x03, 0x00, 0x01, 0x00}));
}

TEST(AdapterBoard, DriveFramesInPacketsBothWays) {
  AdapterConfig config;
  config.packet_size = 64;
  Board b(config);
  const Bytes request = frame(0x07, Bytes(64, 0x11));  // 70 bytes
  // Nothing goes out until the frame is whole, and the answer carries the last packet's number.
  EXPECT_TRUE(b.feed(packet(1, 1, Bytes(request.begin(), request.begin() + 64))).empty());
  const Bytes answer = b.feed(packet(1, 2, Bytes(request.begin() + 64, request.end())));
  ASSERT_EQ(b.requests.size(), 1u);
  EXPECT_EQ(b.requests[0], request);
  const Bytes drive = frame(0x00, Bytes(70, 0x5A));  // 76 bytes: 64 and 12
  EXPECT_EQ(answer, cat({packet(1, 2, Bytes(drive.begin(), drive.begin() + 64)),
                         packet(1, 2, Bytes(drive.begin() + 64, drive.end()))}));

  // A packet split anywhere on the line, and noise before a marker, change nothing.
  const Bytes whole = packet(1, 3, frame(0x30));
  Bytes out = b.feed({0x55, 0x0F, 0xAA});
  out = cat({out, b.feed(Bytes(whole.begin(), whole.begin() + 5))});
  out = cat({out, b.feed(Bytes(whole.begin() + 5, whole.end()))});
  EXPECT_EQ(b.requests.size(), 2u);
  EXPECT_EQ(out.size(), 2 * 8 + drive.size());

  // A silent drive: status 2.
  b.silent = true;
  EXPECT_EQ(b.feed(packet(1, 4, frame(0x30))), packet(0, 4, {0x02, 0x00}));
}

TEST(AdapterBoard, DropsBadPackets) {
  Board b;
  Bytes bad = packet(1, 1, frame(0x30));
  bad[7] ^= 0x01;
  EXPECT_TRUE(b.feed(bad).empty());
  EXPECT_TRUE(b.feed(cat({{0x0F, 0x0F, 0x01, 0x02, 0x01, 0x08}, Bytes(10, 0)})).empty()) << "length 2049";
  const std::vector<std::string> notes = b.board.take_notes();
  ASSERT_GE(notes.size(), 2u);
  EXPECT_NE(notes[0].find("bad CRC"), std::string::npos);
  EXPECT_TRUE(b.requests.empty());
  // The board finds its feet at the next good packet.
  EXPECT_FALSE(b.feed(packet(1, 3, frame(0x30))).empty());
  EXPECT_EQ(b.requests.size(), 1u);

  // A packet left half-way is forgotten after a second of silence.
  const Bytes half = packet(1, 4, frame(0x30));
  EXPECT_TRUE(b.feed(Bytes(half.begin(), half.begin() + 4)).empty());
  b.now += 1500;
  EXPECT_FALSE(b.feed(packet(1, 5, frame(0x30))).empty());
  EXPECT_EQ(b.requests.size(), 2u);
}

TEST(AdapterBoard, EepromAndPrinter) {
  AdapterConfig config;
  config.eeprom_start = 16;
  config.eeprom_end = 31;
  Board b(config);
  EXPECT_TRUE(b.feed(packet(2, 1, {0x14, 0x00, 0xA1, 0xA2})).empty());
  EXPECT_EQ(b.board.eeprom()[4], 0xA1);
  EXPECT_EQ(b.board.eeprom()[5], 0xA2);
  EXPECT_TRUE(b.feed(packet(2, 2, {0x1F, 0x00, 0x01, 0x02})).empty());  // past the end: ignored
  EXPECT_TRUE(b.feed(packet(2, 3, {0x0F, 0x00, 0x01})).empty());        // before the start
  EXPECT_EQ(b.board.eeprom(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xA1, 0xA2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF}));

  // An image kept from an earlier run is taken only at the EEPROM's size; every change is handed
  // on whole.
  EXPECT_FALSE(b.board.load_eeprom(Bytes(15, 0)));
  EXPECT_EQ(b.board.eeprom()[4], 0xA1);
  ASSERT_TRUE(b.board.load_eeprom(Bytes(16, 0x00)));
  Bytes kept;
  b.board.set_eeprom_sink([&](const std::vector<std::uint8_t>& image) { kept = image; });
  EXPECT_TRUE(b.feed(packet(2, 6, {0x10, 0x00, 0x7E})).empty());
  EXPECT_EQ(kept, cat({{0x7E}, Bytes(15, 0x00)}));

  EXPECT_TRUE(b.feed(cat({packet(3, 4, {0x1B, 0x40}), packet(3, 5, {0x0F, 0x0F, 0x0A})})).empty());
  EXPECT_EQ(b.printed, (Bytes{0x1B, 0x40, 0x0F, 0x0F, 0x0A}));
}

TEST(AdapterBoard, InjectedFaults) {
  struct Case {
    const char* name;
    std::uint32_t AdapterFaults::*fault;
    Bytes expected;  // the answer to a 30h request in packet 7
  };
  const Bytes drive = frame(0x00, Bytes(70, 0x5A));
  Bytes badCrc = packet(1, 7, drive);
  badCrc[badCrc.size() - 2] ^= 0xFF;
  badCrc[badCrc.size() - 1] ^= 0xFF;
  const Case cases[] = {
      {"wrong sequence", &AdapterFaults::wrong_sequence, packet(1, 8, drive)},
      {"bad CRC", &AdapterFaults::bad_crc, badCrc},
      {"status 2", &AdapterFaults::status2, packet(0, 7, {0x02, 0x00})},
      {"status 3", &AdapterFaults::status3, packet(0, 7, {0x03, 0x00, 0x01, 0x00})},
      {"status 3 with length 2", &AdapterFaults::status3_short, packet(0, 7, {0x03, 0x00})},
      {"noise first", &AdapterFaults::garbage,
       cat({{0x0F, 0x55, 0xAA, 0x00, 0x0F, 0x33}, packet(1, 7, drive)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterConfig config;
    config.faults.*c.fault = 2;
    Board b(config);
    b.feed(packet(0, 6, {0x01, 0x00}));
    EXPECT_EQ(b.feed(packet(1, 7, frame(0x30))), c.expected);
    // A fault that stands for the board's answer keeps the request from the drive.
    const bool boardAnswered = c.fault == &AdapterFaults::status2 || c.fault == &AdapterFaults::status3 ||
                               c.fault == &AdapterFaults::status3_short;
    EXPECT_EQ(b.requests.size(), boardAnswered ? 0u : 1u);
    EXPECT_EQ(b.feed(packet(1, 8, frame(0x30))), packet(1, 8, drive)) << "only that answer";
  }
  AdapterConfig split;
  split.faults.split_at = 3;
  Board b(split);
  const auto outputs = b.board.feed(packet(0, 1, {0x01, 0x00}), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].split_at, 3u);
}

}  // namespace
}  // namespace fnstand::sim

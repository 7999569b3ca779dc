// The adapter board's packet protocol on the utility's side: the link against hand-made answer
// packets (each fault the board or the line can produce), and against the virtual board with a
// small packet data size, so frames travel in several packets both ways.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "base/text_out.h"
#include "frames.h"
#include "link/adapter_link.h"
#include "link/drive_link.h"
#include "link/fn_exchange.h"
#include "sim/adapter_board.h"
#include "sim/inprocess/board_port.h"
#include "support/fake_clock.h"
#include "tlv/crc.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::counting;
using testing::frame;

// Builds one board packet: the marker 0F 0F, channel, sequence, a two-byte length with the low
// byte first, the data, then the CRC. The fixed parts take 8 bytes, so 36 bytes of data make a
// packet of 44. The length field holds at most 65535; a larger size would be cut to its low 16
// bits.
Bytes packet(std::uint8_t channel, std::uint8_t sequence, const Bytes& data) {
  Bytes p = {0x0F,
             0x0F,
             channel,
             sequence,
             static_cast<std::uint8_t>(data.size()),
             static_cast<std::uint8_t>(data.size() >> 8)};
  p.insert(p.end(), data.begin(), data.end());
  // The CRC covers everything from the channel byte to the end of the data. The two marker bytes
  // are left out, and the sum must be taken before its own bytes are appended.
  const std::uint16_t crc = crc16(p.data() + 2, p.size() - 2);
  p.push_back(static_cast<std::uint8_t>(crc));
  p.push_back(static_cast<std::uint8_t>(crc >> 8));
  return p;
}

// The board's answer to the information request. Numbers go low byte first, so 01 4D is device id
// 0x4D01 = 19713 and 04 01 is version 0x0104 = 260, the values the log test expects.
Bytes infoPayload(std::uint16_t packetSize) {
  Bytes b = {0x00, 0x00, 0x01, 0x4D, 0x04, 0x01};  // status 0, device id, version
  const std::string date = "Jan 02 2025";
  b.insert(b.end(), date.begin(), date.end());
  // The packet size comes first, followed by the two eeprom addresses that the log prints as 16
  // and 2063. Their order is part of the layout.
  for (std::uint16_t v : {packetSize, std::uint16_t{16}, std::uint16_t{2063}}) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return b;
}

// A packet after splitting: the marker, length and CRC are gone, and only what a script needs to
// choose its answer remains.
struct Packet {
  std::uint8_t channel;
  std::uint8_t sequence;
  Bytes data;
};

// The line under the link, with a script in place of the board: every packet the link writes is
// split out and handed to the script, whose bytes become the line's input.
class ScriptPort final : public AdapterPort {
 public:
  using Script = std::function<Bytes(const Packet&)>;
  explicit ScriptPort(Script script) : script_(std::move(script)) {}

  int open() override { return 0; }
  // Bytes gather in pending_ until a whole packet is there, so the link may write a packet in
  // pieces or several at once. The script runs inside this call, which means its answer is already
  // waiting when the link starts to read. Neither the marker nor the CRC of the written packet is
  // checked here.
  int write(const std::uint8_t* bytes, std::size_t count) override {
    pending_.insert(pending_.end(), bytes, bytes + count);
    // 8 bytes is the smallest packet, 6 of header and 2 of CRC with no data; below that the length
    // field may not have arrived yet.
    while (pending_.size() >= 8) {
      const std::size_t n = pending_[4] | (pending_[5] << 8);
      if (pending_.size() < 8 + n) break;
      Packet p{pending_[2], pending_[3], Bytes(pending_.begin() + 6, pending_.begin() + 6 + n)};
      // The packet is removed before the script's answer is queued, and bytes of a following
      // packet stay at the front for the next turn of the loop.
      pending_.erase(pending_.begin(), pending_.begin() + 8 + static_cast<std::ptrdiff_t>(n));
      sent.push_back(p);
      const Bytes answer = script_(p);
      input_.insert(input_.end(), answer.begin(), answer.end());
    }
    return 0;
  }
  // All or nothing: if fewer than `count` bytes are left, none is consumed and the failure is
  // TimeOut. The timeout argument is ignored, so silence and a packet cut short fail at once
  // without real waiting.
  int read(std::uint8_t* bytes, std::size_t count, std::uint32_t) override {
    // at_ never passes input_.size(), which keeps this unsigned subtraction from wrapping.
    if (input_.size() - at_ < count) {
      failure_ = {LinkFailure::Kind::TimeOut, 0, 0, "no answer"};
      return -1;
    }
    std::copy(input_.begin() + static_cast<std::ptrdiff_t>(at_),
              input_.begin() + static_cast<std::ptrdiff_t>(at_ + count), bytes);
    at_ += count;
    return 0;
  }
  // Both must be reset together: an old at_ beyond an emptied input_ would make the subtraction in
  // read() wrap and let it copy past the end.
  void discardInput() override {
    input_.clear();
    at_ = 0;
  }
  void close() override {}
  LinkFailure failure() const override { return failure_; }

  // Every packet written, in order. The information request sent by open() is at index 0, so a
  // test's own packets start at index 1.
  std::vector<Packet> sent;

 private:
  Script script_;
  Bytes pending_;
  Bytes input_;
  std::size_t at_ = 0;
  LinkFailure failure_;
};

// An AdapterLink on a script that answers the information request with `packetSize` and hands
// every other packet to `answer`.
struct ScriptedAdapter {
  // The default of 1024 is the largest size the link accepts, which makes the 1025-byte payload in
  // AnswerPackets exactly one byte too long.
  explicit ScriptedAdapter(std::function<Bytes(const Packet&)> answer, std::uint16_t packetSize = 1024) {
    // The script is a copy, but whatever `answer` itself captured by reference must outlive this
    // object.
    auto owned = std::make_unique<ScriptPort>([answer, packetSize](const Packet& p) {
      if (p.channel == 0 && p.data == Bytes{0x01, 0x00})
        return packet(0, p.sequence, infoPayload(packetSize));
      return answer(p);
    });
    // The raw pointers are taken before ownership moves away: the link owns the port and the drive
    // owns the link. They stay valid only while the drive keeps this link.
    port = owned.get();
    auto adapter = std::make_unique<AdapterLink>(log, std::move(owned));
    link = adapter.get();
    drive.setLink(std::move(adapter));
  }
  // The log and the clock are declared before the drive that is built on them, so they are
  // destroyed after it.
  StringOut log;
  testing::FakeClock clock;
  DriveLink drive{log, clock};
  AdapterLink* link = nullptr;
  ScriptPort* port = nullptr;
};

// A drive frame with code 0 and 30 data bytes, 4 + 30 + 2 = 36 bytes in all. FnExchange hands back
// only the 30.
const Bytes kStatusAnswer = frame(0x00, counting(30));

TEST(AdapterLink, OpenLogsTheBoardAndTakesItsPacketSize) {
  // The script's empty answer is never needed here, since the information request is the only
  // packet that open() sends.
  ScriptedAdapter a([](const Packet&) { return Bytes{}; }, 512);
  ASSERT_EQ(a.drive.open(), rc::Ok) << a.log.text();
  EXPECT_EQ(a.link->packetDataSize(), 512u);
  const std::string expected =
      std::string("Adapter connect...\n") + "----------------------------------------\n" +
      "Id устройства:      19713\n"_cp + "Версия адаптера:    260\n"_cp +
      "Дата сборки:        Jan 02 2025\n"_cp + "Размер буфера:      512\n"_cp + "eeprom sta addr:    16\n" +
      "eeprom end addr:    2063\n" + "----------------------------------------\n";
  EXPECT_EQ(a.log.text(), expected);
  ASSERT_EQ(a.port->sent.size(), 1u);
  EXPECT_EQ(a.port->sent[0].channel, 0);
  EXPECT_EQ(a.port->sent[0].sequence, 1);
}

// The board's size bounds every packet received into the link's buffers.
TEST(AdapterLink, RefusesAPacketSizeOutsideTheBuffer) {
  // 0 and 1025 lie just outside the accepted range, and 1 and 1024 below are its inclusive ends.
  for (std::uint16_t size : {std::uint16_t{0}, std::uint16_t{1025}, std::uint16_t{0xFFFF}}) {
    ScriptedAdapter a([](const Packet&) { return Bytes{}; }, size);
    EXPECT_EQ(a.drive.open(), rc::AdapterProtocol) << size;
    EXPECT_NE(a.log.text().find("packet data size"), std::string::npos) << a.log.text();
  }
  for (std::uint16_t size : {std::uint16_t{1}, std::uint16_t{1024}}) {
    ScriptedAdapter a([](const Packet&) { return Bytes{}; }, size);
    EXPECT_EQ(a.drive.open(), rc::Ok) << size;
  }
}

// One row of the table: `expected` is what FnExchange returns, and `kind` is the failure the drive
// then reports, which tells apart faults that share a result code, such as Framing and Crc.
struct AnswerCase {
  const char* name;
  // The board's bytes for the drive request packet `p`.
  std::function<Bytes(const Packet& p)> answer;
  ResultCode expected;
  LinkFailure::Kind kind;
};

TEST(AdapterLink, AnswerPackets) {
  const Bytes& s = kStatusAnswer;
  // The cut at 10 falls inside the frame's data, after its 4-byte header, so neither packet holds
  // a complete frame.
  const Bytes first(s.begin(), s.begin() + 10), rest(s.begin() + 10, s.end());
  // The data imitates a packet header: marker, channel 1, sequence 5, length 0x0F00 = 3840. A
  // receiver that took it for a new packet would wait for bytes that never come.
  Bytes withMarker = frame(0x00, Bytes{0x0F, 0x0F, 0x01, 0x05, 0x00, 0x0F, 0x0F});
  // clang-format off
  const AnswerCase cases[] = {
      {"one packet", [&](const Packet& p) { return packet(1, p.sequence, s); }, rc::Ok, LinkFailure::Kind::None},
      {"on channel 0 with status 0",
       [&](const Packet& p) { Bytes d = {0, 0}; d.insert(d.end(), s.begin(), s.end()); return packet(0, p.sequence, d); },
       rc::Ok, LinkFailure::Kind::None},
      {"two packets", [&](const Packet& p) {
         // Both pieces carry the request's sequence number; the number does not advance within an
         // answer.
         Bytes b = packet(1, p.sequence, first); Bytes c = packet(1, p.sequence, rest);
         b.insert(b.end(), c.begin(), c.end()); return b; }, rc::Ok, LinkFailure::Kind::None},
      {"garbage before the marker", [&](const Packet& p) {
         // Single 0F bytes are mixed into the garbage, each followed by something else, so one 0F
         // must not count as a marker.
         Bytes b = {0x0F, 0x00, 0x55, 0x0F, 0xAA}; Bytes c = packet(1, p.sequence, s);
         b.insert(b.end(), c.begin(), c.end()); return b; }, rc::Ok, LinkFailure::Kind::None},
      {"odd garbage before the marker", [&](const Packet& p) {
         // One stray byte moves the marker to offset 1. Comparing separate pairs would see 33 0F,
         // then 0F 01, and miss it, so the hunt has to advance byte by byte.
         Bytes b = {0x33}; Bytes c = packet(1, p.sequence, s);
         b.insert(b.end(), c.begin(), c.end()); return b; }, rc::Ok, LinkFailure::Kind::None},
      {"an empty packet first", [&](const Packet& p) {
         Bytes b = packet(1, p.sequence, {}); Bytes c = packet(1, p.sequence, s);
         b.insert(b.end(), c.begin(), c.end()); return b; }, rc::Ok, LinkFailure::Kind::None},
      {"empty packets without end", [&](const Packet& p) {
         // A link that skipped empty packets without limit would use up all twenty and end in
         // TimeOut. Framing shows that it gives up by itself.
         Bytes b; for (int i = 0; i < 20; ++i) { Bytes e = packet(1, p.sequence, {}); b.insert(b.end(), e.begin(), e.end()); }
         return b; }, rc::AdapterProtocol, LinkFailure::Kind::Framing},
      {"wrong sequence, right CRC",
       [&](const Packet& p) { return packet(1, static_cast<std::uint8_t>(p.sequence + 1), s); },
       rc::AdapterProtocol, LinkFailure::Kind::Framing},
      {"foreign channel", [&](const Packet& p) { return packet(3, p.sequence, s); },
       rc::AdapterProtocol, LinkFailure::Kind::Framing},
      {"bad CRC", [&](const Packet& p) { Bytes b = packet(1, p.sequence, s); b.back() ^= 0x01; return b; },
       rc::AdapterProtocol, LinkFailure::Kind::Crc},
      {"status 2", [&](const Packet& p) { return packet(0, p.sequence, {2, 0}); },
       rc::AdapterNoAnswer, LinkFailure::Kind::DeviceStatus},
      {"status 3 with its error code", [&](const Packet& p) { return packet(0, p.sequence, {3, 0, 0x34, 0x12}); },
       rc::AdapterError, LinkFailure::Kind::DeviceStatus},
      {"status 3 with length 2", [&](const Packet& p) { return packet(0, p.sequence, {3, 0}); },
       rc::AdapterProtocol, LinkFailure::Kind::Framing},
      {"channel 0 without a status word", [&](const Packet& p) { return packet(0, p.sequence, {0}); },
       rc::AdapterProtocol, LinkFailure::Kind::Framing},
      {"payload beyond the packet size", [&](const Packet& p) { return packet(1, p.sequence, counting(1025)); },
       rc::AdapterProtocol, LinkFailure::Kind::Framing},
      {"noise without a marker", [&](const Packet&) { return Bytes(AdapterLink::kMarkerSearchLimit + 2, 0x0F ^ 0xFF); },
       rc::AdapterProtocol, LinkFailure::Kind::Framing},
      {"silence", [&](const Packet&) { return Bytes{}; }, rc::AdapterNoDrive, LinkFailure::Kind::TimeOut},
      {"a packet cut short", [&](const Packet& p) { Bytes b = packet(1, p.sequence, s); b.resize(b.size() - 3); return b; },
       rc::AdapterNoDrive, LinkFailure::Kind::TimeOut},
  };
  // clang-format on
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh adapter, so no sequence number or leftover input passes between rows.
    // Only packets on channel 1, the drive's, reach the row's script.
    ScriptedAdapter a([&](const Packet& p) { return p.channel == 1 ? c.answer(p) : Bytes{}; });
    ASSERT_EQ(a.drive.open(), rc::Ok) << a.log.text();
    std::uint8_t answer[64] = {};
    EXPECT_EQ(FnExchange(a.drive, 0x30, nullptr, 0, answer, sizeof answer), c.expected) << a.log.text();
    EXPECT_EQ(a.drive.failure().kind, c.kind) << describeLinkFailure(a.drive.failure());
    if (c.expected == rc::Ok) {
      EXPECT_EQ(Bytes(answer, answer + 30), counting(30));
    }
    if (c.expected == rc::AdapterError) {
      // The error code follows the status word low byte first: 34 12 reads as 0x1234.
      EXPECT_EQ(a.link->lastAdapterError(), 0x1234);
    }
  }
  // A marker pair inside the data is data: the receiver hunts only where a packet starts.
  ScriptedAdapter a([&](const Packet& p) { return packet(1, p.sequence, withMarker); });
  ASSERT_EQ(a.drive.open(), rc::Ok);
  std::uint8_t answer[16] = {};
  std::size_t n = 0;
  EXPECT_EQ(FnExchange(a.drive, 0x30, nullptr, 0, answer, sizeof answer, n), rc::Ok) << a.log.text();
  EXPECT_EQ(Bytes(answer, answer + n), (Bytes{0x0F, 0x0F, 0x01, 0x05, 0x00, 0x0F, 0x0F}));
}

// After a bad packet the next exchange starts clean: the rest of the broken answer is dropped
// before the request goes out and the packet state begins anew.
TEST(AdapterLink, RecoversAfterABadPacket) {
  int requests = 0;
  ScriptedAdapter a([&](const Packet& p) {
    if (p.channel != 1) return Bytes{};
    Bytes b = packet(1, p.sequence, kStatusAnswer);
    // Offset 8 is the third data byte, behind the 6-byte packet header. The length stays intact,
    // so the fault shows up in the CRC and not in the framing.
    if (++requests == 1) b[8] ^= 0x40;  // a data byte changed: the CRC no longer matches
    return b;
  });
  ASSERT_EQ(a.drive.open(), rc::Ok);
  std::uint8_t answer[64];
  EXPECT_EQ(FnExchange(a.drive, 0x30, nullptr, 0, answer, sizeof answer), rc::AdapterProtocol);
  EXPECT_EQ(FnExchange(a.drive, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok) << a.log.text();
}

TEST(AdapterLink, RequestFramesTravelInPacketsOfTheBoardsSize) {
  // The first piece, 64 bytes, gets no answer, so the exchange succeeds only if the link sends
  // both pieces before it reads.
  ScriptedAdapter a(
      [](const Packet& p) {
        // The answer comes after the frame's last piece, with that packet's number.
        if (p.channel == 1 && p.data.size() == 6) return packet(1, p.sequence, frame(0x00, {}));
        return Bytes{};
      },
      64);
  ASSERT_EQ(a.drive.open(), rc::Ok);
  const Bytes data = counting(64);  // a frame of 4 + 64 + 2 = 70 bytes
  std::uint8_t answer[8];
  ASSERT_EQ(FnExchange(a.drive, 0x07, data.data(), data.size(), answer, sizeof answer), rc::Ok)
      << a.log.text();
  ASSERT_EQ(a.port->sent.size(), 3u);
  EXPECT_EQ(a.port->sent[1].data.size(), 64u);
  EXPECT_EQ(a.port->sent[2].data.size(), 6u);
  Bytes joined = a.port->sent[1].data;
  joined.insert(joined.end(), a.port->sent[2].data.begin(), a.port->sent[2].data.end());
  EXPECT_EQ(joined, frame(0x07, data));
  EXPECT_EQ(a.port->sent[1].channel, 1);
  // open() used sequence 1, and each packet sent takes the next number, whether or not it begins a
  // frame.
  EXPECT_EQ(a.port->sent[1].sequence, 2);
  EXPECT_EQ(a.port->sent[2].sequence, 3);
}

// A frame whose write failed half-way leaves nothing that the next frame would carry along.
TEST(AdapterLink, AFrameCutOffIsNotSentWithTheNext) {
  ScriptedAdapter a(
      [](const Packet& p) { return p.channel == 1 ? packet(1, p.sequence, kStatusAnswer) : Bytes{}; });
  ASSERT_EQ(a.drive.open(), rc::Ok);
  const std::uint8_t header[4] = {0x04, 0x05, 0x00, 0x07};
  // The false argument says that the frame is not finished, so these four bytes may still be held
  // for more. If they survived, the next packet would begin with them and the comparison of its
  // data below would fail.
  ASSERT_EQ(a.drive.write(header, sizeof header, false), rc::Ok);  // the rest never follows
  std::uint8_t answer[64];
  ASSERT_EQ(FnExchange(a.drive, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok);
  EXPECT_EQ(a.port->sent.back().data, frame(0x30, {}));
}

// With 8-byte packets the command just fits into one, while the printer text has to be split.
TEST(AdapterLink, Command4AndThePrinterStream) {
  int answers = 0;
  ScriptedAdapter a(
      [&](const Packet& p) {
        if (p.channel != 0) return Bytes{};
        // Counts only the answers to adapterCommand4, because the information request is answered
        // before this script is asked. The replies are status 0, status 2, and status 0 with one
        // byte too many.
        ++answers;
        return packet(0, p.sequence,
                      answers == 1   ? Bytes{0, 0}
                      : answers == 2 ? Bytes{2, 0}
                                     : Bytes{0, 0, 1});
      },
      8);
  ASSERT_EQ(a.drive.open(), rc::Ok);
  EXPECT_EQ(a.link->adapterCommand4(115200, 0, 1), rc::Ok);
  // The command word 4 is followed by the rate in four bytes, low first: 115200 = 0x0001C200 gives
  // 00 C2 01 00. The last two bytes are the other two arguments.
  EXPECT_EQ(a.port->sent.back().data, (Bytes{0x04, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x01}));
  EXPECT_EQ(a.link->adapterCommand4(9600, 0, 1), rc::Ok) << "status 2 counts as success";
  EXPECT_EQ(a.link->adapterCommand4(9600, 0, 1), rc::AdapterProtocol) << "an answer with payload";

  const Bytes text = counting(20, 0x30);
  // The script sends nothing back on this channel, yet the call returns Ok: the stream is written
  // without waiting for an answer.
  ASSERT_EQ(a.link->writeStream(AdapterChannel::Printer, text.data(), text.size(), true), rc::Ok);
  const std::size_t n = a.port->sent.size();
  ASSERT_GE(n, 3u);
  // 20 bytes in packets of 8 go out as 8, 8 and 4, the last three packets sent.
  EXPECT_EQ(a.port->sent[n - 3].channel, 3);
  EXPECT_EQ(a.port->sent[n - 3].data.size(), 8u);
  EXPECT_EQ(a.port->sent[n - 1].data.size(), 4u);
}

// The port would accept the write and fail the read with TimeOut, so AdapterNotConnected and
// Misuse come from the link's own check that open() was called.
TEST(AdapterLink, NotOpen) {
  auto port = std::make_unique<ScriptPort>([](const Packet&) { return Bytes{}; });
  StringOut log;
  AdapterLink link(log, std::move(port));
  std::uint8_t b[4] = {};
  EXPECT_EQ(link.write(b, 4, true), rc::AdapterNotConnected);
  EXPECT_EQ(link.read(b, 4, true), rc::AdapterNotConnected);
  EXPECT_EQ(link.failure().kind, LinkFailure::Kind::Misuse);
}

// The virtual board in front of a scripted drive, with 64-byte packets: a 70-byte answer frame
// arrives as packets of 64 and 6 and reads back whole.
TEST(AdapterLink, VirtualBoardSplitsLongAnswers) {
  sim::AdapterConfig config;
  config.packet_size = 64;
  const Bytes longAnswer = frame(0x00, counting(64));
  std::vector<Bytes> requests;
  // The callback stands for the drive behind the board. It sees bare frames without packet
  // headers, and the board answers the information request itself, which is why one exchange
  // leaves exactly one entry in `requests`.
  sim::AdapterBoard board(config, [&](std::span<const std::uint8_t> f, std::uint32_t) {
    // The span only views the frame, so the bytes are copied for the checks after the exchange.
    requests.emplace_back(f.begin(), f.end());
    return sim::AdapterBoard::DriveAnswer{longAnswer, 0};
  });
  StringOut log;
  testing::FakeClock clock;
  DriveLink drive(log, clock);
  auto owned = std::make_unique<AdapterLink>(log, std::make_unique<sim::BoardPort>(board, clock));
  drive.setLink(std::move(owned));
  ASSERT_EQ(drive.open(), rc::Ok) << log.text();
  std::uint8_t answer[128];
  std::size_t n = 0;
  ASSERT_EQ(FnExchange(drive, 0x30, nullptr, 0, answer, sizeof answer, n), rc::Ok) << log.text();
  EXPECT_EQ(Bytes(answer, answer + n), counting(64));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], frame(0x30, {}));
}

}  // namespace
}  // namespace fnstand

// Frame captures read back: every frame the link sent and every answer it read, in order, with
// direction, transport kind and the clock's time; masked request bytes are not in the file.
#include "output/capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "commands/fnsim_process.h"
#include "frames.h"
#include "link/fn_exchange.h"
#include "link/memory_link.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using testing::Bytes;
using testing::frame;
using testing::hex;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<CaptureRecord> readBack(const std::string& path) {
  const std::string bytes = readFile(path);
  std::vector<CaptureRecord> records;
  std::string error;
  EXPECT_EQ(readCapture(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), records, error),
            rc::Ok)
      << error;
  return records;
}

TEST(FrameCapture, EveryFrameBothWaysAsSentAndReceived) {
  testing::TempDir dir("frame-capture");
  testing::FakeClock clock(0, 1700000000);
  StringOut log;
  DriveLink drive(log, clock);
  auto owned = std::make_unique<MemoryLink>();
  MemoryLink* mem = owned.get();
  drive.setLink(std::move(owned), TransportKind::I2c);
  std::unique_ptr<FrameCapture> capture;
  std::string error;
  ASSERT_EQ(FrameCapture::create(dir.file("c.pcapng"), clock, capture, error), rc::Ok) << error;
  drive.capture().set(std::move(capture));

  const Bytes ok = frame(0x00, {0xAA, 0xBB});
  const Bytes refused = frame(0x12, {0x01, 0x02});
  Bytes badCrc = frame(0x00, {0x10});
  badCrc.back() ^= 0xFF;
  // The drive stops after one data byte: the read of the data fails whole, so the header is
  // what came.
  const Bytes cut = {0x04, 0x05, 0x00, 0x00, 0x01};
  std::uint8_t answer[64];
  mem->queueAnswer(ok);
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok);
  clock.advance(1500);
  mem->queueAnswer(refused);
  const Bytes secret = {0x31, 0x32, 0x33, 0x34, 0x07};
  drive.setMaskedRequestBytes(4);
  EXPECT_EQ(FnExchange(drive, 0x52, secret.data(), secret.size(), answer, sizeof answer), rc::DriveError);
  drive.setMaskedRequestBytes(0);
  clock.advance(2);
  mem->queueAnswer(badCrc);
  EXPECT_EQ(FnExchange(drive, 0x31, nullptr, 0, answer, sizeof answer), rc::FrameCrc);
  mem->queueAnswer(cut);
  EXPECT_EQ(FnExchange(drive, 0x32, nullptr, 0, answer, sizeof answer), rc::LinkFailed);
  drive.capture().set(nullptr);
  mem->queueAnswer(ok);
  EXPECT_EQ(FnExchange(drive, 0x30, nullptr, 0, answer, sizeof answer), rc::Ok);  // after the capture

  const std::vector<CaptureRecord> records = readBack(dir.file("c.pcapng"));
  ASSERT_EQ(records.size(), 8u);
  ASSERT_GE(mem->frames().size(), 4u);
  Bytes maskedRequest = mem->frames()[1];
  std::fill(maskedRequest.begin() + 4, maskedRequest.begin() + 8, 0);
  const Bytes expected[] = {mem->frames()[0], ok,     maskedRequest,    refused,
                            mem->frames()[2], badCrc, mem->frames()[3], Bytes(cut.begin(), cut.begin() + 4)};
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const CaptureRecord& r = records[i];
    EXPECT_EQ(r.linkType, kCaptureLinkDrive);
    EXPECT_EQ(r.direction, i % 2 == 0 ? CaptureDirection::Out : CaptureDirection::In);
    EXPECT_EQ(r.transportKind, 1);
    EXPECT_EQ(hex(r.bytes), hex(expected[i]));
    if (r.direction == CaptureDirection::In) {
      EXPECT_EQ(r.capacity, sizeof answer);
    }
  }
  EXPECT_EQ(records[2].maskedBytes, 4u);
  EXPECT_EQ(records[0].micros, 1700000000000000u);
  EXPECT_EQ(records[2].micros, 1700000001500000u);
  // The failure pause after the CRC error moved the clock on by hand, not by a wall clock.
  EXPECT_GT(records[6].micros, records[5].micros);
}

TEST(FrameCapture, ServerPiecesKeepTheirPeer) {
  testing::TempDir dir("frame-capture-servers");
  testing::FakeClock clock;
  std::unique_ptr<FrameCapture> capture;
  std::string error;
  ASSERT_EQ(FrameCapture::create(dir.file("s.pcapng"), clock, capture, error), rc::Ok);
  const Bytes header = testing::counting(30, 0x2A);
  const Bytes empty;
  capture->serverPiece(CaptureDirection::Out, "127.0.0.1:7777", header.data(), header.size());
  capture->serverPiece(CaptureDirection::In, "ofd.example:21101", header.data(), 3);
  capture->serverPiece(CaptureDirection::In, "", empty.data(), 0);
  capture.reset();
  const std::vector<CaptureRecord> records = readBack(dir.file("s.pcapng"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].linkType, kCaptureLinkServer);
  EXPECT_EQ(records[0].peer, "127.0.0.1:7777");
  EXPECT_EQ(hex(records[0].bytes), hex(header));
  EXPECT_EQ(records[1].peer, "ofd.example:21101");
  EXPECT_EQ(records[1].direction, CaptureDirection::In);
  EXPECT_EQ(hex(records[1].bytes), hex(Bytes(header.begin(), header.begin() + 3)));
  EXPECT_TRUE(records[2].bytes.empty());
}

// A capture never replaces a file, and a damaged one is refused with where and why.
TEST(FrameCapture, ExistingFilesAndDamagedCaptures) {
  testing::TempDir dir("frame-capture-bad");
  testing::FakeClock clock;
  const std::string path = dir.file("kept");
  std::ofstream(path) << "keep me";
  std::unique_ptr<FrameCapture> capture;
  std::string error;
  EXPECT_EQ(FrameCapture::create(path, clock, capture, error), rc::FileIo);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(readFile(path), "keep me");
  EXPECT_EQ(FrameCapture::create(dir.file("none/c.pcapng"), clock, capture, error), rc::FileIo);

  ASSERT_EQ(FrameCapture::create(dir.file("good.pcapng"), clock, capture, error), rc::Ok);
  const Bytes f = frame(0x30, {});
  capture->driveFrame(CaptureDirection::Out, 0, f.data(), f.size());
  capture.reset();
  const std::string good = readFile(dir.file("good.pcapng"));
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string otherOrder = good;
  std::swap(otherOrder[8], otherOrder[11]);
  // The packet block is the last one; its length closes the file.
  const std::size_t packet = good.size() - static_cast<std::uint8_t>(good[good.size() - 4]);
  ASSERT_EQ(good[packet], '\x06');
  std::string longBlock = good;
  longBlock[packet + 5] = '\x7f';  // the packet block's length runs past the end
  std::string noInterface = good;
  noInterface[packet + 8] = 5;
  const Case cases[] = {
      {"empty", ""},
      {"text", "MsgSend mst 4 len 1 cmd 30"},
      {"cut in the packet", good.substr(0, good.size() - 6)},
      {"other byte order", otherOrder},
      {"block length", longBlock},
      {"undescribed interface", noInterface},
      // A whole record first: a refused file gives none of its records, not the ones before the fault.
      {"a record, then one cut short", good + good.substr(packet, good.size() - packet - 6)},
  };
  for (const Case& c : cases) {
    std::vector<CaptureRecord> records;
    EXPECT_EQ(
        readCapture(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), records, error),
        rc::FileFormat)
        << c.name;
    EXPECT_TRUE(records.empty()) << c.name;
  }
}

}  // namespace
}  // namespace fnstand

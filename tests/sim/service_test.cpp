// The drive's error history (35h) and the debug firmware's service commands (60h, F0h).
#include <gtest/gtest.h>

#include <functional>

#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// Reads n little-endian bytes of b starting at offset from: 07 01 00 00 at offset 20 gives 0x107.
// The range is not checked, so from + n must not pass b.size().
std::uint64_t at(const Bytes& b, std::size_t from, std::size_t n) {
  return le_of(Bytes(b.begin() + from, b.begin() + from + n));
}

TEST(SimErrorHistory, RecordsEveryRefusal) {
  SimDrive d;
  d.register_drive();
  d.run(0x99, {1, 2, 3});                            // 01h
  d.run(0x15, when(2026, 3, 1, 10, 0));              // 02h: no shift
  EXPECT_EQ(d.run(0x44, le(1036, 2)).status, 0x08);  // "no data" is not an error
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.run(0x15, when(2026, 3, 1, 9, 0));  // 07h
  const Bytes summary = d.ok(0x35);
  ASSERT_EQ(summary.size(), 39u);
  EXPECT_EQ(hex(Bytes(summary.begin(), summary.begin() + 4)), "41 4D 4F 52");
  EXPECT_EQ(at(summary, 4, 2), 3u);
  EXPECT_EQ(std::string(summary.begin() + 6, summary.begin() + 16), "fnsim rele");
  EXPECT_EQ(summary[16], 0);
  EXPECT_EQ(at(summary, 20, 4), 0x107u);
  EXPECT_EQ(Bytes(summary.begin() + 24, summary.begin() + 29), when(2026, 3, 1, 10, 0));  // the drive clock
  struct Row {
    std::uint16_t index;
    std::uint8_t status, command;
    // The last FD number and shift at the moment of refusal: registration made document 1 and
    // opening the shift made document 2, so the third refusal is the first to show fd 2 and shift
    // 1.
    std::uint32_t fd;
    std::uint16_t shift;
    Bytes data;
  } rows[] = {
      {1, 0x01, 0x99, 1, 0, {1, 2, 3}},
      {2, 0x02, 0x15, 1, 0, when(2026, 3, 1, 10, 0)},
      {3, 0x07, 0x15, 2, 1, when(2026, 3, 1, 9, 0)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    // A record is asked for by a 1-based index and a selector: 0 returns the 28-byte record, 1 the
    // data the refused command came with.
    const Bytes rec = d.ok(0x35, cat({le(r.index, 2), {0}}));
    ASSERT_EQ(rec.size(), 28u);
    EXPECT_EQ(at(rec, 4, 2), r.index);
    EXPECT_EQ(at(rec, 6, 4), 0x100u + r.status);
    EXPECT_EQ(rec[10], r.status);
    EXPECT_EQ(at(rec, 15, 4), static_cast<std::uint64_t>(kNow));
    EXPECT_EQ(at(rec, 19, 4), r.fd);
    EXPECT_EQ(at(rec, 23, 2), r.shift);
    EXPECT_EQ(at(rec, 25, 2), r.data.size());
    EXPECT_EQ(rec[27], r.command);
    EXPECT_EQ(d.ok(0x35, cat({le(r.index, 2), {1}})), r.data);
  }
  // Index 4 is one past the three entries and index 0 lies before the first; both give 08h, while
  // an unknown selector gives 09h.
  EXPECT_EQ(d.run(0x35, cat({le(4, 2), {0}})).status, 0x08);
  EXPECT_EQ(d.run(0x35, cat({le(0, 2), {0}})).status, 0x08);
  EXPECT_EQ(d.run(0x35, cat({le(1, 2), {2}})).status, 0x09);
}

TEST(SimErrorHistory, KeepsTheLatest256) {
  SimDrive d;
  for (int i = 0; i < 300; ++i) d.run(0x12);
  EXPECT_EQ(at(d.ok(0x35), 4, 2), 300u);
  // 300 refusals less the 256 kept drops numbers 1 to 44. Entries keep their original numbers, so
  // 45 is the oldest still readable.
  EXPECT_EQ(d.run(0x35, cat({le(44, 2), {0}})).status, 0x08);
  EXPECT_EQ(at(d.ok(0x35, cat({le(45, 2), {0}})), 4, 2), 45u);
  EXPECT_EQ(at(d.ok(0x35, cat({le(300, 2), {0}})), 4, 2), 300u);
  // The utility's window of a long history lies inside what is kept.
  const std::uint32_t from = 300 - 128 - 300 % 128;
  // 300 % 128 is 44, so from is 300 - 128 - 44 = 128, well above 45.
  EXPECT_EQ(d.run(0x35, cat({le(from, 2), {0}})).status, 0);
}

TEST(SimService, ClockAndFactoryReset) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.ok(0xF0, cat({le(0, 4), when(2027, 1, 2, 3, 4)}));
  EXPECT_EQ(at(d.ok(0x66), 0, 4), 1798859040u);  // 2027-01-02 03:04
  d.now += 60;                                   // the host clock runs on, so does the drive's
  EXPECT_EQ(at(d.ok(0x66), 0, 4), 1798859100u);
  EXPECT_EQ(d.run(0xF0, cat({le(0, 4), when(2027, 2, 29, 0, 0)})).status, 0x07);
  EXPECT_EQ(d.run(0xF0, when(2027, 1, 1, 0, 0)).status, 0x09);

  // Copied before the reset, so the comparison below is with the number the drive had earlier.
  const std::string factory = d.drive.state().identity.factory_number;
  d.ok(0x60, {0});
  const Bytes st = d.ok(0x30);
  EXPECT_EQ(st[0], 0x01);
  EXPECT_EQ(st[3], 0);
  EXPECT_EQ(at(st, 26, 4), 0u);
  EXPECT_EQ(std::string(st.begin() + 10, st.begin() + 26), factory);
  EXPECT_EQ(hex(d.ok(0x10)), "00 00 00 00 00");
  EXPECT_EQ(at(d.ok(0x35), 4, 2), 0u);
  EXPECT_EQ(at(d.ok(0x66), 0, 4), 1798859100u);  // the clock is kept
  // 03:05 is the drive's own time by now, 03:04 plus the 60 seconds. One stored document
  // afterwards means the two made before the reset are gone.
  d.register_drive(0, 4, when(2027, 1, 2, 3, 5));
  EXPECT_EQ(d.drive.state().documents.size(), 1u);

  DriveIdentity serial = test_identity();
  // Firmware of kind 1 answers both service commands with 01h, as the first test's drive does for
  // 99h.
  serial.firmware_kind = 1;
  SimDrive s(serial);
  EXPECT_EQ(s.run(0x60, {0}).status, 0x01);
  EXPECT_EQ(s.run(0xF0, cat({le(0, 4), when(2027, 1, 2, 3, 4)})).status, 0x01);
}

}  // namespace
}  // namespace fnstand::sim

namespace fnstand::sim {
namespace {

using namespace testing;

// An OKP answer for this drive: header 2Ah, byte 7 the result, TLV {1041, 1012}.
Bytes okp_answer(std::uint8_t result, std::uint32_t when_seconds,
                 const std::function<void(Bytes&)>& spoil = {}) {
  Bytes m = message_image("9999000000000001", 0x2A, 0, 0, {});
  m.resize(32);
  m[7] = result;
  m = cat({m, tlv_text(1041, "9999000000000001"), tlv(1012, le(when_seconds, 4))});
  // spoil runs before the length and check code are written, so a spoiled message is still
  // consistent and is refused for the changed field alone.
  if (spoil) spoil(m);
  m[0] = static_cast<std::uint8_t>(m.size());
  m[1] = static_cast<std::uint8_t>(m.size() >> 8);
  const std::uint16_t crc = message_crc(m);
  m[2] = static_cast<std::uint8_t>(crc);
  m[3] = static_cast<std::uint8_t>(crc >> 8);
  return m;
}

TEST(SimKeyUpdate, RequestAndAnswers) {
  SimDrive d;
  // 45 * 86400 is 3888000 seconds; added to kNow it gives 1776247200, 2026-04-15 10:00, the time
  // used in the request and the answers.
  d.now += 45 * 86400;  // keys last updated at creation, 45 days ago
  EXPECT_EQ(hex(d.ok(0xD7, {0})), "01");
  const Bytes request = d.ok(0xD0, when(2026, 4, 15, 10, 0));
  ASSERT_GE(request.size(), 32u);
  EXPECT_EQ(request[0] | (request[1] << 8), static_cast<int>(request.size()));
  EXPECT_EQ(request[2] | (request[3] << 8), message_crc(request));
  EXPECT_EQ(hex(Bytes(request.begin() + 4, request.begin() + 6)), "A2 00");
  EXPECT_EQ(hex(Bytes(request.begin() + 32, request.end())),
            hex(cat({tlv_text(1041, "9999000000000001"), tlv(1012, le(1776247200, 4))})));
  EXPECT_EQ(d.run(0xD0, when(2026, 4, 31, 10, 0)).status, 0x07);

  struct Row {
    const char* name;
    Bytes body;
    std::uint8_t status;
    Bytes error_data;
  } rows[] = {
      {"another round", okp_answer(1, 1776247200), 0x30, {}},
      {"service error", okp_answer(2, 1776247200), 0x23, {}},
      {"unknown result", okp_answer(9, 1776247200), 0x24, {}},
      {"short", Bytes(20, 0), 0x20, {7}},
      {"bad check code",
       [] {
         // The bit is flipped after okp_answer has set the check code; a change to byte 3 made
         // through spoil would be overwritten.
         Bytes b = okp_answer(0, 1776247200);
         b[3] ^= 1;
         return b;
       }(),
       0x20,
       {5}},
      {"not an answer", okp_answer(0, 1776247200, [](Bytes& m) { m[4] = 0xA2; }), 0x20, {2}},
      {"another drive", okp_answer(0, 1776247200, [](Bytes& m) { m[9] = 0x11; }), 0x20, {4}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Answer a = d.run(0xD1, r.body);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(hex(a.data), hex(r.error_data));
    // Still 01 after each refused answer: the update stays due, and the next row is tried against
    // the same request.
    EXPECT_EQ(hex(d.ok(0xD7, {0})), "01");
  }
  d.ok(0xD1, okp_answer(0, 1776247200));
  EXPECT_EQ(hex(d.ok(0xD7, {0})), "00");
  EXPECT_EQ(hex(d.ok(0xD7, {1})), hex(text("tcp://127.0.0.1:26101")));
}

}  // namespace
}  // namespace fnstand::sim

// Building blocks of the virtual drive's tests: request frames built independently of sim/
// (bitwise CRC), TLV pieces, a drive on a fixed clock, and the register's usual sequences.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/virtual_drive.h"

namespace fnstand::sim::testing {

using Bytes = std::vector<std::uint8_t>;

// CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final XOR: the ASCII
// digits 123456789 give 0x29B1, an empty range gives 0xFFFF.
inline std::uint16_t bit_crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t r = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    r ^= static_cast<std::uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) r = static_cast<std::uint16_t>(r & 0x8000 ? (r << 1) ^ 0x1021 : r << 1);
  }
  return r;
}

// The length counts the command code and the data, not the check code; the CRC covers the length
// onwards and leaves out the 04h start byte. Command 30h without data starts 04 01 00 30, then the
// CRC, low byte first.
inline Bytes frame(std::uint8_t code, const Bytes& data = {}) {
  const std::size_t length = data.size() + 1;
  Bytes f = {0x04, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), code};
  f.insert(f.end(), data.begin(), data.end());
  const std::uint16_t crc = bit_crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<std::uint8_t>(crc));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
inline Bytes padded(const std::string& s, std::size_t width) {
  Bytes b = text(s);
  b.resize(width, ' ');
  return b;
}
// Low byte first; bytes beyond n are dropped, and n must not exceed 8, or the shift reaches the
// width of v. le(1036, 2) is 0C 04.
inline Bytes le(std::uint64_t v, std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
// As few bytes as the value needs: 300 becomes 2C 01 and 0 becomes no bytes, so a zero amount is a
// TLV element of length 0.
inline Bytes vln_bytes(std::uint64_t v) {
  Bytes b;
  for (; v; v >>= 8) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}
inline Bytes tlv(std::uint16_t tag, const Bytes& value) {
  return cat({le(tag, 2), le(value.size(), 2), value});
}
inline Bytes tlv_byte(std::uint16_t tag, std::uint8_t v) {
  return tlv(tag, {v});
}
inline Bytes tlv_vln(std::uint16_t tag, std::uint64_t v) {
  return tlv(tag, vln_bytes(v));
}
inline Bytes tlv_text(std::uint16_t tag, const std::string& s) {
  return tlv(tag, text(s));
}

// Dates are not checked, so tests can send impossible ones such as 31 April. The year is one byte
// counted from 2000: 2026 is 1Ah.
inline Bytes when(int y, int mo, int d, int h, int mi) {
  return {static_cast<std::uint8_t>(y - 2000), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi)};
}

// An element found at top level of a document's TLV.
struct Found {
  std::uint16_t tag;
  Bytes value;
};
inline std::vector<Found> top_level(const Bytes& tlv_bytes) {
  std::vector<Found> out;
  std::size_t at = 0;
  while (at + 4 <= tlv_bytes.size()) {
    const std::uint16_t tag = static_cast<std::uint16_t>(tlv_bytes[at] | (tlv_bytes[at + 1] << 8));
    const std::size_t n = tlv_bytes[at + 2] | (tlv_bytes[at + 3] << 8);
    // An element whose length runs past the end stops the walk, leaving at short of the size; the
    // check below then fails the test, but the elements found so far are still returned.
    if (at + 4 + n > tlv_bytes.size()) break;
    out.push_back({tag, Bytes(tlv_bytes.begin() + at + 4, tlv_bytes.begin() + at + 4 + n)});
    at += 4 + n;
  }
  EXPECT_EQ(at, tlv_bytes.size()) << "document TLV does not split into whole elements";
  return out;
}
// Returns the first match, or null. The pointer leads into f, so the vector must outlive it.
inline const Found* find_tag(const std::vector<Found>& f, std::uint16_t tag) {
  for (const auto& e : f)
    if (e.tag == tag) return &e;
  return nullptr;
}
inline std::uint64_t le_of(const Bytes& b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

inline std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (auto x : b) {
    if (!s.empty()) s += ' ';
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// 2026-03-01 10:00 local wall time.
inline constexpr std::int64_t kNow = 1772359200;

inline DriveIdentity test_identity(Profile profile = Profile::Fn12) {
  DriveIdentity id;
  id.profile = profile;
  id.secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return id;
}

// A drive on a clock the test moves, with the register's usual sequences.
class SimDrive {
 public:
  // The clock reads now through this on each call, so a test moves time by changing now. The drive
  // is tied to this object: a copy or move would carry a clock still reading the old one.
  explicit SimDrive(DriveIdentity id = test_identity())
      : drive(VirtualDrive::factory_state(std::move(id), kNow), [this] { return now; }) {}
  explicit SimDrive(DriveState state) : drive(std::move(state), [this] { return now; }) {}

  // Declared before drive so that it is already set when the drive's constructor runs.
  std::int64_t now = kNow;
  VirtualDrive drive;

  Answer run(std::uint8_t cmd, const Bytes& data = {}) { return drive.execute(cmd, data); }
  // Runs a command that must succeed and returns its answer data.
  Bytes ok(std::uint8_t cmd, const Bytes& data = {}) {
    // A refusal fails the test without stopping it, and the data is returned all the same, so
    // check its size before indexing.
    const Answer a = run(cmd, data);
    EXPECT_EQ(a.status, 0) << "command " << std::hex << int(cmd) << " refused: status " << int(a.status)
                           << " " << testing::hex(a.data);
    return a.data;
  }

  // The user's data of the registration report as the register sends it on the later path.
  static Bytes registration_tlv() {
    return cat({tlv_byte(1189, 4), tlv_text(1188, "1.0"), tlv_text(1048, "OOO Romashka"),
                tlv_text(1021, "Ivanov"), tlv_text(1009, "Moscow"), tlv_text(1187, "Shop 1"),
                tlv_text(1013, "00000000001234"), tlv_text(1046, "OFD Test"),
                tlv_text(1060, "www.nalog.gov.ru"), tlv_text(1117, "shop@example.com")});
  }
  // Registration by A2h/A3h in format 1.2 (or 1.1 when `ffd` is 3); returns the FD number.
  std::uint32_t register_drive(std::uint8_t work_mode = 0, std::uint8_t ffd = 4,
                               const Bytes& when_dt = when(2026, 3, 1, 9, 0)) {
    ok(0xA2, ffd == 4 ? Bytes{0, 4} : Bytes{0});
    ok(0x07, registration_tlv());
    const Bytes a = ok(0xA3, cat({when_dt,
                                  padded("7700000000", 12),
                                  padded("0000000001012345", 20),
                                  {0x01, work_mode, 0x10},
                                  padded("7704211201", 12)}));
    return a.size() == 8 ? static_cast<std::uint32_t>(le_of(Bytes(a.begin(), a.begin() + 4))) : 0;
  }
  // The date goes with 11h, the data with 07h, and 12h finishes; closing a shift runs the same
  // three steps with 13h, 07h and 14h.
  Bytes open_shift(const Bytes& dt) {
    ok(0x11, dt);
    ok(0x07, cat({tlv_byte(1189, 4), tlv_text(1188, "1.0"), tlv_text(1021, "Ivanov")}));
    return ok(0x12);
  }
  Bytes close_shift(const Bytes& dt) {
    ok(0x13, dt);
    ok(0x07, tlv_text(1021, "Ivanov"));
    return ok(0x14);
  }
  static Bytes item(const std::string& name, std::uint64_t price, std::uint64_t cost) {
    return tlv(1059, cat({tlv_text(1030, name), tlv_vln(1079, price), tlv(1023, {0, 1}), tlv_byte(1212, 1),
                          tlv_byte(1214, 4), tlv_vln(1043, cost), tlv_byte(1199, 6)}));
  }
  // The closing data of a receipt paid in cash and by card.
  static Bytes payments(std::uint64_t cash, std::uint64_t card) {
    // Tag 1105 carries cash + card, and receipt passes its whole total as cash, so the sum agrees
    // with the total sent by close_data.
    return cat({tlv_text(1048, "OOO Romashka"), tlv_text(1021, "Ivanov"), tlv_text(1009, "Moscow"),
                tlv_text(1187, "Shop 1"), tlv_vln(1215, 0), tlv_vln(1216, 0), tlv_vln(1217, 0),
                tlv_vln(1081, card), tlv_vln(1031, cash), tlv_vln(1105, cash + card), tlv_byte(1055, 1)});
  }
  static Bytes close_data(const Bytes& dt, std::uint8_t operation, std::uint64_t total) {
    // Eleven bytes: date 5, operation 1, total 5 with the low byte first, so a total must stay
    // below 2^40.
    return cat({dt, {operation}, le(total, 5)});
  }
  // A one-item receipt; returns the 16h answer.
  Bytes receipt(const Bytes& dt, std::uint64_t total, std::uint8_t operation = 1) {
    // Needs an open shift, or 15h is refused with 02h.
    ok(0x15, dt);
    ok(0x07, cat({item("Bread", total, total), payments(total, 0)}));
    return ok(0x16, close_data(dt, operation, total));
  }
};

}  // namespace fnstand::sim::testing

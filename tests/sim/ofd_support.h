// The OFD's side of the drive's message exchange for the drive's tests.
#pragma once

#include <algorithm>
#include <functional>

#include "sim_support.h"
#include "tlv/crc.h"

namespace fnstand::sim::testing {

// The OFD's side of the exchange, written from the message layout: reads the message out as
// the exchange thread does and builds the receipt for it.
struct Ofd {
  SimDrive& d;
  Bytes read_message() {
    d.ok(0x21, {1});
    const Bytes len = d.ok(0x22);
    const std::size_t total = len[0] | (len[1] << 8);
    Bytes m;
    while (m.size() < total) {
      const std::size_t n = std::min<std::size_t>(1024, total - m.size());
      const Bytes part = d.ok(0x23, cat({le(m.size(), 2), le(n, 2)}));
      EXPECT_EQ(part.size(), n);
      m.insert(m.end(), part.begin(), part.end());
    }
    d.ok(0x25);
    return m;
  }
  static std::uint16_t check_code(const Bytes& m) {
    Bytes covered = {m[0], m[1]};
    covered.insert(covered.end(), m.begin() + 4, m.end());
    return bit_crc16(covered.data(), covered.size());
  }
  static Bytes fpo(std::uint32_t number, std::uint32_t sign) {
    Bytes out;
    for (std::uint8_t i = 0; i < 5; ++i) {
      Bytes in = cat({text("FPO"), text("9999000000000001"), le(number, 4), le(sign, 4), {i}});
      const Bytes v = le(crc32(in.data(), in.size()), 4);
      out.insert(out.end(), v.begin(), v.end());
    }
    out.resize(18);
    return out;
  }
  // A receipt for the message `m`; `edit` may spoil it before the header's length and CRC.
  static Bytes receipt(const Bytes& m, const Bytes& fields, const std::function<void(Bytes&)>& edit = {}) {
    Bytes r(32, 0);
    r[4] = 0x5A;
    r[5] = 7;
    std::copy(m.begin() + 9, m.begin() + 20, r.begin() + 9);  // drive number, FD number
    r = cat({r, tlv(7, fields)});
    if (edit) edit(r);
    r[0] = static_cast<std::uint8_t>(r.size());
    r[1] = static_cast<std::uint8_t>(r.size() >> 8);
    const std::uint16_t crc = check_code(r);
    r[2] = static_cast<std::uint8_t>(crc);
    r[3] = static_cast<std::uint8_t>(crc >> 8);
    return r;
  }
  static Bytes fields_for(const SimDrive& d, std::uint32_t number, std::uint8_t code = 0) {
    const StoredDocument& doc = d.drive.state().documents[number - 1];
    return cat({tlv(1012, le(1772373600, 4)), tlv(1078, fpo(number, doc.fp)), tlv_byte(1022, code)});
  }
};

}  // namespace fnstand::sim::testing

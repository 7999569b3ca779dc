// Realistic documents for the printout tests, built with the codec's writer: the tags a
// register sends and those the drive adds when it signs the document. Texts are written here in
// UTF-8 and put into the documents as the cp1251 the register holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "documents/print_blocks.h"
#include "documents/registration.h"
#include "tlv/tlv.h"

namespace fnstand::testing {

// The elements of one document as the drive hands them out one by one (no document header).
inline std::vector<std::uint8_t> build_tlv(const std::function<void(TlvWriter&)>& fill) {
  std::vector<std::uint8_t> bytes(16384);
  TlvBuffer buffer{bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0};
  TlvWriter w;
  if (w.open(memory_sink_io(buffer)) != rc::Ok) return {};
  fill(w);
  if (w.finish(rc::Ok) != rc::Ok) return {};
  bytes.resize(buffer.size);
  return bytes;
}

inline void text(TlvWriter& w, std::uint16_t tag, const std::string& utf8) {
  const std::string cp = cp1251_from_utf8(utf8);
  w.put_ascii(tag, cp, static_cast<std::uint32_t>(cp.size()));
}

// 1077 as the drive writes it: two bytes of its own, then the four-byte sign big-endian.
inline void fiscal_sign(TlvWriter& w, std::uint32_t sign) {
  const std::uint8_t bytes[6] = {0x31,
                                 0x04,
                                 static_cast<std::uint8_t>(sign >> 24),
                                 static_cast<std::uint8_t>(sign >> 16),
                                 static_cast<std::uint8_t>(sign >> 8),
                                 static_cast<std::uint8_t>(sign)};
  w.put_array(1077, bytes, 6);
}

// The drive's identification of every document.
inline void drive_identity(TlvWriter& w, std::uint32_t document_number, std::uint32_t sign) {
  text(w, 1018, "7701234567  ");
  text(w, 1037, "0001234567012345    ");
  text(w, 1041, "9999078900012345");
  w.put_int32(1040, document_number);
  fiscal_sign(w, sign);
}

inline void put_counters(TlvWriter& w, std::uint16_t tag, const Counters& c) {
  TlvWriter level;
  w.begin_stlv(tag, 1000, level);
  level.put_int32(1134, c.receipts);
  for (unsigned op = 0; op < 4; ++op) {
    const OperationCounters& o = c.operation[op];
    TlvWriter child;
    level.begin_stlv(kOperationCounterTags[op], 200, child);
    child.put_int32(1135, o.count);
    child.put_money(1136, o.cash);
    child.put_money(1138, o.electronic);
    child.put_money(1218, o.prepayment);
    child.put_money(1219, o.postpayment);
    child.put_money(1220, o.other);
    child.put_money(1201, o.total);
    for (unsigned v = 0; v < 6; ++v) child.put_money(kCounterVatTags[v], o.vat[v]);
    level.end_stlv(child);
  }
  TlvWriter corr;
  level.begin_stlv(1133, 200, corr);
  corr.put_int32(1144, c.correction.count);
  for (unsigned op = 0; op < 4; ++op) {
    TlvWriter child;
    corr.begin_stlv(kCorrectionOperationTags[op], 32, child);
    child.put_int32(1135, c.correction.operation[op].count);
    child.put_money(1201, c.correction.operation[op].total);
    corr.end_stlv(child);
  }
  level.end_stlv(corr);
  w.end_stlv(level);
}

// A shift's worth of totals: sales with cash, card and three VAT rates, two refunds, no
// expenses, one correction.
inline Counters sample_counters() {
  Counters c;
  c.receipts = 32;
  OperationCounters& sale = c.operation[0];
  sale.count = 30;
  sale.cash = 150000;
  sale.electronic = 250075;
  sale.total = 400075;
  sale.vat[0] = 50000;  // 1183 without VAT
  sale.vat[2] = 12000;  // 1140 10%
  sale.vat[4] = 45000;  // 1139 20%
  OperationCounters& refund = c.operation[1];
  refund.count = 2;
  refund.cash = 3000;
  refund.total = 3000;
  c.correction.count = 1;
  c.correction.operation[0] = {1, 500};
  return c;
}

inline void copy_text(char* field, std::size_t size, const std::string& utf8) {
  const std::string cp = cp1251_from_utf8(utf8);
  const std::size_t n = cp.size() < size - 1 ? cp.size() : size - 1;
  cp.copy(field, n);
  field[n] = '\0';
}

// The registration in force at the sample documents.
inline Registration sample_registration() {
  Registration reg;
  copy_text(reg.params.user_name, sizeof reg.params.user_name, "ООО \"Ромашка\"");
  copy_text(reg.params.address, sizeof reg.params.address, "г. Москва, ул. Тверская, д. 7");
  copy_text(reg.params.place, sizeof reg.params.place, "Магазин №3");
  reg.params.work_mode = 0x01;  // encryption
  reg.ffd_registered = 4;
  reg.ffd_in_use = 4;
  return reg;
}

}  // namespace fnstand::testing

// A drive's working life at frame level: registration, shift opening, a receipt whose items
// arrive over several 07h windows, shift closing; then what the archive and the queries say.
#include <gtest/gtest.h>

#include "sim/frame.h"
#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// Sends one request frame and checks the answer frame's layout and CRC; returns status + data.
struct FrameTalk {
  SimDrive& d;
  Answer send(std::uint8_t cmd, const Bytes& data = {}) {
    const Bytes answer = d.drive.handle_frame(frame(cmd, data));
    EXPECT_GE(answer.size(), 6u);
    if (answer.size() < 6) return {0xFF, {}};
    EXPECT_EQ(answer[0], 0x04);
    const std::size_t length = answer[1] | (answer[2] << 8);
    EXPECT_EQ(answer.size(), length + 5);
    const std::uint16_t crc = bit_crc16(answer.data() + 1, answer.size() - 3);
    EXPECT_EQ(answer[answer.size() - 2] | (answer[answer.size() - 1] << 8), crc);
    return {answer[3], Bytes(answer.begin() + 4, answer.end() - 2)};
  }
  Bytes ok(std::uint8_t cmd, const Bytes& data = {}) {
    Answer a = send(cmd, data);
    EXPECT_EQ(a.status, 0) << "command " << std::hex << int(cmd) << " status " << int(a.status);
    return a.data;
  }
};

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(le_of(Bytes(b.begin() + at, b.begin() + at + 4)));
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(SimSequence, RegistrationShiftReceiptOverSeveralWindowsAndClose) {
  SimDrive d;
  FrameTalk t{d};

  // Fresh drive: ready for registration, nothing formed.
  Bytes st = t.ok(0x30);
  ASSERT_EQ(st.size(), 30u);
  EXPECT_EQ(st[0], 0x01);
  EXPECT_EQ(u32_at(st, 26), 0u);
  EXPECT_EQ(hex(t.ok(0x3A)), "00 04");
  EXPECT_EQ(t.send(0x7E).status, 0x08);

  // Registration, format 1.2.
  t.ok(0xA2, {0x00, 0x04});
  EXPECT_EQ(t.ok(0x30)[1], 0x01);  // registration report being formed
  t.ok(0x07, SimDrive::registration_tlv());
  EXPECT_EQ(t.ok(0x30)[2], 1);  // data received
  const Bytes reg = t.ok(0xA3, cat({when(2026, 3, 1, 9, 0),
                                    padded("7700000000", 12),
                                    padded("0000000001012345", 20),
                                    {0x01, 0x00, 0x10},
                                    padded("7704211201", 12)}));
  ASSERT_EQ(reg.size(), 8u);
  EXPECT_EQ(u32_at(reg, 0), 1u);
  EXPECT_EQ(t.ok(0x30)[0], 0x03);
  EXPECT_EQ(hex(t.ok(0x3A)), "04 04");
  EXPECT_EQ(hex(t.ok(0x32)).substr(9), "1D 01");  // 29 left, 1 done
  const Bytes r7e = t.ok(0x7E);
  ASSERT_EQ(r7e.size(), 49u);
  EXPECT_EQ(std::string(r7e.begin() + 5, r7e.begin() + 17), "7700000000  ");
  EXPECT_EQ(std::string(r7e.begin() + 17, r7e.begin() + 29), "7704211201  ");
  EXPECT_EQ(std::string(r7e.begin() + 29, r7e.end()), "0000000001012345    ");

  // Shift 1.
  t.ok(0x11, when(2026, 3, 1, 10, 0));
  t.ok(0x07, cat({tlv_byte(1189, 4), tlv_text(1021, "Ivanov")}));
  const Bytes opened = t.ok(0x12);
  EXPECT_EQ(hex(opened).substr(0, 5), "01 00");
  EXPECT_EQ(u32_at(opened, 2), 2u);
  EXPECT_EQ(hex(t.ok(0x10)), "01 01 00 00 00");

  // A receipt of 30 items: the register's writer sends full 1024-byte windows as items are
  // added (an item never straddles two windows), then the rest with the payments.
  t.ok(0x15, when(2026, 3, 1, 11, 0));
  Bytes window;
  std::uint64_t sum = 0;
  int windows = 0;
  for (int i = 0; i < 30; ++i) {
    const Bytes it =
        SimDrive::item("Item number " + std::to_string(i) + std::string(40, '.'), 1000 + i, 1000 + i);
    sum += 1000 + i;
    if (window.size() + it.size() > 1024) {
      t.ok(0x07, window);
      ++windows;
      window.clear();
    }
    window.insert(window.end(), it.begin(), it.end());
  }
  // The register may round the total down within the rubles.
  const std::uint64_t total = sum - 35;
  const Bytes pay = SimDrive::payments(total - 500, 500);
  if (window.size() + pay.size() > 1024) {
    t.ok(0x07, window);
    ++windows;
    window.clear();
  }
  t.ok(0x07, cat({window, pay}));
  EXPECT_GE(windows, 2);
  const Bytes closed = t.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 11, 5), 1, total));
  ASSERT_EQ(closed.size(), 10u);
  EXPECT_EQ(u16_at(closed, 0), 1);
  EXPECT_EQ(u32_at(closed, 2), 3u);
  EXPECT_EQ(hex(t.ok(0x10)), "01 01 00 01 00");

  // The stored receipt: 1012 and 1040 first, the 30 items in the order sent, the drive's own
  // tags, 1077 last carrying the fiscal sign big-endian.
  const StoredDocument& doc = d.drive.state().documents.at(2);
  EXPECT_EQ(doc.type, 3);
  const auto els = top_level(doc.tlv);
  ASSERT_GE(els.size(), 4u);
  EXPECT_EQ(els[0].tag, 1012);
  EXPECT_EQ(le_of(els[0].value), 1772363100u);  // 2026-03-01 11:05 as seconds, no time zone
  EXPECT_EQ(els[1].tag, 1040);
  EXPECT_EQ(le_of(els[1].value), 3u);
  int items = 0;
  for (std::size_t i = 2; i < els.size() && els[i].tag == 1059; ++i) ++items;
  EXPECT_EQ(items, 30);
  EXPECT_EQ(le_of(find_tag(els, 1020)->value), total);
  EXPECT_EQ(find_tag(els, 1054)->value, Bytes{1});
  EXPECT_EQ(le_of(find_tag(els, 1042)->value), 1u);
  EXPECT_EQ(find_tag(els, 1042)->value.size(), 4u);
  EXPECT_EQ(le_of(find_tag(els, 1038)->value), 1u);
  EXPECT_EQ(find_tag(els, 1209)->value, Bytes{4});
  EXPECT_EQ(text("9999000000000001"), find_tag(els, 1041)->value);
  ASSERT_EQ(els.back().tag, 1077);
  const Bytes& sign = els.back().value;
  ASSERT_EQ(sign.size(), 6u);
  EXPECT_EQ(sign[0] | sign[1], 0);
  EXPECT_EQ(static_cast<std::uint32_t>(sign[2] << 24 | sign[3] << 16 | sign[4] << 8 | sign[5]),
            u32_at(closed, 6));

  // Closing the shift: 1111 counts the opening report, the receipt and the closing report.
  t.ok(0x13, when(2026, 3, 1, 20, 0));
  t.ok(0x07, tlv_text(1021, "Ivanov"));
  const Bytes shut = t.ok(0x14);
  EXPECT_EQ(u16_at(shut, 0), 1);
  EXPECT_EQ(u32_at(shut, 2), 4u);
  const auto close = top_level(d.drive.state().documents.at(3).tlv);
  EXPECT_EQ(le_of(find_tag(close, 1111)->value), 3u);
  EXPECT_EQ(le_of(find_tag(close, 1118)->value), 1u);
  EXPECT_EQ(le_of(find_tag(close, 1097)->value), 3u);  // registration, opening, receipt unsent
  ASSERT_NE(find_tag(close, 1194), nullptr);
  // Shift totals: one income receipt, its total, cash and card.
  const auto shift_totals = top_level(find_tag(close, 1194)->value);
  EXPECT_EQ(le_of(find_tag(shift_totals, 1134)->value), 1u);
  const auto income = top_level(find_tag(shift_totals, 1129)->value);
  EXPECT_EQ(le_of(find_tag(income, 1135)->value), 1u);
  EXPECT_EQ(le_of(find_tag(income, 1201)->value), total);
  EXPECT_EQ(le_of(find_tag(income, 1136)->value), total - 500);
  EXPECT_EQ(le_of(find_tag(income, 1138)->value), 500u);
  EXPECT_EQ(le_of(find_tag(income, 1183)->value), total);  // without VAT

  // The queries agree with the archive.
  st = t.ok(0x30);
  EXPECT_EQ(st[3], 0);
  EXPECT_EQ(u32_at(st, 26), 4u);
  EXPECT_EQ(Bytes(st.begin() + 5, st.begin() + 10), when(2026, 3, 1, 20, 0));
  const Bytes last = t.ok(0x7A);
  EXPECT_EQ(u32_at(last, 0), 4u);
  EXPECT_EQ(u32_at(last, 4), d.drive.state().documents.back().fp);
  EXPECT_EQ(hex(t.ok(0x7B)), "01 00 00");
  EXPECT_EQ(hex(t.ok(0x10)), "00 01 00 01 00");
  const Bytes queue = t.ok(0x20);
  EXPECT_EQ(queue[0], 0x02);
  EXPECT_EQ(u16_at(queue, 2), 4);
  EXPECT_EQ(u32_at(queue, 4), 1u);
  EXPECT_EQ(Bytes(queue.begin() + 8, queue.end()), when(2026, 3, 1, 9, 0));
}

TEST(SimSequence, FailedEndKeepsTheDocumentAndCancelConsumesNoNumber) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.ok(0x15, when(2026, 3, 1, 10, 5));
  d.ok(0x07, SimDrive::item("Milk", 8000, 8000));
  // The payments are still missing: refused, the receipt stays open with its item.
  EXPECT_EQ(d.run(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 6), 1, 8000)).status, 0x0D);
  EXPECT_EQ(d.ok(0x30)[1], 0x04);
  d.ok(0x07, SimDrive::payments(8000, 0));
  EXPECT_EQ(hex(d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 6), 1, 8000))).substr(0, 5), "01 00");

  // A cancelled receipt leaves no trace in the numbering.
  d.ok(0x15, when(2026, 3, 1, 10, 7));
  d.ok(0x07, SimDrive::item("Tea", 100, 100));
  d.ok(0x06);
  EXPECT_EQ(d.ok(0x30)[1], 0);
  EXPECT_EQ(d.ok(0x30)[2], 0);
  const Bytes next = d.receipt(when(2026, 3, 1, 10, 8), 100);
  EXPECT_EQ(u16_at(next, 0), 2);
  EXPECT_EQ(u32_at(next, 2), 4u);
  // 06h with nothing open is harmless.
  d.ok(0x06);
}

TEST(SimSequence, CorrectionStateReportAndClosingTheFiscalMode) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.receipt(when(2026, 3, 1, 10, 5), 5000);
  d.ok(0x17, when(2026, 3, 1, 10, 10));
  d.ok(0x07, cat({tlv_byte(1173, 0), tlv(1174, cat({tlv(1178, le(1772355600, 4)), tlv_text(1179, "N1")})),
                  SimDrive::payments(700, 0)}));
  const Bytes corr = d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 11), 1, 700));
  EXPECT_EQ(u16_at(corr, 0), 2);  // receipts and corrections share the number
  EXPECT_EQ(d.drive.state().documents.back().type, 31);

  // Current state: 4 unconfirmed before it, the oldest the registration report.
  d.ok(0x18, when(2026, 3, 1, 12, 0));
  const Bytes cs = d.ok(0x19);
  ASSERT_EQ(cs.size(), 15u);
  EXPECT_EQ(u32_at(cs, 0), 5u);
  EXPECT_EQ(u32_at(cs, 8), 4u);
  EXPECT_EQ(hex(Bytes(cs.begin() + 12, cs.end())), "1A 03 01");
  const auto report = top_level(d.drive.state().documents.back().tlv);
  EXPECT_EQ(le_of(find_tag(report, 1116)->value), 1u);
  const auto pending = top_level(find_tag(report, 1158)->value);
  EXPECT_EQ(le_of(find_tag(pending, 1144)->value), 2u);  // the receipt and the correction

  // Closing the fiscal mode needs the shift closed and the registered number.
  EXPECT_EQ(d.run(0x04).status, 0x02);
  d.close_shift(when(2026, 3, 1, 20, 0));
  d.ok(0x04);
  EXPECT_EQ(d.run(0x05, cat({when(2026, 3, 1, 21, 0), padded("0000000001099999", 20)})).status, 0x09);
  const Bytes fin = d.ok(0x05, cat({when(2026, 3, 1, 21, 0), padded("0000000001012345", 20)}));
  EXPECT_EQ(u32_at(fin, 0), 7u);
  EXPECT_EQ(d.ok(0x30)[0], 0x07);  // documents still to send
  EXPECT_EQ(d.run(0x11, when(2026, 3, 2, 10, 0)).status, 0x02);
}

TEST(SimSequence, AutonomousDriveQueuesNothingAndClosesToArchiveOnly) {
  SimDrive d;
  d.register_drive(0x02);
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.receipt(when(2026, 3, 1, 10, 5), 100);
  EXPECT_EQ(hex(d.ok(0x20)), "00 00 00 00 00 00 00 00 00 00 00 00 00");
  d.close_shift(when(2026, 3, 1, 11, 0));
  d.ok(0x04);
  d.ok(0x05, cat({when(2026, 3, 1, 21, 0), padded("0000000001012345", 20)}));
  EXPECT_EQ(d.ok(0x30)[0], 0x0F);
}

TEST(SimSequence, FirstGenerationRegistrationWorksInTheOldFormat) {
  SimDrive d(test_identity(Profile::Fn105));
  EXPECT_EQ(d.run(0x3A).status, 0x01);
  EXPECT_EQ(d.run(0xA2, {0}).status, 0x01);
  d.ok(0x02, {0});
  d.ok(0x07,
       cat({tlv_byte(1189, 2), tlv_byte(1209, 2), tlv_text(1048, "IP Petrov"), tlv_text(1017, "7704211201"),
            tlv_byte(1207, 0), tlv_byte(1193, 1), tlv_byte(1126, 0), tlv_byte(1221, 0)}));
  d.ok(0x03,
       cat({when(2026, 3, 1, 9, 0), padded("7700000000", 12), padded("0000000001012345", 20), {0x01, 0x00}}));
  const Registration& r = d.drive.state().registrations.back();
  EXPECT_EQ(r.extra_mode, 0x02);
  EXPECT_EQ(r.ofd_inn, "7704211201");
  EXPECT_EQ(d.drive.state().ffd_mode, 1);
  // Format 1.05: the register writes 1209 in every document, the drive leaves it to it.
  d.ok(0x11, when(2026, 3, 1, 10, 0));
  d.ok(0x07, cat({tlv_byte(1189, 2), tlv_byte(1209, 2), tlv_text(1021, "Petrov")}));
  d.ok(0x12);
  const auto els = top_level(d.drive.state().documents.back().tlv);
  int count = 0;
  for (const auto& e : els) count += e.tag == 1209;
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace fnstand::sim

// Every document kind rendered at widths 16, 32 and 40 and compared with its golden tape in
// tests/documents/golden/<kind>_<width>.txt (UTF-8, trailing spaces of each line removed; the
// test also checks that every line the device got is exactly the width). FNSTAND_UPDATE_GOLDEN=1
// rewrites the files; a rewritten file must be read against the line rules before it is kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "documents/printouts.h"
#include "documents/receipt_qr.h"
#include "documents/sample_documents.h"
#include "documents/tape.h"

using namespace fnstand;
using namespace fnstand::testing;

namespace {

// Most of the sample documents, the compact answers' head and two of the expected QR payloads
// carry this moment. Changing it means changing the golden files and those strings too.
const FnDateTime kDate{2024, 3, 15, 10, 30};

std::vector<std::uint8_t> registration_105() {
  // build_tlv passes a writer to the lambda and returns the bytes written. These builders use
  // fixed values throughout, so every run renders the same document and the golden files stay
  // comparable.
  return build_tlv([](TlvWriter& w) {
    text(w, 1048, "ООО \"Ромашка\"");
    text(w, 1009, "г. Москва, ул. Тверская, д. 7");
    text(w, 1187, "Магазин №3");
    text(w, 1013, "0000000012345678");
    text(w, 1021, "Иванов И.И.");
    text(w, 1046, "ООО \"ОФД-Тест\"");
    text(w, 1060, "www.nalog.gov.ru");
    text(w, 1117, "kkt@romashka.ru");
    w.put_byte(1057, 0x05);  // bank paying agent, paying agent
    // The drive adds the modes it was registered with, the OFD INN and its identification.
    w.put_time(1012, kDate);
    w.put_byte(1062, 0x03);
    w.put_byte(1056, 1);
    w.put_byte(1002, 0);
    w.put_byte(1001, 0);
    w.put_byte(1109, 1);
    w.put_byte(1110, 0);
    w.put_byte(1108, 0);
    w.put_byte(1207, 1);
    // The ten-digit number is padded with two spaces to twelve characters, so the renderer meets
    // the padding here.
    text(w, 1017, "7704211201  ");
    w.put_byte(1209, 2);
    w.put_byte(1189, 2);
    w.put_byte(1190, 2);
    text(w, 1188, "001");
    // The arguments are the document number and the fiscal sign. This sign is above 2147483647, so
    // it would print as a negative number if it were treated as a signed 32-bit value.
    drive_identity(w, 1, 2402951516u);
  });
}

std::vector<std::uint8_t> reregistration_12() {
  return build_tlv([](TlvWriter& w) {
    text(w, 1048, "ООО \"Ромашка\"");
    text(w, 1009, "г. Москва, ул. Тверская, д. 7");
    text(w, 1187, "Магазин №3");
    text(w, 1013, "0000000012345678");
    // This name starts with a space and 1117 below is empty, so the document also takes untrimmed
    // and empty text through the renderer.
    text(w, 1021, " Иванов И.И.");
    text(w, 1046, "ООО \"ОФД-Тест\"");
    text(w, 1060, "www.nalog.gov.ru");
    text(w, 1117, "");
    w.put_byte(1189, 4);
    text(w, 1188, "002");
    w.put_time(1012, kDate);
    w.put_byte(1062, 0x02);
    // Reason n is bit n - 1: 0x00200003 has bits 0, 1 and 21 set, which gives reasons 1, 2 and 22.
    w.put_int32(1205, 0x00200003);                         // reasons 1, 2 and 22
    w.put_int32(1290, (1u << 9) | (1u << 8) | (1u << 6));  // services, marked goods, excise
    w.put_byte(1056, 1);
    text(w, 1017, "7704211201  ");
    w.put_byte(1209, 4);
    w.put_byte(1190, 4);
    w.put_int16(1213, 400);
    put_counters(w, 1157, sample_counters());
    drive_identity(w, 15, 12345);
  });
}

std::vector<std::uint8_t> shift_open() {
  return build_tlv([](TlvWriter& w) {
    text(w, 1021, "Иванов И.И.");
    text(w, 1203, "770123456789");
    text(w, 1009, "г. Москва, ул. Тверская, д. 7");
    text(w, 1187, "Магазин №3");
    w.put_time(1012, kDate);
    w.put_int32(1038, 12);
    w.put_byte(1209, 4);
    w.put_byte(1189, 4);
    text(w, 1188, "002");
    w.put_byte(1206, 0x12);  // check the cabinet; bit 4 has no text
    drive_identity(w, 120, 3735928559u);
  });
}

std::vector<std::uint8_t> shift_close() {
  return build_tlv([](TlvWriter& w) {
    text(w, 1021, " Петров П.П.");
    w.put_time(1012, FnDateTime{2024, 3, 15, 22, 5});
    w.put_int32(1038, 12);
    w.put_int32(1118, 32);
    w.put_int32(1111, 34);
    w.put_int32(1097, 3);
    // This date is a day earlier than the closing itself, so the two cannot be mistaken for one
    // another on the tape.
    w.put_time(1098, FnDateTime{2024, 3, 14, 18, 2});
    w.put_int32(2104, 0);
    w.put_byte(2112, 0x02);
    w.put_byte(2113, 0x01);
    w.put_byte(1053, 1);
    w.put_byte(1051, 0);
    w.put_byte(1050, 1);
    w.put_int16(1213, 45);
    // Both counter blocks are filled from the same sample, so the tape shows equal figures under
    // two different tags.
    put_counters(w, 1194, sample_counters());
    put_counters(w, 1157, sample_counters());
    drive_identity(w, 154, 987654321);
  });
}

// A 1.2 receipt: a marked item checked in full, a weighed item bought through a subagent, and a
// fractional marked item with no VAT; the buyer in 1256.
std::vector<std::uint8_t> receipt_12() {
  // Nested elements follow one pattern: begin_stlv on the parent with a size limit, writes to the
  // child, then end_stlv on the parent. The inner scopes keep each child writer alive until it is
  // ended and let the next item start with a fresh one.
  return build_tlv([](TlvWriter& w) {
    text(w, 1009, "г. Москва, ул. Тверская, д. 7, пав. 2");
    text(w, 1021, "Иванов И.И.");
    text(w, 1203, "770123456789");
    w.put_byte(1054, 1);
    w.put_byte(1055, 0x02);
    {
      TlvWriter item;
      w.begin_stlv(1059, 512, item);
      text(item, 1030, "Молоко 3,2% 1 л");
      item.put_money(1079, 8990);
      // The quantity is 2.000, so 8990 x 2 gives the 17980 in 1043. The VAT in 1200 is the 10/110
      // part of that, 1634.5, rounded to 1635.
      item.put_fvln(1023, FvlnValue{3, 2000});
      item.put_byte(2108, 0);
      item.put_byte(1199, 2);
      item.put_money(1200, 1635);
      item.put_byte(1212, 1);
      item.put_byte(1214, 4);
      item.put_byte(2106, 0x0F);
      item.put_money(1043, 17980);
      w.end_stlv(item);
    }
    {
      TlvWriter item;
      w.begin_stlv(1059, 512, item);
      text(item, 1030, "Сыр весовой Российский высшего сорта");
      item.put_money(1079, 65000);
      // The weight is 0.350, so 65000 x 0.35 = 22750, and its 20/120 part is 3791.67, rounded to
      // 3792.
      item.put_fvln(1023, FvlnValue{3, 350});
      item.put_byte(2108, 11);
      item.put_byte(1199, 1);
      item.put_money(1200, 3792);
      item.put_byte(1212, 1);
      item.put_byte(1214, 1);
      text(item, 1230, "643");
      text(item, 1231, "10702070/010124/0001234");
      item.put_byte(1222, 0x02);
      {
        // The agent's and the supplier's data are children of the item, one level deeper than the
        // item itself, so each must be ended before the item is.
        TlvWriter agent;
        item.begin_stlv(1223, 256, agent);
        text(agent, 1026, "ООО \"Перевод\"");
        text(agent, 1016, "7712345678  ");
        text(agent, 1075, "+74950000000");
        text(agent, 1073, "+79160000000");
        item.end_stlv(agent);
      }
      {
        TlvWriter supplier;
        item.begin_stlv(1224, 128, supplier);
        text(supplier, 1225, "ООО \"Сыровар\"");
        text(supplier, 1171, "+74951234567");
        item.end_stlv(supplier);
      }
      text(item, 1226, "500100732259");
      item.put_money(1043, 22750);
      w.end_stlv(item);
    }
    {
      TlvWriter item;
      w.begin_stlv(1059, 512, item);
      text(item, 1030, "Сигареты");
      item.put_money(1079, 20000);
      item.put_fvln(1023, FvlnValue{0, 1});
      item.put_byte(1199, 6);
      item.put_byte(1212, 33);
      item.put_byte(1214, 4);
      {
        // The quantity of 1 above is qualified by this fraction, 1/4, and the item's sum is a
        // quarter of its price: 20000 / 4 = 5000.
        TlvWriter fraction;
        item.begin_stlv(1291, 64, fraction);
        fraction.put_vln(1293, 1);
        fraction.put_vln(1294, 4);
        item.end_stlv(fraction);
      }
      item.put_byte(2106, 0x05);
      text(item, 2115, "AB12");
      item.put_money(1043, 5000);
      w.end_stlv(item);
    }
    // The items add up to it, 17980 + 22750 + 5000 = 45730, and so do the payments, 30000 + 15730.
    // The tax lines below repeat the amounts of the items. Keep these in step when an item
    // changes.
    w.put_money(1020, 45730);
    w.put_money(1031, 30000);
    w.put_money(1081, 15730);
    w.put_money(1215, 0);
    w.put_money(1102, 3792);
    w.put_money(1103, 1635);
    w.put_money(1105, 5000);
    {
      TlvWriter buyer;
      w.begin_stlv(1256, 256, buyer);
      text(buyer, 1227, "Сидоров Сергей Сергеевич");
      text(buyer, 1228, "771234567890");
      text(buyer, 1254, "г. Москва, ул. Арбат, д. 1");
      w.end_stlv(buyer);
    }
    text(w, 1008, "+79161234567");
    w.put_byte(2107, 1);
    w.put_time(1012, kDate);
    w.put_int32(1038, 12);
    w.put_int32(1042, 7);
    drive_identity(w, 127, 1122334455);
  });
}

// A 1.05 correction receipt of 2018 on order of the tax office, by a paying agent, in an
// autonomous automat: no items, the old 18% labels.
std::vector<std::uint8_t> correction_105() {
  // With no items in it, this document takes the renderer through a receipt that has totals only.
  // It carries its own 2018 date instead of the shared one.
  return build_tlv([](TlvWriter& w) {
    text(w, 1021, "Иванов И.И.");
    w.put_byte(1054, 3);
    w.put_byte(1055, 0x01);
    w.put_byte(1173, 1);
    {
      TlvWriter basis;
      // The basis of the correction is a nested element with a text, a date and a number. Its time
      // is midnight, as only the day matters for a document date.
      w.begin_stlv(1174, 128, basis);
      text(basis, 1177, "Предписание");
      basis.put_time(1178, FnDateTime{2018, 6, 1, 0, 0});
      text(basis, 1179, "15-2/318");
      w.end_stlv(basis);
    }
    text(w, 1192, "3121599451");
    w.put_money(1020, 11800);
    w.put_money(1031, 0);
    w.put_money(1081, 11800);
    // The 18/118 part of 11800 is exactly 1800, so no rounding is involved.
    w.put_money(1102, 1800);
    w.put_byte(1057, 0x04);
    text(w, 1074, "+74957777777");
    text(w, 1073, "+79167777777");
    text(w, 1171, "+74958888888");
    text(w, 1227, "ИП Сидоров");
    text(w, 1228, "771234567890");
    text(w, 1008, "buyer@example.ru");
    w.put_time(1012, FnDateTime{2018, 6, 5, 9, 7});
    w.put_int32(1038, 3);
    w.put_int32(1042, 1);
    // Another sign above the signed 32-bit range; the QR test expects it back as fp=4000000000.
    drive_identity(w, 45, 4000000000u);
  });
}

// A 1.05 strict-reporting form with a marked item (1162 of a marking code) and an EAN item.
std::vector<std::uint8_t> bso_105() {
  return build_tlv([](TlvWriter& w) {
    text(w, 1021, "Иванов И.И.");
    w.put_byte(1054, 2);
    w.put_byte(1055, 0x04);
    {
      TlvWriter item;
      w.begin_stlv(1059, 512, item);
      text(item, 1030, "Ботинки");
      item.put_money(1079, 350000);
      item.put_fvln(1023, FvlnValue{3, 1000});
      item.put_byte(1199, 1);
      // 350000 x 20/120 = 58333.3, rounded down to 58333. The second item has no 1200 at all, and
      // its sum of 15000 x 2.5 = 37500 appears whole in 1104.
      item.put_money(1200, 58333);
      item.put_byte(1212, 1);
      item.put_byte(1214, 4);
      const std::uint8_t marking[] = {0x44, 0x4D, 0x04, 0x60, 0x75, 0x99, 0x39, 0x10, 0x41, 0x42};
      item.put_array(1162, marking, sizeof marking);
      item.put_money(1043, 350000);
      w.end_stlv(item);
    }
    {
      TlvWriter item;
      w.begin_stlv(1059, 512, item);
      text(item, 1030, "Шнурки");
      item.put_money(1079, 15000);
      item.put_fvln(1023, FvlnValue{3, 2500});
      item.put_byte(1199, 5);
      item.put_byte(1212, 1);
      item.put_byte(1214, 4);
      const std::uint8_t ean[] = {0x45, 0x0D, 0x04, 0x60, 0x75, 0x99, 0x39, 0x10};
      item.put_array(1162, ean, sizeof ean);
      item.put_money(1043, 37500);
      w.end_stlv(item);
    }
    // The sum of both items, 350000 + 37500, paid entirely through 1031; the other payment tags
    // are left out rather than written as zero.
    w.put_money(1020, 387500);
    w.put_money(1031, 387500);
    w.put_money(1102, 58333);
    w.put_money(1104, 37500);
    w.put_time(1012, kDate);
    w.put_int32(1038, 12);
    drive_identity(w, 128, 77);
  });
}

std::vector<std::uint8_t> current_state() {
  return build_tlv([](TlvWriter& w) {
    w.put_time(1012, kDate);
    w.put_int32(1038, 12);
    w.put_int32(1097, 2);
    w.put_int32(1116, 125);
    w.put_time(1098, FnDateTime{2024, 3, 15, 9, 58});
    w.put_int32(2104, 1);
    w.put_int16(1213, 30);
    {
      TlvWriter unsent;
      w.begin_stlv(1158, 200, unsent);
      unsent.put_int32(1144, 2);
      // All four operations are written, and only the first has a count and a sum, so the zero
      // entries reach the renderer as well. The tag table is read at indexes 0 to 3. Each child is
      // ended before the next one begins in the same parent.
      for (unsigned op = 0; op < 4; ++op) {
        TlvWriter child;
        unsent.begin_stlv(kCorrectionOperationTags[op], 32, child);
        child.put_int32(1135, op == 0 ? 2 : 0);
        child.put_money(1201, op == 0 ? 15000 : 0);
        unsent.end_stlv(child);
      }
      w.end_stlv(unsent);
    }
    put_counters(w, 1157, sample_counters());
    drive_identity(w, 130, 55555);
  });
}

std::vector<std::uint8_t> fiscal_drive_closing() {
  return build_tlv([](TlvWriter& w) {
    text(w, 1048, "ООО \"Ромашка\"");
    text(w, 1009, "г. Москва, ул. Тверская, д. 7");
    text(w, 1187, "Магазин №3");
    text(w, 1021, "Иванов И.И.");
    w.put_time(1012, FnDateTime{2024, 12, 28, 18, 0});
    w.put_int32(1038, 250);
    put_counters(w, 1157, sample_counters());
    // A sign of 1 is the short extreme: where the tape pads the sign to ten digits, nine of them
    // are zeros.
    drive_identity(w, 5000, 1);
  });
}

// Compact answers, byte by byte.
struct Bytes {
  // The methods append here and return the object itself, so calls can be chained. A chain that
  // ends in .b copies the vector into the return value before the temporary object is destroyed.
  std::vector<std::uint8_t> b;
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // Writes the n lowest bytes, the least significant first. For example, 45730 is 0xB2A2, so
  // le(45730, 5) appends A2 B2 00 00 00. With n up to 8 the shift stays below the 64 bits of v.
  Bytes& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& date(unsigned yy, unsigned mo, unsigned d, unsigned h, unsigned mi) {
    return u8(yy).u8(mo).u8(d).u8(h).u8(mi);
  }
  // Always appends exactly n bytes: a shorter string is filled with spaces, a longer one is cut. A
  // ten-digit number in a field of 12 ends in two spaces.
  Bytes& ascii(const std::string& s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : ' ');
    return *this;
  }
  // The common start takes 15 bytes: type, a zero byte, five of date and time, four of number and
  // four of sign. The year is stored without its century.
  Bytes& head(unsigned type, std::uint32_t number, std::uint32_t sign) {
    return u8(type).u8(0).date(24, 3, 15, 10, 30).le(number, 4).le(sign, 4);
  }
};

std::vector<std::uint8_t> compact_registration_short() {
  // 15 bytes of head, 12 and 20 of text and two single bytes make 49, the number in this kind's
  // name. The long form below has one more byte and 12 more characters, which makes 62.
  return Bytes()
      .head(1, 1, 2402951516u)
      .ascii("7701234567", 12)
      .ascii("0001234567012345", 20)
      .u8(0x03)
      .u8(0x09)
      .b;
}
std::vector<std::uint8_t> compact_registration_long() {
  return Bytes()
      .head(1, 1, 2402951516u)
      .ascii("7701234567", 12)
      .ascii("0001234567012345", 20)
      .u8(0x01)
      .u8(0x21)
      .u8(0x11)
      .ascii("7704211201", 12)
      .b;
}
std::vector<std::uint8_t> compact_reregistration_short() {
  // One byte longer than the short registration: 15 + 12 + 20 + 3 = 50. The long form adds 12
  // characters and a four-byte reason mask, 66 in all. A field added to any of these four breaks
  // the length.
  return Bytes()
      .head(11, 9, 77)
      .ascii("7701234567", 12)
      .ascii("0001234567012345", 20)
      .u8(0x01)
      .u8(0x00)
      .u8(2)
      .b;
}
std::vector<std::uint8_t> compact_reregistration_long() {
  return Bytes()
      .head(11, 15, 12345)
      .ascii("7701234567", 12)
      .ascii("0001234567012345", 20)
      .u8(0x02)
      .u8(0x08)
      .u8(0x10)
      .ascii("7704211201", 12)
      .le(0x00200003, 4)
      .b;
}
std::vector<std::uint8_t> compact_shift_close() {
  return Bytes().head(5, 154, 987654321).le(12, 2).b;
}
std::vector<std::uint8_t> compact_receipt() {
  // The total is in kopecks and takes five bytes, so it can exceed the 32-bit range; 4573012
  // stands for 45730.12.
  return Bytes().head(31, 127, 1122334455).u8(2).le(4573012, 5).b;
}
std::vector<std::uint8_t> compact_state() {
  return Bytes().head(21, 130, 55555).le(2, 4).date(24, 3, 14, 18, 2).b;
}
std::vector<std::uint8_t> compact_closing() {
  return Bytes().head(6, 5000, 1).ascii("7701234567", 12).ascii("0001234567012345", 20).b;
}

// 50h receipt with items: the flag byte, the fixed part with a 16-character text, then the
// items and the buyer's data as TLV.
std::vector<std::uint8_t> compact_ex_receipt() {
  Bytes a;
  a.u8(1);  // a receipt with items follows
  // These fields resemble head() but follow the flag byte and have 3 where head() writes 0, so
  // they are written out separately.
  a.u8(1).u8(3).date(24, 3, 15, 10, 30).le(127, 4).le(1122334455, 4);
  a.u8(1).le(45730, 5);                         // operation, total
  for (int i = 0; i < 12; ++i) a.u8(0xA0 + i);  // ФПA
  a.le(30000, 5).le(15730, 5).le(0, 5).le(0, 5).le(0, 5);
  // Six slots of five bytes each, always present, with zero for a rate that is not used. The three
  // amounts are the same as in receipt_12.
  const std::uint64_t vat[6] = {5000, 0, 1635, 0, 3792, 0};
  for (std::uint64_t v : vat) a.le(v, 5);
  // The text goes through cp1251 to cp866 and has one byte per character by then, so the eight
  // characters are padded with eight spaces. Padding the UTF-8 form would count two bytes for
  // every Cyrillic letter.
  a.ascii(cp1251_to_cp866(cp1251_from_utf8("СПАСИБО!")), 16);
  const std::vector<std::uint8_t> items = build_tlv([](TlvWriter& w) {
    {
      TlvWriter item;
      w.begin_stlv(1059, 512, item);
      item.put_byte(1212, 1);
      item.put_byte(1214, 4);
      text(item, 1305, "0104600439931256215XXXXXXXXXXXXX91EE0692ABCDEFGHIJKLMN");
      item.put_fvln(1023, FvlnValue{3, 2000});
      item.put_money(1043, 17980);
      w.end_stlv(item);
    }
    {
      TlvWriter item;
      w.begin_stlv(1059, 512, item);
      text(item, 1226, "500100732259");
      item.put_byte(1222, 0x02);
      item.put_byte(1212, 1);
      item.put_byte(1214, 1);
      item.put_fvln(1023, FvlnValue{3, 350});
      item.put_money(1043, 22750);
      w.end_stlv(item);
    }
    w.put_byte(1055, 0x02);
    text(w, 1228, "771234567890");
  });
  // The TLV part follows at offset 105 with no length in front of it: 16 bytes up to the sign, 6
  // for operation and total, 12 for the ФПA bytes, 25 for payments, 30 for taxes and 16 of text.
  a.b.insert(a.b.end(), items.begin(), items.end());
  return a.b;
}

// Renders one document's bytes.
using Render = std::function<ResultCode(PrintContext&, const std::vector<std::uint8_t>&)>;

// Adapts a TLV renderer to the common Render signature. The callables are captured by value
// because the returned function outlives this call, and an empty adjust is skipped.
Render tlv(std::function<ResultCode(PrintContext&, TlvReader&, const Registration&)> render,
           std::function<void(Registration&)> adjust = {}) {
  return [render, adjust](PrintContext& ctx, const std::vector<std::uint8_t>& doc) {
    TlvReader reader;
    ResultCode r = reader.open_memory(doc.data(), static_cast<std::uint32_t>(doc.size()));
    if (r != rc::Ok) return r;
    // A new sample registration is made for each call, so the changes one kind makes through
    // adjust cannot leak into the next document.
    Registration reg = sample_registration();
    if (adjust) adjust(reg);
    r = render(ctx, reader, reg);
    reader.finish(r);
    return r;
  };
}

Render compact(bool ex = false) {
  // Compact answers are passed on as plain bytes with their length. No TLV reader is opened for
  // them here and no registration is handed over.
  return [ex](PrintContext& ctx, const std::vector<std::uint8_t>& answer) {
    return ex ? render_compact_ex(ctx, answer.data(), answer.size())
              : render_compact_document(ctx, answer.data(), answer.size());
  };
}

struct Kind {
  // The name is also part of the golden file names and the key in the QR test's table. Renaming a
  // kind means renaming its three files, and for a receipt its key too.
  const char* name;
  std::vector<std::uint8_t> (*make)();
  Render render;
};

const std::vector<Kind>& kinds() {
  // Built on the first call and shared by all tests here. An entry added to it is picked up by the
  // golden, the damage and the QR test without further code.
  static const std::vector<Kind> all = {
      {"registration", registration_105, tlv([](PrintContext& c, TlvReader& r, const Registration& g) {
         return render_registration_report(c, r, g, false, 0);
       })},
      {"reregistration", reregistration_12, tlv([](PrintContext& c, TlvReader& r, const Registration& g) {
         return render_registration_report(c, r, g, true, 2);
       })},
      {"shift_open", shift_open, tlv(render_shift_open)},
      {"shift_close", shift_close, tlv(render_shift_close)},
      {"receipt", receipt_12, tlv([](PrintContext& c, TlvReader& r, const Registration& g) {
         // 127 is the document number receipt_12 gives to drive_identity, and the QR test expects
         // it as i=127. The correction (45) and the form (128) are paired in the same way.
         return render_receipt(c, r, g, 127, false);
       })},
      {"correction", correction_105,
       tlv([](PrintContext& c, TlvReader& r,
              const Registration& g) { return render_receipt(c, r, g, 45, true); },
           [](Registration& g) {
             // The changes apply to this kind alone. The work mode and automat number come from
             // the registration, not from the document's bytes, so the document cannot be rendered
             // as intended without them.
             g.params.work_mode = 0x06;  // autonomous automat
             copy_text(g.params.automat_no, sizeof g.params.automat_no, "АВТ-001");
             g.ffd_in_use = 2;
           })},
      {"bso", bso_105,
       tlv([](PrintContext& c, TlvReader& r,
              const Registration& g) { return render_receipt(c, r, g, 128, false); },
           [](Registration& g) {
             g.params.work_mode = 0x10;
             g.ffd_in_use = 2;
           })},
      {"current_state", current_state, tlv(render_current_state)},
      {"fiscal_drive_closing", fiscal_drive_closing, tlv(render_fiscal_drive_closing)},
      {"compact_registration_49", compact_registration_short, compact()},
      {"compact_registration_62", compact_registration_long, compact()},
      {"compact_reregistration_50", compact_reregistration_short, compact()},
      {"compact_reregistration_66", compact_reregistration_long, compact()},
      {"compact_shift_close", compact_shift_close, compact()},
      {"compact_receipt", compact_receipt, compact()},
      {"compact_current_state", compact_state, compact()},
      {"compact_fiscal_drive_closing", compact_closing, compact()},
      {"compact_ex_receipt", compact_ex_receipt, compact(true)},
  };
  return all;
}

std::string golden_path(const std::string& kind, int width) {
  return std::string(FNSTAND_SOURCE_DIR) + "/tests/documents/golden/" + kind + "_" + std::to_string(width) +
         ".txt";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string, so a missing golden file shows up as a
  // mismatch against the printed text, not as an error of its own.
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(PrintoutGolden, EveryKindAtEveryWidth) {
  // Only the presence of the variable counts: set to 0, it still turns on rewriting.
  const bool update = std::getenv("FNSTAND_UPDATE_GOLDEN") != nullptr;
  for (const Kind& kind : kinds()) {
    for (int width : {16, 32, 40}) {
      SCOPED_TRACE(std::string(kind.name) + " at width " + std::to_string(width));
      TapeDevice device;
      PrintContext ctx(&device, width);
      ASSERT_EQ(ctx.begin(), rc::Ok);
      EXPECT_EQ(kind.render(ctx, kind.make()), rc::Ok);
      EXPECT_EQ(ctx.end(), rc::Ok);
      // The width check comes before the golden file is touched. A line of the wrong width ends
      // the test here, so it is never written as the new expectation.
      for (const std::string& line : device.raw)
        ASSERT_EQ(line.size(), static_cast<std::size_t>(width)) << line;
      const std::string path = golden_path(kind.name, width);
      if (update) {
        std::ofstream(path, std::ios::binary) << device.text();
        // In update mode nothing is compared, so a passing run then says nothing about the content
        // of the tapes.
        continue;
      }
      EXPECT_EQ(device.text(), read_file(path)) << path;
    }
  }
}

// Damaged copies of every document (bytes changed, answers cut short) never crash, never read
// outside the bytes given (the sanitizer build checks that), and give a result the callers know.
TEST(PrintoutGolden, DamagedDocumentsFailCleanly) {
  // The fixed seed makes the damage the same on every run, so a failure can be repeated. All kinds
  // draw from one sequence, and adding a kind or a draw changes the damage for whatever comes
  // after it.
  std::mt19937 random(20240315);
  for (const Kind& kind : kinds()) {
    const std::vector<std::uint8_t> original = kind.make();
    for (int round = 0; round < 400; ++round) {
      std::vector<std::uint8_t> doc = original;
      // Even rounds cut the document to a random length from zero up to its full size; odd rounds
      // keep the length and only change bytes.
      if (round % 2 == 0) doc.resize(random() % (doc.size() + 1));
      const int changes = 1 + static_cast<int>(random() % 4);
      // An emptied document has no byte to change, and the check also prevents a modulo by zero.
      for (int k = 0; k < changes && !doc.empty(); ++k)
        doc[random() % doc.size()] = static_cast<std::uint8_t>(random());
      // Asks the vector to give up the capacity left from the cut, so that a read past the new end
      // leaves the allocation, where a sanitizer can notice it.
      doc.shrink_to_fit();
      TapeDevice device;
      // random() % 25 gives 0 to 24, so the width covers the whole allowed range from 16 to 40
      // without being clamped.
      PrintContext ctx(&device, 16 + static_cast<int>(random() % 25));
      ASSERT_EQ(ctx.begin(), rc::Ok);
      const ResultCode r = kind.render(ctx, doc);
      ctx.end();
      // These six codes are the full list of accepted outcomes. A change of one byte may leave a
      // valid document, which is why Ok is among them.
      EXPECT_TRUE(r == rc::Ok || r == rc::TlvFormat || r == rc::FrameFormat || r == rc::TlvEnd ||
                  r == rc::TlvNoElement || r == rc::TlvLogic)
          << kind.name << " round " << round << " result " << r;
      // Lines printed before the damage was found must be full lines too, whatever the result was.
      for (const std::string& line : device.raw)
        ASSERT_EQ(line.size(), static_cast<std::size_t>(ctx.width())) << kind.name;
    }
  }
}

// Receipts carry the code a buyer scans: date and time, the total in roubles, the drive, the
// document number, the fiscal sign as the tape prints it (without its zero padding) and the
// operation, after the receipt's last line. Other documents carry none.
TEST(ReceiptQr, ReceiptsCarryTheirCodeAfterTheLastLine) {
  // The values come from the sample builders: 45730 kopecks become s=457.30, and n repeats the
  // byte in 1054. A kind without an entry here is expected to print no code.
  const std::map<std::string, std::string> expected = {
      {"receipt", "t=20240315T1030&s=457.30&fn=9999078900012345&i=127&fp=1122334455&n=1"},
      {"correction", "t=20180605T0907&s=118.00&fn=9999078900012345&i=45&fp=4000000000&n=3"},
      {"bso", "t=20240315T1030&s=3875.00&fn=9999078900012345&i=128&fp=77&n=2"},
  };
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TapeDevice device;
    PrintContext ctx(&device, 32);
    ASSERT_EQ(ctx.begin(), rc::Ok);
    ASSERT_EQ(kind.render(ctx, kind.make()), rc::Ok);
    ctx.end();
    const auto it = expected.find(kind.name);
    if (it == expected.end()) {
      EXPECT_TRUE(device.qr.empty());
      continue;
    }
    ASSERT_EQ(device.qr.size(), 1u);
    EXPECT_EQ(device.qr[0], it->second);
    // The device noted how many lines it had when the code arrived. Equality with the final count
    // means that no line followed the code.
    EXPECT_EQ(device.qr_after_line[0], device.lines.size());
  }
}

TEST(ReceiptQr, PayloadFields) {
  struct Case {
    const char* name;
    ReceiptQr qr;
    const char* payload;
  };
  // The QR fields are in order the time, the total in kopecks, the drive number, the document
  // number, the sign and the operation. The cases cover a total below one rouble (5 gives 0.05),
  // trailing spaces dropped from the drive number, a sign of 0, the largest 32-bit number and
  // sign, and a total too large for 32 bits.
  const Case cases[] = {
      {"kopecks only, padded drive number",
       {{2000, 1, 2, 3, 4}, 5, "0000000000000001  ", 1, 0, 4},
       "t=20000102T0304&s=0.05&fn=0000000000000001&i=1&fp=0&n=4"},
      {"zero total",
       {{2031, 12, 31, 23, 59}, 0, "9999078900012345", 4294967295u, 4294967295u, 2},
       "t=20311231T2359&s=0.00&fn=9999078900012345&i=4294967295&fp=4294967295&n=2"},
      {"large total",
       {{2024, 3, 15, 10, 30}, 123456789012, "9999078900012345", 7, 12345, 1},
       "t=20240315T1030&s=1234567890.12&fn=9999078900012345&i=7&fp=12345&n=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(receipt_qr_payload(c.qr), c.payload) << c.name;
}

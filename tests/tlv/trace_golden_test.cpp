// Whole documents built with the codec the way the operations build them, kept as hex dumps in
// golden/, and their exact traces beside them; broken variants of the same bytes side by side.
// FNSTAND_UPDATE_GOLDEN=1 rewrites the files from what the code produces (review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "base/cp1251.h"
#include "tlv/crc.h"
#include "tlv/tlv.h"
#include "tlv/trace.h"
#include "trace_support.h"

using namespace fnstand;
using namespace fnstand::trace_test;

namespace {

// Collects one document written through a TlvWriter into memory.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(std::uint16_t type) : buffer_{storage_, sizeof storage_, 0} {
    ok(writer_.open(memory_sink_io(buffer_)));
    ok(writer_.begin_stlv(type, sizeof storage_ - 8, doc_));
  }
  TlvWriter& w() { return doc_; }
  Bytes finish() {
    ok(writer_.end_stlv(doc_));
    ok(writer_.finish(rc::Ok));
    return Bytes(storage_, storage_ + buffer_.size);
  }
  static void ok(ResultCode rc) { ASSERT_EQ(rc, rc::Ok); }

 private:
  std::uint8_t storage_[8192] = {};
  TlvBuffer buffer_;
  TlvWriter writer_;
  TlvWriter doc_;
};

void ok(ResultCode rc) {
  DocumentBuilder::ok(rc);
}

const std::string_view kDrive = "9999078900012345";
const std::string_view kRegNumber = "0000000001012345    ";
const std::string_view kInn = "7712345678  ";
const std::string_view kUser = "ООО \"Ромашка\""_cpv;
const std::string_view kAddress = "г. Москва, ул. Ленина, д. 1"_cpv;
const std::string_view kPlace = "Магазин №1"_cpv;
const std::string_view kCashier = "Иванова А.А."_cpv;

void put_sign(TlvWriter& w, std::uint32_t seed) {
  const std::uint8_t sign[6] = {0x3A, 0x7F, static_cast<std::uint8_t>(seed), 0x9C, 0x4B, 0x01};
  ok(w.put_array(1077, sign, sizeof sign));
}

void put_head(TlvWriter& w, const FnDateTime& when, std::uint32_t number) {
  ok(w.put_ascii(1048, kUser, 256));
  ok(w.put_ascii(1018, kInn, 12));
  ok(w.put_time(1012, when));
  ok(w.put_int32(1040, number));
  ok(w.put_ascii(1041, kDrive, 16));
  ok(w.put_ascii(1037, kRegNumber, 20));
  ok(w.put_ascii(1009, kAddress, 256));
  ok(w.put_ascii(1187, kPlace, 256));
  ok(w.put_ascii(1021, kCashier, 64));
  ok(w.put_ascii(1203, "771234567890", 12));
}

struct Item {
  std::string_view name;
  std::uint64_t price;
  FvlnValue quantity;
  std::uint8_t vat;
  std::uint64_t total;
  std::uint64_t vat_sum;
  Bytes product_code;         // 1162 value, or empty
  std::uint8_t check_result;  // 2106 for marked goods, or 0
};

void put_item(TlvWriter& doc, const Item& item) {
  TlvWriter w;
  ok(doc.begin_stlv(1059, 512, w));
  ok(w.put_ascii(1030, item.name, 128));
  ok(w.put_money(1079, item.price));
  ok(w.put_fvln(1023, item.quantity));
  ok(w.put_byte(1199, item.vat));
  ok(w.put_byte(1212, 1));
  ok(w.put_byte(1214, 4));
  ok(w.put_money(1043, item.total));
  ok(w.put_money(1200, item.vat_sum));
  ok(w.put_byte(2108, 0));
  if (!item.product_code.empty())
    ok(w.put_array(1162, item.product_code.data(), static_cast<std::uint32_t>(item.product_code.size())));
  if (item.check_result != 0) ok(w.put_byte(2106, item.check_result));
  ok(doc.end_stlv(w));
}

// A sale of three items: a plain one, one with an EAN-13, a marked one with its DataMatrix code.
Bytes receipt() {
  DocumentBuilder b(3);
  TlvWriter& w = b.w();
  put_head(w, {2021, 11, 18, 9, 48}, 25);
  ok(w.put_int32(1042, 5));
  ok(w.put_int32(1038, 3));
  ok(w.put_byte(1054, 1));
  ok(w.put_byte(1055, 1));
  ok(w.put_byte(1209, 4));
  put_item(w, {"Хлеб «Бородинский»"_cpv, 4550, {0, 2}, 1, 9100, 1517, {}, 0});
  put_item(w, {"Молоко 3,2%"_cpv,
               8990,
               {3, 1500},
               2,
               13485,
               1226,
               cat({{0x45, 0x0D}, {0x04, 0x30, 0xA7, 0x55, 0x97, 0x4E}}),
               0});
  put_item(w, {"Сигареты"_cpv,
               15000,
               {0, 1},
               1,
               15000,
               2500,
               cat({text_bytes("DM"), {0x04, 0x30, 0xA7, 0x55, 0x97, 0x4E}, text_bytes("5Ab!xYz")}),
               15});
  ok(w.put_money(1031, 20000));
  ok(w.put_money(1081, 17585));
  ok(w.put_money(1215, 0));
  ok(w.put_money(1020, 37585));
  ok(w.put_money(1102, 4017));
  ok(w.put_money(1103, 1226));
  {
    TlvWriter extra;
    ok(w.begin_stlv(1084, 128, extra));
    ok(extra.put_ascii(1085, "Бонус"_cpv, 64));
    ok(extra.put_ascii(1086, "120"_cpv, 64));
    ok(w.end_stlv(extra));
  }
  put_sign(w, 0x12);
  return b.finish();
}

Bytes registration() {
  DocumentBuilder b(1);
  TlvWriter& w = b.w();
  put_head(w, {2021, 11, 1, 10, 0}, 1);
  ok(w.put_ascii(1013, "0000000000012345", 20));
  ok(w.put_ascii(1017, "7704211201  ", 12));
  ok(w.put_ascii(1046, "ООО \"ОФД-Тест\""_cpv, 256));
  ok(w.put_ascii(1060, "www.nalog.gov.ru", 256));
  ok(w.put_ascii(1117, "kkt@example.ru", 64));
  ok(w.put_byte(1062, 0x01));
  for (const std::uint16_t flag : {1056, 1001, 1002, 1109, 1110, 1108, 1126, 1193, 1207, 1221})
    ok(w.put_byte(flag, 0));
  ok(w.put_byte(1189, 4));
  ok(w.put_byte(1190, 4));
  ok(w.put_ascii(1188, "3.1.0", 8));
  ok(w.put_byte(1209, 4));
  ok(w.put_int16(1213, 1024));
  ok(w.put_int32(1290, 0x802));
  put_sign(w, 0x01);
  return b.finish();
}

Bytes open_shift() {
  DocumentBuilder b(2);
  TlvWriter& w = b.w();
  put_head(w, {2021, 11, 18, 9, 0}, 24);
  ok(w.put_int32(1038, 3));
  ok(w.put_byte(1209, 4));
  put_sign(w, 0x02);
  return b.finish();
}

// Shift counters nest three levels deep: 1194 > 1129 > the sums.
Bytes close_shift() {
  DocumentBuilder b(5);
  TlvWriter& w = b.w();
  put_head(w, {2021, 11, 18, 21, 5}, 26);
  ok(w.put_int32(1038, 3));
  ok(w.put_int32(1111, 3));
  ok(w.put_int32(1118, 1));
  ok(w.put_int32(1097, 1));
  ok(w.put_time(1098, {2021, 11, 18, 9, 48}));
  for (const std::uint16_t flag : {1050, 1051, 1052, 1053}) ok(w.put_byte(flag, 0));
  TlvWriter counters, sale;
  ok(w.begin_stlv(1194, 256, counters));
  ok(counters.put_int32(1134, 1));
  ok(counters.begin_stlv(1129, 128, sale));
  ok(sale.put_int32(1135, 1));
  ok(sale.put_money(1201, 37585));
  ok(sale.put_money(1136, 20000));
  ok(sale.put_money(1138, 17585));
  ok(sale.put_money(1139, 4017));
  ok(sale.put_money(1140, 1226));
  ok(counters.end_stlv(sale));
  ok(w.end_stlv(counters));
  put_sign(w, 0x03);
  return b.finish();
}

// The receipt as the drive gives it out for the OFD: the 32-byte message header whose CRC-16
// covers bytes 0-1, 4-31 and the body, behind the 30-byte transport header of the OFD link.
Bytes ofd_message() {
  const Bytes body = receipt();
  Bytes header(32, 0);
  const unsigned length = static_cast<unsigned>(32 + body.size());
  header[0] = static_cast<std::uint8_t>(length);
  header[1] = static_cast<std::uint8_t>(length >> 8);
  header[4] = 0xA5;  // message type
  header[5] = 0x03;  // fiscal document type
  header[6] = 0x01;  // crypto-protocol version
  header[7] = 0x04;  // processing flags
  header[8] = 0x00;  // protection flags in the second form
  const Bytes drive_bcd = {0x99, 0x99, 0x07, 0x89, 0x00, 0x01, 0x23, 0x45};
  std::copy(drive_bcd.begin(), drive_bcd.end(), header.begin() + 9);
  header[19] = 25;    // document number 25, big-endian
  header[20] = 0x12;  // bytes 20-23 and 25-31 are not shown in this form
  header[21] = 0x34;
  header[24] = 0x00;  // not encrypted
  header[29] = 0x77;
  std::uint16_t crc = crc16(header.data(), 2);
  crc = crc16_update(crc, header.data() + 4, 28);
  crc = crc16_update(crc, body.data(), body.size());
  header[2] = static_cast<std::uint8_t>(crc);
  header[3] = static_cast<std::uint8_t>(crc >> 8);

  Bytes transport = cat({{0x2A, 0x08, 0x41, 0x0A},
                         {0x81, 0xA2},
                         {0x01, 0x20},
                         text_bytes(kDrive),
                         le16(length),
                         {0x14, 0x00},
                         {0x00, 0x00}});
  return cat({transport, header, body});
}

constexpr std::size_t kTransportHeader = 30;

Bytes shift_documents() {
  return cat({registration(), open_shift(), receipt(), close_shift()});
}

// A copy with the 16-bit length at `offset` replaced.
Bytes with_length(Bytes bytes, std::size_t offset, unsigned length) {
  bytes[offset] = static_cast<std::uint8_t>(length);
  bytes[offset + 1] = static_cast<std::uint8_t>(length >> 8);
  return bytes;
}

Bytes cut(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// Offset of the header of the n-th (0-based) element with `tag` inside the first container.
std::size_t nth_child(const Bytes& doc, std::uint16_t tag, int n) {
  std::size_t p = 4;
  while (p + 4 <= doc.size()) {
    const unsigned t = doc[p] | (doc[p + 1] << 8);
    const unsigned len = doc[p + 2] | (doc[p + 3] << 8);
    if (t == tag && n-- == 0) return p;
    p += 4 + len;
  }
  ADD_FAILURE() << "no element " << tag;
  return 0;
}

enum class Kind { Document, Documents, Message };

ResultCode trace_as(Kind kind, TextOut& out, const Bytes& bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  switch (kind) {
    case Kind::Document:
      return trace_document(out, bytes.data(), n);
    case Kind::Documents:
      return trace_documents(out, bytes.data(), n);
    case Kind::Message:
      // The transport header belongs to the link; the trace starts at the message header.
      return trace_message(out, bytes.data() + kTransportHeader,
                           n - static_cast<std::uint32_t>(kTransportHeader));
  }
  return rc::BadArgument;
}

struct Golden {
  const char* name;
  std::function<Bytes()> build;
  Kind kind;
  ResultCode rc;
};

bool updating() {
  const char* v = std::getenv("FNSTAND_UPDATE_GOLDEN");
  return v != nullptr && *v != '\0' && *v != '0';
}

}  // namespace

TEST(TraceGolden, DocumentsAndTheirBrokenVariants) {
  const Golden cases[] = {
      {"receipt", receipt, Kind::Document, rc::Ok},
      {"registration", registration, Kind::Document, rc::Ok},
      {"shift_documents", shift_documents, Kind::Documents, rc::Ok},
      {"ofd_message", ofd_message, Kind::Message, rc::Ok},
      // The receipt's last bytes lost: its container claims more than the block holds.
      {"receipt_cut", [] { return cut(receipt(), 5); }, Kind::Document, rc::TlvFormat},
      // The second item claims more bytes than the receipt has left: the trace stops there.
      {"receipt_item_oversized",
       [] {
         const Bytes r = receipt();
         return with_length(r, nth_child(r, 1059, 1) + 2, 0x0400);
       },
       Kind::Document, rc::TlvLogic},
      // A TLV file whose last record was cut: the records before it are traced.
      {"shift_documents_cut", [] { return cut(shift_documents(), 20); }, Kind::Documents, rc::TlvFormat},
      // A record whose type is no document type.
      {"shift_documents_bad_type",
       [] {
         Bytes d = shift_documents();
         const std::size_t second = 4 + (d[2] | (d[3] << 8));
         d[second] = 0x65;  // 101
         return d;
       },
       Kind::Documents, rc::TlvFormat},
      // A message whose body lost its tail: the header is dumped, the document refused.
      {"ofd_message_cut", [] { return cut(ofd_message(), 40); }, Kind::Message, rc::TlvFormat},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    const std::string hex_path = golden_path(std::string(g.name) + ".hex");
    const std::string trace_path = golden_path(std::string(g.name) + ".trace");
    const Bytes built = g.build();
    StringOut out;
    const ResultCode rc = trace_as(g.kind, out, built);
    if (updating()) {
      write_file(hex_path, to_hex(built));
      write_file(trace_path, utf8_from_cp1251(out.text()));
    }
    std::string hex_text, expected;
    ASSERT_TRUE(read_file(hex_path, hex_text)) << hex_path;
    ASSERT_TRUE(read_file(trace_path, expected)) << trace_path;
    // The dump is what the codec writes for these documents.
    const Bytes from_file = from_hex(hex_text);
    EXPECT_EQ(from_file, built) << "the codec no longer writes " << hex_path;
    StringOut golden_out;
    EXPECT_EQ(trace_as(g.kind, golden_out, from_file), g.rc);
    EXPECT_EQ(rc, g.rc);
    EXPECT_EQ(utf8_from_cp1251(golden_out.text()), expected);
  }
}

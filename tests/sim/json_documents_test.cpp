// Every kind of document the virtual drive forms, exported as JSON: valid against the schema in
// docs/, and read back element by element to the values the document holds.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "base/cp1251.h"
#include "sim_support.h"
#include "support/json_schema.h"
#include "tlv/dictionary.h"
#include "tlv/json_export.h"
#include "tlv/json_import.h"
#include "tlv/json_names.h"
#include "tlv/json_value.h"
#include "tlv/tlv.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// The value of a JSON number as a fraction: digits and the count of decimals.
bool decimal_of(const std::string& text, std::uint64_t& digits, unsigned& decimals) {
  // Both outputs are reset first, so the caller's old values never leak in. For "12.50" the loop
  // leaves digits 1250 and decimals 2; trailing zeros count, so the pair keeps the scale as
  // written.
  digits = 0;
  decimals = 0;
  bool point = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // A second point also lands here and fails, as do a minus sign and an exponent. Empty text
    // passes the loop untouched and gives 0 with no decimals.
    if (c < '0' || c > '9') return false;
    // There is no overflow check: a text of more than 19 digits may wrap around 64 bits.
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) ++decimals;
  }
  return true;
}

// Integer powers of ten, so decimals can be compared without rounding. pow10(0) is 1; the largest
// power that fits 64 bits is 10 to the 19th.
std::uint64_t pow10(unsigned n) {
  std::uint64_t v = 1;
  while (n--) v *= 10;
  return v;
}

// Checks that `object` holds exactly the elements of `value` (the inside of `container`) with
// their values; the first difference goes to the test's failures.
void expect_same(const JsonValue& object, const Bytes& value, std::uint16_t container,
                 const std::string& at) {
  // ASSERT in a void helper leaves only this call. A failed nested object therefore ends its own
  // comparison, while the callers up the recursion and the test itself go on.
  ASSERT_EQ(object.kind, JsonValue::Kind::Object) << at;
  const auto elements = top_level(value);
  std::map<std::uint16_t, std::vector<Bytes>> by_tag;
  std::vector<std::uint16_t> order;
  for (const auto& e : elements) {
    // Repeated tags are gathered under one key, because the JSON holds them in one member; `order`
    // gets each tag once, in order of first appearance, so its size is the expected number of
    // members.
    if (!by_tag.count(e.tag)) order.push_back(e.tag);
    by_tag[e.tag].push_back(e.value);
  }
  // Together with the lookup of every tag below, the equal count rules out extra members: a name
  // the TLV does not account for would make the object larger.
  EXPECT_EQ(object.members.size(), order.size()) << at;
  for (std::uint16_t tag : order) {
    // The name is looked up with the container as well as the tag, which is why the recursion must
    // pass on the right container.
    const std::string name = json_name(tag, container);
    const std::string where = at + "/" + name;
    const JsonValue* member = object.find(name);
    ASSERT_NE(member, nullptr) << where << " (tag " << tag << ") missing";
    const std::vector<Bytes>& values = by_tag[tag];
    std::vector<const JsonValue*> items;
    // A tag that json_repeats marks is expected as an array even when it occurs once, so a reader
    // need not handle two shapes. Any other tag becomes an array only when it really repeats.
    if (values.size() > 1 || json_repeats(tag)) {
      ASSERT_EQ(member->kind, JsonValue::Kind::Array) << where;
      // The sizes must agree before the loop below indexes `items` by the position in `values`.
      ASSERT_EQ(member->items.size(), values.size()) << where;
      for (const JsonValue& item : member->items) items.push_back(&item);
    } else {
      items.push_back(member);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Bytes& v = values[i];
      const JsonValue& j = *items[i];
      switch (tag_info(tag).type) {
        case TlvType::STLV:
          // The tag just read becomes the container for the names one level down, and `where`
          // grows into a path such as /receipt/... for the failure text.
          expect_same(j, v, tag, where);
          break;
        case TlvType::BYTE:
        case TlvType::INT16:
        case TlvType::INT32:
        case TlvType::TIME:
        case TlvType::VLN:
          EXPECT_EQ(j.unsignedValue(), le_of(v)) << where;
          break;
        case TlvType::FVLN: {
          std::uint64_t digits = 0;
          unsigned decimals = 0;
          ASSERT_TRUE(decimal_of(j.text, digits, decimals)) << where << " " << j.text;
          // The first byte of the value is the number of decimals and the rest is a little-endian
          // integer, so the value must not be empty. Bytes 03 89 04 mean 0x0489 = 1161 with three
          // decimals, that is 1.161.
          const std::uint64_t stored = le_of(Bytes(v.begin() + 1, v.end()));
          // Cross-multiplying compares two fractions exactly whatever their scales. A stored 1160
          // with three decimals equals the text "1.16": 1160 * 100 and 116 * 1000 are both 116000.
          EXPECT_EQ(stored * pow10(decimals), digits * pow10(v[0])) << where << " " << j.text;
          break;
        }
        case TlvType::ASCII: {
          std::string raw(v.begin(), v.end());
          // Text ends at the first NUL. Without one, find returns npos and substr keeps the whole
          // string.
          raw = raw.substr(0, raw.find('\0'));
          std::string cp1251 = cp866_to_cp1251(raw);
          while (!cp1251.empty() && cp1251.back() == ' ') cp1251.pop_back();
          EXPECT_EQ(j.text, utf8_from_cp1251(cp1251)) << where;
          break;
        }
        default:
          if (tag == 1077) {
            // The fiscal sign is read from bytes 2 to 5, high byte first, unlike the little-endian
            // numbers above. The two bytes before it are not compared.
            EXPECT_EQ(j.unsignedValue(), (std::uint64_t{v[2]} << 24) | (v[3] << 16) | (v[4] << 8) | v[5])
                << where;
          } else {
            // hex() separates bytes by spaces and the JSON does not, so the expected text is
            // stripped and put in lower case: "A2 51" becomes "a251".
            std::string h = hex(v);
            std::string compact;
            for (char c : h)
              if (c != ' ') compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(j.text, compact) << where;
          }
      }
    }
  }
}

// The drive's document as the archive gives it out: the type as a container tag, then its TLV.
Bytes document_bytes(const StoredDocument& d) {
  // Type and length take two little-endian bytes each, the same header as any TLV element, so
  // documents can be joined back to back and still be told apart.
  return cat({le(d.type, 2), le(d.tlv.size(), 2), d.tlv});
}

// The steps follow the drive's life: registration, a shift with a receipt, a correction and a
// state report, the shift's close, a second registration and the closing of the archive. Each step
// relies on the state the earlier ones left, so a new one has to go where that state allows it.
void form_every_kind(SimDrive& d) {
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.ok(0x15, when(2026, 3, 1, 10, 5));
  d.ok(0x07,
       cat({SimDrive::item("Bread", 1000, 1000),
            tlv(1059, cat({tlv_text(1030, "Cheese, kg"), tlv_vln(1079, 2000), tlv(1023, {3, 0x89, 0x04}),
                           tlv_byte(1212, 1), tlv_byte(1214, 4), tlv_vln(1043, 2330), tlv_byte(1199, 6)})),
            SimDrive::payments(3330, 0)}));
  // The total equals the two items, 1000 + 2330, and the cash paid.
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 6), 1, 3330));
  d.ok(0x17, when(2026, 3, 1, 10, 10));
  // 1178 holds seconds since 1970: 1772359200 is 10:00 on 1 March 2026, read as UTC.
  d.ok(0x07, cat({tlv_byte(1173, 1), tlv(1174, cat({tlv(1178, le(1772359200, 4)), tlv_text(1179, "N 1")})),
                  SimDrive::payments(70, 0)}));
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 11), 3, 70));
  d.ok(0x18, when(2026, 3, 1, 10, 20));
  d.ok(0x19);
  d.close_shift(when(2026, 3, 1, 11, 0));
  d.ok(0xA2, {2, 4});
  d.ok(0x07, SimDrive::registration_tlv());
  d.ok(0xA3, cat({when(2026, 3, 1, 11, 5),
                  padded("7700000000", 12),
                  padded("0000000001012345", 20),
                  {0x01, 0x00, 0x10},
                  padded("7704211201", 12),
                  le(1u << 2, 4)}));
  d.ok(0x04);
  d.ok(0x07, cat({tlv_text(1048, "OOO Romashka"), tlv_text(1021, "Ivanov"), tlv_text(1009, "Moscow"),
                  tlv_text(1187, "Shop 1")}));
  d.ok(0x05, cat({when(2026, 3, 1, 11, 10), padded("0000000001012345", 20)}));
}

TEST(DocumentJsonOnDrive, EveryKindValidAndReadBack) {
  fnstand::testing::JsonSchema schema;
  std::string error;
  ASSERT_TRUE(schema.load(std::string(FNSTAND_SOURCE_DIR) + "/docs/document-json.schema.json", error))
      << error;
  SimDrive d;
  form_every_kind(d);
  // Keyed by document type, so a second document of a type only overwrites the name; every
  // document still goes through all the checks in the loop.
  std::map<std::uint8_t, std::string> kinds;
  std::string all;
  Bytes archive;
  for (const StoredDocument& doc : d.drive.state().documents) {
    SCOPED_TRACE("FD " + std::to_string(doc.fd));
    const Bytes bytes = document_bytes(doc);
    archive.insert(archive.end(), bytes.begin(), bytes.end());
    std::string json;
    ASSERT_EQ(document_to_json(bytes.data(), bytes.size(), json), rc::Ok);
    all += json + "\n";
    JsonValue v;
    JsonParseError e;
    ASSERT_TRUE(parse_json(json, v, &e)) << e.what << " at " << e.offset << "\n" << json;
    EXPECT_EQ(schema.validate(v), "") << json;
    // A document is an object with a single member whose name is the kind. This has to hold before
    // members[0] is used below.
    ASSERT_EQ(v.members.size(), 1u);
    kinds[doc.type] = v.members[0].first;
    expect_same(v.members[0].second, doc.tlv, doc.type, "/" + v.members[0].first);
    // Imported again, the JSON gives a document that exports to the same JSON.
    Bytes again;
    JsonImportError ie;
    ASSERT_EQ(json_to_document(v, again, &ie), rc::Ok) << ie.path << ": " << ie.what;
    std::string json_again;
    ASSERT_EQ(document_to_json(again.data(), again.size(), json_again), rc::Ok);
    // The round trip is compared as JSON text, not as bytes, so the imported TLV itself is not
    // checked against the drive's.
    EXPECT_EQ(json_again, json);
  }
  // Whole maps are compared, so a kind that was not formed fails the test just as an unexpected
  // one does.
  EXPECT_EQ(kinds, (std::map<std::uint8_t, std::string>{{1, "fiscalReport"},
                                                        {2, "openShift"},
                                                        {3, "receipt"},
                                                        {5, "closeShift"},
                                                        {6, "closeArchive"},
                                                        {11, "fiscalReportCorrection"},
                                                        {21, "currentStateReport"},
                                                        {31, "receiptCorrection"}}));
  // The archive back to back is one object a line, the same objects.
  std::string lines;
  // `archive` and `all` were filled in the same loop and so share their order; the equality also
  // needs a line break after the last object.
  ASSERT_EQ(documents_to_json(archive.data(), archive.size(), lines), rc::Ok);
  EXPECT_EQ(lines, all);
}

}  // namespace
}  // namespace fnstand::sim

// Documents as JSON: the exporter's names and values against hand-made documents, its refusals
// of damaged ones, the reader of JSON text, and the schema in docs/ holding the exporter to the
// types it promises.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "support/json_schema.h"
#include "tlv/json_export.h"
#include "tlv/json_import.h"
#include "tlv/json_names.h"
#include "tlv/json_value.h"
#include "tlv/tlv.h"

namespace fnstand {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The n low bytes of v, least significant first: le(15000, 2) gives 0x98, 0x3A. Higher bytes are
// dropped, so n must be large enough for v.
Bytes le(std::uint64_t v, std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
// One element: tag and length as two little-endian bytes each, then the value. tlv(1054, {1}) is
// 1E 04 01 00 01. The length counts only the value, so each level of nesting adds 4 bytes to the
// offsets expected below.
Bytes tlv(std::uint16_t tag, const Bytes& value) {
  return cat({le(tag, 2), le(value.size(), 2), value});
}
// A text as a document stores it: cp866.
Bytes text(std::string_view cp1251) {
  const std::string s = cp1251_to_cp866(cp1251);
  return Bytes(s.begin(), s.end());
}

// For documents that must export. A failure is reported with its offset and tag but does not stop
// the test, so the caller still gets whatever out holds.
std::string json_of(const Bytes& document) {
  std::string out;
  JsonExportError where;
  EXPECT_EQ(document_to_json(document.data(), document.size(), out, &where), rc::Ok)
      << "at " << where.offset << " tag " << where.tag;
  return out;
}

// The schema is loaded once, on first use, and shared by the tests. A load error is therefore
// reported inside whichever test asks first.
testing::JsonSchema& schema() {
  static testing::JsonSchema s = [] {
    testing::JsonSchema loaded;
    std::string error;
    EXPECT_TRUE(loaded.load(std::string(FNSTAND_SOURCE_DIR) + "/docs/document-json.schema.json", error))
        << error;
    return loaded;
  }();
  return s;
}

// An empty result means that the text is JSON and fits the schema; otherwise it tells what is
// wrong.
std::string schema_verdict(const std::string& json) {
  JsonValue v;
  JsonParseError e;
  if (!parse_json(json, v, &e)) return "not JSON: " + e.what;
  return schema().validate(v);
}

TEST(DocumentJson, NamesAndValues) {
  struct Row {
    const char* name;
    Bytes document;
    std::string json;
    bool valid = true;  // within the schema: a document as the formats allow it
  };
  // The first byte of an FVLN counts the decimals and the rest is a little-endian number: {1, 15}
  // is 1.5, {3, 125} is 0.125 and {2, 0x64} is 100 / 100, written as 1. The fiscal sign is read
  // the other way round, most significant byte first, so 0x30 0x39 gives 12345. Trailing spaces of
  // texts are dropped, and a lone item still becomes an array.
  const Row rows[] = {
      {"receipt: numbers, times, texts, the fiscal sign, items always an array",
       tlv(3, cat({tlv(1012, le(1710493200, 4)), tlv(1040, le(5, 4)), tlv(1020, le(15000, 2)),
                   tlv(1021, text("Иванов   "_cpv)), tlv(1054, {1}),
                   tlv(1059, cat({tlv(1030, text("Хлеб \"Бородинский\"\t1"_cpv)), tlv(1023, {1, 15}),
                                  tlv(1043, le(15000, 2)), tlv(1162, {0xAB, 0x01, 0xFF})})),
                   tlv(1077, {0, 0, 0, 0, 0x30, 0x39})})),
       R"({"receipt":{"dateTime":1710493200,"fiscalDocumentNumber":5,"totalSum":15000,"operator":"Иванов",)"
       R"("operationType":1,"items":[{"name":"Хлеб \"Бородинский\"\u00091","quantity":1.5,"sum":15000,)"
       R"("productCode":"ab01ff"}],"fiscalSign":12345}})"},
      {"quantities of every point, money 0 as an empty value",
       tlv(3, cat({tlv(1059, cat({tlv(1023, {0, 1}), tlv(1043, {})})), tlv(1059, tlv(1023, {3, 125})),
                   tlv(1059, tlv(1023, {3, 1})), tlv(1059, tlv(1023, {2, 0x64}))})),
       R"({"receipt":{"items":[{"quantity":1,"sum":0},{"quantity":0.125},{"quantity":0.001},{"quantity":1}]}})"},
      {"names by container, unpublished tags, an unknown document",
       tlv(99, cat({tlv(2115, text("ab12"_cpv)), tlv(1147, {7}), tlv(1020, {5}),
                    tlv(1223, cat({tlv(1005, text("Addr"_cpv)), tlv(1016, text("7700000000  "_cpv))}))})),
       R"({"tag99":{"tag2115":"ab12","tag1147":"07","totalSum":5,"paymentAgentData":{"paymentProviderAddress":"Addr",)"
       R"("paymentProviderInn":"7700000000"}}})"},
      {"a BSO's prepayment; the same tag in a receipt names the transfer operator",
       tlv(4, cat({tlv(1215, le(500, 2)), tlv(1005, text("Addr"_cpv))})),
       R"({"bso":{"prepaidSum":500,"operatorTransferAddress":"Addr"}})"},
      {"counters: nested objects, correction blocks named as the operation blocks",
       tlv(5,
           tlv(1194, cat({tlv(1134, le(2, 4)), tlv(1129, cat({tlv(1135, le(2, 4)), tlv(1201, le(300, 2))})),
                          tlv(1133, cat({tlv(1144, le(0, 4)), tlv(1145, tlv(1135, le(0, 4)))}))}))),
       R"({"closeShift":{"shiftSumReports":{"receiptCount":2,"sellOper":{"receiptCount":2,"totalSum":300},)"
       R"("receiptCorrection":{"receiptCorrectionCount":0,"sellCorrection":{"receiptCount":0}}}}})"},
      {"a tag that repeats where it should not is still all there",
       tlv(2, cat({tlv(1021, text("A"_cpv)), tlv(1038, le(1, 4)), tlv(1021, text("B"_cpv))})),
       R"({"openShift":{"operator":["A","B"],"shiftNumber":1}})", false},
      {"an empty text, a text cut at its zero byte", tlv(6, cat({tlv(1009, {0}), tlv(1187, {'a', 0, 'b'})})),
       R"({"closeArchive":{"retailAddress":"","retailPlace":"a"}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string json = json_of(row.document);
    EXPECT_EQ(json, row.json);
    // The exporter keeps a repeated operator by writing an array, while the schema wants a single
    // text there. That row therefore exports but must fail the schema.
    EXPECT_EQ(schema_verdict(json).empty(), row.valid) << schema_verdict(json);
  }
}

TEST(DocumentJson, DamagedDocumentsAreRefusedWhole) {
  Bytes deep = tlv(1059, tlv(1030, {'x'}));
  // The eight wrappers go inside document 3, whose header is at 0, so their headers stand at 4, 8
  // and so on to 32. The eighth wrapper is the ninth level, which is why the refusal is expected
  // at offset 32.
  for (int i = 0; i < 8; ++i) deep = tlv(1223, deep);
  struct Row {
    const char* name;
    Bytes document;
    std::size_t offset;
    std::uint16_t tag;
  };
  // The offset is where the header of the offending element starts, counted from the start of the
  // bytes. For the FVLN it is 8, behind the headers of 3 and 1059. For the stray byte it is 9, the
  // full size of the document before it, and the tag is 0 because no whole header could be read.
  const Row rows[] = {
      {"header cut short", {0x03, 0x00, 0x05}, 0, 0},
      {"container longer than the bytes", cat({le(3, 2), le(10, 2), tlv(1054, {1})}), 0, 3},
      {"element past its container", cat({le(3, 2), le(5, 2), le(1054, 2), le(2, 2), {1}}), 4, 1054},
      {"BYTE of two bytes", tlv(3, tlv(1054, {1, 0})), 4, 1054},
      {"TIME of three bytes", tlv(3, tlv(1012, {1, 2, 3})), 4, 1012},
      {"VLN of nine bytes", tlv(3, tlv(1020, Bytes(9, 1))), 4, 1020},
      {"FVLN without its point", tlv(3, tlv(1059, tlv(1023, {}))), 8, 1023},
      {"bytes after the document", cat({tlv(3, tlv(1054, {1})), {0}}), 9, 0},
      {"nested past eight levels", tlv(3, deep), 32, 1223},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The output starts non-empty to show that a refusal leaves the caller's string untouched.
    std::string out = "kept";
    JsonExportError where;
    EXPECT_EQ(document_to_json(row.document.data(), row.document.size(), out, &where), rc::TlvLogic);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(where.offset, row.offset);
    EXPECT_EQ(where.tag, row.tag);
  }
  // Several documents: one object a line, or nothing when one is damaged.
  const Bytes two = cat({tlv(2, tlv(1038, le(1, 4))), tlv(5, tlv(1038, le(1, 4)))});
  std::string out;
  ASSERT_EQ(documents_to_json(two.data(), two.size(), out), rc::Ok);
  EXPECT_EQ(out, "{\"openShift\":{\"shiftNumber\":1}}\n{\"closeShift\":{\"shiftNumber\":1}}\n");
  // The damage comes last, after two good documents, so an exporter that appended its lines as it
  // went would leave them in out.
  const Bytes broken = cat({two, {2, 0, 9}});
  out.clear();
  EXPECT_EQ(documents_to_json(broken.data(), broken.size(), out), rc::TlvLogic);
  EXPECT_EQ(out, "");
}

TEST(DocumentJson, NameTable) {
  // Every row is reachable by its own tag and container, and names stay valid JSON keys.
  for (const JsonNameRow& row : json_name_rows()) {
    SCOPED_TRACE(row.tag);
    // A field named anywhere is tried in a registration report.
    const std::uint16_t container = row.tag <= 100 ? 0 : row.containers[0] ? row.containers[0] : 1;
    // The two lookups must undo each other. Container 0 means the top level, where the tags up to
    // 100 name documents; other tags are tried in the first container of their row.
    EXPECT_EQ(json_name(row.tag, container), row.name);
    EXPECT_EQ(json_tag(row.name, container), row.tag);
    // The cast is needed because isalnum is undefined for negative char values.
    for (const char* c = row.name; *c; ++c) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*c)));
  }
  // The name depends on the container: 1016 belongs to the transfer operator in a receipt, but to
  // the payment provider inside 1223.
  EXPECT_EQ(json_name(1016, 3), "operatorTransferInn");
  EXPECT_EQ(json_name(1016, 1223), "paymentProviderInn");
  EXPECT_EQ(json_name(1062, 1), "taxationType");
  // The schema names every field and every document the table names.
  std::string text;
  {
    std::ifstream in(std::string(FNSTAND_SOURCE_DIR) + "/docs/document-json.schema.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  JsonValue schema_json;
  ASSERT_TRUE(parse_json(text, schema_json));
  // Field names are looked up in one shared list under $defs, document names in the top-level
  // properties. If the schema is rearranged, these paths have to follow.
  const JsonValue* fields = schema_json.find("$defs")->find("fields")->find("properties");
  const JsonValue* documents = schema_json.find("properties");
  for (const JsonNameRow& row : json_name_rows())
    EXPECT_NE((row.tag <= 100 ? documents : fields)->find(row.name), nullptr) << row.name;
  EXPECT_EQ(json_name(1208, 3), "tag1208");  // listed without a published name
  EXPECT_EQ(json_name(1227, 3), "tag1227");
  EXPECT_EQ(json_name(5, 3), "tag5");  // a document's name stands only at the top
  EXPECT_EQ(json_name(1059, 0), "tag1059");
  // The "tag" form is read back only where the exporter would write it. 1227 has no name and
  // passes; 1059 has one and gives 0, as does a number with a leading zero. So a tag has one
  // accepted spelling per container.
  EXPECT_EQ(json_tag("tag1227", 3), 1227);
  EXPECT_EQ(json_tag("tag1059", 3), 0);  // it has a name
  EXPECT_EQ(json_tag("tag01227", 3), 0);
  EXPECT_EQ(json_tag("items", 0), 0);
  EXPECT_EQ(json_tag("receipt", 3), 0);
  // One name can stand for several tags, and the container decides: receiptCorrection is document
  // 31 at the top but counter block 1133 inside 1194.
  EXPECT_EQ(json_tag("receiptCorrection", 0), 31);
  EXPECT_EQ(json_tag("receiptCorrection", 1194), 1133);
  EXPECT_EQ(json_tag("provisionSum", 3), 1217);
  EXPECT_EQ(json_tag("provisionSum", 1129), 1220);
  EXPECT_EQ(json_tag("totalSum", 1145), 1201);
  EXPECT_EQ(json_tag("noSuchName", 3), 0);
}

TEST(DocumentJson, SchemaHoldsTheTypes) {
  const char* const invalid[] = {
      R"({"receipt":{"totalSum":"15000"}})",    // money is a number
      R"({"receipt":{"totalSum":150.5}})",      // in kopecks
      R"({"receipt":{"items":{"name":"x"}}})",  // items are an array
      R"({"receipt":{"productCode":"AB"}})",    // lowercase hex
      R"({"receipt":{"dateTime":-1}})",         // seconds since 1970
      R"({"receipt":{"buyer":"x"}})",           // no such field
      R"({"receipt":{},"openShift":{}})",       // one document an object
      R"({"cheque":{}})",                       // no such document
  };
  // A text that is not JSON would also give a verdict here, so each sample must stay well-formed
  // to test the schema itself.
  for (const char* json : invalid) EXPECT_NE(schema_verdict(json), "") << json;
  // A field without a published name may hold an array of mixed values, and quantity is accepted
  // directly in a receipt, not just in an item.
  EXPECT_EQ(schema_verdict(R"({"receipt":{"tag1300":[1,"x"],"quantity":2.5}})"), "");
}

TEST(DocumentJson, ImportWritesWhatTheExportReads) {
  // A document of every value kind: back to the same bytes (its texts have no trailing spaces).
  const Bytes document =
      tlv(3, cat({tlv(1012, le(1710493200, 4)), tlv(1020, le(70000, 3)), tlv(1021, text("Иванов"_cpv)),
                  tlv(1059, cat({tlv(1030, text("Сыр"_cpv)), tlv(1023, {3, 0x89, 0x04}), tlv(1043, {})})),
                  tlv(1059, tlv(1162, {0xAB, 0x01})), tlv(1009, {0}), tlv(2115, text("ab12"_cpv)),
                  tlv(1223, tlv(1005, text("A"_cpv))), tlv(1077, {0, 0, 0, 0, 0x30, 0x39})}));
  JsonValue v;
  ASSERT_TRUE(parse_json(json_of(document), v));
  Bytes back;
  // The same bytes come back only if numbers are written in their shortest form: 70000 takes three
  // bytes and a sum of 0 takes none, while an empty text is one zero byte. Repeated tags must also
  // stand together in the document, as the two items do, because the JSON array does not record
  // what stood between them.
  ASSERT_EQ(json_to_document(v, back), rc::Ok);
  EXPECT_EQ(back, document);

  struct Row {
    const char* name;
    const char* json;
    const char* path;
  };
  // The path names the value at fault, with array positions counted from 0. It is empty when the
  // object as a whole is wrong, as with two documents in one.
  const Row refused[] = {
      {"two documents in one object", R"({"receipt":{},"openShift":{}})", ""},
      {"no such document", R"({"cheque":{}})", "/cheque"},
      {"a field as a document", R"({"items":{}})", "/items"},
      {"no such field", R"({"receipt":{"buyer":"x"}})", "/receipt/buyer"},
      {"money as a text", R"({"receipt":{"totalSum":"100"}})", "/receipt/totalSum"},
      {"money with kopecks after a point", R"({"receipt":{"totalSum":1.5}})", "/receipt/totalSum"},
      {"a BYTE past 255", R"({"receipt":{"operationType":256}})", "/receipt/operationType"},
      {"a negative number", R"({"receipt":{"shiftNumber":-1}})", "/receipt/shiftNumber"},
      {"a quantity of nine decimals", R"({"receipt":{"items":[{"quantity":0.000000001}]}})",
       "/receipt/items/0/quantity"},
      {"a quantity with an exponent", R"({"receipt":{"items":[{"quantity":1e3}]}})",
       "/receipt/items/0/quantity"},
      {"a text outside cp1251", R"({"receipt":{"operator":"\ud83d\ude00"}})", "/receipt/operator"},
      {"hex of an odd length", R"({"receipt":{"items":[{"productCode":"abc"}]}})",
       "/receipt/items/0/productCode"},
      {"an item that is no object", R"({"receipt":{"items":[5]}})", "/receipt/items/0"},
      {"an empty array", R"({"receipt":{"operator":[]}})", "/receipt/operator"},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    JsonValue j;
    // The samples are all well-formed JSON, so the refusal has to come from the import and not
    // from the reader.
    ASSERT_TRUE(parse_json(row.json, j));
    // Given some bytes beforehand, to prove that a failed import does not clear or extend the
    // output.
    Bytes out = {1, 2};
    JsonImportError e;
    EXPECT_EQ(json_to_document(j, out, &e), rc::FileFormat);
    EXPECT_EQ(out, (Bytes{1, 2}));
    EXPECT_EQ(e.path, row.path);
    EXPECT_FALSE(e.what.empty());
  }
}

TEST(JsonReader, ValuesAndRefusals) {
  JsonValue v;
  ASSERT_TRUE(parse_json(R"( {"a":[1,-2.5e3,true,null],"b":"\u0416\ud83d\ude00\n\"","c":{}} )", v));
  ASSERT_EQ(v.kind, JsonValue::Kind::Object);
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.find("a")->items.size(), 4u);
  // A number keeps its spelling from the source, so the sign, point and exponent are still visible
  // to the code that converts it.
  EXPECT_EQ(v.find("a")->items[1].text, "-2.5e3");
  EXPECT_EQ(v.find("a")->items[0].unsignedValue(), 1u);
  // unsignedValue is empty, not zero, for a number that is negative or has a fraction or exponent.
  EXPECT_FALSE(v.find("a")->items[1].unsignedValue());
  // The surrogate pair d83d de00 joins into the single code point 1F600, four bytes in UTF-8; 0416
  // takes two.
  EXPECT_EQ(v.find("b")->text, "\xD0\x96\xF0\x9F\x98\x80\n\"");
  JsonValue big;
  ASSERT_TRUE(parse_json("18446744073709551615", big));
  EXPECT_EQ(big.unsignedValue(), UINT64_MAX);
  // One past UINT64_MAX is still valid JSON, so parsing succeeds and only the conversion yields
  // nothing.
  ASSERT_TRUE(parse_json("18446744073709551616", big));
  EXPECT_FALSE(big.unsignedValue());

  // One level deeper than the reader allows: 65 open arrays are refused, and the 64 at the end of
  // the test are accepted.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  // Among these are half a surrogate pair of either kind, a raw tab inside a string, a leading
  // zero and a second value after the first. Each must fail with a message.
  const char* const bad[] = {"",         "{\"a\":1,}", "[1 2]",         "\"\\ud800\"", "\"\\udc00x\"",
                             "\"a\tb\"", "01",         "{\"a\" 1}",     "tru",         "\"\\x\"",
                             "1 2",      "[1,]",       "\"unterminated"};
  for (const char* text : bad) {
    JsonValue out;
    JsonParseError e;
    EXPECT_FALSE(parse_json(text, out, &e)) << text;
    EXPECT_FALSE(e.what.empty()) << text;
  }
  JsonValue out;
  EXPECT_FALSE(parse_json(deep, out));
  std::string fine(64, '[');
  fine += std::string(64, ']');
  EXPECT_TRUE(parse_json(fine, out));
}

}  // namespace
}  // namespace fnstand

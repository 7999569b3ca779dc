/*
 * Builds the binary form of one fiscal document from a parsed JSON tree. json_to_document finds
 * the document type by name and lets Importer::elements walk the members: json_tag resolves a name
 * within its container, element adds the header, and encode writes the value by dictionary type,
 * going back to elements for an STLV. The first misfit stops the walk and is reported with a
 * slash-separated path to the JSON value. The body is collected in a local buffer, so the caller's
 * vector is untouched on failure.
 */
#include "tlv/json_import.h"

#include <set>

#include "base/cp1251.h"
#include "tlv/dictionary.h"
#include "tlv/json_names.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

constexpr std::uint16_t kTagFiscalSign = 1077;
// The largest length the two-byte length field of an element header can hold.
constexpr std::size_t kMaxValue = 65535;
// Document containers are tags 1-100; the trace and the export read any of them as one.
constexpr std::uint16_t kLastDocumentType = 100;

using Bytes = std::vector<std::uint8_t>;

class Importer {
 public:
  explicit Importer(JsonImportError* error) : error_(error) {}

  // path names the JSON value, with array items by index from 0, such as /document/member/0. A
  // null error drops the report.
  bool fail(const std::string& path, const char* what) {
    if (error_) *error_ = {path, what};
    return false;
  }

  // The members of an object as the elements of `container`.
  bool elements(const JsonValue& object, std::uint16_t container, const std::string& path, int depth,
                Bytes& out) {
    if (object.kind != JsonValue::Kind::Object) return fail(path, "an object expected");
    // The document's fields are depth 1, so the limit matches the export's: eight nested objects
    // pass and a ninth is refused.
    if (depth > 8) return fail(path, "nested too deep");
    for (const auto& [name, value] : object.members) {
      const std::string at = path + "/" + name;
      const std::uint16_t tag = json_tag(name, container);
      if (tag == 0) return fail(at, "no tag has this name here");
      // An empty array of STLVs is accepted and writes no element at all; for other types it is
      // refused.
      if (value.kind == JsonValue::Kind::Array && tag_info(tag).type != TlvType::STLV && value.items.empty())
        return fail(at, "an empty array");
      if (value.kind == JsonValue::Kind::Array) {
        // Each item becomes an element of its own with the same tag, one after another in array
        // order. The binary form has no array marker, only the repeated tag.
        for (std::size_t i = 0; i < value.items.size(); ++i)
          if (!element(tag, value.items[i], at + "/" + std::to_string(i), depth, out)) return false;
      } else if (!element(tag, value, at, depth, out)) {
        return false;
      }
    }
    return true;
  }

  // Encodes into a fresh buffer first, because the length stands before the value and is known
  // only afterwards. decimal also relies on that buffer being empty when it checks the size.
  bool element(std::uint16_t tag, const JsonValue& v, const std::string& at, int depth, Bytes& out) {
    Bytes value;
    if (!encode(tag, v, at, depth, value)) return false;
    if (value.size() > kMaxValue) return fail(at, "longer than an element may be");
    out.push_back(static_cast<std::uint8_t>(tag));
    out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    out.insert(out.end(), value.begin(), value.end());
    return true;
  }

  // max is the largest value the target type holds, so the narrowing in le loses nothing.
  bool number(const JsonValue& v, const std::string& at, std::uint64_t max, std::uint64_t& out) {
    const auto n = v.unsignedValue();
    if (!n) return fail(at, "a whole number of 0 or more expected");
    if (*n > max) return fail(at, "too large for its type");
    out = *n;
    return true;
  }

  // Writes exactly n bytes, lowest first: 300 in four bytes is 2C 01 00 00.
  static void le(std::uint64_t v, std::size_t n, Bytes& out) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  bool encode(std::uint16_t tag, const JsonValue& v, const std::string& at, int depth, Bytes& out) {
    std::uint64_t n = 0;
    switch (tag_info(tag).type) {
      case TlvType::STLV:
        return elements(v, tag, at, depth + 1, out);
      case TlvType::BYTE:
        if (!number(v, at, 0xFF, n)) return false;
        le(n, 1, out);
        return true;
      case TlvType::INT16:
        if (!number(v, at, 0xFFFF, n)) return false;
        le(n, 2, out);
        return true;
      case TlvType::INT32:
      case TlvType::TIME:
        if (!number(v, at, 0xFFFFFFFFu, n)) return false;
        le(n, 4, out);
        return true;
      case TlvType::VLN:
        if (!number(v, at, UINT64_MAX, n)) return false;
        // Writes only as many bytes as the value needs: 300 gives 2C 01, and 0 gives an empty
        // value, which the export reads back as 0.
        for (; n; n >>= 8) out.push_back(static_cast<std::uint8_t>(n));
        return true;
      case TlvType::FVLN:
        return decimal(v, at, out);
      case TlvType::ASCII: {
        if (v.kind != JsonValue::Kind::String) return fail(at, "a text expected");
        std::string cp1251;
        if (!cp1251_from_utf8_exact(v.text, cp1251)) return fail(at, "a character outside code page 1251");
        const std::string cp866 = cp1251_to_cp866(cp1251);
        // An empty text is one zero byte, as a register writes it.
        if (cp866.empty()) out.push_back(0);
        out.insert(out.end(), cp866.begin(), cp866.end());
        return true;
      }
      case TlvType::End:
      case TlvType::ARRAY:
        break;
    }
    // A number is the printed form of the sign and holds just its last four bytes, so two zero
    // bytes are put in front: 16909060 gives 00 00 01 02 03 04. A sign given as a string is taken
    // as hex below, with all its bytes.
    if (tag == kTagFiscalSign && v.kind == JsonValue::Kind::Number) {
      if (!number(v, at, 0xFFFFFFFFu, n)) return false;
      out.insert(out.end(), {0, 0, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
      return true;
    }
    if (v.kind != JsonValue::Kind::String || v.text.size() % 2)
      return fail(at, "hex digits in pairs expected");
    for (std::size_t i = 0; i < v.text.size(); i += 2) {
      const int hi = hex_digit(v.text[i]), lo = hex_digit(v.text[i + 1]);
      if (hi < 0 || lo < 0) return fail(at, "hex digits in pairs expected");
      out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // "1.5" as point 1, value 15: as many decimals as the text has (at most 8, the drive's).
  bool decimal(const JsonValue& v, const std::string& at, Bytes& out) {
    if (v.kind != JsonValue::Kind::Number) return fail(at, "a number expected");
    std::uint64_t digits = 0;
    unsigned decimals = 0;
    bool point = false;
    for (const char c : v.text) {
      // Only the first point is skipped; a second one, a minus sign or an exponent fails the digit
      // test below.
      if (c == '.' && !point) {
        point = true;
        continue;
      }
      if (c < '0' || c > '9') return fail(at, "a plain decimal of 0 or more expected");
      // Tested before the multiplication, so that digits * 10 + 9 still fits in 64 bits.
      if (digits > (UINT64_MAX - 9) / 10) return fail(at, "too large for its type");
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) ++decimals;
    }
    if (decimals > 8) return fail(at, "more than eight decimals");
    // The text's own decimals are kept, trailing zeros included: 1.50 becomes 02 96, that is 150
    // with two decimals.
    out.push_back(static_cast<std::uint8_t>(decimals));
    for (; digits; digits >>= 8) out.push_back(static_cast<std::uint8_t>(digits));
    if (out.size() > 9) return fail(at, "too large for its type");
    return true;
  }

 private:
  JsonImportError* error_;
};

// "tag1059" as 1059; 0 for anything else.
std::uint16_t numbered(const std::string& name) {
  // Leaves one to five digits after the prefix, so v stays below 100000 and cannot overflow before
  // the range test.
  if (name.size() < 4 || name.size() > 8 || name.compare(0, 3, "tag") != 0) return 0;
  unsigned v = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    v = v * 10 + static_cast<unsigned>(name[i] - '0');
  }
  // A leading zero is refused, so each tag has a single numbered spelling.
  return v >= 1 && v <= 0xFFFF && name[3] != '0' ? static_cast<std::uint16_t>(v) : 0;
}

}  // namespace

// Finds the tag a name stands for inside a container, 0 as container meaning the top level;
// returns 0 when the name is unknown there or ambiguous.
std::uint16_t json_tag(const std::string& name, std::uint16_t container) {
  if (const std::uint16_t tag = numbered(name)) {
    if ((tag <= kLastDocumentType) != (container == 0)) return 0;
    // The numbered form counts only where json_name would write that same name for the tag, so a
    // tag with another name in this container is not accepted by number.
    return json_name(tag, container) == name ? tag : 0;
  }
  // Three ranks of match for a name shared by several tags: a row that lists this container, then
  // the first row with no container, then a tag that json_name would give this name here, provided
  // it is the only such tag.
  std::uint16_t here = 0, anywhere = 0, elsewhere = 0;
  int elsewhere_count = 0;
  std::set<std::uint16_t> seen;
  for (const JsonNameRow& row : json_name_rows()) {
    // Document names stand only at the top, and only they do.
    if ((row.tag <= kLastDocumentType) != (container == 0) || std::string(row.name) != name) continue;
    if (row.containers[0] == 0 && !anywhere) anywhere = row.tag;
    // Zero entries are skipped, as they would otherwise match the top level, whose container is
    // also 0.
    for (std::uint16_t c : row.containers)
      if (c != 0 && c == container) here = row.tag;
    // A tag may have several rows; seen counts it once, so its own rows do not make the name look
    // ambiguous.
    if (seen.insert(row.tag).second && json_name(row.tag, container) == name) {
      elsewhere = row.tag;
      ++elsewhere_count;
    }
  }
  if (here) return here;
  if (anywhere) return anywhere;
  return elsewhere_count == 1 ? elsewhere : 0;
}

ResultCode json_to_document(const JsonValue& document, std::vector<std::uint8_t>& out,
                            JsonImportError* error) {
  Importer importer(error);
  if (document.kind != JsonValue::Kind::Object || document.members.size() != 1) {
    importer.fail("", "one object with one member, the document, expected");
    return rc::FileFormat;
  }
  const auto& [name, fields] = document.members[0];
  const std::uint16_t type = json_tag(name, 0);
  if (type == 0 || type > kLastDocumentType) {
    importer.fail("/" + name, "not the name of a document");
    return rc::FileFormat;
  }
  Bytes body;
  if (!importer.elements(fields, type, "/" + name, 1, body)) return rc::FileFormat;
  if (body.size() > kMaxValue) {
    importer.fail("/" + name, "longer than a document may be");
    return rc::FileFormat;
  }
  out.push_back(static_cast<std::uint8_t>(type));
  // The high byte of the tag is zero because a document type is at most 100.
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.insert(out.end(), body.begin(), body.end());
  return rc::Ok;
}

}  // namespace fnstand

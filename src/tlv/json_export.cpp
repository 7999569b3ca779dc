/*
 * Turns the binary tag-length-value form of fiscal documents into JSON text by a recursive walk.
 * Both public converters pass a container to convert_one, which writes the document name and calls
 * Converter::object. That splits the value into elements, groups them by tag and hands them to
 * value, which picks the written form by dictionary type and returns to object for an STLV. A
 * misfit ends the walk at once through fail, which records the place. Text is built in a local
 * string and reaches the caller's only on success, since the walk may stop halfway through an
 * object.
 */
#include "tlv/json_export.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/cp1251.h"
#include "tlv/dictionary.h"
#include "tlv/json_names.h"
#include "tlv/tlv.h"

namespace fnstand {

namespace {

// The document's own object has depth 1 and each STLV inside adds one, so eight objects may nest
// and an STLV met inside the eighth is refused. This also bounds the recursion between object and
// value.
constexpr int kMaxDepth = 8;
constexpr std::uint16_t kTagFiscalSign = 1077;

// Tags that may stand more than once in their container.
constexpr std::uint16_t kRepeating[] = {1059, 1071, 1084, 1112, 1260, 1261, 2007};

// value points into the caller's buffer and owns nothing, so an Element is usable only while that
// buffer lives. size leaves out the four header bytes.
struct Element {
  std::uint16_t tag;
  std::size_t at;  // offset of the header
  const std::uint8_t* value;
  std::size_t size;
};

class Converter {
 public:
  Converter(const std::uint8_t* base, JsonExportError* error) : base_(base), error_(error) {}

  // Returns false so that a caller can record the place and give up in one statement; a null error
  // just drops the place.
  bool fail(std::size_t at, std::uint16_t tag) {
    if (error_) *error_ = {at, tag};
    return false;
  }

  // Splits a value into its elements; false when a header or a value overruns it.
  bool split(const std::uint8_t* p, std::size_t n, std::vector<Element>& out) {
    std::size_t i = 0;
    while (i < n) {
      // Compares what is left instead of computing an end position: i < n holds here, so the
      // subtraction cannot wrap.
      if (n - i < 4) return fail(offset(p + i), 0);
      // Tag and length are little-endian: 35 04 02 00 is tag 1077 with two value bytes.
      const auto tag = static_cast<std::uint16_t>(p[i] | (p[i + 1] << 8));
      const std::size_t size = p[i + 2] | (p[i + 3] << 8);
      if (n - i - 4 < size) return fail(offset(p + i), tag);
      out.push_back({tag, offset(p + i), p + i + 4, size});
      i += 4 + size;
    }
    return true;
  }

  // The elements of an STLV (or a document) as the members of an object.
  bool object(const std::uint8_t* p, std::size_t n, std::uint16_t container, int depth, std::string& out) {
    std::vector<Element> elements;
    if (!split(p, n, elements)) return false;
    out += '{';
    std::vector<bool> done(elements.size(), false);
    bool first = true;
    // A tag's values are gathered under its first occurrence, because a JSON key should stand once
    // in an object: tags A, B, A come out as A with two values, then B. done skips the later ones
    // when the loop reaches them.
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (done[i]) continue;
      const std::uint16_t tag = elements[i].tag;
      std::vector<std::size_t> same;
      for (std::size_t j = i; j < elements.size(); ++j)
        if (elements[j].tag == tag) same.push_back(j);
      if (!first) out += ',';
      first = false;
      string(json_name(tag, container), out);
      out += ':';
      const bool array = same.size() > 1 || json_repeats(tag);
      if (array) out += '[';
      for (std::size_t k = 0; k < same.size(); ++k) {
        if (k) out += ',';
        done[same[k]] = true;
        if (!value(elements[same[k]], depth, out)) return false;
      }
      if (array) out += ']';
    }
    out += '}';
    return true;
  }

  // Checks the length against the type before reading. A tag the dictionary lacks has type ARRAY,
  // so it leaves the switch and is written as hex instead of failing.
  bool value(const Element& e, int depth, std::string& out) {
    const std::uint8_t* v = e.value;
    const std::size_t n = e.size;
    switch (tag_info(e.tag).type) {
      case TlvType::STLV:
        if (depth >= kMaxDepth) return fail(e.at, e.tag);
        return object(v, n, e.tag, depth + 1, out);
      case TlvType::BYTE:
        if (n != 1) return fail(e.at, e.tag);
        return number(v, n, out);
      case TlvType::INT16:
        if (n != 2) return fail(e.at, e.tag);
        return number(v, n, out);
      case TlvType::INT32:
      case TlvType::TIME:
        if (n != 4) return fail(e.at, e.tag);
        return number(v, n, out);
      case TlvType::VLN:
        // More than eight bytes would push the high ones out of the 64-bit result of le. No bytes
        // at all is accepted and reads as 0.
        if (n > 8) return fail(e.at, e.tag);
        return number(v, n, out);
      case TlvType::FVLN:
        // The length test must come first, as v[0] exists only when n is at least 1. That byte
        // counts the decimals, and up to eight value bytes follow.
        if (n < 1 || n > 9 || v[0] > 19) return fail(e.at, e.tag);
        return decimal(v[0], v + 1, n - 1, out);
      case TlvType::ASCII:
        return text(v, n, out);
      case TlvType::End:
      case TlvType::ARRAY:
        break;
    }
    // The bytes 00 00 01 02 03 04 give 16909060. A sign shorter than four bytes goes on to the hex
    // form.
    if (e.tag == kTagFiscalSign && n >= 4) {
      const std::uint8_t* s = v + n - 4;
      out += std::to_string((std::uint32_t{s[0]} << 24) | (std::uint32_t{s[1]} << 16) |
                            (std::uint32_t{s[2]} << 8) | s[3]);
      return true;
    }
    static const char* kDigits = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
      out += kDigits[v[i] >> 4];
      out += kDigits[v[i] & 15];
    }
    out += '"';
    return true;
  }

  // Little-endian read from the last byte down: 2C 01 gives 300.
  static std::uint64_t le(const std::uint8_t* v, std::size_t n) {
    std::uint64_t x = 0;
    for (std::size_t i = n; i-- > 0;) x = (x << 8) | v[i];
    return x;
  }
  static bool number(const std::uint8_t* v, std::size_t n, std::string& out) {
    out += std::to_string(le(v, n));
    return true;
  }
  // A value with `point` decimal places: 0.125, 15, 1.5.
  static bool decimal(unsigned point, const std::uint8_t* v, std::size_t n, std::string& out) {
    std::string digits = std::to_string(le(v, n));
    if (point == 0) {
      out += digits;
      return true;
    }
    // Pads with zeros until one digit stands before the point: 125 with three decimals becomes
    // 0125, split into 0 and 125. Trailing zeros of the fraction are then dropped, so 150 with one
    // decimal is written as 15.
    if (digits.size() <= point) digits.insert(0, point - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - point);
    std::string fraction = digits.substr(digits.size() - point);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += whole;
    if (!fraction.empty()) out += '.' + fraction;
    return true;
  }
  // A text of the document: cp866, as many bytes as stored up to a terminating zero, without the
  // trailing spaces.
  static bool text(const std::uint8_t* v, std::size_t n, std::string& out) {
    std::string_view raw(reinterpret_cast<const char*>(v), n);
    if (const std::size_t zero = raw.find('\0'); zero != std::string_view::npos) raw = raw.substr(0, zero);
    std::string cp1251 = cp866_to_cp1251(raw);
    while (!cp1251.empty() && cp1251.back() == ' ') cp1251.pop_back();
    string(utf8_from_cp1251(cp1251), out);
    return true;
  }
  // A JSON string of UTF-8 text, control characters escaped.
  static void string(std::string_view s, std::string& out) {
    out += '"';
    for (const char c : s) {
      // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
      // characters in the test below.
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (u < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", u);
        out += esc;
      } else {
        out += c;
      }
    }
    out += '"';
  }

 private:
  std::size_t offset(const std::uint8_t* p) const { return static_cast<std::size_t>(p - base_); }

  const std::uint8_t* base_;
  JsonExportError* error_;
};

// One container element at `p` (at most `n` bytes); its size in `used`.
bool convert_one(Converter& c, const std::uint8_t* base, const std::uint8_t* p, std::size_t n,
                 std::string& out, std::size_t& used) {
  if (n < 4) return c.fail(static_cast<std::size_t>(p - base), 0);
  const auto tag = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  const std::size_t size = p[2] | (p[3] << 8);
  if (n - 4 < size) return c.fail(static_cast<std::size_t>(p - base), tag);
  used = 4 + size;
  out += '{';
  Converter::string(json_name(tag, 0), out);
  out += ':';
  if (!c.object(p + 4, size, tag, 1, out)) return false;
  out += '}';
  return true;
}

}  // namespace

bool json_repeats(std::uint16_t tag) {
  for (std::uint16_t t : kRepeating)
    if (t == tag) return true;
  return false;
}

ResultCode document_to_json(const std::uint8_t* bytes, std::size_t n, std::string& out,
                            JsonExportError* error) {
  Converter c(bytes, error);
  std::string json;
  std::size_t used = 0;
  if (!convert_one(c, bytes, bytes, n, json, used)) return rc::TlvLogic;
  if (used != n) {
    c.fail(used, 0);
    return rc::TlvLogic;
  }
  out += json;
  return rc::Ok;
}

ResultCode documents_to_json(const std::uint8_t* bytes, std::size_t n, std::string& out,
                             JsonExportError* error) {
  // The base stays at the start of the whole input, so an error offset counts from there and not
  // from the failing document.
  Converter c(bytes, error);
  std::string json;
  for (std::size_t at = 0; at < n;) {
    std::size_t used = 0;
    if (!convert_one(c, bytes, bytes + at, n - at, json, used)) return rc::TlvLogic;
    json += '\n';
    // used is at least 4 after a success, so the loop always advances. Empty input gives Ok with
    // nothing appended.
    at += used;
  }
  out += json;
  return rc::Ok;
}

}  // namespace fnstand

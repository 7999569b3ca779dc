/*
 * Reads JSON text into a tree by recursive descent: one cursor runs forward over the text, and
 * value() chooses a routine by the first character it meets. object() and array() call value()
 * again, one level deeper, for what they contain. A failure notes the cursor's offset and a reason
 * if the caller asked for them, and the false result is passed straight up. The tree is built
 * aside, so parse_json hands it over only once the whole text has parsed.
 */
#include "tlv/json_value.h"

namespace fnstand {

namespace {

// Bounds the recursion, and so the stack. The outermost value has depth 0, so 64 nested arrays
// parse if the innermost is empty, while a number inside that one would have depth 64 and fails.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  Parser(std::string_view text, JsonParseError* error) : s_(text), error_(error) {}

  bool document(JsonValue& out) {
    space();
    if (!value(out, 0)) return false;
    space();
    return at_ == s_.size() || fail("text after the value");
  }

 private:
  bool fail(const char* what) {
    // The offset is where the cursor stands, which can be just past the offending character:
    // string() and hex4() step over a character before they judge it.
    if (error_) *error_ = {at_, what};
    return false;
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" simply compares unequal. Only the
    // word's own length is compared: "truex" passes here and the caller then fails on the "x".
    if (s_.substr(at_, word.size()) != word) return fail("unknown literal");
    at_ += word.size();
    return true;
  }

  // `out` must be a fresh value, because strings, items and members are appended to it.
  bool value(JsonValue& out, int depth) {
    if (depth >= kMaxDepth) return fail("nested too deep");
    if (at_ >= s_.size()) return fail("value expected");
    const char c = s_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.kind = JsonValue::Kind::String;
      return string(out.text);
    }
    if (c == 't' || c == 'f') {
      out.kind = JsonValue::Kind::Bool;
      out.boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out.kind = JsonValue::Kind::Null;
      return literal("null");
    }
    return number(out);
  }

  bool object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Object;
    ++at_;
    space();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    while (true) {
      space();
      std::string name;
      // This also refuses a trailing comma: after the comma in {"a":1,} the loop insists on
      // another name and finds '}'.
      if (at_ >= s_.size() || s_[at_] != '"') return fail("member name expected");
      if (!string(name)) return false;
      space();
      if (at_ >= s_.size() || s_[at_] != ':') return fail("':' expected");
      ++at_;
      space();
      JsonValue v;
      if (!value(v, depth + 1)) return false;
      // Repeated names are all kept, in the order of the text; find() returns the first.
      out.members.push_back(JsonMember{std::move(name), std::move(v)});
      space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("',' or '}' expected");
    }
  }

  bool array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Array;
    ++at_;
    space();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      space();
      JsonValue v;
      if (!value(v, depth + 1)) return false;
      out.items.push_back(std::move(v));
      space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("',' or ']' expected");
    }
  }

  bool digits() {
    // Does not call fail() itself, so that number() can say which part lacks its digits.
    const std::size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool number(JsonValue& out) {
    const std::size_t from = at_;
    if (s_[at_] == '-') ++at_;
    // A leading zero is the whole integer part: "012" ends as the number 0, and the caller then
    // fails on the "1".
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("value expected");
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("digits expected after '.'");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return fail("digits expected in the exponent");
    }
    out.kind = JsonValue::Kind::Number;
    out.text = std::string(s_.substr(from, at_ - from));
    return true;
  }

  bool hex4(std::uint32_t& v) {
    // The subtraction cannot wrap, since the cursor never moves past the end of the text.
    if (s_.size() - at_ < 4) return fail("\\u needs four hex digits");
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return fail("\\u needs four hex digits");
    }
    return true;
  }

  // Example: U+0416 gives D0 96, from 0xC0 | 0x10 and 0x80 | 0x16. Surrogates are refused or
  // combined before the call, so none is encoded here.
  static void utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      if (at_ >= s_.size()) return fail("string not closed");
      const char c = s_[at_++];
      if (c == '"') return true;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // letters would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return fail("string not closed");
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (s_.substr(at_, 2) != "\\u") return fail("lone high surrogate");
            at_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8(cp, out);
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  std::string_view s_;
  JsonParseError* error_;
  std::size_t at_ = 0;
};

}  // namespace

// Gives nullptr for a value that is not an object, as its members are empty. The pointer leads
// into `members` and is lost when that vector changes.
const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& [n, v] : members)
    if (n == name) return &v;
  return nullptr;
}

std::optional<std::uint64_t> JsonValue::unsignedValue() const {
  if (kind != Kind::Number || text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161 a last digit 5 is
    // accepted and gives UINT64_MAX; for 6 the bound drops to 1844674407370955160 and the number
    // is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool parse_json(std::string_view text, JsonValue& out, JsonParseError* error) {
  JsonValue v;
  Parser p(text, error);
  if (!p.document(v)) return false;
  // Reached only on success, so a failed parse leaves the caller's `out` as it was.
  out = std::move(v);
  return true;
}

}  // namespace fnstand

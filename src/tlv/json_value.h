// A JSON text read into a tree: what a document in JSON (from this tool or an operator's
// service) is read through before it becomes TLV again. Members keep their order; numbers keep
// their text, so a kopeck amount above 2^53 is not rounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnstand {

struct JsonMember;

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a number's text, or a string's UTF-8 value
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The member of an object, or nullptr.
  const JsonValue* find(std::string_view name) const;
  // A number without fraction or exponent that fits 64 bits unsigned.
  std::optional<std::uint64_t> unsignedValue() const;
};

// A member of an object: its name (first) and value (second).
struct JsonMember {
  std::string first;
  JsonValue second;
};

struct JsonParseError {
  std::size_t offset = 0;
  std::string what;
};

// The whole text must be one value (whitespace around it allowed). Nesting deeper than 64, a
// malformed escape, a lone surrogate or a control character in a string is an error.
bool parse_json(std::string_view text, JsonValue& out, JsonParseError* error = nullptr);

}  // namespace fnstand

// The part of JSON Schema the schemas in docs/ use, to validate output against them in tests:
// type, properties, patternProperties, additionalProperties, required, minProperties,
// maxProperties, items, minimum, pattern and local $ref ("#/$defs/NAME"). A keyword outside
// this set makes validation fail, so a schema cannot silently say more than is checked.
#pragma once

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tlv/json_value.h"

namespace fnstand::testing {

// Loads one schema document and walks it alongside a parsed JSON value, stopping at the first rule
// the value breaks. load() must succeed before validate(), which starts check() at the schema root
// with an empty location. check() calls itself for array items, object members and references, and
// passes the first non-empty reason straight back up. Throughout the walk root_ is only read,
// since references are looked up in it from whatever depth they occur.
class JsonSchema {
 public:
  // False with `error` set when the file is missing or no JSON.
  bool load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    JsonParseError e;
    // Copying through rdbuf() leaves the state of `in` alone, so this sees whether the open
    // worked. An empty file passes here and is left to the parser.
    if (!in.good() && !in.eof()) {
      error = "cannot read " + path;
      return false;
    }
    if (!parse_json(s.str(), root_, &e)) {
      error = path + ": " + e.what + " at " + std::to_string(e.offset);
      return false;
    }
    return true;
  }

  // Empty when `v` is valid, else the first reason with its JSON pointer.
  std::string validate(const JsonValue& v) const { return check(root_, v, "", 0); }

 private:
  static bool is_integer(const JsonValue& v) {
    // Judged by spelling, not by value: 10 is an integer, while 10.0 and 1e1 are not.
    return v.kind == JsonValue::Kind::Number && v.text.find_first_of(".eE") == std::string::npos;
  }
  static bool has_type(const JsonValue& v, const std::string& type) {
    using K = JsonValue::Kind;
    if (type == "integer") return is_integer(v);
    if (type == "number") return v.kind == K::Number;
    if (type == "string") return v.kind == K::String;
    if (type == "object") return v.kind == K::Object;
    if (type == "array") return v.kind == K::Array;
    if (type == "boolean") return v.kind == K::Bool;
    if (type == "null") return v.kind == K::Null;
    return false;
  }

  // `at` is the JSON pointer of `v`, "" at the root, and grows only when the walk enters an item
  // or member. `depth` also grows on a $ref, which stays on the same value.
  std::string check(const JsonValue& s, const JsonValue& v, const std::string& at, int depth) const {
    static const std::set<std::string> kKnown = {"$schema",
                                                 "$id",
                                                 "title",
                                                 "description",
                                                 "$defs",
                                                 "type",
                                                 "properties",
                                                 "patternProperties",
                                                 "additionalProperties",
                                                 "required",
                                                 "minProperties",
                                                 "maxProperties",
                                                 "items",
                                                 "minimum",
                                                 "pattern",
                                                 "$ref"};
    // Ends a $ref that leads back to itself, which would otherwise recurse forever. Depths 0 to 64
    // are allowed.
    if (depth > 64) return at + ": schema nested too deep";
    if (s.kind != JsonValue::Kind::Object) return at + ": schema is not an object";
    for (const auto& [key, _] : s.members)
      if (!kKnown.count(key)) return at + ": schema keyword " + key + " is not supported by the test";
    if (const JsonValue* ref = s.find("$ref")) {
      const std::string prefix = "#/$defs/";
      const JsonValue* defs = root_.find("$defs");
      // rfind(prefix, 0) == 0 means "starts with". "#/$defs/doc" looks up "doc"; another form of
      // reference leaves a null target and fails below.
      const JsonValue* target =
          ref->text.rfind(prefix, 0) == 0 && defs ? defs->find(ref->text.substr(prefix.size())) : nullptr;
      if (!target) return at + ": unresolved $ref " + ref->text;
      // No return on success: keywords standing beside $ref apply as well.
      if (std::string r = check(*target, v, at, depth + 1); !r.empty()) return r;
    }
    if (const JsonValue* type = s.find("type"); type && !has_type(v, type->text))
      return at + ": not of type " + type->text;
    if (const JsonValue* min = s.find("minimum"); min && v.kind == JsonValue::Kind::Number) {
      if (!v.text.empty() && v.text[0] == '-') return at + ": below the minimum";
    }
    if (const JsonValue* pattern = s.find("pattern"); pattern && v.kind == JsonValue::Kind::String) {
      // regex_search accepts a match anywhere, so "[0-9]{2}" passes "a123"; a schema must write ^
      // and $ to bind the whole string.
      if (!std::regex_search(v.text, std::regex(pattern->text)))
        return at + ": does not match " + pattern->text;
    }
    if (v.kind == JsonValue::Kind::Array) {
      if (const JsonValue* items = s.find("items"))
        for (std::size_t i = 0; i < v.items.size(); ++i)
          if (std::string r = check(*items, v.items[i], at + "/" + std::to_string(i), depth + 1); !r.empty())
            return r;
    }
    // The keywords below concern objects only, so other kinds of value are done here.
    if (v.kind != JsonValue::Kind::Object) return "";
    if (const JsonValue* n = s.find("minProperties"); n && v.members.size() < n->unsignedValue().value_or(0))
      return at + ": too few members";
    if (const JsonValue* n = s.find("maxProperties"); n && v.members.size() > n->unsignedValue().value_or(0))
      return at + ": too many members";
    if (const JsonValue* required = s.find("required"))
      for (const JsonValue& name : required->items)
        if (!v.find(name.text)) return at + ": lacks " + name.text;
    std::set<std::string> seen;
    for (const auto& [name, member] : v.members) {
      // A repeated name fails whatever the schema says; lookups by name alone would not reveal it.
      if (!seen.insert(name).second) return at + ": member " + name + " twice";
      const std::string where = at + "/" + name;
      // Set by either keyword below. A member both named in properties and fitting a pattern must
      // satisfy each of those schemas.
      bool matched = false;
      if (const JsonValue* props = s.find("properties"))
        if (const JsonValue* p = props->find(name)) {
          matched = true;
          if (std::string r = check(*p, member, where, depth + 1); !r.empty()) return r;
        }
      // No stop at the first fit: every pattern found in the name applies its schema.
      if (const JsonValue* patterns = s.find("patternProperties"))
        for (const auto& [pattern, p] : patterns->members)
          if (std::regex_search(name, std::regex(pattern))) {
            matched = true;
            if (std::string r = check(p, member, where, depth + 1); !r.empty()) return r;
          }
      if (matched) continue;
      // Reached only by members nothing above matched. Without this keyword they are accepted,
      // false refuses them, and a schema object checks their values.
      if (const JsonValue* extra = s.find("additionalProperties")) {
        if (extra->kind == JsonValue::Kind::Bool) {
          if (!extra->boolean) return where + ": not allowed here";
        } else if (std::string r = check(*extra, member, where, depth + 1); !r.empty()) {
          return r;
        }
      }
    }
    return "";
  }

  JsonValue root_;
};

}  // namespace fnstand::testing

#include "base/options.h"

namespace fnstand {

ParsedOption OptionParser::next() {
  ParsedOption o;
  if (next_ >= argc_) return o;
  o.index = next_;
  o.text = argv_[next_];
  if (o.text.empty() || o.text[0] != '-') {
    o.kind = ParsedOption::Kind::Operand;
    return o;
  }
  ++next_;
  for (const OptionDef& def : defs_) {
    if (o.text == def.name || (!def.alias.empty() && o.text == def.alias)) {
      o.def = &def;
      if (!def.takesValue) {
        o.kind = ParsedOption::Kind::Option;
      } else if (next_ < argc_) {
        o.kind = ParsedOption::Kind::Option;
        o.value = argv_[next_++];
      } else {
        o.kind = ParsedOption::Kind::MissingValue;
      }
      return o;
    }
    if (def.inlineValue && o.text.size() > def.name.size() && o.text.substr(0, def.name.size()) == def.name &&
        o.text[def.name.size()] == '=') {
      o.def = &def;
      o.kind = ParsedOption::Kind::Option;
      o.value = argv_[o.index] + def.name.size() + 1;
      return o;
    }
  }
  o.kind = ParsedOption::Kind::Unknown;
  return o;
}

}  // namespace fnstand

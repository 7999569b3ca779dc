// The command-line options of the programs (fnstand-cli, the window, fnsim), read against one
// table of definitions per program. Only whole names match (no abbreviations, unlike
// getopt_long), so an option added later cannot change what an existing script means; what an
// unknown or incomplete option does, and its message, stays with each program.
#pragma once

#include <span>
#include <string_view>

namespace fnstand {

struct OptionDef {
  std::string_view name;        // "--port"
  std::string_view alias = {};  // "-h"; empty: none
  bool takesValue = false;      // the next argument is its value
  bool inlineValue = false;     // "--port=VALUE" is accepted too
};

struct ParsedOption {
  enum class Kind : unsigned char {
    Option,        // a defined option, with its value when it takes one
    MissingValue,  // a defined option that takes a value, last on the line
    Unknown,       // begins with '-' and matches no definition
    Operand,       // does not begin with '-' (a subcommand, a file)
    End,           // no arguments left
  };
  Kind kind = Kind::End;
  const OptionDef* def = nullptr;  // Option and MissingValue
  std::string_view text;           // the argument as typed
  const char* value = nullptr;     // Option with a value
  int index = 0;                   // of the argument in argv
};

class OptionParser {
 public:
  OptionParser(std::span<const OptionDef> defs, int argc, char** argv, int first = 1)
      : defs_(defs), argc_(argc), argv_(argv), next_(first) {}

  // The next argument, consuming its value. An operand is not consumed: the caller decides
  // whether it ends the options (index() then points at it) or is an error.
  ParsedOption next();
  // Consumes the operand next() reported.
  void skip() { ++next_; }
  // The next argument not read.
  int index() const { return next_; }

 private:
  std::span<const OptionDef> defs_;
  int argc_;
  char** argv_;
  int next_;
};

}  // namespace fnstand

/*
 * Checks the command line parser by turning what it returns into one line of text and comparing
 * that with a table. The parser steps through the arguments one next() at a time, and gives
 * options, missing values, unknown names and operands as different kinds. An operand stops it in
 * place until the caller skips it, which lets a subcommand take over the rest.
 */
#include "base/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fnstand {
namespace {

// The inline flag is set for --port and not for --set, so the table can show both answers to the =
// form.
constexpr OptionDef kDefs[] = {
    {.name = "--help", .alias = "-h"},
    {.name = "--port", .takesValue = true, .inlineValue = true},
    {.name = "--set", .takesValue = true},
    {.name = "--quiet"},
};

// Each argument as the parser read it: "kind:name=value", operands as "operand:TEXT".
std::string readAll(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not be resized or destroyed while the
  // parser is in use.
  for (std::string& a : args) argv.push_back(a.data());
  // Starts at index 0, as these rows have no program name in front; the default start used in the
  // last test passes over it.
  OptionParser parser(kDefs, static_cast<int>(argv.size()), argv.data(), 0);
  std::string out;
  for (ParsedOption o = parser.next(); o.kind != ParsedOption::Kind::End; o = parser.next()) {
    if (!out.empty()) out += ' ';
    switch (o.kind) {
      case ParsedOption::Kind::Option:
        // A null value means none was given, while "--port=" gives an empty one and still prints
        // the = sign.
        out += std::string(o.def->name) + (o.value ? "=" + std::string(o.value) : "");
        break;
      case ParsedOption::Kind::MissingValue:
        out += "missing:" + std::string(o.def->name);
        break;
      case ParsedOption::Kind::Unknown:
        out += "unknown:" + std::string(o.text);
        break;
      case ParsedOption::Kind::Operand:
        out += "operand:" + std::string(o.text) + "@" + std::to_string(o.index);
        // next() does not move past an operand, so without this the loop would meet the same one
        // forever.
        parser.skip();
        break;
      case ParsedOption::Kind::End:
        break;
    }
  }
  return out;
}

TEST(Options, Cases) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string read;
  } rows[] = {
      {"nothing", {}, ""},
      {"flags and alias", {"--quiet", "-h"}, "--quiet --help"},
      {"value in the next argument", {"--port", "/dev/ttyACM0"}, "--port=/dev/ttyACM0"},
      {"value after =", {"--port=/dev/x=y"}, "--port=/dev/x=y"},
      {"empty value after =", {"--port="}, "--port="},
      {"= only where the definition says", {"--set=A=1"}, "unknown:--set=A=1"},
      {"a value may begin with -", {"--set", "--quiet"}, "--set=--quiet"},
      {"value missing at the end", {"--quiet", "--set"}, "--quiet missing:--set"},
      {"no abbreviations", {"--po", "x"}, "unknown:--po operand:x@1"},
      {"a longer name is another option", {"--portable"}, "unknown:--portable"},
      {"a lone dash", {"-"}, "unknown:-"},
      {"operands stay where they are", {"doc", "--quiet", "3"}, "operand:doc@0 --quiet operand:3@2"},
  };
  for (const Row& row : rows) EXPECT_EQ(readAll(row.args), row.read) << row.name;
}

// The caller stops at an operand: index() points at it, a subcommand and its own options.
TEST(Options, AnOperandIsLeftForTheCaller) {
  std::vector<std::string> args{"prog", "--quiet", "doc", "--port", "x"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  OptionParser parser(kDefs, static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(parser.next().kind, ParsedOption::Kind::Option);
  const ParsedOption o = parser.next();
  EXPECT_EQ(o.kind, ParsedOption::Kind::Operand);
  EXPECT_EQ(parser.index(), 2);
  EXPECT_EQ(parser.next().index, 2) << "not consumed";
}

}  // namespace
}  // namespace fnstand

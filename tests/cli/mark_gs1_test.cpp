// fnstand-cli mark's split of GS1 codes held against an independent GS1 syntax checker: the
// barcode encoder zint, whose GS1 mode checks every element's data (its length, character set
// and check digit) before it encodes a GS1 DataMatrix. The element string is rebuilt in zint's
// bracket form from what `mark --json` reports; zint must take it whole, and must refuse it when
// a boundary is moved. zint takes only the bracket form, never the GS-separated scan, so it
// cannot split a code itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "marking/marking_codes.h"
#include "support/cli_run.h"

using fnstand::testing::cli;
using fnstand::testing::CliRun;
using fnstand::testing::runProgram;
using namespace fnstand::marking_test;

namespace {

struct Element {
  std::string ai;
  std::string value;
};
using Elements = std::vector<Element>;

// The identifiers whose value has a length fixed by their first two digits; every other value
// ends with a group separator unless it is the last.
bool predefinedLength(const std::string& ai) {
  static const char* const kPrefixes[] = {"00", "01", "02", "03", "04", "11", "12", "13", "14", "15", "16",
                                          "17", "18", "19", "20", "31", "32", "33", "34", "35", "36", "41"};
  for (const char* p : kPrefixes)
    if (ai.compare(0, 2, p) == 0) return true;
  return false;
}

// The code as a scanner passes it on.
std::string scanned(const Elements& es) {
  std::string out;
  for (std::size_t i = 0; i < es.size(); ++i) {
    out += es[i].ai + es[i].value;
    if (i + 1 < es.size() && !predefinedLength(es[i].ai)) out += GS;
  }
  return out;
}

// Where element `i`'s identifier starts in the scanned code.
std::size_t startOf(const Elements& es, std::size_t i) {
  const Elements before(es.begin(), es.begin() + static_cast<std::ptrdiff_t>(i));
  return scanned(before).size() + (i > 0 && !predefinedLength(es[i - 1].ai) ? 1 : 0);
}

std::string bracketed(const Elements& es) {
  std::string out;
  for (const Element& e : es) out += "[" + e.ai + "]" + e.value;
  return out;
}

// The code as typed into the field: GS written as its escape.
std::string typed(const std::string& code) {
  std::string out;
  for (const char c : code) {
    if (c == GS)
      out += "\\u001d";
    else
      out += c;
  }
  return out;
}

// The value of `key` in one of mark's JSON lines: a string with its escapes decoded, or a
// number's digits.
std::string jsonValue(const std::string& line, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const std::size_t k = line.find(name);
  if (k == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in " << line;
    return {};
  }
  std::size_t i = k + name.size();
  std::string out;
  if (line[i] != '"') {
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') out += line[i++];
    return out;
  }
  for (++i; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      out += line[i];
    } else if (line[++i] == 'u') {
      out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      out += line[i];
    }
  }
  return out;
}

std::size_t jsonNumber(const std::string& line, const std::string& key) {
  const std::string digits = jsonValue(line, key);
  return digits.empty() ? 0 : static_cast<std::size_t>(std::stoull(digits));
}

std::string sixDigits(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%06zu", value);
  return text;
}

// The elements `mark --json` found in `code`, in the order of `built` (the elements the code was
// made of), each value as our split gives it: the GTIN, the serial, the price and the measure
// from their keys, AI 91 from its offset to the next GS, AI 92 from its offset and as long as the
// crypto length; AI 93, whose place mark does not report, as long as the crypto length from where
// the code has it.
Elements ourSplit(const std::string& code, const Elements& built) {
  const CliRun run = cli({"mark", "--json", typed(code)});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string& j = run.out;
  const std::size_t crypto = jsonNumber(j, "crypto_length");
  Elements out;
  for (std::size_t i = 0; i < built.size(); ++i) {
    const std::string& ai = built[i].ai;
    Element e{ai, ""};
    if (ai == "01") {
      e.value = jsonValue(j, "gtin");
    } else if (ai == "21") {
      e.value = jsonValue(j, "serial");
    } else if (ai == "91") {
      if (const std::size_t at = jsonNumber(j, "offset91"); at != 0) {
        const std::size_t end = std::min(code.find(GS, at), code.size());
        e.value = code.substr(at + 2, end - at - 2);
      }
    } else if (ai == "92") {
      if (const std::size_t at = jsonNumber(j, "offset92"); at != 0) e.value = code.substr(at + 2, crypto);
    } else if (ai == "93") {
      e.value = code.substr(startOf(built, i) + 2, crypto);
    } else if (ai == "8005") {
      if (const std::size_t price = jsonNumber(j, "max_price"); price != 0) e.value = sixDigits(price);
    } else if (ai.compare(0, 2, "31") == 0) {
      // The unit code does not name the identifier's third digit; the decimal point does the fourth.
      if (jsonNumber(j, "measure_unit") != 0) {
        e.ai = ai.substr(0, 3) + static_cast<char>('0' + jsonNumber(j, "measure_point"));
        e.value = sixDigits(jsonNumber(j, "measure_value"));
      }
    } else {
      ADD_FAILURE() << "no key of mark --json holds AI " << ai;
    }
    out.push_back(e);
  }
  return out;
}

const std::string G = withCheckDigit("0460043993125");
const std::string S13 = "5'Nx7ld&Ai<*Y";
const std::string S20 = "ABCDEFGHIJ0123456789";

struct Row {
  const char* name;
  Elements elements;
};

std::vector<Row> gs1Codes() {
  return {
      {"DataMatrix 91/92 88", {{"01", G}, {"21", S13}, {"91", "EE10"}, {"92", tail88()}}},
      {"DataMatrix 91/92 44 crc matches", {{"01", G}, {"21", S13}, {"91", "ffd0"}, {"92", tail44(true)}}},
      {"DataMatrix 91/92 44 crc differs", {{"01", G}, {"21", S13}, {"91", "ffd0"}, {"92", tail44(false)}}},
      {"DataMatrix 44 ending ==",
       {{"01", G}, {"21", S13}, {"91", "ffd0"}, {"92", base64(std::vector<std::uint8_t>(31, 0x5A))}}},
      {"DataMatrix 93", {{"01", G}, {"21", "5abcde"}, {"93", "Ab1/"}}},
      {"31xx and 8005", {{"01", G}, {"21", "abc123"}, {"3103", "000123"}, {"8005", "012000"}}},
      {"93 and 315x", {{"01", G}, {"21", "abc123"}, {"93", "dGVz"}, {"3151", "000750"}}},
      {"20-character serial and 8005", {{"01", G}, {"21", S20}, {"8005", "123450"}}},
      {"serial first", {{"21", S13}, {"01", G}}},
  };
}

class MarkGs1 : public ::testing::Test {
 protected:
  void SetUp() override {
    zint_ = onPath("zint");
    if (zint_.empty())
      GTEST_SKIP() << "zint is not on the PATH (scripts/setup installs it); the GS1 split is not checked";
    std::string pattern = std::filesystem::temp_directory_path() / "fnstand-gs1-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // zint's verdict on a GS1 DataMatrix of `brackets`, warnings counted as errors; the symbol is
  // dumped to stdout, so nothing is written, and zint runs in the test's own folder anyway.
  CliRun zint(const std::string& brackets) const {
    return runProgram(zint_, {"-b", "71", "--gs1", "--werror", "--dump", "-d", brackets}, false, dir_);
  }

 private:
  static std::string onPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      if (!dir.empty()) {
        const std::string file = dir + "/" + name;
        if (::access(file.c_str(), X_OK) == 0) return file;
      }
      if (colon == std::string_view::npos) return {};
      rest.remove_prefix(colon + 1);
    }
  }

  std::string zint_;
  std::string dir_;
};

TEST_F(MarkGs1, ZintTakesOurSplitOfEveryCode) {
  for (const Row& r : gs1Codes()) {
    SCOPED_TRACE(r.name);
    const Elements ours = ourSplit(scanned(r.elements), r.elements);
    EXPECT_EQ(bracketed(ours), bracketed(r.elements));
    const CliRun z = zint(bracketed(ours));
    EXPECT_EQ(z.status, 0) << bracketed(ours) << ": " << z.err;
    EXPECT_EQ(z.err, "");
    EXPECT_FALSE(z.out.empty());
  }
}

// Our split with one boundary moved: the GTIN's last digit changed, and the serial one
// character short with the next identifier starting at that character.
TEST_F(MarkGs1, ZintRefusesOurSplitWithABoundaryMoved) {
  for (const Row& r : gs1Codes()) {
    SCOPED_TRACE(r.name);
    const Elements ours = ourSplit(scanned(r.elements), r.elements);
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (ours[i].value.empty()) {
        ADD_FAILURE() << "no value for AI " << ours[i].ai;
        continue;
      }
      if (ours[i].ai == "01") {
        Elements broken = ours;
        char& check = broken[i].value.back();
        check = static_cast<char>('0' + (check - '0' + 1) % 10);
        const CliRun z = zint(bracketed(broken));
        EXPECT_NE(z.status, 0) << bracketed(broken);
        EXPECT_NE(z.err.find("AI (01)"), std::string::npos) << z.err;
        EXPECT_NE(z.err.find("expected '" + std::string(1, G.back()) + "'"), std::string::npos) << z.err;
      }
      if (ours[i].ai == "21" && i + 1 < ours.size()) {
        Elements cut = ours;
        Element& next = cut[i + 1];
        const char last = cut[i].value.back();
        cut[i].value.pop_back();
        next.value = next.ai.substr(next.ai.size() - 1) + next.value;
        next.ai = last + next.ai.substr(0, next.ai.size() - 1);
        const CliRun z = zint(bracketed(cut));
        EXPECT_NE(z.status, 0) << bracketed(cut);
        EXPECT_NE(z.err.find("AI"), std::string::npos) << bracketed(cut) << ": " << z.err;
      }
    }
  }
}

// A short cigarette-pack code is no element string, but its identifier must be one.
TEST_F(MarkGs1, ShortCodeIdentifierIsAnElementString) {
  for (const std::string& body : {withCheckDigit("4606203098187"), withCheckDigit("0123456789012")}) {
    SCOPED_TRACE(body);
    const std::string pack = body + "Qw5ZXbM" + base80(15000) + "AbC1";
    const CliRun run = cli({"mark", "--json", pack});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string gtin = jsonValue(run.out, "gtin");
    const std::string serial = jsonValue(run.out, "serial");
    EXPECT_EQ(jsonValue(run.out, "kt_text"), "01" + gtin + "21" + serial);
    const CliRun z = zint("[01]" + gtin + "[21]" + serial);
    EXPECT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.err, "");
  }
}

// An identifier with no value is no element: zint refuses an empty serial, and mark finds no
// GS1 code in it.
TEST_F(MarkGs1, EmptySerialIsNoElement) {
  const Elements built = {{"01", G}, {"21", ""}, {"91", "EE10"}, {"92", tail88()}};
  const CliRun z = zint(bracketed(built));
  EXPECT_NE(z.status, 0);
  EXPECT_NE(z.err.find("Empty data field"), std::string::npos) << z.err;
  const CliRun run = cli({"mark", "--json", typed(scanned(built))});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(jsonValue(run.out, "kind_tag"), "1300");
}

}  // namespace

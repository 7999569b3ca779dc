// fnstand-cli mark [--json] CODE...: each marking code as the "Маркировка" tab shows it after
// the code is typed (the kind label, the code type, the product identifier) and the lines of
// "Код Товара"; with --json one object per code and line. No drive is opened. A code is the
// field's text: escapes such as "\u001d" (the group separator) are decoded first.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp1251.h"
#include "cli.h"
#include "commands/marking_commands.h"
#include "marking/marking_code.h"
#include "tlv/convert.h"

namespace fnstand::cli {

namespace {

// A JSON string of UTF-8 text.
std::string jsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      out += string_printf("\\u%04x", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonCp1251(std::string_view text) {
  return jsonString(utf8_from_cp1251(text));
}

// The field's view of bytes the terminal should not get raw: GS as the field writes it, other
// control bytes as escapes that decode back to them.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == kGs)
      out += "\\u001d";
    else if (u < 0x20 || u == 0x7F)
      out += string_printf("\\x%02x", u);
    else
      out += c;
  }
  return out;
}

std::string productHex(const MarkingCodeInfo& info) {
  std::string out;
  for (std::size_t i = 0; i < info.productCodeLength; ++i) out += string_printf("%02x", info.productCode[i]);
  return out;
}

void printJson(std::string_view given, std::string_view code, const MarkingCodeInfo& info) {
  // The argument as typed; bytes that are not UTF-8 are read as the program's own cp1251.
  const std::string utf8 = is_valid_utf8(given) ? std::string(given) : utf8_from_cp1251(given);
  std::string line = "{\"code\":" + jsonString(utf8);
  line += string_printf(",\"kind_tag\":%u,\"code_type\":%u", static_cast<unsigned>(info.kindTag),
                        static_cast<unsigned>(info.codeType));
  line += ",\"gtin\":" + jsonCp1251(info.gtinText);
  line += ",\"serial\":" + jsonCp1251(info.serial);
  line += ",\"kt_text\":" + jsonCp1251(info.ktText);
  line += ",\"product_code\":\"" + productHex(info) + "\"";
  line += string_printf(",\"max_price\":%llu,\"measure_unit\":%u,\"measure_point\":%u,\"measure_value\":%llu",
                        static_cast<unsigned long long>(info.maxPrice),
                        static_cast<unsigned>(info.measureUnit), static_cast<unsigned>(info.measure.point),
                        static_cast<unsigned long long>(info.measure.value));
  line += string_printf(",\"offset91\":%u,\"offset92\":%u,\"crypto_length\":%zu",
                        static_cast<unsigned>(info.offset91), static_cast<unsigned>(info.offset92),
                        info.cryptoLength);
  line += ",\"control_code\":\"" + markingControlCode(code) + "\"}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// `typed` is the field's text, before its escapes are decoded.
void printCode(const std::string& typed, const MarkingCodeInfo& info) {
  LineOut out(stdout);
  out.printf("%s %s\n", "КМ:"_cp, printable(typed).c_str());
  out.printf("%s\n", markingLabelText(info).c_str());
  out.printf("%s %s\n", "Тип КМ:"_cp, std::string(markingTypeItem(info.codeType)).c_str());
  out.printf("%s %s\n", "Идентификатор товара:"_cp, printable(info.ktText).c_str());
  printProductCodeLines(out, info);
  if (info.kindTag == kt::Unknown) out.write("\n");
}

}  // namespace

int cmd_mark(const CliOptions& options, int argc, char** argv) {
  bool json = false;
  std::vector<std::string_view> codes;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options_end && a == "--json") {
      json = true;
    } else if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a.size() > 2 && a.substr(0, 2) == "--") {
      std::fprintf(stderr, "%s: mark: unknown option %s\n", options.program.c_str(), argv[i]);
      return 2;
    } else {
      codes.push_back(a);
    }
  }
  if (codes.empty()) {
    std::fprintf(stderr, "%s: mark [--json] CODE... (write the group separator as \\u001d)\n",
                 options.program.c_str());
    return 2;
  }
  int status = 0;
  for (std::size_t n = 0; n < codes.size(); ++n) {
    const std::string_view given = codes[n];
    const std::string typed = is_valid_utf8(given) ? cp1251_from_utf8(given) : std::string(given);
    std::string code = typed;
    if (unescape(code) != 0)
      std::fprintf(stderr, "%s: mark: code %zu: a bad or cut escape was dropped\n", options.program.c_str(),
                   n + 1);
    MarkingCodeInfo info;
    const ResultCode r = classifyMarkingCode(code, info);
    if (r != rc::Ok) {
      std::fprintf(stderr,
                   "%s: mark: code %zu refused (error %u): %zu bytes, a marking code has at most %zu\n",
                   options.program.c_str(), n + 1, r, code.size(), kMarkingCodeMax);
      status = 1;
      continue;
    }
    if (info.kindTag == kt::Unknown) status = 1;
    if (json)
      printJson(given, code, info);
    else
      printCode(typed, info);
  }
  return status;
}

}  // namespace fnstand::cli

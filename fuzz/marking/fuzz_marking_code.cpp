// Scanned bytes through the code classifier and the GS1 parser, the way the window's field and
// fnstand-cli mark take them: raw, and as field text whose escapes are decoded first. What the
// tab and the drive get is checked against its limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text_out.h"
#include "commands/marking_commands.h"
#include "marking/marking_code.h"
#include "tlv/convert.h"

using namespace fnstand;

namespace {

class CountingOut final : public TextOut {
 public:
  void write(std::string_view piece) override { bytes += piece.size(); }
  std::size_t bytes = 0;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void classify(std::string_view code) {
  Gs1Elements e;
  const ResultCode parsed = parseGs1(code, e);
  check(parsed == rc::Ok || parsed == rc::BadMarkingFormat);
  check(e.gtin.size() <= 14 && e.serial.size() <= 20 && e.cryptoLength <= 88);
  check(e.offset91 <= code.size() && e.offset92 <= code.size());

  MarkingCodeInfo info;
  const ResultCode r = classifyMarkingCode(code, info);
  check(r == rc::Ok || (r == rc::BadMarkingFormat && code.size() > kMarkingCodeMax));
  check(info.kindTag >= kt::Unknown && info.kindTag <= kt::Egais3);
  check(info.codeType < kMarkingTypeCount);
  check(info.productCodeLength >= 2 && info.productCodeLength <= kProductCodeMax);
  check(info.ktText.size() <= 38 && info.gtinText.size() <= 14);
  if (info.offset91 != 0) check(code.substr(info.offset91, 2) == "91");
  if (info.offset92 != 0) check(code.substr(info.offset92, 2) == "92");
  CountingOut out;
  printProductCodeLines(out, info);
  check(!markingLabelText(info).empty());
  check(markingControlCode(code).size() == 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  classify(raw);
  std::string typed(raw);
  unescape(typed);
  classify(typed);
  return 0;
}

// The printer console's text is the operator's (or a file's): any bytes. A hex line adds at most
// one byte per three characters, the text line its own characters and CR LF, so the bytes sent
// never outgrow the text by more than that line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/printer_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = fnstand::parsePrinterCommands(text);
  if (bytes.size() > size + 2) std::abort();
  return 0;
}

// Arbitrary bytes through the JSON export (as one document and as a file of documents), and
// the same bytes as JSON text through the reader; whatever the export produces must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tlv/json_export.h"
#include "tlv/json_value.h"

using namespace fnstand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::string out;
  if (document_to_json(data, size, out) == rc::Ok) {
    JsonValue v;
    if (!parse_json(out, v)) std::abort();
  }
  out.clear();
  documents_to_json(data, size, out);
  JsonValue v;
  parse_json(std::string_view(reinterpret_cast<const char*>(data), size), v);
  return 0;
}

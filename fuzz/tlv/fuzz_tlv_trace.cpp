// Arbitrary bytes through every whole-block trace: as one document, as a TLV file of records,
// as a server message and as a drive block. The text is formatted and counted, not kept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text_out.h"
#include "tlv/trace.h"

using namespace fnstand;

namespace {

class CountingOut final : public TextOut {
 public:
  void write(std::string_view piece) override { bytes += piece.size(); }
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const auto n = static_cast<std::uint32_t>(size);
  CountingOut out;
  trace_document(out, data, n);
  trace_documents(out, data, n);
  trace_message(out, data, n);
  trace_block(out, data, n);
  volatile std::size_t sink = out.bytes;
  (void)sink;
  return 0;
}

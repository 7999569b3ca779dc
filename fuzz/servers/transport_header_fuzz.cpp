// Arbitrary bytes as the first bytes of a server answer: the answer checks of every packet kind,
// the decoding and the header dump must hold up, and an accepted header must really fit the kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text_out.h"
#include "servers/transport_header.h"

using fnstand::PacketKind;
using fnstand::TransportHeader;

namespace {

class CountingOut final : public fnstand::TextOut {
 public:
  void write(std::string_view piece) override { size += piece.size(); }
  std::size_t size = 0;
};

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const PacketKind kinds[] = {PacketKind::OfdMessage, PacketKind::IsmNotification, PacketKind::IsmRequest,
                              PacketKind::OkpRequest, PacketKind::IsmTest,         PacketKind::OfdTest};
  for (PacketKind kind : kinds) {
    const fnstand::ResultCode r = fnstand::checkAnswerHeader(kind, data, size);
    const bool test = kind == PacketKind::IsmTest || kind == PacketKind::OfdTest;
    if (size < TransportHeader::kSize) {
      require(test ? r == fnstand::rc::Ok : r != fnstand::rc::Ok);
      continue;
    }
    const TransportHeader h = TransportHeader::decode(data);
    require(fnstand::checkAnswerHeader(kind, h) == r);
    if (r == fnstand::rc::Ok && !test) {
      require(h.bodySize <= fnstand::answerBodyLimit(kind));
      require(h.signature ==
              (kind == PacketKind::OfdMessage ? fnstand::kOfdSignature : fnstand::kMarkingSignature));
    }
  }
  if (size >= TransportHeader::kSize) {
    const TransportHeader h = TransportHeader::decode(data);
    const auto again = h.encode();
    for (std::size_t i = 0; i < TransportHeader::kSize; ++i) require(again[i] == data[i]);
    CountingOut out;
    fnstand::dumpTransportHeader(out, h);
    require(out.size > 0);
  }
  return 0;
}

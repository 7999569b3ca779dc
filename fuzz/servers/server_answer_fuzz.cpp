// A server's answer as it comes off the socket, header and body, for every packet kind: the
// receiving step the exchanges share must hold up, read no further than the header before it
// accepts it, take exactly the body the header announces and no more than the kind allows, and
// the receipt rows of the OFD and ISM transfers must hold up over whatever the body holds (the
// drive hands such bytes back in its answer).
//
// Input: byte 0 chooses the kind; the rest is the stream, delivered in pieces of (byte 0 >> 3) + 1
// bytes as a slow server's segments would come. The stream running out is a closed connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/text_out.h"
#include "servers/exchange_support.h"
#include "servers/server_link.h"
#include "servers/transfer.h"
#include "servers/transport_header.h"

using namespace fnstand;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

class CountingOut final : public TextOut {
 public:
  void write(std::string_view piece) override { size += piece.size(); }
  std::size_t size = 0;
};

// The socket's bytes, in memory.
struct Stream {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  std::size_t piece = 1;
};
Stream stream;

ResultCode memoryReceive(ServerLink& link, std::uint8_t* buffer, std::size_t count, bool exact,
                         std::size_t& received) {
  received = 0;
  while (received < count) {
    const std::size_t n = std::min({count - received, stream.size - stream.at, stream.piece});
    if (n == 0) {
      link.fail(LinkFailure::Kind::HangUp, 0, "the server closed the connection");
      return rc::ReceiveFailed;
    }
    std::copy(stream.data + stream.at, stream.data + stream.at + n, buffer + received);
    stream.at += n;
    received += n;
    if (!exact) break;
  }
  return rc::Ok;
}

ResultCode ok(ServerLink&) {
  return rc::Ok;
}

const LinkOperations kMemoryOperations = {
    .open = ok,
    .connect = [](ServerLink&, const ServerAddress&) { return rc::Ok; },
    .shutdown = ok,
    .close = ok,
    .send = [](ServerLink&, const std::uint8_t*, std::size_t) { return rc::Ok; },
    .receive = memoryReceive,
    .none = ok,
    .applyOptions = nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const PacketKind kinds[] = {PacketKind::OfdMessage, PacketKind::IsmNotification, PacketKind::IsmRequest,
                              PacketKind::OkpRequest, PacketKind::IsmTest,         PacketKind::OfdTest};
  const PacketKind kind = kinds[data[0] % 6];
  stream = {data + 1, size - 1, 0, static_cast<std::size_t>(data[0] >> 3) + 1};

  CountingOut log;
  ServerLink link(log);
  link.setOperations(&kMemoryOperations);
  std::vector<std::uint8_t> body;
  const ResultCode r = exchange_detail::receiveAnswer(link, log, kind, "waiting", "title", body);
  if (stream.size < TransportHeader::kSize) {
    require(r == rc::ReceiveFailed);
    return 0;
  }
  const TransportHeader header = TransportHeader::decode(stream.data);
  const ResultCode verdict = checkAnswerHeader(kind, header);
  if (verdict != rc::Ok) {
    // Refused on its header: not a byte of the body taken.
    require(r == verdict && stream.at == TransportHeader::kSize);
    return 0;
  }
  if (r != rc::Ok) {
    require(r == rc::ReceiveFailed && stream.size < TransportHeader::kSize + header.bodySize);
    return 0;
  }
  require(body.size() == header.bodySize && stream.at == TransportHeader::kSize + header.bodySize);
  const bool test = kind == PacketKind::IsmTest || kind == PacketKind::OfdTest;
  require(test || body.size() <= answerBodyLimit(kind));

  // The receipt rows over the body: with and without the answer code in front.
  for (const TransferKind* transfer : {&kOfdTransfer, &kIsmTransfer}) {
    for (std::size_t skip = 0; skip <= 1 && skip <= body.size(); ++skip) {
      TransferReceipt receipt;
      (void)exchange_detail::decodeTlv(body.data() + skip, body.size() - skip, transfer->receiptRows,
                                       receipt);
      require(receipt.message[sizeof receipt.message - 1] == '\0');
    }
  }
  return 0;
}

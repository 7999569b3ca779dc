// Arbitrary packets into the test servers' request parsing: no crash, and every answer a server
// gives is a whole message with a right length and CRC (unless a receipt fault asks otherwise).
//
// Input: byte 0 selects the server (bits 0-1: OFD, ISM, OKP), bit 2 repairs each body's length
// and CRC fields so the container checks are reached, bit 3 gives each header the server's own
// signature and S-protocol version, bits 4-6 a receipt fault. The rest is a stream of packets:
// 30 header bytes, then the body size (cut to what is left).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/servers/servers.h"

using namespace fnstand::sim::servers;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::unique_ptr<PacketHandler> handler;
  Signature sig = kServerSignature;
  Pair s_version = kIsmSVersion;
  switch (mode & 3) {
    case 0:
      handler = std::make_unique<OfdHandler>(OfdConfig{});
      sig = kOfdSignature;
      s_version = kOfdSVersion;
      break;
    case 1:
      handler = std::make_unique<IsmHandler>(IsmConfig{});
      break;
    default:
      handler = std::make_unique<OkpHandler>(OkpConfig{{1, 0}});
      s_version = kOkpSVersion;
      break;
  }
  Faults faults;
  faults.receipt = static_cast<ReceiptFault>(((mode >> 4) & 7) % 7);
  Session session;
  std::size_t at = 1;
  while (size - at >= kTransportHeaderSize) {
    std::uint8_t hb[kTransportHeaderSize];
    std::copy(data + at, data + at + kTransportHeaderSize, hb);
    at += kTransportHeaderSize;
    if (mode & 8) {
      std::copy(sig.begin(), sig.end(), hb);
      std::copy(s_version.begin(), s_version.end(), hb + 4);
    }
    TransportHeader h = parse_transport_header(std::span<const std::uint8_t, kTransportHeaderSize>(hb));
    ReceivedPacket rec;
    if (!handler->header_acceptable(h, rec.problems)) {
      check(!rec.problems.empty());
      continue;
    }
    Bytes body(data + at, data + at + std::min<std::size_t>(h.body_size, size - at));
    at += body.size();
    if ((mode & 4) && body.size() >= 4) seal_message(body);
    h.body_size = static_cast<std::uint16_t>(body.size());
    ++session.packets;
    const Reply r = handler->handle(h, body, session, faults, 1700000000, rec);
    check(!rec.kind.empty());
    if (r.action != Reply::Action::Answer) {
      check(r.action == Reply::Action::Silent || !rec.problems.empty());
      continue;
    }
    check(r.body.size() <= 0xFFFF);
    if (body.empty()) {
      check(r.body.empty());  // a test packet is answered by a header alone
      continue;
    }
    check(check_message(body) == message_error::None);  // nothing broken was answered
    if (faults.receipt == ReceiptFault::None) {
      check(check_message(r.body) == message_error::None);
      const auto m = parse_message_header(r.body);
      check(m &&
            (m->message_type == message_type::OfdToDrive || m->message_type == message_type::ServerToDrive));
      std::vector<TlvItem> items;
      check(split_tlv(std::span<const std::uint8_t>(r.body).subspan(kMessageHeaderSize), items));
    }
  }
  return 0;
}

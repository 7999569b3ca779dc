// The adapter board's packets are outside bytes. Input: one byte of flags, then the board's
// bytes. Bit 0 set: the board's information answer is made here from the next two bytes (its
// packet data size, any value, so the size check is crossed) and the rest answers a drive
// command, a command 4 and a second drive command. Bit 0 clear: the rest is the whole stream
// from the information answer on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../drive_replay.h"
#include "../sample.h"
#include "base/text_out.h"
#include "link/adapter_link.h"
#include "link/fn_exchange.h"
#include "tlv/crc.h"

namespace {

using fnstand::fuzz::check;
using fnstand::fuzz::NullClock;
using Bytes = std::vector<std::uint8_t>;

// Reads come from the input in order, whatever was written; an exhausted input times out.
class ReplayPort final : public fnstand::AdapterPort {
 public:
  explicit ReplayPort(Bytes input) : input_(std::move(input)) {}
  int open() override { return 0; }
  int write(const std::uint8_t*, std::size_t) override { return 0; }
  int read(std::uint8_t* bytes, std::size_t count, std::uint32_t) override {
    if (input_.size() - at_ < count) {
      at_ = input_.size();
      return -1;
    }
    for (std::size_t i = 0; i < count; ++i) bytes[i] = input_[at_++];
    return 0;
  }
  void discardInput() override {}
  void close() override {}
  fnstand::LinkFailure failure() const override {
    return {fnstand::LinkFailure::Kind::TimeOut, 0, 0, "end of input"};
  }

 private:
  Bytes input_;
  std::size_t at_ = 0;
};

Bytes infoPacket(std::uint16_t packetSize) {
  Bytes p = {0x0F, 0x0F, 0x00, 0x01, 23, 0, 0, 0, 1, 0, 1, 0};
  for (int i = 0; i < 11; ++i) p.push_back('0');
  for (std::uint16_t v : {packetSize, std::uint16_t{0}, std::uint16_t{2047}}) {
    p.push_back(static_cast<std::uint8_t>(v));
    p.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  const std::uint16_t crc = fnstand::crc16(p.data() + 2, p.size() - 2);
  p.push_back(static_cast<std::uint8_t>(crc));
  p.push_back(static_cast<std::uint8_t>(crc >> 8));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fnstand;
  if (size < 1) return 0;
  Bytes input;
  if (data[0] & 1) {
    if (size < 3) return 0;
    input = infoPacket(static_cast<std::uint16_t>(data[1] | (data[2] << 8)));
    input.insert(input.end(), data + 3, data + size);
  } else {
    input.assign(data + 1, data + size);
  }
  fuzz::NullOut log(fuzz::sampled(data, size, 16));
  NullClock clock;
  DriveLink drive(log, clock);
  auto owned = std::make_unique<AdapterLink>(log, std::make_unique<ReplayPort>(input));
  AdapterLink* link = owned.get();
  drive.setLink(std::move(owned));
  const ResultCode opened = drive.open();
  if (opened != rc::Ok) return 0;
  check(link->packetDataSize() >= 1 && link->packetDataSize() <= AdapterLink::kBufferSize);

  // Exactly as large as asked, so a write past it is a heap overflow.
  for (std::size_t capacity : {std::size_t{1024}, std::size_t{7}}) {
    Bytes buffer(capacity);
    std::size_t length = 0;
    const ResultCode r = FnExchange(drive, 0x30, nullptr, 0, buffer.data(), capacity, length);
    if (r == rc::Ok) check(length <= capacity);
    link->adapterCommand4(115200, 0, 1);
  }
  return 0;
}

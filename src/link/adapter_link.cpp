/*
 * Carries the drive's byte stream inside the adapter board's packets. write() gathers bytes until
 * a packet is full and passes it to sendPacket(); read() hands out the payloads that
 * receivePacket() unpacks and keeps the surplus for the next call. Both directions share channel_
 * and sequence_: a send fixes what the next answer has to match, so an answer must be read before
 * another request goes out, and the class takes no lock of its own. open() comes first, because it
 * also learns the packet size that bounds the later traffic. Failures leave their reason in
 * failure_ beside the returned code.
 */
#include "link/adapter_link.h"

#include <algorithm>
#include <cstring>

#include "base/cp1251.h"
#include "tlv/crc.h"

namespace fnstand {

namespace {

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// The caller guarantees kSize bytes, 2 + 2 + 11 + 2 + 2 + 2 = 21; no length is checked here. The
// date gets its terminator in the twelfth byte, so it can be printed as a string.
AdapterInfo AdapterInfo::decode(const std::uint8_t* p) {
  AdapterInfo info;
  info.deviceId = le16(p);
  info.version = le16(p + 2);
  std::memcpy(info.buildDate, p + 4, 11);
  info.buildDate[11] = '\0';
  info.packetSize = le16(p + 15);
  info.eepromStart = le16(p + 17);
  info.eepromEnd = le16(p + 19);
  return info;
}

SerialAdapterPort::SerialAdapterPort(TextOut& log, Clock& clock, SerialLinkConfig config, SysCalls& sys)
    : config_(std::move(config)), port_(log, clock, sys) {
  // Set after the config is taken over, so the adapter's identifiers replace whatever USB pair the
  // caller's config carried.
  config_.params.usb = kAdapterUsbId;
}

// The link owns the port, which must not be null: open() and close() use it unchecked. The log is
// only pointed to and has to outlive the link.
AdapterLink::AdapterLink(TextOut& log, std::unique_ptr<AdapterPort> port)
    : log_(&log), port_(std::move(port)) {}

ResultCode AdapterLink::notConnected() {
  failure_ = {LinkFailure::Kind::Misuse, 0, 0, "the adapter link is not open"};
  return rc::AdapterNotConnected;
}

// Ends a packet that broke the rules. Its remaining bytes stay on the line, and the next
// receivePacket() hunts through them for a marker unless the caller discards the input first.
ResultCode AdapterLink::protocolError(LinkFailure::Kind kind, std::string text) {
  log_->printf("Adapter: %s\n", text.c_str());
  failure_ = {kind, 0, 0, std::move(text)};
  crcActive_ = false;
  return rc::AdapterProtocol;
}

// A read that failed or timed out names the device that stayed silent.
ResultCode AdapterLink::noAnswerCode() const {
  switch (channel_) {
    case AdapterChannel::Drive:
      return rc::AdapterNoDrive;
    case AdapterChannel::Eeprom:
      return rc::AdapterNoEeprom;
    case AdapterChannel::Printer:
      return rc::AdapterNoPrinter;
    case AdapterChannel::Adapter:
      break;
  }
  return rc::AdapterNotConnected;
}

// All bytes of an answer come through here, so the running CRC is kept in one place:
// receivePacket() turns crcActive_ on for the covered part and off again before the packet's own
// CRC.
ResultCode AdapterLink::readBytes(std::uint8_t* bytes, std::size_t count) {
  if (!open_) return notConnected();
  if (port_->read(bytes, count, timeout_) != 0) {
    failure_ = port_->failure();
    // A port that fails without recording a reason is taken to have timed out, so failure() never
    // stays empty after a failed read.
    if (!failure_.failed()) failure_ = {LinkFailure::Kind::TimeOut, 0, 0, "the adapter did not answer"};
    crcActive_ = false;
    return noAnswerCode();
  }
  if (crcActive_) crc_ = crc16_update(crc_, bytes, count);
  return rc::Ok;
}

ResultCode AdapterLink::open() {
  log_->write("Adapter connect...\n");
  open_ = false;
  if (port_->open() != 0) {
    failure_ = port_->failure();
    return rc::LinkFailed;
  }
  failure_ = LinkFailure{};
  open_ = true;
  channel_ = AdapterChannel::Adapter;
  // Back to the full buffer size, since the information answer below arrives before this board's
  // own size is known and an earlier open may have left a smaller one. The sequence number simply
  // runs on across opens.
  packetSize_ = kBufferSize;
  writeFill_ = 0;
  readPos_ = readLeft_ = 0;
  crcActive_ = false;
  adapterError_ = 0;

  AdapterInfo info;
  const ResultCode r = adapterInfo(info);
  if (r != rc::Ok) return r;
  log_->write("----------------------------------------\n");
  log_->printf("%s%u\n", "Id устройства:      "_cp, static_cast<unsigned>(info.deviceId));
  log_->printf("%s%u\n", "Версия адаптера:    "_cp, static_cast<unsigned>(info.version));
  log_->printf("%s%s\n", "Дата сборки:        "_cp, info.buildDate);
  log_->printf("%s%u\n", "Размер буфера:      "_cp, static_cast<unsigned>(info.packetSize));
  log_->printf("eeprom sta addr:    %u\n", static_cast<unsigned>(info.eepromStart));
  log_->printf("eeprom end addr:    %u\n", static_cast<unsigned>(info.eepromEnd));
  log_->write("----------------------------------------\n");
  // The board's size bounds every packet we receive into our buffers: 0 would stall every
  // stream, more than the buffer would overrun it.
  if (info.packetSize == 0 || info.packetSize > kBufferSize)
    return protocolError(LinkFailure::Kind::Framing,
                         string_printf("packet data size %u is outside 1..%zu",
                                       static_cast<unsigned>(info.packetSize), kBufferSize));
  packetSize_ = info.packetSize;
  return rc::Ok;
}

// Nothing buffered in either direction survives, so a later open cannot deliver bytes of this
// session.
void AdapterLink::close() {
  port_->close();
  open_ = false;
  writeFill_ = 0;
  readPos_ = readLeft_ = 0;
}

// Payload already unpacked into readBuffer_ is not touched here; a read with `first` set drops it.
void AdapterLink::discardInput() {
  writeFill_ = 0;
  if (open_) port_->discardInput();
}

ResultCode AdapterLink::sendPacket(const std::uint8_t* data, std::size_t count) {
  if (!open_) return notConnected();
  // The length field has two bytes, and a larger count would be cut to its low 16 bits.
  if (count > 0xFFFF) {
    failure_ = {LinkFailure::Kind::Misuse, 0, 0, "a packet holds at most 65535 bytes"};
    return rc::AdapterNotConnected;
  }
  // Counted up before the write, so a packet that fails to go out still uses up its number and a
  // late answer to the one before it no longer matches. The byte wraps from 255 to 0.
  ++sequence_;
  std::uint8_t header[kHeaderSize] = {kMarker,
                                      kMarker,
                                      static_cast<std::uint8_t>(channel_),
                                      sequence_,
                                      static_cast<std::uint8_t>(count),
                                      static_cast<std::uint8_t>(count >> 8)};
  // The two marker bytes stay outside the CRC. The first information request of a new link goes
  // out as 0F 0F 00 01 02 00 01 00, with the CRC taken from the third byte on.
  std::uint16_t crc = crc16(header + 2, kHeaderSize - 2);
  crc = crc16_update(crc, data, count);
  const std::uint8_t tail[2] = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
  if (port_->write(header, kHeaderSize) != 0 || (count > 0 && port_->write(data, count) != 0) ||
      port_->write(tail, 2) != 0) {
    failure_ = port_->failure();
    return rc::AdapterNotConnected;
  }
  return rc::Ok;
}

// Reads marker, header, status word, payload and CRC in that order, checking each length before
// the bytes it governs are read. `buffer` may already hold data when the call fails, so only
// `length` and the result tell whether it counts.
ResultCode AdapterLink::receivePacket(std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
  length = 0;
  if (!open_) return notConnected();
  crcActive_ = false;
  // The marker is hunted one byte at a time: a stray byte before it (line noise, the tail of a
  // packet we gave up on) must not misalign the search.
  std::uint8_t pair[2];
  ResultCode r = readBytes(pair, 2);
  if (r != rc::Ok) return r;
  std::size_t skipped = 0;
  // The pair slides by one byte: for 55 0F 0F it holds 55 0F, then 0F 0F, with one byte skipped.
  // The limit is 2 * (6 + 1024 + 2) = 2064 skipped bytes, and the next one ends the search.
  while (pair[0] != kMarker || pair[1] != kMarker) {
    if (++skipped > kMarkerSearchLimit)
      return protocolError(LinkFailure::Kind::Framing,
                           string_printf("no packet marker in %zu bytes", kMarkerSearchLimit));
    pair[0] = pair[1];
    r = readBytes(pair + 1, 1);
    if (r != rc::Ok) return r;
  }
  if (skipped > 0) log_->printf("Adapter: %zu bytes before the packet marker skipped\n", skipped);

  crc_ = 0xFFFF;
  crcActive_ = true;
  std::uint8_t header[4];
  if ((r = readBytes(header, 4)) != rc::Ok) return r;
  const auto channel = header[0];
  const auto sequence = header[1];
  std::size_t n = le16(header + 2);
  // Channel 0 is accepted whatever channel was addressed, because the board reports its own status
  // there.
  if (channel != static_cast<std::uint8_t>(channel_) && channel != 0)
    return protocolError(LinkFailure::Kind::Framing, string_printf("answer on channel %u, expected %u or 0",
                                                                   channel, static_cast<unsigned>(channel_)));
  if (sequence != sequence_)
    return protocolError(LinkFailure::Kind::Framing,
                         string_printf("answer with sequence %u, the last packet sent was %u", sequence,
                                       static_cast<unsigned>(sequence_)));
  std::uint16_t status = adapter_status::Ok;
  if (channel == 0) {
    if (n < 2) return protocolError(LinkFailure::Kind::Framing, "channel 0 answer without a status word");
    std::uint8_t word[2];
    if ((r = readBytes(word, 2)) != rc::Ok) return r;
    status = le16(word);
    if (status == adapter_status::Error) {
      // Status word and error code fill all 4 bytes, so the two subtractions leave a payload of 0.
      if (n != 4)
        return protocolError(LinkFailure::Kind::Framing,
                             string_printf("status 3 answer of length %zu, not 4", n));
      if ((r = readBytes(word, 2)) != rc::Ok) return r;
      adapterError_ = le16(word);
      n -= 2;
    }
    n -= 2;
  }
  // Checked after the status bytes are taken off, so `capacity` limits the payload alone, and
  // before the read that would overrun the buffer.
  if (n > capacity)
    return protocolError(LinkFailure::Kind::Framing,
                         string_printf("answer of %zu payload bytes, at most %zu expected", n, capacity));
  if (n > 0 && (r = readBytes(buffer, n)) != rc::Ok) return r;
  // Saved and switched off before the tail is read; otherwise the packet's CRC bytes would be
  // summed into the value they are compared with.
  const std::uint16_t computed = crc_;
  crcActive_ = false;
  std::uint8_t tail[2];
  if ((r = readBytes(tail, 2)) != rc::Ok) return r;
  if (le16(tail) != computed)
    return protocolError(LinkFailure::Kind::Crc,
                         string_printf("packet CRC %04x, computed %04x", le16(tail), computed));
  length = n;
  // A reported status becomes a failure only now, with the whole packet consumed and its CRC
  // matched, so the line stands at the start of the next packet.
  if (status == adapter_status::NoAnswer) {
    failure_ = {LinkFailure::Kind::DeviceStatus, 0, 2, "the adapter reports no answer"};
    return rc::AdapterNoAnswer;
  }
  if (status == adapter_status::Error) {
    failure_ = {LinkFailure::Kind::DeviceStatus, 0, 3,
                string_printf("the adapter reports error %u", static_cast<unsigned>(adapterError_))};
    return rc::AdapterError;
  }
  return rc::Ok;
}

ResultCode AdapterLink::adapterInfo(AdapterInfo& info) {
  channel_ = AdapterChannel::Adapter;
  const std::uint8_t request[2] = {0x01, 0x00};
  ResultCode r = sendPacket(request, sizeof request);
  if (r != rc::Ok) return r;
  std::uint8_t payload[kBufferSize];
  std::size_t n = 0;
  if ((r = receivePacket(payload, packetSize_, n)) != rc::Ok) return r;
  // The status word is already removed, so a valid answer has length 23 on the wire and 21 here.
  if (n != AdapterInfo::kSize)
    return protocolError(LinkFailure::Kind::Framing,
                         string_printf("information of %zu bytes, not %zu", n, AdapterInfo::kSize));
  info = AdapterInfo::decode(payload);
  return rc::Ok;
}

ResultCode AdapterLink::adapterCommand4(std::uint32_t value, std::uint8_t a, std::uint8_t b) {
  channel_ = AdapterChannel::Adapter;
  // The value travels low byte first: 115200 is 0x0001C200 and goes out as 00 C2 01 00.
  const std::uint8_t request[8] = {0x04,
                                   0x00,
                                   static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24),
                                   a,
                                   b};
  ResultCode r = sendPacket(request, sizeof request);
  if (r != rc::Ok) return r;
  std::uint8_t payload[kBufferSize];
  std::size_t n = 0;
  r = receivePacket(payload, packetSize_, n);
  if (r != rc::Ok && r != rc::AdapterNoAnswer) return r;
  if (n != 0)
    return protocolError(LinkFailure::Kind::Framing,
                         string_printf("command 4 answered with %zu payload bytes", n));
  // receivePacket() has recorded a failure for status 2, which is a success here, so it must not
  // linger in failure().
  failure_ = LinkFailure{};
  return rc::Ok;
}

// Without `last`, a piece that does not fill a packet is only stored, and Ok then means accepted,
// not sent.
ResultCode AdapterLink::writeStream(AdapterChannel channel, const std::uint8_t* bytes, std::size_t count,
                                    bool last) {
  if (!open_) return notConnected();
  // Pieces of another channel's unfinished stream never go out with this one.
  if (channel != channel_) writeFill_ = 0;
  channel_ = channel;
  while (count > 0) {
    // writeFill_ is below packetSize_ whenever this line runs, so `take` is at least 1. With 1000
    // bytes held, a size of 1024 and 100 more arriving, 24 complete the packet and 76 wait.
    const std::size_t take = std::min(count, packetSize_ - writeFill_);
    std::memcpy(writeBuffer_.data() + writeFill_, bytes, take);
    writeFill_ += take;
    bytes += take;
    count -= take;
    if (writeFill_ == packetSize_) {
      const ResultCode r = sendPacket(writeBuffer_.data(), writeFill_);
      // Emptied before the result is looked at, so a packet that failed is not sent again with
      // later bytes.
      writeFill_ = 0;
      if (r != rc::Ok) return r;
    }
  }
  // When the bytes ended exactly on a packet boundary nothing is held, and no empty packet
  // follows.
  if (last && writeFill_ > 0) {
    const ResultCode r = sendPacket(writeBuffer_.data(), writeFill_);
    writeFill_ = 0;
    return r;
  }
  return rc::Ok;
}

// Returns Ok only with all `count` bytes delivered, over as many packets as that takes. On failure
// the bytes copied so far are in the caller's buffer, with no count of them given.
ResultCode AdapterLink::readStream(std::uint8_t* bytes, std::size_t count, bool first) {
  if (!open_) return notConnected();
  channel_ = AdapterChannel::Drive;
  if (first) readPos_ = readLeft_ = 0;
  int empty = 0;
  while (count > 0) {
    if (readLeft_ == 0) {
      std::size_t n = 0;
      const ResultCode r = receivePacket(readBuffer_.data(), packetSize_, n);
      if (r != rc::Ok) {
        readPos_ = readLeft_ = 0;
        return r;
      }
      readPos_ = 0;
      readLeft_ = n;
      // The counter runs over the whole call and a packet with data does not reset it: eight empty
      // ones are stepped over, the ninth ends the read.
      if (n == 0 && ++empty > kEmptyPacketsAllowed)
        return protocolError(LinkFailure::Kind::Framing, "the adapter keeps answering without data");
      continue;
    }
    const std::size_t take = std::min(count, readLeft_);
    std::memcpy(bytes, readBuffer_.data() + readPos_, take);
    readPos_ += take;
    readLeft_ -= take;
    bytes += take;
    count -= take;
  }
  return rc::Ok;
}

ResultCode AdapterLink::write(const std::uint8_t* bytes, std::size_t count, bool last) {
  return writeStream(AdapterChannel::Drive, bytes, count, last);
}

ResultCode AdapterLink::read(std::uint8_t* bytes, std::size_t count, bool first) {
  return readStream(bytes, count, first);
}

}  // namespace fnstand

/*
 * Simulates an adapter that carries numbered channels over one byte stream. feed() gathers bytes,
 * cuts out packets with a good CRC and hands each to packet_received(), which passes it to the
 * board's commands, the drive, the EEPROM or the printer. Replies to commands and drive requests
 * are built by answer(), which counts them and applies the configured faults by that count. Events
 * worth telling are collected as notes until take_notes() fetches them.
 */
#include "sim/adapter_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tlv/crc.h"

namespace fnstand::sim {

namespace {

constexpr std::uint8_t kMarker = 0x0F;
// Two marker bytes, channel, sequence number and a 16-bit data length; the data and a 16-bit CRC
// follow.
constexpr std::size_t kHeader = 6;
// A partial packet with no new byte for this long is dropped, as the drive drops a stalled frame.
constexpr std::uint32_t kStalledPacketMs = 1000;
// Noise for the garbage fault: a lone marker byte inside, none at the end (a trailing 0F would
// pair with the real marker, which no receiver can tell apart).
constexpr std::uint8_t kNoise[] = {0x0F, 0x55, 0xAA, 0x00, 0x0F, 0x33};

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

}  // namespace

bool parse_packet_size(const std::string& text, std::uint16_t& out) {
  // strtoul() would accept a minus sign and wrap the value round, so it is refused first.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // The whole text must be a number. Zero is refused too: answer() cuts drive data into pieces of
  // this size and would never advance.
  if (errno != 0 || *end != '\0' || v == 0 || v > kAdapterMaxPacketData) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

// Both EEPROM addresses are inclusive: 0x0100 to 0x01FF gives 256 bytes, filled with 0xFF. An end
// below the start gives an empty EEPROM.
AdapterBoard::AdapterBoard(AdapterConfig config, DriveRelay drive, PrinterSink printer)
    : config_(config),
      drive_(std::move(drive)),
      printer_(std::move(printer)),
      eeprom_(config.eeprom_end >= config.eeprom_start ? config.eeprom_end - config.eeprom_start + 1u : 0u,
              0xFF) {}

std::vector<std::string> AdapterBoard::take_notes() {
  std::vector<std::string> n;
  n.swap(notes_);
  return n;
}

// Forgets a half-received packet and a half-received drive frame alike; the EEPROM, the printer
// speed and the answer count stay.
void AdapterBoard::reset_stream() {
  input_.clear();
  frames_.reset();
}

std::vector<std::uint8_t> AdapterBoard::packet(std::uint8_t channel, std::uint8_t sequence,
                                               std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> p = {kMarker, kMarker, channel, sequence};
  put16(p, static_cast<std::uint16_t>(data.size()));
  p.insert(p.end(), data.begin(), data.end());
  // The CRC leaves out the two markers, and feed() checks the same range. Three data bytes make a
  // packet of 11 bytes.
  put16(p, crc16(p.data() + 2, p.size() - 2));
  return p;
}

std::vector<FrontOutput> AdapterBoard::feed(std::span<const std::uint8_t> bytes, std::uint32_t now_ms) {
  std::vector<FrontOutput> out;
  if (!input_.empty() && now_ms - last_byte_ms_ >= kStalledPacketMs) {
    notes_.push_back("stalled partial packet of " + std::to_string(input_.size()) + " bytes dropped");
    input_.clear();
  }
  last_byte_ms_ = now_ms;
  input_.insert(input_.end(), bytes.begin(), bytes.end());
  std::size_t at = 0;
  // A single byte left over stays in the buffer, as it may be the first marker of the next packet.
  while (input_.size() - at >= 2) {
    if (input_[at] != kMarker || input_[at + 1] != kMarker) {
      ++at;
      continue;
    }
    if (input_.size() - at < kHeader) break;
    const std::size_t length = le16(&input_[at + 4]);
    if (length > kAdapterMaxPacketData) {
      notes_.push_back("packet of length " + std::to_string(length) + " dropped");
      // Skips one byte and not the whole packet: the markers may have been noise, and a real
      // packet may begin right behind them.
      at += 1;
      continue;
    }
    if (input_.size() - at < kHeader + length + 2) break;
    const std::uint8_t* p = &input_[at];
    const std::uint16_t crc = crc16(p + 2, 4 + length);
    if (crc != le16(p + kHeader + length)) {
      notes_.push_back("packet with a bad CRC dropped");
      at += 1;
      continue;
    }
    // The data is a view into input_, so the buffer must not change until the call returns; used
    // bytes are erased after the loop.
    packet_received(p[2], p[3], {p + kHeader, length}, now_ms, out);
    at += kHeader + length + 2;
  }
  // An incomplete packet stays at the front and is parsed again from its markers when more bytes
  // come.
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

void AdapterBoard::packet_received(std::uint8_t channel, std::uint8_t sequence,
                                   std::span<const std::uint8_t> data, std::uint32_t now_ms,
                                   std::vector<FrontOutput>& out) {
  // Answers echo this number. A drive request spread over several packets is therefore answered
  // with the number of the packet that completed it.
  sequence_ = sequence;
  switch (channel) {
    case 0:
      channel0(data, out);
      break;
    case 1:
      drive_bytes(data, now_ms, out);
      break;
    case 2:
      eeprom_write(data);
      break;
    case 3:
      // The printer answers nothing; what it got is all that counts.
      if (printer_ && !data.empty()) printer_(data);
      break;
    default:
      notes_.push_back("packet on channel " + std::to_string(channel) + " ignored");
      break;
  }
}

// The status goes first, low byte first, and then `rest`. Passing through answer() means that it
// is counted and open to faults like a drive answer.
FrontOutput AdapterBoard::status_answer(std::uint16_t status, const std::vector<std::uint8_t>& rest) {
  std::vector<std::uint8_t> data;
  put16(data, status);
  data.insert(data.end(), rest.begin(), rest.end());
  return answer(0, data);
}

void AdapterBoard::channel0(std::span<const std::uint8_t> data, std::vector<FrontOutput>& out) {
  // The information request. With the status in front the answer has 23 bytes of data: seven
  // 16-bit values would be 14, here six make 12, and the date adds 11.
  if (data.size() == 2 && data[0] == 0x01 && data[1] == 0x00) {
    std::vector<std::uint8_t> info;
    put16(info, kAdapterDeviceId);
    put16(info, kAdapterVersion);
    info.insert(info.end(), kAdapterBuildDate, kAdapterBuildDate + 11);
    put16(info, config_.packet_size);
    put16(info, config_.eeprom_start);
    put16(info, config_.eeprom_end);
    out.push_back(status_answer(0, info));
    return;
  }
  if (data.size() == 8 && data[0] == 0x04 && data[1] == 0x00) {
    // Speed is sent low byte first: 00 C2 01 00 is 0x0001C200, 115200 bit/s.
    printer_speed_ = static_cast<std::uint32_t>(data[2]) | static_cast<std::uint32_t>(data[3]) << 8 |
                     static_cast<std::uint32_t>(data[4]) << 16 | static_cast<std::uint32_t>(data[5]) << 24;
    char line[80];
    std::snprintf(line, sizeof line, "printer port set to %u bit/s (%02X %02X)", printer_speed_, data[6],
                  data[7]);
    notes_.push_back(line);
    out.push_back(status_answer(0, {}));
    return;
  }
  notes_.push_back("unknown channel-0 command of " + std::to_string(data.size()) + " bytes");
  std::vector<std::uint8_t> code;
  put16(code, kAdapterUnknownCommand);
  out.push_back(status_answer(3, code));
}

void AdapterBoard::drive_bytes(std::span<const std::uint8_t> data, std::uint32_t now_ms,
                               std::vector<FrontOutput>& out) {
  // One packet may complete several frames or none; frames_ keeps an unfinished one for the next
  // packet.
  for (auto& e : frames_.push(data, now_ms)) {
    if (e.check != FrameCheck::Complete) {
      notes_.push_back("drive request dropped: not a valid frame");
      continue;
    }
    // The number answer() will give to the coming reply. It is looked at here without counting,
    // because the drive must not be called when the reply is to be replaced.
    const std::uint32_t next = answers_ + 1;
    const auto& f = config_.faults;
    // A fault that stands for the board's own answer keeps the request from the drive.
    if (next == f.status2 || next == f.status3 || next == f.status3_short) {
      out.push_back(status_answer(0, {}));  // replaced by the fault in answer()
      continue;
    }
    DriveAnswer a = drive_(e.frame, now_ms);
    // The drive has already handled the request, but the host is told status 2. With a wait of 500
    // ms, an answer due after 700 ms becomes status 2 at 500 ms.
    if (a.bytes.empty() || a.delay_ms >= config_.drive_wait_ms) {
      notes_.push_back("the drive did not answer; status 2");
      FrontOutput o = status_answer(2, {});
      o.delay_ms = std::min(a.delay_ms, config_.drive_wait_ms);
      out.push_back(std::move(o));
      continue;
    }
    FrontOutput o = answer(1, a.bytes);
    o.delay_ms = a.delay_ms;
    out.push_back(std::move(o));
  }
}

// Channel-2 packets are writes: a 16-bit EEPROM address, then the bytes to store there.
void AdapterBoard::eeprom_write(std::span<const std::uint8_t> data) {
  if (data.size() < 2) {
    notes_.push_back("EEPROM packet without an address ignored");
    return;
  }
  const std::size_t address = le16(data.data());
  const std::size_t count = data.size() - 2;
  // A write that crosses the end is refused whole. With 256 bytes from 0x0100, two bytes at 0x01FE
  // fit (254 + 2 = 256) and three do not.
  if (address < config_.eeprom_start || address - config_.eeprom_start + count > eeprom_.size()) {
    notes_.push_back("EEPROM write outside the EEPROM ignored");
    return;
  }
  std::copy(data.begin() + 2, data.end(),
            eeprom_.begin() + static_cast<std::ptrdiff_t>(address - config_.eeprom_start));
  // The sink gets the whole image after each write that stored something, not just the changed
  // bytes.
  if (eeprom_sink_ && count > 0) eeprom_sink_(eeprom_);
}

bool AdapterBoard::load_eeprom(const std::vector<std::uint8_t>& image) {
  // Another size is refused, since the EEPROM's length must go on matching the configured
  // addresses. Loading does not call the sink.
  if (image.size() != eeprom_.size()) return false;
  eeprom_ = image;
  return true;
}

// Numbers the answer, applies the faults set for that number and splits the data into packets. At
// most one status fault replaces the data; the wrong sequence, noise and bad CRC faults can come
// on top of it.
FrontOutput AdapterBoard::answer(std::uint8_t channel, std::span<const std::uint8_t> data) {
  const std::uint32_t n = ++answers_;
  const auto& f = config_.faults;
  std::vector<std::uint8_t> replaced;
  if (n == f.status2) {
    put16(replaced, 2);
    notes_.push_back("answer " + std::to_string(n) + ": status 2 injected");
  } else if (n == f.status3) {
    put16(replaced, 3);
    put16(replaced, kAdapterUnknownCommand);
    notes_.push_back("answer " + std::to_string(n) + ": status 3 injected");
  } else if (n == f.status3_short) {
    put16(replaced, 3);
    notes_.push_back("answer " + std::to_string(n) + ": status 3 with length 2 injected");
  }
  if (!replaced.empty()) {
    channel = 0;
    data = replaced;
  }
  // Changed in a copy, so that later answers to the same packet still carry the right number.
  std::uint8_t sequence = sequence_;
  if (n == f.wrong_sequence) {
    ++sequence;
    notes_.push_back("answer " + std::to_string(n) + " sent with a wrong sequence number");
  }
  FrontOutput o;
  if (n == f.garbage) {
    o.bytes.assign(std::begin(kNoise), std::end(kNoise));
    notes_.push_back("answer " + std::to_string(n) + " sent after noise");
  }
  const std::size_t first = o.bytes.size();
  // The board's own answers are one packet whatever the packet size: the information answer
  // must be, since the utility learns the size from it.
  const std::size_t per_packet = channel == 0 ? std::max<std::size_t>(data.size(), 1) : config_.packet_size;
  std::size_t at = 0;
  // Runs at least once, so empty data still gives a packet. With a packet size of 256, a drive
  // answer of 600 bytes goes out as 256, 256 and 88, all with one sequence number.
  do {
    const std::size_t take = std::min<std::size_t>(data.size() - at, per_packet);
    const auto p = packet(channel, sequence, data.subspan(at, take));
    o.bytes.insert(o.bytes.end(), p.begin(), p.end());
    at += take;
  } while (at < data.size());
  if (n == f.bad_crc) {
    // The CRC of the first packet, past any noise: for 23 bytes of data without noise it sits at
    // offsets 29 and 30. Later packets keep a good CRC.
    const std::size_t crc_at = first + kHeader + std::min<std::size_t>(data.size(), per_packet);
    o.bytes[crc_at] ^= 0xFF;
    o.bytes[crc_at + 1] ^= 0xFF;
    notes_.push_back("answer " + std::to_string(n) + " sent with a bad CRC");
  }
  o.split_at = f.split_at;
  return o;
}

}  // namespace fnstand::sim

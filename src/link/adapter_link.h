// FnLink for transport kind 2: the fiscal-registrar adapter board on a USB virtual COM port. The
// board relays the drive's frames (channel 1) and reaches its printer (channel 3) and EEPROM
// (channel 2) over a packet protocol of its own:
//
//   0F 0F | channel | sequence | length L (LE) | L data bytes | CRC-16 (LE) of channel..data
//
// Answers on channel 0 start with a status word (2 no answer, 3 adapter error + a 16-bit code).
// Every answer carries the sequence number of the last packet sent. Failures come back as the
// adapter's own result codes 1500-1506; failure() says what kind of fault lay behind them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/link_failure.h"
#include "base/text_out.h"
#include "link/fn_link.h"
#include "link/serial_link.h"
#include "link/serial_port.h"

namespace fnstand {

enum class AdapterChannel : std::uint8_t {
  Adapter = 0,
  Drive = 1,
  Eeprom = 2,
  Printer = 3,
};

// Status words of a channel-0 answer.
namespace adapter_status {
inline constexpr std::uint16_t Ok = 0;
inline constexpr std::uint16_t NoAnswer = 2;
inline constexpr std::uint16_t Error = 3;  // followed by the adapter's 16-bit error code
}  // namespace adapter_status

// The answer to the information request (01 00 on channel 0).
struct AdapterInfo {
  static constexpr std::size_t kSize = 21;
  std::uint16_t deviceId = 0;
  std::uint16_t version = 0;
  char buildDate[12] = {};  // 11 bytes on the wire, not terminated there
  std::uint16_t packetSize = 0;
  std::uint16_t eepromStart = 0;
  std::uint16_t eepromEnd = 0;

  static AdapterInfo decode(const std::uint8_t* payload);
};

// The serial bytes under the board: the port of the port list, or a script in tests. Results
// are 0 or -1 with failure() telling why, as the serial port reports them.
class AdapterPort {
 public:
  virtual ~AdapterPort() = default;
  virtual int open() = 0;
  virtual int write(const std::uint8_t* bytes, std::size_t count) = 0;
  virtual int read(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs) = 0;
  virtual void discardInput() = 0;
  virtual void close() = 0;
  virtual LinkFailure failure() const = 0;
};

// The board on a port list entry: "USB" finds it by the adapter's identifiers (0483h/5740h),
// any other entry is opened as the operator picked it.
class SerialAdapterPort final : public AdapterPort {
 public:
  SerialAdapterPort(TextOut& log, Clock& clock, SerialLinkConfig config, SysCalls& sys = real_syscalls());
  int open() override { return port_.openPort(config_.port, config_.params, config_.scan); }
  int write(const std::uint8_t* bytes, std::size_t count) override { return port_.writePort(bytes, count); }
  int read(std::uint8_t* bytes, std::size_t count, std::uint32_t timeoutMs) override {
    return port_.readPort(bytes, count, timeoutMs);
  }
  void discardInput() override { port_.discardInput(); }
  void close() override { port_.closePort(); }
  LinkFailure failure() const override { return port_.failure(); }

 private:
  SerialLinkConfig config_;
  SerialPort port_;
};

class AdapterLink final : public FnLink {
 public:
  // The packet buffers hold this much; it is also the packet data size until the board tells
  // its own, which must lie in 1..kBufferSize.
  static constexpr std::size_t kBufferSize = 1024;
  static constexpr std::size_t kHeaderSize = 6;
  static constexpr std::uint8_t kMarker = 0x0F;
  // Bytes skipped while hunting for the marker before the answer counts as garbage: more than a
  // whole stray packet, so one lost packet is stepped over, and a line of noise still ends.
  static constexpr std::size_t kMarkerSearchLimit = 2 * (kHeaderSize + kBufferSize + 2);
  // Answer packets without payload in a row while a stream waits for bytes; a board that sends
  // nothing else is broken.
  static constexpr int kEmptyPacketsAllowed = 8;

  AdapterLink(TextOut& log, std::unique_ptr<AdapterPort> port);

  // FnLink: open asks the board for its information; write and read are the drive's stream
  // (channel 1).
  ResultCode open() override;
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override;
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool first) override;
  // Drops what the line holds and any piece of an unfinished frame (a frame whose write failed
  // half-way never reaches the board with the next one).
  void discardInput() override;
  void close() override;
  void setTimeout(std::uint32_t ms) override { timeout_ = ms == 0 ? 3000 : ms; }
  LinkFailure failure() const override { return failure_; }

  // One packet on the current channel, with the next sequence number.
  ResultCode sendPacket(const std::uint8_t* data, std::size_t count);
  // One answer packet: its payload (the channel-0 status word and error code removed) into
  // `buffer`, its length into `length`. 1502 for status 2 and 1506 for status 3 come with the
  // payload read.
  ResultCode receivePacket(std::uint8_t* buffer, std::size_t capacity, std::size_t& length);
  ResultCode adapterInfo(AdapterInfo& info);
  // Command 4 on channel 0 (the printer port's speed: value = bits per second, a = 0, b = 1).
  // The answer carries no payload; status 2 counts as success.
  ResultCode adapterCommand4(std::uint32_t value, std::uint8_t a, std::uint8_t b);
  // Bytes for `channel`, sent in packets of the packet data size; `last` sends the rest.
  ResultCode writeStream(AdapterChannel channel, const std::uint8_t* bytes, std::size_t count, bool last);
  // The drive's answer bytes from channel 1; `first` forgets what a previous answer left.
  ResultCode readStream(std::uint8_t* bytes, std::size_t count, bool first);

  bool isOpen() const { return open_; }
  std::size_t packetDataSize() const { return packetSize_; }
  std::uint8_t sequence() const { return sequence_; }
  // The code of the last status-3 answer.
  std::uint16_t lastAdapterError() const { return adapterError_; }
  std::uint32_t timeout() const { return timeout_; }

 private:
  ResultCode readBytes(std::uint8_t* bytes, std::size_t count);
  ResultCode noAnswerCode() const;
  ResultCode protocolError(LinkFailure::Kind kind, std::string text);
  ResultCode notConnected();

  TextOut* log_;
  std::unique_ptr<AdapterPort> port_;
  bool open_ = false;
  AdapterChannel channel_ = AdapterChannel::Adapter;
  std::uint8_t sequence_ = 0;
  std::size_t packetSize_ = kBufferSize;
  std::array<std::uint8_t, kBufferSize> writeBuffer_{};
  std::size_t writeFill_ = 0;
  std::array<std::uint8_t, kBufferSize> readBuffer_{};
  std::size_t readPos_ = 0;
  std::size_t readLeft_ = 0;
  std::uint32_t timeout_ = 3000;
  std::uint16_t crc_ = 0xFFFF;  // running over the packet being read
  bool crcActive_ = false;
  std::uint16_t adapterError_ = 0;
  LinkFailure failure_;
};

}  // namespace fnstand

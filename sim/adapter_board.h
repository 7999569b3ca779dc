// The virtual fiscal-registrar adapter board: the board's side of the packet protocol
//
//   0F 0F | channel | sequence | length L (LE) | data | CRC-16 (LE) over channel..data
//
// Channel 0 is the board itself (01 00 information, 04 00 command 4), channel 1 the drive (the
// request frame is assembled from the packets and relayed, the answer goes back in packets of
// the packet data size), channel 2 the EEPROM, channel 3 the printer. Written apart from the
// utility's link code on purpose, so a mistake on one side is not mirrored on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/drive_front.h"
#include "sim/frame.h"

namespace fnstand::sim {

inline constexpr std::size_t kAdapterMaxPacketData = 1024;
inline constexpr std::uint16_t kAdapterDeviceId = 0x4D01;
inline constexpr std::uint16_t kAdapterVersion = 0x0104;
inline constexpr char kAdapterBuildDate[] = "Mar 12 2024";  // 11 characters, as the board's firmware has it
// The board's error code for a channel-0 command it does not know.
inline constexpr std::uint16_t kAdapterUnknownCommand = 0x0001;

// Faults for tests. Answer numbers count every answer the board sends, from 1.
struct AdapterFaults {
  std::uint32_t wrong_sequence = 0;  // this answer carries a sequence number one too high
  std::uint32_t bad_crc = 0;         // this answer's first packet has its CRC inverted
  std::uint32_t status2 = 0;         // this answer is channel 0 status 2 (the drive gets no request)
  std::uint32_t status3 = 0;         // this answer is channel 0 status 3 with an error code
  std::uint32_t status3_short = 0;   // this answer is channel 0 status 3 with L = 2
  std::uint32_t garbage = 0;         // noise bytes go out before this answer
  std::size_t split_at = 0;          // every answer goes out in two pieces split after this byte
};

struct AdapterConfig {
  std::uint16_t packet_size = kAdapterMaxPacketData;
  std::uint16_t eeprom_start = 0;
  std::uint16_t eeprom_end = 2047;
  // The longest the board waits for the drive's answer; a later one is reported as status 2.
  std::uint32_t drive_wait_ms = 35000;
  AdapterFaults faults;
};

// Parses "N" (1..1024) for --packet-size; false for anything else.
bool parse_packet_size(const std::string& text, std::uint16_t& out);

class AdapterBoard final : public StreamFront {
 public:
  // Relays one complete request frame to the drive. The answer frame, or an empty one when the
  // drive stays silent; `delay_ms` is how long the drive took (an in-process drive's delay).
  struct DriveAnswer {
    std::vector<std::uint8_t> bytes;
    std::uint32_t delay_ms = 0;
  };
  using DriveRelay = std::function<DriveAnswer(std::span<const std::uint8_t> frame, std::uint32_t now_ms)>;
  // Gets every byte that reaches the printer channel, as it arrives.
  using PrinterSink = std::function<void(std::span<const std::uint8_t> bytes)>;

  AdapterBoard(AdapterConfig config, DriveRelay drive, PrinterSink printer = {});

  std::vector<FrontOutput> feed(std::span<const std::uint8_t> bytes, std::uint32_t now_ms) override;
  // The board stops when the drive behind it does (its state could not be kept).
  bool failed() const override { return failed_check_ && failed_check_(); }
  void set_failed_check(std::function<bool()> check) { failed_check_ = std::move(check); }
  std::vector<std::string> take_notes() override;
  void reset_stream() override;

  const std::vector<std::uint8_t>& eeprom() const { return eeprom_; }
  // An image kept from an earlier run; false (and nothing changed) when its size is not the
  // EEPROM's.
  bool load_eeprom(const std::vector<std::uint8_t>& image);
  // Called with the image after every write that changed it.
  void set_eeprom_sink(std::function<void(const std::vector<std::uint8_t>&)> sink) {
    eeprom_sink_ = std::move(sink);
  }
  // The printer-port speed command 4 set last (0 before any).
  std::uint32_t printer_speed() const { return printer_speed_; }
  std::uint32_t answers() const { return answers_; }

  // One packet as the board sends it.
  static std::vector<std::uint8_t> packet(std::uint8_t channel, std::uint8_t sequence,
                                          std::span<const std::uint8_t> data);

 private:
  void packet_received(std::uint8_t channel, std::uint8_t sequence, std::span<const std::uint8_t> data,
                       std::uint32_t now_ms, std::vector<FrontOutput>& out);
  void channel0(std::span<const std::uint8_t> data, std::vector<FrontOutput>& out);
  void drive_bytes(std::span<const std::uint8_t> data, std::uint32_t now_ms, std::vector<FrontOutput>& out);
  void eeprom_write(std::span<const std::uint8_t> data);
  // Sends `data` on `channel` in packets of the packet data size, with the faults due.
  FrontOutput answer(std::uint8_t channel, std::span<const std::uint8_t> data);
  FrontOutput status_answer(std::uint16_t status, const std::vector<std::uint8_t>& rest);

  AdapterConfig config_;
  DriveRelay drive_;
  PrinterSink printer_;
  std::function<bool()> failed_check_;
  std::function<void(const std::vector<std::uint8_t>&)> eeprom_sink_;
  std::vector<std::uint8_t> input_;  // bytes of packets not complete yet
  std::uint32_t last_byte_ms_ = 0;
  FrameAssembler frames_;  // the drive's request frame, from channel-1 payloads
  std::vector<std::uint8_t> eeprom_;
  std::uint8_t sequence_ = 0;  // of the last packet received
  std::uint32_t answers_ = 0;
  std::uint32_t printer_speed_ = 0;
  std::vector<std::string> notes_;
};

}  // namespace fnstand::sim

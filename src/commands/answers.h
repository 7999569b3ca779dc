// Answer records of the drive queries and of the end commands, and their decoders. Every
// decoder takes the answer bytes with the length the drive actually sent: a fixed layout that
// is not exactly its size is 451 and leaves the record untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "commands/byte_cursor.h"

namespace fnstand {

// 30h, 30 bytes.
struct FnStatus {
  static constexpr std::size_t kSize = 30;
  std::uint8_t phase = 0;     // bit 0 set up, 1 fiscal mode opened, 2 closed, 3 OFD transfer finished
  std::uint8_t document = 0;  // code of the document being formed, 0 none
  std::uint8_t document_data = 0;
  std::uint8_t shift = 0;  // 1 open
  std::uint8_t warnings = 0;
  DriveDateTime last_document;
  char factory[17] = {};  // 16 ASCII characters, terminated here
  std::uint32_t last_fd = 0;

  bool fiscal_mode_open() const { return (phase & 0x02) && !(phase & 0x04); }
};

// 10h, 5 bytes.
struct ShiftState {
  static constexpr std::size_t kSize = 5;
  std::uint8_t open = 0;
  std::uint16_t shift_number = 0;
  std::uint16_t receipt_number = 0;
};

// 20h, 13 bytes.
struct MsgStatus {
  static constexpr std::size_t kSize = 13;
  std::uint8_t flags = 0;  // bit 0 transport connected, 1 message waiting, 2 awaiting the OFD's answer
  std::uint8_t reading = 0;
  std::uint16_t count = 0;
  std::uint32_t first_document = 0;
  DriveDateTime first_date;
};

// 32h, 5 bytes.
struct ValidTime {
  static constexpr std::size_t kSize = 5;
  std::uint8_t year = 0;  // year - 2000
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t remaining = 0;
  std::uint8_t done = 0;
};

// 33h, 17 bytes.
struct FnVersion {
  static constexpr std::size_t kSize = 17;
  char text[17] = {};     // 16 ASCII characters, terminated here
  std::uint8_t kind = 0;  // 0 debug firmware
};

// 3Ah, 2 bytes.
struct FfdFormat {
  static constexpr std::size_t kSize = 2;
  std::uint8_t in_use = 0;
  std::uint8_t supported = 0;
};

// 3Dh, 10 bytes.
struct FreeMemory {
  static constexpr std::size_t kSize = 10;
  std::uint32_t archive_documents = 0;
  std::uint32_t buffer_kbytes = 0;
};

// 6Ch, 18 bytes.
struct VersionMod {
  static constexpr std::size_t kSize = 18;
  std::uint8_t raw[18] = {};
  std::uint8_t release() const { return raw[17]; }
};

// 7Ah, 8 bytes; also the answer of the registration and closing end commands.
struct DocumentSign {
  static constexpr std::size_t kSize = 8;
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
};

// 7Bh, 3 bytes.
struct LastShift {
  static constexpr std::size_t kSize = 3;
  std::uint16_t shift_number = 0;
};

// 7Eh, 49 bytes.
struct CurrRegParam {
  static constexpr std::size_t kSize = 49;
  char inn[13] = {};
  char reg_number[21] = {};
  char ofd_inn[13] = {};
  DriveDateTime date_time;
};

// BAh, 13 bytes.
struct NotifStatus {
  static constexpr std::size_t kSize = 13;
  std::uint8_t state = 0;  // 0 none, 1 reading started, 2 awaiting the receipt
  std::uint16_t count = 0;
  std::uint32_t number = 0;
  DriveDateTime date_time;
  std::uint8_t fill_percent = 0;
};

// 12h and 14h, 11 bytes.
struct ShiftReport {
  static constexpr std::size_t kSize = 11;
  std::uint16_t shift_number = 0;
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
};

// 16h, 10 bytes.
struct ReceiptReport {
  static constexpr std::size_t kSize = 10;
  std::uint16_t receipt_number = 0;
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
};

// 19h, 15 bytes.
struct CurrStatusReport {
  static constexpr std::size_t kSize = 15;
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
  std::uint32_t unsent = 0;
  std::uint8_t first_unsent_year = 0;  // year - 2000
  std::uint8_t first_unsent_month = 0;
  std::uint8_t first_unsent_day = 0;
};

// Longest texts of the variable answers; buffers hold one more for the terminator.
inline constexpr std::size_t kVersionReleaseMax = 48;  // 3Fh
inline constexpr std::size_t kOkpAddressMax = 128;     // D7h(1)

ResultCode decode(const std::uint8_t* p, std::size_t n, FnStatus& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, ShiftState& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, MsgStatus& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, ValidTime& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, FnVersion& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, FfdFormat& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, FreeMemory& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, VersionMod& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, DocumentSign& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, LastShift& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, CurrRegParam& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, NotifStatus& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, ShiftReport& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, ReceiptReport& out);
ResultCode decode(const std::uint8_t* p, std::size_t n, CurrStatusReport& out);

}  // namespace fnstand

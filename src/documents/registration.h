// The registration record. It lives here, under the operations, because reading a document
// back needs the registration in force at that document (user name, address, place, modes),
// and the printouts draw on it; the registration operations above fill and send it.
#pragma once

#include <cstdint>

namespace fnstand {

// One plain record, zeroed before it is filled. Texts are cp1251 with a terminator; an INN
// field is 12 characters padded with spaces on the right, or empty (first byte 0).
struct RegParams {
  std::uint8_t ffd = 0;  // 0 for the 1.05 path; 3 (1.1) or 4 (1.2)
  char user_name[257] = {};
  char cashier[257] = {};
  char cashier_inn[13] = {};
  char address[257] = {};
  char place[257] = {};
  char kkt_serial[21] = {};
  std::uint8_t kind = 0;
  std::uint8_t date_time[5] = {};  // year - 2000, month, day, hour, minute
  char user_inn[13] = {};
  char rnm[21] = {};
  std::uint8_t taxation = 0;
  std::uint8_t work_mode = 0;
  std::uint8_t extra_mode = 0;
  char automat_no[21] = {};
  std::uint8_t agents = 0;
  char ofd_name[257] = {};
  char ofd_inn[13] = {};
  char fts_site[257] = {};
  char sender_email[65] = {};
  std::uint8_t reason_code = 0;
  std::uint32_t reasons = 0;
};

// Work-mode bits the printouts test.
namespace work_mode {
inline constexpr std::uint8_t kAutonomous = 0x02;
inline constexpr std::uint8_t kBso = 0x10;
}  // namespace work_mode

// The registration in force for a document: the record and the data format version in use
// (1209 of the registration; 4 is format 1.2, which changes the item lines).
struct Registration {
  RegParams params;
  std::uint8_t ffd_registered = 0;
  std::uint8_t ffd_in_use = 1;
};

}  // namespace fnstand

// Registration and re-registration of the fiscal drive: the checks of the parameters and of the
// drive's state, the automatic choice of re-registration reasons, and the two report sequences
// (02h/03h for format 1.05, A2h/A3h for formats 1.1 and 1.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "documents/registration.h"
#include "operations/driver.h"

namespace fnstand {

// Mask bits of the registration record beyond the two the printouts need.
namespace reg_bits {
inline constexpr std::uint8_t kWorkAutonomous = 0x02;
inline constexpr std::uint8_t kWorkAutomatic = 0x04;
inline constexpr std::uint8_t kWorkForms = 0x10;
inline constexpr std::uint8_t kWorkInternet = 0x20;
inline constexpr std::uint8_t kExtraGambling = 0x02;
inline constexpr std::uint8_t kExtraLottery = 0x04;
// The first generation knows six work-mode bits and four additional-mode bits.
inline constexpr std::uint8_t kWorkMask105 = 0x3F;
inline constexpr std::uint8_t kExtraMask105 = 0x0F;
}  // namespace reg_bits

inline constexpr std::size_t kInnFieldSize = 12;
inline constexpr std::size_t kReasonCount = 23;  // reasons 1-23 of the 1.1/1.2 path

// The entry with leading spaces removed, inner runs of spaces made one and a trailing space
// removed: how the INN and RNM checks read what the operator typed.
std::string compact_spaces(std::string_view text);

// An INN field from an entry: its text without the surrounding spaces, padded with spaces to 12,
// or empty for an empty entry. False (the field left empty) when that text is longer than 12:
// a longer entry cut to the field would be another number.
bool set_inn_field(char (&field)[kInnFieldSize + 1], std::string_view entry);

// The published check digits of a 10- or 12-digit INN.
bool check_inn(std::string_view text);
// The 16-character registration number's check part: the CRC-16 of its first ten characters,
// the user INN and the KKT serial (zero-padded to 12 and 20), as six decimal digits.
bool check_rnm(const RegParams& p);

// The advisory checks of the record, first failure wins: 1700 OFD INN, 1703 no automat number,
// 1704 no taxation, 489 user INN, 1705 e-mail, 1702 registration number. Logs to `log` only the
// hint of an autonomous OFD INN.
ResultCode check_reg_params(TextOut& log, const RegParams& p);

// The drive's state for a report of p.kind (470-473, 483, 492 or a link failure), then
// check_reg_params.
ResultCode check_reg_state(OperationDriver& driver, const RegParams& p);

// The reasons a re-registration with `p` has against the driver's current registration (bits
// n - 1 for reason n); 0 when the fiscal mode is not open. A failed status read is returned and
// leaves `reasons` 0.
ResultCode detect_rereg_reasons(OperationDriver& driver, const RegParams& p, std::uint32_t& reasons);

// The report sequences. On success `p` is the driver's current registration and the new
// document's number and fiscal sign are returned; on failure the registration before is kept.
ResultCode BTD_OpenActiv(OperationDriver& driver, const RegParams& p, std::uint32_t& doc_number,
                         std::uint32_t& fiscal_sign);
ResultCode BTD_OpenActivEx(OperationDriver& driver, const RegParams& p, std::uint32_t& doc_number,
                           std::uint32_t& fiscal_sign);

}  // namespace fnstand

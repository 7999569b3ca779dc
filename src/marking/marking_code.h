// Marking codes (КМ) as scanned: which kind of code it is, its GS1 elements, the product code of
// tag 1162, the kind tag and text of tag 1163, the code type of tag 2100 and the control code of
// tag 2115. Codes are bytes after unescaping ("\u001d" is one GS byte).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text_out.h"
#include "tlv/tlv.h"

namespace fnstand {

inline constexpr char kGs = '\x1d';
inline constexpr std::size_t kProductCodeSize = 33;
// The product code's field has 33 bytes; what is copied into it stops at 32.
inline constexpr std::size_t kProductCodeMax = 32;

// Product-code kinds: the tags 1300-1309.
namespace kt {
inline constexpr std::uint16_t Unknown = 1300;
inline constexpr std::uint16_t Ean8 = 1301;
inline constexpr std::uint16_t Ean13 = 1302;
inline constexpr std::uint16_t Itf14 = 1303;
inline constexpr std::uint16_t Gs1Plain = 1304;  // GS1 without a crypto tail
inline constexpr std::uint16_t Gs1Marked = 1305;
inline constexpr std::uint16_t ShortCode = 1306;  // cigarette pack
inline constexpr std::uint16_t Fur = 1307;
inline constexpr std::uint16_t Egais2 = 1308;
inline constexpr std::uint16_t Egais3 = 1309;
}  // namespace kt

struct MarkingCodeInfo {
  std::uint8_t codeType = 0;     // tag 2100: 0 not identified, 1 short, 2 88 checked, 3 44 not checked,
                                 // 4 44 checked, 5 4 characters
  std::uint16_t kindTag = 0;     // 1300-1309
  std::string gtinText;          // up to 14 digits
  std::uint64_t maxPrice = 0;    // kopecks: AI 8005, or the short code's price
  std::uint8_t measureUnit = 0;  // tag 2108 code from AI 31xx
  FvlnValue measure;             // the AI 31xx quantity
  std::string ktText;            // tag 1163's text, up to 38 characters
  std::array<std::uint8_t, kProductCodeSize> productCode{};  // tag 1162: kind prefix and body
  std::uint8_t productCodeLength = 0;
  std::uint8_t offset91 = 0;  // where "91" starts in the code, 0 when absent
  std::uint8_t offset92 = 0;  // where "92" starts in the code, 0 when absent
  // Shown beside the rest by fnstand-cli: the serial (GS1 AI 21, a short code's 7 characters)
  // and the length of the crypto tail (AI 92 or 93).
  std::string serial;
  std::size_t cryptoLength = 0;
};

struct Gs1Elements {
  std::string gtin;       // AI 01, 14 digits
  std::string serial;     // AI 21, up to 20 characters
  std::string price8005;  // AI 8005, 6 digits
  std::uint8_t measureUnit = 0;
  std::uint8_t measurePoint = 0;
  std::uint64_t measureValue = 0;
  std::size_t cryptoLength = 0;  // length of the AI 92 or 93 value
  std::size_t offset91 = 0;      // position of AI 91's value, 0 when absent
  std::size_t offset92 = 0;      // position of AI 92's value, 0 when absent
};

// 0; 490 for a code longer than 255 bytes (the drive's length byte cannot carry it), which is
// then described as unrecognised from its first bytes.
ResultCode classifyMarkingCode(std::string_view code, MarkingCodeInfo& info);
// 0 when both a GTIN (AI 01) and a serial (AI 21) were found, else 490; `out` holds what was
// found either way.
ResultCode parseGs1(std::string_view code, Gs1Elements& out);
// The price in a short code's four characters (base 80; a character outside the alphabet counts
// as its first, 0), or 0 when it is above 100000 or not a multiple of 10.
std::uint64_t decodeBase80Price(std::string_view four);
// Tag 2115: crc32 of the whole code modulo 10000 as four digits.
std::string markingControlCode(std::string_view code);

// The window's texts: the kind for `Label_KT_Id` (empty for a tag outside 1300-1309), the code
// type's label text (empty for type 0 and unknown types) and its item of `ComboBoxCM_Type`.
std::string_view markingKindText(std::uint16_t kindTag);
std::string_view markingTypeLabel(std::uint8_t codeType);
inline constexpr std::size_t kMarkingTypeCount = 6;
std::string_view markingTypeItem(std::uint8_t codeType);
// What `Label_KT_Id` shows for a classified code, and whether in green (else red).
std::string markingLabelText(const MarkingCodeInfo& info);
inline bool markingLabelGreen(const MarkingCodeInfo& info) {
  return info.kindTag != kt::Unknown;
}

// The log lines of "Код Товара" for a classified code.
void printProductCodeLines(TextOut& log, const MarkingCodeInfo& info);

}  // namespace fnstand

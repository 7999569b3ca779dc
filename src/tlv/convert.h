// Small conversions the document, printout, marking and file code share: fixed-point and
// formatted text for the tape and file names, decimal and hex parsing of operator input,
// backslash escapes of scanned marking codes, Base64 of crypto tails.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fnstand {

// Options of format_fixed.
namespace fixed {
inline constexpr unsigned kWideRange = 1;  // 19-digit range for small values too; with right
                                           // alignment and no decimals, pad with "0"
inline constexpr unsigned kNoPadding = 2;  // no padding spaces
inline constexpr unsigned kComma = 4;      // "," as the separator instead of "."
}  // namespace fixed

// Writes `value` as decimal text with exactly `decimals` digits after the separator and returns
// the end of the text (no terminator is written). Never writes more than `width` characters:
// text that does not fit is cut and its last character replaced by ">".
char* format_fixed(char* dst, int width, int decimals, bool right_align, std::int64_t value,
                   unsigned options = 0);

// The system's bounded formatter. Conversions %c %d %u %s %x %X %p and l before d, u, x, X; flags
// "-" and "0", width, string precision (256 when absent). Every numeric argument is 32 bits
// wide. %x/%X print upper-case hex: two digits for values up to 255 unless the width is 4, else
// four digits of the low 16 bits; %lx, %lX and %p print eight. Writes at most capacity - 1
// characters (and at most 32767) plus the terminator; returns the characters written.
std::size_t format_text(char* dst, std::size_t capacity, const char* format, ...);
std::size_t vformat_text(char* dst, std::size_t capacity, const char* format, va_list args);

// Decimal text to integer: up to 256 leading spaces, an optional "-" directly before a digit,
// 1 to 10 (20) digits, then the end. 0 with the value, or -1 for other text and for values
// outside the type's range (out unchanged). An empty or all-space text gives 0 with value 0.
int parse_int32(std::int32_t& out, std::string_view text);
int parse_int64(std::int64_t& out, std::string_view text);

// dst[i] = src[n - 1 - i]; dst may be src.
void reverse_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);

// n bytes from 2n hex digits of either case; dst is zeroed first. Returns 1 when n <= 0, when a
// character is not a hex digit (it counts as 0 and conversion goes on) or when the text ends
// before n bytes are made; else 0. Reads at most 2n characters and never past the text.
int parse_hex(std::uint8_t* dst, std::string_view text, int n);

// Decodes backslash escapes in place: \a \b \e \f \n \r \t \v, \\ \' \" \?, \xHH, and \uHHHH (two
// bytes in written order, or one byte from the last two digits when the first digit is 0, so
// the group separator is "\u001d"). A backslash before any other character is dropped. Returns
// 1 for a bad hex digit, a trailing backslash or an escape cut short by the end of the text
// (the cut escape is dropped), else 0.
int unescape(std::string& text);
// The same over a NUL-terminated text; a decoded NUL byte ends it.
int unescape(char* text);

// Standard Base64 (length a multiple of 4, at most two trailing "="). 0 with the decoded length
// (3/4 of the text's, less one per "="), or 1 for bad text or a destination too small.
int base64_decode(std::string_view text, std::uint8_t* dst, std::size_t capacity, std::size_t& length);

}  // namespace fnstand

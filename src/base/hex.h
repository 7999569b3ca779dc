// Hex text of bytes, both ways, for every trace, printout and hex argument: one digit table and
// one parser, so a dump written by one part of the program reads back in every other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fnstand {

enum class HexCase : std::uint8_t { Lower, Upper };

// The digit of the low four bits of `value`.
char hexDigit(unsigned value, HexCase letters = HexCase::Lower);

struct HexLayout {
  HexCase letters = HexCase::Lower;
  char separator = 0;                 // written before each byte (' ' in the traces); 0: none
  std::size_t perLine = 0;            // bytes per line; 0: all on one line
  std::string_view lineBreak = "\n";  // written before each line after the first
};

// Appends two digits per byte, laid out as `layout` says.
void appendHex(std::string& out, const std::uint8_t* bytes, std::size_t count, const HexLayout& layout = {});

// The bytes as digits without separators: "2A08410A".
std::string hexString(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::Upper);

// 0-15 for a hex digit of either case, -1 for any other character.
int hexDigitValue(char c);

struct HexSyntax {
  std::string_view separators = " ";  // may stand between bytes, never inside one
  bool comments = false;              // '#' starts a comment that runs to the end of the line
};

struct HexParseError {
  enum class Kind : std::uint8_t {
    None,
    NotADigit,      // a character that is neither a digit, a separator nor a comment
    HalfByte,       // a separator after the first digit of a byte
    HalfByteAtEnd,  // the text ends after the first digit of a byte
  };
  Kind kind = Kind::None;
  std::size_t line = 1;  // of the failure, counting '\n' (a line end that splits a byte counts)
};

// Pairs of hex digits into bytes, appended to `out`; on failure `out` holds the bytes before it.
HexParseError parseHex(std::string_view text, std::vector<std::uint8_t>& out, const HexSyntax& syntax = {});

}  // namespace fnstand

/*
 * Builds bounded text from numbers and arguments, and turns text back into integers, bytes and
 * unescaped characters. vformat_text sends what its conversions produce through emit_padded into
 * one BoundedText, so the size limit is enforced in a single place; format_fixed works out the
 * full length first and keeps to its width itself. Both integer parsers are one template, and both
 * unescape overloads share one in-place decoder, which uses parse_hex for its numeric escapes. The
 * functions share no state and can be called in any order.
 */
#include "tlv/convert.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/hex.h"

namespace fnstand {

namespace {

// Writes characters into a destination that holds at most `room` of them.
class BoundedText {
 public:
  // `room` leaves out the terminator: the caller keeps one more byte for it.
  BoundedText(char* dst, std::size_t room) : dst_(dst), room_(room) {}
  // A full buffer drops the character and reports false. The emitters ignore that result, so long
  // output is cut without an error.
  bool put(char c) {
    if (used_ >= room_) return false;
    dst_[used_++] = c;
    return true;
  }
  std::size_t used() const { return used_; }
  bool full() const { return used_ >= room_; }

 private:
  char* dst_;
  std::size_t room_;
  std::size_t used_ = 0;
};

// Decimal digits of v, most significant first; returns their count (1 for 0).
int decimal_digits(std::uint64_t v, char (&out)[20]) {
  // 20 places hold the largest 64-bit value, 18446744073709551615.
  char rev[20];
  int n = 0;
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  return n;
}

template <typename Int, int MaxDigits>
int parse_decimal(Int& out, std::string_view text) {
  // Only 256 spaces are skipped; one more is then met where a digit must stand, and the text is
  // refused.
  std::size_t i = 0;
  while (i < text.size() && i < 256 && text[i] == ' ') ++i;
  if (i == text.size()) {
    out = 0;
    return 0;
  }
  bool negative = false;
  if (text[i] == '-') {
    negative = true;
    ++i;
  }
  const std::size_t first = i;
  using U = std::make_unsigned_t<Int>;
  // Magnitude limit: max for positive values, max + 1 for negative ones.
  const U limit = static_cast<U>(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
  U value = 0;
  bool over = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Leading zeros count as digits too, so eleven zeros are refused for a 32-bit value.
    if (i - first == MaxDigits) return -1;
    const U digit = static_cast<U>(text[i] - '0');
    // Tests before multiplying, so value * 10 + digit never wraps. For int32 with value 214748364,
    // digit 7 gives (2147483647 - 7) / 10 = 214748364 and passes; digit 8 gives 214748363 and sets
    // `over`.
    if (value > (limit - digit) / 10) over = true;
    if (!over) value = value * 10 + digit;
    ++i;
  }
  if (i == first || i != text.size() || over) return -1;
  // Negating in the unsigned type also reaches the minimum: magnitude 2147483648 becomes
  // -2147483648 without signed overflow.
  out = negative ? static_cast<Int>(U{0} - value) : static_cast<Int>(value);
  return 0;
}

// One conversion of format_text, with its flags.
struct Conversion {
  bool left = false;
  bool zero = false;
  int width = 0;
  // -1 means no precision was written, which differs from an explicit 0; only %s looks at it.
  int precision = -1;
  bool is_long = false;
};

// Pads `body` to the field width and never shortens it. The "-" flag wins over "0", so zeros are
// never added on the right. `numeric_sign` is set for %d alone: -42 in %05d becomes -0042, while a
// string that starts with "-" gets its zeros in front.
void emit_padded(BoundedText& out, const Conversion& field, const char* body, std::size_t n,
                 bool numeric_sign) {
  const std::size_t width = field.width > 0 ? static_cast<std::size_t>(field.width) : 0;
  const std::size_t pad = width > n ? width - n : 0;
  if (field.left) {
    for (std::size_t i = 0; i < n; ++i) out.put(body[i]);
    for (std::size_t i = 0; i < pad; ++i) out.put(' ');
    return;
  }
  std::size_t i = 0;
  if (field.zero && numeric_sign && n > 0 && body[0] == '-') out.put(body[i++]);  // sign before the zeros
  for (std::size_t k = 0; k < pad; ++k) out.put(field.zero ? '0' : ' ');
  for (; i < n; ++i) out.put(body[i]);
}

// Writes exactly `digits` hex digits, at most the 8 that `body` holds; higher digits of v are left
// out.
void emit_hex(BoundedText& out, const Conversion& field, std::uint32_t v, int digits) {
  char body[8];
  for (int i = 0; i < digits; ++i) body[i] = hexDigit(v >> (4 * (digits - 1 - i)), HexCase::Upper);
  emit_padded(out, field, body, static_cast<std::size_t>(digits), false);
}

}  // namespace

char* format_fixed(char* dst, int width, int decimals, bool right_align, std::int64_t value,
                   unsigned options) {
  if (decimals < 0) decimals = 0;
  const std::size_t room = width > 0 ? static_cast<std::size_t>(width) : 0;
  const bool negative = value < 0;
  // Unsigned negation gives the right magnitude even for the smallest int64, which has no positive
  // counterpart.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[20];
  const int n_digits = decimal_digits(magnitude, digits);
  const std::size_t dec = static_cast<std::size_t>(decimals);
  // At least one digit before the separator: 5 kopecks are 0.05.
  const std::size_t total = std::max<std::size_t>(static_cast<std::size_t>(n_digits), dec + 1);
  // For value -5 with 2 decimals: one digit, total 3, so 2 leading zeros and a text length of 5,
  // "-0.05".
  const std::size_t lead_zeros = total - static_cast<std::size_t>(n_digits);
  const std::size_t text_len = (negative ? 1 : 0) + total + (dec > 0 ? 1 : 0);
  const char separator = (options & fixed::kComma) ? ',' : '.';

  // Gives character i of the complete text without storing that text, so the cut, padded and plain
  // outputs below share one layout. Sign and separator are taken out of the index in turn until it
  // points into the zeros and digits.
  auto char_at = [&](std::size_t i) -> char {
    if (negative) {
      if (i == 0) return '-';
      --i;
    }
    const std::size_t int_digits = total - dec;
    if (dec > 0 && i == int_digits) return separator;
    if (dec > 0 && i > int_digits) --i;
    return i < lead_zeros ? '0' : digits[i - lead_zeros];
  };

  char* p = dst;
  // 12345 with 2 decimals is "123.45"; in width 4 it becomes "123>". A width of 0 or less writes
  // nothing and returns dst.
  if (text_len > room) {
    // Overflow: as much as fits, the last place shows ">".
    for (std::size_t i = 0; i + 1 < room; ++i) *p++ = char_at(i);
    if (room > 0) *p++ = '>';
    return p;
  }
  std::size_t pad = 0;
  // Left-aligned text gets no trailing spaces, so the returned end may lie before dst + width.
  if (right_align && !(options & fixed::kNoPadding)) pad = room - text_len;
  const bool zero_pad = right_align && dec == 0 && (options & fixed::kWideRange);
  std::size_t i = 0;
  // The sign goes out before the zeros: -42 in width 6 becomes -00042.
  if (zero_pad && negative) *p++ = char_at(i++);
  for (std::size_t k = 0; k < pad; ++k) *p++ = zero_pad ? '0' : ' ';
  for (; i < text_len; ++i) *p++ = char_at(i);
  return p;
}

// Walks the format once and takes arguments strictly in order, so their types must match the
// conversions. A null dst or zero capacity returns 0 with nothing written, not even a terminator.
std::size_t vformat_text(char* dst, std::size_t capacity, const char* format, va_list args) {
  if (dst == nullptr || capacity == 0) return 0;
  BoundedText out(dst, std::min<std::size_t>(capacity - 1, 32767));
  const char* f = format ? format : "";
  while (*f != '\0' && !out.full()) {
    if (*f != '%') {
      out.put(*f++);
      continue;
    }
    // Kept so that a cut or unknown conversion can be printed as it was written.
    const char* start = f++;
    Conversion field;
    // Flags may come in any order and repeat. A leading 0 is always taken here, so %08X means flag
    // "0" and width 8.
    for (;; ++f) {
      if (*f == '-')
        field.left = true;
      else if (*f == '0')
        field.zero = true;
      else
        break;
    }
    while (*f >= '0' && *f <= '9') field.width = std::min(field.width * 10 + (*f++ - '0'), 32767);
    // A point without digits means precision 0, so %.s prints no characters of its string.
    if (*f == '.') {
      ++f;
      field.precision = 0;
      while (*f >= '0' && *f <= '9') field.precision = std::min(field.precision * 10 + (*f++ - '0'), 32767);
    }
    if (*f == 'l') {
      field.is_long = true;
      ++f;
    }
    const char conv = *f;
    if (conv == '\0') {
      // A format cut inside a conversion prints what it holds.
      for (const char* c = start; c < f; ++c) out.put(*c);
      break;
    }
    ++f;
    switch (conv) {
      case '%':
        out.put('%');
        break;
      case 'c': {
        // A char passed through "..." arrives promoted to int and must be read as one.
        const char c = static_cast<char>(va_arg(args, int));
        emit_padded(out, field, &c, 1, false);
        break;
      }
      case 'd': {
        const int v = va_arg(args, int);
        char body[12];
        char digits[20];
        std::size_t n = 0;
        // The unsigned subtraction keeps -2147483648 correct; with its sign it takes 11 of the 12
        // places in `body`.
        const std::uint32_t mag = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        if (v < 0) body[n++] = '-';
        const int nd = decimal_digits(mag, digits);
        for (int i = 0; i < nd; ++i) body[n++] = digits[i];
        emit_padded(out, field, body, n, true);
        break;
      }
      case 'u': {
        char digits[20];
        const int nd = decimal_digits(va_arg(args, unsigned), digits);
        emit_padded(out, field, digits, static_cast<std::size_t>(nd), false);
        break;
      }
      case 'x':
      case 'X': {
        const unsigned v = va_arg(args, unsigned);
        // 1Fh prints as 1F with %X, 001F with %4X and 0000001F with %08X. 12345h prints as 2345
        // unless "l" is given, whatever the width.
        if (field.is_long)
          emit_hex(out, field, v, 8);
        else if (v <= 0xFF && field.width != 4)
          emit_hex(out, field, v, 2);
        else
          emit_hex(out, field, v & 0xFFFF, 4);
        break;
      }
      case 'p': {
        // Only the low 32 bits of the pointer are shown.
        const void* ptr = va_arg(args, void*);
        emit_hex(out, field, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr)), 8);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "";
        // The limit is tested before each character is read, so a precision lets %s print an array
        // without a terminator: %.8s reads at most 8 characters.
        const std::size_t limit = field.precision >= 0 ? static_cast<std::size_t>(field.precision) : 256;
        std::size_t n = 0;
        while (n < limit && s[n] != '\0') ++n;
        emit_padded(out, field, s, n, false);
        break;
      }
      // No argument is taken here, so the next conversion gets the one that stood in this place.
      default:
        // Not a conversion of this formatter: the text stays as written.
        for (const char* c = start; c < f; ++c) out.put(*c);
        break;
    }
  }
  // The room was at most capacity - 1, so the terminator fits even after a cut.
  dst[out.used()] = '\0';
  return out.used();
}

std::size_t format_text(char* dst, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t n = vformat_text(dst, capacity, format, args);
  va_end(args);
  return n;
}

int parse_int32(std::int32_t& out, std::string_view text) {
  return parse_decimal<std::int32_t, 10>(out, text);
}

// int64 values have at most 19 digits, so a 20-digit text passes only with a leading zero.
int parse_int64(std::int64_t& out, std::string_view text) {
  return parse_decimal<std::int64_t, 20>(out, text);
}

void reverse_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  if (n == 0) return;
  if (dst == src) {
    std::reverse(dst, dst + n);
    return;
  }
  // Copies forward, so ranges that overlap without being equal would overwrite source bytes still
  // to be read.
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

int parse_hex(std::uint8_t* dst, std::string_view text, int n) {
  if (n <= 0) return 1;
  std::memset(dst, 0, static_cast<std::size_t>(n));
  int result = 0;
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    for (int half = 0; half < 2; ++half) {
      // Bytes already made stay and the rest are zero; a lone "A" leaves A0h, since the first
      // digit is the high half.
      if (pos >= text.size()) return 1;
      int v = hexDigitValue(text[pos++]);
      if (v < 0) {
        result = 1;
        v = 0;
      }
      dst[i] = static_cast<std::uint8_t>(dst[i] | (half == 0 ? v << 4 : v));
    }
  }
  return result;
}

namespace {

// Decodes text[0, n) in place; returns the decoded length.
std::size_t unescape_span(char* text, std::size_t n, int& result) {
  result = 0;
  std::size_t in = 0;
  std::size_t out = 0;
  while (in < n) {
    const char c = text[in++];
    if (c != '\\') {
      text[out++] = c;
      continue;
    }
    if (in >= n) {  // trailing backslash
      result = 1;
      break;
    }
    const char e = text[in++];
    switch (e) {
      case 'a':
        text[out++] = 0x07;
        break;
      case 'b':
        text[out++] = 0x08;
        break;
      case 'e':
        text[out++] = 0x1B;
        break;
      case 'f':
        text[out++] = 0x0C;
        break;
      case 'n':
        text[out++] = 0x0A;
        break;
      case 'r':
        text[out++] = 0x0D;
        break;
      case 't':
        text[out++] = 0x09;
        break;
      case 'v':
        text[out++] = 0x0B;
        break;
      case '\\':
      case '\'':
      case '"':
      case '?':
        text[out++] = e;
        break;
      case 'x':
      case 'u': {
        const int bytes = e == 'x' ? 1 : 2;
        const std::size_t digits = static_cast<std::size_t>(2 * bytes);
        if (n - in < digits) {  // cut short by the end of the text
          result = 1;
          in = n;
          break;
        }
        std::uint8_t v[2];
        // A bad digit sets the result but the byte is still written: \x4G gives 40h and 1.
        if (parse_hex(v, std::string_view(text + in, digits), bytes) != 0) result = 1;
        if (e == 'u' && text[in] == '0') {
          text[out++] = static_cast<char>(v[1]);
        } else {
          for (int k = 0; k < bytes; ++k) text[out++] = static_cast<char>(v[k]);
        }
        in += digits;
        break;
      }
      default:
        text[out++] = e;
        break;
    }
  }
  return out;
}

}  // namespace

int unescape(std::string& text) {
  int result = 0;
  // The string keeps decoded NUL bytes, since its length comes from the decoder.
  text.resize(unescape_span(text.data(), text.size(), result));
  return result;
}

int unescape(char* text) {
  int result = 0;
  const std::size_t n = unescape_span(text, std::strlen(text), result);
  text[n] = '\0';
  return result;
}

// Collects 6 bits per character and writes a byte whenever 8 are ready. "TWE=" has one "=", so 4 /
// 4 * 3 - 1 = 2 bytes come out, 4Dh and 61h, and the last 2 bits are dropped. Empty text succeeds
// with length 0. On failure `length` is unchanged, though a bad character may leave dst partly
// written.
int base64_decode(std::string_view text, std::uint8_t* dst, std::size_t capacity, std::size_t& length) {
  if (text.size() % 4 != 0) return 1;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t out_len = text.size() / 4 * 3 - pad;
  if (out_len > capacity) return 1;
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t out = 0;
  const std::size_t body = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const int v = sextet(text[i]);
    // This also refuses a "=" anywhere but in the counted padding.
    if (v < 0) return 1;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (out < out_len) dst[out++] = static_cast<std::uint8_t>(acc >> bits);
      // Keeps only the bits not yet written, so `acc` never grows past 12 bits.
      acc &= (1u << bits) - 1;
    }
  }
  length = out;
  return 0;
}

}  // namespace fnstand

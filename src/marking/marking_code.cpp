/*
 * Sorts a scanned code into its kind and builds the product code, texts, price and measure that go
 * with it. classifyMarkingCode tries the kinds in a fixed order by length and shape; for GS1 codes
 * it goes through gs1Code to parseGs1, which walks the code along the identifier table. The result
 * is gathered in the caller's MarkingCodeInfo, which the label and log functions at the end only
 * read. No state is kept between calls. The two prefix bytes written at the front of the product
 * code are what the log printer later tells the kinds apart by.
 */
#include "marking/marking_code.h"

#include <cstring>

#include "base/cp1251.h"
#include "commands/marking_commands.h"
#include "tlv/convert.h"
#include "tlv/crc.h"

namespace fnstand {

namespace {

// One application identifier: its characters, its value length, and whether that length is
// fixed or a maximum. The GS row (empty characters) ends a value but is never an identifier.
struct AiRow {
  std::string_view ai;
  std::size_t length;
  bool fixed;
};

// Values for the table's last column: F takes exactly the row's length, V takes up to that length
// and may end earlier at a GS or at the end of the code.
constexpr bool F = true;
constexpr bool V = false;

// Search order: the first row whose characters match wins, so "31" is tried before "390" and
// the four-digit identifiers 31nn-36nn are found by their first two digits (their value holds
// the two other digits).
constexpr AiRow kAiTable[] = {
    {"", 0, F},      {"00", 18, F},   {"01", 14, F},   {"02", 14, F},   {"10", 20, V},   {"11", 6, F},
    {"13", 6, F},    {"15", 6, F},    {"17", 6, F},    {"20", 2, F},    {"21", 20, V},   {"240", 30, V},
    {"241", 30, V},  {"242", 6, V},   {"250", 30, V},  {"251", 30, V},  {"253", 30, V},  {"254", 20, V},
    {"255", 25, V},  {"30", 8, V},    {"31", 8, F},    {"32", 8, F},    {"33", 8, F},    {"34", 8, F},
    {"35", 8, F},    {"36", 8, F},    {"37", 8, V},    {"390", 16, V},  {"391", 19, V},  {"392", 16, V},
    {"393", 19, V},  {"400", 30, V},  {"401", 30, V},  {"402", 17, F},  {"403", 30, V},  {"410", 13, F},
    {"411", 13, F},  {"412", 13, F},  {"413", 13, F},  {"414", 13, F},  {"420", 20, V},  {"421", 50, V},
    {"422", 3, F},   {"423", 15, V},  {"424", 3, F},   {"425", 3, F},   {"426", 3, F},   {"7001", 13, F},
    {"7002", 30, V}, {"7003", 10, F}, {"8001", 14, F}, {"8002", 20, V}, {"8003", 30, V}, {"8004", 30, V},
    {"8005", 6, F},  {"8006", 18, F}, {"8007", 30, V}, {"8008", 12, V}, {"8018", 18, F}, {"8020", 25, V},
    {"8100", 6, F},  {"8101", 10, F}, {"8102", 2, F},  {"8110", 30, V}, {"8200", 70, V}, {"91", 4, F},
    {"92", 88, V},   {"93", 4, F},
};
constexpr std::size_t kAiRows = sizeof kAiTable / sizeof kAiTable[0];
constexpr int kNone = -1;
// Must stay the index of the table's empty row: searches from 0 accept a GS, searches from 1
// accept identifiers only.
constexpr int kGsRow = 0;

// Bytes to skip for a matched row. The GS row has no characters in the table but takes one byte in
// the code.
std::size_t rowWidth(int row) {
  return row == kGsRow ? 1 : kAiTable[row].ai.size();
}

// The GS row is handled first because its empty text would match at every position. The length
// test must come before compare, which throws when `at` lies past the end.
bool rowMatches(int row, std::string_view code, std::size_t at) {
  if (row == kGsRow) return at < code.size() && code[at] == kGs;
  const std::string_view ai = kAiTable[row].ai;
  return at + ai.size() <= code.size() && code.compare(at, ai.size(), ai) == 0;
}

// The first row matching at `at`, from `first` on (1 leaves the GS row out); kNone when none.
int findRow(std::string_view code, std::size_t at, int first) {
  for (std::size_t r = static_cast<std::size_t>(first); r < kAiRows; ++r)
    if (rowMatches(static_cast<int>(r), code, at)) return static_cast<int>(r);
  return kNone;
}

// Empty text is refused, so a true result also means there is at least one digit.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isLatinOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Tag 2108 code of the third digit of AI 31nn; 0 when the digit names no measure.
std::uint8_t measureUnitOf(char digit) {
  switch (digit) {
    case '0':
      return 11;
    case '1':
    case '2':
    case '3':
      return 22;
    case '4':
      return 32;
    case '5':
      return 41;
    case '6':
      return 42;
    default:
      return 0;
  }
}

// Mod-10 check digit with weights 3 and 1 from the right, over all digits but the last.
bool checkDigitMatches(std::string_view digits) {
  // "96385074": from the right, 7*3 + 0 + 5*3 + 8 + 3*3 + 6 + 9*3 = 86, and 10 - 6 = 4 matches the
  // last digit. The text must be non-empty and all digits, which the callers test first.
  unsigned sum = 0;
  const std::size_t n = digits.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned>(digits[n - 1 - i] - '0');
    sum += i % 2 == 0 ? 3 * d : d;
  }
  // The outer modulo turns 10 into 0 when the sum is a multiple of ten.
  return (10 - sum % 10) % 10 == static_cast<unsigned>(digits[n] - '0');
}

// A failed parse and a negative number both give 0, so a caller cannot tell them from a real zero.
std::uint64_t decimalValue(std::string_view digits) {
  std::int64_t v = 0;
  if (parse_int64(v, digits) != 0 || v < 0) return 0;
  return static_cast<std::uint64_t>(v);
}

// The GTIN's value as 6 bytes, most significant first, at `at`.
void putGtin(MarkingCodeInfo& info, std::size_t at, std::string_view digits) {
  // Fourteen digits stay below 2^48, so six bytes lose nothing. "96385074" is 0x05BEB832 and is
  // stored as 00 00 05 BE B8 32.
  const std::uint64_t v = decimalValue(digits);
  for (int i = 0; i < 6; ++i)
    info.productCode[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (5 - i)));
}

void putPrefix(MarkingCodeInfo& info, std::uint8_t a, std::uint8_t b) {
  info.productCode[0] = a;
  info.productCode[1] = b;
}

// There is no bounds check: callers keep `at` plus the size within the array. The largest use is
// 30 bytes at 2, which ends at 32.
void putBytes(MarkingCodeInfo& info, std::size_t at, std::string_view bytes) {
  if (bytes.empty()) return;  // an empty view may have no storage at all
  std::memcpy(info.productCode.data() + at, bytes.data(), bytes.size());
}

// For the all-digit codes: two prefix bytes and the six-byte number make the length of 8. The
// texts keep the digits as scanned, without padding to 14.
void linearCode(MarkingCodeInfo& info, std::string_view code, std::uint16_t kind, std::uint8_t a,
                std::uint8_t b) {
  info.kindTag = kind;
  info.codeType = 0;
  info.ktText = std::string(code);
  info.gtinText = std::string(code);
  putPrefix(info, a, b);
  putGtin(info, 2, code);
  info.productCodeLength = 8;
}

// 3 when the 44-character tail decodes to 32 bytes whose last four (little-endian) are the crc32
// of the first 28, 4 when they are not, 0 when it does not decode to 32 bytes.
std::uint8_t shortCryptoType(std::string_view tail) {
  // 44 base64 characters decode to at most 33 bytes, one more than the length accepted below.
  std::uint8_t bytes[33];
  std::size_t length = 0;
  if (base64_decode(tail, bytes, sizeof bytes, length) != 0 || length != 32) return 0;
  const std::uint32_t stored =
      static_cast<std::uint32_t>(bytes[28]) | static_cast<std::uint32_t>(bytes[29]) << 8 |
      static_cast<std::uint32_t>(bytes[30]) << 16 | static_cast<std::uint32_t>(bytes[31]) << 24;
  return crc32(bytes, 28) == stored ? 3 : 4;
}

// Relies on classifyMarkingCode having refused codes over 255 bytes. On a failed parse it returns
// before writing to `info`.
bool gs1Code(std::string_view code, MarkingCodeInfo& info) {
  Gs1Elements e;
  if (parseGs1(code, e) != rc::Ok) return false;
  // At most 2 + 14 + 2 + 20 = 38 characters.
  info.ktText = "01" + e.gtin + "21" + e.serial;
  info.gtinText = e.gtin;
  info.serial = e.serial;
  info.cryptoLength = e.cryptoLength;
  // The offsets name the identifiers' own first characters; a code of at most 255 bytes keeps
  // them within a byte.
  if (e.offset91 != 0) info.offset91 = static_cast<std::uint8_t>(e.offset91 - 2);
  if (e.offset92 != 0) info.offset92 = static_cast<std::uint8_t>(e.offset92 - 2);
  info.kindTag = e.cryptoLength != 0 ? kt::Gs1Marked : kt::Gs1Plain;
  info.codeType = 0;
  // The 88 and 44 character types need both AI 91 and AI 92; a tail of any other length leaves the
  // type at 0, apart from the four-character case below.
  if (e.offset91 != 0 && e.offset92 != 0) {
    if (e.cryptoLength == 88)
      info.codeType = 2;
    else if (e.cryptoLength == 44)
      info.codeType = shortCryptoType(code.substr(e.offset92, 44));
  }
  // Needs no AI 91, and holds whether the four characters came from AI 92 or AI 93.
  if (e.cryptoLength == 4) info.codeType = 5;
  info.measureUnit = e.measureUnit;
  info.measure = FvlnValue{e.measurePoint, e.measureValue};

  putPrefix(info, 'D', 'M');
  putGtin(info, 2, e.gtin);
  // The body starts behind the prefix and the six GTIN bytes. A full 20-character serial ends at
  // 28, so only the first four of the six price digits still fit below 32; maxPrice is taken from
  // all six.
  std::size_t at = 8;
  for (std::size_t i = 0; i < e.serial.size() && i < 20 && at < kProductCodeMax; ++i) {
    const char c = e.serial[i];
    if (c == '\0' || c == '\r' || c == '\n') break;
    info.productCode[at++] = static_cast<std::uint8_t>(c);
  }
  for (std::size_t i = 0; i < e.price8005.size() && i < 6 && at < kProductCodeMax; ++i)
    info.productCode[at++] = static_cast<std::uint8_t>(e.price8005[i]);
  info.productCodeLength = static_cast<std::uint8_t>(at);
  info.maxPrice = decimalValue(e.price8005);
  return true;
}

// Two letters or digits, a dash, six digits, a dash, ten letters or digits, as in
// "AB-123456-ABCDEFGHIJ". It reads 20 characters without a check, so the caller must test the
// length first.
bool furPattern(std::string_view code) {
  for (std::size_t i = 0; i < 20; ++i) {
    const char c = code[i];
    if (i == 2 || i == 9) {
      if (c != '-') return false;
    } else if (i > 2 && i < 9) {
      if (c < '0' || c > '9') return false;
    } else if (!isLatinOrDigit(c)) {
      return false;
    }
  }
  return true;
}

void unrecognised(std::string_view code, MarkingCodeInfo& info) {
  info.kindTag = kt::Unknown;
  // The text may take 32 bytes but the body only 30, as the zero prefix uses two. A 40-byte code
  // gives a 32-byte text and length 32; a 10-byte code gives length 12.
  std::size_t b = code.size() < kProductCodeMax ? code.size() : kProductCodeMax;
  info.ktText = std::string(code.substr(0, b));
  if (b + 2 > kProductCodeMax) b = kProductCodeMax - 2;
  putPrefix(info, 0, 0);
  putBytes(info, 2, code.substr(0, b));
  info.productCodeLength = static_cast<std::uint8_t>(b + 2);
}

}  // namespace

// Each turn takes one identifier and its value. A break leaves the element at hand unstored and
// keeps the earlier ones, so a code with an odd tail still passes once its GTIN and serial were
// found. A repeated element overwrites the earlier one.
ResultCode parseGs1(std::string_view code, Gs1Elements& out) {
  out = Gs1Elements{};
  bool gtin = false;
  bool serial = false;
  const std::size_t n = code.size();
  std::size_t pos = 0;
  int next = kNone;
  while (pos < n) {
    int current = next;
    // `next` is already set when the previous value ran straight into an identifier; that
    // identifier was matched and skipped at the end of the last turn.
    if (current == kNone) {
      // The search leaves out the GS row, so a GS at the very start, or a second one in a row,
      // ends the walk.
      current = findRow(code, pos, 1);
      if (current == kNone) break;
      pos += rowWidth(current);
    }
    const AiRow& row = kAiTable[current];
    std::size_t length = 0;
    next = kNone;
    if (row.fixed) {
      if (pos + row.length > n) break;
      length = row.length;
      // Behind a fixed value only the end of the code, a GS or a known identifier may follow;
      // otherwise the value itself is dropped as well.
      if (pos + length < n) {
        next = findRow(code, pos + length, kGsRow);
        if (next == kNone) break;
      }
    } else {
      bool ended = false;
      bool refused = false;
      std::size_t k = 0;
      // Up to the maximum length only a GS ends the value: identifier characters inside it count
      // as data, so "21ABC91" without a GS gives the serial "ABC91". Once the maximum is reached,
      // the next byte must be a GS or start a known identifier, or the element is refused.
      for (; pos + k < n; ++k) {
        if (k < row.length) {
          if (code[pos + k] == kGs) {
            next = kGsRow;
            ended = true;
          }
        } else {
          next = findRow(code, pos + k, kGsRow);
          if (next == kNone) refused = true;
          ended = true;
        }
        if (ended) break;
      }
      if (refused) break;
      length = k;
    }
    const std::string_view value = code.substr(pos, length);
    const std::string_view ai = row.ai;
    if (ai == "01") {
      if (length == 14 && allDigits(value)) {
        out.gtin = std::string(value);
        gtin = true;
      }
    } else if (ai == "21") {
      // An identifier straight followed by GS holds no value: it names no serial.
      if (length >= 1 && length <= 20) {
        out.serial = std::string(value);
        serial = true;
      }
    } else if (ai == "31") {
      // The value begins with the identifier's last two digits. "3103001250" matches row "31" and
      // leaves "03001250": '0' gives unit code 11, '3' the point and "001250" the value 1250.
      const std::uint8_t unit = length == 8 ? measureUnitOf(value[0]) : 0;
      if (unit != 0 && allDigits(value.substr(1))) {
        out.measureUnit = unit;
        out.measurePoint = static_cast<std::uint8_t>(value[1] - '0');
        out.measureValue = decimalValue(value.substr(2));
      }
    } else if (ai == "8005") {
      if (length == 6 && allDigits(value)) out.price8005 = std::string(value);
    } else if (ai == "91") {
      // `pos` is already past the identifier here, which is why gs1Code takes two off again.
      out.offset91 = pos;
    } else if (ai == "92") {
      out.cryptoLength = length;
      out.offset92 = pos;
    } else if (ai == "93") {
      // Shares cryptoLength with AI 92, so the later of the two in the code wins; offset92 is left
      // alone.
      out.cryptoLength = length;
    }
    pos += length;
    // Steps over the GS or the identifier found by looking ahead, so the next turn starts at a
    // value or, after a GS, at a new identifier.
    if (next != kNone) pos += rowWidth(next);
    // After a GS the next element names its identifier again.
    if (next == kGsRow) next = kNone;
  }
  return gtin && serial ? rc::Ok : rc::BadMarkingFormat;
}

// The order of the rules decides: the first that fits returns, and a rule that fails lets the code
// fall through to the later ones. Only an over-long code is an error; one that fits no rule is
// described as unrecognised and still returns Ok.
ResultCode classifyMarkingCode(std::string_view code, MarkingCodeInfo& info) {
  info = MarkingCodeInfo{};
  // Fills 32 of the 33 bytes with spaces; the last one stays zero.
  std::memset(info.productCode.data(), ' ', kProductCodeMax);
  const std::size_t n = code.size();
  if (n > kMarkingCodeMax) {
    unrecognised(code, info);
    return rc::BadMarkingFormat;
  }
  // Eight or thirteen digits with a wrong check digit fit no later rule and end as unrecognised.
  // The 14-digit rule below tests no check digit.
  if (n == 8 && allDigits(code) && checkDigitMatches(code)) {
    linearCode(info, code, kt::Ean8, 0x45, 0x08);
    return rc::Ok;
  }
  if (n == 13 && allDigits(code) && checkDigitMatches(code)) {
    linearCode(info, code, kt::Ean13, 0x45, 0x0D);
    return rc::Ok;
  }
  if (n == 14 && allDigits(code)) {
    linearCode(info, code, kt::Itf14, 0x49, 0x0E);
    return rc::Ok;
  }
  // From 30 characters on, GS1 is tried whatever the code starts with, so codes of 68 and 150
  // characters reach their own rules only after this parse fails. A 29-character code starting
  // with "01" is also tried here before the short-code rule.
  if (n >= 30 || (n >= 15 && code.substr(0, 2) == "01")) {
    if (gs1Code(code, info)) return rc::Ok;
    // A failed parse may have set parts; the later rules start afresh.
    info = MarkingCodeInfo{};
    std::memset(info.productCode.data(), ' ', kProductCodeMax);
  }
  // Layout: 14 GTIN digits, 7 serial characters, 4 price characters and 4 more that are used
  // nowhere here.
  if (n == 29 && allDigits(code.substr(0, 14))) {
    const std::string_view gtin = code.substr(0, 14);
    info.kindTag = kt::ShortCode;
    info.codeType = 1;
    info.serial = std::string(code.substr(14, 7));
    info.ktText = "01" + std::string(gtin) + "21" + info.serial;
    info.gtinText = std::string(gtin);
    putPrefix(info, 'D', 'M');
    putGtin(info, 2, gtin);
    // Eleven characters are the serial and the price as scanned; they fill bytes 8-18.
    putBytes(info, 8, code.substr(14, 11));
    info.productCodeLength = 21;  // the last two body bytes stay spaces
    info.maxPrice = decodeBase80Price(code.substr(21, 4));
    return rc::Ok;
  }
  if (n == 20 && furPattern(code)) {
    info.kindTag = kt::Fur;
    info.ktText = std::string(code);
    putPrefix(info, 'R', 'F');
    putBytes(info, 2, code);
    // Replaces the filler space right behind the 2 + 20 bytes, so the body ends in a zero byte;
    // the two rules below do the same.
    info.productCode[22] = 0;
    info.productCodeLength = 22;
    return rc::Ok;
  }
  // The length alone decides here. The 23 characters from position 8 on, behind the prefix, give
  // the length 25.
  if (n == 68) {
    info.kindTag = kt::Egais2;
    info.ktText = std::string(code.substr(8, 23));
    putPrefix(info, 0xC5, 0x14);
    putBytes(info, 2, code.substr(8, 23));
    info.productCode[25] = 0;
    info.productCodeLength = 25;
    return rc::Ok;
  }
  if (n == 150) {
    info.kindTag = kt::Egais3;
    info.ktText = std::string(code.substr(0, 14));
    putPrefix(info, 0xC5, 0x1E);
    putBytes(info, 2, code.substr(0, 14));
    info.productCode[16] = 0;
    info.productCodeLength = 16;
    return rc::Ok;
  }
  unrecognised(code, info);
  return rc::Ok;
}

// "AABU" is 1 * 80 + 20 = 100 and is returned; "AAB0" is 80 + 52 = 132, no multiple of 10, and
// gives 0. Four digits stay below 80^4 = 40960000, so nothing overflows. Missing characters count
// as 0.
std::uint64_t decodeBase80Price(std::string_view four) {
  // These 18 signs follow the 62 letters and digits, and their order sets their values 62 to 79.
  static constexpr std::string_view kSigns = "!\"%&'*+-./_,:;=<>?";
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = i < four.size() ? four[i] : '\0';
    std::uint64_t index = 0;
    if (c >= 'A' && c <= 'Z')
      index = static_cast<std::uint64_t>(c - 'A');
    else if (c >= 'a' && c <= 'z')
      index = 26 + static_cast<std::uint64_t>(c - 'a');
    else if (c >= '0' && c <= '9')
      index = 52 + static_cast<std::uint64_t>(c - '0');
    else if (const std::size_t s = kSigns.find(c); c != '\0' && s != std::string_view::npos)
      index = 62 + s;
    value = value * 80 + index;
  }
  return value <= 100000 && value % 10 == 0 ? value : 0;
}

// The zero padding keeps four digits: a remainder of 42 becomes "0042".
std::string markingControlCode(std::string_view code) {
  return string_printf("%04u", static_cast<unsigned>(crc32(code.data(), code.size()) % 10000));
}

std::string_view markingKindText(std::uint16_t kindTag) {
  switch (kindTag) {
    case kt::Unknown:
      return "КТ не распознан"_cpv;
    case kt::Ean8:
      return "КТ EAN-8"_cpv;
    case kt::Ean13:
      return "КТ EAN-13"_cpv;
    case kt::Itf14:
      return "КТ ITF-14"_cpv;
    case kt::Gs1Plain:
      return "КТ GS1.0  (не маркированный товар)"_cpv;
    case kt::Gs1Marked:
      return "КТ GS1.М"_cpv;
    case kt::ShortCode:
      return "КТ КМК"_cpv;
    case kt::Fur:
      return "КТ МИ (меховые изделия)"_cpv;
    case kt::Egais2:
      return "КТ ЕГАИС-2.0"_cpv;
    case kt::Egais3:
      return "КТ ЕГАИС-3.0"_cpv;
    default:
      return {};
  }
}

// Type 0 has no text here, while markingTypeItem has an entry for it.
std::string_view markingTypeLabel(std::uint8_t codeType) {
  switch (codeType) {
    case 1:
      return "Короткий КМ (пачка сигарет)"_cpv;
    case 2:
      return "КМ длиной 88 символов, подлежащим проверке в ФН"_cpv;
    case 3:
      return "КМ длиной 44 символа, не подлежащим проверке в ФН"_cpv;
    case 4:
      return "КМ длиной 44 символа, подлежащим проверке в ФН"_cpv;
    case 5:
      return "КМ длиной 4 символа, не подлежащим проверке в ФН"_cpv;
    default:
      return {};
  }
}

std::string_view markingTypeItem(std::uint8_t codeType) {
  switch (codeType) {
    case 0:
      return "0.\"КМ не подлежащий проверки в ИСМ\""_cpv;
    case 1:
      return "1.\"Короткий КМ (пачка сигарет)\""_cpv;
    case 2:
      return "2.\"КМ длиной 88 символов, подлежащим проверке в ФН\""_cpv;
    case 3:
      return "3.\"КМ длиной 44 символа, не подлежащим проверке в ФН\""_cpv;
    case 4:
      return "4.\"КМ длиной 44 символа, подлежащим проверке в ФН\""_cpv;
    case 5:
      return "5.\"КМ длиной 4 символа, не подлежащим проверке в ФН\""_cpv;
    default:
      return {};
  }
}

std::string markingLabelText(const MarkingCodeInfo& info) {
  std::string text(markingKindText(info.kindTag));
  // An unrecognised code shows its kind alone. For a recognised code of type 0 the type text is
  // empty, so the result ends in the spaces.
  if (!text.empty() && info.kindTag != kt::Unknown) {
    text += "       ";
    text += markingTypeLabel(info.codeType);
  }
  return text;
}

void printProductCodeLines(TextOut& log, const MarkingCodeInfo& info) {
  // Kind 0 is an info that was never classified; it is reported like an unrecognised code.
  if (info.kindTag == kt::Unknown || info.kindTag == 0) {
    log.write("НЕКОРРЕКТНЫЙ КОД МАРКИРОВКИ !!!\n"_cpv);
    return;
  }
  const std::uint8_t* p = info.productCode.data();
  const std::size_t n = info.productCodeLength;
  log.printf("Tag 1162 ARRAY[%u] ", static_cast<unsigned>(n));
  for (std::size_t i = 0; i < n; ++i) log.printf("%02x ", p[i]);
  log.write("\n");
  std::uint64_t gtin = 0;
  // Reads back the six bytes putGtin wrote; the number is printed without leading zeros. For the
  // kinds that hold text there it means nothing and is not printed.
  for (std::size_t i = 2; i < 8 && i < n; ++i) gtin = gtin << 8 | p[i];
  // The bytes from `from` up to the length, ending at a zero byte as a C string does.
  auto text = [&](std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < n && p[i] != 0; ++i) s.push_back(static_cast<char>(p[i]));
    return s;
  };
  const auto g = static_cast<unsigned long long>(gtin);
  // The prefix decides, not kindTag, so GS1 codes and short codes both print as DM, with serial
  // and price characters run together from byte 8.
  if (p[0] == 'D' && p[1] == 'M')
    log.printf("DM %llu  %s\n", g, text(8).c_str());
  else if (p[0] == 'R' && p[1] == 'F')
    log.printf("RF %s\n", text(2).c_str());
  else if (p[0] == 0x45 && p[1] == 0x08)
    log.printf("E8 %llu\n", g);
  else if (p[0] == 0x45 && p[1] == 0x0D)
    log.printf("E13 %llu\n", g);
  else if (p[0] == 0x49 && p[1] == 0x0E)
    log.printf("I14 %llu\n", g);
  else if (p[0] == 0xC5 && p[1] == 0x14)
    log.printf("PDF417 %s\n", text(2).c_str());
  else if (p[0] == 0xC5 && p[1] == 0x1E)
    log.printf("EGAIS 3.0 %s\n", text(2).c_str());
  log.write("\n");
}

}  // namespace fnstand

/*
 * Turns TLV bytes into indented text for a TextOut, walking the elements with a TlvReader.
 * trace_level steps through one level and gives the current element to trace_element, which prints
 * a value through primitive_line, or an STLV heading followed by trace_level on a child reader.
 * trace_block, trace_document and trace_documents open a reader over memory, choose where the walk
 * starts and turn the reader's end codes into Ok. Text goes out as the walk proceeds, so a block
 * that fails part way has already shown the elements before the fault.
 */
#include "tlv/trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "base/cp1251.h"
#include "base/hex.h"
#include "tlv/convert.h"
#include "tlv/dictionary.h"

namespace fnstand {

namespace {

constexpr std::string_view kRule = "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n";
static_assert(kRule.size() == 71);

// Containers (documents, messages) have tags below 1000; the caller enters them.
constexpr std::uint16_t kFirstRequisiteTag = 1000;
// Document types in TLV files and drive answers.
constexpr std::uint16_t kLastDocumentTag = 100;
constexpr std::uint16_t kProductCodeTag = 1162;

// One piece of text, formatted without a heap allocation; `depth` indent units lead it.
void piece_v(TextOut& out, std::uint32_t depth, const char* format, va_list args) {
  // Holds the deepest indent, 17 * 11 = 187 spaces, and 325 bytes of text with its terminator.
  // Capping depth keeps memset inside the buffer whatever depth is passed.
  char buf[512];
  const std::size_t indent = std::min<std::size_t>(depth, kTraceMaxDepth + 1) * kTraceIndent;
  std::memset(buf, ' ', indent);
  va_list copy;
  // Formatting uses up a va_list, and the long-text path below formats the same arguments again,
  // so this first try works on a copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(buf + indent, sizeof buf - indent, format, copy);
  va_end(copy);
  if (n < 0) return;
  // vsnprintf returns the full length without the terminator, so a text as long as the remaining
  // room was cut: at depth 0, n = 511 is whole and n = 512 takes the path below.
  if (static_cast<std::size_t>(n) < sizeof buf - indent) {
    out.write(std::string_view(buf, indent + static_cast<std::size_t>(n)));
    return;
  }
  // Longer than the stack buffer (a long text value): let the receiver format it.
  std::string text(indent, ' ');
  text += string_vprintf(format, args);
  out.write(text);
}

__attribute__((format(printf, 3, 4))) void indented(TextOut& out, std::uint32_t depth, const char* format,
                                                    ...) {
  va_list args;
  va_start(args, format);
  piece_v(out, depth, format, args);
  va_end(args);
}

__attribute__((format(printf, 2, 3))) void piece(TextOut& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  piece_v(out, 0, format, args);
  va_end(args);
}

void rule(TextOut& out, std::uint32_t depth) {
  char buf[(kTraceMaxDepth + 1) * kTraceIndent + kRule.size()];
  const std::size_t indent = std::min<std::size_t>(depth, kTraceMaxDepth + 1) * kTraceIndent;
  std::memset(buf, ' ', indent);
  std::memcpy(buf + indent, kRule.data(), kRule.size());
  out.write(std::string_view(buf, indent + kRule.size()));
}

// One piece assembled in place: the lines every element prints skip printf. N bytes of room:
// the deepest indent and a whole text value by default.
template <std::size_t N = (kTraceMaxDepth + 1) * kTraceIndent + kTraceValueCapacity + 64>
class PieceOf {
 public:
  explicit PieceOf(std::uint32_t depth = 0) {
    n_ = std::min<std::size_t>(depth, kTraceMaxDepth + 1) * kTraceIndent;
    std::memset(buf_, ' ', n_);
  }
  PieceOf& text(std::string_view s) {
    // Text that does not fit is cut without notice, so N has to be large enough for the whole
    // line, its line feed included.
    const std::size_t take = std::min(s.size(), sizeof buf_ - n_);
    std::memcpy(buf_ + n_, s.data(), take);
    n_ += take;
    return *this;
  }
  // Decimal, at least `digits` digits (zeros in front), as %0Nu prints it.
  PieceOf& number(std::uint64_t v, int digits = 1) {
    char rev[20];
    int k = 0;
    // Digits are collected lowest first, 20 at most for a 64-bit value, and copied back in
    // reverse. The do-while prints 0 as one digit; number(7, 4) collects 7, adds three zeros and
    // gives 0007.
    do {
      rev[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (k < digits) rev[k++] = '0';
    while (k > 0 && n_ < sizeof buf_) buf_[n_++] = rev[--k];
    return *this;
  }
  void send(TextOut& out) const { out.write(std::string_view(buf_, n_)); }

 private:
  char buf_[N];
  std::size_t n_;
};
using Piece = PieceOf<>;
// Indent, tag and brackets; or a dictionary name in quotes.
using ShortPiece = PieceOf<(kTraceMaxDepth + 1) * kTraceIndent + 64>;

void tag_line(TextOut& out, std::uint32_t depth, std::uint16_t tag) {
  ShortPiece(depth).text("tag [").number(tag, 4).text("] ").send(out);
}

void name_line(TextOut& out, const char* name) {
  // Quotes, spaces and line feed take 5 of the 251 bytes, so names up to 246 bytes keep their line
  // end.
  ShortPiece().text(" \"").text(name).text("\" \n").send(out);
}

void array_bytes(TextOut& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    const char text[3] = {hexDigit(b >> 4), hexDigit(b), ' '};
    out.write(std::string_view(text, 3));
  }
}

// Text of bytes up to the first NUL, at most `limit` of them.
std::string_view text_of(std::span<const std::uint8_t> bytes, std::size_t limit) {
  // The view points into `bytes` and has no terminator, hence the %.*s in the callers. Without a
  // NUL in range, find returns p + n and the whole range is taken.
  const std::size_t n = std::min(bytes.size(), limit);
  const char* p = reinterpret_cast<const char*>(bytes.data());
  return std::string_view(p, static_cast<std::size_t>(std::find(p, p + n, '\0') - p));
}

// The product-code kind and GTIN of a 1162 value (two kind bytes, then the code).
void product_code_line(TextOut& out, std::uint32_t depth, std::span<const std::uint8_t> b) {
  // Needs at least 8 bytes, since subspan and the loop up to b[7] check nothing; primitive_line
  // tests the size before the call.
  const std::span<const std::uint8_t> rest_bytes = b.subspan(2);
  const std::string_view rest = text_of(rest_bytes, 32);
  std::uint64_t gtin = 0;
  // Six bytes, highest first: 00 00 00 00 01 02 gives 258. A 48-bit value cannot turn negative in
  // the signed cast below.
  for (std::size_t i = 2; i < 8; ++i) gtin = (gtin << 8) | b[i];
  char gtin_text[24];
  *format_fixed(gtin_text, 20, 0, false, static_cast<std::int64_t>(gtin)) = '\0';
  const int rest_len = static_cast<int>(rest.size());
  const unsigned kind = (unsigned{b[0]} << 8) | b[1];
  const std::uint32_t d = depth + 1;
  // The kind has its high byte first, so 44h 4Dh selects 0x444D. Some kinds print the bytes after
  // it as text, others the number in gtin_text; an unlisted kind prints nothing and the element's
  // own line stands alone.
  switch (kind) {
    case 0x0000:
      indented(out, d, "Not identified %.*s\n", rest_len, rest.data());
      break;
    case 0x444D: {  // "DM"
      // Sent without a line feed, which comes with the serial. The serial runs from b[8] to a NUL
      // or the end and is empty when the value has exactly 8 bytes.
      indented(out, d, "DM %s", gtin_text);
      const std::string_view serial = text_of(b.subspan(8), b.size());
      piece(out, "  %.*s\n", static_cast<int>(serial.size()), serial.data());
      break;
    }
    case 0x5246:
      indented(out, d, "RF %.*s\n", rest_len, rest.data());
      break;  // "RF"
    case 0x4508:
      indented(out, d, "E8 %s\n", gtin_text);
      break;
    case 0x450D:
      indented(out, d, "E13 %s\n", gtin_text);
      break;
    case 0x490E:
      indented(out, d, "ITF-14 %s\n", gtin_text);
      break;
    case 0xC514:
      indented(out, d, "PDF417 %.*s\n", rest_len, rest.data());
      break;
    case 0xC51E:
      indented(out, d, "EGAIS 3.0 %.*s\n", rest_len, rest.data());
      break;
    default:
      break;
  }
}

// The value part of a primitive element's line, and the product-code line after it. The value
// buffer lives here, off the path that recurses into STLVs.
__attribute__((noinline)) void primitive_line(TextOut& out, TlvReader& reader, const TagInfo& info,
                                              std::uint32_t depth) {
  const std::uint16_t tag = reader.tag();
  // One byte more than the capacity for the terminator of a text value.
  std::uint8_t value[kTraceValueCapacity + 1];
  std::span<const std::uint8_t> bytes;
  ResultCode rc = rc::TlvLogic;
  tag_line(out, depth, tag);
  switch (info.type) {
    case TlvType::BYTE: {
      std::uint8_t v = 0;
      if ((rc = reader.get_byte(v)) == rc::Ok) ShortPiece().text("BYTE = <").number(v).text(">").send(out);
      break;
    }
    case TlvType::INT16: {
      std::uint16_t v = 0;
      if ((rc = reader.get_int16(v)) == rc::Ok) ShortPiece().text("INT16 = <").number(v).text(">").send(out);
      break;
    }
    case TlvType::INT32: {
      std::uint32_t v = 0;
      if ((rc = reader.get_int32(v)) == rc::Ok) ShortPiece().text("INT32 = <").number(v).text(">").send(out);
      break;
    }
    case TlvType::TIME: {
      FnDateTime t;
      if ((rc = reader.get_time(t)) == rc::Ok)
        ShortPiece()
            .text("TIME = <")
            .number(t.day)
            .text("/")
            .number(t.month)
            .text("/")
            .number(t.year)
            .text(" ")
            .number(t.hour)
            .text(":")
            .number(t.minute)
            .text(">")
            .send(out);
      break;
    }
    case TlvType::VLN: {
      std::uint64_t v = 0;
      if ((rc = reader.get_vln(v)) == rc::Ok) ShortPiece().text("VLN  = <").number(v).text(">").send(out);
      break;
    }
    case TlvType::FVLN: {
      FvlnValue v;
      if ((rc = reader.get_fvln(v)) == rc::Ok) {
        char text[16];
        const char* end = format_fixed(text, 16, v.point, false, static_cast<std::int64_t>(v.value));
        ShortPiece()
            .text("FVLN = <")
            .text(std::string_view(text, static_cast<std::size_t>(end - text)))
            .text(">")
            .send(out);
      }
      break;
    }
    case TlvType::ASCII: {
      char* text = reinterpret_cast<char*>(value);
      if ((rc = reader.get_ascii(text, kTraceValueCapacity)) == rc::Ok) {
        Piece().text("ASCII <").text(text).text(">").send(out);
      }
      break;
    }
    case TlvType::ARRAY:
    default: {
      // Taken before the read so that the span below never passes the buffer. The brackets show
      // the element's full length even where fewer bytes follow.
      const std::uint32_t n = std::min<std::uint32_t>(reader.length(), kTraceValueCapacity);
      if ((rc = reader.get_field(TlvType::ARRAY, value, kTraceValueCapacity)) == rc::Ok) {
        bytes = std::span<const std::uint8_t>(value, n);
        ShortPiece().text("ARRAY[").number(reader.length()).text("] ").send(out);
        array_bytes(out, bytes);
      }
      break;
    }
  }
  if (rc != rc::Ok) {
    // The length does not fit the tag's type: the raw bytes stand in for the value.
    const std::span<const std::uint8_t> raw = reader.value();
    // The failed getter printed nothing after the tag, so this text takes the value's place on the
    // same line. A BYTE tag holding three bytes prints ARRAY[3] and three hex pairs.
    bytes = raw.first(std::min<std::size_t>(raw.size(), kTraceValueCapacity));
    ShortPiece().text("ARRAY[").number(reader.length()).text("] ").send(out);
    array_bytes(out, bytes);
  }
  name_line(out, info.name);
  // `bytes` is filled by the ARRAY case or the fallback above and stays empty otherwise. Eight
  // bytes cover the kind and the six code bytes that product_code_line reads unchecked.
  if (tag == kProductCodeTag && bytes.size() > 7) product_code_line(out, depth, bytes);
}

bool is_end(ResultCode rc) {
  return rc == rc::TlvEnd || rc == rc::TlvNoElement;
}

// A document container: its header between rule lines, then its value as elements one level in.
ResultCode trace_container(TextOut& out, TlvReader& reader) {
  // The tag has to be below 1000: trace_element then stops after the heading. For an STLV with a
  // higher tag it would walk the children itself, and they would be printed twice.
  ResultCode rc = trace_element(out, reader);
  if (rc != rc::Ok) return rc;
  // A separate reader for the children leaves the outer one on the container, from where
  // trace_documents moves on with next().
  TlvReader child;
  rc = reader.enter(child);
  if (is_end(rc)) return rc::Ok;  // an empty document
  if (rc != rc::Ok) return rc;
  return trace_level(out, child);
}

}  // namespace

// Reads fixed offsets byte by byte, so alignment and the host's byte order do not matter; the
// caller guarantees 32 bytes. The order changes within the header: length and crc have the low
// byte first (2C 01 is 300), document_number, series and signed_length the high byte first (00 01
// 02 is 258).
MessageHeader MessageHeader::parse(const std::uint8_t* b) {
  MessageHeader h;
  h.length = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  h.crc = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
  h.message_type = b[4];
  h.document_type = b[5];
  h.crypto_version = b[6];
  h.processing_flags = b[7];
  h.protection = b[8];
  std::memcpy(h.drive_number, b + 9, 8);
  h.document_number = (std::uint32_t{b[17]} << 16) | (std::uint32_t{b[18]} << 8) | b[19];
  h.protection2 = b[24];
  h.series = static_cast<std::uint16_t>((b[28] << 8) | b[29]);
  h.signed_length = static_cast<std::uint16_t>((b[30] << 8) | b[31]);
  return h;
}

// Stepping to the next element is left to trace_level. The two functions call each other for
// nested STLVs, and the depth tests end that recursion: an STLV at depth 16 still gets its
// heading, then TlvFormat is returned before its children are entered.
ResultCode trace_element(TextOut& out, TlvReader& reader) {
  if (reader.status() != rc::Ok) return reader.status();
  const std::uint32_t depth = reader.depth();
  if (depth > kTraceMaxDepth) return rc::TlvFormat;
  // An STLV still carrying the writer's placeholder length reaches past the data.
  if (reader.next_position() > reader.limit()) return rc::TlvLogic;
  const std::uint16_t tag = reader.tag();
  const TagInfo& info = tag_info(tag);
  if (tag < kFirstRequisiteTag) out.write("\n");
  if (info.type != TlvType::STLV) {
    primitive_line(out, reader, info, depth);
    return rc::Ok;
  }
  rule(out, depth);
  tag_line(out, depth, tag);
  ShortPiece().text("STLV len[").number(reader.length()).text("]").send(out);
  name_line(out, info.name);
  rule(out, depth);
  if (tag < kFirstRequisiteTag) return rc::Ok;
  if (depth + 1 > kTraceMaxDepth) return rc::TlvFormat;
  TlvReader child;
  const ResultCode rc = reader.enter(child);
  if (is_end(rc)) return rc::Ok;  // an empty STLV
  if (rc != rc::Ok) return rc;
  return trace_level(out, child);
}

ResultCode trace_level(TextOut& out, TlvReader& reader) {
  for (;;) {
    ResultCode rc = trace_element(out, reader);
    // TlvEnd here is the reader's own status, since an empty nested STLV already came back as Ok.
    // It is not a failure, and the answer of next() decides whether the level is over.
    if (rc == rc::TlvEnd) rc = rc::Ok;
    if (rc != rc::Ok) return rc;
    rc = reader.next();
    if (is_end(rc)) return rc::Ok;
    if (rc != rc::Ok) return rc;
  }
}

ResultCode trace_block(TextOut& out, const std::uint8_t* bytes, std::uint32_t n) {
  TlvReader reader;
  ResultCode rc = reader.open_memory(bytes, n, kTlvDriveWindow);
  // Take n = 10 with one 7-byte element: 3 bytes are left, one short of a header. The walk ends
  // with Ok, and the test below makes it TlvFormat because position() is still under n.
  if (rc == rc::Ok) rc = trace_level(out, reader);
  // The reader ends quietly at a header that does not fit; those bytes are a cut element.
  if ((rc == rc::Ok || rc == rc::TlvEnd) && reader.status() == rc::TlvEnd && reader.position() < n)
    rc = rc::TlvFormat;
  if (is_end(rc)) rc = rc::Ok;
  if (reader.is_open()) reader.finish(rc::Ok);
  return rc;
}

ResultCode trace_document(TextOut& out, const std::uint8_t* bytes, std::uint32_t n) {
  if (n == 0) return rc::Ok;
  if (n < 4) return rc::TlvFormat;
  // The first element must lie inside the block, a container's whole value included.
  const std::uint32_t first_length = static_cast<std::uint32_t>(bytes[2] | (bytes[3] << 8));
  // With n = 10 a length of 6 is accepted and 7 refused. The test for n < 4 has to come first, or
  // n - 4 would wrap around.
  if (n - 4 < first_length) return rc::TlvFormat;
  TlvReader reader;
  ResultCode rc = reader.open_memory(bytes, n, kTlvBlockWindow);
  if (rc == rc::Ok) {
    // A tag up to 100 means one container, and the walk ends with it. Any other block is rewound
    // and walked from its first element.
    if (reader.tag() <= kLastDocumentTag) {
      rc = trace_container(out, reader);
    } else {
      rc = reader.rewind();
      if (rc == rc::Ok) rc = trace_level(out, reader);
    }
  }
  if (is_end(rc)) rc = rc::Ok;
  if (reader.is_open()) reader.finish(rc::Ok);
  return rc;
}

ResultCode trace_documents(TextOut& out, const std::uint8_t* bytes, std::uint32_t n) {
  if (n == 0) return rc::Ok;
  TlvReader reader;
  ResultCode rc = reader.open_memory(bytes, n, kTlvBlockWindow);
  if (rc == rc::Ok) rc = reader.rewind();
  // The first record cut short (its header too: the reader takes that for the end) or overrunning.
  if (rc == rc::TlvLogic || rc == rc::TlvEnd) rc = rc::TlvFormat;
  while (rc == rc::Ok) {
    if (reader.tag() > kLastDocumentTag || reader.length() > n || reader.next_position() > n) {
      rc = rc::TlvFormat;
      break;
    }
    rc = trace_container(out, reader);
    if (rc != rc::Ok) break;
    // A proper end is TlvEnd with position() at n. With bytes left over the same code has to
    // become TlvFormat inside the loop, because is_end after the loop would turn it into Ok.
    rc = reader.next();
    // A record header cut short, or a record claiming more bytes than the file holds.
    if (rc == rc::TlvLogic || (rc == rc::TlvEnd && reader.position() < n)) rc = rc::TlvFormat;
  }
  if (is_end(rc)) rc = rc::Ok;
  if (reader.is_open()) reader.finish(rc::Ok);
  return rc;
}

void dump_message_header(TextOut& out, const std::uint8_t* bytes) {
  const MessageHeader h = MessageHeader::parse(bytes);
  out.write("\n");
  out.write("Заголовок сообщения:\n"_cpv);
  piece(out, "%s%u\n", "Длина:               "_cp, unsigned{h.length});
  piece(out, "%s%X\n", "CRC 16:              "_cp, unsigned{h.crc});
  piece(out, "%s%X\n", "Тип сообщения:       "_cp, unsigned{h.message_type});
  piece(out, "%s%u\n", "Тип ФД:              "_cp, unsigned{h.document_type});
  piece(out, "%s%u\n", "Версия к.протокола:  "_cp, unsigned{h.crypto_version});
  piece(out, "%s%u\n", "Флаги обработки:     "_cp, unsigned{h.processing_flags});
  // A nonzero byte at 8 selects the first form and is compared with 99h; otherwise the byte at 24
  // is compared with ECh. The same test further down keeps series and signed length out of the
  // second form's dump.
  if (h.protection != 0)
    piece(out, "%s%x (%s)\n", "Флаги к.защиты:      "_cp, unsigned{h.protection},
          h.protection == 0x99 ? "с шифрацией"_cp : "без шифрации"_cp);
  else
    piece(out, "%s%x (%s)\n", "Флаги к.защиты:      "_cp, unsigned{h.protection2},
          h.protection2 == 0xEC ? "с шифрацией"_cp : "без шифрации"_cp);
  out.write("Номер ФН:            "_cpv);
  out.write(hexString(h.drive_number));
  out.write("\n");
  piece(out, "%s%u\n", "Номер ФД:            "_cp, static_cast<unsigned>(h.document_number));
  if (h.protection != 0) {
    piece(out, "%s%u\n", "Серия:               "_cp, unsigned{h.series});
    piece(out, "%s%u\n", "Длина подписываемая: "_cp, unsigned{h.signed_length});
  }
  out.write("\n");
}

ResultCode trace_message(TextOut& out, const std::uint8_t* bytes, std::uint32_t n) {
  // Comes first because the dump reads 32 bytes unchecked and n - 32 would wrap. Exactly 32 bytes
  // print the header and return Ok for the empty rest. The header's length field is printed but
  // does not limit the document.
  if (n < MessageHeader::kSize) return kTraceTooShort;
  dump_message_header(out, bytes);
  return trace_document(out, bytes + MessageHeader::kSize,
                        n - static_cast<std::uint32_t>(MessageHeader::kSize));
}

ResultCode tag_name(std::uint16_t tag, char* out, std::size_t capacity) {
  // A null or zero-sized buffer is left alone and still gives Ok. Otherwise a 20-byte name with
  // capacity 8 is cut to 7 bytes and the terminator.
  if (out == nullptr || capacity == 0) return rc::Ok;
  const char* name = tag_info(tag).name;
  const std::size_t n = std::min(std::strlen(name), capacity - 1);
  std::memcpy(out, name, n);
  out[n] = '\0';
  return rc::Ok;
}

}  // namespace fnstand

// fnstand-cli trace FILE: the TLV trace of a file, as the TLV pane shows it. The file holds a TLV
// block, one document, documents back to back (a .tlv file), a message for the OFD (a .mem
// file: the 32-byte message header and the document), with or without the 30-byte transport
// header of the OFD link before it, an archive for the marking system's operator (.crpt) or
// notifications unloaded from the drive (.ntf). "-" reads standard input; any other FILE must be
// a regular file. A frame capture (pcapng, from --capture) is printed as the log showed its
// frames instead.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "base/cp1251.h"
#include "base/file_io.h"
#include "base/hex.h"
#include "capture_trace.h"
#include "cli.h"
#include "files/file_readers.h"
#include "files/notification_file.h"
#include "output/capture.h"
#include "output/output.h"
#include "servers/transport_header.h"
#include "tlv/crc.h"
#include "tlv/json_export.h"
#include "tlv/trace.h"

namespace fnstand::cli {

namespace {

// The signature of a packet to or from the OFD, in wire order.
constexpr std::uint8_t kOfdSignatureBytes[4] = {0x2A, 0x08, 0x41, 0x0A};
// Whatever the kind, the reader addresses the stream with 32-bit offsets; no real file comes near.
constexpr std::size_t kMaxFileSize = 64u << 20;

enum class Kind { Auto, Block, Document, Documents, Message, Archive, Notifications };

bool parse_kind(std::string_view text, Kind& kind) {
  if (text == "auto")
    kind = Kind::Auto;
  else if (text == "block")
    kind = Kind::Block;
  else if (text == "document")
    kind = Kind::Document;
  else if (text == "documents")
    kind = Kind::Documents;
  else if (text == "message")
    kind = Kind::Message;
  else if (text == "crpt")
    kind = Kind::Archive;
  else if (text == "ntf")
    kind = Kind::Notifications;
  else
    return false;
  return true;
}

// The file's bytes, or standard input's for "-". Only a regular file is opened: a FIFO or a
// device named by mistake would block the open or the read for ever.
bool read_input(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::string text;
  std::string reason;
  const FileRead r = path == "-" ? read_to_end(STDIN_FILENO, text, kMaxFileSize, reason)
                                 : read_regular_file(path, text, kMaxFileSize, reason);
  switch (r) {
    case FileRead::Ok:
      bytes.assign(text.begin(), text.end());
      return true;
    case FileRead::NoAccess:
      error = std::string("Нет доступа к файлу!"_cpv) + " (" + reason + ")";
      return false;
    case FileRead::NotRegular:
      error = reason;
      return false;
    case FileRead::TooLarge:
      error = "file larger than " + std::to_string(kMaxFileSize >> 20) + " MB";
      return false;
    case FileRead::ReadFailed:
      error = "read failed (" + reason + ")";
      return false;
  }
  return false;
}

// A hex dump: pairs of hex digits, whitespace between bytes, "#" comments to the end of a line.
bool from_hex(const std::vector<std::uint8_t>& text, std::vector<std::uint8_t>& bytes, std::string& error) {
  const HexParseError e = parseHex(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                   bytes, {" \t\r\n", true});
  switch (e.kind) {
    case HexParseError::Kind::None:
      return true;
    case HexParseError::Kind::HalfByte:
      error = "half a byte in the hex dump at line " + std::to_string(e.line);
      return false;
    case HexParseError::Kind::NotADigit:
      error = "not a hex digit at line " + std::to_string(e.line);
      return false;
    case HexParseError::Kind::HalfByteAtEnd:
      error = "half a byte at the end of the hex dump";
      return false;
  }
  return false;
}

bool is_message_type(std::uint8_t type) {
  return type == 0xA5 || type == 0x5A || type == 0xA2 || type == 0x2A;
}

// CRC-16 of a message: header bytes 0-1 and 4-31, then the document.
bool message_crc_matches(const std::uint8_t* m, std::size_t n) {
  std::uint16_t crc = crc16(m, 2);
  crc = crc16_update(crc, m + 4, n - 4);
  return crc == static_cast<std::uint16_t>(m[2] | (m[3] << 8));
}

constexpr std::string_view kNotificationTitle = "Отчет о реализации маркированного товара"_cpv;

Kind detect(const std::vector<std::uint8_t>& b) {
  const std::size_t n = b.size();
  if (n >= 4 && std::memcmp(b.data(), "CRPT", 4) == 0) return Kind::Archive;
  if (n >= kNotificationTitle.size() &&
      std::memcmp(b.data(), kNotificationTitle.data(), kNotificationTitle.size()) == 0)
    return Kind::Notifications;
  if (n >= 4 && std::memcmp(b.data(), kOfdSignatureBytes, 4) == 0) return Kind::Message;
  if (n >= MessageHeader::kSize && is_message_type(b[4]) && message_crc_matches(b.data(), n))
    return Kind::Message;
  if (n >= 2 && b[1] == 0 && b[0] != 0 && b[0] <= 100) return Kind::Documents;
  if (n >= MessageHeader::kSize && is_message_type(b[4])) return Kind::Message;
  return Kind::Document;
}

struct Failure {
  std::string text;     // cp1251
  std::string warning;  // said even when the trace succeeds
};

// The TLV channel, with the pending lines moved to the terminal as they pile up: a large file's
// trace is many times its size.
class StreamingOut final : public TextOut {
 public:
  explicit StreamingOut(Output& output) : output_(output) {}
  void write(std::string_view piece) override {
    output_.tlv().write(piece);
    if (++pieces_ % 4096 == 0) output_.flush();
  }
  std::size_t pieces() const { return pieces_; }

 private:
  Output& output_;
  std::size_t pieces_ = 0;
};

ResultCode trace_message_file(StreamingOut& out, const std::uint8_t* b, std::size_t n, Failure& failure) {
  std::size_t announced = 0;
  bool transport = false;
  if (n >= 4 && std::memcmp(b, kOfdSignatureBytes, 4) == 0) {
    if (n < TransportHeader::kSize) {
      failure.text = "transport header cut short";
      return rc::FileFormat;
    }
    const TransportHeader header = TransportHeader::decode(b);
    dumpTransportHeader(out, header);
    announced = header.bodySize;
    transport = true;
    b += TransportHeader::kSize;
    n -= TransportHeader::kSize;
  }
  if (n < MessageHeader::kSize) {
    failure.text = std::string("Ошибка размера файла!"_cpv);
    return rc::FileFormat;
  }
  if (!is_message_type(b[4])) {
    failure.text = std::string("Ошибка формата файла!"_cpv);
    return rc::FileFormat;
  }
  if (b[8] == 0x99) {
    dump_message_header(out, b);
    failure.text = std::string("сообщение зашифровано!"_cpv);
    return rc::FileFormat;
  }
  // A damaged capture still traces; the mismatch is worth a word.
  if (!message_crc_matches(b, n)) failure.warning = "warning: the message's CRC-16 does not match its bytes";
  dump_message_header(out, b);
  const std::size_t before = out.pieces();
  const ResultCode rc =
      trace_document(out, b + MessageHeader::kSize, static_cast<std::uint32_t>(n - MessageHeader::kSize));
  if (rc != rc::Ok) {
    failure.text = std::string("Ошибка формата TLV структуры!"_cpv);
    return rc;
  }
  if (transport && announced != n) {
    failure.text = "the transport header announces " + std::to_string(announced) +
                   " body bytes, the file holds " + std::to_string(n);
    return rc::FileFormat;
  }
  // The message's own length counts its header: a message cut after a whole element (or after
  // its header) traces without a fault, and only this says that it is not all there.
  const std::size_t length = MessageHeader::parse(b).length;
  if (length != n) {
    failure.text = "the message header announces " + std::to_string(length) + " bytes, the " +
                   (transport ? "transport body" : "file") + " holds " + std::to_string(n);
    return rc::FileFormat;
  }
  if (out.pieces() == before) {
    failure.text = "the message holds no TLV element";
    return rc::FileFormat;
  }
  return rc::Ok;
}

// The documents of a file as JSON, one object a line; a message's document without its headers.
int json_file(const char* program, const char* path, Kind kind, const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t* b = bytes.data();
  std::size_t n = bytes.size();
  if (kind == Kind::Block || kind == Kind::Archive || kind == Kind::Notifications) {
    std::fprintf(stderr, "%s: trace: %s: %s; --json takes a document, documents or a message\n", program,
                 path,
                 kind == Kind::Block ? "a block of elements has no document to name"
                                     : "an archive or notification file is not a document");
    return 1;
  }
  if (kind == Kind::Message || kind == Kind::Auto) {
    if (n >= 4 && std::memcmp(b, kOfdSignatureBytes, 4) == 0) {
      if (n < TransportHeader::kSize) {
        std::fprintf(stderr, "%s: trace: %s: transport header cut short\n", program, path);
        return 1;
      }
      b += TransportHeader::kSize;
      n -= TransportHeader::kSize;
    }
    if (n < MessageHeader::kSize || !is_message_type(b[4]) || b[8] == 0x99) {
      std::fprintf(stderr, "%s: trace: %s: ", program, path);
      printLine(stderr, b[8] == 0x99 && n >= MessageHeader::kSize ? "сообщение зашифровано!"_cpv
                                                                  : "Ошибка формата файла!"_cpv);
      return 1;
    }
    b += MessageHeader::kSize;
    n -= MessageHeader::kSize;
  }
  std::string text;
  JsonExportError where;
  const ResultCode r =
      kind == Kind::Documents ? documents_to_json(b, n, text, &where) : document_to_json(b, n, text, &where);
  if (r != rc::Ok) {
    std::fprintf(stderr, "%s: trace: %s: malformed element at byte %zu (tag %u) (%u)\n", program, path,
                 where.offset + static_cast<std::size_t>(b - bytes.data()), unsigned{where.tag},
                 static_cast<unsigned>(r));
    return 1;
  }
  if (kind != Kind::Documents) text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

void usage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s trace [--hex] [--json] [--as KIND] FILE\n"
               "  FILE       a regular file, or - for standard input\n"
               "  --hex      FILE is a hex dump (pairs of hex digits, # comments)\n"
               "  --json     each document as one JSON object a line, with the published field names\n"
               "  --as KIND  auto (default), block, document, documents, message, crpt or ntf\n"
               "A frame capture (--capture FILE, pcapng) prints its frames and server packets as the\n"
               "log showed them.\n",
               program);
}

}  // namespace

int cmd_trace(const CliOptions& options, int argc, char** argv) {
  const char* program = options.program.c_str();
  bool hex = false;
  bool json = false;
  Kind kind = Kind::Auto;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hex") {
      hex = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--as" || arg.rfind("--as=", 0) == 0) {
      std::string_view value;
      if (arg == "--as") {
        if (i + 1 >= argc) {
          usage(stderr, program);
          return 2;
        }
        value = argv[++i];
      } else {
        value = arg.substr(5);
      }
      if (!parse_kind(value, kind)) {
        std::fprintf(stderr, "%s: trace: unknown kind %.*s\n", program, static_cast<int>(value.size()),
                     value.data());
        usage(stderr, program);
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout, program);
      return 0;
    } else if (path == nullptr && (arg.empty() || arg[0] != '-' || arg == "-")) {
      path = argv[i];
    } else {
      std::fprintf(stderr, "%s: trace: unexpected argument %s\n", program, argv[i]);
      usage(stderr, program);
      return 2;
    }
  }
  if (path == nullptr) {
    usage(stderr, program);
    return 2;
  }

  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!read_input(path, bytes, error)) {
    std::fprintf(stderr, "%s: trace: %s: ", program, path);
    printLine(stderr, error);
    return 1;
  }
  if (!hex && looksLikeCapture(bytes.data(), bytes.size())) {
    // A frame capture: the log's traces of its frames and server packets, on stdout.
    StringOut text;
    if (!traceCapture(bytes, text, error)) {
      std::fprintf(stderr, "%s: trace: %s: %s\n", program, path, error.c_str());
      return 1;
    }
    printText(stdout, text.text());
    return 0;
  }
  if (hex) {
    std::vector<std::uint8_t> decoded;
    if (!from_hex(bytes, decoded, error)) {
      std::fprintf(stderr, "%s: trace: %s: %s\n", program, path, error.c_str());
      return 1;
    }
    bytes.swap(decoded);
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: trace: %s: the file is empty\n", program, path);
    return 1;
  }
  if (kind == Kind::Auto) kind = detect(bytes);
  // Too short for one element's header: no kind of TLV has anything to show.
  if (bytes.size() < 4 && kind != Kind::Message) {
    std::fprintf(stderr, "%s: trace: %s: the file holds %zu byte%s, fewer than a TLV header (4)\n", program,
                 path, bytes.size(), bytes.size() == 1 ? "" : "s");
    return 1;
  }

  if (json) return json_file(program, path, kind, bytes);

  Output output;
  StreamPane tlv(stdout);
  StreamPane log(stderr);
  output.setPanes(&log, &tlv, nullptr);
  StreamingOut out(output);
  const std::uint8_t* data = bytes.data();
  const auto n = static_cast<std::uint32_t>(bytes.size());
  Failure failure;
  ResultCode rc = rc::Ok;
  switch (kind) {
    case Kind::Block:
      rc = trace_block(out, data, n);
      break;
    case Kind::Document:
      rc = trace_document(out, data, n);
      break;
    case Kind::Documents:
      rc = trace_documents(out, data, n);
      break;
    case Kind::Message:
    case Kind::Auto:
      rc = trace_message_file(out, data, n, failure);
      break;
    case Kind::Archive: {
      std::string_view problem;
      rc = traceCrptFile(out, data, n, problem);
      failure.text = std::string(problem);
      break;
    }
    case Kind::Notifications: {
      std::string_view problem;
      // Each notification as the message display shows it; the first that fails ends the file.
      rc = readNotificationFile(
          out, data, n,
          [&out, &failure](const std::uint8_t* p, std::size_t count) {
            return trace_message_file(out, p, count, failure);
          },
          problem);
      if (!problem.empty()) failure.text = std::string(problem);
      break;
    }
  }
  // A block of zeros (a blank flash image, a file never written) ends at its first tag, 0,
  // without one line: that is no trace.
  const bool tlvKind = kind == Kind::Block || kind == Kind::Document || kind == Kind::Documents;
  if (tlvKind && rc == rc::Ok && out.pieces() == 0) {
    failure.text = "the file holds no TLV element";
    rc = rc::FileFormat;
  }
  output.flush();
  // A line the trace left open (a cut ARRAY) still reaches the terminal.
  const std::string open_line = output.pendingLine(Channel::Tlv);
  if (!open_line.empty()) printLine(stdout, open_line);
  std::fflush(stdout);
  if (!failure.warning.empty())
    std::fprintf(stderr, "%s: trace: %s: %s\n", program, path, failure.warning.c_str());
  if (rc == rc::Ok) return 0;
  if (failure.text.empty()) failure.text = std::string("Ошибка формата TLV структуры!"_cpv);
  std::fprintf(stderr, "%s: trace: %s: ", program, path);
  printText(stderr, failure.text);
  std::fprintf(stderr, " (%u)\n", static_cast<unsigned>(rc));
  return 1;
}

}  // namespace fnstand::cli

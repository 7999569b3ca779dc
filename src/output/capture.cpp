/*
 * Writes the drive's frames and the servers' traffic to a pcapng file and reads such a file back.
 * create() writes the section header and two interface blocks; after that driveFrame and
 * serverPiece each put a small header of their own before the bytes and pass the record to
 * packet(), which wraps and appends it. readCapture walks the blocks by their lengths and undoes
 * those headers, so the writers and the reader must change together. The numbers are built byte by
 * byte, low byte first, whatever the host's order.
 */
#include "output/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fnstand {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionName = 2;     // if_name
constexpr std::uint16_t kOptionTsresol = 9;  // if_tsresol
constexpr std::uint16_t kOptionFlags = 2;    // epb_flags
constexpr std::size_t kMaxRecord = 1 << 20;  // far above any frame or packet the links carry

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Pads by the size of the whole string, so it aligns correctly only while the string began at a
// block body's start.
void pad4(std::string& s) {
  while (s.size() % 4 != 0) s.push_back('\0');
}
// The stored length leaves out the padding. For "fn" the option is 4 bytes of code and length, 2
// of text and 2 of padding, 8 in all.
void option(std::string& s, std::uint16_t code, std::string_view value) {
  put16(s, code);
  put16(s, static_cast<std::uint16_t>(value.size()));
  s.append(value);
  pad4(s);
}

// type, total length, body, total length again.
std::string block(std::uint32_t type, const std::string& body) {
  std::string out;
  // The 12 covers the type and the two length fields. The body must already be a multiple of 4
  // long, because readCapture refuses a total that is not.
  const auto total = static_cast<std::uint32_t>(12 + body.size());
  put32(out, type);
  put32(out, total);
  out += body;
  put32(out, total);
  return out;
}

// The time resolution declared here must match the microseconds packet() writes; readCapture does
// not look at the option and takes the values as microseconds.
std::string interfaceBlock(std::uint16_t linkType, std::string_view name) {
  std::string body;
  put16(body, linkType);
  put16(body, 0);
  put32(body, 0);  // no snap length limit
  option(body, kOptionName, name);
  option(body, kOptionTsresol, std::string_view("\x06", 1));  // 10^-6 s
  put16(body, kOptionEnd);
  put16(body, 0);
  return block(kInterfaceDescription, body);
}

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

ResultCode FrameCapture::create(const std::string& path, Clock& clock, std::unique_ptr<FrameCapture>& out,
                                std::string& error) {
  // O_EXCL refuses an existing path, so an earlier capture is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return rc::FileIo;
  }
  // From here the object owns the descriptor, and its destructor closes it on the failure path as
  // well.
  std::unique_ptr<FrameCapture> capture(new FrameCapture(fd, clock, path));
  std::string section;
  put32(section, kByteOrderMagic);
  put16(section, 1);
  put16(section, 0);
  put32(section, 0xFFFFFFFF);  // section length unknown: the file grows while it is written
  put32(section, 0xFFFFFFFF);
  std::string head = block(kSectionHeader, section);
  // The order of these two blocks gives the interfaces their numbers: packet() is called with 0
  // for the drive and 1 for the servers.
  head += interfaceBlock(kCaptureLinkDrive, "fn");
  head += interfaceBlock(kCaptureLinkServer, "servers");
  if (!capture->writeAll(head)) {
    error = std::strerror(errno);
    return rc::FileIo;
  }
  out = std::move(capture);
  return rc::Ok;
}

FrameCapture::~FrameCapture() {
  if (fd_ >= 0) ::close(fd_);
}

bool FrameCapture::failed() const {
  // packet() sets the flag under the same mutex, possibly on another thread.
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

// write() may take fewer bytes than asked, or be interrupted by a signal, so it is repeated from
// where it stopped. Does not lock: packet() calls it with the mutex held, and create() before the
// object is handed out.
bool FrameCapture::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends one record as an enhanced packet block. The block is built before the lock is taken, so
// threads wait for each other only during the write, and blocks may land in the file slightly out
// of time order.
void FrameCapture::packet(std::uint32_t interface, std::uint8_t direction, const std::string& record) {
  const auto micros = static_cast<std::uint64_t>(clock_.unix_micros());
  std::string body;
  put32(body, interface);
  put32(body, static_cast<std::uint32_t>(micros >> 32));
  put32(body, static_cast<std::uint32_t>(micros & 0xFFFFFFFF));
  // Captured and original length are equal because a record is stored whole or not at all.
  put32(body, static_cast<std::uint32_t>(record.size()));
  put32(body, static_cast<std::uint32_t>(record.size()));
  body += record;
  pad4(body);
  // Direction as Wireshark shows it: 1 inbound, 2 outbound.
  std::string flags;
  put32(flags, direction == static_cast<std::uint8_t>(CaptureDirection::In) ? 1u : 2u);
  option(body, kOptionFlags, flags);
  put16(body, kOptionEnd);
  put16(body, 0);
  const std::string bytes = block(kEnhancedPacket, body);
  std::lock_guard<std::mutex> lock(mutex_);
  // After a failed write the file may end inside a block, and since a reader finds each block by
  // the length of the one before, nothing more may be appended.
  if (failed_) return;
  if (!writeAll(bytes)) failed_ = true;
}

// Stores a copy of the frame behind a 6-byte header and blanks the first maskedBytes of its
// request data in that copy. With maskedBytes 3, record[10] to record[12] become zero, which are
// frame bytes 4 to 6; the caller's frame is not changed. A frame over kMaxRecord is dropped
// without an error.
void FrameCapture::driveFrame(CaptureDirection direction, std::uint8_t transportKind,
                              const std::uint8_t* frame, std::size_t count, std::size_t maskedBytes,
                              std::size_t capacity) {
  if (count > kMaxRecord) return;
  std::string record;
  record.push_back(static_cast<char>(direction));
  record.push_back(static_cast<char>(transportKind));
  // The two header fields have 16 bits, so larger values are stored as 65535; the blanking below
  // still uses the full count.
  put16(record, static_cast<std::uint16_t>(std::min<std::size_t>(maskedBytes, 0xFFFF)));
  put16(record, static_cast<std::uint16_t>(std::min<std::size_t>(capacity, 0xFFFF)));
  record.append(reinterpret_cast<const char*>(frame), count);
  // The request data starts after the start byte, the length and the command.
  for (std::size_t i = 0; i < maskedBytes && 6 + 4 + i < record.size(); ++i) record[6 + 4 + i] = '\0';
  packet(0, static_cast<std::uint8_t>(direction), record);
}

void FrameCapture::serverPiece(CaptureDirection direction, std::string_view peer, const std::uint8_t* bytes,
                               std::size_t count) {
  if (count > kMaxRecord) return;
  // The name's length is stored in one byte, so the name is cut first to keep that byte and the
  // text in agreement.
  if (peer.size() > 255) peer = peer.substr(0, 255);
  std::string record;
  record.push_back(static_cast<char>(direction));
  record.push_back(static_cast<char>(peer.size()));
  record.append(peer);
  record.append(reinterpret_cast<const char*>(bytes), count);
  packet(1, static_cast<std::uint8_t>(direction), record);
}

bool looksLikeCapture(const std::uint8_t* bytes, std::size_t size) {
  // The section type reads the same in either byte order, so it is the magic at offset 8 that
  // tells a little-endian file.
  return size >= 12 && get32(bytes) == kSectionHeader && get32(bytes + 8) == kByteOrderMagic;
}

ResultCode readCapture(const std::uint8_t* bytes, std::size_t size, std::vector<CaptureRecord>& out,
                       std::string& error) {
  out.clear();
  std::vector<std::uint16_t> interfaces;
  // A damaged file gives none of its records: the ones before the fault would pass for all.
  auto bad = [&error, &out](std::size_t offset, const char* reason) {
    out.clear();
    error = "offset " + std::to_string(offset) + ": " + reason;
    return rc::FileFormat;
  };
  if (!looksLikeCapture(bytes, size)) return bad(0, "not a pcapng file of this byte order");
  std::size_t at = 0;
  while (at < size) {
    if (size - at < 12) return bad(at, "block cut short");
    const std::uint32_t type = get32(bytes + at);
    const std::uint32_t total = get32(bytes + at + 4);
    // Comparing with size - at avoids an overflow in at + total. The minimum of 12 keeps bodySize
    // from wrapping and makes every pass move forward.
    if (total < 12 || total % 4 != 0 || total > size - at) return bad(at, "block length overruns the file");
    if (get32(bytes + at + total - 4) != total) return bad(at, "block lengths differ");
    const std::uint8_t* body = bytes + at + 8;
    const std::size_t bodySize = total - 12;
    if (type == kSectionHeader) {
      if (bodySize < 16 || get32(body) != kByteOrderMagic) return bad(at, "section of another byte order");
      // Interface numbers start again from 0 in each section.
      interfaces.clear();
    } else if (type == kInterfaceDescription) {
      if (bodySize < 8) return bad(at, "interface block cut short");
      interfaces.push_back(get16(body));
    } else if (type == kEnhancedPacket) {
      if (bodySize < 20) return bad(at, "packet block cut short");
      const std::uint32_t interface = get32(body);
      if (interface >= interfaces.size()) return bad(at, "packet of an undescribed interface");
      const std::uint32_t captured = get32(body + 12);
      // The 20 bytes are the interface, the two time halves and the two lengths; bodySize was
      // checked against 20 above, so the subtraction cannot wrap.
      if (captured > bodySize - 20) return bad(at, "packet data overruns its block");
      const std::uint8_t* data = body + 20;
      CaptureRecord r;
      r.linkType = interfaces[interface];
      r.micros = static_cast<std::uint64_t>(get32(body + 4)) << 32 | get32(body + 8);
      if (r.linkType == kCaptureLinkDrive) {
        // Exactly 6 is accepted and gives an empty frame.
        if (captured < 6) return bad(at, "drive record shorter than its header");
        r.direction = data[0] == 0 ? CaptureDirection::Out : CaptureDirection::In;
        r.transportKind = data[1];
        r.maskedBytes = get16(data + 2);
        r.capacity = get16(data + 4);
        r.bytes.assign(data + 6, data + captured);
      } else if (r.linkType == kCaptureLinkServer) {
        // The first test makes sure data[1] exists before the second reads it. With 50 captured
        // bytes and a 9-character peer, 39 bytes of traffic remain.
        if (captured < 2 || captured - 2 < data[1]) return bad(at, "server record shorter than its header");
        r.direction = data[0] == 0 ? CaptureDirection::Out : CaptureDirection::In;
        r.peer.assign(reinterpret_cast<const char*>(data + 2), data[1]);
        r.bytes.assign(data + 2 + data[1], data + captured);
      } else {
        return bad(at, "packet of an unknown link type");
      }
      out.push_back(std::move(r));
    }
    // Other block types (statistics, name resolution, ...) are skipped.
    at += total;
  }
  return rc::Ok;
}

}  // namespace fnstand

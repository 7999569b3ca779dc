// The register's side of the wire, written for these tests only: transport headers, message
// headers with a bitwise CRC-16, a bitwise CRC-32 for the operator's sign, a TLV walk, and a
// blocking loopback client with deadlines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<std::uint8_t>;

// CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final inversion. Bytes
// 2 and 3 are skipped, not read as zeros, so the result is the same before and after the check
// code is stored there.
inline std::uint16_t crc16_bits(const Bytes& m) {
  std::uint16_t r = 0xFFFF;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i == 2 || i == 3) continue;  // the message's own check code
    r ^= static_cast<std::uint16_t>(m[i] << 8);
    for (int b = 0; b < 8; ++b) r = static_cast<std::uint16_t>(r & 0x8000 ? (r << 1) ^ 0x1021 : r << 1);
  }
  return r;
}

// The common reflected CRC-32, as in zlib: start value all ones, low bit first, result inverted.
// The text "123456789" gives 0xCBF43926.
inline std::uint32_t crc32_bits(const Bytes& m) {
  std::uint32_t r = 0xFFFFFFFF;
  for (const std::uint8_t b : m) {
    r ^= b;
    for (int k = 0; k < 8; ++k) r = r & 1 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return ~r;
}

inline void le16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Low byte first, without a bounds check: the caller makes sure that at + 1 is inside the buffer.
inline std::uint16_t get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  // The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24 does
  // not fit a signed int.
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Tag and length are 16 bits each, low byte first, so a value may hold at most 65535 bytes. For
// example, tlv(1012, u32(1)) gives F4 03 04 00 01 00 00 00.
inline Bytes tlv(std::uint16_t tag, const Bytes& value) {
  Bytes b;
  le16(b, tag);
  le16(b, static_cast<std::uint16_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
inline Bytes u32(std::uint32_t v) {
  Bytes b;
  le32(b, v);
  return b;
}
inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const std::string kFactory = "9999078900012345";

// Packs two digits into a byte, the first in the high half: kFactory becomes 99 99 07 89 00 01 23
// 45. The string must have at least 16 characters, all digits, since neither is checked.
inline Bytes bcd(const std::string& digits) {
  Bytes b;
  for (std::size_t i = 0; i < 16; i += 2)
    b.push_back(static_cast<std::uint8_t>((digits[i] - '0') << 4 | (digits[i + 1] - '0')));
  return b;
}

// A message: 32-byte header and payload, length and CRC filled in.
inline Bytes message(std::uint8_t type, std::uint8_t doc, std::uint32_t number, const Bytes& payload,
                     const std::string& factory = kFactory) {
  Bytes m(32, 0);
  m[4] = type;
  m[5] = doc;
  m[6] = 1;
  const Bytes n = bcd(factory);
  std::copy(n.begin(), n.end(), m.begin() + 9);
  // The number goes high byte first, unlike the length and CRC, and has three bytes: 77 is stored
  // as 00 00 4D, which is why the tests find it at index 19.
  m[17] = static_cast<std::uint8_t>(number >> 16);
  m[18] = static_cast<std::uint8_t>(number >> 8);
  m[19] = static_cast<std::uint8_t>(number);
  m.insert(m.end(), payload.begin(), payload.end());
  // The length counts header and payload together. It is written before the CRC, which covers it.
  m[0] = static_cast<std::uint8_t>(m.size());
  m[1] = static_cast<std::uint8_t>(m.size() >> 8);
  const std::uint16_t crc = crc16_bits(m);
  m[2] = static_cast<std::uint8_t>(crc);
  m[3] = static_cast<std::uint8_t>(crc >> 8);
  return m;
}

// A receipt document (type 3) as the drive hands it out: FD number, FP in 1077.
inline Bytes ofd_message(std::uint32_t fd, std::uint32_t fp, const std::string& factory = kFactory) {
  // Six bytes, two zeros and then fp high byte first: 5 becomes 00 00 00 00 00 05.
  const Bytes sign = {0,
                      0,
                      static_cast<std::uint8_t>(fp >> 24),
                      static_cast<std::uint8_t>(fp >> 16),
                      static_cast<std::uint8_t>(fp >> 8),
                      static_cast<std::uint8_t>(fp)};
  const Bytes doc =
      cat({tlv(1012, u32(1700000000)), tlv(1040, u32(fd)), tlv(1077, sign), tlv(1020, {0x10, 0x27})});
  return message(0xA5, 3, fd, tlv(3, doc), factory);
}

struct Header {
  std::array<std::uint8_t, 4> signature;
  std::array<std::uint8_t, 2> s_version;
  std::array<std::uint8_t, 2> p_version;
  std::uint16_t flags;
};
// Only kOfd has a signature of its own. The other four share one and are told apart by s_version,
// while kIsm and kIsmTest differ in flags alone.
inline constexpr Header kOfd = {{0x2A, 0x08, 0x41, 0x0A}, {0x81, 0xA2}, {0x01, 0x20}, 0x14};
inline constexpr Header kIsm = {{0xDD, 0x80, 0xCA, 0xA1}, {0x82, 0xA2}, {0x00, 0x01}, 0x14};
inline constexpr Header kIsmTest = {{0xDD, 0x80, 0xCA, 0xA1}, {0x82, 0xA2}, {0x00, 0x01}, 0x10};
inline constexpr Header kOfdTest = {{0xDD, 0x80, 0xCA, 0xA1}, {0x82, 0xFB}, {0x00, 0x01}, 0x10};
inline constexpr Header kOkp = {{0xDD, 0x80, 0xCA, 0xA1}, {0x82, 0xA1}, {0x00, 0x01}, 0x14};

// Builds 30 bytes of header before the body: 4 + 2 + 2, the factory number as 16 characters of
// text, then body size, flags and a zero word. The size therefore sits at offset 24, where
// Client::answer() reads it; a factory string of another length would shift it.
inline Bytes packet(const Header& h, const Bytes& body, const std::string& factory = kFactory) {
  Bytes p(h.signature.begin(), h.signature.end());
  p.insert(p.end(), h.s_version.begin(), h.s_version.end());
  p.insert(p.end(), h.p_version.begin(), h.p_version.end());
  p.insert(p.end(), factory.begin(), factory.end());
  le16(p, static_cast<std::uint16_t>(body.size()));
  le16(p, h.flags);
  le16(p, 0);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Elements of one level, by tag (the last of a repeated tag wins).
inline std::map<std::uint16_t, Bytes> elements(const Bytes& b, std::size_t from = 0) {
  std::map<std::uint16_t, Bytes> out;
  std::size_t at = from;
  while (at + 4 <= b.size()) {
    const std::uint16_t tag = get16(b, at), n = get16(b, at + 2);
    // The sum is done in size_t, so a length near 65535 cannot wrap around and pass.
    if (at + 4 + n > b.size()) {
      ADD_FAILURE() << "element " << tag << " overruns";
      break;
    }
    out[tag] = Bytes(b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  }
  // Fails on one to three stray bytes at the end, and also after an overrun, since the position is
  // not advanced then.
  EXPECT_EQ(at, b.size());
  return out;
}

// A blocking client on 127.0.0.1 whose reads give up after a deadline.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      // Saved before ::close, which may change errno. The constructor does not throw, so tests ask
      // connected().
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() { close(); }
  bool connected() const { return fd_ >= 0; }
  int connect_error() const { return error_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless: the destructor calls this again, and by then the number may
    // belong to another descriptor.
    fd_ = -1;
  }
  // Ends only the sending direction; the server's answer or close can still be read.
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  void no_delay() {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  bool send(const Bytes& b) {
    std::size_t sent = 0;
    while (sent < b.size()) {
      // A send may take just part of the buffer, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the server into a false result instead of a SIGPIPE that would end the test
      // process.
      const ssize_t k = ::send(fd_, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) return false;
      sent += static_cast<std::size_t>(k);
    }
    return true;
  }
  // Up to n bytes; fewer when the server closed or the deadline passed (closed() tells which).
  Bytes read(std::size_t n, int timeout_ms = 10000) {
    Bytes out;
    closed_ = false;
    while (out.size() < n) {
      pollfd p = {fd_, POLLIN, 0};
      // The timeout starts anew for each wait, so it limits the silence between pieces, not the
      // whole read.
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      std::uint8_t buf[4096];
      // Never takes more than was asked for; answer() relies on this to find the body right after
      // the 30 header bytes.
      const ssize_t k = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      // A reset counts as closed just like an orderly end, so sees_close() accepts either.
      if (k <= 0) {
        closed_ = true;
        break;
      }
      out.insert(out.end(), buf, buf + k);
    }
    return out;
  }
  // A whole answer: 30 header bytes, then their body size.
  bool answer(Bytes& header, Bytes& body) {
    header = read(30);
    if (header.size() != 30) return false;
    body = read(get16(header, 24));
    return body.size() == get16(header, 24);
  }
  bool closed() const { return closed_; }
  // True when the server has closed the connection (EOF within the deadline) without bytes.
  bool sees_close(int timeout_ms = 10000) {
    const Bytes b = read(1, timeout_ms);
    return b.empty() && closed_;
  }
  // Bytes available right now, without waiting.
  std::size_t pending() {
    pollfd p = {fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    std::uint8_t b;
    // Returns 1 or 0, not a count. MSG_PEEK leaves the byte for the next read, and an ended stream
    // gives 0.
    return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0 ? 1 : 0;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  // Describes the latest read() only, which clears it on entry.
  bool closed_ = false;
};

// The operator's sign computed from its description alone.
inline Bytes fpo(const std::string& key, const std::string& factory, std::uint32_t fd, std::uint32_t fp) {
  Bytes all;
  // Each round appends its index to the same input and adds four bytes of CRC. Five rounds give 20
  // bytes, of which the first 18 are kept.
  for (std::uint8_t i = 0; i < 5; ++i) {
    Bytes in = cat({text(key), text(factory), u32(fd), u32(fp), Bytes{i}});
    le32(all, crc32_bits(in));
  }
  all.resize(18);
  return all;
}

}  // namespace wire

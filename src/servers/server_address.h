// Where one server (OFD, ISM or OKP) is reached: a host name that wins when set, else an IPv4
// address, and a TCP port.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fnstand {

// The texts of one server tab: address field, four octet fields, port field.
struct ServerAddressTexts {
  std::string_view url;
  std::array<std::string_view, 4> ip;
  std::string_view port;
};

struct ServerAddress {
  static constexpr std::size_t kUrlMax = 256;

  std::string url;                   // host name; resolved and preferred over ip when not empty
  std::array<std::uint8_t, 4> ip{};  // first octet first; all zero means none
  std::uint16_t port = 0;

  bool hasIp() const { return ip[0] != 0 || ip[1] != 0 || ip[2] != 0 || ip[3] != 0; }
  // Neither a host name nor an IP address: the server is not configured.
  bool empty() const { return url.empty() && !hasIp(); }

  // Builds an address from the window's texts. Octets must be 0-255 and the port 1-65535 (an
  // empty octet is 0; an unused entry, with no host name and no IP, may leave the port empty or 0).
  // Out of range or non-numeric text gives ServerConfig, leaves `out` untouched and describes the
  // field in `problem` (cp1251, one line ending in "\n"); success clears `problem`.
  static ResultCode build(const ServerAddressTexts& texts, ServerAddress& out, std::string& problem);

  bool operator==(const ServerAddress&) const = default;
};

}  // namespace fnstand

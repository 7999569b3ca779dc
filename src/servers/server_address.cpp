/*
 * Turns the typed texts of one server's settings into a checked address. build trims each field,
 * parses the numbers with an upper bound and stops at the first bad field with a message naming
 * it. The result grows in a local object, so the caller's address changes only on success.
 */
#include "servers/server_address.h"

#include "base/cp1251.h"
#include "base/text_out.h"

namespace fnstand {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only; empty text is 0. False for anything else or a value above `max`.
bool parse_bounded(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value small enough for the next multiplication: at most
    // 65535 * 10 + 9, well within 32 bits, however long the text.
    if (value > max) return false;
  }
  return true;
}

// Caps the quoted text at 40 bytes and gives it the terminator that %s needs.
std::string shown(std::string_view text) {
  return std::string(text.substr(0, 40));
}

}  // namespace

ResultCode ServerAddress::build(const ServerAddressTexts& texts, ServerAddress& out, std::string& problem) {
  ServerAddress a;
  const std::string_view url = trim(texts.url);
  if (url.size() > kUrlMax) {
    problem = string_printf("%s%u\n", "Слишком длинное имя сервера, символов: "_cp,
                            static_cast<unsigned>(url.size()));
    return rc::ServerConfig;
  }
  a.url.assign(url);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view text = trim(texts.ip[i]);
    std::uint32_t v = 0;
    if (!parse_bounded(text, 255, v)) {
      problem = string_printf("%s%u%s%s%s\n", "Октет "_cp, static_cast<unsigned>(i + 1), " IP адреса \""_cp,
                              shown(text).c_str(), "\" вне диапазона 0-255"_cp);
      return rc::ServerConfig;
    }
    a.ip[i] = static_cast<std::uint8_t>(v);
  }
  const std::string_view port = trim(texts.port);
  std::uint32_t p = 0;
  const bool parsed = parse_bounded(port, 65535, p);
  // Checked last because a.empty() needs the host and octets filled in. An empty port passes for
  // an unused entry but not beside a host name; "70000" fails in both cases.
  if (!parsed || (p == 0 && !a.empty())) {
    problem = string_printf("%s%s%s\n", "Порт \""_cp, shown(port).c_str(), "\" вне диапазона 1-65535"_cp);
    return rc::ServerConfig;
  }
  a.port = static_cast<std::uint16_t>(p);
  out = std::move(a);
  problem.clear();
  return rc::Ok;
}

}  // namespace fnstand

// The OKP address the drive keeps (D7h), read when the thread starts.
#include <charconv>
#include <string>

#include "base/cp1251.h"
#include "commands/answers.h"
#include "commands/fn_command.h"
#include "commands/marking_commands.h"
#include "commands/queries.h"
#include "servers/exchange_thread.h"

namespace fnstand {

namespace {

// The characters before the host name in the drive's OKP address text.
constexpr std::size_t kOkpAddressSkip = 6;

}  // namespace

// Skips a fixed prefix of 6 characters without checking it and splits the rest at the first colon:
// "123456srv:80" gives host "srv" and port 80. The digits must be consumed to the end, so
// "srv:80x" and a second colon are refused. On failure host and port keep their values.
bool parseOkpAddress(std::string_view text, std::string& host, std::uint16_t& port) {
  if (text.size() <= kOkpAddressSkip) return false;
  const std::string_view rest = text.substr(kOkpAddressSkip);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = rest.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535) return false;
  host.assign(rest.substr(0, colon));
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The status flag records that the drive answered the address query, even if the text does not
// parse. The configured address is replaced only when okpAddressFromDrive is set and parsing
// succeeds.
void ExchangeThread::readOkpAddressAtStart(DriverConfig& config) {
  char text[kOkpAddressMax + 1] = {};
  bool inDrive = false;
  if (GetOKL_Address(drive_, text) == rc::Ok) {
    inDrive = true;
    std::string host;
    std::uint16_t port = 0;
    if (config.okpAddressFromDrive && parseOkpAddress(text, host, port)) {
      config.okp.url = host;
      config.okp.port = port;
    }
  }
  status_.update([&](ServerStatus& s) { s.okpAddressInDrive = inDrive; });
}

}  // namespace fnstand

// Addresses from the window's texts: out-of-range octets and ports are refused, not wrapped.
#include "servers/server_address.h"

#include <gtest/gtest.h>

#include <string>

#include "base/cp1251.h"

namespace fnstand {
namespace {

// Feeds ServerAddress::build the texts of one address entry, a host name, four octets and a port,
// and checks result code, address and problem text row by row. A host name or a non-zero IP makes
// the entry used, and its port must then be 1 to 65535; with neither, an empty port or 0 gives an
// empty address and Ok. Spaces around a text are dropped, "010" is read as decimal 10, and a text
// that is not wholly a number is refused like one out of range.
TEST(ServerAddress, BuiltFromTheWindowsTexts) {
  struct Case {
    const char* name;
    ServerAddressTexts texts;
    ResultCode expected;
    ServerAddress address;  // on success
    const char* problem;    // UTF-8, on failure
  };
  // One character over the longest accepted name; its length, 257, appears in the problem text.
  const std::string long_name(257, 'a');
  const std::string longest_name(256, 'b');
  // One row per case.
  // clang-format off
  const Case cases[] = {
      {"ip and port", {"", {"192", "168", "1", "10"}, "7777"}, rc::Ok, {"", {192, 168, 1, 10}, 7777}, ""},
      {"host name and port", {"ofd.example", {"", "", "", ""}, "21101"}, rc::Ok, {"ofd.example", {}, 21101}, ""},
      {"octets as the key filter leaves them", {"", {"010", "000", "000", "001"}, "80"}, rc::Ok,
       {"", {10, 0, 0, 1}, 80}, ""},
      {"spaces around the texts", {" ofd.example ", {" 1", "2 ", "3", "4"}, " 443 "}, rc::Ok,
       {"ofd.example", {1, 2, 3, 4}, 443}, ""},
      {"limits", {"", {"255", "255", "255", "255"}, "65535"}, rc::Ok, {"", {255, 255, 255, 255}, 65535}, ""},
      {"host name of 256 characters", {longest_name, {"", "", "", ""}, "1"}, rc::Ok, {longest_name, {}, 1}, ""},
      {"unused entry", {"", {"", "", "", ""}, ""}, rc::Ok, {"", {}, 0}, ""},
      {"unused entry with port 0", {"", {"0", "0", "0", "0"}, "0"}, rc::Ok, {"", {}, 0}, ""},
      {"octet 256", {"", {"10", "256", "0", "1"}, "7777"}, rc::ServerConfig, {},
       "Октет 2 IP адреса \"256\" вне диапазона 0-255\n"},
      {"octet 300 in the fourth field", {"", {"10", "0", "0", "300"}, "7777"}, rc::ServerConfig, {},
       "Октет 4 IP адреса \"300\" вне диапазона 0-255\n"},
      {"octet that is not a number", {"", {"1O", "0", "0", "1"}, "7777"}, rc::ServerConfig, {},
       "Октет 1 IP адреса \"1O\" вне диапазона 0-255\n"},
      {"negative octet", {"", {"-1", "0", "0", "1"}, "7777"}, rc::ServerConfig, {},
       "Октет 1 IP адреса \"-1\" вне диапазона 0-255\n"},
      {"port 65536", {"", {"10", "0", "0", "1"}, "65536"}, rc::ServerConfig, {},
       "Порт \"65536\" вне диапазона 1-65535\n"},
      {"port of many digits", {"", {"10", "0", "0", "1"}, "4294967297"}, rc::ServerConfig, {},
       "Порт \"4294967297\" вне диапазона 1-65535\n"},
      {"port 0 of a host", {"ofd.example", {"", "", "", ""}, "0"}, rc::ServerConfig, {},
       "Порт \"0\" вне диапазона 1-65535\n"},
      {"empty port of an ip", {"", {"10", "0", "0", "1"}, ""}, rc::ServerConfig, {},
       "Порт \"\" вне диапазона 1-65535\n"},
      {"port with a decimal comma", {"", {"10", "0", "0", "1"}, "21,701"}, rc::ServerConfig, {},
       "Порт \"21,701\" вне диапазона 1-65535\n"},
      {"host name of 257 characters", {long_name, {"", "", "", ""}, "1"}, rc::ServerConfig, {},
       "Слишком длинное имя сервера, символов: 257\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from values that no row expects, so a success has to overwrite them all and a refusal
    // has to leave all of them alone.
    ServerAddress out{"before", {9, 9, 9, 9}, 9};
    std::string problem = "old";
    EXPECT_EQ(ServerAddress::build(c.texts, out, problem), c.expected);
    if (c.expected == rc::Ok) {
      EXPECT_EQ(out, c.address);
      // A success also clears the text left from an earlier failure.
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(out, (ServerAddress{"before", {9, 9, 9, 9}, 9}));
      // The problem is made in CP1251 while the table is in UTF-8, so it is converted before the
      // comparison. Octets are numbered from 1 in it.
      EXPECT_EQ(utf8_from_cp1251(problem), c.problem);
    }
  }
}

}  // namespace
}  // namespace fnstand

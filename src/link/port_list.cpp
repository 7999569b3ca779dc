/*
 * Builds the list of serial ports and finds a USB tty by its identifiers, using sysfs alone and
 * opening no device. ttyNames reads and sorts the names under class/tty; buildPortList filters
 * them by driver and UART, while findUsbDevice climbs from each one to its USB device and compares
 * the ids. Both take their roots from a PortScan, which portScanFromEnvironment fills with extra
 * paths. Nothing is cached, so each call sees the tree as it is then.
 */
#include "link/port_list.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/cp1251.h"

namespace fnstand {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute's first line, without the trailing line feed.
std::optional<std::string> readAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  // An attribute that opens but holds nothing comes back as an empty string, not nullopt, so
  // callers test for both.
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<std::uint32_t> readHexAttribute(const fs::path& file) {
  const auto text = readAttribute(file);
  // Eight hex digits are the most that fit 32 bits. Empty text must be refused here, because
  // strtoul would stop at its terminator and pass it off as 0.
  if (!text || text->empty() || text->size() > 8) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text->c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool hasDriver(const fs::path& ttyEntry) {
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it counts as no driver.
  return fs::exists(ttyEntry / "device" / "driver", ec);
}

// The 8250 driver registers every possible ttyS; only those with a UART (type not 0) exist.
bool isRealSerial(const fs::path& ttyEntry, const std::string& name) {
  if (!hasDriver(ttyEntry)) return false;
  if (name.rfind("ttyS", 0) == 0) {
    const auto type = readAttribute(ttyEntry / "type");
    return type && !type->empty() && *type != "0";
  }
  return true;
}

// ttyS2 before ttyS10.
bool naturalLess(const std::string& a, const std::string& b) {
  // Splits off the trailing digits: "ttyS10" gives ("ttyS", 10) and sorts after ("ttyS", 2). A
  // name without digits gets -1, so "tty" comes before "tty0".
  auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    const std::string digits = s.substr(i);
    return std::make_pair(s.substr(0, i), digits.empty() ? -1L : std::strtol(digits.c_str(), nullptr, 10));
  };
  const auto sa = split(a);
  const auto sb = split(b);
  if (sa != sb) return sa < sb;
  // Names such as "tty1" and "tty01" split alike; comparing the text keeps their order definite.
  return a < b;
}

std::vector<std::string> ttyNames(const PortScan& scan, std::error_code& ec) {
  std::vector<std::string> names;
  // An error ends the loop with `ec` set, and the names read so far are still returned; the caller
  // decides whether a partial list will do.
  for (fs::directory_iterator it(fs::path(scan.sysfsRoot) / "class" / "tty", ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), naturalLess);
  return names;
}

struct UsbDevice {
  UsbId id;
  fs::path dir;
};

// Walks up from the tty's device to the USB device that carries idVendor/idProduct.
std::optional<UsbDevice> usbDeviceOf(const fs::path& ttyEntry) {
  std::error_code ec;
  // The "device" entry is a symbolic link. It must be resolved first, or parent_path would climb
  // through class/tty instead of the device tree.
  fs::path dir = fs::canonical(ttyEntry / "device", ec);
  if (ec) return std::nullopt;
  // The ids sit some levels up: from 1-2/1-2:1.0/ttyUSB0 two steps lead to 1-2. The climb ends
  // after eight directories or at the root.
  for (int depth = 0; depth < 8 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
    const auto vendor = readHexAttribute(dir / "idVendor");
    const auto product = readHexAttribute(dir / "idProduct");
    if (vendor && product) return UsbDevice{{*vendor, *product}, dir};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> splitPortPaths(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view item = text.substr(0, colon);
    if (!item.empty()) paths.emplace_back(item);
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last item for ever.
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return paths;
}

std::string virtualDriveLinkPath(const EnvLookup& env) {
  auto value = [&env](const char* name) -> std::string {
    const char* v = env(name);
    return v ? std::string(v) : std::string();
  };
  constexpr std::string_view kLinkName = "fnstand/fnsim-link";
  if (std::string runtime = value("XDG_RUNTIME_DIR"); !runtime.empty())
    return (fs::path(runtime) / kLinkName).string();
  // This folder is already the program's own, so only the file name is added, without the
  // "fnstand" part.
  if (std::string data = value("FNSTAND_DATA_DIR"); !data.empty())
    return (fs::path(data) / "fnsim-link").string();
  if (std::string data = value("XDG_DATA_HOME"); !data.empty()) return (fs::path(data) / kLinkName).string();
  if (std::string home = value("HOME"); !home.empty())
    return (fs::path(home) / ".local/share" / kLinkName).string();
  return {};
}

PortScan portScanFromEnvironment(std::string_view settingPaths, const EnvLookup& env) {
  PortScan scan;
  scan.extraPaths = splitPortPaths(settingPaths);
  if (const char* ports = env("FNSTAND_PORTS")) {
    for (std::string& p : splitPortPaths(ports)) scan.extraPaths.push_back(std::move(p));
  }
  // A link left behind by a run that was killed leads nowhere: it is not offered.
  const std::string link = virtualDriveLinkPath(env);
  std::error_code ec;
  // fs::exists follows the symbolic link, so a dangling one gives false.
  if (!link.empty() && fs::exists(link, ec)) scan.extraPaths.push_back(link);
  return scan;
}

PortScan portScanFromEnvironment(std::string_view settingPaths) {
  return portScanFromEnvironment(settingPaths, [](const char* name) { return std::getenv(name); });
}

std::vector<std::string> buildPortList(TextOut& log, const PortScan& scan) {
  std::vector<std::string> list{std::string(kPortI2c), std::string(kPortUsb)};
  std::error_code ec;
  const fs::path classTty = fs::path(scan.sysfsRoot) / "class" / "tty";
  // `ec` is not checked here: if class/tty cannot be read, the fixed entries and the extra paths
  // are still offered.
  for (const std::string& name : ttyNames(scan, ec))
    if (isRealSerial(classTty / name, name)) list.push_back((fs::path(scan.devDir) / name).string());
  // Searching the whole list also drops repeats among the extra paths. The comparison is by text,
  // so two spellings of one device both stay.
  for (const std::string& extra : scan.extraPaths)
    if (std::find(list.begin(), list.end(), extra) == list.end()) list.push_back(extra);
  // Two entries means only the fixed "I2C" and "USB"; a configured extra path is enough to
  // suppress the message.
  if (list.size() == 2) log.write("COM порты не найдены !!!\n"_cpv);
  return list;
}

ResultCode findUsbDevice(TextOut& log, const PortScan& scan, UsbId id, std::string& path) {
  std::error_code ec;
  const std::vector<std::string> names = ttyNames(scan, ec);
  if (ec) return rc::UsbNotFound;
  const fs::path classTty = fs::path(scan.sysfsRoot) / "class" / "tty";
  // The loop runs on after a match so that every USB tty gets logged. `path` keeps its old value
  // when nothing matches.
  bool found = false;
  for (const std::string& name : names) {
    const fs::path entry = classTty / name;
    if (!hasDriver(entry)) continue;
    const auto usb = usbDeviceOf(entry);
    if (!usb) continue;
    const std::string devPath = (fs::path(scan.devDir) / name).string();
    // The hardware id as the operator needs it to tell devices apart: path, ids, product text.
    std::string hardwareId =
        string_printf("%s VID_%04X PID_%04X", devPath.c_str(), usb->id.vendor, usb->id.product);
    if (const auto product = readAttribute(usb->dir / "product"); product && !product->empty())
      hardwareId += " " + cp1251_from_utf8(*product);
    log.printf("Dev: %s\n", hardwareId.c_str());
    if (usb->id.vendor == id.vendor && usb->id.product == id.product) {
      path = devPath;
      found = true;
    }
  }
  if (!found) {
    log.write("Устройство не подключено\n"_cpv);
    return rc::UsbNotFound;
  }
  return rc::Ok;
}

}  // namespace fnstand

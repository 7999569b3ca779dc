// The ports the operator chooses from, and the drive's USB device found by its identifiers.
// Linux: serial devices come from sysfs (/sys/class/tty), USB identifiers from the tty's USB
// device (idVendor/idProduct). Nothing here opens a device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_out.h"

namespace fnstand {

struct UsbId {
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
};

inline constexpr UsbId kDriveUsbId{0xFFFF, 0x1111};
inline constexpr UsbId kAdapterUsbId{0x0483, 0x5740};

// The first two entries of every port list.
inline constexpr std::string_view kPortI2c = "I2C";
inline constexpr std::string_view kPortUsb = "USB";

// Where to look. Tests point the roots at a fake tree in a temporary folder.
struct PortScan {
  std::string sysfsRoot = "/sys";
  std::string devDir = "/dev";
  // Device paths the user configured (the virtual drive's pty among them), listed last.
  std::vector<std::string> extraPaths;
};

// Colon-separated paths; empty items are dropped.
std::vector<std::string> splitPortPaths(std::string_view text);

// An environment variable's value, or nullptr when it is unset (std::getenv in the programs).
using EnvLookup = std::function<const char*(const char*)>;

// Where `make run` links the virtual drive, so the README, fnstand-cli and the window all find
// it at one path: $XDG_RUNTIME_DIR/fnstand/fnsim-link, or, without a runtime folder, the same
// name in the data folder (FNSTAND_DATA_DIR, else $XDG_DATA_HOME/fnstand, else
// $HOME/.local/share/fnstand). Empty when none of them is set. Variables set to "" count as
// unset, as they do for the run script.
std::string virtualDriveLinkPath(const EnvLookup& env);

// The default roots, with the extra paths of the setting followed by those of FNSTAND_PORTS,
// then the virtual drive's link while it leads to a device.
PortScan portScanFromEnvironment(std::string_view settingPaths);
PortScan portScanFromEnvironment(std::string_view settingPaths, const EnvLookup& env);

// "I2C", "USB", the serial devices that have a driver (ttyS only with a UART behind it) as
// /dev paths in natural order, then the extra paths not listed yet. Logs
// "COM порты не найдены !!!\n" when no serial port is listed at all.
std::vector<std::string> buildPortList(TextOut& log, const PortScan& scan);

// The device path of the tty whose USB device carries `id` (the last match wins). Logs
// "Dev: %s\n" for each USB tty seen, "Устройство не подключено\n" when none matches (332).
ResultCode findUsbDevice(TextOut& log, const PortScan& scan, UsbId id, std::string& path);

}  // namespace fnstand

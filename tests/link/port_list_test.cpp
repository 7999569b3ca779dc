/*
 * Checks how ports are listed and how a USB device is found by its identifiers, without touching
 * the machine's own hardware or environment. A temporary folder imitates sysfs and a PortScan
 * directs the code under test to it, while variables come from a lookup function built on a map.
 * The listing tests compare the resulting list and the log as a whole. The last tests go further
 * and open the tty that was found, with a pseudo-terminal behind the fake node, so the bytes sent
 * can be read at its master end.
 */
#include "link/port_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/cp1251.h"
#include "link/serial_link.h"
#include "link/serial_port.h"
#include "pty_peer.h"

namespace fnstand {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A sysfs tree in a temporary folder, shaped like the kernel's: class/tty/X links to the tty's
// device folder, whose "device" link leads to the driver-bound device (for USB: the interface,
// below the USB device that carries idVendor/idProduct).
class FakeSysfs {
 public:
  // mkdtemp replaces the X characters in place, so the template has to be a writable array. The
  // driver folders are made up front because the "driver" links created later point to them.
  FakeSysfs() {
    char tmpl[] = "/tmp/fnstand-sysfs-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "class" / "tty");
    fs::create_directories(root_ / "bus" / "usb" / "drivers" / "cdc_acm");
    fs::create_directories(root_ / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
    fs::create_directories(root_ / "bus" / "platform" / "drivers" / "serial8250");
    fs::create_directories(devDir());
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
  // deletes symlinks without following them, so the pty behind a node is left alone.
  ~FakeSysfs() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string sysfsRoot() const { return root_.string(); }
  fs::path devDir() const { return root_ / "dev"; }
  // Carries paths and no snapshot of the tree: a tty added after this call is still found, as long
  // as it is there when the listing runs.
  PortScan scan() const {
    PortScan s;
    s.sysfsRoot = sysfsRoot();
    s.devDir = devDir().string();
    return s;
  }

  // A virtual terminal: no device behind it.
  void addVirtual(const std::string& name) {
    const fs::path dir = root_ / "devices" / "virtual" / "tty" / name;
    fs::create_directories(dir);
    fs::create_directory_symlink(dir, root_ / "class" / "tty" / name);
  }

  // An 8250 port; type 0 means no UART behind it.
  void addUart(const std::string& name, int type) {
    const fs::path device = root_ / "devices" / "platform" / "serial8250";
    const fs::path dir = device / "tty" / name;
    fs::create_directories(dir);
    if (!fs::exists(device / "driver"))
      fs::create_directory_symlink(root_ / "bus" / "platform" / "drivers" / "serial8250", device / "driver");
    fs::create_directory_symlink(device, dir / "device");
    write(dir / "type", std::to_string(type) + "\n");
    fs::create_directory_symlink(dir, root_ / "class" / "tty" / name);
  }

  // A USB tty: usb1/<port>/<port>:1.0/[ttyUSBn/]tty/<name>.
  void addUsb(const std::string& name, const std::string& port, const char* vendor, const char* product,
              const char* productText = nullptr) {
    const fs::path usbDevice = root_ / "devices" / "pci0000:00" / "usb1" / port;
    const fs::path interface = usbDevice / (port + ":1.0");
    fs::create_directories(interface);
    write(usbDevice / "idVendor", std::string(vendor) + "\n");
    write(usbDevice / "idProduct", std::string(product) + "\n");
    if (productText) write(usbDevice / "product", std::string(productText) + "\n");
    fs::path bound = interface;
    fs::path driver = root_ / "bus" / "usb" / "drivers" / "cdc_acm";
    if (name.rfind("ttyUSB", 0) == 0) {  // usb-serial adds a port device between
      bound = interface / name;
      driver = root_ / "bus" / "usb-serial" / "drivers" / "ftdi_sio";
    }
    fs::create_directories(bound);
    if (!fs::exists(bound / "driver")) fs::create_directory_symlink(driver, bound / "driver");
    const fs::path dir = (name.rfind("ttyUSB", 0) == 0 ? bound : interface) / "tty" / name;
    fs::create_directories(dir);
    fs::create_directory_symlink(bound, dir / "device");
    fs::create_directory_symlink(dir, root_ / "class" / "tty" / name);
  }

  // The device node; tests point it at a pty slave.
  void addNode(const std::string& name, const std::string& target) {
    fs::create_symlink(target, devDir() / name);
  }

 private:
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads it.
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  fs::path root_;
};

std::string dev(const FakeSysfs& s, const std::string& name) {
  return (s.devDir() / name).string();
}

// Numbers are compared as numbers, so ttyS2 comes before ttyS10. ttyS1 drops out for its type 0,
// tty0 and ptmx for having no device. Of the extra paths, ttyS0 is already listed and is not
// repeated; the others follow in the order given.
TEST(PortList, RealSerialDevicesInNaturalOrderThenExtraPaths) {
  FakeSysfs sys;
  sys.addVirtual("tty0");
  sys.addVirtual("ptmx");
  sys.addUart("ttyS0", 4);
  sys.addUart("ttyS1", 0);
  sys.addUart("ttyS10", 4);
  sys.addUart("ttyS2", 4);
  sys.addUsb("ttyUSB0", "1-1", "0403", "6001");
  sys.addUsb("ttyACM0", "1-2", "ffff", "1111");
  PortScan scan = sys.scan();
  scan.extraPaths = {"/tmp/fnsim-link", dev(sys, "ttyS0"), "/tmp/other"};
  StringOut log;
  EXPECT_EQ(buildPortList(log, scan),
            (Strings{"I2C", "USB", dev(sys, "ttyACM0"), dev(sys, "ttyS0"), dev(sys, "ttyS2"),
                     dev(sys, "ttyS10"), dev(sys, "ttyUSB0"), "/tmp/fnsim-link", "/tmp/other"}));
  EXPECT_EQ(log.text(), "");
}

// The I2C and USB entries do not depend on the scan and stay. A lone UART of type 0 and a sysfs
// root that does not exist both count as no port found and log the same line.
TEST(PortList, NoSerialPortIsLogged) {
  FakeSysfs sys;
  sys.addVirtual("tty1");
  sys.addUart("ttyS0", 0);
  StringOut log;
  EXPECT_EQ(buildPortList(log, sys.scan()), (Strings{"I2C", "USB"}));
  EXPECT_EQ(log.text(), "COM порты не найдены !!!\n"_cpv);

  PortScan missing;
  missing.sysfsRoot = "/nonexistent-sysfs";
  log.clear();
  EXPECT_EQ(buildPortList(log, missing), (Strings{"I2C", "USB"}));
  EXPECT_EQ(log.text(), "COM порты не найдены !!!\n"_cpv);
}

// An environment of its own, so a virtual drive running on this machine stays out of the test.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(PortList, ExtraPathsFromSettingThenEnvironment) {
  // Empty pieces between, before and after the colons are dropped, leaving two paths out of seven
  // pieces.
  EXPECT_EQ(splitPortPaths("::/a::/b:"), (Strings{"/a", "/b"}));
  const PortScan scan = portScanFromEnvironment("/set/one", envOf({{"FNSTAND_PORTS", "/env/one:/env/two"}}));
  EXPECT_EQ(scan.extraPaths, (Strings{"/set/one", "/env/one", "/env/two"}));
  EXPECT_EQ(scan.sysfsRoot, "/sys");
  EXPECT_EQ(portScanFromEnvironment("", envOf({})).extraPaths, Strings{});
}

TEST(PortList, VirtualDriveLinkPath) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string path;
  };
  // The rows fix the order of precedence: the runtime folder, FNSTAND_DATA_DIR, XDG_DATA_HOME,
  // then .local/share under HOME. A "fnstand" folder is appended to each except FNSTAND_DATA_DIR,
  // which is used as it is. With none of them set the path is empty.
  const Row rows[] = {
      {"runtime folder first",
       {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"FNSTAND_DATA_DIR", "/d"}, {"HOME", "/h"}},
       "/run/user/7/fnstand/fnsim-link"},
      {"an empty runtime folder is none",
       {{"XDG_RUNTIME_DIR", ""}, {"HOME", "/h"}},
       "/h/.local/share/fnstand/fnsim-link"},
      {"the data folder as given", {{"FNSTAND_DATA_DIR", "/d"}, {"XDG_DATA_HOME", "/x"}}, "/d/fnsim-link"},
      {"the XDG data home", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/fnstand/fnsim-link"},
      {"nothing to go by", {}, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(virtualDriveLinkPath(envOf(row.env)), row.path) << row.name;
}

TEST(PortList, VirtualDriveLinkListedWhileItLeadsSomewhere) {
  char tmpl[] = "/tmp/fnstand-runtime-XXXXXX";
  const fs::path runtime = mkdtemp(tmpl);
  const EnvLookup env = envOf({{"XDG_RUNTIME_DIR", runtime.string()}, {"FNSTAND_PORTS", "/env/one"}});
  const std::string link = (runtime / "fnstand" / "fnsim-link").string();
  EXPECT_EQ(portScanFromEnvironment("", env).extraPaths, Strings{"/env/one"}) << "no link yet";

  fs::create_directories(runtime / "fnstand");
  // A plain file is enough as the link's target, since listing only asks whether the link leads to
  // something.
  std::ofstream(runtime / "pty").put('x');
  fs::create_symlink(runtime / "pty", link);
  EXPECT_EQ(portScanFromEnvironment("", env).extraPaths, (Strings{"/env/one", link}));

  fs::remove(runtime / "pty");  // a run that was killed leaves its link behind
  EXPECT_EQ(portScanFromEnvironment("", env).extraPaths, Strings{"/env/one"}) << "dangling link";
  fs::remove_all(runtime);
}

// ttyACM0 and ttyACM2 both carry the drive's identifiers, and the later one is returned. The
// search does not stop at a match, so the log has a line for each USB tty, with the identifiers in
// upper case. ttyS0 has no USB device above it and gets no line.
TEST(UsbDevice, LastMatchWinsAndEveryDeviceIsLogged) {
  FakeSysfs sys;
  sys.addUsb("ttyACM0", "1-1", "ffff", "1111", "FN");
  sys.addUsb("ttyACM1", "1-2", "0483", "5740");
  sys.addUsb("ttyACM2", "1-3", "FFFF", "1111");  // upper-case hex is the same id
  sys.addUart("ttyS0", 4);
  StringOut log;
  std::string path;
  ASSERT_EQ(findUsbDevice(log, sys.scan(), kDriveUsbId, path), rc::Ok);
  EXPECT_EQ(path, dev(sys, "ttyACM2"));
  EXPECT_EQ(log.text(), "Dev: " + dev(sys, "ttyACM0") + " VID_FFFF PID_1111 FN\n" +
                            "Dev: " + dev(sys, "ttyACM1") + " VID_0483 PID_5740\n" +
                            "Dev: " + dev(sys, "ttyACM2") + " VID_FFFF PID_1111\n");
  log.clear();
  ASSERT_EQ(findUsbDevice(log, sys.scan(), kAdapterUsbId, path), rc::Ok);
  EXPECT_EQ(path, dev(sys, "ttyACM1"));
}

TEST(UsbDevice, NoMatchOrNoEnumeration) {
  FakeSysfs sys;
  sys.addUsb("ttyUSB0", "1-1", "0403", "6001");
  StringOut log;
  // A value the search could not produce itself, to show that the output is left untouched when
  // nothing matches.
  std::string path = "unchanged";
  EXPECT_EQ(findUsbDevice(log, sys.scan(), kDriveUsbId, path), rc::UsbNotFound);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(log.text(), "Dev: " + dev(sys, "ttyUSB0") + " VID_0403 PID_6001\n" +
                            std::string("Устройство не подключено\n"_cpv));

  PortScan missing;
  missing.sysfsRoot = "/nonexistent-sysfs";
  log.clear();
  EXPECT_EQ(findUsbDevice(log, missing, kDriveUsbId, path), rc::UsbNotFound);
  EXPECT_EQ(log.text(), "") << "enumeration that cannot start is not logged";
}

// The "USB" entry opens the device found by its identifiers: here a pty behind the fake node.
TEST(UsbDevice, OpenThroughTheUsbEntry) {
  FakeSysfs sys;
  testing::PtyPair pty;
  sys.addUsb("ttyACM0", "1-1", "ffff", "1111");
  sys.addNode("ttyACM0", pty.slavePath());
  StringOut log;
  SerialPort port(log, real_clock());
  ASSERT_EQ(port.openPort("USB", PortOpenParams{}, sys.scan()), 0) << log.text();
  EXPECT_EQ(port.path(), dev(sys, "ttyACM0"));
  const testing::Bytes ping{0x04, 0x01, 0x00, 0x30};
  ASSERT_EQ(port.writePort(ping.data(), ping.size()), 0);
  testing::Bytes got(4);
  ASSERT_TRUE(testing::readExactly(pty.master(), got.data(), got.size(), 2000));
  EXPECT_EQ(got, ping);

  PortOpenParams adapter;
  adapter.usb = kAdapterUsbId;
  SerialPort other(log, real_clock());
  // The only device in the tree has the drive's identifiers, so a search for the adapter's finds
  // nothing. "I2C" is an entry of the port list but no serial port, and opening it as one fails
  // too.
  EXPECT_EQ(other.openPort("USB", adapter, sys.scan()), -1);
  EXPECT_EQ(other.openPort("I2C", adapter, sys.scan()), -1);
}

// With the board chosen, "USB" is the tty of the board's identifiers, not the drive's: the
// board's information request arrives there.
TEST(UsbDevice, TheAdapterBoardByItsOwnIdentifiers) {
  FakeSysfs sys;
  testing::PtyPair drive, board;
  sys.addUsb("ttyACM0", "1-1", "ffff", "1111");
  sys.addNode("ttyACM0", drive.slavePath());
  sys.addUsb("ttyACM1", "1-2", "0483", "5740");
  sys.addNode("ttyACM1", board.slavePath());
  StringOut log;
  SerialLinkConfig config;
  config.port = "USB";
  config.scan = sys.scan();
  auto link = makeFnLink(TransportKind::Adapter, log, real_clock(), config);
  // The wait runs on the real clock and nobody will answer, so a short time-out keeps the test
  // quick.
  link->setTimeout(100);
  EXPECT_EQ(link->open(), rc::AdapterNotConnected) << log.text();  // nobody answers on the pty
  // The request is 10 bytes long. All are read, but only the first 8 are compared.
  testing::Bytes got(10);
  ASSERT_TRUE(testing::readExactly(board.master(), got.data(), got.size(), 2000)) << log.text();
  EXPECT_EQ(testing::Bytes(got.begin(), got.begin() + 8),
            (testing::Bytes{0x0F, 0x0F, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00}));
  // Checked after the request has arrived at the board, so anything sent to the drive's tty by
  // mistake would have had its chance to show up.
  EXPECT_FALSE(testing::readExactly(drive.master(), got.data(), 1, 0));
  EXPECT_EQ(link->failure().kind, LinkFailure::Kind::TimeOut) << describeLinkFailure(link->failure());
}

}  // namespace
}  // namespace fnstand

// What the file tests share: a virtual drive driven by raw commands (the independent client),
// the utility's DriveLink to the same drive, and a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/drive_link.h"
#include "output/output.h"
#include "sim/inprocess/sim_link.h"
#include "sim/sim_support.h"
#include "support/fake_clock.h"

namespace fnstand::files_test {

using Bytes = std::vector<std::uint8_t>;
using namespace sim::testing;

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fnstand-files-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Every name in the folder, hidden ones too, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string t = s.str();
  return Bytes(t.begin(), t.end());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A marking code the virtual drive and its ISM answer accept.
struct Code {
  Bytes bytes;
  std::uint8_t at91 = 0, at92 = 0;
  explicit Code(const std::string& key = "EE10") {
    bytes = cat({text("0104600439931256"), text("21ABC123"), {0x1D}});
    at91 = static_cast<std::uint8_t>(bytes.size());
    bytes = cat({bytes, text("91" + key), {0x1D}});
    at92 = static_cast<std::uint8_t>(bytes.size());
    bytes = cat({bytes, text("92" + std::string(44, 'A'))});
  }
  Bytes b1h() const { return cat({{4, static_cast<std::uint8_t>(bytes.size())}, bytes, {at91, at92}}); }
};

// The drive, registered (format 1.2) with a shift open, and the utility's link to it.
struct Bench {
  explicit Bench(sim::FaultConfig faults = {}, std::uint8_t ffd = 4) {
    sim.register_drive(0, ffd);
    sim.open_shift(when(2026, 3, 1, 10, 0));
    connect(faults);
  }
  void connect(sim::FaultConfig faults = {}) {
    link.setLink(std::make_unique<sim::SimLink>(sim.drive, clock, faults));
    EXPECT_EQ(link.open(), rc::Ok);
  }
  std::uint32_t lastDocument() const {
    return static_cast<std::uint32_t>(sim.drive.state().documents.size());
  }

  // The time of the n-th receipt of the day: a minute apart from 11:00 (n below 720).
  static Bytes at(int n) { return when(2026, 3, 1, 11 + n / 60, n % 60); }
  // A receipt without marked goods.
  void receipt(int n) { sim.receipt(at(n), 10000 + n); }
  // A receipt with one marked item: the code checked by the drive and the ISM first. The drive
  // keeps a notification for it.
  void markedReceipt(int n) {
    const Code code("EE1" + std::to_string(n % 10));
    sim.ok(0xB1, code.b1h());
    const Bytes request = sim.ok(0xB5, cat({when(2026, 3, 1, 10, 1), tlv_byte(2003, 1)}));
    const auto number = static_cast<std::uint32_t>(request[17] << 16 | request[18] << 8 | request[19]);
    sim.ok(0xB6, ismAnswer(number));
    sim.ok(0xB2, {1});
    sim.ok(0x15, at(n));
    sim.ok(0xB7, cat({{1},
                      tlv(2007, cat({tlv(2000, code.bytes), tlv_byte(2100, 4), tlv_byte(2110, 1),
                                     tlv_text(2101, "0104600439931256")}))}));
    sim.ok(0xB7, cat({{2}, SimDrive::item("Shoes", 500000, 500000)}));
    sim.ok(0x07, SimDrive::payments(500000, 0));
    sim.ok(0x16, SimDrive::close_data(at(n), 1, 500000));
  }
  // A receipt whose item carries a product code (1162), as receipts of marked goods do in the
  // formats before 1.2.
  void codedReceipt(int n) {
    const Bytes item =
        tlv(1059, cat({tlv_text(1030, "Shoes"), tlv_vln(1079, 500000), tlv(1023, {0, 1}), tlv_byte(1212, 1),
                       tlv_byte(1214, 4), tlv_vln(1043, 500000), tlv_byte(1199, 6),
                       tlv(1162, cat({le(0x444D, 2), text("0460043993125")}))}));
    sim.ok(0x15, at(n));
    sim.ok(0x07, cat({item, SimDrive::payments(500000, 0)}));
    sim.ok(0x16, SimDrive::close_data(at(n), 1, 500000));
  }
  Bytes ismAnswer(std::uint32_t number) {
    return sim::message_image(
        sim.drive.state().identity.factory_number, 0x2A, 83, number,
        cat({tlv(2001, le(number, 4)), tlv_byte(2105, 0), tlv_byte(2005, 0x0A), tlv_byte(2109, 1),
             tlv_byte(2100, 4), tlv_text(2101, "0104600439931256"), tlv_byte(2102, 0)}));
  }

  // Document `number` as an independent client reads it: the 45h answer and every 46h element.
  // Empty when the drive does not have it.
  Bytes document(std::uint32_t number) {
    const auto root = sim.run(0x45, le(number, 4));
    if (root.status != 0) return {};
    Bytes out = root.data;
    for (;;) {
      const auto e = sim.run(0x46);
      if (e.status != 0) break;
      out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
  }
  // The elements of the registration report `r` (44h FFFFh, then 47h).
  Bytes registrationData(std::uint8_t r) {
    EXPECT_EQ(sim.run(0x44, cat({{r}, le(0xFFFF, 2)})).status, 0);
    Bytes out;
    for (;;) {
      const auto e = sim.run(0x47);
      if (e.status != 0) break;
      out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
  }
  std::uint16_t typeOf(std::uint32_t number) {
    const Bytes d = document(number);
    return d.size() < 2 ? 0 : static_cast<std::uint16_t>(d[0] | d[1] << 8);
  }

  SimDrive sim;
  fnstand::testing::FakeClock clock;
  Output output;
  DriveLink link{output.log(), clock};
  Folder folder;
};

inline std::string pending(const Output& output, Channel channel) {
  std::string text;
  for (const std::string& line : output.pending(channel)) text += line + "\n";
  return text;
}

}  // namespace fnstand::files_test

// The fiscal sign, and the state file: a restarted drive goes on exactly where it stopped, and
// a damaged file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "sim/state_file.h"
#include "sim_support.h"
#include "tlv/crc.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// The answer to 16h holds two bytes of receipt number and four of document number, so the sign
// starts at byte 6.
std::uint32_t fp_of(const Bytes& answer16) {
  return static_cast<std::uint32_t>(le_of(Bytes(answer16.begin() + 6, answer16.end())));
}

TEST(SimFiscalSign, DeterministicAndSecretDependent) {
  // Each call builds its own drive and runs the same commands at the same times, so two signs can
  // differ only through the identity or the total.
  auto sign_of_receipt = [](const DriveIdentity& id, std::uint64_t total) {
    SimDrive d(id);
    d.register_drive();
    d.open_shift(when(2026, 3, 1, 10, 0));
    return fp_of(d.receipt(when(2026, 3, 1, 10, 5), total));
  };
  const DriveIdentity a = test_identity();
  DriveIdentity b = a;
  // A single changed bit of the secret is enough to ask for a different sign.
  b.secret[15] ^= 0x80;
  EXPECT_EQ(sign_of_receipt(a, 1000), sign_of_receipt(a, 1000));
  EXPECT_NE(sign_of_receipt(a, 1000), sign_of_receipt(b, 1000));
  EXPECT_NE(sign_of_receipt(a, 1000), sign_of_receipt(a, 1001));
  // The document is copied out of the lambda, because the drive that owns it is gone when the
  // lambda returns.
  const StoredDocument doc = [&] {
    SimDrive d(a);
    d.register_drive();
    return d.drive.state().documents[0];
  }();
  // What is signed is everything before 1077.
  const std::size_t signed_part = doc.tlv.size() - 10;
  // Element 1077 is last and takes ten bytes, a four-byte header and six of value, so cutting ten
  // leaves exactly the signed part.
  EXPECT_EQ(doc.fp, fiscal_sign(a, doc.type, doc.fd, doc.date_time,
                                Bytes(doc.tlv.begin(), doc.tlv.begin() + signed_part)));
  // A new drive draws its own secret.
  DriveIdentity blank = test_identity();
  blank.secret = {};
  // Both calls get the same arguments, so the secrets can differ only if each call draws one anew.
  EXPECT_NE(VirtualDrive::factory_state(blank, kNow).identity.secret,
            VirtualDrive::factory_state(blank, kNow).identity.secret);
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so tests running side by side do not touch
    // each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("fnsim_state_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an aborted run may still be there.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "drive.state").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A file that cannot be opened yields an empty result, not an error.
  Bytes file_bytes() {
    std::ifstream in(path_, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The stream closes at the end of the function, so the bytes are on file before the caller loads
  // them.
  void write_bytes(const Bytes& b) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(StateFileTest, RestartedDriveContinuesExactly) {
  SimDrive first;
  first.register_drive();
  first.open_shift(when(2026, 3, 1, 10, 0));
  first.receipt(when(2026, 3, 1, 10, 5), 1234);
  // A receipt left open with data in it, as a register that lost power would leave it.
  first.ok(0x15, when(2026, 3, 1, 10, 6));
  first.ok(0x07, SimDrive::item("Cheese", 999, 999));
  std::string error;
  ASSERT_TRUE(save_state_file(path_, first.drive.state(), error)) << error;
  // No temporary file may be left beside the state after a successful save.
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the drive's secret

  DriveState loaded;
  ASSERT_EQ(load_state_file(path_, loaded, error), LoadResult::Loaded) << error;
  // The encoded forms are compared, which covers whatever encode_state writes without naming each
  // field.
  EXPECT_TRUE(encode_state(loaded) == encode_state(first.drive.state()));
  SimDrive second(std::move(loaded));
  EXPECT_EQ(hex(second.ok(0x30)), hex(first.ok(0x30)));
  EXPECT_EQ(hex(second.ok(0x10)), hex(first.ok(0x10)));
  // Both go on identically: the open receipt completes with the next numbers and the same sign.
  for (SimDrive* d : {&first, &second}) d->ok(0x07, SimDrive::payments(999, 0));
  // Both drives get the same closing time and total, so equal answers mean that the numbering and
  // the signing inputs survived the restart.
  const Bytes a = first.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 7), 1, 999));
  const Bytes b = second.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 7), 1, 999));
  EXPECT_EQ(hex(a), hex(b));
  // Receipt 2 of the shift, document 4: registration, shift opening and the first receipt came
  // before it.
  EXPECT_EQ(hex(Bytes(a.begin(), a.begin() + 6)), "02 00 04 00 00 00");
  EXPECT_EQ(second.drive.state().documents.size(), 4u);
  // Index 2 is the first receipt, formed before the save, so its stored bytes must have come
  // through the file.
  EXPECT_TRUE(second.drive.state().documents[2].tlv == first.drive.state().documents[2].tlv);
  // 1234 was counted before the save and 999 after it; a total of 2233 shows the counter went on
  // and did not restart.
  EXPECT_EQ(second.drive.state().shift_counters.operations[0].total, 1234u + 999u);
}

TEST_F(StateFileTest, DamagedFileIsRefused) {
  SimDrive d;
  d.register_drive();
  std::string error;
  ASSERT_TRUE(save_state_file(path_, d.drive.state(), error));
  const Bytes good = file_bytes();
  auto with_crc = [](Bytes b) {
    // The checksum covers byte 16 up to the last four bytes, which hold it low byte first; hence
    // the size less 20. Rows that must get past the checksum go through this helper, otherwise
    // they would fail with "checksum" and not with their own reason.
    const std::uint32_t crc = crc32(b.data() + 16, b.size() - 20);
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return b;
  };
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x01;
  Bytes version = good;
  // The version's low byte is at 16, the first byte under the checksum.
  version[16] = 9;
  Bytes unknown_section = good;
  // An empty section put in front of the checksum: a two-byte id, 0x63 = 99, and a four-byte
  // length of 0.
  unknown_section.insert(unknown_section.end() - 4, {0x63, 0x00, 0x00, 0x00, 0x00, 0x00});
  // The length field at byte 20 has to grow with the new section, or the file would be refused for
  // its size first. It leaves out the 24 bytes before the sections and the 4 of the checksum.
  const std::uint32_t length = static_cast<std::uint32_t>(unknown_section.size() - 28);
  for (int i = 0; i < 4; ++i) unknown_section[20 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  Bytes overrun = good;  // the first section claims more bytes than there are
  // The first section starts at 24 with its two-byte id, so its length is in 26 to 29 and this is
  // the highest byte: the claim exceeds two billion bytes.
  overrun[29] = 0x7F;
  struct Row {
    const char* name;
    Bytes bytes;
    const char* reason;
  } rows[] = {
      {"empty file", {}, "not a virtual drive state file"},
      {"other file", text("[settings]\nport=/dev/ttyS0\n"), "not a virtual drive state file"},
      {"truncated", Bytes(good.begin(), good.end() - 1), "truncated"},
      {"trailing bytes", cat({good, {0}}), "truncated"},
      {"one bit flipped", flipped, "checksum"},
      {"newer format version", with_crc(version), "version 9"},
      {"unknown section", with_crc(unknown_section), "unknown section 99"},
      {"section overrun", with_crc(overrun), "overruns"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    write_bytes(r.bytes);
    DriveState s;
    // A marker value that shows whether a failed load has written to the caller's state.
    s.phase = 0x42;
    // Cleared so that the text from an earlier row cannot satisfy the searches below.
    error.clear();
    EXPECT_EQ(load_state_file(path_, s, error), LoadResult::Damaged);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    EXPECT_EQ(s.phase, 0x42);              // nothing taken from a bad file
    EXPECT_TRUE(file_bytes() == r.bytes);  // and the file is left alone
  }
}

TEST(SimStateDecode, StatesTheDriveNeverReachesAreRefused) {
  // Each row breaks one rule between fields of a fresh factory state. encode_state still writes
  // such a state, so the file is well formed and it is decode_state that must refuse it.
  struct Row {
    const char* name;
    std::function<void(DriveState&)> spoil;
    const char* reason;
  } rows[] = {
      {"fiscal phase, nothing registered", [](DriveState& s) { s.phase = phase::Fiscal; },
       "without a registration"},
      {"shift open, nothing registered", [](DriveState& s) { s.shift.open = true; },
       "without a registration"},
      {"receipt open, nothing registered", [](DriveState& s) { s.open.kind = DocKind::Receipt; },
       "without a registration"},
      {"registration report without its record",
       [](DriveState& s) {
         s.documents.push_back(StoredDocument{});
         s.documents.back().type = 1;
         s.documents.back().fd = 1;
       },
       "without its registration"},
      {"message reading of a missing document", [](DriveState& s) { s.reading_fd = 1; }, "missing document"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    DriveState s = VirtualDrive::factory_state(test_identity(), kNow);
    r.spoil(s);
    DriveState out;
    std::string error;
    EXPECT_FALSE(decode_state(encode_state(s), out, error));
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
}

TEST_F(StateFileTest, MissingFileAndUnwritableFolder) {
  DriveState s;
  std::string error;
  // Missing is a result apart from Damaged, so a caller can tell a first start from a spoiled
  // file.
  EXPECT_EQ(load_state_file(path_, s, error), LoadResult::Missing);
  // Saving does not create the parent folders; it fails and says so.
  EXPECT_FALSE(save_state_file((dir_ / "no" / "such" / "drive.state").string(), s, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST_F(StateFileTest, SaveReplacesTheWholeFile) {
  SimDrive d;
  std::string error;
  // If the new state were written over the old bytes without cutting the file, the leftover tail
  // would make the load below fail as "truncated", the same as the trailing-bytes row above.
  write_bytes(Bytes(100000, 0xEE));  // an old, longer file at the path
  ASSERT_TRUE(save_state_file(path_, d.drive.state(), error)) << error;
  DriveState s;
  EXPECT_EQ(load_state_file(path_, s, error), LoadResult::Loaded) << error;
  EXPECT_EQ(s.identity.secret, d.drive.state().identity.secret);
}

}  // namespace
}  // namespace fnstand::sim

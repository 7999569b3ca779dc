// The notification file against the in-process virtual drive: saved, its notifications are
// byte for byte the drive's; compared, each one still unconfirmed is confirmed and deleted; a
// file of another drive or a broken record stops the comparison.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "base/text_out.h"
#include "files/files_support.h"
#include "files/notification_file.h"
#include "tlv/crc.h"

namespace fnstand::files_test {
namespace {

// Builds a virtual drive holding as many notifications as a test asks for, one per marked receipt,
// and runs them through the notification file code. Bytes go from the drive's state to a saved
// file, and the tests parse that file by offset, spoil it or cut it. What comparison confirms
// leaves the drive's state, so the tests measure progress by how many notifications are left
// there. Saving has to come before comparing or reading, since both work on the saved file.
struct NtfBench : Bench {
  explicit NtfBench(int notifications) {
    for (int i = 0; i < notifications; ++i) markedReceipt(i);
    // The register number has 16 characters, and the factory number comes from the drive itself,
    // so a file saved with this identity belongs to this drive.
    identity = {"0000000001012345", sim.drive.state().identity.factory_number};
  }
  std::size_t unconfirmed() const { return sim.drive.state().notifications.size(); }
  NotificationIdentity identity;
};

TEST(NotificationFile, SavedNotificationsAreTheDrivesAndComparingDeletesThem) {
  // Two hundred notifications: the better part of the drive's notification storage.
  NtfBench b(200);
  // Copies are taken before anything is confirmed: confirming shrinks the drive's own list, while
  // the check codes further down still need the original bytes.
  std::vector<Bytes> drive;
  for (const auto& n : b.sim.drive.state().notifications) drive.push_back(n.bytes);
  ASSERT_EQ(drive.size(), 200u);
  const std::uint32_t first = b.sim.drive.state().notifications.front().number;

  NotificationOutcome out;
  const std::string path = b.folder.file("sold.ntf");
  ASSERT_EQ(saveNotifications(b.link, b.output, path, b.identity, out), rc::Ok)
      << pending(b.output, Channel::Log);
  EXPECT_EQ(out.written, 200u);
  const Bytes file = readBytes(path);
  // Decoding gets only a pointer and no length, so the size has to be established first.
  ASSERT_GE(file.size(), NotificationFileHeader::kSize);
  const NotificationFileHeader h = NotificationFileHeader::decode(file.data());
  // In cp1251 a character is one byte, so this title fills exactly 40 bytes; the rest of the field
  // ends in a space.
  EXPECT_EQ(h.title.substr(0, 40), std::string("Отчет о реализации маркированного товара"_cpv));
  EXPECT_EQ(h.title.back(), ' ');
  // The field is 20 bytes wide, so the 16 digits are followed by four zero bytes; the explicit
  // length keeps them in the expected string.
  EXPECT_EQ(h.regNumber, std::string("0000000001012345\0\0\0\0", 20));
  EXPECT_EQ(h.factory, b.identity.factory);
  EXPECT_EQ(h.version, 4);
  EXPECT_EQ(h.first, first);
  // Numbers run without gaps, so 200 notifications end at first + 199.
  EXPECT_EQ(h.last, first + 199);
  EXPECT_EQ(h.count, 200u);
  // The checksum starts from all ones and is compared as it stands, with no final inversion.
  std::uint32_t reg = 0xFFFFFFFFu;
  std::size_t at = NotificationFileHeader::kSize;
  for (const Bytes& n : drive) {
    ASSERT_LE(at + 4 + n.size(), file.size());
    // A record opens with two 16-bit fields, low byte first: the marker 201, then the length of
    // the body without these four bytes.
    EXPECT_EQ(file[at] | file[at + 1] << 8, 201);
    EXPECT_EQ(std::size_t(file[at + 2] | file[at + 3] << 8), n.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 4 + n.size())),
              n);
    // Only bodies enter the checksum; the four bytes in front of them do not.
    reg = crc32_update(reg, n.data(), n.size());
    at += 4 + n.size();
  }
  // Nothing may follow the last record.
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(h.checksum, reg);
  EXPECT_EQ(b.unconfirmed(), 200u);  // saving confirms nothing

  // The first two were confirmed in an earlier run: the comparison skips them.
  for (std::uint32_t i = 0; i < 2; ++i)
    b.sim.ok(0xD6,
             cat({{1}, le(first + i, 4), le(notificationCheckCode(drive[i].data(), drive[i].size()), 2)}));
  ASSERT_EQ(compareAndDelete(b.link, b.output, path, b.identity, out), rc::Ok)
      << pending(b.output, Channel::Log);
  // 200 less the two confirmed by hand: skipped records are not counted.
  EXPECT_EQ(out.confirmed, 198u);
  EXPECT_EQ(b.unconfirmed(), 0u);
  const std::string log = pending(b.output, Channel::Log);
  EXPECT_NE(log.find(std::to_string(first) + "\n"), std::string::npos);
}

TEST(NotificationFile, NoNotificationsLeavesNoFileAndAnExistingFileIsKept) {
  NtfBench b(0);
  NotificationOutcome out;
  EXPECT_EQ(saveNotifications(b.link, b.output, b.folder.file("none.ntf"), b.identity, out), rc::Ok);
  EXPECT_TRUE(out.none);
  // The listing includes hidden names, so a leftover temporary file would fail this too.
  EXPECT_TRUE(b.folder.names().empty());

  NtfBench c(1);
  writeBytes(c.folder.file("old.ntf"), {7});
  EXPECT_EQ(saveNotifications(c.link, c.output, c.folder.file("old.ntf"), c.identity, out), rc::Ok);
  EXPECT_TRUE(out.exists);
  EXPECT_EQ(readBytes(c.folder.file("old.ntf")), Bytes{7});
  EXPECT_EQ(c.folder.names(), std::vector<std::string>{"old.ntf"});
}

// A file that does not fit the drive, or a broken record, is 303; what came before a broken
// record is confirmed, nothing after it.
TEST(NotificationFile, ComparisonStopsAtAForeignHeaderOrABrokenRecord) {
  struct Row {
    const char* name;
    std::function<void(Bytes&)> spoil;
    // How many records are confirmed before the comparison stops; the other notifications must
    // still be on the drive.
    std::size_t confirmed;
    std::size_t logged;  // the header field the log names (its offset), 0 for none
  };
  const Row rows[] = {
      {"another drive", [](Bytes& f) { f[342] = '7'; }, 0, 342},
      {"another register", [](Bytes& f) { f[322] = '9'; }, 0, 322},
      {"another title", [](Bytes& f) { f[0] = 'X'; }, 0, 0},
      {"short header", [](Bytes& f) { f.resize(374); }, 0, 0},
      {"second record of length 3",
       [](Bytes& f) {
         // The second record starts after the 375-byte header, four bytes and the first body: with
         // a body of 200 bytes, at 375 + 4 + 200 = 579.
         const std::size_t at = NotificationFileHeader::kSize + 4 + (f[375 + 2] | f[375 + 3] << 8);
         f[at + 2] = 3;
         // The high byte is cleared as well, or a body of 256 bytes or more would not end up with
         // length 3.
         f[at + 3] = 0;
       },
       1, 0},
      {"second record's marker",
       [](Bytes& f) { f[NotificationFileHeader::kSize + 4 + (f[375 + 2] | f[375 + 3] << 8)] = 200; }, 1, 0},
      {"file cut in the third record", [](Bytes& f) { f.resize(f.size() - 1); }, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new drive for each row, because the comparison deletes notifications from it.
    NtfBench b(3);
    NotificationOutcome out;
    const std::string path = b.folder.file("f.ntf");
    ASSERT_EQ(saveNotifications(b.link, b.output, path, b.identity, out), rc::Ok);
    Bytes file = readBytes(path);
    row.spoil(file);
    writeBytes(path, file);
    // Drops what saving logged, so the search below sees only the comparison's lines.
    b.output.clear(Channel::Log);
    EXPECT_EQ(compareAndDelete(b.link, b.output, path, b.identity, out), rc::FileFormat);
    EXPECT_EQ(out.confirmed, row.confirmed);
    EXPECT_EQ(b.unconfirmed(), 3 - row.confirmed);
    // Offset 0 means no check here, so the row that spoils the title at offset 0 is not searched
    // for in the log.
    if (row.logged) {
      // The file's own number, as the file has it.
      const auto* p = reinterpret_cast<const char*>(file.data() + row.logged);
      // The field may be full with no terminating zero, hence the bound: 16 bytes at 342, 20 at
      // 322. The register row gives "9000000001012345", the saved number with its first digit
      // changed.
      const std::string number(p, strnlen(p, row.logged == 342 ? 16 : 20));
      const std::string log = pending(b.output, Channel::Log);
      EXPECT_NE(log.find(": " + number + " !!"), std::string::npos) << log;
    }
  }
}

TEST(NotificationFile, ReadingPrintsTheHeaderAndShowsEachRecord) {
  NtfBench b(2);
  NotificationOutcome out;
  const std::string path = b.folder.file("r.ntf");
  ASSERT_EQ(saveNotifications(b.link, b.output, path, b.identity, out), rc::Ok);
  const Bytes file = readBytes(path);
  StringOut text;
  std::vector<Bytes> shown;
  std::string_view problem;
  const auto show = [&shown](const std::uint8_t* p, std::size_t n) {
    // Copies the record, so the comparisons below don't depend on the reader's buffer.
    shown.emplace_back(p, p + n);
    return rc::Ok;
  };
  ASSERT_EQ(readNotificationFile(text, file.data(), file.size(), show, problem), rc::Ok);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], b.sim.drive.state().notifications[0].bytes);
  EXPECT_EQ(shown[1], b.sim.drive.state().notifications[1].bytes);
  EXPECT_NE(text.text().find("Vostrelmark.exe "), std::string::npos);
  EXPECT_NE(text.text().find(b.identity.factory + "\n"), std::string::npos);
  // Cut anywhere, the file is refused at the cut, never read past its end.
  for (std::size_t n = 0; n < file.size(); ++n) {
    shown.clear();
    StringOut ignored;
    // The copy is exactly n bytes long, so a read beyond the cut would leave the vector instead of
    // landing in the rest of the file. Some cuts fall right after the header or after the first
    // record; what remains there is whole, yet it must still be refused.
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(readNotificationFile(ignored, cut.data(), cut.size(), show, problem), rc::FileFormat) << n;
  }
}

}  // namespace
}  // namespace fnstand::files_test

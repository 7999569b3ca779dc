// Files from outside: hand-made, cut at every length, with lengths that lie, and paths that are
// not files. Each gives 303 (or FileIo for what cannot be read) and the box text, never a read
// past the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/text_out.h"
#include "files/file_readers.h"
#include "files/files_support.h"
#include "files/output_file.h"

namespace fnstand::files_test {
namespace {

// One receipt-like document: type 3, its elements.
Bytes document(std::uint16_t type, const Bytes& elements) {
  // The length counts the elements only, not this four-byte header, and its two bytes hold at most
  // 65535.
  return cat({le(type, 2), le(elements.size(), 2), elements});
}

// Each offset is noted before its record is appended, so it counts from the start of the data
// area, not of the file: the first is 0, the second the size of the first record. With two records
// the data begins at byte 16, after the magic, the count and two offsets of four bytes.
Bytes crpt(const std::vector<Bytes>& records) {
  Bytes offsets, data;
  for (const Bytes& r : records) {
    offsets = cat({offsets, le(data.size(), 4)});
    data = cat({data, r});
  }
  return cat({text("CRPT"), le(records.size(), 4), offsets, data});
}

// The corruption tables below patch fixed byte positions in this record, so it must stay first in
// their files and keep an element right after its header.
const Bytes kRegistration =
    document(1, cat({tlv_text(1048, "OOO Romashka"), tlv(1018, text("7700000000  "))}));
const Bytes kReceipt = document(3, cat({tlv(1040, le(5, 4)), tlv(1059, tlv_text(1030, "Bread"))}));

TEST(TlvFileReader, CutAtEveryLengthOrWithALyingLengthIsRefused) {
  const Bytes file = cat({kRegistration, kReceipt});
  std::string_view problem;
  StringOut whole;
  // The intact file must trace first, so that the refusals below can only come from the cut or the
  // changed byte.
  ASSERT_EQ(traceTlvFile(whole, file.data(), file.size(), problem), rc::Ok);
  for (std::size_t n = 0; n < file.size(); ++n) {
    if (n == kRegistration.size()) continue;  // a whole record: a file of one document
    StringOut out;
    // Cleared on every round, or the text of the previous cut would satisfy the check that a
    // problem was reported.
    problem = {};
    EXPECT_EQ(traceTlvFile(out, file.data(), n, problem), rc::FileFormat) << n;
    EXPECT_FALSE(problem.empty()) << n;
  }
  struct Row {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // Positions within the first record: bytes 0-1 are its type, 2-3 its length, 4-5 the first
  // element's tag and 6-7 that element's length. Setting byte 1 to 0x10 turns type 1 into 0x1001,
  // which is 4097.
  for (const Row& row : {Row{"record longer than the file", 2, 0xFF}, Row{"record type above 100", 1, 0x10},
                         Row{"element longer than its record", 6, 0xF0}}) {
    Bytes bad = file;
    bad[row.at] = row.value;
    StringOut out;
    EXPECT_EQ(traceTlvFile(out, bad.data(), bad.size(), problem), rc::FileFormat) << row.name;
  }
}

TEST(CrptFileReader, CutAtEveryLengthOrWithCorruptOffsetsIsRefused) {
  const Bytes file = crpt({kRegistration, kReceipt});
  std::string_view problem;
  StringOut whole;
  ASSERT_EQ(traceCrptFile(whole, file.data(), file.size(), problem), rc::Ok);
  // No length is skipped here, unlike in the plain TLV file: the count in the header still
  // promises two records when the cut falls exactly between them.
  for (std::size_t n = 0; n < file.size(); ++n) {
    StringOut out;
    EXPECT_EQ(traceCrptFile(out, file.data(), n, problem), rc::FileFormat) << n;
  }
  struct Row {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    std::string_view problem;
  };
  // Bytes 4-7 are the count, 8-15 the two offsets, and the first record starts at 16. Byte 7 is
  // the count's top byte, making it 0x40000002; byte 15 is the top byte of the second offset; byte
  // 19 that of the first record's length. The last row changes byte 22, a length inside the
  // record, so the container still holds together and the problem text is the one for elements
  // instead.
  const Row rows[] = {
      {"magic", 0, 'X', fileBadFormatText()},
      {"count beyond the file", 7, 0x40, fileBadFormatText()},
      {"no records", 4, 0, fileBadFormatText()},
      {"offset beyond the file", 15, 0x7F, fileBadFormatText()},
      {"record length beyond the file", 8 + 8 + 3, 0x7F, fileBadFormatText()},
      {"record that does not trace", 8 + 8 + 4 + 2, 0x7F, tlvFormatText()},
  };
  for (const Row& row : rows) {
    Bytes bad = file;
    bad[row.at] = row.value;
    StringOut out;
    problem = {};
    EXPECT_EQ(traceCrptFile(out, bad.data(), bad.size(), problem), rc::FileFormat) << row.name;
    EXPECT_EQ(problem, row.problem) << row.name;
  }
}

TEST(MessageFileReader, ThirtyOneBytesOrFewerIsTheSizeError) {
  std::string_view problem;
  EXPECT_EQ(checkMessageFileSize(31, problem), rc::FileFormat);
  EXPECT_EQ(problem, fileSizeText());
  EXPECT_EQ(checkMessageFileSize(32, problem), rc::Ok);
}

TEST(InputFiles, WhatIsNotAReadableRegularFileIsRefused) {
  Folder folder;
  writeBytes(folder.file("plain"), {1, 2, 3});
  ASSERT_EQ(::mkdir(folder.file("dir").c_str(), 0755), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a loader that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
  std::string bytes, error;
  EXPECT_EQ(loadInputFile(folder.file("plain"), bytes, error), rc::Ok);
  EXPECT_EQ(bytes, std::string("\x01\x02\x03", 3));
  for (const char* name : {"dir", "fifo", "missing"}) {
    error.clear();
    EXPECT_EQ(loadInputFile(folder.file(name), bytes, error), rc::FileIo) << name;
    EXPECT_NE(error.find(folder.file(name)), std::string::npos) << error;
  }
  // Root can read a file whatever its mode, so the case would not fail as expected there.
  if (::geteuid() != 0) {
    writeBytes(folder.file("locked"), {1});
    ::chmod(folder.file("locked").c_str(), 0);
    EXPECT_EQ(loadInputFile(folder.file("locked"), bytes, error), rc::FileIo);
  }
}

}  // namespace
}  // namespace fnstand::files_test

namespace fnstand::files_test {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

// The writer under the exports: a 0600 temporary until the commit, the old file's mode kept,
// nothing left behind without a commit, and a new-only file never overwrites one made meanwhile.
TEST(OutputFiles, TemporaryUntilCommittedAndNeverOverAFileMadeMeanwhile) {
  Folder folder;
  const std::string path = folder.file("out.tlv");
  writeBytes(path, {9});
  ::chmod(path.c_str(), 0640);
  {
    OutputFile file;
    ASSERT_EQ(file.create(path, OutputFile::Replace::Allowed), rc::Ok);
    ASSERT_EQ(file.append("abc", 3), rc::Ok);
    // The old file and the temporary, which therefore lives in the same folder as its target.
    ASSERT_EQ(folder.names().size(), 2u);
    for (const std::string& name : folder.names()) {
      if (name != "out.tlv") {
        EXPECT_EQ(modeOf(folder.file(name)), 0600u) << name;
      }
    }
    EXPECT_EQ(readBytes(path), Bytes{9});  // the old file until the commit
    // Overwrites the first byte of what was appended, so "abc" is committed as "xbc".
    ASSERT_EQ(file.writeAt(0, "x", 1), rc::Ok);
    ASSERT_EQ(file.commit(), rc::Ok);
  }
  EXPECT_EQ(readBytes(path), (Bytes{'x', 'b', 'c'}));
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.tlv"});

  {
    // The scope ends without a commit, so the destructor has to remove the temporary.
    OutputFile dropped;
    ASSERT_EQ(dropped.create(folder.file("dropped.ntf"), OutputFile::Replace::Never), rc::Ok);
    ASSERT_EQ(dropped.append("abc", 3), rc::Ok);
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.tlv"});

  std::string error;
  OutputFile never;
  EXPECT_EQ(never.create(path, OutputFile::Replace::Never, &error), rc::FileIo);
  EXPECT_NE(error.find(path), std::string::npos);
  const std::string late = folder.file("late.ntf");
  // The name is still free at this point, so create succeeds; the clash can only be noticed by the
  // commit.
  ASSERT_EQ(never.create(late, OutputFile::Replace::Never), rc::Ok);
  ASSERT_EQ(never.append("new", 3), rc::Ok);
  writeBytes(late, {1});  // another program was quicker
  EXPECT_EQ(never.commit(&error), rc::FileIo);
  EXPECT_EQ(readBytes(late), Bytes{1});
  // The writer is still in scope, so the failed commit itself must have removed the temporary, not
  // the destructor.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"late.ntf", "out.tlv"}));

  ASSERT_EQ(::mkdir(folder.file("dir").c_str(), 0755), 0);
  OutputFile intoDir;
  // Permission to replace covers files only: a directory as the target, like a missing parent
  // folder, is refused at create, before any data is written.
  EXPECT_EQ(intoDir.create(folder.file("dir"), OutputFile::Replace::Allowed, &error), rc::FileIo);
  EXPECT_EQ(intoDir.create(folder.file("none/x.tlv"), OutputFile::Replace::Allowed, &error), rc::FileIo);
}

}  // namespace
}  // namespace fnstand::files_test

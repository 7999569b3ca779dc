// The .tlv and .crpt exports against the in-process virtual drive: the files hold, byte for byte,
// what an independent client reads with 45h/46h and 44h/47h; they read back to the same trace;
// missing documents, drive failures and the worker's stop leave the folder as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text_out.h"
#include "files/document_export.h"
#include "files/file_readers.h"
#include "files/files_support.h"
#include "files/output_file.h"
#include "tlv/crc.h"
#include "tlv/trace.h"

namespace fnstand::files_test {
namespace {

// Checks the two document exports at the level of functions: each test builds a drive in a Bench,
// exports into the bench's folder and compares the file with what Bench reads back by itself. The
// expected bytes and traces come from those separate reads, not from the exporter, so an error
// shared by the export and the readers still shows up. Trouble is injected in two ways: forced
// statuses through the fault configuration, and TamperLink, which rewrites answers while keeping
// their framing valid. Outcomes have to be read from both the result code and ExportOutcome,
// because refused ranges and missing documents still return Ok.
std::uint32_t u32(const Bytes& b, std::size_t at) {
  // Low byte first: 04 00 00 00 reads as 4. The fourth byte is widened to unsigned before its
  // shift, as an int shifted by 24 could reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// Traces one document at a time, so a test can join the results and compare them with the trace of
// a whole file.
std::string traceOf(const Bytes& document) {
  StringOut out;
  EXPECT_EQ(trace_document(out, document.data(), static_cast<std::uint32_t>(document.size())), rc::Ok);
  return out.text();
}

// A single forced status for the given occurrence of a command. Occurrences count from 1; the
// tests pass 0 where each request is to get the status.
sim::FaultConfig forced(std::uint8_t command, std::uint8_t status, std::uint32_t occurrence) {
  sim::FaultConfig f;
  f.forced.push_back({command, status, occurrence, {}});
  return f;
}

TEST(TlvFile, RangeHoldsTheDrivesDocumentsAndTracesAsThem) {
  Bench b;
  for (int i = 0; i < 4; ++i) b.receipt(i);
  b.sim.close_shift(when(2026, 3, 1, 20, 0));
  const std::uint32_t last = b.lastDocument();
  ExportOutcome out;
  const std::string path = b.folder.file("range.tlv");
  ASSERT_EQ(exportTlvFile(b.link, b.output, path, 1, last, out), rc::Ok) << pending(b.output, Channel::Log);
  // The count covers documents of each type in the range, the shift's closing among them, unlike
  // the archive, which keeps receipts only.
  EXPECT_EQ(out.records, last);
  EXPECT_EQ(out.lastMissing, 0u);

  // The file has no header or separators of its own: the expected bytes are simply the documents
  // joined in number order.
  Bytes expected;
  std::string trace;
  for (std::uint32_t d = 1; d <= last; ++d) {
    const Bytes doc = b.document(d);
    ASSERT_FALSE(doc.empty()) << d;
    expected.insert(expected.end(), doc.begin(), doc.end());
    trace += traceOf(doc);
  }
  const Bytes file = readBytes(path);
  EXPECT_EQ(file, expected);
  StringOut read;
  std::string_view problem;
  EXPECT_EQ(traceTlvFile(read, file.data(), file.size(), problem), rc::Ok);
  EXPECT_EQ(read.text(), trace);
  // Nothing beside the file: the temporary took its name.
  EXPECT_EQ(b.folder.names(), std::vector<std::string>{"range.tlv"});
  EXPECT_NE(pending(b.output, Channel::Log).find(path), std::string::npos);
}

TEST(TlvFile, MissingDocumentsAreNamedAndLeaveNoRecord) {
  struct Row {
    const char* name;
    std::uint32_t missingOccurrence;  // of 45h in the export: document 2 + occurrence - 1
    std::uint32_t lastMissing;
    bool lastWasMissing;
  };
  // The export starts at document 2, so occurrence 2 is document 2 + 2 - 1 = 3, and occurrence 4
  // is document 5, the range's last. Either way three of the four documents remain.
  for (const Row& row : {Row{"in the middle", 2, 3, false}, Row{"the last", 4, 5, true}}) {
    SCOPED_TRACE(row.name);
    Bench b(forced(0x45, 0x08, row.missingOccurrence));
    for (int i = 0; i < 3; ++i) b.receipt(i);
    ExportOutcome out;
    const std::string path = b.folder.file("gap.tlv");
    // A gap does not fail the export: the result is Ok, and the caller learns of the missing
    // document only from the outcome's fields.
    ASSERT_EQ(exportTlvFile(b.link, b.output, path, 2, 5, out), rc::Ok);
    EXPECT_EQ(out.lastMissing, row.lastMissing);
    EXPECT_EQ(out.lastWasMissing, row.lastWasMissing);
    EXPECT_EQ(out.records, 3u);
    Bytes expected;
    for (std::uint32_t d = 2; d <= 5; ++d) {
      // Nothing stands in for the missing document; its neighbours follow each other directly in
      // the file.
      if (d == row.lastMissing) continue;
      const Bytes doc = b.document(d);
      expected.insert(expected.end(), doc.begin(), doc.end());
    }
    EXPECT_EQ(readBytes(path), expected);
  }
}

TEST(TlvFile, RangeOutsideTheDriveIsRefusedBeforeAnyFile) {
  // Three kinds of bad range: an end past the last document, the ends reversed, and both ends past
  // the last document.
  for (auto [first, last] : {std::pair{1u, 9u}, std::pair{3u, 2u}, std::pair{9u, 9u}}) {
    Bench b;
    ExportOutcome out;
    // The refusal comes back as rc::Ok with out.refused set, so a caller that looks only at the
    // code would take it for a written file.
    EXPECT_EQ(exportTlvFile(b.link, b.output, b.folder.file("x.tlv"), first, last, out), rc::Ok);
    EXPECT_TRUE(out.refused) << first << "-" << last;
    EXPECT_TRUE(b.folder.names().empty());
  }
}

// A failure in the middle, or the worker's stop, ends the export with the old file untouched
// and nothing left beside it.
TEST(Exports, FailureOrStopKeepsTheOldFileAndLeavesNoTemporary) {
  struct Row {
    const char* name;
    sim::FaultConfig faults;
    bool stop;
    ResultCode expected;
  };
  const Row rows[] = {
      {"drive refuses an element", forced(0x46, 0x02, 5), false, rc::DriveError},
      {"stopped", {}, true, kExportStopped},
  };
  for (const Row& row : rows) {
    for (bool crpt : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (crpt ? " .crpt" : " .tlv"));
      Bench b(row.faults);
      for (int i = 0; i < 3; ++i) b.receipt(i);
      // The flag is already up before the export begins, so the stopped row does not depend on
      // timing between threads.
      std::atomic<bool> stop{row.stop};
      const ExportJob job{{}, &stop};
      ExportOutcome out;
      // The archive's name is built by the export from the factory number and the range. The old
      // file must have exactly that name, or the check that it stays untouched would prove
      // nothing.
      const std::string name =
          crpt ? "Arc_" + b.sim.drive.state().identity.factory_number + "_1_5.crpt" : "old.tlv";
      writeBytes(b.folder.file(name), {1, 2, 3});
      const ResultCode r = crpt ? exportCrptFile(b.link, b.output, b.folder.path(), 1, 5, false, out, job)
                                : exportTlvFile(b.link, b.output, b.folder.file(name), 1, 5, out, job);
      EXPECT_EQ(r, row.expected);
      // One name in the folder means both that the old file is still there and that no temporary
      // was left beside it.
      EXPECT_EQ(b.folder.names(), std::vector<std::string>{name});
      EXPECT_EQ(readBytes(b.folder.file(name)), (Bytes{1, 2, 3}));
      // The drive mutex is free again: the exchange thread can go on.
      EXPECT_TRUE(b.link.mutex().try_lock());
      b.link.mutex().unlock();
    }
  }
}

// From the first command to the last the export holds the drive: another thread (the exchange
// thread) cannot take it between two documents.
TEST(Exports, HoldTheDriveFromFirstCommandToLast) {
  for (bool crpt : {false, true}) {
    Bench b;
    for (int i = 0; i < 3; ++i) b.receipt(i);
    int tries = 0, taken = 0;
    ExportJob job;
    // Progress is called while the export is running, which makes it the place to try the drive's
    // mutex from outside.
    job.progress = [&](int) {
      ++tries;
      // The attempt needs a thread of its own: the exporting thread already owns the mutex, so its
      // own try_lock would say nothing about what others can do.
      std::thread other([&] {
        if (b.link.mutex().try_lock()) {
          ++taken;
          b.link.mutex().unlock();
        }
      });
      // Joining inside the callback orders the write to taken before the later reads, so a plain
      // int is enough, and the thread ends before the next document.
      other.join();
    };
    ExportOutcome out;
    const ResultCode r = crpt ? exportCrptFile(b.link, b.output, b.folder.path(), 1, 5, false, out, job)
                              : exportTlvFile(b.link, b.output, b.folder.file("x.tlv"), 1, 5, out, job);
    EXPECT_EQ(r, rc::Ok);
    // One call for each document of 1-5, in both formats. It also shows that the attempts were
    // made, without which taken == 0 would mean nothing.
    EXPECT_EQ(tries, 5);
    EXPECT_EQ(taken, 0);
  }
}

// A view of a .crpt file: four bytes of magic, the record count at 4, a table of 32-bit offsets
// from 8, then the records. Nothing here checks bounds, so an index must be below count() and the
// file must be complete.
struct Archive {
  Bytes bytes;
  std::uint32_t count() const { return u32(bytes, 4); }
  std::uint32_t offset(std::uint32_t i) const { return u32(bytes, 8 + 4 * i); }
  // Returns the record with its four-byte head, two bytes of type and two of length, so that it
  // can be compared directly with a whole document.
  Bytes record(std::uint32_t i) const {
    // Offsets count from the end of the table, not from the start of the file. With 4 records the
    // data begin at 8 + 4 * 4 = 24, which is where offset 0 points.
    const std::size_t at = 8 + 4 * count() + offset(i);
    const std::size_t length = bytes[at + 2] | bytes[at + 3] << 8;
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
  }
};

TEST(CrptFile, RegistrationThenTheReceiptsOfTheRange) {
  Bench b;
  // Ten receipts between shift reports, with a second shift opened after them, so the range holds
  // documents the archive has to leave out.
  for (int i = 0; i < 10; ++i) b.receipt(i);
  b.sim.close_shift(when(2026, 3, 1, 20, 0));
  b.sim.open_shift(when(2026, 3, 1, 21, 0));
  const std::uint32_t last = b.lastDocument();
  const std::string factory = b.sim.drive.state().identity.factory_number;
  const Bytes registration = b.registrationData(1);

  for (bool markedOnly : {true, false}) {
    SCOPED_TRACE(markedOnly ? "only marked" : "all");
    ExportOutcome out;
    ASSERT_EQ(exportCrptFile(b.link, b.output, b.folder.path(), 1, last, markedOnly, out), rc::Ok)
        << pending(b.output, Channel::Log);
    EXPECT_EQ(out.path, b.folder.file("Arc_" + factory + "_1_" + std::to_string(last) + ".crpt"));
    Archive a{readBytes(out.path)};
    ASSERT_GE(a.bytes.size(), 8u);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.begin() + 4), "CRPT");
    // The receipts only: the registration, the shift reports are not among the records.
    ASSERT_EQ(a.count(), markedOnly ? 1u : 11u);
    EXPECT_EQ(a.offset(0), 0u);
    // The registration is always record 0, and its head is made here by hand: type 1, then the
    // length of the registration data, both in two bytes.
    EXPECT_EQ(a.record(0), cat({le(1, 2), le(registration.size(), 2), registration}));
    std::string expectedTrace = traceOf(a.record(0));
    std::uint32_t i = 1;
    // With markedOnly the loop does not run at all and i stays 1, which the check after it then
    // compares with an archive of the registration alone.
    for (std::uint32_t d = 1; d <= last && !markedOnly; ++d) {
      if (b.typeOf(d) != 3) continue;
      ASSERT_LT(i, a.count());
      // Each record starts where the one before it ends, so the data area has no gaps or overlaps.
      EXPECT_EQ(a.offset(i), a.offset(i - 1) + a.record(i - 1).size());
      EXPECT_EQ(a.record(i), b.document(d)) << d;
      expectedTrace += traceOf(b.document(d));
      ++i;
    }
    EXPECT_EQ(i, a.count());
    // The data area ends with the last record.
    EXPECT_EQ(a.bytes.size(), 8 + 4 * a.count() + a.offset(a.count() - 1) + a.record(a.count() - 1).size());
    StringOut read;
    std::string_view problem;
    EXPECT_EQ(traceCrptFile(read, a.bytes.data(), a.bytes.size(), problem), rc::Ok);
    EXPECT_EQ(read.text(), expectedTrace);
  }
  // Both passes build the same name, so the second archive replaced the first instead of adding a
  // file.
  EXPECT_EQ(b.folder.names().size(), 1u);
}

TEST(CrptFile, OnlyMarkedKeepsTheReceiptsWithAProductCode) {
  Bench b({}, 3);
  b.receipt(0);
  b.codedReceipt(1);
  b.receipt(2);
  b.codedReceipt(3);
  const std::uint32_t last = b.lastDocument();
  std::vector<std::uint32_t> coded;
  for (std::uint32_t d = 1; d <= last; ++d) {
    const Bytes doc = b.document(d);
    if (b.typeOf(d) != 3) continue;
    // The four-byte head is skipped to reach the elements. A receipt counts as coded when an
    // element 1059 holds an element 1162 directly inside it.
    for (const Found& e : top_level(Bytes(doc.begin() + 4, doc.end())))
      if (e.tag == 1059 && find_tag(top_level(e.value), 1162)) coded.push_back(d);
  }
  // Makes sure the scan found both coded receipts, and each once, before coded[0] and coded[1] are
  // used below.
  ASSERT_EQ(coded.size(), 2u);
  ExportOutcome out;
  ASSERT_EQ(exportCrptFile(b.link, b.output, b.folder.path(), 1, last, true, out), rc::Ok)
      << pending(b.output, Channel::Log);
  Archive a{readBytes(out.path)};
  // The registration and the two coded receipts; the plain ones made before and between them are
  // dropped.
  ASSERT_EQ(a.count(), 3u);
  EXPECT_EQ(a.record(1), b.document(coded[0]));
  EXPECT_EQ(a.record(2), b.document(coded[1]));
}

TEST(CrptFile, MissingDocumentsWarnAndAMissingLastLeavesNoArchive) {
  {
    // Documents 1-3 are gone from the drive: the rest is written, the warning names 1 and 3.
    sim::FaultConfig f;
    for (std::uint32_t n = 1; n <= 3; ++n) f.forced.push_back({0x45, 0x08, n, {}});
    Bench b(f);
    for (int i = 0; i < 3; ++i) b.receipt(i);
    ExportOutcome out;
    ASSERT_EQ(exportCrptFile(b.link, b.output, b.folder.path(), 1, 5, false, out), rc::Ok);
    EXPECT_EQ(out.lastMissing, 3u);
    EXPECT_FALSE(out.lastWasMissing);
    Archive a{readBytes(out.path)};
    // The registration plus documents 4 and 5. Document 1 was refused to 45h, yet the registration
    // record is present, because its data do not come from that request.
    EXPECT_EQ(a.count(), 3u);
  }
  {
    // Occurrence 0 makes each 45h fail, so the range's last document is missing too. The result is
    // still Ok, and the empty path is what says that no archive exists.
    Bench b(forced(0x45, 0x08, 0));
    b.receipt(0);
    ExportOutcome out;
    ASSERT_EQ(exportCrptFile(b.link, b.output, b.folder.path(), 1, 3, false, out), rc::Ok);
    EXPECT_TRUE(out.lastWasMissing);
    EXPECT_TRUE(out.path.empty());
    EXPECT_TRUE(b.folder.names().empty());
  }
}

// The drive's answers through a hook that may change them: a drive whose documents do not
// hold what their roots announce, or whose registration data never end.
class TamperLink final : public FnLink {
 public:
  // Gets the command and the answer's status and data, and may change both.
  using Tamper = std::function<void(std::uint8_t command, std::uint8_t& status, Bytes& data)>;
  TamperLink(sim::VirtualDrive& drive, Clock& clock, Tamper tamper)
      : inner_(drive, clock), tamper_(std::move(tamper)) {}
  ResultCode open() override { return inner_.open(); }
  // Collects the request piece by piece while passing it on. After the last piece it takes the
  // drive's whole answer, lets tamper_ change it and frames it anew in answer_, from which read()
  // then serves the client.
  ResultCode write(const std::uint8_t* bytes, std::size_t count, bool last) override {
    request_.insert(request_.end(), bytes, bytes + count);
    const ResultCode r = inner_.write(bytes, count, last);
    if (!last || r != rc::Ok) return r;
    // The command follows the start byte and two bytes of length. A request too short to have one
    // is passed to tamper_ as command 0.
    const std::uint8_t command = request_.size() > 3 ? request_[3] : 0;
    request_.clear();
    std::uint8_t head[3];
    // A missing answer is not reported by the write: answer_ gets nothing new, and the client
    // meets the failure when it reads.
    if (inner_.read(head, 3, true) != rc::Ok) return rc::Ok;
    // The announced length covers the status and the data; the two bytes added are the checksum. A
    // head of 04 05 00 leaves 7 bytes: status, four of data, two of checksum.
    Bytes rest(static_cast<std::size_t>(head[1] | head[2] << 8) + 2);
    if (inner_.read(rest.data(), rest.size(), false) != rc::Ok) return rc::Ok;
    std::uint8_t status = rest[0];
    Bytes data(rest.begin() + 1, rest.end() - 2);
    tamper_(command, status, data);
    // Length and checksum are made again from the changed answer, so the client accepts the frame
    // and the fault lies only in its contents. The checksum leaves out the first byte.
    Bytes frame = cat({{0x04}, le(data.size() + 1, 2), {status}, data});
    const std::uint16_t crc = crc16(frame.data() + 1, frame.size() - 1);
    answer_ = cat({frame, le(crc, 2)});
    return rc::Ok;
  }
  ResultCode read(std::uint8_t* bytes, std::size_t count, bool) override {
    // All or nothing: a read for more than is left takes no bytes and fails as a link would.
    if (answer_.size() < count) return rc::LinkFailed;
    std::copy(answer_.begin(), answer_.begin() + static_cast<std::ptrdiff_t>(count), bytes);
    answer_.erase(answer_.begin(), answer_.begin() + static_cast<std::ptrdiff_t>(count));
    return rc::Ok;
  }
  void discardInput() override { answer_.clear(); }
  void close() override { inner_.close(); }
  void setTimeout(std::uint32_t ms) override { inner_.setTimeout(ms); }

 private:
  sim::SimLink inner_;
  Tamper tamper_;
  Bytes request_;
  Bytes answer_;
};

// The drive's data must be what it announced: a record that would not read back as its
// document, or registration data without end, stop the export with 301 and leave no file.
TEST(Exports, DataBeyondWhatTheDriveAnnouncedStopWithMismatch) {
  struct Row {
    const char* name;
    TamperLink::Tamper tamper;
  };
  const auto rootLength = [](int change) {
    return [change](std::uint8_t command, std::uint8_t& status, Bytes& data) {
      // Only a successful root answer is changed: two bytes of type and two of length. The
      // elements sent afterwards stay as they were, so they no longer agree with the root.
      if (command != 0x45 || status != 0 || data.size() != 4) return;
      const int length = (data[2] | data[3] << 8) + change;
      // The length goes back low byte first, with the borrow carried: 0x0100 less 1 is stored as
      // FF 00.
      data[2] = static_cast<std::uint8_t>(length);
      data[3] = static_cast<std::uint8_t>(length >> 8);
    };
  };
  const Row rows[] = {
      {"elements past the root's length", rootLength(-1)},
      {"elements short of the root's length", rootLength(+1)},
      {"registration data without end",
       [](std::uint8_t command, std::uint8_t& status, Bytes& data) {
         // Status 08h is how 47h says there is no more. Turning it into one more element of 300
         // characters takes the end away, so the export has to stop by a limit of its own.
         if (command != 0x47 || status != 0x08) return;
         status = 0;
         data = tlv_text(1084, std::string(300, 'x'));
       }},
  };
  for (const Row& row : rows) {
    for (bool crpt : {false, true}) {
      // A .tlv file has no registration record, so this row concerns the archive only.
      if (!crpt && std::string(row.name).find("registration") != std::string::npos) continue;
      SCOPED_TRACE(std::string(row.name) + (crpt ? " .crpt" : " .tlv"));
      Bench b;
      b.receipt(0);
      // The link is replaced after the receipt is made, so tampering touches the export alone. The
      // new link has to be opened before use.
      b.link.setLink(std::make_unique<TamperLink>(b.sim.drive, b.clock, row.tamper));
      ASSERT_EQ(b.link.open(), rc::Ok);
      ExportOutcome out;
      const ResultCode r = crpt ? exportCrptFile(b.link, b.output, b.folder.path(), 1, 3, false, out)
                                : exportTlvFile(b.link, b.output, b.folder.file("x.tlv"), 1, 3, out);
      EXPECT_EQ(r, rc::Mismatch) << pending(b.output, Channel::Log);
      EXPECT_TRUE(b.folder.names().empty());
    }
  }
}

TEST(FileNames, DriveTextKeepsLettersAndDigitsAndPathsJoinByTheirRules) {
  // Dots, slashes, the space and the star are dropped, so text from the drive cannot lead a file
  // name out of the chosen folder.
  EXPECT_EQ(fileNamePart("../../x/9.99 00*"), "x99900");
  EXPECT_EQ(fileNamePart("\xc0\xc1"), "");
  EXPECT_EQ(joinPath("/a/b", "Arc_1_1_2.crpt"), "/a/b/Arc_1_1_2.crpt");
  EXPECT_EQ(joinPath("/a/b/", "f"), "/a/b/f");
  // An empty folder adds no slash, which would have turned the name into a path from the root.
  EXPECT_EQ(joinPath("", "f"), "f");
  EXPECT_EQ(withExtension("/a/b.c/name.txt", ".ntf"), "/a/b.c/name.ntf");
  // Only a dot in the last component starts an extension; the one in the folder b.c is left alone.
  EXPECT_EQ(withExtension("/a/b.c/name", ".tlv"), "/a/b.c/name.tlv");
}

}  // namespace
}  // namespace fnstand::files_test

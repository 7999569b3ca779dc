// The state store: a snapshot and a journal of changes. Whatever was committed loads back
// exactly; a record cut short by a crash is dropped and nothing before it is lost; what one
// command costs to keep does not depend on how many documents the archive holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ofd_support.h"
#include "sim/drive_fill.h"
#include "sim/state_file.h"
#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// A drive whose changes go through a store over memory, as fnsim's go through one over files.
struct Journaled {
  Journaled() {
    std::string error;
    EXPECT_TRUE(store.create(d.drive.state(), error)) << error;
  }
  // Every command commits, as the front does before the answer leaves.
  Bytes ok(std::uint8_t cmd, const Bytes& data = {}) {
    const Bytes a = d.ok(cmd, data);
    commit();
    return a;
  }
  void commit() {
    if (!d.drive.take_changed()) return;
    std::string error;
    EXPECT_TRUE(store.commit(d.drive.state(), d.drive.touched(), error)) << error;
  }
  // The state a restarted drive would find in `m`.
  static DriveState loaded(StateMedium& m, LoadResult expect = LoadResult::Loaded) {
    StateStore s(m);
    DriveState state;
    std::string error;
    EXPECT_EQ(s.load(state, error), expect) << error;
    return state;
  }
  void register_and_open() {
    ok(0xA2, {0, 4});
    ok(0x07, SimDrive::registration_tlv());
    ok(0xA3, cat({when(2026, 3, 1, 9, 0),
                  padded("7700000000", 12),
                  padded("0000000001012345", 20),
                  {0x01, 0x00, 0x10},
                  padded("7704211201", 12)}));
    ok(0x11, when(2026, 3, 1, 10, 0));
    ok(0x07, tlv_text(1021, "Ivanov"));
    ok(0x12);
  }
  void receipt(const Bytes& dt, std::uint64_t total) {
    ok(0x15, dt);
    ok(0x07, cat({SimDrive::item("Bread", total, total), SimDrive::payments(total, 0)}));
    ok(0x16, SimDrive::close_data(dt, 1, total));
  }

  SimDrive d;
  MemoryMedium medium;
  StateStore store{medium};
};

Bytes image(const DriveState& s) {
  return encode_state(s);
}

TEST(StateJournal, EveryKindOfChangeLoadsBack) {
  Journaled j;
  j.register_and_open();
  j.receipt(when(2026, 3, 1, 10, 5), 1234);
  // The OFD confirms a document filed earlier: it changes in place, not at the end.
  Ofd ofd{j.d};
  const Bytes m = ofd.read_message();
  j.commit();
  j.ok(0x26, Ofd::receipt(m, Ofd::fields_for(j.d, 1)));
  EXPECT_TRUE(j.d.drive.state().documents[0].confirmed);
  // A refusal is recorded in the error history; a receipt is left open with data in it.
  EXPECT_NE(j.d.run(0x11, when(2026, 3, 1, 11, 0)).status, 0);
  j.commit();
  j.ok(0x15, when(2026, 3, 1, 11, 0));
  j.ok(0x07, SimDrive::item("Cheese", 999, 999));
  EXPECT_EQ(j.store.compactions(), 0u);
  EXPECT_GT(j.store.journal_bytes(), 32u);
  EXPECT_TRUE(image(Journaled::loaded(j.medium)) == image(j.d.drive.state()));

  // A factory reset drops the archive: the store starts over from a new snapshot.
  j.ok(0x60, {0});
  EXPECT_EQ(j.store.compactions(), 1u);
  EXPECT_TRUE(image(Journaled::loaded(j.medium)) == image(j.d.drive.state()));
  j.register_and_open();
  EXPECT_TRUE(image(Journaled::loaded(j.medium)) == image(j.d.drive.state()));
}

TEST(StateJournal, ACommandCostsTheSameOnALargeArchive) {
  // The same shift on a drive of 20 documents and on one of 5000: the journal grows by the
  // same bytes (give or take the width of the growing sums), not by the archive.
  auto shift_bytes = [](std::uint32_t documents) {
    Journaled j;
    std::int64_t clock = kNow;
    const FillResult r = fill_archive(j.d.drive, clock, kNow, documents);
    EXPECT_TRUE(r.ok) << r.error;
    std::string error;
    EXPECT_TRUE(j.store.compact(j.d.drive.state(), error)) << error;
    j.d.drive.take_changed();
    const std::uint64_t before = j.store.journal_bytes();
    j.ok(0x11, when(2026, 3, 2, 10, 0));
    j.ok(0x07, tlv_text(1021, "Ivanov"));
    j.ok(0x12);
    j.ok(0x15, when(2026, 3, 2, 10, 5));
    Bytes items;
    for (int i = 0; i < 10; ++i) items = cat({items, SimDrive::item("Bread", 100, 100)});
    j.ok(0x07, cat({items, SimDrive::payments(1000, 0)}));
    j.ok(0x16, SimDrive::close_data(when(2026, 3, 2, 10, 5), 1, 1000));
    j.ok(0x13, when(2026, 3, 2, 20, 0));
    j.ok(0x07, tlv_text(1021, "Ivanov"));
    j.ok(0x14);
    EXPECT_TRUE(image(Journaled::loaded(j.medium)) == image(j.d.drive.state()));
    return j.store.journal_bytes() - before;
  };
  const std::uint64_t small = shift_bytes(20), large = shift_bytes(5000);
  EXPECT_GT(small, 0u);
  EXPECT_LE(large, small + 64) << "small archive " << small << " bytes, large " << large;
}

TEST(StateJournal, ARecordCutShortIsDroppedAndNothingBeforeIt) {
  Journaled j;
  j.register_and_open();
  const Bytes before = image(j.d.drive.state());
  const std::size_t start = j.medium.journal.size();
  j.receipt(when(2026, 3, 1, 10, 5), 1234);  // three records; the last files the receipt
  const Bytes after = image(j.d.drive.state());
  const Bytes whole = j.medium.journal;
  ASSERT_GT(whole.size(), start);

  // A crash at every byte of the receipt's records: the state is the one after the last
  // record that is whole, and the cut bytes are gone from the journal.
  std::size_t whole_records = 0;
  for (std::size_t cut = start; cut < whole.size(); ++cut) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut));
    MemoryMedium m = j.medium;
    m.journal.resize(cut);
    StateStore store(m);
    DriveState s;
    std::string error;
    ASSERT_EQ(store.load(s, error), LoadResult::Loaded) << error;
    EXPECT_EQ(m.journal.size() + store.dropped_bytes(), cut);
    if (store.dropped_bytes() == 0) ++whole_records;
    if (cut == start) {
      EXPECT_TRUE(image(s) == before);
    }
    EXPECT_LT(s.documents.size(), j.d.drive.state().documents.size());
    // The restarted drive goes on: its next change follows the whole records.
    SimDrive again(std::move(s));
    again.ok(0x30);
  }
  EXPECT_EQ(whole_records, 3u);  // the cuts that fall between records
  EXPECT_TRUE(image(Journaled::loaded(j.medium)) == after);

  // A last record whose bytes are all there but wrong was not written whole either.
  MemoryMedium torn = j.medium;
  torn.journal[torn.journal.size() - 6] ^= 0x40;
  EXPECT_EQ(Journaled::loaded(torn).documents.size(), j.d.drive.state().documents.size() - 1);
}

TEST(StateJournal, DamageIsRefused) {
  Journaled j;
  j.register_and_open();
  j.receipt(when(2026, 3, 1, 10, 5), 1234);
  struct Row {
    const char* name;
    std::function<void(MemoryMedium&)> spoil;
    const char* reason;
  } rows[] = {
      {"a record in the middle", [](MemoryMedium& m) { m.journal[44] ^= 0x01; }, "is damaged"},
      // A length that claims more than the journal holds would read as a record cut short and
      // drop every change after it: the length's complement tells damage from a crash.
      {"the length of a record in the middle", [](MemoryMedium& m) { m.journal[34] ^= 0x40; },
       "damaged length"},
      {"foreign journal", [](MemoryMedium& m) { m.journal[3] = 'X'; }, "not a virtual drive journal"},
      {"shorter than its header", [](MemoryMedium& m) { m.journal.resize(20); },
       "not a virtual drive journal"},
      {"newer journal version", [](MemoryMedium& m) { m.journal[16] = 7; }, "version 7"},
      {"snapshot damaged", [](MemoryMedium& m) { m.snapshot[m.snapshot.size() / 2] ^= 0x01; }, "checksum"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    MemoryMedium m = j.medium;
    r.spoil(m);
    const MemoryMedium kept = m;
    StateStore store(m);
    DriveState s;
    s.phase = 0x42;
    std::string error;
    EXPECT_EQ(store.load(s, error), LoadResult::Damaged);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_EQ(s.phase, 0x42);
    EXPECT_TRUE(m.journal == kept.journal && m.snapshot == kept.snapshot);  // left as it was
  }
}

// Fails the replacement of one part once, as a crash between the two steps of a compaction.
class FailingMedium : public MemoryMedium {
 public:
  bool fail_journal_replace = false;
  bool replace(StatePart part, std::span<const std::uint8_t> bytes, std::string& error) override {
    if (part == StatePart::Journal && fail_journal_replace) {
      fail_journal_replace = false;
      error = "crash";
      return false;
    }
    return MemoryMedium::replace(part, bytes, error);
  }
};

TEST(StateJournal, CompactionKeepsEverythingEvenWhenCutShort) {
  Journaled j;
  j.store.set_compaction_floor(0);  // compact as soon as the journal outgrows the snapshot
  j.register_and_open();
  for (int i = 0; i < 40; ++i) j.receipt(when(2026, 3, 1, 10, 5 + i), 100 + i);
  EXPECT_GT(j.store.compactions(), 0u);
  EXPECT_LE(j.store.journal_bytes(), std::max(j.store.snapshot_bytes(), std::uint64_t{32}) + 4096);
  EXPECT_TRUE(image(Journaled::loaded(j.medium)) == image(j.d.drive.state()));

  // The new snapshot is in place, the journal of the old one still beside it: it is stale, and
  // replaying it over the new snapshot would apply its changes twice.
  FailingMedium m;
  StateStore store(m);
  std::string error;
  ASSERT_TRUE(store.create(j.d.drive.state(), error));
  SimDrive d(j.d.drive.state());
  d.receipt(when(2026, 3, 1, 11, 0), 5);
  ASSERT_TRUE(store.commit(d.drive.state(), d.drive.touched(), error)) << error;
  m.fail_journal_replace = true;
  d.receipt(when(2026, 3, 1, 11, 1), 6);
  EXPECT_FALSE(store.compact(d.drive.state(), error));
  EXPECT_TRUE(image(Journaled::loaded(m)) == image(d.drive.state()));
}

class StateStoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fnsim_store_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "drive.state").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(StateStoreFiles, AStateFileOfAnEarlierFnsimLoadsAndGoesOn) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  std::string error;
  ASSERT_TRUE(save_state_file(path_, d.drive.state(), error)) << error;  // no journal beside it
  {
    auto medium = file_medium(path_);
    StateStore store(*medium);
    DriveState s;
    ASSERT_EQ(store.load(s, error), LoadResult::Loaded) << error;
    EXPECT_TRUE(image(s) == image(d.drive.state()));
    d.receipt(when(2026, 3, 1, 10, 5), 777);
    ASSERT_TRUE(store.commit(d.drive.state(), d.drive.touched(), error)) << error;
  }
  EXPECT_TRUE(std::filesystem::exists(path_ + ".journal"));
  EXPECT_EQ(std::filesystem::status(path_ + ".journal").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto medium = file_medium(path_);
  StateStore store(*medium);
  DriveState s;
  ASSERT_EQ(store.load(s, error), LoadResult::Loaded) << error;
  EXPECT_TRUE(image(s) == image(d.drive.state()));

  // A state file made read-only is a frozen drive: its changes are refused, nothing written.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read);
  const auto journal_size = std::filesystem::file_size(path_ + ".journal");
  d.receipt(when(2026, 3, 1, 10, 6), 778);
  EXPECT_FALSE(store.commit(d.drive.state(), d.drive.touched(), error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_EQ(std::filesystem::file_size(path_ + ".journal"), journal_size);
}

TEST(SimFill, ArchiveOfEveryKindReadsBackAndAgreesWithTheCounters) {
  SimDrive d;
  std::int64_t clock = kNow;
  const FillResult r = fill_archive(d.drive, clock, kNow, 600);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.documents, 600u);
  const DriveState& s = d.drive.state();
  EXPECT_FALSE(s.shift.open);
  EXPECT_EQ(s.open.kind, DocKind::None);

  int kinds[64] = {};
  std::uint32_t receipts = 0, corrections = 0, items = 0;
  std::array<std::uint64_t, 4> totals{};
  std::uint32_t in_shift = 0, shifts_checked = 0;
  for (std::uint32_t fd = 1; fd <= 600; ++fd) {
    // Read back as the register reads it: 45h, then 46h until the drive has no more.
    Bytes tlv_read;
    d.ok(0x45, le(fd, 4));
    for (;;) {
      const Answer a = d.run(0x46);
      if (a.status == 0x08) break;
      ASSERT_EQ(a.status, 0);
      tlv_read = cat({tlv_read, a.data});
    }
    const StoredDocument& doc = s.documents[fd - 1];
    EXPECT_TRUE(tlv_read == doc.tlv) << "document " << fd;
    ASSERT_LT(doc.type, 64);
    ++kinds[doc.type];
    const auto elements = top_level(doc.tlv);
    EXPECT_EQ(find_tag(elements, 1040)->value, le(fd, 4));
    if (doc.type == 3) {
      ++receipts;
      ++in_shift;
      totals[doc.operation - 1] += doc.total;
      std::uint64_t sum = 0;
      for (const auto& e : elements)
        if (e.tag == 1059) {
          ++items;
          sum += le_of(find_tag(top_level(e.value), 1043)->value);
        }
      EXPECT_EQ(sum, doc.total) << "receipt " << fd;
    } else if (doc.type == 31) {
      ++corrections;
      ++in_shift;
    } else if (doc.type == 5) {
      // The closing report counts the shift's receipts and corrections.
      EXPECT_EQ(le_of(find_tag(elements, 1118)->value), in_shift) << "shift closed by " << fd;
      in_shift = 0;
      ++shifts_checked;
    }
  }
  EXPECT_EQ(kinds[1], 1);
  EXPECT_GT(kinds[2], 40);
  EXPECT_EQ(kinds[2], kinds[5]);
  EXPECT_GT(corrections, 40u);
  EXPECT_GT(items, receipts * 4);
  EXPECT_GT(totals[1], 0u);  // returns among the incomes
  EXPECT_EQ(shifts_checked, static_cast<std::uint32_t>(kinds[5]));
  EXPECT_EQ(s.drive_counters.receipts, receipts);
  EXPECT_EQ(s.drive_counters.corrections, corrections);
  for (int op = 0; op < 4; ++op) EXPECT_EQ(s.drive_counters.operations[op].total, totals[op]) << op;
  // Nothing waits for the OFD in autonomous mode, and a second fill only adds.
  EXPECT_EQ(s.documents.back().queued, false);
  const FillResult more = fill_archive(d.drive, clock, kNow, 700);
  ASSERT_TRUE(more.ok) << more.error;
  EXPECT_EQ(s.documents.size(), 700u);
}

TEST(SimFill, EveryDriveGenerationAndARefusalSaysWhere) {
  for (const Profile p : {Profile::Fn105, Profile::Fn11, Profile::Fn12}) {
    SCOPED_TRACE(static_cast<int>(p));
    SimDrive d(test_identity(p));
    std::int64_t clock = kNow;
    const FillResult r = fill_archive(d.drive, clock, kNow, 40);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.documents, 40u);
  }
  // A drive with a shift open is not filled; a full archive stops the fill with the drive's word.
  SimDrive open;
  open.register_drive();
  open.open_shift(when(2026, 3, 1, 10, 0));
  std::int64_t clock = kNow;
  EXPECT_FALSE(fill_archive(open.drive, clock, kNow, 10).ok);
  DriveIdentity small = test_identity();
  small.archive_capacity = 30;
  SimDrive full(small);
  const FillResult r = fill_archive(full.drive, clock, kNow, 50);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("status 06h"), std::string::npos) << r.error;
  EXPECT_EQ(r.documents, 30u);
}

}  // namespace
}  // namespace fnstand::sim

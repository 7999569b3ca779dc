// The virtual drive's state file: the whole DriveState in one file, so a restarted drive goes
// on exactly where it stopped, the way a powered-off drive keeps its memory. It is the snapshot
// of the state store below, which keeps the changes since in a journal beside it.
//
// Layout: the 16-byte signature "fnsim-drive\r\n\x1a\0\0", a 32-bit format version, the 32-bit
// payload length, the payload, and a CRC-32 over version, length and payload. The payload is a
// sequence of sections {id 16, length 32, bytes}; a later version adds sections, and a section
// an older file lacks keeps its defaults. Every number is little-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/drive_state.h"

namespace fnstand::sim {

inline constexpr std::uint32_t kStateFormatVersion = 1;

std::vector<std::uint8_t> encode_state(const DriveState& state);
// False with a reason for anything but a whole, undamaged file of a known version.
bool decode_state(const std::vector<std::uint8_t>& bytes, DriveState& state, std::string& error);

enum class LoadResult { Loaded, Missing, Damaged, IoError };
LoadResult load_state_file(const std::string& path, DriveState& state, std::string& error);

// Writes PATH.tmp (mode 0600: the file holds the drive's secret), syncs it, renames it over
// PATH and syncs the folder, so the file is always either the old state or the new one.
bool save_state_file(const std::string& path, const DriveState& state, std::string& error);

// Where a drive's state lives: a snapshot (the state file above) and the journal of the changes
// made since it was written. The file medium keeps them in PATH and PATH.journal; the memory
// medium keeps them in two vectors, so a fuzz target or a test runs the whole store without a
// disk.
enum class StatePart { Snapshot, Journal };

class StateMedium {
 public:
  virtual ~StateMedium() = default;
  // Missing when the part does not exist.
  virtual LoadResult read(StatePart part, std::vector<std::uint8_t>& bytes, std::string& error) = 0;
  // Replaces the whole part so that after a crash it is the old bytes or the new, never a mix.
  virtual bool replace(StatePart part, std::span<const std::uint8_t> bytes, std::string& error) = 0;
  // Appends to the journal; the bytes are on stable storage when it returns true.
  virtual bool append(std::span<const std::uint8_t> bytes, std::string& error) = 0;
  // Cuts the journal to `size` bytes (a record torn by a crash is dropped).
  virtual bool truncate(std::uint64_t size, std::string& error) = 0;
};

std::unique_ptr<StateMedium> file_medium(const std::string& path);

class MemoryMedium : public StateMedium {
 public:
  LoadResult read(StatePart part, std::vector<std::uint8_t>& bytes, std::string& error) override;
  bool replace(StatePart part, std::span<const std::uint8_t> bytes, std::string& error) override;
  bool append(std::span<const std::uint8_t> bytes, std::string& error) override;
  bool truncate(std::uint64_t size, std::string& error) override;

  bool has_snapshot = false, has_journal = false;
  std::vector<std::uint8_t> snapshot, journal;
};

// The drive's state as a snapshot and an append-only journal, so that what a command costs to
// keep does not grow with the archive: each change is one record of the parts that changed
// (new and changed documents, and the small parts whose bytes differ from the last record),
// appended and synced before the answer goes out. When the journal outgrows the snapshot, the
// state is compacted into a new snapshot.
//
// Journal layout: the 16-byte signature "fnsim-journal\r\n\x1a", a 32-bit format version, the
// length and the CRC-32 of the snapshot it continues (a journal left from before a compaction
// is recognised and dropped), then records {length 32, its complement 32, sections, CRC-32 over
// all of them}. A record cut short at the end (a crash while it was written; its change was never
// answered) is discarded on load; a damaged record followed by more is refused.
class StateStore {
 public:
  explicit StateStore(StateMedium& medium) : medium_(medium) {}

  // The snapshot with the journal replayed; Missing when there is no snapshot.
  LoadResult load(DriveState& state, std::string& error);
  // A new drive: its snapshot and an empty journal.
  bool create(const DriveState& state, std::string& error);
  // After a command changed `state`: appends the change. `touched` names filed documents the
  // command changed in place (documents filed since the last record are found by number).
  bool commit(const DriveState& state, std::span<const std::uint32_t> touched, std::string& error);
  // Writes the whole state as the snapshot and starts an empty journal.
  bool compact(const DriveState& state, std::string& error);

  // A journal larger than the snapshot and this is compacted after a commit.
  void set_compaction_floor(std::uint64_t bytes) { floor_ = bytes; }
  std::uint64_t journal_bytes() const { return journal_size_; }
  // The size of a journal that holds no change.
  static std::uint64_t empty_journal_bytes();
  std::uint64_t snapshot_bytes() const { return snapshot_size_; }
  std::uint32_t compactions() const { return compactions_; }
  // Bytes of a record cut short that the last load dropped.
  std::uint64_t dropped_bytes() const { return dropped_; }

 private:
  bool start_journal(std::uint64_t snapshot_size, std::uint32_t snapshot_crc, std::string& error);
  void remember(const DriveState& state);

  StateMedium& medium_;
  std::uint64_t floor_ = 4u << 20;
  std::uint64_t snapshot_size_ = 0;
  std::uint32_t snapshot_crc_ = 0;
  std::uint64_t journal_size_ = 0;  // 0: no journal for this snapshot yet
  std::uint64_t dropped_ = 0;
  std::uint32_t compactions_ = 0;
  bool ready_ = false;
  std::size_t documents_ = 0;  // documents the snapshot and the journal hold
  // The bytes each small part had in the last record, so an unchanged part is not written.
  std::vector<std::vector<std::uint8_t>> parts_;
};

}  // namespace fnstand::sim

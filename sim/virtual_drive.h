// The virtual fiscal drive: a state machine that takes one request and gives one answer, with
// the drive's status codes and the drive's bookkeeping. It does no I/O; the pty server, the
// in-process link and the tests drive it, and the state file keeps its DriveState.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/drive_state.h"

namespace fnstand::sim {

// Drive status codes (the answer's status byte).
namespace status {
inline constexpr std::uint8_t Ok = 0x00;
inline constexpr std::uint8_t UnknownCommand = 0x01;
inline constexpr std::uint8_t WrongState = 0x02;
inline constexpr std::uint8_t DriveFault = 0x03;
inline constexpr std::uint8_t ArchiveFull = 0x06;
inline constexpr std::uint8_t BadDateTime = 0x07;
inline constexpr std::uint8_t NoData = 0x08;
inline constexpr std::uint8_t BadParameters = 0x09;
inline constexpr std::uint8_t NotInThisMode = 0x0A;
inline constexpr std::uint8_t DriveTag = 0x0B;
inline constexpr std::uint8_t Duplicate = 0x0C;
inline constexpr std::uint8_t MissingPayment = 0x0D;
inline constexpr std::uint8_t NoCommandData = 0x0F;
inline constexpr std::uint8_t TlvTooLarge = 0x10;
inline constexpr std::uint8_t KeyExpired = 0x12;
inline constexpr std::uint8_t StorageFull = 0x14;
inline constexpr std::uint8_t OfflineExpired = 0x15;
inline constexpr std::uint8_t ShiftOver24h = 0x16;
inline constexpr std::uint8_t TimeDifference = 0x17;
inline constexpr std::uint8_t BadElement = 0x18;
inline constexpr std::uint8_t MarkingForbidden = 0x32;
inline constexpr std::uint8_t MarkingSequence = 0x33;
inline constexpr std::uint8_t MissingTags = 0x3C;
inline constexpr std::uint8_t CodeNotChecked = 0x3E;
}  // namespace status

struct Answer {
  std::uint8_t status = status::Ok;
  std::vector<std::uint8_t> data;  // answer layout on success, error data otherwise
};

// The host's local wall time as seconds since 1970-01-01 00:00, without a time-zone shift
// (the drive clock runs on local time).
using WallClock = std::function<std::int64_t()>;
WallClock local_wall_clock();

// Seconds of a date-time read as a calendar time with no time zone; the TIME tags hold these.
std::int64_t seconds_of(const DateTime& dt);
bool valid_date_time(const DateTime& dt);

// Fiscal sign of a document: a deterministic 32-bit value over the document and the drive's
// secret. It only has to be reproducible and depend on both, not to resist forgery.
std::uint32_t fiscal_sign(const DriveIdentity& id, std::uint8_t type, std::uint32_t fd, const DateTime& dt,
                          std::span<const std::uint8_t> tlv);

// The operator's fiscal sign the OFD puts into its receipt for a document; the OFD test server
// and the drive's receipt check share it: the first 18 bytes of the five little-endian values
// crc32(key + factory number + FD (LE) + FP (LE) + i), i = 0..4 as one byte. Both sides hold
// the test key in their own configuration and default to "FPO".
inline constexpr const char* kDefaultOfdSignKey = "FPO";
std::array<std::uint8_t, 18> ofd_fiscal_sign(const std::string& key, const std::string& factory_number,
                                             std::uint32_t fd, std::uint32_t fp);

// The 32-byte header and the container of a message the drive gives out for a server, and the
// check code of a message: crc16 over bytes 0-1 and 4 to the end.
std::vector<std::uint8_t> message_image(const std::string& factory_number, std::uint8_t message_type,
                                        std::uint8_t document_type, std::uint32_t number,
                                        std::span<const std::uint8_t> container_value);
std::uint16_t message_crc(std::span<const std::uint8_t> message);

// The crypto tail (the AI 92 value) that a drive holding the code-check key `key` accepts for a
// code of type 2 (88 characters) or 4 (44 characters). `head` is the code before the "92" of AI
// 92: GTIN, serial and AI 91 with their group separators. Not cryptography, a keyed check the
// tests can reproduce: standard Base64 of the little-endian words crc32(key + head + i), i = 0,
// 1, ... as one byte, cut to 66 bytes (type 2) or 32 bytes (type 4). A 32-byte tail whose last
// word would equal the crc32 of its first 28 bytes has its last byte's low bit flipped, since
// such a tail marks a code the drive does not check (type 3).
std::string marking_crypto_tail(std::span<const std::uint8_t> key, std::span<const std::uint8_t> head,
                                std::size_t length);

class VirtualDrive {
 public:
  VirtualDrive(DriveState state, WallClock wall);

  // A new drive as it leaves the factory: phase 01h, nothing registered, validity 36 months
  // from `now`, a fresh secret unless the identity brings one.
  static DriveState factory_state(DriveIdentity identity, std::int64_t now_wall);

  // One command with its data.
  Answer execute(std::uint8_t command, std::span<const std::uint8_t> data);
  // One complete request frame (as FrameAssembler delivers it) to its answer frame; empty when
  // the frame is not a valid request (a drive sends nothing then).
  std::vector<std::uint8_t> handle_frame(std::span<const std::uint8_t> frame);

  const DriveState& state() const { return state_; }
  // True once after any command that changed what the drive keeps.
  bool take_changed() {
    const bool c = changed_;
    changed_ = false;
    return c;
  }
  // Filed documents the last command changed in place (an OFD receipt confirms one), by FD
  // number; documents it filed are not listed. The state store writes them with the change.
  const std::vector<std::uint32_t>& touched() const { return touched_; }
  // Test control: the key the OFD test server signs its receipts with.
  void set_ofd_sign_key(std::string key) { ofd_sign_key_ = std::move(key); }
  // The check digits of the user INN and of the registration number at the end of a
  // registration report (09h when wrong). Off by default: the sample documents of the tests
  // carry made-up numbers.
  void set_number_checks(bool on) { number_checks_ = on; }
  // Test control: the key the drive checks the crypto tail of a code of type 2 or 4 against
  // (marking_crypto_tail). Without one it keeps a fixed rule: a code whose AI 91 value is "FFFF"
  // is fake, any other well-formed one valid.
  void set_mark_key(std::vector<std::uint8_t> key) {
    mark_key_ = std::move(key);
    mark_keyed_ = true;
  }
  // Test control: the drive holds no code-check keys (never loaded, or out of date): B1h
  // answers "not checked", reason 2, for the codes it would check.
  void set_mark_keys_absent(bool absent) { mark_keys_absent_ = absent; }

  // Drive clock, seconds since 1970 in local wall time.
  std::int64_t drive_clock() const { return wall_() + state_.clock_offset; }

 private:
  bool known(std::uint8_t command) const;
  Answer run(std::uint8_t command, std::span<const std::uint8_t> data);

  Answer status30(std::span<const std::uint8_t> data);
  Answer query(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer begin_registration(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer end_registration(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer begin_close_fiscal(std::span<const std::uint8_t> data);
  Answer end_close_fiscal(std::span<const std::uint8_t> data);
  Answer begin_dated(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer end_open_shift(std::span<const std::uint8_t> data);
  Answer end_close_shift(std::span<const std::uint8_t> data);
  Answer end_receipt(std::span<const std::uint8_t> data);
  Answer end_current_state(std::span<const std::uint8_t> data);
  Answer cancel_document(std::span<const std::uint8_t> data);
  Answer document_data(std::span<const std::uint8_t> data);
  Answer marking_data(std::span<const std::uint8_t> data);
  Answer archive(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer ofd(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer registration_data(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer counters(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer error_history(std::span<const std::uint8_t> data);
  Answer document_ex(std::span<const std::uint8_t> data);
  Answer marking(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer notification(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer notification_receipt(std::span<const std::uint8_t> body);
  Answer unload(std::uint8_t command, std::span<const std::uint8_t> data);
  void drop_notification(std::uint32_t number);
  std::uint8_t marking_allowed() const;
  std::uint8_t code_verdict() const;
  std::uint8_t permissions() const;
  std::size_t notification_bytes() const;
  void form_notification(const StoredDocument& receipt);
  void clear_marked_items();
  Answer key_update(std::uint8_t command, std::span<const std::uint8_t> data);
  Answer service(std::uint8_t command, std::span<const std::uint8_t> data);
  void record_error(std::uint8_t command, std::uint8_t status, std::span<const std::uint8_t> data);
  Answer ofd_receipt(std::span<const std::uint8_t> body);
  const StoredDocument* document(std::span<const std::uint8_t> number) const;

  // Checks a block of register TLV against the open document; on success appends it.
  Answer accept_block(std::span<const std::uint8_t> block, bool marked_item);
  bool drive_adds(std::uint16_t tag) const;
  std::uint8_t resources(std::uint8_t command, const DateTime& dt) const;

  struct Unconfirmed {
    std::uint32_t count = 0;
    const StoredDocument* first = nullptr;
    std::uint64_t bytes = 0;
    // Receipts, BSOs and their corrections among them, and their sums per operation.
    std::uint32_t receipts = 0;
    std::array<CorrectionTotals, 4> receipt_ops{};
  };
  // The documents waiting for the OFD. The sums are carried forward as the archive grows and
  // as the OFD confirms, so asking costs nothing however many documents the archive holds.
  Unconfirmed unconfirmed() const;
  void count_unconfirmed(const StoredDocument& doc, int sign) const;
  // Takes `doc` out of the sums before the OFD's receipt confirms it.
  void note_confirmed(const StoredDocument& doc);
  std::uint8_t warnings(const Date& today) const;
  std::uint16_t key_days(const Date& from) const;
  bool autonomous() const;
  const Registration* registration() const;
  Date clock_date() const;

  // Files a completed document: 1012 and 1040 first, the register's data, the drive's own
  // elements, then 1077; returns it.
  StoredDocument& store(std::uint8_t type, const DateTime& dt, std::span<const std::uint8_t> tail,
                        bool queue);
  void counters_stlv(std::vector<std::uint8_t>& out, std::uint16_t tag, const Counters& c) const;
  void unconfirmed_stlv(std::vector<std::uint8_t>& out) const;

  DriveState state_;
  WallClock wall_;
  bool changed_ = false;
  std::vector<std::uint32_t> touched_;
  // unconfirmed(): sums over documents[0 .. scanned), and the FD number of the first (0: none).
  mutable Unconfirmed unconfirmed_sums_;
  mutable std::size_t unconfirmed_scanned_ = 0;
  mutable std::uint32_t unconfirmed_first_ = 0;
  std::string ofd_sign_key_ = kDefaultOfdSignKey;
  bool number_checks_ = false;
  std::vector<std::uint8_t> mark_key_;
  bool mark_keyed_ = false;
  bool mark_keys_absent_ = false;
  // 46h cursor: lives in the drive's working memory, so it does not survive a restart.
  std::uint32_t tlv_document_ = 0;
  std::size_t tlv_offset_ = 0;
  // 47h cursor over a registration report, started by 44h with FFFFh.
  std::uint32_t param_document_ = 0;
  std::size_t param_offset_ = 0;
};

}  // namespace fnstand::sim

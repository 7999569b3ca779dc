// Everything a fiscal drive keeps: identity, life phase, registrations, shift, the document
// being formed, the archive of signed documents and the counters. The virtual drive works on
// one of these; the state file stores it whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fnstand::sim {

using DateTime = std::array<std::uint8_t, 5>;  // year - 2000, month, day, hour, minute
using Date = std::array<std::uint8_t, 3>;      // year - 2000, month, day

// Which command generations and layouts the drive has, by the highest format it supports.
enum class Profile : std::uint8_t {
  Fn105 = 2,  // format 1.05: no 3Ah, 3Fh, 6Ch, A2h/A3h, no marking
  Fn11 = 3,   // format 1.1
  Fn12 = 4,   // format 1.2 (marking, notifications, key update)
};

namespace phase {
inline constexpr std::uint8_t NotSetUp = 0x00;
inline constexpr std::uint8_t Ready = 0x01;
inline constexpr std::uint8_t Fiscal = 0x03;
inline constexpr std::uint8_t Closed = 0x07;  // closed, documents still to send
inline constexpr std::uint8_t ArchiveOnly = 0x0F;
}  // namespace phase

// Fixed at manufacture (or at the creation of the state file).
struct DriveIdentity {
  std::string factory_number = "9999000000000001";    // 16 digits
  std::string firmware_version = "fnsim 1.0       ";  // 16 ASCII characters
  std::uint8_t firmware_kind = 0;                     // 0 debug, else serial
  Profile profile = Profile::Fn12;
  std::uint8_t release_number = 1;
  std::string release_text = "fnsim release 1";
  Date validity_end{};
  std::uint8_t registrations_allowed = 30;
  std::uint32_t archive_capacity = 250000;
  std::uint32_t buffer_kib = 512;
  std::string okp_address = "tcp://127.0.0.1:26101";
  // Key of the drive's fiscal sign. Never shown; kept only in the state file.
  std::array<std::uint8_t, 16> secret{};
};

// One registration report in force at some time (kind 0) or a change of its parameters (1, 2).
struct Registration {
  std::uint8_t kind = 0;
  bool later_generation = false;  // A2h/A3h rather than 02h/03h
  DateTime date_time{};
  std::string user_inn;  // 12, as sent
  std::string rn;        // 20
  std::uint8_t taxation = 0;
  std::uint8_t work_mode = 0;
  std::uint8_t extra_mode = 0;
  std::string ofd_inn;        // 12 (later generation; from 1017 on the first)
  std::uint8_t reason = 0;    // 1101, first generation kinds 1 and 2
  std::uint32_t reasons = 0;  // 1205, later generation kinds 1 and 2
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
  std::uint8_t ffd_mode = 0;
};

// Sums of one operation type (income, income return, expense, expense return).
struct OperationTotals {
  std::uint32_t count = 0;
  std::uint64_t total = 0;        // 1201
  std::uint64_t cash = 0;         // 1136
  std::uint64_t electronic = 0;   // 1138
  std::uint64_t prepayment = 0;   // 1218
  std::uint64_t postpayment = 0;  // 1219
  std::uint64_t other = 0;        // 1220
  // VAT sums in the order of the receipt tags 1102 20 %, 1103 10 %, 1104 0 %, 1105 without,
  // 1106 20/120, 1107 10/110.
  std::array<std::uint64_t, 6> vat{};
};

struct CorrectionTotals {
  std::uint32_t count = 0;
  std::uint64_t total = 0;
};

struct Counters {
  std::uint32_t receipts = 0;  // ordinary receipts (1134)
  std::array<OperationTotals, 4> operations{};
  std::uint32_t corrections = 0;  // 1144
  std::array<CorrectionTotals, 4> correction_operations{};
};

// A signed document of the archive.
struct StoredDocument {
  std::uint8_t type = 0;
  DateTime date_time{};
  std::uint32_t fd = 0;
  std::uint32_t fp = 0;
  // Top-level TLV elements: the register's and the drive's, as the archive gives them out.
  std::vector<std::uint8_t> tlv;
  // Short-form fields of the archive's compact answer.
  std::uint8_t operation = 0;      // receipts
  std::uint64_t total = 0;         // receipts
  std::uint16_t shift = 0;         // shift reports
  std::uint32_t unconfirmed = 0;   // current-state report
  DateTime first_unconfirmed{};    // current-state report
  std::uint32_t registration = 0;  // registration reports: index 1..R
  bool queued = false;             // waits for the OFD
  bool confirmed = false;
  DateTime confirmed_at{};
  std::array<std::uint8_t, 18> fpo{};
};

enum class DocKind : std::uint8_t {
  None = 0,
  Registration = 1,  // 02h or A2h
  CloseFiscal = 2,   // 04h
  OpenShift = 3,     // 11h
  CloseShift = 4,    // 13h
  Receipt = 5,       // 15h
  Correction = 6,    // 17h
  CurrentState = 7,  // 18h
};

// The document between its begin and end command.
struct OpenDocument {
  DocKind kind = DocKind::None;
  std::uint8_t reg_kind = 0;      // registration: 0, 1, 2
  bool later_generation = false;  // registration by A2h
  std::uint8_t ffd_mode = 0;      // the format the document is formed in
  DateTime begin{};               // date-time of the begin command (zeros for 02h/A2h/04h)
  bool data_received = false;
  std::vector<std::uint8_t> tlv;  // the register's elements so far
};

struct Shift {
  std::uint16_t number = 0;  // last opened shift, 0 before the first
  bool open = false;
  DateTime opened{};
  std::uint16_t receipt = 0;            // receipts and corrections of the shift so far (1042)
  std::uint32_t documents = 0;          // documents of the shift so far, the opening report included
  std::uint32_t receipts_in_shift = 0;  // 1118
};

// The marking code under check (B1h), its request to the ISM (B5h) and the ISM's answer (B6h).
struct MarkingCheck {
  std::uint8_t state = 1;  // 1 none, 2 checked by the drive, 3 request formed, 4 ISM answer taken
  std::uint8_t type = 0;
  std::vector<std::uint8_t> code;
  std::uint8_t result = 0;  // B1h: bit 0 checked, bit 1 valid
  std::uint32_t request_number = 0;
  std::vector<std::uint8_t> request;       // the request message as B5h gave it out
  std::vector<std::uint8_t> request_time;  // the 5 header bytes of B5h
  bool answered = false;
  std::uint8_t processing = 0;  // 2105
  std::uint8_t results = 0;     // 2005
  bool has_status = false;      // 2109 came
  std::uint8_t status_info = 0;
  std::vector<std::uint8_t> answer_tlv;  // 2114, 2102, 2100, 2109, 2101, 2105, 2005 for B6h
  std::uint32_t requests = 0;            // 2001 numbers given out
};

// A notification of sale of marked goods, kept until the ISM confirms it.
struct Notification {
  std::uint32_t number = 0;  // 2002
  DateTime date_time{};
  std::vector<std::uint8_t> bytes;  // header and container, as BCh and D5h give them out
};

inline constexpr std::size_t kMarkingTableCapacity = 16;
inline constexpr std::size_t kNotificationStorage = 65536;

// One refused command in the drive's error history.
struct ErrorEntry {
  std::uint8_t status = 0;
  std::uint8_t command = 0;
  std::uint32_t time = 0;  // drive clock, seconds since 1970
  std::uint32_t fd = 0;    // last document number at the time
  std::uint16_t shift = 0;
  std::uint16_t length = 0;        // request data length
  std::vector<std::uint8_t> data;  // the request data, at most 1024 bytes of it
};

inline constexpr std::size_t kErrorHistoryKept = 256;

struct DriveState {
  DriveIdentity identity;
  std::uint8_t phase = phase::Ready;
  std::uint8_t ffd_mode = 0;
  std::vector<Registration> registrations;
  Shift shift;
  OpenDocument open;
  std::vector<StoredDocument> documents;  // by FD number: documents[fd - 1]
  Counters shift_counters;
  Counters drive_counters;
  // OFD exchange flags kept for the message commands.
  bool transport_connected = false;
  bool message_reading = false;
  bool receipt_awaited = false;
  std::uint32_t reading_fd = 0;      // document whose message 22h fixed for the reading
  std::uint8_t operator_bits = 0;    // 1206 bits not yet written into a shift report
  std::uint8_t ofd_bits = 0;         // 1206 of the last OFD receipt that carried one (warnings)
  std::uint8_t warnings_forced = 0;  // test control: warning bits set by hand (bit 7)
  std::int64_t clock_offset = 0;     // drive clock minus host wall time, seconds
  Date key_updated{};                // last key update
  // Accepted marking codes (type, code bytes, 2106) kept for B7h.
  struct MarkingEntry {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> code;
    std::uint8_t result = 0;
  };
  std::vector<MarkingEntry> marking_table;
  // B7h state of the open receipt.
  int marked_pending = -1;                 // table index of a parameter 1 awaiting its parameter 2
  std::vector<int> marked_used;            // table entries used by the open receipt
  std::vector<std::uint8_t> marked_extra;  // parameter 3 data
  bool marked_extra_sent = false;
  MarkingCheck marking;
  std::vector<std::uint8_t> marked_code;                // 2007 children of the parameter 1 awaiting its item
  std::vector<std::vector<std::uint8_t>> marked_items;  // 2007 values of the open receipt's items
  std::vector<Notification> notifications;              // unconfirmed, oldest first
  std::uint32_t notifications_formed = 0;
  std::uint8_t notification_state = 0;  // 0 none, 1 reading, 2 receipt awaited
  std::uint32_t notification_reading = 0;
  // Unloading session (D3h): numbers of the notifications in it, and the current one's index.
  std::vector<std::uint32_t> unload;
  int unload_current = -1;
  // Error history: entries 1..error_count were recorded; the latest kErrorHistoryKept are kept,
  // oldest first.
  std::uint32_t error_count = 0;
  std::vector<ErrorEntry> errors;
};

}  // namespace fnstand::sim

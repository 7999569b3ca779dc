// The state file's layout is fixed: a drive saved by an earlier fnsim must load in a later one.
// golden/every_field.state was written by the first fnsim from the state built below, in which
// every field holds its own value, so a field moved, dropped or widened changes the bytes.
// FNSTAND_UPDATE_GOLDEN=1 rewrites it (only with a new format version: old files must load).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "sim/state_file.h"

namespace fnstand::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string golden_path() {
  return std::string(FNSTAND_SOURCE_DIR) + "/tests/sim/golden/every_field.state";
}

// Distinct values in field order, so two fields swapped never hold the same value.
class Values {
 public:
  // The getters all draw from one counter, n_, so a field's value depends on how many draws came
  // before it. After 255, u8 goes on with 0, while the counter itself keeps rising.
  std::uint8_t u8() { return static_cast<std::uint8_t>(++n_); }
  // The base added here and in u32 and u64 sets a bit above the next narrower type: 0x100, 0x10000
  // and bit 32. A field stored too narrow would lose its upper part and show up in the bytes.
  std::uint16_t u16() { return static_cast<std::uint16_t>(0x100 + ++n_); }
  std::uint32_t u32() { return 0x10000u + ++n_; }
  std::uint64_t u64() { return 0x100000000ull + ++n_; }
  Bytes bytes(std::size_t k) {
    Bytes b;
    for (std::size_t i = 0; i < k; ++i) b.push_back(u8());
    return b;
  }
  std::string text(const char* prefix) { return prefix + std::to_string(++n_); }
  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    std::array<std::uint8_t, N> a{};
    for (auto& v : a) v = u8();
    return a;
  }

 private:
  unsigned n_ = 0;
};

// Serves both the shift's and the drive's counters; the second call draws on from the first, so
// the two sets differ.
void fill(Values& v, Counters& c) {
  c.receipts = v.u32();
  for (auto& o : c.operations) {
    o.count = v.u32();
    for (std::uint64_t* x : {&o.total, &o.cash, &o.electronic, &o.prepayment, &o.postpayment, &o.other})
      *x = v.u64();
    for (auto& x : o.vat) x = v.u64();
  }
  c.corrections = v.u32();
  for (auto& o : c.correction_operations) {
    o.count = v.u32();
    o.total = v.u64();
  }
}

// A fiscal drive with a shift and a receipt open, two registrations, three documents, a marking
// check under way, notifications being unloaded and an error history.
DriveState every_field_state() {
  // A new Values each time makes the state the same on every call, so tests may call this again to
  // compare or to spoil a fresh copy. Adding, dropping or moving a draw shifts the later values,
  // and the result no longer matches the golden file.
  Values v;
  DriveState s;
  DriveIdentity& i = s.identity;
  i.factory_number = v.text("999900000000");
  i.firmware_version = v.text("fw ");
  i.firmware_kind = v.u8();
  // Enums and indices get fixed values rather than draws, as decode_state refuses those out of
  // range.
  i.profile = Profile::Fn11;
  i.release_number = v.u8();
  i.release_text = v.text("release ");
  i.validity_end = v.fixed<3>();
  i.registrations_allowed = v.u8();
  i.archive_capacity = v.u32();
  i.buffer_kib = v.u32();
  i.okp_address = v.text("tcp://127.0.0.1:");
  i.secret = v.fixed<16>();

  s.phase = phase::Fiscal;
  s.ffd_mode = v.u8();
  s.shift.number = v.u16();
  s.shift.open = true;
  s.shift.opened = v.fixed<5>();
  s.shift.receipt = v.u16();
  s.shift.documents = v.u32();
  s.shift.receipts_in_shift = v.u32();
  s.transport_connected = true;
  s.message_reading = false;
  s.receipt_awaited = true;
  s.operator_bits = v.u8();
  s.warnings_forced = v.u8();
  // Widened before the minus sign; negated as 32-bit unsigned it would wrap to a large positive
  // offset. The negative value also tests that the sign is kept.
  s.clock_offset = -static_cast<std::int64_t>(v.u32());
  s.key_updated = v.fixed<3>();

  for (int k = 0; k < 3; ++k) {
    StoredDocument& d = s.documents.emplace_back();
    d.type = k == 0 ? 1 : k == 1 ? 11 : 3;
    d.date_time = v.fixed<5>();
    // Numbers run 1, 2, 3; decode_state refuses 1, 5, 3 as out of order.
    d.fd = static_cast<std::uint32_t>(k + 1);
    d.fp = v.u32();
    d.tlv = v.bytes(4 + k);
    d.operation = v.u8();
    d.total = v.u64();
    d.shift = v.u16();
    d.unconfirmed = v.u32();
    d.first_unconfirmed = v.fixed<5>();
    d.registration = k < 2 ? static_cast<std::uint32_t>(k + 1) : 0;
    // Only the second document is confirmed and off the queue, so each of the two flags is stored
    // in both values.
    d.queued = k != 1;
    d.confirmed = k == 1;
    d.confirmed_at = v.fixed<5>();
    d.fpo = v.fixed<18>();
  }
  for (int k = 0; k < 2; ++k) {
    Registration& g = s.registrations.emplace_back();
    g.kind = static_cast<std::uint8_t>(k);
    g.later_generation = k == 1;
    g.date_time = v.fixed<5>();
    g.user_inn = v.text("7700000000");
    g.rn = v.text("00000000000000000");
    g.taxation = v.u8();
    g.work_mode = v.u8();
    g.extra_mode = v.u8();
    g.ofd_inn = v.text("77000000");
    g.reason = v.u8();
    g.reasons = v.u32();
    g.fd = static_cast<std::uint32_t>(k + 1);
    g.fp = v.u32();
    g.ffd_mode = v.u8();
  }

  s.open.kind = DocKind::Receipt;
  s.open.reg_kind = v.u8();
  s.open.later_generation = true;
  s.open.ffd_mode = v.u8();
  s.open.begin = v.fixed<5>();
  s.open.data_received = true;
  s.open.tlv = v.bytes(6);

  fill(v, s.shift_counters);
  fill(v, s.drive_counters);

  // Draws inside braces run left to right, which keeps the bytes the same everywhere; as arguments
  // in parentheses their order would be open.
  for (int k = 0; k < 3; ++k) s.marking_table.push_back({v.u8(), v.bytes(3), v.u8()});
  s.marked_pending = 2;
  s.marked_used = {0, 1};
  s.marked_extra = v.bytes(2);
  s.marked_extra_sent = true;

  s.reading_fd = 3;
  s.ofd_bits = v.u8();

  MarkingCheck& m = s.marking;
  m.state = 3;
  m.type = v.u8();
  m.code = v.bytes(5);
  m.result = v.u8();
  m.request_number = v.u32();
  m.request = v.bytes(4);
  m.request_time = v.bytes(5);
  m.answered = true;
  m.processing = v.u8();
  m.results = v.u8();
  m.has_status = true;
  m.status_info = v.u8();
  m.answer_tlv = v.bytes(3);
  m.requests = v.u32();
  s.marked_code = v.bytes(4);
  s.marked_items = {v.bytes(2), v.bytes(3)};

  for (int k = 0; k < 2; ++k) s.notifications.push_back({v.u32(), v.fixed<5>(), v.bytes(3)});
  s.notifications_formed = v.u32();
  s.notification_state = 1;
  s.notification_reading = v.u32();
  // The unload session lists the numbers of the two notifications just made, and unload_current 1
  // is its last valid index.
  s.unload = {s.notifications[0].number, s.notifications[1].number};
  s.unload_current = 1;

  // More errors were counted than are kept here, 5 against 2, as happens once a history has
  // dropped old entries. The reverse is refused.
  s.error_count = 5;
  for (int k = 0; k < 2; ++k)
    s.errors.push_back({v.u8(), v.u8(), v.u32(), v.u32(), v.u16(), v.u16(), v.bytes(2)});
  return s;
}

bool updating() {
  // Unset, empty, or starting with 0 means no.
  const char* e = std::getenv("FNSTAND_UPDATE_GOLDEN");
  return e != nullptr && *e != '\0' && *e != '0';
}

TEST(SimStateGolden, TheLayoutOfEverySectionIsKept) {
  const Bytes built = encode_state(every_field_state());
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read below. In this mode the first comparison is with the bytes just written.
  if (updating()) {
    std::ofstream(golden_path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(built.data()), static_cast<std::streamsize>(built.size()));
  }
  std::ifstream in(golden_path(), std::ios::binary);
  ASSERT_TRUE(in) << golden_path();
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Written today from the same state: the same bytes.
  EXPECT_TRUE(built == golden) << "built " << built.size() << " bytes, golden " << golden.size();
  // Loaded and saved again: the same bytes, so nothing of the old file is lost or changed.
  DriveState loaded;
  std::string error;
  ASSERT_TRUE(decode_state(golden, loaded, error)) << error;
  EXPECT_TRUE(encode_state(loaded) == golden);
  // A few fields read back where they were written, across the sections.
  EXPECT_EQ(loaded.identity.profile, Profile::Fn11);
  EXPECT_EQ(loaded.documents.size(), 3u);
  EXPECT_EQ(loaded.registrations.at(1).fd, 2u);
  EXPECT_EQ(loaded.open.kind, DocKind::Receipt);
  EXPECT_EQ(loaded.marked_pending, 2);
  EXPECT_EQ(loaded.unload_current, 1);
  EXPECT_EQ(loaded.clock_offset, every_field_state().clock_offset);
  EXPECT_EQ(loaded.errors.at(1).data, every_field_state().errors.at(1).data);
}

// Values a drive never holds are refused when read, section by section, whatever wrote them.
TEST(SimStateGolden, FieldsOutOfTheirRangeAreRefused) {
  // spoil breaks one rule of a sound state, and reason is a piece the error text must contain. The
  // space after a section number matters: "section 1 " does not match section 10, 11 or 12.
  struct Row {
    const char* name;
    std::function<void(DriveState&)> spoil;
    const char* reason;
  } rows[] = {
      {"unknown profile", [](DriveState& s) { s.identity.profile = static_cast<Profile>(5); }, "section 1 "},
      {"profile below the oldest", [](DriveState& s) { s.identity.profile = static_cast<Profile>(1); },
       "section 1 "},
      {"unknown open document", [](DriveState& s) { s.open.kind = static_cast<DocKind>(8); }, "section 4 "},
      {"document out of order", [](DriveState& s) { s.documents[1].fd = 5; }, "out of order"},
      {"pending marking entry past the table", [](DriveState& s) { s.marked_pending = 3; }, "section 8 "},
      {"pending marking entry below none", [](DriveState& s) { s.marked_pending = -2; }, "section 8 "},
      {"used marking entry past the table", [](DriveState& s) { s.marked_used.push_back(3); }, "section 8 "},
      {"marking check state", [](DriveState& s) { s.marking.state = 5; }, "section 11 "},
      {"notification state", [](DriveState& s) { s.notification_state = 3; }, "section 12 "},
      {"unload index past the session", [](DriveState& s) { s.unload_current = 2; }, "section 12 "},
      {"more errors than recorded", [](DriveState& s) { s.error_count = 1; }, "section 10 "},
      {"more errors than kept",
       [](DriveState& s) {
         // Raised so that the longer list stays within the count and the limit on kept errors is
         // what refuses it.
         s.error_count = 1000;
         s.errors.resize(kErrorHistoryKept + 1);
       },
       "section 10 "},
      {"error data past its limit", [](DriveState& s) { s.errors[0].data.resize(1025); }, "section 10 "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    DriveState s = every_field_state();
    r.spoil(s);
    DriveState out;
    // A marker: a failed decode must leave out untouched.
    out.phase = 0x42;
    std::string error;
    // encode_state writes the bad value as it is; refusing is left to decode_state.
    EXPECT_FALSE(decode_state(encode_state(s), out, error));
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_EQ(out.phase, 0x42);
  }
  // The limits themselves are sound.
  DriveState s = every_field_state();
  // -1 stands for no entry in both index fields, while -2 was refused above for marked_pending.
  s.marked_pending = -1;
  s.unload_current = -1;
  s.errors[0].data.resize(1024);
  // Two errors counted for two kept is the lowest count allowed; 1024 data bytes is the longest,
  // 1025 being refused above.
  s.error_count = static_cast<std::uint32_t>(s.errors.size());
  DriveState out;
  std::string error;
  EXPECT_TRUE(decode_state(encode_state(s), out, error)) << error;
}

}  // namespace
}  // namespace fnstand::sim

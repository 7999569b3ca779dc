/*
 * Forms the drive's documents in three steps that share state_.open. A begin command checks phase,
 * shift and dates and opens a document; data blocks are checked and appended to its TLV; the end
 * command checks the whole, builds the drive's own elements as a tail and calls store. That method
 * numbers, signs and archives the document and clears state_.open, so whatever an end command
 * needs from there must be used or copied before. Parsed elements are views into that same data.
 * Counters, shift and phase in state_ are updated by the end commands.
 */
#include "sim/virtual_drive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "sim/drive_util.h"
#include "sim/sim_tlv.h"
#include "tlv/crc.h"

namespace fnstand::sim {

using namespace detail;

namespace {

// Fields arrive padded to a fixed width, so blanks are removed at the end only; leading ones stay
// and make the digit checks fail.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// An empty text passes, so callers also test the length.
bool digits_only(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Multiplies the leading digits by the weights and reduces the sum modulo 11, with a remainder of
// 10 becoming 0. The digits 500000000 with first weight 2 give 10, hence control digit 0. The text
// must have at least as many digits as there are weights.
int weighted(const std::string& digits, std::initializer_list<int> weights) {
  int sum = 0, i = 0;
  for (int w : weights) sum += w * (digits[static_cast<std::size_t>(i++)] - '0');
  return sum % 11 % 10;
}

// The INN's control digits: one for a company (10 digits), two for a person (12).
bool inn_valid(const std::string& field) {
  // For twelve digits the eleventh is checked over the first ten, and the twelfth over the first
  // eleven, so the second check depends on the first control digit too.
  const std::string inn = trimmed(field);
  if (!digits_only(inn)) return false;
  if (inn.size() == 10) return weighted(inn, {2, 4, 10, 3, 5, 9, 4, 6, 8}) == inn[9] - '0';
  if (inn.size() != 12) return false;
  return weighted(inn, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == inn[10] - '0' &&
         weighted(inn, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == inn[11] - '0';
}

// The registration number: a 10-digit order number and six digits of the CRC-16 over it, the
// user INN and the register's serial, both zero-padded on the left (12 and 20).
bool rn_valid(const std::string& field, const std::string& inn_field, const std::string& serial_field) {
  const std::string rn = trimmed(field), inn = trimmed(inn_field), serial = trimmed(serial_field);
  // The length limits also protect the padding below: 12 - inn.size() and 20 - serial.size() are
  // unsigned and would wrap to a huge count.
  if (rn.size() != 16 || !digits_only(rn) || serial.empty() || serial.size() > 20 || inn.size() > 12)
    return false;
  const std::string text = rn.substr(0, 10) + std::string(12 - inn.size(), '0') + inn +
                           std::string(20 - serial.size(), '0') + serial;
  char check[8];
  // The text is 42 characters long. The CRC is printed in decimal with leading zeros, so a CRC of
  // 1234 has to appear as 001234.
  std::snprintf(check, sizeof check, "%06u", unsigned{crc16(text.data(), text.size())});
  return rn.compare(10, 6, check) == 0;
}

// The receipt tag of each item VAT code 1-6 (1199), as an index into kVatTags (1102 20 %,
// 1103 10 %, 1104 0 %, 1105 without VAT, 1106 20/120, 1107 10/110), and the rate it stands for.
struct VatRate {
  // Index into kVatTags and into the arrays of ItemSums alike.
  int tag_index;
  std::uint64_t percent;
};
// Indexed by code - 1: code 3 gives tag index 4, which is 1106, at 20 %. Codes 1 and 3 share a
// percentage because vat_in takes the VAT out of a sum that already contains it.
constexpr VatRate kVatRates[6] = {{0, 20}, {1, 10}, {4, 20}, {5, 10}, {2, 0}, {3, 0}};

// What the items of a receipt add up to, per receipt VAT tag.
struct ItemSums {
  // Zero means a receipt without items; end_receipt then skips the comparison with the total and
  // the VAT check.
  std::size_t count = 0;
  std::uint64_t cost = 0;
  std::array<std::size_t, 6> items{};     // items at the rate
  std::array<std::uint64_t, 6> costs{};   // their costs
  std::array<std::uint64_t, 6> vat{};     // their VAT sums (1200) where they carry one
  // Compared with items to tell whether the sum in vat covers all items at the rate.
  std::array<std::size_t, 6> with_vat{};  // items that carry 1200
};

// VAT contained in a sum at a rate, rounded half to even as registers compute it.
std::uint64_t vat_in(std::uint64_t sum, std::uint64_t percent) {
  // Works in kopecks without fractions. 12000 at 20 % gives 2000. An exact half goes to the even
  // neighbour: 3 gives 0.5 and becomes 0, while 9 gives 1.5 and becomes 2.
  if (percent == 0) return 0;
  const std::uint64_t num = sum * percent, den = 100 + percent;
  const std::uint64_t q = num / den, rest = num % den;
  if (rest * 2 > den || (rest * 2 == den && (q & 1))) return q + 1;
  return q;
}

// Sums the items (top-level 1059, from 07h and B7h alike). An item without its VAT code is
// incomplete (3Ch); a code outside 1-6, or an item VAT (1200) that is not the VAT in the item's
// cost within a kopeck (the split of an item into two pieces moves one), is a bad value (09h).
std::uint8_t item_sums(const std::vector<Element>& sent, ItemSums& out) {
  for (const auto& e : sent) {
    if (e.tag != 1059) continue;
    std::vector<Element> children;
    split_elements(e.value, children);
    const std::uint64_t cost = value_of(children, 1043);
    ++out.count;
    out.cost += cost;
    const Element* code = find(children, 1199);
    if (!code) return status::MissingTags;
    if (code->value[0] < 1 || code->value[0] > 6) return status::BadParameters;
    const VatRate& rate = kVatRates[code->value[0] - 1];
    const int k = rate.tag_index;
    ++out.items[k];
    out.costs[k] += cost;
    if (const Element* vat = find(children, 1200)) {
      // The difference is taken from the larger side because the values are unsigned. The test
      // against the cost is separate: an item costing 0 with a VAT of 1 is within a kopeck, yet
      // still refused.
      const std::uint64_t v = le_value(vat->value).value_or(0);
      const std::uint64_t expected = vat_in(cost, rate.percent);
      if (v > cost || (v > expected ? v - expected : expected - v) > 1) return status::BadParameters;
      out.vat[k] += v;
      ++out.with_vat[k];
    }
  }
  return status::Ok;
}

// The receipt's VAT tags against its items: a tag for every rate the items use (3Ch when one is
// missing) and for no other. Its value is what the items give — at 0 % and without VAT their
// cost, at a VAT rate the sum of their 1200 when every item carries one, or the VAT in their
// cost within a kopeck per item (each item is rounded on its own) — less at most what the
// register took off the total when it rounded it down (`rounding`). Anything else is 09h.
std::uint8_t check_vat(const std::vector<Element>& sent, const ItemSums& sums, std::uint64_t rounding) {
  // Goes through the six tags in turn and stops at the first mismatch.
  for (int k = 0; k < 6; ++k) {
    const Element* tag = find(sent, kVatTags[k]);
    if (!sums.items[k]) {
      if (tag) return status::BadParameters;
      continue;
    }
    if (!tag) return status::MissingTags;
    const std::uint64_t v = le_value(tag->value).value_or(0);
    std::uint64_t percent = 0;
    for (const VatRate& r : kVatRates)
      if (r.tag_index == k) percent = r.percent;
    const std::uint64_t costs = sums.costs[k];
    // Stops at zero, since the subtraction would wrap when the rounding exceeds the costs at this
    // rate.
    const std::uint64_t lowest = costs > rounding ? costs - rounding : 0;
    if (percent == 0) {
      if (v > costs || v < lowest) return status::BadParameters;
      continue;
    }
    // An exact match with the items' own VAT sums is accepted at once. If it fails, the value may
    // still pass by the range below.
    if (sums.with_vat[k] == sums.items[k] && v == sums.vat[k]) continue;
    const std::uint64_t n = sums.items[k];
    // Three items costing 30000 together at 20 %, with 50 taken off, give a high of 5000 + 3 =
    // 5003 and a low of 4992 from 29950, so 4989 to 5003 pass. The lower test adds n to v because
    // low - n could wrap.
    const std::uint64_t high = vat_in(costs, percent) + n;
    const std::uint64_t low = vat_in(lowest, percent);
    if (v > high || v + n < low) return status::BadParameters;
  }
  return status::Ok;
}

}  // namespace

// Looks for the verdict among the direct children of an item.
bool detail::carries_verdict(const Element& item) {
  std::vector<Element> children;
  split_elements(item.value, children);
  return find(children, 2106) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Begin commands

std::uint8_t VirtualDrive::resources(std::uint8_t c, const DateTime& dt) const {
  // Tells whether the drive can still take a document begun by command c at this time. The checks
  // have different exemptions: closing a shift (13h) passes an expired key and a long offline
  // time, so an open shift can still be ended, but a full archive stops every command.
  const DriveIdentity& id = state_.identity;
  if (c != 0x04 && c != 0x13 && days_of(date_of(dt)) > days_of(id.validity_end)) return status::KeyExpired;
  if (state_.documents.size() >= id.archive_capacity) return status::ArchiveFull;
  const Unconfirmed u = unconfirmed();
  // The limit is in KiB and is widened to 64 bits before the multiplication; a buffer_kib of 256
  // means 262144 bytes.
  if (c != 0x04 && u.bytes >= static_cast<std::uint64_t>(id.buffer_kib) * 1024) return status::StorageFull;
  // Age is measured from the oldest unconfirmed document to the time of the new one. It blocks
  // opening a shift, receipts and corrections; an autonomous drive has no OFD to wait for and is
  // exempt.
  if ((c == 0x11 || c == 0x15 || c == 0x17) && u.first && !autonomous() &&
      seconds_of(dt) - seconds_of(u.first->date_time) > kOfflineSeconds)
    return status::OfflineExpired;
  return status::Ok;
}

// Opens a registration report. No date comes with this command, so the time and key checks wait
// for end_registration. Kinds 0 and 1 need a drive in the Ready phase; kind 2 changes a working
// registration and needs the Fiscal phase with the shift closed.
Answer VirtualDrive::begin_registration(std::uint8_t c, std::span<const std::uint8_t> d) {
  const bool later = c == 0xA2;
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 1 && !(later && d.size() == 2)) return fail(status::BadParameters);
  const std::uint8_t kind = d[0];
  if (kind > 2) return fail(status::BadParameters);
  // The format follows from the command: 1 for the first generation, 3 for A2h, and 4 only if A2h
  // has a second byte of 4 and the drive has the Fn12 profile.
  std::uint8_t mode = 1;
  if (later) {
    mode = 3;
    if (d.size() == 2) {
      if (d[1] != 4 || state_.identity.profile != Profile::Fn12) return fail(status::BadParameters);
      mode = 4;
    }
  }
  if (state_.open.kind != DocKind::None) return fail(status::WrongState);
  if (kind == 2) {
    if (state_.phase != phase::Fiscal || state_.shift.open) return fail(status::WrongState);
    // A change of parameters never takes the drive back to an earlier format.
    if (mode < state_.ffd_mode) return fail(status::NotInThisMode);
  } else if (state_.phase != phase::Ready) {
    return fail(status::WrongState);
  }
  if (state_.registrations.size() >= state_.identity.registrations_allowed) return fail(status::StorageFull);
  if (state_.documents.size() >= state_.identity.archive_capacity) return fail(status::ArchiveFull);
  // Starting from an empty OpenDocument keeps data of an earlier document out of this one.
  state_.open = OpenDocument{};
  state_.open.kind = DocKind::Registration;
  state_.open.reg_kind = kind;
  state_.open.later_generation = later;
  state_.open.ffd_mode = mode;
  return ok();
}

// Closing the fiscal mode needs the shift closed first and no other document open. As with a
// registration, the date arrives with the end command.
Answer VirtualDrive::begin_close_fiscal(std::span<const std::uint8_t> d) {
  if (!d.empty()) return fail(status::BadParameters);
  if (state_.phase != phase::Fiscal || state_.shift.open || state_.open.kind != DocKind::None)
    return fail(status::WrongState);
  if (state_.documents.size() >= state_.identity.archive_capacity) return fail(status::ArchiveFull);
  state_.open = OpenDocument{};
  state_.open.kind = DocKind::CloseFiscal;
  state_.open.ffd_mode = state_.ffd_mode;
  return ok();
}

// Common start of shift reports, receipts, corrections and the state report, which all bring a
// five-byte date. State errors are answered before date errors, and those before the limits
// checked by resources.
Answer VirtualDrive::begin_dated(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 5) return fail(status::BadParameters);
  const bool shift_needed = c == 0x13 || c == 0x15 || c == 0x17;
  if (state_.phase != phase::Fiscal || state_.open.kind != DocKind::None) return fail(status::WrongState);
  if (c == 0x11 && state_.shift.open) return fail(status::WrongState);
  if (shift_needed && !state_.shift.open) return fail(status::WrongState);
  const DateTime dt = dt_at(d, 0);
  if (!valid_date_time(dt)) return fail(status::BadDateTime);
  // The time may equal that of the last document but not lie before it, which keeps the archive in
  // time order.
  if (!state_.documents.empty() && dt < state_.documents.back().date_time) return fail(status::BadDateTime);
  // Only receipts and corrections are stopped by a shift that has run too long. Closing it stays
  // possible, which is the way out of this state.
  if ((c == 0x15 || c == 0x17) && seconds_of(dt) - seconds_of(state_.shift.opened) > kShiftSeconds)
    return fail(status::ShiftOver24h);
  if (const std::uint8_t r = resources(c, dt); r != status::Ok) return fail(r);
  state_.open = OpenDocument{};
  state_.open.kind = c == 0x11   ? DocKind::OpenShift
                     : c == 0x13 ? DocKind::CloseShift
                     : c == 0x15 ? DocKind::Receipt
                     : c == 0x17 ? DocKind::Correction
                                 : DocKind::CurrentState;
  state_.open.ffd_mode = state_.ffd_mode;
  state_.open.begin = dt;
  return ok();
}

// Succeeds even with nothing open. The marked items gathered for the document are dropped with it,
// so they cannot end up in the next receipt.
Answer VirtualDrive::cancel_document(std::span<const std::uint8_t> d) {
  if (!d.empty()) return fail(status::BadParameters);
  state_.open = OpenDocument{};
  clear_marked_items();
  return ok();
}

// ---------------------------------------------------------------------------------------------
// Register data

bool VirtualDrive::drive_adds(std::uint16_t tag) const {
  // Lists the tags the register may not send for the open document because the drive writes them
  // itself. The set has to agree with the tails built by the end commands and with store: a tag
  // written there but missing here could appear twice in a document.
  const OpenDocument& o = state_.open;
  const int mode = o.ffd_mode;
  std::set<std::uint16_t> t = {1012, 1018, 1037, 1040, 1041, 1077};
  auto add = [&](std::initializer_list<std::uint16_t> tags) { t.insert(tags); };
  switch (o.kind) {
    case DocKind::Registration:
      add({1062, 1056, 1002, 1001, 1190, 1213});
      if (mode == 1 || mode == 3) add({1109, 1110, 1108});
      // For the first generation these stay out of the set, since the register sends them and
      // end_registration reads them from its data.
      if (o.later_generation && mode == 3) add({1207, 1193, 1126, 1221});
      if (mode == 4) add({1290});
      if (o.later_generation) add({1017, 1209});
      if (!o.later_generation && o.reg_kind != 0) add({1101});
      if (o.later_generation && o.reg_kind != 0) add({1205});
      if (o.reg_kind != 0 && mode >= 3) add({1157});
      break;
    case DocKind::OpenShift:
      add({1038, 1206});
      break;
    case DocKind::CloseShift:
      add({1038, 1111, 1118, 1097, 1098, 1050, 1051, 1052, 1053, 1213, 1206});
      if (mode >= 3) add({1194, 1157});
      if (mode == 4) add({2104});
      break;
    case DocKind::Receipt:
    case DocKind::Correction:
      add({1038, 1042, 1054, 1020});
      break;
    case DocKind::CurrentState:
      add({1002, 1097, 1116, 1098, 1213});
      // In format 1 the register may send the shift number itself; end_current_state looks for it
      // before adding its own.
      if (mode != 1) add({1038});
      if (mode >= 3) add({1157, 1158});
      if (mode == 4) add({2104});
      break;
    case DocKind::CloseFiscal:
      if (mode != 1) add({1038});
      if (mode >= 3) add({1157});
      break;
    case DocKind::None:
      break;
  }
  // In the 1.05 format the register writes the format version itself.
  if (mode >= 3) add({1209});
  return t.count(tag) != 0;
}

// Checks a block and appends it to the open document. Every element is tested before anything is
// appended, so a refused block leaves the document as it was. With marked_item set, the tests for
// the drive's own tags and for a verdict are skipped.
Answer VirtualDrive::accept_block(std::span<const std::uint8_t> block, bool marked_item) {
  std::vector<Element> elements;
  if (!split_elements(block, elements)) return fail(status::BadParameters);
  std::vector<Element> earlier;
  split_elements(state_.open.tlv, earlier);
  // Duplicates are looked for across all blocks of the document as well as within this one. Items
  // (1059) are the exception and may repeat.
  std::set<std::uint16_t> seen;
  for (const auto& e : earlier) seen.insert(e.tag);
  for (const auto& e : elements) {
    if (!element_fits(e)) return fail(status::BadElement);
    if (e.size() > kMaxElement) return fail(status::TlvTooLarge);
    if (!marked_item && drive_adds(e.tag)) return fail_tag(status::DriveTag, e.tag);
    // The verdict on a marking code (2106) is the drive's own: it appends it to an item that
    // came through B7h after an accepted check, so a plain item may not claim one.
    if (!marked_item && e.tag == 1059 && carries_verdict(e)) return fail_tag(status::DriveTag, 2106);
    if (e.tag != 1059 && !seen.insert(e.tag).second) return fail_tag(status::Duplicate, e.tag);
  }
  const bool big = state_.open.kind == DocKind::Receipt || state_.open.kind == DocKind::Correction ||
                   state_.open.kind == DocKind::CurrentState;
  // The limit applies to the data gathered so far plus this block. Receipts, corrections and state
  // reports get kReceiptDataLimit, the remaining kinds kOtherDataLimit.
  if (state_.open.tlv.size() + block.size() > (big ? kReceiptDataLimit : kOtherDataLimit))
    return fail(status::TlvTooLarge);
  state_.open.tlv.insert(state_.open.tlv.end(), block.begin(), block.end());
  state_.open.data_received = true;
  return ok();
}

Answer VirtualDrive::document_data(std::span<const std::uint8_t> d) {
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() > kMaxBlock) return fail(status::BadParameters);
  if (state_.open.kind == DocKind::None) return fail(status::WrongState);
  // Marked items go through B7h; plain 07h data must not cut in between a code and its item.
  if (state_.marked_pending >= 0) return fail(status::MarkingSequence);
  return accept_block(d, false);
}

// ---------------------------------------------------------------------------------------------
// End commands

StoredDocument& VirtualDrive::store(std::uint8_t type, const DateTime& dt, std::span<const std::uint8_t> tail,
                                    bool queue) {
  // Turns the open document into an archived one. The TLV order is time, number, the register's
  // data, the drive's tail and last the fiscal sign, which covers everything before it and
  // therefore cannot come earlier.
  StoredDocument doc;
  doc.type = type;
  doc.date_time = dt;
  // Numbers follow from the archive's size, so document N is at index N-1, which is what the
  // reading commands rely on.
  doc.fd = static_cast<std::uint32_t>(state_.documents.size() + 1);
  TlvOut out(doc.tlv);
  out.int32(1012, static_cast<std::uint32_t>(seconds_of(dt)));
  out.int32(1040, doc.fd);
  doc.tlv.insert(doc.tlv.end(), state_.open.tlv.begin(), state_.open.tlv.end());
  doc.tlv.insert(doc.tlv.end(), tail.begin(), tail.end());
  doc.fp = fiscal_sign(state_.identity, type, doc.fd, dt, doc.tlv);
  // The sign goes out as two zero bytes and the value high byte first: 12345678h becomes 00 00 12
  // 34 56 78.
  const std::uint8_t sign[6] = {0,
                                0,
                                static_cast<std::uint8_t>(doc.fp >> 24),
                                static_cast<std::uint8_t>(doc.fp >> 16),
                                static_cast<std::uint8_t>(doc.fp >> 8),
                                static_cast<std::uint8_t>(doc.fp)};
  out.raw(1077, sign);
  doc.queued = queue;
  state_.documents.push_back(std::move(doc));
  // Only documents made while the shift is open are counted, so callers choose when to change
  // shift.open with this line in mind.
  if (state_.shift.open) ++state_.shift.documents;
  state_.open = OpenDocument{};
  // The reference is good until the next document is appended. Callers use it to fill in fields
  // that are not part of the signed TLV.
  return state_.documents.back();
}

// Appends the counters as one nested element: the receipt count, a block per operation, then a
// block for corrections. Each begin gives a position that the matching end takes, so the pairs
// must stay properly nested.
void VirtualDrive::counters_stlv(std::vector<std::uint8_t>& out, std::uint16_t tag, const Counters& c) const {
  TlvOut t(out);
  const std::size_t at = t.begin(tag);
  t.int32(1134, c.receipts);
  const std::uint16_t op_tags[4] = {1129, 1130, 1131, 1132};
  // VAT tags of the counters in the order of the receipt's 1102..1107.
  const std::uint16_t vat_tags[6] = {1139, 1140, 1143, 1183, 1141, 1142};
  for (int i = 0; i < 4; ++i) {
    const OperationTotals& o = c.operations[i];
    const std::size_t op = t.begin(op_tags[i]);
    t.int32(1135, o.count);
    t.vln(1136, o.cash);
    t.vln(1138, o.electronic);
    t.vln(1218, o.prepayment);
    t.vln(1219, o.postpayment);
    t.vln(1220, o.other);
    t.vln(1201, o.total);
    // The list gives indices into the VAT sums, not tags, so the elements come out as 1183, 1143,
    // 1140, 1142, 1139, 1141.
    for (int v : {3, 2, 1, 5, 0, 4}) t.vln(vat_tags[v], o.vat[v]);
    t.end(op);
  }
  const std::size_t corr = t.begin(1133);
  t.int32(1144, c.corrections);
  const std::uint16_t corr_tags[4] = {1145, 1232, 1146, 1233};
  for (int i = 0; i < 4; ++i) {
    const std::size_t op = t.begin(corr_tags[i]);
    t.int32(1135, c.correction_operations[i].count);
    t.vln(1201, c.correction_operations[i].total);
    t.end(op);
  }
  t.end(corr);
  t.end(at);
}

// Reports receipts still waiting for the OFD. It must be called before the report that contains it
// is stored, so that the figures describe the state before that report.
void VirtualDrive::unconfirmed_stlv(std::vector<std::uint8_t>& out) const {
  const Unconfirmed u = unconfirmed();
  const std::uint32_t count = u.receipts;
  const auto& ops = u.receipt_ops;
  TlvOut t(out);
  const std::size_t at = t.begin(1158);
  t.int32(1144, count);
  const std::uint16_t tags[4] = {1145, 1232, 1146, 1233};
  for (int i = 0; i < 4; ++i) {
    const std::size_t op = t.begin(tags[i]);
    t.int32(1135, ops[i].count);
    t.vln(1201, ops[i].total);
    t.end(op);
  }
  t.end(at);
}

// Finishes a registration: reads the fixed fields, checks them, builds the tail and only then
// changes the drive. All refusals come before store, so after a refusal the open document is still
// there and the command can be repeated.
Answer VirtualDrive::end_registration(std::uint8_t c, std::span<const std::uint8_t> d) {
  const bool later = c == 0xA3;
  OpenDocument& o = state_.open;
  if (o.kind != DocKind::Registration || o.later_generation != later) return fail(status::WrongState);
  // The base is 39 bytes: date 5, INN 12, registration number 20, taxation 1, work mode 1. A
  // first-generation change adds a reason byte, making 40. The later generation adds extra modes 1
  // and the OFD INN 12, making 52, and 4 bytes of reasons make 56.
  const std::size_t want = later ? (o.reg_kind == 0 ? 52 : 56) : (o.reg_kind == 2 ? 40 : 39);
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != want) return fail(status::BadParameters);
  Registration r;
  r.kind = o.reg_kind;
  r.later_generation = later;
  r.date_time = dt_at(d, 0);
  r.user_inn = text_at(d, 5, 12);
  r.rn = text_at(d, 17, 20);
  r.taxation = d[37];
  r.work_mode = d[38];
  r.ffd_mode = o.ffd_mode;
  if (!valid_date_time(r.date_time)) return fail(status::BadDateTime);
  if (!state_.documents.empty() && r.date_time < state_.documents.back().date_time)
    return fail(status::BadDateTime);
  if (r.taxation == 0) return fail(status::BadParameters);
  std::vector<Element> sent;
  split_elements(o.tlv, sent);
  if (later) {
    r.extra_mode = d[39];
    r.ofd_inn = text_at(d, 40, 12);
    if (r.kind != 0) {
      r.reasons = le32(d, 52);
      // A change of parameters names at least one of the 23 reasons, and only those.
      if (r.reasons == 0 || (r.reasons >> 23) != 0) return fail(status::BadParameters);
    }
  } else {
    if (r.kind == 2) {
      r.reason = d[39];
      if (r.reason < 1 || r.reason > 4) return fail(status::BadParameters);
    }
    // The first generation carries the extra modes and the OFD INN in the register's TLV.
    const std::uint16_t extra_tags[4] = {1207, 1193, 1126, 1221};
    // Bit i stands for tag i of the list, the same assignment that the later generation uses in
    // its extra mode byte when the tags are written below.
    for (int i = 0; i < 4; ++i)
      if (value_of(sent, extra_tags[i])) r.extra_mode |= static_cast<std::uint8_t>(1 << i);
    if (const Element* inn = find(sent, 1017)) r.ofd_inn.assign(inn->value.begin(), inn->value.end());
  }
  if (days_of(date_of(r.date_time)) > days_of(state_.identity.validity_end)) return fail(status::KeyExpired);
  if (number_checks_) {
    // Without a serial number in the register's data the text is empty, and rn_valid refuses it.
    const Element* serial = find(sent, 1013);
    const std::string serial_text = serial ? std::string(serial->value.begin(), serial->value.end()) : "";
    if (!inn_valid(r.user_inn) || !rn_valid(r.rn, r.user_inn, serial_text))
      return fail(status::BadParameters);
  }

  const int mode = r.ffd_mode;
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, r.user_inn);
  t.ascii(1037, r.rn);
  t.byte(1062, r.taxation);
  t.byte(1056, r.work_mode & 0x01 ? 1 : 0);
  t.byte(1002, r.work_mode & 0x02 ? 1 : 0);
  t.byte(1001, r.work_mode & 0x04 ? 1 : 0);
  if (mode == 1 || mode == 3) {
    t.byte(1109, r.work_mode & 0x08 ? 1 : 0);
    t.byte(1110, r.work_mode & 0x10 ? 1 : 0);
    t.byte(1108, r.work_mode & 0x20 ? 1 : 0);
  }
  if (later && mode == 3) {
    t.byte(1207, r.extra_mode & 0x01 ? 1 : 0);
    t.byte(1193, r.extra_mode & 0x02 ? 1 : 0);
    t.byte(1126, r.extra_mode & 0x04 ? 1 : 0);
    t.byte(1221, r.extra_mode & 0x08 ? 1 : 0);
  }
  if (mode == 4) {
    const std::uint8_t w = r.work_mode, x = r.extra_mode;
    // Format 4 packs the modes into one number instead of separate tags. The bit positions differ
    // from those in the two mode bytes: work mode 10h sets bit 2 and extra mode 01h sets bit 6,
    // together 68.
    std::uint32_t bits = 0;
    auto set = [&](bool on, int bit) {
      if (on) bits |= 1u << bit;
    };
    set(x & 0x08, 1);
    set(w & 0x10, 2);
    set(w & 0x20, 5);
    set(x & 0x01, 6);
    set(x & 0x10, 8);
    set(w & 0x08, 9);
    set(x & 0x02, 10);
    set(x & 0x04, 11);
    set(x & 0x20, 12);
    set(x & 0x40, 13);
    t.int32(1290, bits);
  }
  if (later) t.ascii(1017, r.ofd_inn);
  // A first-generation report of kind 1 has no reason byte in the command, so the drive writes 1;
  // kind 2 carries the reason that was sent, 1 to 4.
  if (!later && r.kind == 1) t.byte(1101, 1);
  if (!later && r.kind == 2) t.byte(1101, r.reason);
  if (later && r.kind != 0) t.int32(1205, r.reasons);
  if (later) t.byte(1209, static_cast<std::uint8_t>(mode));
  t.byte(1190, static_cast<std::uint8_t>(mode));
  t.int16(1213, key_days(date_of(r.date_time)));
  // Counters are included only when an earlier registration may have filled them, so the first
  // report goes without.
  if (r.kind != 0 && mode >= 3) counters_stlv(tail, 1157, state_.drive_counters);
  t.ascii(1041, state_.identity.factory_number);

  // Taken from the new work mode, because this registration becomes the current one only further
  // down. With the autonomous bit set the report is not queued for the OFD.
  const bool queue = !(r.work_mode & 0x02);
  StoredDocument& doc = store(r.kind == 0 ? 1 : 11, r.date_time, tail, queue);
  r.fd = doc.fd;
  r.fp = doc.fp;
  // Set before the entry is appended, so size() + 1 is the number it is about to get.
  doc.registration = static_cast<std::uint32_t>(state_.registrations.size() + 1);
  // The entry is copied here, which is why its document number and sign are filled in first. The
  // phase and format change last, once the report is in the archive.
  state_.registrations.push_back(r);
  state_.ffd_mode = static_cast<std::uint8_t>(mode);
  state_.phase = phase::Fiscal;
  Bytes a;
  put32(a, r.fd);
  put32(a, r.fp);
  return ok(std::move(a));
}

Answer VirtualDrive::end_close_fiscal(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::CloseFiscal) return fail(status::WrongState);
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 25) return fail(status::BadParameters);
  const DateTime dt = dt_at(d, 0);
  if (!valid_date_time(dt) || (!state_.documents.empty() && dt < state_.documents.back().date_time))
    return fail(status::BadDateTime);
  const Registration* reg = registration();
  // The 25 bytes are the date and the registration number. The number has to repeat that of the
  // current registration exactly, padding included.
  if (!reg || text_at(d, 5, 20) != reg->rn) return fail(status::BadParameters);
  const int mode = state_.ffd_mode;
  std::vector<Element> sent;
  split_elements(state_.open.tlv, sent);
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  if (mode != 1) t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  if (mode >= 3) {
    t.byte(1209, static_cast<std::uint8_t>(mode));
    counters_stlv(tail, 1157, state_.drive_counters);
  }
  StoredDocument& doc = store(6, dt, tail, !autonomous());
  Bytes a;
  put32(a, doc.fd);
  put32(a, doc.fp);
  // Evaluated after store, so a queued closing report counts itself. The drive then stays Closed
  // until ofd_receipt confirms the last waiting document.
  state_.phase = unconfirmed().count ? phase::Closed : phase::ArchiveOnly;
  return ok(std::move(a));
}

Answer VirtualDrive::end_open_shift(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::OpenShift) return fail(status::WrongState);
  if (!d.empty()) return fail(status::BadParameters);
  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const int mode = state_.ffd_mode;
  const std::uint16_t number = static_cast<std::uint16_t>(state_.shift.number + 1);
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  t.int32(1038, number);
  t.ascii(1041, state_.identity.factory_number);
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  if (state_.operator_bits) t.byte(1206, state_.operator_bits);
  // The time is copied because store clears state_.open.
  const DateTime opened = state_.open.begin;
  // Keeps store from counting this report in a shift; the count is set to 1 below, which stands
  // for the opening report itself.
  state_.shift.open = false;
  StoredDocument& doc = store(2, opened, tail, !autonomous());
  doc.shift = number;
  // The bits have just been reported in the document, so they are cleared and later OFD answers
  // start afresh.
  state_.operator_bits = 0;
  state_.shift.number = number;
  state_.shift.open = true;
  state_.shift.opened = opened;
  state_.shift.receipt = 0;
  state_.shift.documents = 1;
  state_.shift.receipts_in_shift = 0;
  // Only the shift's counters restart. The drive's counters run on across shifts.
  state_.shift_counters = Counters{};
  Bytes a;
  put16(a, number);
  put32(a, doc.fd);
  put32(a, doc.fp);
  put8(a, 0);
  return ok(std::move(a));
}

Answer VirtualDrive::end_close_shift(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::CloseShift) return fail(status::WrongState);
  if (!d.empty()) return fail(status::BadParameters);
  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const int mode = state_.ffd_mode;
  const DateTime dt = state_.open.begin;
  // Taken before store, so the report tells how many documents waited before it and does not
  // include itself.
  const Unconfirmed u = unconfirmed();
  const std::uint8_t w = warnings(date_of(dt));
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  // The report adds itself, since store counts it only afterwards. An opening report and three
  // receipts make 4, and this tag says 5.
  t.int32(1111, state_.shift.documents + 1);
  t.int32(1118, state_.shift.receipts_in_shift);
  t.int32(1097, u.count);
  if (u.first) t.int32(1098, static_cast<std::uint32_t>(seconds_of(u.first->date_time)));
  t.byte(1051, w & 0x01 ? 1 : 0);
  t.byte(1050, w & 0x02 ? 1 : 0);
  t.byte(1052, w & 0x04 ? 1 : 0);
  t.byte(1053, w & 0x08 ? 1 : 0);
  t.int16(1213, key_days(date_of(dt)));
  if (state_.operator_bits) t.byte(1206, state_.operator_bits);
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  if (mode == 4) t.int32(2104, static_cast<std::uint32_t>(state_.notifications.size()));
  if (mode >= 3) {
    counters_stlv(tail, 1194, state_.shift_counters);
    counters_stlv(tail, 1157, state_.drive_counters);
  }
  StoredDocument& doc = store(5, dt, tail, !autonomous());
  doc.shift = state_.shift.number;
  state_.operator_bits = 0;
  // Cleared after store, so that the closing report is still counted as part of the shift.
  state_.shift.open = false;
  Bytes a;
  put16(a, state_.shift.number);
  put32(a, doc.fd);
  put32(a, doc.fp);
  put8(a, 0);
  return ok(std::move(a));
}

// Finishes a receipt or a correction. The checks go from the fields of the command to payments,
// items and VAT, and no counter moves until all have passed. The order of the later steps matters
// as well: counters, store, notification, then the cleaning up of the marked codes.
Answer VirtualDrive::end_receipt(std::span<const std::uint8_t> d) {
  const OpenDocument& o = state_.open;
  if (o.kind != DocKind::Receipt && o.kind != DocKind::Correction) return fail(status::WrongState);
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 11) return fail(status::BadParameters);
  const DateTime dt = dt_at(d, 0);
  if (!valid_date_time(dt) || (!state_.documents.empty() && dt < state_.documents.back().date_time))
    return fail(status::BadDateTime);
  if (dt < o.begin) return fail(status::TimeDifference);
  const std::uint8_t operation = d[5];
  if (operation < 1 || operation > 4) return fail(status::BadParameters);
  std::uint64_t total = 0;
  // Five bytes, low byte first, read from the top: E8 03 00 00 00 is 1000.
  for (int i = 4; i >= 0; --i) total = (total << 8) | d[6 + i];
  // A code accepted for an item that has not arrived yet would be left without its item, so the
  // receipt cannot end here.
  if (state_.marked_pending >= 0) return fail(status::MarkingSequence);

  std::vector<Element> sent;
  split_elements(o.tlv, sent);
  std::uint8_t present = 0;
  // All five payment tags must be there, even those with a zero sum. The refusal returns a mask of
  // the tags found, so a receipt with just the first one answers 01h.
  for (int i = 0; i < 5; ++i)
    if (find(sent, kPaymentTags[i])) present |= static_cast<std::uint8_t>(1 << i);
  if (present != 0x1F) return {status::MissingPayment, {present}};
  const bool correction = o.kind == DocKind::Correction;
  if (correction && (!find(sent, 1173) || !find(sent, 1174))) return fail(status::MissingTags);
  ItemSums sums;
  if (const std::uint8_t s = item_sums(sent, sums); s != status::Ok) return fail(s);
  // The register may take up to 99 kopecks off the items' sum when it rounds the total.
  if (sums.count && (total > sums.cost || sums.cost - total > 99)) return fail(status::BadParameters);
  std::uint64_t paid = 0;
  // Payments must match the total after rounding exactly, while the items may add up to slightly
  // more.
  for (std::uint16_t tag : kPaymentTags) paid += value_of(sent, tag);
  if (paid != total) return fail(status::BadParameters);
  if (sums.count) {
    // Items of 10050 with a total of 10000 pass a rounding of 50. The subtraction cannot wrap, as
    // a total above the items' sum was refused earlier.
    if (const std::uint8_t s = check_vat(sent, sums, sums.cost - total); s != status::Ok) return fail(s);
  }

  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const bool bso = reg->work_mode & 0x10;
  const std::uint8_t type = correction ? (bso ? 41 : 31) : (bso ? 4 : 3);
  const std::uint16_t number = static_cast<std::uint16_t>(state_.shift.receipt + 1);
  const int mode = state_.ffd_mode;

  // The same step is applied to the shift and to the drive, so the two stay in line. Corrections
  // have their own count and total and do not touch the receipt figures. This has to run before
  // store, because the sums are read from the open document's data.
  for (Counters* c : {&state_.shift_counters, &state_.drive_counters}) {
    if (correction) {
      ++c->corrections;
      ++c->correction_operations[operation - 1].count;
      c->correction_operations[operation - 1].total += total;
      continue;
    }
    ++c->receipts;
    OperationTotals& op = c->operations[operation - 1];
    ++op.count;
    op.total += total;
    op.cash += value_of(sent, 1031);
    op.electronic += value_of(sent, 1081);
    op.prepayment += value_of(sent, 1215);
    op.postpayment += value_of(sent, 1216);
    op.other += value_of(sent, 1217);
    for (int v = 0; v < 6; ++v) op.vat[v] += value_of(sent, kVatTags[v]);
  }

  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  t.int32(1042, number);
  t.byte(1054, operation);
  t.vln(1020, total);
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  StoredDocument& doc = store(type, dt, tail, !autonomous());
  doc.operation = operation;
  doc.total = total;
  state_.shift.receipt = number;
  ++state_.shift.receipts_in_shift;
  // The notification needs the stored document and the list of marked items, so it sits between
  // store and the clearing of that list.
  if (!state_.marked_items.empty()) form_notification(doc);
  // The codes sold leave the table of checked codes.
  std::vector<int> used = state_.marked_used;
  // Erasing from the highest index down keeps the lower ones valid. For 1 and 3, erasing 1 first
  // would move the entry at 3 to 2, and the second erase would hit its neighbour.
  std::sort(used.rbegin(), used.rend());
  for (int i : used) state_.marking_table.erase(state_.marking_table.begin() + i);
  clear_marked_items();
  Bytes a;
  put16(a, number);
  put32(a, doc.fd);
  put32(a, doc.fp);
  return ok(std::move(a));
}

// Finishes the report on the current state. Its figures are gathered before store and therefore
// leave out the report itself.
Answer VirtualDrive::end_current_state(std::span<const std::uint8_t> d) {
  if (state_.open.kind != DocKind::CurrentState) return fail(status::WrongState);
  if (!d.empty()) return fail(status::BadParameters);
  const Registration* reg = registration();
  if (!reg) return fail(status::WrongState);
  const int mode = state_.ffd_mode;
  const DateTime dt = state_.open.begin;
  std::vector<Element> sent;
  split_elements(state_.open.tlv, sent);
  const Unconfirmed u = unconfirmed();
  Bytes tail;
  TlvOut t(tail);
  t.ascii(1018, reg->user_inn);
  t.ascii(1037, reg->rn);
  // The register's own value wins if it sent one; otherwise the drive writes the current shift
  // number.
  if (!find(sent, 1038)) t.int32(1038, state_.shift.number);
  t.ascii(1041, state_.identity.factory_number);
  t.byte(1002, autonomous() ? 1 : 0);
  t.int32(1097, u.count);
  if (u.first) {
    t.int32(1116, u.first->fd);
    t.int32(1098, static_cast<std::uint32_t>(seconds_of(u.first->date_time)));
  }
  t.int16(1213, key_days(date_of(dt)));
  if (mode >= 3) t.byte(1209, static_cast<std::uint8_t>(mode));
  if (mode == 4) t.int32(2104, static_cast<std::uint32_t>(state_.notifications.size()));
  if (mode >= 3) {
    counters_stlv(tail, 1157, state_.drive_counters);
    unconfirmed_stlv(tail);
  }
  // The date is copied out because u.first points at a stored document, and appending the new one
  // may move the whole vector.
  const DateTime first = u.first ? u.first->date_time : DateTime{};
  StoredDocument& doc = store(21, dt, tail, !autonomous());
  doc.unconfirmed = u.count;
  doc.first_unconfirmed = first;
  Bytes a;
  put32(a, doc.fd);
  put32(a, doc.fp);
  put32(a, u.count);
  // Only the first three bytes, the date without hours and minutes, are returned. With nothing
  // waiting they come from an empty DateTime, so the answer keeps its length.
  a.insert(a.end(), first.begin(), first.begin() + 3);
  return ok(std::move(a));
}

}  // namespace fnstand::sim

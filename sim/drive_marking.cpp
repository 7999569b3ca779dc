// Marking codes (B0h-B3h, B5h-B7h) and the notifications of sale for the ISM (BAh-BFh).
#include <algorithm>
#include <string>

#include "tlv/crc.h"

#include "sim/drive_util.h"
#include "sim/sim_tlv.h"
#include "sim/virtual_drive.h"

namespace fnstand::sim {

using namespace detail;

namespace {

// The value of an application identifier inside a marking code: from after its two digits up
// to the group separator or the end.
Bytes ai_value(const Bytes& code, std::size_t at) {
  Bytes v;
  // 1Dh is the group separator. For "91ABCD", a separator and "92...", the value at 91 is "ABCD";
  // a position at the very end gives an empty value.
  for (std::size_t i = at + 2; i < code.size() && code[i] != 0x1D; ++i) v.push_back(code[i]);
  return v;
}

// The position comes from a request byte and may lie past the code, so the bound is tested before
// any character is read.
bool ai_at(const Bytes& code, std::size_t at, const char* digits) {
  return at + 2 <= code.size() && code[at] == digits[0] && code[at + 1] == digits[1];
}

// A receipt body from a server: checks common to the ISM's answers and receipts, with the
// drive's receipt error codes (7 length, 5 CRC, 2 format, 4 drive number).
std::uint8_t check_server_body(In body, std::uint8_t container, const std::string& factory,
                               std::vector<Element>& fields) {
  // The first two bytes hold the length of the whole body, low byte first. This test comes first
  // because the later ones read fixed positions within the 32 header bytes.
  if (body.size() < 32 || static_cast<std::size_t>(body[0] | (body[1] << 8)) != body.size()) return 7;
  if (message_crc(body) != (body[2] | (body[3] << 8))) return 5;
  std::vector<Element> top;
  // After the header there must be exactly one element, the expected container; its children are
  // handed back in fields.
  if (body[4] != 0x2A || !split_elements(body.subspan(32), top) || top.size() != 1 || top[0].tag != container)
    return 2;
  if (!split_elements(top[0].value, fields)) return 2;
  // An empty message made with the drive's own number gives that number in header form, so bytes 9
  // to 16 can be compared directly.
  const Bytes own = message_image(factory, 0, 0, 0, {});
  if (!std::equal(body.begin() + 9, body.begin() + 17, own.begin() + 9)) return 4;
  return 0;
}

// The header carries the number in three bytes, high byte first: 01 02 03 reads as 66051. Callers
// compare it with the low 24 bits of their own number, and only after check_server_body has made
// sure of the header.
std::uint32_t number_of(In body) {
  return static_cast<std::uint32_t>(body[17] << 16 | body[18] << 8 | body[19]);
}

// Back to "no code under check"; the request numbers go on.
void reset_check(MarkingCheck& m) {
  // The next request takes its number from this count, so losing it here would repeat numbers
  // already given out.
  const std::uint32_t requests = m.requests;
  m = MarkingCheck{};
  m.requests = requests;
}

std::string base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    // A group of n bytes gives n + 1 characters and padding for the rest: one byte gives two
    // characters and "==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

}  // namespace

// Derives a repeatable tail from the key and the part of the code before it, so a code made with
// the same key can be checked by building the tail again and comparing.
std::string marking_crypto_tail(std::span<const std::uint8_t> key, std::span<const std::uint8_t> head,
                                std::size_t length) {
  // 66 bytes become 88 base64 characters and 32 bytes become 44; a length other than 88 is treated
  // as 44.
  const std::size_t size = length == 88 ? 66 : 32;
  Bytes words;
  // Each counter value yields four bytes, low byte first. 66 bytes take 17 rounds, which give 68
  // bytes, and the resize below drops the last two.
  for (std::uint8_t i = 0; words.size() < size; ++i) {
    // crc32 over key, head and i, with its preset and final inversion.
    std::uint32_t reg = crc32_update(0xFFFFFFFFu, key.data(), key.size());
    reg = crc32_update(reg, head.data(), head.size());
    const std::uint32_t word = ~crc32_update(reg, &i, 1);
    for (int b = 0; b < 4; ++b) words.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
  }
  words.resize(size);
  // If the last four bytes of a 32-byte tail happen to equal the CRC32 of the first 28, one bit is
  // flipped, so such a tail does not end in its own checksum.
  if (size == 32 && crc32(words.data(), 28) == le32(words, 28)) words[31] ^= 0x01;
  return base64(words);
}

// Adds up the stored messages on each call, so deleting a notification frees its room with no
// counter to keep in step.
std::size_t VirtualDrive::notification_bytes() const {
  std::size_t n = 0;
  for (const auto& x : state_.notifications) n += x.bytes.size();
  return n;
}

// Phase, format and registration that the marking commands need.
std::uint8_t VirtualDrive::marking_allowed() const {
  // The first test that fails decides the status: phase before format, format before registration.
  if (state_.phase != phase::Fiscal) return status::WrongState;
  if (state_.ffd_mode != 4) return status::NotInThisMode;
  const Registration* reg = registration();
  if (!reg || !(reg->extra_mode & 0x10)) return status::MarkingForbidden;
  return status::Ok;
}

// Builds the verdict from the local check and the server's answer. A local result of 03h with no
// answer gives 02h; an answer with processing 0, results 0Ah and status 1 gives 0Fh.
std::uint8_t VirtualDrive::code_verdict() const {
  const MarkingCheck& m = state_.marking;
  std::uint8_t v = 0;
  if (m.answered && m.processing == 0) v |= 0x01;
  // Once an answer is in, it replaces the local check: an answer with non-zero processing leaves
  // this bit clear even if the drive found the tail valid.
  if (m.answered ? (v & 0x01) && (m.results & 0x02) : (m.result & 0x02)) v |= 0x02;
  if (m.answered && m.has_status) v |= 0x04;
  if (m.answered && m.has_status && m.status_info == 1 && (m.results & 0x08)) v |= 0x08;
  return v;
}

// A bit mask of the marking steps open at this moment, or 0 when marking is not allowed at all.
// The check state is 2 after B1h, 3 after B5h and 4 after B6h.
std::uint8_t VirtualDrive::permissions() const {
  if (marking_allowed() != status::Ok) return 0;
  const MarkingCheck& m = state_.marking;
  const bool full = notification_bytes() >= kNotificationStorage;
  const bool table_full = state_.marking_table.size() >= kMarkingTableCapacity;
  const bool receipt = state_.open.kind == DocKind::Receipt || state_.open.kind == DocKind::Correction;
  std::uint8_t p = 0;
  if (!table_full && !full) p |= 0x01;          // B1h
  if (m.state >= 2 && m.state <= 4) p |= 0x02;  // B2h
  p |= 0x04;                                    // B3h
  if (m.state == 2 || m.state == 3) p |= 0x08;  // B5h
  if (m.state == 3) p |= 0x10;                  // B6h
  // The last three bits follow the parameters of marking_data: 20h lets a code be named, 40h says
  // its item is awaited, and 80h lets the closing data be sent.
  if (receipt && !full && state_.marked_pending < 0 && !state_.marked_extra_sent) p |= 0x20;
  if (receipt && state_.marked_pending >= 0) p |= 0x40;
  if (receipt && !state_.marked_used.empty() && !state_.marked_extra_sent && state_.marked_pending < 0)
    p |= 0x80;
  return p;
}

void VirtualDrive::clear_marked_items() {
  // -1 means that no code is waiting for its item, as 0 is a valid index into the marking table.
  state_.marked_pending = -1;
  state_.marked_used.clear();
  state_.marked_extra.clear();
  state_.marked_extra_sent = false;
  state_.marked_code.clear();
  state_.marked_items.clear();
}

// Checks one code at a time: B1h takes it, B5h makes the request to the server, B6h takes the
// answer, and B2h stores the code with its verdict or drops it. B5h and B6h may be left out, and
// the verdict then rests on the local check.
Answer VirtualDrive::marking(std::uint8_t c, std::span<const std::uint8_t> d) {
  MarkingCheck& m = state_.marking;
  // B0h is handled before marking_allowed, so the status can be read in any phase; permissions
  // then reports 0.
  if (c == 0xB0) {
    if (!d.empty()) return fail(status::BadParameters);
    const std::size_t used = notification_bytes();
    const bool full = used >= kNotificationStorage;
    Bytes a;
    // With the table full, state 0 is reported whatever check is under way.
    put8(a, state_.marking_table.size() >= kMarkingTableCapacity ? 0 : m.state);
    put8(a, full ? 2 : state_.marked_used.empty() ? 0 : 1);
    put8(a, permissions());
    put8(a, static_cast<std::uint8_t>(state_.marking_table.size()));
    put8(a, static_cast<std::uint8_t>(state_.marked_used.size()));
    const std::size_t percent = used * 100 / kNotificationStorage;
    // The percentage is rounded down before it is graded: 49 gives 0, 50 gives 1, 80 to 90 give 2,
    // and above 90 gives 3. Full storage gives 4.
    put8(a, full ? 4 : percent > 90 ? 3 : percent >= 80 ? 2 : percent >= 50 ? 1 : 0);
    put16(a, static_cast<std::uint16_t>(state_.notifications.size()));
    return ok(std::move(a));
  }
  if (const std::uint8_t s = marking_allowed(); s != status::Ok) return fail(s);
  switch (c) {
    case 0xB1: {
      if (d.size() < 2) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      const std::uint8_t type = d[0];
      const std::size_t n = d[1];
      if (type > 5) return fail(status::BadParameters);
      const bool offsets = type == 2 || type == 4;
      // The data is the type, the length n, n code bytes and, for types 2 and 4, two offsets
      // counted from the start of the code. A type 2 code of 100 bytes thus needs exactly 104
      // bytes.
      if (d.size() != 2 + n + (offsets ? 2 : 0) || n == 0) return fail(status::BadParameters);
      if (state_.marking_table.size() >= kMarkingTableCapacity) return fail(0x35);
      if (notification_bytes() >= kNotificationStorage) return fail(0x34);
      const Bytes code(d.begin() + 2, d.begin() + 2 + static_cast<std::ptrdiff_t>(n));
      // The drive checks the crypto tail of the two kinds of code that carry one.
      std::uint8_t result = 0, reason = 1;
      if (offsets) {
        const std::size_t at91 = d[2 + n], at92 = d[3 + n];
        const std::size_t tail = type == 2 ? 88 : 44;
        // Both identifiers must stand where the offsets say, and the value of 92 must have the
        // length for the type. This also proves at92 lies inside the code, which the span passed
        // to marking_crypto_tail relies on.
        if (!ai_at(code, at91, "91") || !ai_at(code, at92, "92") || ai_value(code, at92).size() != tail) {
          // A check that could not be made is not a refusal: the command succeeds with result 0
          // and the reason, and the code can still go on to the server.
          reason = 3;
        } else if (mark_keys_absent_) {
          reason = 2;
        } else {
          reason = 0;
          bool valid = false;
          if (mark_keyed_) {
            // The tail covers everything before identifier 92, the value of 91 included, so a
            // change to any of it makes the comparison fail.
            const std::string want =
                marking_crypto_tail(mark_key_, std::span<const std::uint8_t>(code.data(), at92), tail);
            const Bytes got = ai_value(code, at92);
            valid = std::equal(got.begin(), got.end(), want.begin(), want.end());
          } else {
            // Without a key every well-formed tail passes, except that a 91 value of "FFFF" marks
            // the code as invalid.
            valid = ai_value(code, at91) != Bytes{'F', 'F', 'F', 'F'};
          }
          // 01h says that the tail was checked and 02h that it was right, the bit code_verdict
          // uses while there is no answer.
          result = valid ? 0x03 : 0x01;
        }
      }
      // A code still under check is dropped in favour of the new one; only codes stored by B2h are
      // in the table.
      reset_check(m);
      m.state = 2;
      m.type = type;
      m.code = code;
      m.result = result;
      return ok({result, reason});
    }
    case 0xB5: {
      // Empty data reads the current request again without giving it a new number.
      if (d.empty()) {
        if (m.state != 3) return fail(status::MarkingSequence);
        return ok(m.request);
      }
      // State 3 is allowed so that a request can be made anew for the same code. It gets a fresh
      // number, and an answer to the earlier one is then refused.
      if (m.state != 2 && m.state != 3) return fail(status::MarkingSequence);
      if (d.size() < 5) return fail(status::BadParameters);
      const In tlv = d.subspan(5);
      if (tlv.size() > 1019) return fail(status::TlvTooLarge);
      std::vector<Element> els;
      if (!split_elements(tlv, els)) return fail(status::BadParameters);
      if (!find(els, 2003)) return fail(status::MissingTags);
      // The number is only tentative here. It is stored after the last size check, so a refused
      // command uses up no number.
      const std::uint32_t number = m.requests + 1;
      Bytes body;
      TlvOut out(body);
      out.int32(2001, number);
      out.raw(2000, m.code);
      out.byte(2100, m.type);
      // The five header bytes are the request's date-time.
      const DateTime dt = dt_at(d, 0);
      out.int32(2114, static_cast<std::uint32_t>(seconds_of(dt)));
      body.insert(body.end(), tlv.begin(), tlv.end());
      Bytes request = message_image(state_.identity.factory_number, 0xA2, 81, number, body);
      // The limit is on the whole message with header, code and added elements, so data within the
      // 1019-byte limit above can still be too large.
      if (request.size() > 1024) return fail(status::TlvTooLarge);
      m.requests = number;
      m.request_number = number;
      m.request = std::move(request);
      // The header bytes are kept because the answer to B6h reports the time of the request.
      m.request_time.assign(d.begin(), d.begin() + 5);
      m.answered = false;
      m.state = 3;
      return ok(m.request);
    }
    case 0xB6: {
      if (m.state != 3) return fail(status::MarkingSequence);
      std::vector<Element> f;
      // A refused answer comes back as status 20h with the error code as its data. The check stays
      // in state 3, so another answer can be given.
      if (const std::uint8_t e = check_server_body(d, 83, state_.identity.factory_number, f); e != 0)
        return {0x20, {e}};
      const Element* number = find(f, 2001);
      const Element* processing = find(f, 2105);
      const Element* results = find(f, 2005);
      if (!number || number->value.size() != 4 || !processing || processing->value.size() != 1 || !results ||
          results->value.size() != 1)
        return {0x20, {2}};
      // The number is compared in full with tag 2001 and by its low 24 bits with the header, so an
      // answer to another request is not taken for this code.
      if (le32(number->value, 0) != m.request_number || number_of(d) != (m.request_number & 0xFFFFFF))
        return {0x20, {3}};
      m.answered = true;
      m.processing = processing->value[0];
      m.results = results->value[0];
      const Element* status_info = find(f, 2109);
      // Tag 2109 is optional; without it the two status bits of the verdict stay clear.
      m.has_status = status_info && status_info->value.size() == 1;
      m.status_info = m.has_status ? status_info->value[0] : 0;
      m.state = 4;
      // The verdict needs the answer fields set above. It leads the reply as one plain byte,
      // followed by the request time and those listed elements that the answer carries.
      Bytes a = {code_verdict()};
      TlvOut out(a);
      out.int32(2114, static_cast<std::uint32_t>(seconds_of(dt_at(m.request_time, 0))));
      for (std::uint16_t tag : {2102, 2100, 2109, 2101, 2105, 2005})
        if (const Element* e = find(f, tag)) out.raw(tag, e->value);
      return ok(std::move(a));
    }
    case 0xB2: {
      if (d.empty()) return fail(status::NoCommandData);
      if (d.size() != 1 || d[0] > 1) return fail(status::BadParameters);
      if (m.state < 2 || m.state > 4) return fail(status::MarkingSequence);
      Bytes a;
      // 1 stores the code with its verdict and returns the verdict; 0 drops the code and returns
      // no data.
      if (d[0] == 1) {
        if (state_.marking_table.size() >= kMarkingTableCapacity) return fail(0x35);
        // Taken before reset_check below, which wipes the fields it is made from.
        const std::uint8_t verdict = code_verdict();
        state_.marking_table.push_back({m.type, m.code, verdict});
        a.push_back(verdict);
      }
      reset_check(m);
      return ok(std::move(a));
    }
    default: {  // B3h
      if (!d.empty()) return fail(status::BadParameters);
      // The open document refers to table entries by index, so the table may not be emptied while
      // any index is in use.
      if (!state_.marked_used.empty() || state_.marked_pending >= 0) return fail(status::MarkingSequence);
      state_.marking_table.clear();
      reset_check(m);
      return ok();
    }
  }
}

// Takes the marking data of an open receipt or correction. Parameter 1 names a stored code and
// parameter 2 sends its item, in pairs for each marked item; parameter 3 sends the extra
// notification data once, after the last pair.
Answer VirtualDrive::marking_data(std::span<const std::uint8_t> d) {
  // A lone parameter byte counts as no data too, so the element list below starts from at least
  // one byte.
  if (d.size() <= 1) return fail(status::NoCommandData);
  const std::uint8_t parameter = d[0];
  if (parameter < 1 || parameter > 3) return fail(status::BadParameters);
  const In tlv = d.subspan(1);
  if (tlv.size() > 1023) return fail(status::TlvTooLarge);
  if (const std::uint8_t s = marking_allowed(); s != status::Ok) return fail(s);
  if (state_.open.kind != DocKind::Receipt && state_.open.kind != DocKind::Correction)
    return fail(status::WrongState);
  std::vector<Element> elements;
  if (!split_elements(tlv, elements) || elements.empty()) return fail(status::BadParameters);
  for (const auto& e : elements)
    if (!element_fits(e)) return fail(status::BadElement);
  const Element& e = elements[0];
  std::vector<Element> children;
  split_elements(e.value, children);
  switch (parameter) {
    case 1: {
      if (state_.marked_pending >= 0 || state_.marked_extra_sent) return fail(status::MarkingSequence);
      if (e.tag != 2007 || elements.size() != 1) return fail(status::BadParameters);
      const Element* code = find(children, 2000);
      if (!code) return fail(status::MissingTags);
      if (notification_bytes() >= kNotificationStorage) return fail(0x34);
      for (std::size_t i = 0; i < state_.marking_table.size(); ++i) {
        const auto& entry = state_.marking_table[i];
        // Entries already used in this document are passed over, so a code can be sold only as
        // many times as it stands in the table.
        if (std::find(state_.marked_used.begin(), state_.marked_used.end(), static_cast<int>(i)) !=
            state_.marked_used.end())
          continue;
        // This form of std::equal also compares lengths, so a code that is only the beginning of
        // another does not match.
        if (std::equal(entry.code.begin(), entry.code.end(), code->value.begin(), code->value.end())) {
          state_.marked_pending = static_cast<int>(i);
          // The whole value of 2007 is kept, not just the code, since it opens this item's entry
          // in the notification.
          state_.marked_code.assign(e.value.begin(), e.value.end());
          return ok();
        }
      }
      return fail(0x3E);
    }
    case 2: {
      if (state_.marked_pending < 0) return fail(status::MarkingSequence);
      if (e.tag != 1059 || elements.size() != 1) return fail(status::BadParameters);
      // The drive adds the verdict itself, so an item that brings its own is refused and tag 2106
      // is named as the cause.
      if (carries_verdict(e)) return fail_tag(status::DriveTag, 2106);
      const std::uint8_t verdict =
          state_.marking_table[static_cast<std::size_t>(state_.marked_pending)].result;
      // The drive appends its verdict on the code as the item's last child.
      Bytes item;
      TlvOut out(item);
      const std::size_t at = out.begin(1059);
      item.insert(item.end(), e.value.begin(), e.value.end());
      out.byte(2106, verdict);
      out.end(at);
      // Measured with the verdict added, so an item that fitted as sent can still be refused here.
      if (item.size() > kMaxElement) return fail(status::TlvTooLarge);
      Answer a = accept_block(item, true);
      // On a refusal the code stays pending and nothing is recorded, so the item can be sent
      // again.
      if (a.status != status::Ok) return a;
      // What the notification tells about this item: the code's data, quantity, cost, verdict.
      Bytes sold = state_.marked_code;
      TlvOut note(sold);
      for (std::uint16_t tag : {1023, 1043})
        if (const Element* c = find(children, tag)) note.raw(tag, c->value);
      note.byte(2106, verdict);
      state_.marked_items.push_back(std::move(sold));
      // The index is recorded before the pending mark is cleared below. From here on the entry
      // counts as used, and B3h is refused until the marked items are cleared.
      state_.marked_used.push_back(state_.marked_pending);
      state_.marked_pending = -1;
      state_.marked_code.clear();
      return a;
    }
    default: {
      // Needs at least one marked item, none half done, and no earlier extra data; after it no
      // further marked code is accepted in this document.
      if (state_.marked_used.empty() || state_.marked_extra_sent || state_.marked_pending >= 0)
        return fail(status::MarkingSequence);
      state_.marked_extra.assign(tlv.begin(), tlv.end());
      state_.marked_extra_sent = true;
      // This data does not pass through accept_block, so the open document is marked as having
      // data here.
      state_.open.data_received = true;
      return ok();
    }
  }
}

// Builds the notification of a closed receipt and puts it at the end of the queue. It reads the
// extra data and the marked items, so it has to run before clear_marked_items.
void VirtualDrive::form_notification(const StoredDocument& receipt) {
  std::vector<Element> els;
  split_elements(receipt.tlv, els);
  // Numbered from a running count and not from the queue length, so deleting a notification does
  // not free its number.
  const std::uint32_t number = state_.notifications_formed + 1;
  Bytes body;
  TlvOut out(body);
  out.int32(2002, number);
  out.int32(1012, static_cast<std::uint32_t>(seconds_of(receipt.date_time)));
  out.int32(1040, receipt.fd);
  out.ascii(1041, state_.identity.factory_number);
  for (std::uint16_t tag : {1018, 1054})
    if (const Element* e = find(els, tag)) out.raw(tag, e->value);
  // The extra data is already a run of whole elements and goes in unchanged, while the collected
  // items still need their 2007 wrapper.
  body.insert(body.end(), state_.marked_extra.begin(), state_.marked_extra.end());
  for (const auto& item : state_.marked_items) out.raw(2007, item);
  Notification n;
  n.number = number;
  n.date_time = receipt.date_time;
  n.bytes = message_image(state_.identity.factory_number, 0xA2, 82, number, body);
  state_.notifications.push_back(std::move(n));
  state_.notifications_formed = number;
}

// Hands the oldest notification over for sending. BBh moves from state 0 to 1 and gives its size,
// BCh reads it in pieces, BEh moves to 2 to await the receipt, and BDh goes back to 0.
Answer VirtualDrive::notification(std::uint8_t c, std::span<const std::uint8_t> d) {
  const bool takes_data = c == 0xBC;
  if (!takes_data && !d.empty()) return fail(status::BadParameters);
  const Notification* first = state_.notifications.empty() ? nullptr : &state_.notifications.front();
  Bytes a;
  switch (c) {
    case 0xBA:
      put8(a, state_.notification_state);
      put16(a, static_cast<std::uint16_t>(state_.notifications.size()));
      put32(a, first ? first->number : 0);
      put(a, first ? first->date_time : DateTime{});
      // Capped because the stored bytes may exceed the limit, and the field is a percentage.
      put8(a, static_cast<std::uint8_t>(
                  std::min<std::size_t>(100, notification_bytes() * 100 / kNotificationStorage)));
      return ok(std::move(a));
    case 0xBB:
      if (!first) return fail(status::NoData);
      if (state_.notification_state != 0) return fail(status::WrongState);
      state_.notification_state = 1;
      // The number is remembered instead of a position, because deletions shift the queue.
      state_.notification_reading = first->number;
      put16(a, static_cast<std::uint16_t>(first->bytes.size()));
      return ok(std::move(a));
    case 0xBC: {
      if (d.size() != 4) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (state_.notification_state != 1) return fail(status::WrongState);
      const auto it =
          std::find_if(state_.notifications.begin(), state_.notifications.end(),
                       [&](const Notification& x) { return x.number == state_.notification_reading; });
      if (it == state_.notifications.end()) return fail(status::WrongState);
      // Both values are low byte first: 00 04 00 02 asks for 512 bytes from offset 1024. The range
      // must lie wholly inside the message; a request past its end is refused, not shortened.
      const std::size_t offset = d[0] | (d[1] << 8), count = d[2] | (d[3] << 8);
      if (count < 1 || count > 1024 || offset + count > it->bytes.size()) return fail(status::BadParameters);
      return ok(Bytes(it->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      it->bytes.begin() + static_cast<std::ptrdiff_t>(offset + count)));
    }
    case 0xBD:
      state_.notification_state = 0;
      return ok();
    default:  // BEh
      if (state_.notification_state != 1) return fail(status::WrongState);
      state_.notification_state = 2;
      return ok();
  }
}

// Deletes the notification being sent once a matching receipt for it arrives. A refused receipt
// leaves the notification queued and the state at 2, so another can be tried.
Answer VirtualDrive::notification_receipt(std::span<const std::uint8_t> body) {
  if (state_.notification_state != 2) return fail(status::WrongState);
  std::vector<Element> f;
  if (const std::uint8_t e = check_server_body(body, 84, state_.identity.factory_number, f); e != 0)
    return {0x20, {e}};
  const Element* when = find(f, 1012);
  const Element* code = find(f, 2111);
  const Element* results = find(f, 2006);
  if (!when || when->value.size() != 4 || !code || code->value.size() != 1 || !results ||
      results->value.size() != 1)
    return {0x20, {2}};
  if (number_of(body) != (state_.notification_reading & 0xFFFFFF)) return {0x20, {3}};
  // Tag 2002 may be missing, but if present it must hold the full number, which the 24 bits in the
  // header cannot prove alone.
  if (const Element* n = find(f, 2002);
      n && (n->value.size() != 4 || le32(n->value, 0) != state_.notification_reading))
    return {0x20, {3}};
  drop_notification(state_.notification_reading);
  state_.notification_state = 0;
  state_.notification_reading = 0;
  Bytes a;
  TlvOut out(a);
  out.raw(1012, when->value);
  out.raw(2111, code->value);
  out.raw(2006, results->value);
  return ok(std::move(a));
}

// Removes a notification from the queue and from the unload session, so the session keeps no
// number whose message is gone.
void VirtualDrive::drop_notification(std::uint32_t number) {
  state_.notifications.erase(std::remove_if(state_.notifications.begin(), state_.notifications.end(),
                                            [&](const Notification& x) { return x.number == number; }),
                             state_.notifications.end());
  const auto at = std::find(state_.unload.begin(), state_.unload.end(), number);
  if (at == state_.unload.end()) return;
  const int index = static_cast<int>(at - state_.unload.begin());
  state_.unload.erase(at);
  // Removing an earlier entry shifts the rest down: with entry 3 current and entry 1 removed, the
  // same notification is now entry 2.
  if (state_.unload_current > index) --state_.unload_current;
  // If the current entry was the last one and is gone, no entry is current any more.
  if (state_.unload_current >= static_cast<int>(state_.unload.size())) state_.unload_current = -1;
}

// Hands notifications over for transfer by file. D3h reports or starts a session, D4h picks a
// notification in it, D5h reads that one in pieces, and D6h deletes it on proof of a true copy.
// The session is a list of numbers, so notifications formed later join only when a new one is
// started.
Answer VirtualDrive::unload(std::uint8_t c, std::span<const std::uint8_t> d) {
  const Notification* first = state_.notifications.empty() ? nullptr : &state_.notifications.front();
  // Looks the number up in the queue each time; null means that no entry is current or that its
  // message is no longer stored.
  auto current = [&]() -> const Notification* {
    if (state_.unload_current < 0) return nullptr;
    const std::uint32_t number = state_.unload[static_cast<std::size_t>(state_.unload_current)];
    for (const auto& x : state_.notifications)
      if (x.number == number) return &x;
    return nullptr;
  };
  // Reads first by reference, so whoever changes the queue must set first again before calling
  // this.
  auto queue_head = [&](Bytes& a) {
    put16(a, static_cast<std::uint16_t>(state_.notifications.size()));
    put32(a, first ? first->number : 0);
  };
  Bytes a;
  switch (c) {
    case 0xD3: {
      if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (d[0] > 1) return fail(status::BadParameters);
      if (d[0] == 1) {
        // The session holds every notification not yet confirmed at this moment.
        state_.unload.clear();
        for (const auto& x : state_.notifications) state_.unload.push_back(x.number);
        state_.unload_current = state_.unload.empty() ? -1 : 0;
      }
      queue_head(a);
      put16(a, static_cast<std::uint16_t>(state_.unload.size()));
      const Notification* now = current();
      put32(a, now ? now->number : 0);
      return ok(std::move(a));
    }
    case 0xD4: {
      if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (d[0] > 1) return fail(status::BadParameters);
      if (state_.unload.empty() && state_.unload_current < 0) return fail(status::WrongState);
      // 0 goes to the first entry and 1 to the one after the current. With no current entry, -1 +
      // 1 also gives the first.
      const int next = d[0] == 0 ? 0 : state_.unload_current + 1;
      // Stepping past the end is refused before anything is stored, so the current entry stays
      // selected.
      if (next < 0 || next >= static_cast<int>(state_.unload.size())) return fail(status::NoData);
      state_.unload_current = next;
      const Notification* now = current();
      if (!now) return fail(status::NoData);
      put16(a, static_cast<std::uint16_t>(now->bytes.size()));
      put32(a, now->number);
      return ok(std::move(a));
    }
    case 0xD5: {
      if (d.size() != 4) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      const Notification* now = current();
      if (!now) return fail(status::WrongState);
      const std::size_t offset = d[0] | (d[1] << 8), count = d[2] | (d[3] << 8);
      if (count < 1 || count > 1024 || offset + count > now->bytes.size()) return fail(status::BadParameters);
      return ok(Bytes(now->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      now->bytes.begin() + static_cast<std::ptrdiff_t>(offset + count)));
    }
    default: {  // D6h
      if (d.empty()) return fail(status::NoCommandData);
      if (d[0] == 0 && d.size() == 1) {
        queue_head(a);
        return ok(std::move(a));
      }
      // Deletion takes a 1, the four-byte number and the two-byte checksum, seven bytes in all.
      if (d[0] != 1 || d.size() != 7) return fail(status::BadParameters);
      // Compare and delete: the file's copy must be this very notification.
      const std::uint32_t number = le32(d, 1);
      const std::uint16_t check = static_cast<std::uint16_t>(d[5] | (d[6] << 8));
      const auto it = std::find_if(state_.notifications.begin(), state_.notifications.end(),
                                   [&](const Notification& x) { return x.number == number; });
      if (it == state_.notifications.end() || message_crc(it->bytes) != check)
        return fail(status::BadParameters);
      // If this notification is also being sent through BBh to BEh, that exchange is ended, as its
      // message is about to go.
      if (state_.notification_reading == number) {
        state_.notification_state = 0;
        state_.notification_reading = 0;
      }
      drop_notification(number);
      // The erase can remove or move the element first pointed at, so it is read again before the
      // reply is built.
      first = state_.notifications.empty() ? nullptr : &state_.notifications.front();
      queue_head(a);
      return ok(std::move(a));
    }
  }
}

}  // namespace fnstand::sim

/*
 * Answers the commands that read back what the drive holds, and takes in replies from the OFD and
 * the key service. Documents and registrations are numbered from 1, so number N sits at index N-1
 * and 0 means none. Two element readers need a call to arm them: 45h sets the position that 46h
 * advances, and 44h with tag FFFFh sets the one for 47h. The OFD exchange runs connect, start
 * reading, fetch pieces, finish, then receipt, with flags in state_ guarding the order. An
 * accepted receipt changes the stored document and may end the Closed phase.
 */
#include "sim/virtual_drive.h"

#include <algorithm>
#include <set>

#include "sim/drive_util.h"
#include "sim/sim_tlv.h"
#include "tlv/crc.h"

namespace fnstand::sim {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Archive

const StoredDocument* VirtualDrive::document(std::span<const std::uint8_t> number) const {
  // There is no length check here: archive and document_ex test for exactly four bytes before they
  // call. Zero is refused before the subtraction, since fd - 1 would otherwise wrap. The pointer
  // leads into state_.documents, so it must not be kept across an append to that vector.
  const std::uint32_t fd = le32(number, 0);
  if (fd == 0 || fd > state_.documents.size()) return nullptr;
  return &state_.documents[fd - 1];
}

// Serves four commands. 46h takes no data and works from the stored position; the others take a
// four-byte document number. 45h and 41h answer and leave early, and whatever remains gets the
// compact form of 40h.
Answer VirtualDrive::archive(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (c == 0x46) {
    if (!d.empty()) return fail(status::BadParameters);
    if (tlv_document_ == 0 || tlv_document_ > state_.documents.size()) return fail(status::NoData);
    const Bytes& tlv = state_.documents[tlv_document_ - 1].tlv;
    // element_at gives the size of the whole element at the position, and the answer is those
    // bytes, header included. The position moves only after a successful read, so at the end of
    // the document each further 46h gets NoData and the position stays where it is.
    std::size_t n = 0;
    if (!element_at(tlv, tlv_offset_, n)) return fail(status::NoData);
    Bytes a(tlv.begin() + static_cast<std::ptrdiff_t>(tlv_offset_),
            tlv.begin() + static_cast<std::ptrdiff_t>(tlv_offset_ + n));
    tlv_offset_ += n;
    return ok(std::move(a));
  }
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 4) return fail(status::BadParameters);
  const StoredDocument* doc = document(d);
  if (!doc) return fail(status::NoData);
  Bytes a;
  // Choosing a document rewinds the reader to its first element, even when the same document was
  // half read. The answer gives the type and the TLV length in two bytes, so the caller knows how
  // much 46h will deliver in total.
  if (c == 0x45) {
    tlv_document_ = doc->fd;
    tlv_offset_ = 0;
    put16(a, doc->type);
    put16(a, static_cast<std::uint16_t>(doc->tlv.size()));
    return ok(std::move(a));
  }
  if (c == 0x41) {
    // confirmed_at and fpo are filled by ofd_receipt when it sets the confirmed flag, so without
    // the flag there is nothing meaningful to return.
    if (!doc->confirmed) return fail(status::NoData);
    put(a, doc->confirmed_at);
    put32(a, doc->fd);
    put(a, doc->fpo);
    return ok(std::move(a));
  }
  // 40h: the compact form; the short layouts belong to drives of format 1.05.
  const bool long_form = state_.identity.profile != Profile::Fn105;
  // These fields open the answer for every document type; what follows them depends on the type,
  // and a type without a case below ends here. The reader has to look at the first byte to know
  // the layout.
  put8(a, doc->type);
  put8(a, doc->confirmed ? 1 : 0);
  put(a, doc->date_time);
  put32(a, doc->fd);
  put32(a, doc->fp);
  switch (doc->type) {
    case 1:
    case 11: {
      // end_registration ties the report to its entry by a number counted from 1. Each report
      // therefore shows the data it was made with, not the data of the latest registration.
      if (doc->registration == 0 || doc->registration > state_.registrations.size())
        return fail(status::NoData);
      const Registration& r = state_.registrations[doc->registration - 1];
      put_text(a, r.user_inn, 12);
      put_text(a, r.rn, 20);
      put8(a, r.taxation);
      put8(a, r.work_mode);
      if (long_form) {
        put8(a, r.extra_mode);
        put_text(a, r.ofd_inn, 12);
        // Only a type 11 report carries reasons. The 32-bit mask exists for later-generation
        // registrations; for the others the four bytes go out as zero so that the layout keeps its
        // length.
        if (doc->type == 11) put32(a, r.later_generation ? r.reasons : 0);
      } else if (doc->type == 11) {
        put8(a, r.reason);
      }
      break;
    }
    case 2:
    case 5:
      put16(a, doc->shift);
      break;
    case 3:
    case 4:
    case 31:
    case 41:
      put8(a, doc->operation);
      // The total takes five bytes, low byte first: 100000 is 0186A0h and goes out as A0 86 01 00
      // 00.
      for (int i = 0; i < 5; ++i) put8(a, static_cast<std::uint8_t>(doc->total >> (8 * i)));
      break;
    case 21:
      put32(a, doc->unconfirmed);
      put(a, doc->first_unconfirmed);
      break;
    case 6: {
      // The closing report has no registration number of its own, so the last registration stands
      // in for it.
      if (state_.registrations.empty()) return fail(status::NoData);
      const Registration& r = state_.registrations.back();
      put_text(a, r.user_inn, 12);
      put_text(a, r.rn, 20);
      break;
    }
    default:
      break;
  }
  return ok(std::move(a));
}

// Gives a receipt or correction in a printable layout of at most 1024 bytes, built anew from its
// stored TLV. Any other document is answered by archive with a leading zero byte, so the first
// byte tells the two layouts apart.
Answer VirtualDrive::document_ex(std::span<const std::uint8_t> d) {
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 4) return fail(status::BadParameters);
  const StoredDocument* doc = document(d);
  if (!doc) return fail(status::NoData);
  const bool receipt = doc->type == 3 || doc->type == 4 || doc->type == 31 || doc->type == 41;
  if (!receipt) {
    // Byte 0 = 0, then the long compact form.
    Answer a = archive(0x40, d);
    // Only a good answer gets the leading zero; a refusal passes through with its status and data
    // unchanged.
    if (a.status == status::Ok) a.data.insert(a.data.begin(), 0);
    return a;
  }
  std::vector<Element> els;
  split_elements(doc->tlv, els);
  // Writes the low five bytes, low byte first, and drops anything above 40 bits.
  auto put5 = [](Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  Bytes a = {0x01, 0x01};  // a receipt, with its text
  put8(a, doc->type);
  put(a, doc->date_time);
  put32(a, doc->fd);
  put32(a, doc->fp);
  put8(a, doc->operation);
  put5(a, doc->total);
  // The drive's own sign of the receipt's data (FPA): deterministic, from the fiscal sign.
  std::uint32_t chain = doc->fp;
  // Each round emits the four bytes it is about to hash, not the result. The twelve bytes are thus
  // the fiscal sign itself, its CRC-32, and the CRC-32 of that; the CRC of the third round is
  // computed but not sent.
  for (int i = 0; i < 3; ++i) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(chain), static_cast<std::uint8_t>(chain >> 8),
                         static_cast<std::uint8_t>(chain >> 16), static_cast<std::uint8_t>(chain >> 24)};
    chain = crc32(b, sizeof b);
    a.insert(a.end(), b, b + 4);
  }
  // The sums are read by position, because no tags go out with them. The payment sums come first,
  // then the VAT sums in this fixed order, so reordering either list changes the answer's meaning.
  for (std::uint16_t tag : {1031, 1081, 1215, 1216, 1217}) put5(a, value_of(els, tag));
  for (std::uint16_t tag : {1105, 1104, 1103, 1107, 1102, 1106}) put5(a, value_of(els, tag));
  const Element* user = find(els, 1048);
  put_text(a, user ? std::string(user->value.begin(), user->value.end()) : std::string(), 16);
  // The items, cut down to what the compact printout shows, while the answer fits 1024 bytes.
  auto copy_children = [](TlvOut& out, const std::vector<Element>& from,
                          std::initializer_list<std::uint16_t> tags) {
    // The output follows the order of the tag list, not the order in the source, and tags that are
    // absent are skipped. Values are copied as they are.
    for (std::uint16_t tag : tags)
      if (const Element* c = find(from, tag)) out.raw(tag, c->value);
  };
  for (const auto& e : els) {
    if (e.tag != 1059) continue;
    std::vector<Element> children, industry;
    split_elements(e.value, children);
    // The industry data is nested one level deeper in the item. Its elements are lifted out and
    // written straight into the shortened item, without the 1163 wrapper.
    if (const Element* i = find(children, 1163)) split_elements(i->value, industry);
    Bytes item;
    TlvOut out(item);
    const std::size_t at = out.begin(1059);
    copy_children(out, children, {1226, 1222, 1162});
    copy_children(out, industry, {1305, 1306, 1307, 1323, 1324, 1325});
    copy_children(out, children, {1212, 1214, 1023, 1043});
    out.end(at);
    // An item goes in whole or not at all, and the first one that does not fit ends the loop, so
    // the items shown are the leading ones without gaps. With 950 bytes used, an item of 90 would
    // make 1040 and stops the list even if a later one is shorter.
    if (a.size() + item.size() > 1024) break;
    a.insert(a.end(), item.begin(), item.end());
  }
  Bytes tail;
  TlvOut out(tail);
  // In format 1.2 the buyer's data sits inside 1256.
  copy_children(out, els, {1055});
  std::vector<Element> buyer;
  const Element* block = find(els, 1256);
  if (block) split_elements(block->value, buyer);
  // When 1256 is present the buyer's tags are looked for only inside it; the top level is used
  // only when the block is missing.
  copy_children(out, block ? buyer : els, {1228, 1245, 1246});
  // The loop above keeps no room for the tail, so a full list of items can crowd it out. It is
  // then left off entirely instead of being cut in the middle of an element.
  if (a.size() + tail.size() <= 1024) a.insert(a.end(), tail.begin(), tail.end());
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Messages for the OFD

Answer VirtualDrive::ofd(std::uint8_t c, std::span<const std::uint8_t> d) {
  // Only 21h and 23h have parameters. Data sent with any of the other codes is refused here,
  // before it can change the state of the exchange.
  const bool takes_data = c == 0x21 || c == 0x23;
  if (!takes_data && !d.empty()) return fail(status::BadParameters);
  switch (c) {
    case 0x21:
      if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (d[0] > 1) return fail(status::BadParameters);
      state_.transport_connected = d[0] == 1;
      return ok();
    case 0x22: {
      const Unconfirmed u = unconfirmed();
      // The checks run from nothing to send, through no connection, to a message already being
      // read. A second 22h during a read is refused until 24h or 25h ends it.
      if (!u.first) return fail(status::NoData);
      if (!state_.transport_connected) return fail(0x11);
      if (state_.message_reading) return fail(status::WrongState);
      const Bytes m =
          message_image(state_.identity.factory_number, 0xA5, u.first->type, u.first->fd, u.first->tlv);
      // Only the document number is kept, not the message. Starting a new message also withdraws
      // the wait for a receipt to an earlier one.
      state_.reading_fd = u.first->fd;
      state_.message_reading = true;
      state_.receipt_awaited = false;
      Bytes a;
      put16(a, static_cast<std::uint16_t>(m.size()));
      return ok(std::move(a));
    }
    case 0x23: {
      if (d.size() != 4) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
      if (!state_.message_reading || state_.reading_fd == 0) return fail(status::WrongState);
      const StoredDocument& doc = state_.documents[state_.reading_fd - 1];
      // The message is built again for each piece from the same stored fields as in 22h, so
      // offsets refer to the same image throughout the read.
      const Bytes m = message_image(state_.identity.factory_number, 0xA5, doc.type, doc.fd, doc.tlv);
      const std::size_t offset = d[0] | (d[1] << 8), count = d[2] | (d[3] << 8);
      // A piece must lie wholly inside the message; it is not shortened to fit. A message of 2500
      // bytes is read as 1024 at 0, 1024 at 1024 and 452 at 2048, while asking for 1024 at 2048 is
      // refused.
      if (count < 1 || count > 1024 || offset + count > m.size()) return fail(status::BadParameters);
      return ok(Bytes(m.begin() + static_cast<std::ptrdiff_t>(offset),
                      m.begin() + static_cast<std::ptrdiff_t>(offset + count)));
    }
    case 0x24:
      // Abandons the read. No receipt is expected afterwards, so the document stays unconfirmed
      // and can be offered again.
      state_.message_reading = false;
      return ok();
    default:  // 25h
      // A finished read opens the way for ofd_receipt. reading_fd is left in place on purpose of
      // that call, which needs it to find the document.
      if (!state_.message_reading) return fail(status::WrongState);
      state_.message_reading = false;
      state_.receipt_awaited = true;
      return ok();
  }
}

// Checks the OFD's receipt for the message just read and marks the document confirmed. A refusal
// is status 20h with a one-byte code, and all refusals come before the first change of state_, so
// the drive still waits and another receipt can be tried.
Answer VirtualDrive::ofd_receipt(std::span<const std::uint8_t> body) {
  if (!state_.receipt_awaited) return fail(status::WrongState);
  auto refuse = [](std::uint8_t code) { return Answer{0x20, {code}}; };
  // Checks in the drive's order: length, CRC, format, drive number, document number, sign, INN.
  if (body.size() < 32 || static_cast<std::size_t>(body[0] | (body[1] << 8)) != body.size()) return refuse(7);
  if (message_crc(body) != (body[2] | (body[3] << 8))) return refuse(5);
  std::vector<Element> top;
  // The body after the 32-byte header must be a single container with tag 7; the fields are one
  // level down.
  if (body[4] != 0x5A || !split_elements(body.subspan(32), top) || top.size() != 1 || top[0].tag != 7)
    return refuse(2);
  std::vector<Element> fields;
  if (!split_elements(top[0].value, fields)) return refuse(2);
  const Element* when = find(fields, 1012);
  const Element* fpo = find(fields, 1078);
  const Element* code = find(fields, 1022);
  if (!when || when->value.size() != 4 || !fpo || fpo->value.size() != 18 || !code || code->value.size() != 1)
    return refuse(2);
  // The drive builds an empty message of its own and compares bytes 9 to 16, so the expected
  // number is encoded by the same code that writes outgoing headers.
  const Bytes expected_number = message_image(state_.identity.factory_number, 0, 0, 0, {});
  if (!std::equal(body.begin() + 9, body.begin() + 17, expected_number.begin() + 9)) return refuse(4);
  // The header has the document number in three bytes, high byte first: 00 01 2C is 300. The
  // stored number is masked to 24 bits before the comparison for that reason.
  const std::uint32_t fd = static_cast<std::uint32_t>(body[17] << 16 | body[18] << 8 | body[19]);
  if (state_.reading_fd == 0 || fd != (state_.reading_fd & 0xFFFFFF)) return refuse(3);
  StoredDocument& doc = state_.documents[state_.reading_fd - 1];
  const auto sign = ofd_fiscal_sign(ofd_sign_key_, state_.identity.factory_number, doc.fd, doc.fp);
  if (!std::equal(sign.begin(), sign.end(), fpo->value.begin())) return refuse(1);
  // The INN is optional, but must match the current registration when it is sent. Both sides lose
  // trailing blanks and zero bytes first, since the field may be padded.
  if (const Element* inn = find(fields, 1017)) {
    auto trimmed = [](std::string s) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
      return s;
    };
    const Registration* reg = registration();
    if (!reg || trimmed(std::string(inn->value.begin(), inn->value.end())) != trimmed(reg->ofd_inn))
      return refuse(6);
  }
  Bytes a = {code->value[0]};
  std::vector<Element> message;
  if (const Element* text = find(fields, 1067); text && split_elements(text->value, message)) {
    if (const Element* t = find(message, 1019)) {
      Bytes inner;
      // The text is cut to 1019 bytes; that this length equals the tag is a coincidence, and the
      // two numbers are independent.
      TlvOut(inner).raw(1019, t->value.subspan(0, std::min<std::size_t>(t->value.size(), 1019)));
      TlvOut(a).raw(1067, inner);
    }
  }
  std::vector<Element> bits;
  if (const Element* b = find(fields, 1068); b && split_elements(b->value, bits)) {
    if (const Element* v = find(bits, 1206); v && v->value.size() == 1) {
      // The two fields differ in how long they remember. If one receipt carries 02h and the next
      // 08h, operator_bits holds 0Ah until a shift report writes and clears it, while ofd_bits
      // holds just 08h.
      state_.operator_bits |= v->value[0];
      state_.ofd_bits = v->value[0];
    }
  }
  // Any answer code confirms the document: the OFD has it.
  note_confirmed(doc);
  doc.confirmed = true;
  touched_.push_back(doc.fd);
  const std::int64_t at = static_cast<std::int64_t>(le32(when->value, 0));
  const Date day = date_from_seconds(at);
  // Seconds within the day, kept non-negative by the second modulo. For 90061 seconds the rest is
  // 3661, which gives 01:01 on the second day; the seconds are dropped.
  const std::int64_t in_day = ((at % 86400) + 86400) % 86400;
  doc.confirmed_at = {day[0], day[1], day[2], static_cast<std::uint8_t>(in_day / 3600),
                      static_cast<std::uint8_t>(in_day / 60 % 60)};
  std::copy(sign.begin(), sign.end(), doc.fpo.begin());
  state_.receipt_awaited = false;
  // This must come after the document is marked confirmed. When the last waiting document of a
  // closed drive has its receipt, only the archive is left to serve.
  if (state_.phase == phase::Closed && unconfirmed().count == 0) state_.phase = phase::ArchiveOnly;
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Registration data and counters

Answer VirtualDrive::registration_data(std::uint8_t c, std::span<const std::uint8_t> d) {
  // Registration data comes from two places: 43h answers from the Registration entry, while 44h
  // and 47h read the TLV of the stored report.
  const std::size_t count = state_.registrations.size();
  const bool long_form = state_.identity.profile != Profile::Fn105;
  if (c == 0x47) {
    if (!d.empty()) return fail(status::BadParameters);
    if (param_document_ == 0 || param_document_ > state_.documents.size()) return fail(status::NoData);
    const Bytes& tlv = state_.documents[param_document_ - 1].tlv;
    std::size_t n = 0;
    // Works like 46h but has its own document and position, so the two readers do not disturb each
    // other.
    if (!element_at(tlv, param_offset_, n)) return fail(status::NoData);
    Bytes a(tlv.begin() + static_cast<std::ptrdiff_t>(param_offset_),
            tlv.begin() + static_cast<std::ptrdiff_t>(param_offset_ + n));
    param_offset_ += n;
    return ok(std::move(a));
  }
  if (c == 0x43) {
    if (d.size() > 1) return fail(status::BadParameters);
    const bool by_number = d.size() == 1;
    // Without a number the latest registration is meant. On a drive with none, count is 0 and the
    // same test below answers NoData.
    const std::size_t n = by_number ? d[0] : count;
    if (n == 0 || n > count) return fail(status::NoData);
    const Registration& r = state_.registrations[n - 1];
    Bytes a;
    put(a, r.date_time);
    put_text(a, r.user_inn, 12);
    put_text(a, r.rn, 20);
    put8(a, r.taxation);
    put8(a, r.work_mode);
    if (long_form) {
      put8(a, r.extra_mode);
      put_text(a, r.ofd_inn, 12);
      // The reason is part of the answer only when the registration was asked for by number. In
      // the long form it fills four bytes, so a first-generation reason of one byte is widened.
      if (by_number) put32(a, r.later_generation ? r.reasons : r.reason);
    } else if (by_number) {
      put8(a, r.reason);
    }
    put32(a, r.fd);
    put32(a, r.fp);
    return ok(std::move(a));
  }
  // 44h: a parameter of the current registration (tag) or of registration N (N, tag); the tag
  // FFFFh starts reading the whole report with 47h.
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != 2 && d.size() != 3) return fail(status::BadParameters);
  const std::size_t n = d.size() == 3 ? d[0] : count;
  // The tag is in the last two bytes, low byte first, whichever form was sent: 01 F9 03 asks
  // registration 1 for tag 1017.
  const std::uint16_t tag = static_cast<std::uint16_t>(d[d.size() - 2] | (d[d.size() - 1] << 8));
  if (n == 0 || n > count) return fail(status::NoData);
  const std::uint32_t fd = state_.registrations[n - 1].fd;
  if (fd == 0 || fd > state_.documents.size()) return fail(status::NoData);
  if (tag == 0xFFFF) {
    param_document_ = fd;
    param_offset_ = 0;
    return ok();
  }
  std::vector<Element> elements;
  split_elements(state_.documents[fd - 1].tlv, elements);
  const Element* e = find(elements, tag);
  // A value of 1020 bytes plus the tag and length written below makes 1024.
  if (!e || e->value.size() > 1020) return fail(status::NoData);
  Bytes a;
  put16(a, tag);
  put16(a, static_cast<std::uint16_t>(e->value.size()));
  a.insert(a.end(), e->value.begin(), e->value.end());
  return ok(std::move(a));
}

// Serves the counter reads. 39h sums the documents still waiting for the OFD; the other three read
// the kept counters, where the first byte picks the shift (0) or the whole life of the drive (1).
Answer VirtualDrive::counters(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (c == 0x39) {
    if (!d.empty()) return fail(status::BadParameters);
    const Unconfirmed u = unconfirmed();
    const std::uint32_t receipts = u.receipts;
    const auto& ops = u.receipt_ops;
    Bytes a;
    put32(a, receipts);
    for (const auto& o : ops) {
      put32(a, o.count);
      put_sum(a, o.total);
    }
    return ok(std::move(a));
  }
  const std::size_t want = c == 0x38 ? 2 : 1;
  if (d.empty()) return fail(status::NoCommandData);
  if (d.size() != want || d[0] > 1) return fail(status::BadParameters);
  // The operation is numbered 1 to 4 and becomes an array index further down, so the range has to
  // be settled here.
  if (c == 0x38 && (d[1] < 1 || d[1] > 4)) return fail(status::BadParameters);
  const Counters& k = d[0] == 0 ? state_.shift_counters : state_.drive_counters;
  auto block = [](Bytes& a, const OperationTotals& o) {
    put32(a, o.count);
    for (std::uint64_t v : {o.total, o.cash, o.electronic, o.prepayment, o.postpayment, o.other})
      put_sum(a, v);
    for (std::uint64_t v : o.vat) put_sum(a, v);
  };
  Bytes a;
  switch (c) {
    case 0x36:
      // The current shift number leads the answer even when the drive's totals were asked for. 38h
      // is the one that leaves it out.
      put16(a, state_.shift.number);
      put32(a, k.receipts);
      for (const auto& o : k.operations) block(a, o);
      put32(a, k.corrections);
      for (const auto& o : k.correction_operations) {
        put32(a, o.count);
        put_sum(a, o.total);
      }
      break;
    case 0x37:
      put16(a, state_.shift.number);
      put32(a, k.receipts);
      for (const auto& o : k.operations) put32(a, o.count);
      put32(a, k.corrections);
      for (const auto& o : k.correction_operations) put32(a, o.count);
      break;
    default:  // 38h
      block(a, k.operations[d[1] - 1]);
      put32(a, k.correction_operations[d[1] - 1].count);
      put_sum(a, k.correction_operations[d[1] - 1].total);
      break;
  }
  return ok(std::move(a));
}

// ---------------------------------------------------------------------------------------------
// Key update through the OKP

Answer VirtualDrive::key_update(std::uint8_t c, std::span<const std::uint8_t> d) {
  // D0h makes a request for the key service; any other code is taken as the service's reply.
  if (c == 0xD0) {
    if (d.empty()) return fail(status::NoCommandData);
    if (d.size() != 5) return fail(status::BadParameters);
    if (state_.phase != phase::Ready && state_.phase != phase::Fiscal && state_.phase != phase::Closed)
      return fail(status::WrongState);
    const DateTime dt = dt_at(d, 0);
    if (!valid_date_time(dt)) return fail(status::BadDateTime);
    // The key request carries its TLV at top level, without a container.
    Bytes m = message_image(state_.identity.factory_number, 0xA2, 0, 0, {});
    // The message is cut back to its 32-byte header before the TLV is appended. Length and CRC
    // then describe the old contents, so both are written again, the length first and the CRC over
    // the finished message: 300 bytes give 2C 01.
    m.resize(32);
    TlvOut out(m);
    out.ascii(1041, state_.identity.factory_number);
    out.int32(1012, static_cast<std::uint32_t>(seconds_of(dt)));
    m[0] = static_cast<std::uint8_t>(m.size());
    m[1] = static_cast<std::uint8_t>(m.size() >> 8);
    const std::uint16_t crc = message_crc(m);
    m[2] = static_cast<std::uint8_t>(crc);
    m[3] = static_cast<std::uint8_t>(crc >> 8);
    return ok(std::move(m));
  }
  auto refuse = [](std::uint8_t code) { return Answer{0x20, {code}}; };
  if (d.size() < 32 || static_cast<std::size_t>(d[0] | (d[1] << 8)) != d.size()) return refuse(7);
  if (message_crc(d) != (d[2] | (d[3] << 8))) return refuse(5);
  std::vector<Element> els;
  if (d[4] != 0x2A || !split_elements(d.subspan(32), els)) return refuse(2);
  const Bytes own = message_image(state_.identity.factory_number, 0, 0, 0, {});
  if (!std::equal(d.begin() + 9, d.begin() + 17, own.begin() + 9)) return refuse(4);
  // Byte 7 of the reply tells the outcome. Only outcome 0 changes the drive, and it must bring the
  // time from which the new key date is taken.
  switch (d[7]) {
    case 0: {
      const Element* when = find(els, 1012);
      if (!when || when->value.size() != 4) return refuse(2);
      state_.key_updated = date_from_seconds(static_cast<std::int64_t>(le32(when->value, 0)));
      return ok();
    }
    case 1:
      return fail(0x30);  // another round needed
    case 2:
      return fail(0x23);  // the service reports an error
    default:
      return fail(0x24);
  }
}

// ---------------------------------------------------------------------------------------------
// Error history and the debug firmware's service commands

Answer VirtualDrive::error_history(std::span<const std::uint8_t> d) {
  Bytes a;
  if (d.empty()) {
    a = {0x41, 0x4D, 0x4F, 0x52};
    // Two bytes hold the count, so it stays at 65535 once there are more errors than that.
    put16(a, static_cast<std::uint16_t>(std::min<std::uint32_t>(state_.error_count, 0xFFFF)));
    // At most ten characters are copied into eleven zeroed bytes, so the text ends with a zero
    // whatever its length.
    Bytes release(11, 0);
    std::copy_n(state_.identity.release_text.begin(),
                std::min<std::size_t>(state_.identity.release_text.size(), 10), release.begin());
    a.insert(a.end(), release.begin(), release.end());
    a.push_back(0x01);  // crypto applet version, big-endian
    a.push_back(0x00);
    put8(a, 0x96);  // TA1
    put32(a, state_.errors.empty() ? 0 : 0x0100u + state_.errors.back().status);
    const std::int64_t now = drive_clock();
    const Date day = date_from_seconds(now);
    const std::int64_t in_day = ((now % 86400) + 86400) % 86400;
    a.insert(a.end(), {day[0], day[1], day[2], static_cast<std::uint8_t>(in_day / 3600),
                       static_cast<std::uint8_t>(in_day / 60 % 60)});
    put16(a, 3000);                                     // battery, mV
    put32(a, 0);                                        // bad memory pages
    put32(a, state_.identity.secret[0] | 0x5A5A0000u);  // FPA: any constant of the drive
    return ok(std::move(a));
  }
  if (d.size() != 3) return fail(status::BadParameters);
  const std::uint32_t index = d[0] | (d[1] << 8);
  if (d[2] > 1) return fail(status::BadParameters);
  // Errors are numbered over the drive's whole life, but only the latest are kept. With 300
  // counted and 256 kept, numbers 45 to 300 can be read and 45 is errors[0]. With none counted,
  // first is 1 and every number is refused.
  const std::uint32_t first = state_.error_count - static_cast<std::uint32_t>(state_.errors.size()) + 1;
  if (index < first || index > state_.error_count) return fail(status::NoData);
  const ErrorEntry& e = state_.errors[index - first];
  // The last byte selects what is returned: 1 the data saved with the error, 0 the fixed record
  // below.
  if (d[2] == 1) return ok(e.data);
  put32(a, 0);
  put16(a, static_cast<std::uint16_t>(index));
  put32(a, 0x0100u + e.status);
  put8(a, e.status);
  put32(a, 0);
  put32(a, e.time);
  put32(a, e.fd);
  put16(a, e.shift);
  put16(a, e.length);
  put8(a, e.command);
  return ok(std::move(a));
}

Answer VirtualDrive::service(std::uint8_t c, std::span<const std::uint8_t> d) {
  if (c == 0x60) {
    // Back to the factory: only the identity and the clock survive.
    if (d.size() != 1) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
    DriveState fresh;
    fresh.identity = state_.identity;
    fresh.clock_offset = state_.clock_offset;
    fresh.key_updated = clock_date();
    state_ = std::move(fresh);
    // The reading positions and the running sums of unconfirmed documents refer to the archive
    // that was just dropped. They live outside state_, so they have to be cleared along with it.
    tlv_document_ = param_document_ = 0;
    unconfirmed_sums_ = {};
    unconfirmed_scanned_ = 0;
    unconfirmed_first_ = 0;
    return ok();
  }
  if (d.size() != 9) return fail(d.empty() ? status::NoCommandData : status::BadParameters);
  const DateTime dt = dt_at(d, 4);
  if (!valid_date_time(dt)) return fail(status::BadDateTime);
  // The difference to the wall clock is stored, not the time itself. If the wall shows 1000 and
  // 4600 is asked for, the offset becomes 3600.
  state_.clock_offset = seconds_of(dt) - wall_();
  return ok();
}

}  // namespace fnstand::sim

/*
 * Takes a receipt through the drive: opening, one call per item, then closing or cancelling. Each
 * item is checked, written as TLV into the open receipt, and its VAT or cost is added to a
 * per-rate sum in ReceiptState; closing writes those sums after the payments. With format 1.2 a
 * marked item leaves the common path and goes as parameter blocks 1 and 2, and closing then sends
 * block 3 ahead of the closing TLV. The opening must come first: it makes the DocumentContext that
 * the later calls share and zeroes the sums and flags.
 */
#include "operations/receipt.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/cp1251.h"
#include "commands/documents.h"
#include "commands/fn_command.h"
#include "commands/sequences.h"
#include "marking/marking_code.h"
#include "operations/pre_check.h"
#include "operations/receipt_numbers.h"

namespace fnstand {

namespace {

constexpr std::uint8_t kFfd12 = 4;
constexpr std::uint8_t kLastError24Hours = 0x16;
constexpr std::uint32_t kInnSize = 12;

const char* const kRule = "---------------------------\n";

// An empty text stays empty; a shorter one is padded on the right with spaces to 12.
std::string inn_field(const std::string& text) {
  // Longer text is returned uncut; ten digits get two trailing spaces.
  if (text.empty() || text.size() >= kInnSize) return text;
  return text + std::string(kInnSize - text.size(), ' ');
}

// Tag 1260 on an item and 1261 on the receipt. After a successful begin_stlv the block is closed
// even when a field failed, and the field's error is returned ahead of the closing one.
ResultCode put_industry(TlvWriter& w, std::uint16_t tag, const IndustryAttr& a) {
  TlvWriter c;
  ResultCode r = w.begin_stlv(tag, 305, c);
  if (r != rc::Ok) return r;
  r = c.put_ascii(1262, a.foiv_id, 3);
  if (r == rc::Ok) r = c.put_ascii(1263, a.doc_date, 10);
  if (r == rc::Ok) r = c.put_ascii(1264, a.doc_number, 32);
  if (r == rc::Ok) r = c.put_ascii(1265, a.value, 256);
  const ResultCode e = w.end_stlv(c);
  return r != rc::Ok ? r : e;
}

// Runs `body` into an STLV of `w`, closing it whatever the body gave.
template <typename Body>
ResultCode put_stlv(TlvWriter& w, std::uint16_t tag, std::uint32_t reserve, Body&& body) {
  TlvWriter c;
  ResultCode r = w.begin_stlv(tag, reserve, c);
  if (r != rc::Ok) return r;
  r = body(c);
  const ResultCode e = w.end_stlv(c);
  return r != rc::Ok ? r : e;
}

ResultCode put_agent(TlvWriter& w, const sale::AgentData& a) {
  ResultCode r = w.put_byte(1222, a.kind);
  if (r == rc::Ok) r = w.put_ascii(1226, inn_field(a.supplier_inn), kInnSize);
  if (r != rc::Ok) return r;
  // The kind decides the content of 1223: bank agents give the operator's details, paying agents
  // two phones, and the other kinds no 1223 at all. 1224 with the supplier's phone follows for all
  // of them.
  if (a.kind == kAgentBankPayment || a.kind == kAgentBankSubagent) {
    r = put_stlv(w, 1223, 512, [&](TlvWriter& c) {
      ResultCode x = c.put_ascii(1026, a.operator_name, 64);
      if (x == rc::Ok) x = c.put_ascii(1005, a.operator_address, 256);
      if (x == rc::Ok) x = c.put_ascii(1016, inn_field(a.operator_inn), kInnSize);
      if (x == rc::Ok) x = c.put_ascii(1044, a.operation, 24);
      if (x == rc::Ok) x = c.put_ascii(1073, a.agent_phone, 19);
      if (x == rc::Ok) x = c.put_ascii(1075, a.operator_phone, 19);
      return x;
    });
  } else if (a.kind == kAgentPayment || a.kind == kAgentSubagent) {
    r = put_stlv(w, 1223, 512, [&](TlvWriter& c) {
      ResultCode x = c.put_ascii(1073, a.agent_phone, 19);
      if (x == rc::Ok) x = c.put_ascii(1074, a.receiver_phone, 19);
      return x;
    });
  }
  if (r != rc::Ok) return r;
  return put_stlv(w, 1224, 128, [&](TlvWriter& c) {
    ResultCode x = c.put_ascii(1171, a.supplier_phone, 19);
    if (x == rc::Ok && !a.supplier_name.empty()) x = c.put_ascii(1225, a.supplier_name, 256);
    return x;
  });
}

ResultCode put_format12_parts(TlvWriter& w, const ReceiptItem& it) {
  ResultCode r = rc::Ok;
  if (it.fractional)
    r = put_stlv(w, 1291, 128, [&](TlvWriter& c) {
      ResultCode x = c.put_vln(1293, it.numerator, 8);
      if (x == rc::Ok) x = c.put_vln(1294, it.denominator, 8);
      return x;
    });
  // Tag 0 marks an unused slot; with only such slots the 1163 block is left out.
  bool anyCode = false;
  for (const ProductCode& pc : it.product_codes) anyCode = anyCode || pc.tag != 0;
  if (r == rc::Ok && anyCode)
    r = put_stlv(w, 1163, 256, [&](TlvWriter& c) {
      ResultCode x = rc::Ok;
      for (const ProductCode& pc : it.product_codes)
        if (x == rc::Ok && pc.tag != 0) x = c.put_ascii(pc.tag, pc.text, 38);
      return x;
    });
  if (r == rc::Ok && it.mark_type != 0 && it.add_control_code)
    r = w.put_ascii(2115, markingControlCode(it.mark_code), 4);
  if (r == rc::Ok && it.has_mark) r = w.put_byte(2102, it.process_mode);
  // The unit is left out for a marked item unless its planned status is 2 or 4: status 1 gives
  // 2102 alone, an unmarked item 2108 alone.
  if (r == rc::Ok && (!it.has_mark || it.planned_status == 2 || it.planned_status == 4))
    r = w.put_byte(2108, it.unit_code);
  return r;
}

// What a format allows of an item; every money value must fit its tag rather than be cut.
ResultCode validate_item(const ReceiptItem& it, std::uint8_t ffd) {
  // vat_index later indexes the sums in ReceiptState, so it is bounded before anything else.
  if (it.vat_index >= kVatRateCount || it.calc_method > 7) return rc::BadParameters;
  // An INN longer than its field would be cut into a different number.
  if (it.agent.kind != 0 &&
      (it.agent.supplier_inn.size() > kInnSize || it.agent.operator_inn.size() > kInnSize))
    return rc::BadParameters;
  if (it.price > kMoneyMax || it.cost > kMoneyMax || it.vat > kMoneyMax || it.excise > kMoneyMax)
    return rc::BadParameters;
  if (ffd > 3) {
    if (it.calc_object > 33) return rc::BadParameters;
    // A part of a piece must be a proper fraction and have unit code 0: 1/3 passes, 0/3 and 3/3 do
    // not.
    if (it.fractional && (it.numerator >= it.denominator || it.numerator == 0 || it.unit_code != 0))
      return rc::BadParameters;
    if (it.unit_code == 0) {
      if (it.quantity.point != 0 && it.quantity.value != 0) {
        // Whole: every decimal digit of the point's places 0.
        std::uint64_t v = it.quantity.value;
        // 2500 with three places shows the digits 0, 0, 5 and is refused; 3000 passes.
        for (unsigned i = 0; i < it.quantity.point; ++i, v /= 10)
          if (v % 10 != 0) return rc::BadParameters;
      }
      if (it.fractional) {
        // A fraction is a part of a single piece, so the quantity must be 1, for example 1000 with
        // three places. Zero fails here as well.
        std::uint64_t whole = it.quantity.value;
        for (unsigned i = 0; i < it.quantity.point; ++i) whole /= 10;
        if (whole != 1) return rc::BadParameters;
      }
    }
  } else if (it.calc_object > 26) {
    return rc::BadParameters;
  }
  return rc::Ok;
}

// Parameter 1 of a marked item: the code as the drive checked it.
ResultCode write_mark_block(TlvWriter& w, const ReceiptItem& it) {
  return put_stlv(w, 2007, 512, [&](TlvWriter& c) {
    ResultCode x = c.put_ascii(2000, it.mark_code, 256);
    if (x == rc::Ok) x = c.put_byte(2100, it.mark_type);
    if (x == rc::Ok) x = c.put_byte(2110, it.planned_status);
    if (x == rc::Ok) x = c.put_ascii(2101, it.product_id, 38);
    return x;
  });
}

DocumentContext& receiptDocuments(OperationDriver& d) {
  ReceiptState& s = d.receiptState;
  // Built at first use and then kept, since the receipt writer goes on using this very object. It
  // may be reset only while no receipt is open, as open_ticket does.
  if (!s.documents) s.documents.emplace(documentContext(d));
  return *s.documents;
}

ResultCode open_ticket(OperationDriver& d, const DriveDateTime& at, bool correction) {
  TextOut& log = d.log();
  log.write(correction ? "-----BTD_OpenCorrectTicket-----\n" : "-----BTD_OpenTicket-----\n");
  ResultCode r = rc::Ok;
  // Before anything reaches the drive: the pre-check would cancel the open receipt's document.
  if (d.receipt.is_open()) {
    log.write("ticket already open\n");
    r = rc::DriveSequence;
  }
  if (r == rc::Ok && d.config().copy().checkDocuments) r = preCheck(d, EntryPoint::Receipt, at);
  if (r == rc::Ok) {
    // A fresh context: the trace goes where the operator has it now.
    d.receiptState.documents.reset();
    DocumentContext& ctx = receiptDocuments(d);
    {
      DriveLock lock(d.link().mutex());
      r = OpenReceipt(ctx, d.receipt, at, d.state.registration.ffd_in_use, correction);
      if (r == rc::Ok) {
        // The two flags are reset only here, and a cancelled receipt leaves its sums behind, so
        // this reset keeps them out of the new one.
        ReceiptState& s = d.receiptState;
        for (std::size_t i = 0; i < ReceiptState::kVatRates; ++i) {
          s.vat_sum[i] = 0;
          s.vat_used[i] = false;
        }
        s.marked = false;
        s.not_positive = false;
      }
    }
    // The slot describes this call only when the result is DriveError. Drive status 0x16 gets its
    // own code, so the caller can tell an overlong shift from other drive errors.
    if (r == rc::DriveError && d.link().lastStatus().get(StatusSlot::Current).status == kLastError24Hours)
      r = rc::ShiftOver24h;
  }
  log.write(kRule);
  return r;
}

ResultCode send_marked_item(OperationDriver& d, const ReceiptItem& it) {
  DocumentContext& ctx = receiptDocuments(d);
  // One hold covers the flush, block 1 with the mark and block 2 with the item, so no command of
  // the exchange thread falls between them.
  DriveLock lock(d.link().mutex());
  // What the earlier items left in the window goes first, so the drive has them before the
  // marked item's parameters.
  ResultCode r = AddReceiptData(d.receipt, [](TlvWriter& w) { return w.flush(); });
  if (r != rc::Ok) return r;
  r = SendMarkedBlock(ctx, 1, [&](TlvWriter& w) { return write_mark_block(w, it); });
  if (r != rc::Ok) return r;
  const std::uint8_t c = it.check_result;
  // Fully positive needs bits 0 and 1 and, besides, either bit 4 or both bits 2 and 3: 0x0F and
  // 0x13 pass, 0x07 and 0x1D do not. One failing item sets the flag for the whole receipt.
  if (!(c & 0x01) || !(c & 0x02) || (!(c & 0x10) && (!(c & 0x04) || !(c & 0x08))))
    d.receiptState.not_positive = true;
  r = SendMarkedBlock(ctx, 2, [&](TlvWriter& w) { return write_item_tlv(w, it, kFfd12, 1019); });
  // Set even when block 2 failed, because block 1 has already gone through; closing then sends
  // block 3 and tag 2107.
  d.receiptState.marked = true;
  return r;
}

// The closing TLV in the order the drive files it.
ResultCode write_closing(OperationDriver& d, TlvWriter& w, const ReceiptCloseParams& p, bool correction,
                         std::uint8_t ffd) {
  const RegParams& reg = d.state.registration.params;
  const ReceiptState& s = d.receiptState;
  ResultCode r = rc::Ok;
  if (correction) {
    r = w.put_byte(1173, p.correction.type);
    if (r == rc::Ok)
      r = put_stlv(w, 1174, 512, [&](TlvWriter& c) {
        ResultCode x = c.put_time(1178, p.correction.basis_date);
        if (x == rc::Ok) x = c.put_ascii(1179, p.correction.basis_number, 32);
        return x;
      });
  }
  if (r == rc::Ok) r = w.put_ascii(1048, reg.user_name, 256);
  if (r == rc::Ok) r = w.put_ascii(1021, p.cashier, 64);
  if (r == rc::Ok && !p.cashier_inn.empty()) r = w.put_ascii(1203, inn_field(p.cashier_inn), kInnSize);
  if (r == rc::Ok) r = w.put_ascii(1009, reg.address, 256);
  if (r == rc::Ok) r = w.put_ascii(1187, reg.place, 256);
  const BuyerData& b = p.buyer;
  if (r == rc::Ok && !b.phone_email.empty()) r = w.put_ascii(1008, b.phone_email, 64);
  if (r == rc::Ok && p.has_buyer) {
    auto text = [](TlvWriter& c, std::uint16_t tag, const std::string& v, std::uint32_t cap) {
      return v.empty() ? rc::Ok : c.put_ascii(tag, v, cap);
    };
    // Format 1.2 groups the buyer's data under 1256; the others take only name and INN, at the top
    // level.
    if (ffd == kFfd12) {
      r = put_stlv(w, 1256, 1024, [&](TlvWriter& c) {
        ResultCode x = text(c, 1227, b.name, 256);
        if (x == rc::Ok) x = text(c, 1228, b.inn, 12);
        if (x == rc::Ok) x = text(c, 1008, b.phone_email, 64);
        if (x == rc::Ok) x = text(c, 1243, b.birth_date, 10);
        if (x == rc::Ok) x = text(c, 1244, b.citizenship, 3);
        if (x == rc::Ok) x = text(c, 1245, b.doc_code, 2);
        if (x == rc::Ok) x = text(c, 1246, b.doc_data, 64);
        if (x == rc::Ok) x = text(c, 1254, b.address, 256);
        return x;
      });
    } else {
      r = text(w, 1227, b.name, 256);
      if (r == rc::Ok) r = text(w, 1228, b.inn, 12);
    }
  }
  if (r == rc::Ok && p.has_user_attr)
    r = put_stlv(w, 1084, 512, [&](TlvWriter& c) {
      ResultCode x = c.put_ascii(1085, p.user_attr.name, 64);
      if (x == rc::Ok) x = c.put_ascii(1086, p.user_attr.value, 256);
      return x;
    });
  if (r == rc::Ok && p.has_industry) r = put_industry(w, 1261, p.industry);
  // All five payment kinds are written, zero ones too: a receipt of 800 paid in cash carries four
  // zeros and 800 in 1031.
  if (r == rc::Ok) r = w.put_money(1215, p.prepaid);
  if (r == rc::Ok) r = w.put_money(1216, p.postpaid);
  if (r == rc::Ok) r = w.put_money(1217, p.counter);
  if (r == rc::Ok) r = w.put_money(1081, p.electronic);
  if (r == rc::Ok) r = w.put_money(1031, p.cash);
  // vat_used decides, not the sum, so a rate with items but a sum of 0 still gets its tag.
  for (std::uint8_t i = 0; r == rc::Ok && i < ReceiptState::kVatRates; ++i)
    if (s.vat_used[i]) r = w.put_money(vat_receipt_tag(i), s.vat_sum[i]);
  if (r == rc::Ok) r = w.put_byte(1055, p.taxation);
  if (r == rc::Ok && !p.extra_attr.empty()) r = w.put_ascii(1192, p.extra_attr, 16);
  // 1 when some marked item was not fully positive, else 0; without marked items the tag is
  // absent.
  if (r == rc::Ok && s.marked) r = w.put_byte(2107, s.not_positive ? 1 : 0);
  return r;
}

// Parameter 3 of a receipt with marked items: what the drive checks the codes' sale against.
ResultCode write_sale_block(OperationDriver& d, TlvWriter& w, const ReceiptCloseParams& p) {
  ResultCode r = w.put_ascii(1009, d.state.registration.params.address, 256);
  if (r == rc::Ok) r = w.put_byte(1055, p.taxation);
  if (r == rc::Ok && !p.buyer.inn.empty()) r = w.put_ascii(1228, inn_field(p.buyer.inn), kInnSize);
  if (r == rc::Ok && p.has_industry) r = put_industry(w, 1261, p.industry);
  return r;
}

}  // namespace

// Shared by the ordinary path and block 2. It relies on validate_item having run, as
// BTD_AddTicketItem does before either path. The first failing field stops the rest, and put_stlv
// still closes the block.
ResultCode write_item_tlv(TlvWriter& w, const ReceiptItem& it, std::uint8_t ffd, std::uint32_t reserve) {
  return put_stlv(w, 1059, reserve, [&](TlvWriter& c) {
    ResultCode r = c.put_ascii(1030, it.name, 128);
    if (r == rc::Ok) r = c.put_money(1079, it.price);
    if (r == rc::Ok) r = c.put_fvln(1023, it.quantity, 8);
    if (r == rc::Ok) r = c.put_byte(1212, it.calc_object);
    if (r == rc::Ok) r = c.put_byte(1214, it.calc_method);
    if (r == rc::Ok) r = c.put_money(1043, it.cost);
    if (r == rc::Ok && it.agent.kind != 0) r = put_agent(c, it.agent);
    if (r == rc::Ok) {
      // Format 1.2 writes its product codes by tag inside 1163; the others carry the raw bytes in
      // 1162, with the length clamped to kCodeBytesMax.
      if (ffd == kFfd12)
        r = put_format12_parts(c, it);
      else if (it.code_len != 0)
        r = c.put_array(1162, it.code_bytes,
                        std::min<std::uint32_t>(it.code_len, ReceiptItem::kCodeBytesMax));
    }
    if (r == rc::Ok && it.has_industry) r = put_industry(c, 1260, it.industry);
    // Excise needs both calc_object 2 and an amount; for another object it is left out without an
    // error.
    if (r == rc::Ok && it.calc_object == 2 && it.excise != 0) r = c.put_money(1229, it.excise);
    if (r == rc::Ok && !it.country.empty()) r = c.put_ascii(1230, it.country, 3);
    if (r == rc::Ok && !it.customs_decl.empty()) r = c.put_ascii(1231, it.customs_decl, 32);
    if (r == rc::Ok && !it.extra_attr.empty()) r = c.put_ascii(1191, it.extra_attr, 64);
    if (r == rc::Ok) r = c.put_byte(1199, vat_code(it.vat_index));
    // Indexes 0 and 1 are the rates without VAT, so they have no amount to write.
    if (r == rc::Ok && it.vat_in_item && it.vat_index > 1) r = c.put_money(1200, it.vat);
    return r;
  });
}

ResultCode BTD_OpenTicket(OperationDriver& d, const DriveDateTime& at) {
  return open_ticket(d, at, false);
}

ResultCode BTD_OpenCorrectTicket(OperationDriver& d, const DriveDateTime& at) {
  return open_ticket(d, at, true);
}

ResultCode BTD_AddTicketItem(OperationDriver& d, const ReceiptItem& it) {
  TextOut& log = d.log();
  log.write("-----BTD_AddTicketItem-----\n");
  log.printf("Quantity %u\n", static_cast<unsigned>(it.quantity.value & 0xFFFFFFFFu));
  log.printf("Price %u\n", static_cast<unsigned>(it.price & 0xFFFFFFFFu));
  const std::uint8_t ffd = d.state.registration.ffd_in_use;
  ResultCode r = validate_item(it, ffd);
  // For the rates without VAT the receipt sums the item's cost instead.
  const std::uint64_t booked = it.vat_index <= 1 ? it.cost : it.vat;
  ReceiptState& s = d.receiptState;
  // The test subtracts so that it cannot overflow: validate_item has already held booked to
  // kMoneyMax. With a sum 5 below the limit, 5 more passes and 6 is refused.
  if (r == rc::Ok && it.vat_index < kVatRateCount && s.vat_sum[it.vat_index] > kMoneyMax - booked)
    r = rc::BadParameters;
  if (r == rc::Ok && !d.receipt.is_open()) {
    log.write("ticket not open\n");
    r = rc::DriveSequence;
  }
  if (r == rc::Ok) {
    if (ffd == kFfd12 && it.has_mark) {
      r = send_marked_item(d, it);
    } else {
      const std::uint32_t reserve = it.agent.kind != 0 ? 1020 : 512;
      r = AddReceiptData(d.receipt, [&](TlvWriter& w) { return write_item_tlv(w, it, ffd, reserve); });
    }
  }
  if (r == rc::Ok) {
    // Booked only once the item was accepted, so a refused one leaves no trace in the closing
    // sums.
    s.vat_sum[it.vat_index] += booked;
    s.vat_used[it.vat_index] = true;
  }
  log.write(kRule);
  return r;
}

ResultCode BTD_TermenateTicket(OperationDriver& d) {
  TextOut& log = d.log();
  log.write("-----BTD_TermenateTicket-----\n");
  ResultCode r;
  {
    DriveLock lock(d.link().mutex());
    if (d.receipt.is_open()) {
      r = CancelReceipt(receiptDocuments(d), d.receipt);
    } else {
      // Nothing open here, but the drive may still hold a document from before.
      r = TermenateDoc(d.link());
    }
    // Forgotten whatever the drive answered, so a failed cancel does not keep open_ticket from
    // starting a new receipt.
    d.receipt.forget();
  }
  log.write(kRule);
  return r;
}

ResultCode BTD_CloseTicket(OperationDriver& d, const ReceiptCloseParams& p, ReceiptReport& answer) {
  TextOut& log = d.log();
  log.write("-----BTD_CloseTicket-----\n");
  ResultCode r = rc::Ok;
  // Only the date is checked: the full receipt table ends with OpenDocument, which would cancel
  // the very receipt being closed.
  if (d.config().copy().checkDocuments) r = check_doc_time(d, p.date_time);
  const std::uint64_t limit = kMoneyMax;
  const bool fits = p.cash <= limit && p.electronic <= limit && p.prepaid <= limit && p.postpaid <= limit &&
                    p.counter <= limit && p.total <= kReceiptTotalMax;
  if (r == rc::Ok && (p.operation == 0 || !fits || p.cashier_inn.size() > kInnSize)) r = rc::BadParameters;
  // The split must match to the unit: cash 500 and electronic 300 need a total of 800.
  if (r == rc::Ok && p.cash + p.electronic + p.prepaid + p.postpaid + p.counter != p.total)
    r = rc::BadParameters;
  if (r == rc::Ok && !d.receipt.is_open()) r = rc::DriveSequence;
  if (r == rc::Ok) {
    const std::uint8_t ffd = d.state.registration.ffd_in_use;
    // Taken from the open receipt, so the closing fits the way it was opened.
    const bool correction = d.receipt.correction();
    DocumentContext& ctx = receiptDocuments(d);
    // CloseReceipt holds DriveMutex from the marked-goods block to the answer of 16h, with the
    // long answer time-out set inside that hold and the operator's restored before it ends.
    r = CloseReceipt(
        ctx, d.receipt,
        [&](TlvWriter& w) {
          // Block 3 goes out before the closing TLV is written, and a failure there stops the
          // closing TLV.
          ResultCode x = rc::Ok;
          if (d.receiptState.marked)
            x = SendMarkedBlock(ctx, 3, [&](TlvWriter& m) { return write_sale_block(d, m, p); });
          if (x == rc::Ok) x = write_closing(d, w, p, correction, ffd);
          return x;
        },
        p.date_time, p.operation, p.total, answer);
    // After a failure the sums stay as they were. The two marking flags wait for the next opening.
    if (r == rc::Ok) {
      ReceiptState& s = d.receiptState;
      for (std::size_t i = 0; i < ReceiptState::kVatRates; ++i) {
        s.vat_sum[i] = 0;
        s.vat_used[i] = false;
      }
    }
  }
  log.write(kRule);
  // The refresh's own result is dropped: the receipt is already closed, and a stale queue length
  // must not make it look failed.
  if (r == rc::Ok && d.exchange()) d.exchange()->refreshQueues();
  return r;
}

}  // namespace fnstand

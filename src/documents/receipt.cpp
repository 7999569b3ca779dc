// The receipt and strict-reporting form (3, 4) and their corrections (31, 41) from TLV. The
// first pass collects the header, the totals and whether there are items; the second prints
// each item from its 1059 hook while the items stream in, so no item list is kept.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "documents/print_blocks.h"
#include "documents/print_tables.h"
#include "documents/printouts.h"
#include "documents/receipt_qr.h"
#include "documents/schema_builder.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

using documents_detail::SchemaBuilder;

// Target of the first pass. The schema writes into it by byte offset, so a field may move freely
// but its type and size must agree with its row. The record is zeroed on creation, and an absent
// tag therefore reads as 0 or as an empty string, which the printing code relies on.
struct ReceiptRecord {
  char address[257];                             // 1009
  char place[257];                               // 1187
  char inn[13];                                  // 1018
  std::uint32_t receipt_number;                  // 1042
  FnDateTime date;                               // 1012
  std::uint32_t shift;                           // 1038
  std::uint8_t operation;                        // 1054
  std::uint8_t taxation;                         // 1055
  char cashier[257];                             // 1021
  char cashier_inn[13];                          // 1203
  char corrected_sign[65];                       // 1192
  char rnm[21];                                  // 1037
  char fn[17];                                   // 1041
  char buyer_contact[65];                        // 1008
  char buyer[257];                               // 1227
  char buyer_inn[13];                            // 1228
  char buyer_birth[11];                          // 1243
  char citizenship[4];                           // 1244
  char id_kind[3];                               // 1245
  char id_data[65];                              // 1246
  char buyer_address[257];                       // 1254
  std::uint8_t autonomous;                       // 1002
  std::uint8_t marking_codes;                    // 2107
  std::uint64_t vat_value;                       // 1102-1107, added to rate_total by the hook
  std::uint64_t rate_total[6];                   // receipt-totals order
  std::uint64_t total;                           // 1020
  std::uint64_t cash;                            // 1031
  std::uint64_t electronic;                      // 1081
  std::uint32_t document_number;                 // 1040
  std::uint64_t sign;                            // 1077
  std::uint64_t prepayment, postpayment, other;  // 1215, 1216, 1217
  std::uint8_t agents;                           // 1057
  AgentData agent;                               // 1026, 1005, 1016, 1044, 1073, 1074, 1075
  char supplier_phone[20];                       // 1171
  std::uint8_t correction_type;                  // 1173
  FnDateTime basis_date;                         // 1178
  char basis_number[33];                         // 1179
  // Flags for fields whose zero value has a meaning of its own: correction type 0 is
  // "САМОСТОЯТЕЛЬНО", and a VAT sum of 0 still gets its line. The value alone could not tell these
  // from a missing tag.
  struct Present {
    std::uint8_t items, agents, correction_type;
    std::uint8_t rate[6];
  } has;
};

// Receipt-totals index of a VAT sum tag.
unsigned total_index(std::uint16_t tag) {
  // Tag 1102 is found at position 4, which is also the index of its label in the totals tables.
  for (unsigned i = 0; i < 6; ++i)
    if (kReceiptTotalTags[i] == tag) return i;
  // Not reached from the rows built here, since each of the tags 1102 to 1107 is in the table.
  return 0;
}

// The six VAT tags share the slot vat_value, and this hook moves the decoded sum to the total of
// its own tag. For 1102 with a value of 2000, rate_total[4] grows by 2000. Adding instead of
// assigning means a repeated tag is summed, and zeroing the slot keeps one tag's sum from leaking
// into the next.
void add_vat(std::uint16_t tag, void* record) {
  auto* r = static_cast<ReceiptRecord*>(record);
  r->rate_total[total_index(tag)] += r->vat_value;
  r->vat_value = 0;
}

// Offsets and sizes for the schema rows. P and A add the offset of a nested struct to that of the
// member inside it. The names are defined again below for ItemRecord, so the #undef block between
// the two uses is needed.
#define F(field) offsetof(ReceiptRecord, field)
#define S(field) sizeof(ReceiptRecord::field)
#define P(field) (offsetof(ReceiptRecord, has) + offsetof(ReceiptRecord::Present, field))
#define A(field) (offsetof(ReceiptRecord, agent) + offsetof(AgentData, field))
#define AS(field) sizeof(AgentData::field)

const std::vector<TlvDecodeRow>& first_pass_schema() {
  // Built on the first call and kept for the life of the program, so later receipts reuse the
  // rows. Initialisation of a local static runs once even when several threads arrive together.
  static const std::vector<TlvDecodeRow> rows = [] {
    SchemaBuilder b;
    // Tags 1227 and 1228 have rows both at the top level and inside 1256, and both places fill the
    // same fields. The printing code thus need not know which form the receipt used.
    b.text(1009, F(address), S(address))
        .text(1187, F(place), S(place))
        .text(1018, F(inn), S(inn))
        .value(1042, TlvType::INT32, F(receipt_number))
        .value(1012, TlvType::TIME, F(date))
        .value(1038, TlvType::INT32, F(shift))
        .value(1054, TlvType::BYTE, F(operation))
        .value(1055, TlvType::BYTE, F(taxation))
        .text(1021, F(cashier), S(cashier))
        .text(1203, F(cashier_inn), S(cashier_inn))
        .text(1192, F(corrected_sign), S(corrected_sign))
        .text(1037, F(rnm), S(rnm))
        .text(1041, F(fn), S(fn))
        .text(1008, F(buyer_contact), S(buyer_contact))
        .text(1227, F(buyer), S(buyer))
        .text(1228, F(buyer_inn), S(buyer_inn))
        .open(1256)
        .text(1227, F(buyer), S(buyer))
        .text(1228, F(buyer_inn), S(buyer_inn))
        .text(1243, F(buyer_birth), S(buyer_birth))
        .text(1244, F(citizenship), S(citizenship))
        .text(1245, F(id_kind), S(id_kind))
        .text(1246, F(id_data), S(id_data))
        .text(1254, F(buyer_address), S(buyer_address))
        .close()
        .value(1002, TlvType::BYTE, F(autonomous))
        .value(2107, TlvType::BYTE, F(marking_codes))
        .open_flagged(1059, P(items))  // items are printed in the second pass
        .close();
    // The presence flags are one byte each, so adding the index to the offset of rate selects the
    // matching flag: 1105 sets rate[0] and 1102 sets rate[4]. The index must come from total_index
    // here too, or flags and sums would belong to different labels.
    for (std::uint16_t tag = 1102; tag <= 1107; ++tag)
      b.flagged(tag, TlvType::VLN, F(vat_value), P(rate) + total_index(tag), add_vat);
    b.value(1020, TlvType::VLN, F(total))
        .value(1031, TlvType::VLN, F(cash))
        .value(1081, TlvType::VLN, F(electronic))
        .value(1040, TlvType::INT32, F(document_number))
        .value(1077, TlvType::VLN, F(sign))
        .value(1215, TlvType::VLN, F(prepayment))
        .value(1216, TlvType::VLN, F(postpayment))
        .value(1217, TlvType::VLN, F(other))
        .flagged(1057, TlvType::BYTE, F(agents), P(agents))
        .text(1026, A(transfer_operator), AS(transfer_operator))
        .text(1005, A(transfer_address), AS(transfer_address))
        .text(1016, A(transfer_inn), AS(transfer_inn))
        .text(1044, A(agent_operation), AS(agent_operation))
        .text(1073, A(agent_phone), AS(agent_phone))
        .text(1074, A(payment_phone), AS(payment_phone))
        .text(1075, A(transfer_phone), AS(transfer_phone))
        .text(1171, F(supplier_phone), S(supplier_phone))
        .flagged(1173, TlvType::BYTE, F(correction_type), P(correction_type))
        .open(1174)
        .value(1178, TlvType::TIME, F(basis_date))
        .text(1179, F(basis_number), S(basis_number))
        .close();
    return b.build();
  }();
  return rows;
}

#undef F
#undef S
#undef P
#undef A
#undef AS

// What the item hook prints with: the context, the registration and the receipt's year.
struct ItemPrinter {
  PrintContext* ctx;
  const Registration* reg;
  unsigned year;
  // Set by the first printed item and read again after the second pass, where it tells whether the
  // opening rule is already on the paper.
  bool printed_any;
};

// One 1059; cleared after each item is printed.
struct ItemRecord {
  char name[257];                        // 1030
  std::uint64_t price;                   // 1079
  FvlnValue quantity;                    // 1023
  char product_code[257];                // 1300-1309, 1320-1325 inside 1163
  std::uint8_t check;                    // 2106
  char control_code[33];                 // 2115
  std::uint8_t measure;                  // 2108
  std::uint64_t numerator, denominator;  // 1293, 1294 inside 1291
  std::uint8_t rate_index;               // 1199, turned into a label index by its hook
  std::uint64_t vat;                     // 1200
  std::uint8_t subject;                  // 1212
  std::uint8_t method;                   // 1214
  std::uint8_t agents;                   // 1222
  char supplier_inn[13];                 // 1226
  // Raw bytes and not a string: has.code_1162 tells whether the tag was there, and the first byte
  // is compared with letters to recognise the kind of code.
  std::uint8_t code_1162[32];            // 1162
  std::uint64_t excise;                  // 1229
  char country[4];                       // 1230
  char declaration[33];                  // 1231
  AgentData agent;                       // inside 1223
  char supplier_phone[20];               // 1171 inside 1224
  char supplier_name[257];               // 1225 inside 1224
  std::uint64_t total;                   // 1043
  // A check result of 0 prints "[M-]" while a missing one prints no mark, so the value cannot
  // stand in for its flag.
  struct Present {
    std::uint8_t check, fraction, agent, supplier, code_1162;
  } has;
  // A hook receives only the tag and the record, so this pointer is its one way to the print
  // context. It must be set before decoding starts and must survive the clearing between items.
  ItemPrinter* printer;  // not decoded
};

// Replaces the rate code by its label index in the same byte; code 1 becomes 4. It has to run once
// per decoded value, because a second run would take that 4 for a code and turn it into 3.
void rate_hook(std::uint16_t, void* record) {
  auto* item = static_cast<ItemRecord*>(record);
  item->rate_index = static_cast<std::uint8_t>(item_rate_index(item->rate_index));
}

// The row for 1162 is given this hook in place of a flag offset, so the hook records the presence
// itself.
void code_1162_hook(std::uint16_t, void* record) {
  static_cast<ItemRecord*>(record)->has.code_1162 = 1;
}

// Writes an integer that counts the smallest units: 12345 with two decimals is "123.45". The
// buffer has one byte more than the width limit, and the length is taken from the returned end
// pointer, not from a terminator.
std::string fixed_text(std::int64_t value, int decimals) {
  char text[PrintContext::kMaxWidth + 1];
  char* end = format_fixed(text, PrintContext::kMaxWidth, decimals, false, value, fixed::kNoPadding);
  return std::string(text, static_cast<std::size_t>(end - text));
}

// 1.000 prints as 1, 1.500 as 1.5.
std::string quantity_text(const FvlnValue& q) {
  std::string text = fixed_text(static_cast<std::int64_t>(q.value), q.point);
  // Without the test for a point, a whole quantity such as 100 would lose its zeros and print as
  // 1. The point also stops the loop, so the text cannot run empty: "10.000" shrinks to "10." and
  // then to "10". A text ending in '>' is left as it is.
  if (text.find('.') != std::string::npos && text.back() != '>') {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Builds the left column of a 1.2 item in the order fraction, check mark, control code. A half
// with check value 7 and control code ABC gives "1/2[M+]ABC"; an item with none of the three gives
// an empty string.
std::string marking_mark(const ItemRecord& item) {
  std::string mark;
  if (item.has.check) {
    const std::uint8_t c = item.check;
    // Only the low three bits count. With all three set the mark is [M+]. With bit 2 clear, or bit
    // 0 set and bit 1 clear, it is [M-], which covers 0 to 3 and 5. The values left over, 4 and 6,
    // give [M].
    if ((c & 0x07) == 0x07)
      mark = "[M+]";
    else if (!(c & 0x04) || ((c & 0x01) && !(c & 0x02)))
      mark = "[M-]";
    else
      mark = "[M]";
  }
  if (item.has.fraction) {
    char text[64];
    const std::size_t n = format_text(text, sizeof text, "%u/%u%s", static_cast<unsigned>(item.numerator),
                                      static_cast<unsigned>(item.denominator), mark.c_str());
    // The formatted text already ends with the check mark, so it replaces the old string;
    // appending would print the mark twice.
    mark.assign(text, n);
  }
  mark += item.control_code;
  return mark;
}

// Subjects 1, 2 and 30 to 33 are the goods of the subject table. For these, unit code 0 prints as
// "шт." while a service, subject 4, keeps "ед.".
bool counted_in_pieces(std::uint8_t subject) {
  return subject == 1 || subject == 2 || (subject >= 30 && subject <= 33);
}

// Runs as the hook of 1059 and counts on the nested fields being filled by then. It prints the
// item through item->printer and then empties the record for the next one. It has no way to report
// an error to the decoder.
void print_item(std::uint16_t, void* record) {
  auto* item = static_cast<ItemRecord*>(record);
  ItemPrinter& p = *item->printer;
  PrintContext& ctx = *p.ctx;
  // Only the first item draws a rule above itself, and each item draws one below, so neighbouring
  // items are separated by a single rule.
  if (!p.printed_any) ctx.print_rule('~');
  p.printed_any = true;

  // The attribute applies to the name alone. It has to go back to 0, or the lines that follow
  // would be printed with it too.
  ctx.set_attribute(2);
  ctx.print_text(Align::Left, item->name);
  ctx.set_attribute(0);

  // Subject 11, the agency fee, shows only its sum, with no quantity, price or marking.
  if (item->subject == 11) {
    ctx.print_money("", item->total);
  } else {
    const std::string quantity = quantity_text(item->quantity);
    const std::string price = fixed_text(static_cast<std::int64_t>(item->price), 2);
    const std::string total = fixed_text(static_cast<std::int64_t>(item->total), 2);
    char line[160];
    std::string mark;
    // Version 4 is "1.2" in the version table, the case where the mark comes from the check result
    // and the unit is printed. Quantity 1.500 in kilograms at a price of 10000 gives "1.5кг *
    // 100.00 =150.00". Other versions print no unit.
    if (p.reg->ffd_in_use == 4) {
      mark = marking_mark(*item);
      std::string unit(unit_name(item->measure));
      // Measure 0 is also what an item without tag 2108 holds, so such goods are counted in pieces
      // as well.
      if (item->measure == 0 && counted_in_pieces(item->subject)) unit = "шт."_cpv;
      format_text(line, sizeof line, "%s%s * %s =%s", quantity.c_str(), unit.c_str(), price.c_str(),
                  total.c_str());
    } else {
      // 1162 of 1.05 begins with the kind of product code: EAN and ITF codes are no marking.
      if (item->has.code_1162 && item->code_1162[0] != 'E' && item->code_1162[0] != 'I') mark = "[M]";
      format_text(line, sizeof line, "%s * %s = %s", quantity.c_str(), price.c_str(), total.c_str());
    }
    ctx.print_pair(mark, line);
  }

  // Already a label index, not the code from the document. Index 0 stands for no VAT, an unknown
  // code or a missing 1199, and prints nothing; index 1 is the 0% rate, which has no sum to show.
  const unsigned rate = item->rate_index;
  if (rate == 1) {
    ctx.print_text(Align::Left, item_rate_label(rate, p.year));
  } else if (rate > 1) {
    // Without a sum the label still appears, so the rate remains visible and no zero amount is
    // printed.
    if (item->vat != 0)
      ctx.print_money(item_rate_label(rate, p.year), item->vat);
    else
      ctx.print_text(Align::Left, item_rate_label(rate, p.year));
  }
  // Full payment, method 4, is treated as the ordinary case and leaves out the whole line, subject
  // included. Goods with method 3 print "ТОВАР" beside "АВАНС"; the same goods with method 4 print
  // neither.
  if (item->subject != 0 && item->method != 0 && item->method != 4)
    ctx.print_pair(subject_name(item->subject), payment_method_name(item->method));
  if (item->country[0] != '\0') ctx.print_pair("КОД СТРАНЫ"_cpv, item->country);
  if (item->declaration[0] != '\0') ctx.print_pair("ДЕКЛАРАЦИЯ"_cpv, item->declaration);
  // No supplier phone is passed here because the supplier lines below print the item's own one.
  print_agent_lines(ctx, item->agents, item->agent, nullptr);
  if (item->has.supplier) {
    if (item->supplier_name[0] != '\0') ctx.print_text(Align::Centre, item->supplier_name);
    if (item->supplier_inn[0] != '\0') ctx.print_pair("ИНН ПОСТАВЩИКА"_cpv, item->supplier_inn);
    if (item->supplier_phone[0] != '\0') ctx.print_pair("ТЛФ. ПОСТ."_cpv, item->supplier_phone);
  }
  ctx.print_rule('~');

  // One record serves all items of the receipt. Without the reset, an optional field such as the
  // country code would carry over to a following item that lacks it. The printer pointer is kept
  // aside because the reset clears it too.
  ItemPrinter* printer = item->printer;
  *item = ItemRecord();
  item->printer = printer;
}

// The same helpers as above, now measured against ItemRecord.
#define F(field) offsetof(ItemRecord, field)
#define S(field) sizeof(ItemRecord::field)
#define P(field) (offsetof(ItemRecord, has) + offsetof(ItemRecord::Present, field))
#define A(field) (offsetof(ItemRecord, agent) + offsetof(AgentData, field))
#define AS(field) sizeof(AgentData::field)

const std::vector<TlvDecodeRow>& second_pass_schema() {
  static const std::vector<TlvDecodeRow> rows = [] {
    SchemaBuilder b;
    // The first pass only flags that 1059 occurs; here the same tag carries print_item, which does
    // the printing. It needs no presence flag, as the hook itself shows that an item came.
    b.open(1059, kTlvNoFlag, print_item)
        .text(1030, F(name), S(name))
        .value(1079, TlvType::VLN, F(price))
        .value(1023, TlvType::FVLN, F(quantity))
        .open(1163);
    // Each product code tag needs its own row, but they share one field, so the kind of code is
    // not kept.
    for (std::uint16_t tag = 1300; tag <= 1309; ++tag) b.text(tag, F(product_code), S(product_code));
    for (std::uint16_t tag = 1320; tag <= 1325; ++tag) b.text(tag, F(product_code), S(product_code));
    // 1199 and 1162 have hooks of their own. Being nested in 1059, they have done their work
    // before print_item reads the rate index and the presence flag.
    b.close()
        .flagged(2106, TlvType::BYTE, F(check), P(check))
        .text(2115, F(control_code), S(control_code))
        .value(2108, TlvType::BYTE, F(measure))
        .open_flagged(1291, P(fraction))
        .value(1293, TlvType::VLN, F(numerator))
        .value(1294, TlvType::VLN, F(denominator))
        .close()
        .value(1199, TlvType::BYTE, F(rate_index), kTlvNoFlag, rate_hook)
        .value(1200, TlvType::VLN, F(vat))
        .value(1212, TlvType::BYTE, F(subject))
        .value(1214, TlvType::BYTE, F(method))
        .value(1222, TlvType::BYTE, F(agents))
        .text(1226, F(supplier_inn), S(supplier_inn))
        .bytes(1162, F(code_1162), S(code_1162), code_1162_hook)
        .value(1229, TlvType::VLN, F(excise))
        .text(1230, F(country), S(country))
        .text(1231, F(declaration), S(declaration))
        .open_flagged(1223, P(agent))
        .text(1026, A(transfer_operator), AS(transfer_operator))
        .text(1005, A(transfer_address), AS(transfer_address))
        .text(1016, A(transfer_inn), AS(transfer_inn))
        .text(1044, A(agent_operation), AS(agent_operation))
        .text(1073, A(agent_phone), AS(agent_phone))
        .text(1074, A(payment_phone), AS(payment_phone))
        .text(1075, A(transfer_phone), AS(transfer_phone))
        .close()
        .open_flagged(1224, P(supplier))
        .text(1171, F(supplier_phone), S(supplier_phone))
        .text(1225, F(supplier_name), S(supplier_name))
        .close()
        .value(1043, TlvType::VLN, F(total))
        .close();
    return b.build();
  }();
  return rows;
}

#undef F
#undef S
#undef P
#undef A
#undef AS

// The schema is untyped and addresses the record by offsets alone. The compiler does not check
// that the two belong together, so ReceiptRecord must go with first_pass_schema and ItemRecord
// with second_pass_schema.
template <class Record>
ResultCode decode_into(TlvReader& reader, const std::vector<TlvDecodeRow>& schema, Record& record) {
  return reader.decode(TlvSchema<TlvDecodeRow>(schema.data(), schema.size()), &record, sizeof record);
}

// The form is chosen by the registered work mode and not by the document type, so types 3 and 4
// get the same title under one registration.
std::string_view receipt_title(bool bso, bool correction) {
  if (bso) return correction ? "Бланк строгой отчётности коррекции"_cpv : "Бланк строгой отчётности"_cpv;
  return correction ? "Кассовый чек коррекции"_cpv : "Кассовый чек"_cpv;
}

// Depends on the zeroed record, in which an absent text tag is an empty string. The value is read
// at once, so it must not be null.
void print_if(PrintContext& ctx, std::string_view label, const char* value) {
  if (value[0] != '\0') ctx.print_pair(label, value);
}

}  // namespace

// Decodes the whole receipt first, prints the header, streams the items, then prints the totals
// and the QR code from the first record. An error in the first pass returns before anything is
// printed; a later one leaves the lines already sent to the context.
ResultCode render_receipt(PrintContext& ctx, TlvReader& reader, const Registration& reg,
                          std::uint32_t document_number, bool correction, DocumentRestart restart) {
  // The record is well over a kilobyte, so it lives on the heap, and the nothrow form turns a
  // failed allocation into a result code instead of an exception. The parentheses after the type
  // zero the fields.
  std::unique_ptr<ReceiptRecord> record(new (std::nothrow) ReceiptRecord());
  if (!record) return rc::NoMemory;
  ReceiptRecord& d = *record;
  if (const ResultCode r = decode_into(reader, first_pass_schema(), d); r != rc::Ok) return r;

  const RegParams& params = reg.params;
  const bool autonomous = (params.work_mode & work_mode::kAutonomous) != 0;
  const bool bso = (params.work_mode & work_mode::kBso) != 0;

  ctx.print_text(Align::Centre, receipt_title(bso, correction));
  print_if(ctx, "ФП КОРРЕКТИРУЕМОГО ФД"_cpv, d.corrected_sign);
  if (params.user_name[0] != '\0') ctx.print_text(Align::Centre, params.user_name);
  // Tested by the flag, since type 0 is a valid correction type. The basis number may be missing
  // and is then skipped.
  if (d.has.correction_type) {
    ctx.print_pair("ТИП КОРРЕКЦИИ"_cpv, correction_type_name(d.correction_type));
    ctx.print_text(Align::Centre, "ОСН. ДЛЯ КОРР."_cpv);
    if (d.basis_number[0] != '\0') ctx.print_text(Align::Left, d.basis_number);
    ctx.print_date(Align::Left, d.basis_date, false);
  }

  // The second schema does not decode the date, so the year for the rate labels is handed over
  // from the first pass. The printer must outlive the decoding below, because the item record
  // points to it.
  ItemPrinter printer{&ctx, &reg, d.date.year, false};
  // A receipt without items needs no second reading, so neither the restart nor the rewind is
  // attempted.
  if (d.has.items) {
    if (restart.fn != nullptr) {
      if (const ResultCode r = restart.fn(restart.user, document_number); r != rc::Ok) return r;
    }
    // A logic error from the rewind is reported to the caller as a format error; other results
    // pass through unchanged.
    if (const ResultCode r = reader.rewind(); r != rc::Ok) return r == rc::TlvLogic ? rc::TlvFormat : r;
    // A single record is reused for the items, so memory does not grow with the length of the
    // receipt.
    std::unique_ptr<ItemRecord> item(new (std::nothrow) ItemRecord());
    if (!item) return rc::NoMemory;
    // Has to precede the decoding: print_item follows this pointer without a check.
    item->printer = &printer;
    if (const ResultCode r = decode_into(reader, second_pass_schema(), *item); r != rc::Ok) return r;
  }

  // With no item printed, the rule between the header and the totals is still missing and is drawn
  // here.
  if (!printer.printed_any) ctx.print_rule('~');
  if (d.has.agents && d.agents != 0) print_agent_lines(ctx, d.agents, d.agent, d.supplier_phone);
  if (d.marking_codes == 1) ctx.print_text(Align::Left, "КМ?"_cpv);
  ctx.set_attribute(1);
  ctx.print_money("ИТОГ"_cpv, d.total);
  ctx.set_attribute(0);
  // Kinds of payment with a zero amount are left out. The grand total above bypasses this helper,
  // so it is printed even when it is 0.
  auto money = [&ctx](std::string_view label, std::uint64_t value) {
    if (value != 0) ctx.print_money(label, value);
  };
  money("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)"_cpv, d.prepayment);
  money("ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)"_cpv, d.postpayment);
  money("ИНАЯ ФОРМА ОПЛАТЫ"_cpv, d.other);
  money("НАЛИЧНЫМИ"_cpv, d.cash);
  money("БЕЗНАЛИЧНЫМИ"_cpv, d.electronic);
  // Chosen by presence and not by amount, unlike the payments: a receipt that carries 1104 gets
  // its "СУММА С НДС 0%" line whatever the sum.
  for (unsigned i = 0; i < 6; ++i)
    if (d.has.rate[i]) ctx.print_money(receipt_total_label(i, d.date.year), d.rate_total[i]);
  print_taxation_line(ctx, d.taxation);
  print_cashier(ctx, d.cashier);
  // The receipt's own address and place take precedence. Each falls back to the registration
  // separately, so one may come from the document and the other from the registration.
  print_address_place(ctx, d.address[0] != '\0' ? d.address : params.address,
                      d.place[0] != '\0' ? d.place : params.place);
  print_if(ctx, "ПОКУПАТЕЛЬ"_cpv, d.buyer);
  if (reg.ffd_in_use < 4) print_if(ctx, "ИНН ПОКУПАТЕЛЯ"_cpv, d.buyer_inn);
  print_if(ctx, "АДРЕС КЛИЕНТА"_cpv, d.buyer_address);
  // The first character decides the label: a contact starting with '+' is a phone number, anything
  // else is taken as an e-mail address. An empty contact prints no line.
  print_if(ctx, d.buyer_contact[0] == '+' ? "ТЕЛ. ПОКУПАТЕЛЯ"_cpv : "ЭЛ. АДР. ПОКУПАТЕЛЯ"_cpv,
           d.buyer_contact);
  print_if(ctx, "АВТОМАТ"_cpv, params.automat_no);
  ctx.print_date(Align::Left, d.date, true);
  ctx.print_text(Align::Left, operation_name(d.operation));
  print_footer(ctx, d.inn, d.rnm, d.fn, d.document_number, fiscal_sign_of(d.sign));
  if (autonomous) ctx.print_text(Align::Left, "АВТОНОМН.РЕЖИМ"_cpv);
  // The code is built from the same fields as the printed footer, so the two agree. The drive
  // number is passed as a view into the record, which therefore has to stay alive until the
  // payload is made.
  ReceiptQr qr;
  qr.date = d.date;
  qr.total = d.total;
  qr.fn = std::string_view(d.fn);
  qr.document_number = d.document_number;
  qr.fiscal_sign = fiscal_sign_of(d.sign);
  qr.operation = d.operation;
  ctx.print_qr(receipt_qr_payload(qr));
  return rc::Ok;
}

// Only receipts are given the document number and the restart, as they are the ones read twice.
// Registration reports get registration number 0 and no queries. A correction differs from its
// plain form only by the flag passed to render_receipt.
ResultCode render_tlv_document(PrintContext& ctx, TlvReader& reader, const Registration& reg,
                               std::uint16_t type, std::uint32_t document_number, DocumentRestart restart) {
  switch (type) {
    case 1:
      return render_registration_report(ctx, reader, reg, false, 0);
    case 11:
      return render_registration_report(ctx, reader, reg, true, 0);
    case 2:
      return render_shift_open(ctx, reader, reg);
    case 5:
      return render_shift_close(ctx, reader, reg);
    case 3:
    case 4:
      return render_receipt(ctx, reader, reg, document_number, false, restart);
    case 31:
    case 41:
      return render_receipt(ctx, reader, reg, document_number, true, restart);
    case 6:
      return render_fiscal_drive_closing(ctx, reader, reg);
    case 21:
      return render_current_state(ctx, reader, reg);
    default:
      return rc::Ok;
  }
}

}  // namespace fnstand

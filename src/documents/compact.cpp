// Printouts of the drive's compact fixed layouts: 40h "ReqDoc" (at most 66 bytes) and 50h
// "ReqDocEx" (at most 1024 bytes, a receipt followed by its items as TLV). Every field is read
// only after the answer's length was checked against the layout: a short answer is 451.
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
#include "documents/schema_builder.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

using documents_detail::SchemaBuilder;

// Little-endian fields of an answer whose length was checked by the caller.
std::uint64_t le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  // Runs from the last byte down, so the first ends up lowest: E8h 03h gives 3, then 3 * 256 + 232
  // = 1000. At most eight bytes fit the result.
  for (std::size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// Reads five bytes, year first and counted from 2000, so 24 means 2024. The values are not
// range-checked here.
FnDateTime date_at(const std::uint8_t* p) {
  FnDateTime d;
  d.year = static_cast<std::uint16_t>(2000 + p[0]);
  d.month = p[1];
  d.day = p[2];
  d.hour = p[3];
  d.minute = p[4];
  return d;
}

// A fixed text field of the answer (code page 866, padded or NUL-terminated).
std::string text_at(const std::uint8_t* p, std::size_t n) {
  // Both code pages use one byte per character, so n bytes are enough; the resize then cuts the
  // string to the length the conversion reports.
  std::string text(n, '\0');
  const std::size_t converted = cp866_to_cp1251(text.data(), reinterpret_cast<const char*>(p), n);
  text.resize(converted);
  return text;
}

// An empty title also tells compact_receipt that the type is not a receipt.
std::string_view receipt_title(unsigned type) {
  switch (type) {
    case 3:
      return "Кассовый чек"_cpv;
    case 4:
      return "Бланк строгой отчётности"_cpv;
    case 31:
      return "Кассовый чек коррекции"_cpv;
    case 41:
      return "Бланк строгой отчётности коррекции"_cpv;
    default:
      return {};
  }
}

// The common head of every compact document.
struct CompactHead {
  unsigned type;
  FnDateTime date;
  std::uint32_t document_number;
  std::uint32_t fiscal_sign;
};
// Type at 0, a byte at 1 that head_of skips, five date bytes at 2, document number at 7 and fiscal
// sign at 11: 1 + 1 + 5 + 4 + 4 = 15.
constexpr std::size_t kHeadSize = 15;

// The caller must have checked for kHeadSize bytes.
CompactHead head_of(const std::uint8_t* b) {
  return {b[0], date_at(b + 2), static_cast<std::uint32_t>(le(b + 7, 4)),
          static_cast<std::uint32_t>(le(b + 11, 4))};
}

void print_fd_fp(PrintContext& ctx, const CompactHead& h) {
  ctx.print_count("ФД"_cpv, h.document_number);
  // Ten places hold the largest 32-bit value, 4294967295.
  ctx.print_padded("ФП"_cpv, 10, h.fiscal_sign);
}

// Registration layout: INN at 15, registration number at 27, taxation 47, work mode 48; the
// longer form adds the extra mode at 49 and the OFD INN at 50.
constexpr std::size_t kRegShort = 49;
// The OFD INN is the last field: 50 + 12 = 62.
constexpr std::size_t kRegLong = 62;
// A change report adds its reasons at the end of either form: one code byte at 49 here, a
// four-byte mask at 62 in the long form.
constexpr std::size_t kReregShort = 50;
constexpr std::size_t kReregLong = 66;

// `b` holds `n` bytes of the layout; `form_length` (the answer's length) selects the form.
ResultCode compact_document(PrintContext& ctx, const std::uint8_t* b, std::size_t n,
                            std::size_t form_length) {
  // The head is common to all types, so its length is checked once here; each case then checks its
  // own fields.
  if (n < kHeadSize) return rc::FrameFormat;
  const CompactHead h = head_of(b);
  auto date = [&ctx](const FnDateTime& d, bool with_time) { ctx.print_date(Align::Left, d, with_time); };

  switch (h.type) {
    case 1:
    case 11: {
      const bool rereg = h.type == 11;
      // Only the exact short length selects the short form; any other length must satisfy the long
      // one. A 40h registration of 49 bytes is short, while one of 55 is refused for lacking 62.
      const bool short_form = form_length == (rereg ? kReregShort : kRegShort);
      const std::size_t need =
          rereg ? (short_form ? kReregShort : kReregLong) : (short_form ? kRegShort : kRegLong);
      if (n < need) return rc::FrameFormat;
      const std::string inn = text_at(b + 15, 12);
      const std::string rnm = text_at(b + 27, 20);
      const std::uint8_t taxation = b[47];
      const std::uint8_t work = b[48];
      // In the short form byte 49 is either the change reason or beyond the layout, so it must not
      // be read as a mode.
      const std::uint8_t extra = short_form ? 0 : b[49];
      const std::string ofd_inn = short_form ? std::string() : text_at(b + 50, 12);

      ctx.print_text(Align::Centre,
                     rereg ? "Отчет об изменении параметров регистрации"_cpv : "Отчёт о регистрации"_cpv);
      if (rereg && short_form) ctx.print_pair("ИЗМ. СВЕД. О ККТ"_cpv, rereg_reason_name(b[49]));
      if (rereg && !short_form) {
        const std::uint32_t reasons = static_cast<std::uint32_t>(le(b + 62, 4));
        std::string numbers;
        // Bit k stands for reason k + 1, so a mask of 5 (bits 0 and 2) prints "1,3".
        for (unsigned k = 0; k < 32; ++k) {
          if (!(reasons >> k & 1u)) continue;
          if (!numbers.empty()) numbers += ',';
          numbers += std::to_string(k + 1);
        }
        ctx.print_pair("ИЗМ. СВЕД. О ККТ"_cpv, numbers);
      }
      ctx.print_rule('~');
      print_taxation_list(ctx, taxation);
      // A plain registration with both mode bytes zero skips this rule, so two rules do not follow
      // each other.
      if (rereg || work != 0 || extra != 0) ctx.print_rule('~');
      print_mode_lists(ctx, work, extra);
      ctx.print_rule('~');
      date(h.date, true);
      ctx.print_pair("ИНН"_cpv, inn);
      ctx.print_pair("РН ККТ"_cpv, rnm);
      if (!short_form) ctx.print_pair("ИНН ОФД"_cpv, ofd_inn);
      print_fd_fp(ctx, h);
      return rc::Ok;
    }
    case 2:
    case 5:
      // Head plus the two-byte shift number at 15.
      if (n < 17) return rc::FrameFormat;
      ctx.print_text(Align::Centre,
                     h.type == 2 ? "Отчёт об открытии смены"_cpv : "Отчёт о закрытии смены"_cpv);
      ctx.print_count("СМЕНА"_cpv, le(b + 15, 2));
      date(h.date, true);
      print_fd_fp(ctx, h);
      return rc::Ok;
    case 3:
    case 4:
    case 31:
    case 41:
      // Operation at 15, then a five-byte total at 16 to 20.
      if (n < 21) return rc::FrameFormat;
      ctx.print_text(Align::Centre, receipt_title(h.type));
      ctx.print_text(Align::Left, operation_name(b[15]));
      ctx.print_money("ИТОГ"_cpv, le(b + 16, 5));
      date(h.date, true);
      print_fd_fp(ctx, h);
      return rc::Ok;
    case 21: {
      // Unsent count at 15, then the five-byte date at 19 to 23.
      if (n < 24) return rc::FrameFormat;
      const std::uint32_t unsent = static_cast<std::uint32_t>(le(b + 15, 4));
      ctx.print_text(Align::Centre, "Отчёт о текущем состоянии расчетов"_cpv);
      ctx.print_count("НЕПЕРЕДАННЫХ ФД"_cpv, unsent);
      // The date is printed only when something is unsent.
      if (unsent != 0) ctx.print_label_date("ФД НЕ ПЕРЕДАНЫ С"_cpv, date_at(b + 19), false);
      date(h.date, true);
      print_fd_fp(ctx, h);
      return rc::Ok;
    }
    case 6:
      // The registration number ends the layout: 27 + 20 = 47.
      if (n < 47) return rc::FrameFormat;
      ctx.print_text(Align::Centre, "Отчет о закрытии фискального накопителя"_cpv);
      date(h.date, true);
      ctx.print_pair("ИНН"_cpv, text_at(b + 15, 12));
      ctx.print_pair("РН ККТ"_cpv, text_at(b + 27, 20));
      print_fd_fp(ctx, h);
      return rc::Ok;
    default:
      // An unknown type prints nothing and still returns success.
      return rc::Ok;
  }
}

// The compact receipt's items and buyer data, decoded before anything is printed.
constexpr unsigned kMaxItems = 10;
// Further codes of an item are dropped, whereas an item beyond kMaxItems makes the whole receipt
// fail.
constexpr unsigned kMaxCodes = 3;
constexpr std::size_t kCodeWidth = 39;

// Text fields hold one byte more than their longest value, for the terminator. An empty string or
// a zero means the element was absent, so a record must start zeroed.
struct CompactItem {
  char supplier_inn[13];  // 1226
  std::uint8_t agents;    // 1222
  std::uint8_t code_1162[32];
  unsigned code_count;
  char codes[kMaxCodes][kCodeWidth + 1];
  std::uint8_t subject;  // 1212
  std::uint8_t method;   // 1214
  FvlnValue quantity;    // 1023
  std::uint64_t total;   // 1043
};

// The decoder writes at fixed offsets, so repeated elements land in the same place: each code in
// `code` and each item in `current`. The store callbacks move them into the arrays before the next
// one arrives.
struct CompactItems {
  CompactItem current;  // the 1059 being decoded
  char code[kCodeWidth + 1];
  CompactItem items[kMaxItems];
  unsigned count;
  bool too_many;
  std::uint8_t taxation;  // 1055
  char buyer_inn[13];     // 1228
  char id_kind[3];        // 1245
  char id_data[65];       // 1246
  std::uint8_t has_taxation;
};

void store_code(std::uint16_t, void* record) {
  auto* r = static_cast<CompactItems*>(record);
  if (r->current.code_count < kMaxCodes)
    std::memcpy(r->current.codes[r->current.code_count++], r->code, sizeof r->code);
  // The six code tags share this buffer, so it is cleared to keep a shorter code from inheriting
  // the tail of a longer one.
  std::memset(r->code, 0, sizeof r->code);
}

// Files the finished item. An eleventh only sets too_many, which compact_receipt turns into an
// error after decoding.
void store_item(std::uint16_t, void* record) {
  auto* r = static_cast<CompactItems*>(record);
  if (r->count < kMaxItems)
    r->items[r->count++] = r->current;
  else
    r->too_many = true;
  // Without this reset, an element missing from the next item would keep this item's value, and
  // its codes would add to the old count.
  r->current = CompactItem();
}

#define F(field) offsetof(CompactItems, field)
#define I(field) (offsetof(CompactItems, current) + offsetof(CompactItem, field))
#define IS(field) sizeof(CompactItem::field)

const std::vector<TlvDecodeRow>& compact_items_schema() {
  // Built on first use and kept for the life of the program, so the pointer handed to TlvSchema
  // stays valid.
  static const std::vector<TlvDecodeRow> rows = [] {
    SchemaBuilder b;
    b.open(1059, kTlvNoFlag, store_item)
        .text(1226, I(supplier_inn), IS(supplier_inn))
        .value(1222, TlvType::BYTE, I(agents))
        .bytes(1162, I(code_1162), IS(code_1162));
    // All six tags write to the staging buffer, and store_code appends each to the item's list in
    // order of arrival.
    for (std::uint16_t tag : {1305, 1306, 1307, 1323, 1324, 1325})
      b.text(tag, F(code), sizeof(CompactItems::code), store_code);
    b.value(1212, TlvType::BYTE, I(subject))
        .value(1214, TlvType::BYTE, I(method))
        .value(1023, TlvType::FVLN, I(quantity))
        .value(1043, TlvType::VLN, I(total))
        .close()
        .flagged(1055, TlvType::BYTE, F(taxation), F(has_taxation))
        .text(1228, F(buyer_inn), sizeof(CompactItems::buyer_inn))
        .text(1245, F(id_kind), sizeof(CompactItems::id_kind))
        .text(1246, F(id_data), sizeof(CompactItems::id_data));
    return b.build();
  }();
  return rows;
}

#undef F
#undef I
#undef IS

// Receipt layout after the 50h flag byte.
constexpr std::size_t kReceiptFixed = 88;
// Present only when the layout's first byte is not zero; it then sits between the fixed part and
// the items.
constexpr std::size_t kReceiptText = 16;

// Checks the lengths and decodes the items first, so a malformed answer returns an error with
// nothing printed.
ResultCode compact_receipt(PrintContext& ctx, const std::uint8_t* b, std::size_t n) {
  if (n < kReceiptFixed) return rc::FrameFormat;
  const bool has_text = b[0] != 0;
  // Items start at 88, or at 88 + 16 = 104 with the text.
  const std::size_t items_at = kReceiptFixed + (has_text ? kReceiptText : 0);
  if (n < items_at) return rc::FrameFormat;
  // The same places as a compact document's head, with the type in the byte the document
  // keeps the operator's flag in.
  CompactHead h = head_of(b);
  h.type = b[1];
  // Other types end here as success, with nothing printed and their items not examined.
  if (receipt_title(h.type).empty()) return rc::Ok;

  // The parentheses zero the record, which the tests for absent fields below depend on. The
  // nothrow form gives null instead of an exception, hence the check that follows.
  std::unique_ptr<CompactItems> items(new (std::nothrow) CompactItems());
  if (!items) return rc::NoMemory;
  // The items lie between the fixed part and the answer's end, and nowhere else.
  if (n > items_at) {
    TlvReader reader;
    ResultCode r = reader.open_memory(b + items_at, static_cast<std::uint32_t>(n - items_at));
    if (r == rc::Ok) {
      const auto& schema = compact_items_schema();
      r = reader.decode(TlvSchema<TlvDecodeRow>(schema.data(), schema.size()), items.get(),
                        sizeof(CompactItems));
    } else if (r == rc::TlvNoElement || r == rc::TlvEnd) {
      r = rc::Ok;  // no items
    } else if (r == rc::TlvLogic) {
      r = rc::TlvFormat;
    }
    // Runs on success and failure alike, so it has to come before the error return.
    reader.finish(r);
    if (r != rc::Ok) return r;
    if (items->too_many) return rc::FrameFormat;
  }
  const CompactItems& t = *items;

  ctx.print_text(Align::Centre, receipt_title(h.type));
  if (has_text) ctx.print_text(Align::Centre, text_at(b + kReceiptFixed, kReceiptText));
  ctx.print_text(Align::Left, operation_name(b[15]));
  if (t.buyer_inn[0] != '\0') ctx.print_pair("ИНН ПОКУПАТЕЛЯ"_cpv, t.buyer_inn);
  if (t.id_kind[0] != '\0') ctx.print_pair("КОД ДОКУМЕНТА УЛ"_cpv, t.id_kind);
  if (t.id_data[0] != '\0') ctx.print_pair("ДАННЫЕ ДОКУМЕНТА УЛ"_cpv, t.id_data);
  ctx.print_date(Align::Left, h.date, true);
  for (unsigned i = 0; i < t.count; ++i) {
    const CompactItem& item = t.items[i];
    ctx.print_rule('~');
    if (item.supplier_inn[0] != '\0') ctx.print_pair("ИНН ПОСТАВЩИКА"_cpv, item.supplier_inn);
    // One name for each set bit from 0 to 6, so 41h prints two; bit 7 is ignored.
    for (unsigned bit = 0; bit < 7; ++bit)
      if (item.agents & (1u << bit)) ctx.print_text(Align::Centre, agent_name(bit));
    for (unsigned c = 0; c < item.code_count; ++c) ctx.print_text(Align::Left, item.codes[c]);
    // A zero quantity is left out, while the cost is printed for every item.
    if (item.quantity.value != 0) ctx.print_fixed("КОЛИЧЕСТВО"_cpv, item.quantity);
    ctx.print_money("СТОИМОСТЬ"_cpv, item.total);
    if (item.method != 0) ctx.print_text(Align::Left, payment_method_name(item.method));
    if (item.subject != 0) ctx.print_text(Align::Left, subject_name(item.subject));
    ctx.print_rule('~');
  }
  // Five payment sums of five bytes each, at 33 to 57, follow the 12 bytes printed last as hex.
  ctx.print_money("СУММА НАЛИЧН."_cpv, le(b + 33, 5));
  ctx.print_money("СУММА БЕЗНАЛИЧ."_cpv, le(b + 38, 5));
  ctx.print_money("СУММА ЗАЧЁТА АВАНСОВ"_cpv, le(b + 43, 5));
  ctx.print_money("СУММА КРЕДИТОВ"_cpv, le(b + 48, 5));
  ctx.print_money("СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ"_cpv, le(b + 53, 5));
  ctx.print_money("ИТОГ"_cpv, le(b + 16, 5));
  // Six more sums start at 58; the last begins at 58 + 25 = 83 and ends exactly at the 88 bytes of
  // the fixed part.
  for (unsigned v = 0; v < 6; ++v) ctx.print_money(compact_total_label(v), le(b + 58 + 5 * v, 5));
  // The flag tells a received element from an absent one; a received zero is not printed either.
  if (t.has_taxation && t.taxation != 0) {
    ctx.print_rule('~');
    print_taxation_line(ctx, t.taxation);
    ctx.print_rule('~');
  }
  print_fd_fp(ctx, h);
  ctx.print_hex("ФПA"_cpv, b + 21, 12);
  return rc::Ok;
}

}  // namespace

ResultCode render_compact_document(PrintContext& ctx, const std::uint8_t* answer, std::size_t length) {
  if (answer == nullptr) return rc::FrameFormat;
  return compact_document(ctx, answer, length, length);
}

// The first byte selects the layout of what follows: zero for a compact document, anything else
// for a receipt with items.
ResultCode render_compact_ex(PrintContext& ctx, const std::uint8_t* answer, std::size_t length) {
  if (answer == nullptr || length < 1) return rc::FrameFormat;
  if (answer[0] == 0) return compact_document(ctx, answer + 1, length - 1, length);
  return compact_receipt(ctx, answer + 1, length - 1);
}

void print_confirmation(PrintContext& ctx, const FnDateTime& date, std::uint32_t document_number,
                        const std::uint8_t (&operator_sign)[18]) {
  ctx.print_text(Align::Centre, "Подтверждение"_cpv);
  ctx.print_label_date("ПОДТВЕРЖДЕНО ОФД"_cpv, date, true);
  ctx.print_count("ФД"_cpv, document_number);
  // The array reference in the signature keeps the size, so sizeof gives 18 and not that of a
  // pointer.
  ctx.print_hex("ФПО"_cpv, operator_sign, sizeof operator_sign);
}

void print_no_confirmation(PrintContext& ctx) {
  ctx.print_text(Align::Centre, "НЕТ ПОДТВЕРЖДЕНИЯ ОТ ОФД"_cpv);
}

}  // namespace fnstand

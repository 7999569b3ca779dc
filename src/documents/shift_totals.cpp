#include "documents/shift_totals.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "base/cp1251.h"
#include "documents/print_tables.h"
#include "tlv/convert.h"

namespace fnstand {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sums of a report never wrap: a damaged document cannot turn a large total into a small one.
void add(std::uint64_t& to, std::uint64_t v) {
  to = v > kMax - to ? kMax : to + v;
}

bool times_ten(std::uint64_t& v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    if (v > kMax / 10) return false;
    v *= 10;
  }
  return true;
}

std::uint64_t divided(std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n && v != 0; ++i) v /= 10;
  return v;
}

// Adds `q` to a quantity kept at `point` decimals: the sum moves to the finer point when it can
// (else the finer digits of `q` are dropped), so quantities of different points add exactly.
void add_quantity(std::uint8_t& point, std::uint64_t& quantity, const FvlnValue& q) {
  if (q.point > point) {
    std::uint64_t scaled = quantity;
    if (times_ten(scaled, q.point - point)) {
      quantity = scaled;
      point = q.point;
    }
  }
  std::uint64_t v = q.value;
  if (q.point > point)
    v = divided(v, q.point - point);
  else if (q.point < point && !times_ten(v, point - q.point))
    v = kMax;
  add(quantity, v);
}

// The receipt decode: the item hook moves each item's 1043 by its 1214.
void receipt_item_done(std::uint16_t, void* record) {
  auto& r = *static_cast<ReceiptTotals*>(record);
  if (r.item_method >= 1 && r.item_method <= 3)
    add(r.advances, r.item_sum);
  else if (r.item_method == 7)
    add(r.credits_paid, r.item_sum);
  r.item_method = 0;
  r.item_sum = 0;
}

#define RT(field) static_cast<std::uint32_t>(offsetof(ReceiptTotals, field))
#define VAT(i) static_cast<std::uint32_t>(offsetof(ReceiptTotals, vat_tag) + (i) * sizeof(std::uint64_t))
const TlvDecodeRow kReceiptSchema[] = {
    {1054, TlvType::BYTE, RT(operation), kTlvNoFlag, nullptr},
    {1055, TlvType::BYTE, RT(taxation), kTlvNoFlag, nullptr},
    {1021, TlvType::ASCII, RT(cashier), static_cast<std::int32_t>(ReceiptTotals::kCashierMax), nullptr},
    {1102, TlvType::VLN, VAT(0), kTlvNoFlag, nullptr},
    {1103, TlvType::VLN, VAT(1), kTlvNoFlag, nullptr},
    {1104, TlvType::VLN, VAT(2), kTlvNoFlag, nullptr},
    {1105, TlvType::VLN, VAT(3), kTlvNoFlag, nullptr},
    {1106, TlvType::VLN, VAT(4), kTlvNoFlag, nullptr},
    {1107, TlvType::VLN, VAT(5), kTlvNoFlag, nullptr},
    {1020, TlvType::VLN, RT(total), kTlvNoFlag, nullptr},
    {1031, TlvType::VLN, RT(cash), kTlvNoFlag, nullptr},
    {1081, TlvType::VLN, RT(electronic), kTlvNoFlag, nullptr},
    {1215, TlvType::VLN, RT(prepayment), kTlvNoFlag, nullptr},
    {1216, TlvType::VLN, RT(credit), kTlvNoFlag, nullptr},
    {1217, TlvType::VLN, RT(other), kTlvNoFlag, nullptr},
    {1059, TlvType::STLV, 0, kTlvNoFlag, receipt_item_done},
    {1214, TlvType::BYTE, RT(item_method), kTlvNoFlag, nullptr},
    {1043, TlvType::VLN, RT(item_sum), kTlvNoFlag, nullptr},
    {0, TlvType::End, 0, kTlvNoFlag, nullptr},
    {0, TlvType::End, 0, kTlvNoFlag, nullptr},
};
#undef VAT
#undef RT

// 1102 .. 1107 (tag order) to the print order 1105, 1104, 1103, 1107, 1102, 1106.
constexpr unsigned kVatPrintOrder[6] = {3, 2, 1, 5, 0, 4};
constexpr const char* kVatLabels[6] = {"ОБОРОТ БЕЗ НДС"_cp, "ОБОРОТ С НДС 0%"_cp, "СУММА НДС 10%"_cp,
                                       "СУМ.НДС 10/110"_cp, "СУММА НДС 20%"_cp,   "СУМ.НДС 20/120"_cp};

unsigned lowest_taxation(std::uint8_t taxation) {
  for (unsigned t = 0; t < kTaxationSystems; ++t)
    if (taxation & (1u << t)) return t;
  return kTaxationSystems;
}

void print_block(PrintContext& ctx, unsigned operation, const OperationTotals& b) {
  std::uint64_t paid = 0;
  for (std::uint64_t v : {b.cash, b.electronic, b.other, b.prepayment, b.credit}) add(paid, v);
  ctx.print_money(operation_name(operation), paid);
  ctx.print_count("КОЛ.ЧЕКОВ"_cpv, b.receipts);
  const struct {
    const char* label;
    std::uint64_t value;
  } sums[] = {
      {"СУММА НАЛИЧН."_cp, b.cash},
      {"СУММА БЕЗНАЛИЧ."_cp, b.electronic},
      {"СУММА ВНЕСЁННЫХ АВАНСОВ"_cp, b.advances},
      {"СУММА ЗАЧЁТА АВАНСОВ"_cp, b.prepayment},
      {"СУММА КРЕДИТОВ"_cp, b.credit},
      {"СУММА ОПЛАЧЕННЫХ КРЕДИТОВ"_cp, b.credits_paid},
      {"СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ"_cp, b.other},
  };
  for (const auto& s : sums)
    if (s.value != 0) ctx.print_money(s.label, s.value);
  ctx.print_rule(' ');
  for (unsigned i = 0; i < 6; ++i)
    if (b.vat[i] != 0) ctx.print_money(kVatLabels[i], b.vat[i]);
}

// The goods decode: each finished item goes to the table of the record.
struct GoodsDecode {
  GoodsTable* table;
  unsigned operation;
  GoodsItem item;
};

void goods_item_done(std::uint16_t, void* record) {
  auto& g = *static_cast<GoodsDecode*>(record);
  g.table->offer(g.item, g.operation);
  g.item = GoodsItem();
}

#define GD(field) static_cast<std::uint32_t>(offsetof(GoodsDecode, field))
const TlvDecodeRow kGoodsSchema[] = {
    {1059, TlvType::STLV, 0, kTlvNoFlag, goods_item_done},
    {1030, TlvType::ASCII, GD(item.key.name), static_cast<std::int32_t>(GoodsKey::kNameMax), nullptr},
    {1023, TlvType::FVLN, GD(item.quantity), kTlvNoFlag, nullptr},
    {1043, TlvType::VLN, GD(item.sum), kTlvNoFlag, nullptr},
    {1214, TlvType::BYTE, GD(item.key.method), static_cast<std::int32_t>(GD(item.key.has_method)), nullptr},
    {1212, TlvType::BYTE, GD(item.key.subject), static_cast<std::int32_t>(GD(item.key.has_subject)), nullptr},
    {0, TlvType::End, 0, kTlvNoFlag, nullptr},
    {0, TlvType::End, 0, kTlvNoFlag, nullptr},
};
#undef GD

std::string_view name_of(const GoodsKey& k) {
  return std::string_view(k.name, ::strnlen(k.name, GoodsKey::kNameMax));
}

}  // namespace

bool TotalsRecord::any() const {
  for (bool u : used)
    if (u) return true;
  return false;
}

bool ReceiptTotals::countable() const {
  return report_operation(operation) && lowest_taxation(taxation) < kTaxationSystems;
}

ResultCode decode_receipt_totals(TlvReader& reader, ReceiptTotals& out) {
  out = ReceiptTotals();
  const ResultCode r = reader.decode(TlvSchema<TlvDecodeRow>(kReceiptSchema), out);
  out.item_method = 0;
  out.item_sum = 0;
  return r;
}

bool accumulate(TotalsRecord& record, const ReceiptTotals& receipt) {
  if (!receipt.countable()) return false;
  const unsigned t = lowest_taxation(receipt.taxation);
  record.used[t] = true;
  OperationTotals& b = record.block[t][receipt.operation - 1];
  b.receipts += 1;
  add(b.cash, receipt.cash);
  add(b.electronic, receipt.electronic);
  add(b.prepayment, receipt.prepayment);
  add(b.credit, receipt.credit);
  add(b.other, receipt.other);
  for (unsigned i = 0; i < 6; ++i) add(b.vat[i], receipt.vat_tag[kVatPrintOrder[i]]);
  add(b.advances, receipt.advances);
  add(b.credits_paid, receipt.credits_paid);
  return true;
}

void print_totals(PrintContext& ctx, const TotalsRecord& record) {
  for (unsigned t = 0; t < kTaxationSystems; ++t) {
    if (!record.used[t]) continue;
    ctx.print_pair("СНО"_cpv, taxation_name(t));
    ctx.print_rule();
    for (unsigned o = 0; o < kReportOperations; ++o) {
      const OperationTotals& b = record.block[t][o];
      if (b.receipts != 0) print_block(ctx, o + 1, b);
    }
    ctx.print_rule();
  }
}

// ---------------------------------------------------------------------------------------------
// Cashiers

void CashierTable::restart(std::string_view bound) {
  for (Entry& e : entries_) e = Entry();
  const std::size_t n = std::min(bound.size(), ReceiptTotals::kCashierMax);
  std::memcpy(bound_, bound.data(), n);
  bound_[n] = '\0';
  count_ = 0;
  greatest_ = 0;
}

std::string_view CashierTable::greatest() const {
  return count_ == 0 ? std::string_view() : std::string_view(entries_[greatest_].name);
}

void CashierTable::find_greatest() {
  greatest_ = 0;
  for (std::size_t i = 1; i < count_; ++i)
    if (std::string_view(entries_[i].name) > std::string_view(entries_[greatest_].name)) greatest_ = i;
}

bool CashierTable::offer(const ReceiptTotals& receipt) {
  // char_traits<char> compares as unsigned bytes, which is the order the report prints in.
  const std::string_view name(receipt.cashier);
  if (!(name > std::string_view(bound_))) return false;
  for (std::size_t i = 0; i < count_; ++i) {
    if (name == entries_[i].name) return accumulate(entries_[i].totals, receipt);
  }
  std::size_t slot = count_;
  if (count_ < kSlots) {
    ++count_;
  } else if (name < std::string_view(entries_[greatest_].name)) {
    slot = greatest_;
  } else {
    return false;  // for a later pass
  }
  entries_[slot] = Entry();
  std::memcpy(entries_[slot].name, name.data(), name.size());
  find_greatest();
  return accumulate(entries_[slot].totals, receipt);
}

// ---------------------------------------------------------------------------------------------
// Goods

int compare(const GoodsKey& a, const GoodsKey& b) {
  const int names = name_of(a).compare(name_of(b));
  if (names != 0) return names < 0 ? -1 : 1;
  if (a.method != b.method) return a.method < b.method ? -1 : 1;
  if (a.subject != b.subject) return a.subject < b.subject ? -1 : 1;
  return 0;
}

void GoodsTable::restart(const GoodsKey* bound) {
  for (std::size_t i = 0; i < count_; ++i) entries_[i] = Entry();
  bounded_ = bound != nullptr;
  bound_ = bound ? *bound : GoodsKey();
  full_ = false;
  count_ = 0;
  names_ = 0;
  greatest_ = 0;
}

void GoodsTable::find_greatest() {
  greatest_ = 0;
  for (std::size_t i = 1; i < count_; ++i)
    if (compare(entries_[i].key, entries_[greatest_].key) > 0) greatest_ = i;
}

void GoodsTable::offer(const GoodsItem& item, unsigned operation) {
  if (!report_operation(operation) || item.key.name[0] == '\0') return;
  if (bounded_ && compare(item.key, bound_) <= 0) return;
  const unsigned o = operation - 1;
  Entry* entry = nullptr;
  for (std::size_t i = 0; i < count_ && !entry; ++i)
    if (compare(entries_[i].key, item.key) == 0) entry = &entries_[i];
  if (!entry) {
    const std::size_t length = name_of(item.key).size();
    if (!full_) {
      entry = &entries_[count_++];
      names_ += length + 1;
      *entry = Entry();
      entry->key = item.key;
      if (count_ == kSlots || names_ > kNamesLimit) {
        full_ = true;
        find_greatest();
      }
    } else if (compare(item.key, entries_[greatest_].key) < 0) {
      entry = &entries_[greatest_];
      names_ = names_ - (name_of(entry->key).size() + 1) + length + 1;
      *entry = Entry();
      entry->key = item.key;
      find_greatest();
    } else {
      return;  // for a later pass
    }
  }
  add_quantity(entry->point[o], entry->quantity[o], item.quantity);
  add(entry->sum[o], item.sum);
}

bool GoodsTable::print(PrintContext& ctx) {
  std::size_t order[kSlots];
  for (std::size_t i = 0; i < count_; ++i) order[i] = i;
  std::sort(order, order + count_,
            [this](std::size_t a, std::size_t b) { return compare(entries_[a].key, entries_[b].key) < 0; });
  bool printed = false;
  for (std::size_t k = 0; k < count_; ++k) {
    const Entry& e = entries_[order[k]];
    bool named = false;
    for (unsigned o = 0; o < kReportOperations; ++o) {
      if (e.quantity[o] == 0 && e.sum[o] == 0) continue;
      if (!named) {
        ctx.print_rule('.');
        ctx.set_attribute(2);
        ctx.print_text(Align::Left, name_of(e.key));
        ctx.set_attribute(0);
        if (e.key.has_method && e.key.has_subject)
          ctx.print_pair(subject_name(e.key.subject), payment_method_name(e.key.method));
        named = true;
      }
      if (e.quantity[o] != 0) {
        char text[PrintContext::kMaxWidth + 1];
        const char* end = format_fixed(text, PrintContext::kMaxWidth, e.point[o], false,
                                       static_cast<std::int64_t>(std::min<std::uint64_t>(
                                           e.quantity[o], std::numeric_limits<std::int64_t>::max())),
                                       fixed::kNoPadding);
        ctx.print_pair("КОЛ-ВО"_cpv, std::string_view(text, static_cast<std::size_t>(end - text)));
      }
      ctx.print_money(operation_name(o + 1), e.sum[o]);
      printed = true;
    }
  }
  return printed;
}

ResultCode decode_goods_items(TlvReader& reader, GoodsTable& table, unsigned operation) {
  GoodsDecode decode{&table, operation, GoodsItem()};
  return reader.decode(TlvSchema<TlvDecodeRow>(kGoodsSchema), decode);
}

}  // namespace fnstand

// An archive for the shift report tests: shifts of receipts from a seeded generator (several
// cashiers, the four operations, three taxation systems, all five payments, VAT, items with
// quantities of different decimal points), formed through the register's sequences; and the
// report totals computed again from the documents the drive stored, parsed with the virtual
// drive's own TLV splitter, so the expectations share no code with the reports.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/cp1251.h"
#include "commands/sequences.h"
#include "sim/drive_state.h"
#include "sim/sim_tlv.h"
#include "tlv/tlv.h"

namespace fnstand::testing {

// ---------------------------------------------------------------------------------------------
// Forming

struct SaleItem {
  std::string name;  // cp1251
  std::uint8_t method = 4;
  std::uint8_t subject = 1;
  FvlnValue quantity;
  // Kopecks for the whole line: the quantity never multiplies it, and Sale::total() adds it as it
  // stands.
  std::uint64_t sum = 0;
  std::uint8_t vat_code = 6;  // 1199: 1 20 %, 2 10 %, 3 20/120, 4 10/110, 5 0 %, 6 without VAT
};

struct Sale {
  std::uint8_t operation = 1;
  std::uint8_t taxation = 1;
  std::string cashier;  // cp1251
  std::vector<SaleItem> items;
  std::uint64_t payments[5] = {};  // 1031, 1081, 1215, 1216, 1217
  // The index is the tag less 1102, which is not the order of vat_code: code 3 (20/120) lands at
  // index 4, tag 1106.
  std::uint64_t vat[6] = {};       // 1102 .. 1107
  std::uint64_t total() const {
    std::uint64_t t = 0;
    for (const SaleItem& i : items) t += i.sum;
    return t;
  }
};

// The same seed and `goods` give the same receipts. Every field draws from one sequence, so
// adding, removing or reordering a pick() call changes everything generated after it.
class SaleGenerator {
 public:
  // `goods` is a divisor in pick(), so it must not be 0.
  explicit SaleGenerator(std::uint32_t seed, unsigned goods = 60) : state_(seed), goods_(goods) {}

  Sale next() {
    // The name with a leading space is there for cashier_line(), which lays such a name out
    // differently.
    static const char* const kCashiers[] = {"Иванова Анна", "Петров", " Сидоров", "Алексеев"};
    // 0x06 has two bits set; add_receipt() files a receipt under the lowest one, so 0x06 counts as
    // bit 1.
    static constexpr std::uint8_t kTaxations[] = {0x01, 0x02, 0x06};
    // add_receipt() counts method 1 as an advance and method 7 as a credit paid; method 4 adds to
    // neither.
    static constexpr std::uint8_t kMethods[] = {4, 1, 7};
    Sale s;
    s.operation = static_cast<std::uint8_t>(1 + pick(10) % 7 % 4);  // mostly sales
    s.taxation = kTaxations[pick(3)];
    s.cashier = cp1251_from_utf8(kCashiers[pick(4)]);
    const unsigned count = 1 + pick(3);
    for (unsigned k = 0; k < count; ++k) {
      SaleItem item;
      const unsigned g = pick(goods_);
      // Two digits keep the byte order of the names equal to their numeric order while there are
      // at most 100 goods.
      item.name = cp1251_from_utf8("Товар ") + (g < 10 ? "0" : "") + std::to_string(g);
      item.method = kMethods[pick(3)];
      item.subject = static_cast<std::uint8_t>(1 + pick(2));
      item.quantity.point = static_cast<std::uint8_t>(pick(4));
      item.quantity.value = 1 + pick(2500);
      item.sum = 100 + pick(100000);
      item.vat_code = static_cast<std::uint8_t>(1 + pick(6));
      s.items.push_back(item);
    }
    // Each of the first four payments is either nothing or 0 to 59 % of what is still unpaid, and
    // the last takes the rest, so the five add up to the total exactly. With 10000 kopecks, 50 %
    // and then 10 % give 5000 and 500, leaving 4500 for the others.
    std::uint64_t left = s.total();
    for (int p = 0; p < 4; ++p) {
      const std::uint64_t part = pick(3) == 0 ? 0 : left * pick(60) / 100;
      s.payments[p] = part;
      left -= part;
    }
    s.payments[4] = left;
    // The receipt's VAT sums follow its items, as the drive checks them: the cost at 0 % and
    // without VAT, the VAT the cost holds at a rate.
    struct Rate {
      int tag_index;  // into 1102 .. 1107
      std::uint64_t percent;
    };
    // Indexed by vat_code - 1. Each row has a tag index of its own, so the loop over the rates
    // below fills each VAT sum at most once.
    static constexpr Rate kRates[6] = {{0, 20}, {1, 10}, {4, 20}, {5, 10}, {2, 0}, {3, 0}};
    std::uint64_t costs[6] = {};
    bool used[6] = {};
    for (const SaleItem& i : s.items) {
      const Rate& rate = kRates[i.vat_code - 1];
      costs[rate.tag_index] += i.sum;
      used[rate.tag_index] = true;
    }
    // The tax is taken from the summed cost of a rate, not item by item. The cost includes the
    // tax: 100 kopecks at 20 % hold 100 * 20 / 120 = 16.67, and the formula gives (4000 + 120) /
    // 240 = 17.
    for (const Rate& rate : kRates) {
      if (!used[rate.tag_index]) continue;
      const std::uint64_t c = costs[rate.tag_index];
      // Rounded half up; the drive takes a kopeck either way per item.
      s.vat[rate.tag_index] =
          rate.percent == 0 ? c : (c * rate.percent * 2 + 100 + rate.percent) / (2 * (100 + rate.percent));
    }
    return s;
  }

 private:
  // A linear congruential step that relies on 32-bit wrap-around. The low 8 bits are dropped
  // because they repeat with short periods in such a generator. The result is 0 to n - 1.
  unsigned pick(unsigned n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % n;
  }
  std::uint32_t state_;
  unsigned goods_;
};

// Writes one nested 1059 per item. The first failure is kept in `r` and turns every later step
// into a no-op, so the caller gets the code of the step that failed.
inline ResultCode sale_items_tlv(TlvWriter& w, const Sale& s) {
  ResultCode r = rc::Ok;
  for (const SaleItem& i : s.items) {
    TlvWriter item;
    if (r == rc::Ok) r = w.begin_stlv(1059, 512, item);
    if (r == rc::Ok) r = item.put_ascii(1030, i.name, 128);
    if (r == rc::Ok) r = item.put_money(1079, i.sum);
    if (r == rc::Ok) r = item.put_fvln(1023, i.quantity);
    if (r == rc::Ok) r = item.put_byte(1212, i.subject);
    if (r == rc::Ok) r = item.put_byte(1214, i.method);
    // This is the sum add_receipt() reads back for the goods, the advances and the credits paid.
    if (r == rc::Ok) r = item.put_money(1043, i.sum);
    if (r == rc::Ok) r = item.put_byte(1199, i.vat_code);
    if (r == rc::Ok) r = w.end_stlv(item);
  }
  return r;
}

// All five payments are written, zeros included, while a zero VAT sum is left out. The
// expectations don't depend on that, since element_value() reads an absent tag as 0.
inline ResultCode sale_closing_tlv(TlvWriter& w, const Sale& s) {
  ResultCode r = w.put_ascii(1021, s.cashier, 64);
  static constexpr std::uint16_t kPay[5] = {1031, 1081, 1215, 1216, 1217};
  for (int p = 0; p < 5 && r == rc::Ok; ++p) r = w.put_money(kPay[p], s.payments[p]);
  for (int v = 0; v < 6 && r == rc::Ok; ++v)
    if (s.vat[v] != 0) r = w.put_money(static_cast<std::uint16_t>(1102 + v), s.vat[v]);
  if (r == rc::Ok) r = w.put_byte(1055, s.taxation);
  return r;
}

// Opens, fills and closes one receipt, with `at` as the time of both ends, and stops at the first
// failure. The operation and the total are not in the closing TLV built here; they go to
// CloseReceipt as arguments.
inline ResultCode form_sale(DocumentContext& ctx, const Sale& s, const DriveDateTime& at) {
  ReceiptDocument receipt;
  ResultCode r = OpenReceipt(ctx, receipt, at, 4, false);
  if (r == rc::Ok) r = AddReceiptData(receipt, [&s](TlvWriter& w) { return sale_items_tlv(w, s); });
  ReceiptReport report;
  if (r == rc::Ok)
    r = CloseReceipt(
        ctx, receipt, [&s](TlvWriter& w) { return sale_closing_tlv(w, s); }, at, s.operation, s.total(),
        report);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Expected totals, from the stored documents

struct OpTotals {
  std::uint32_t receipts = 0;
  std::uint64_t pay[5] = {};  // cash, electronic, prepayment, credit, other
  std::uint64_t vat[6] = {};  // 1102 .. 1107
  // Cost of the items with methods 1 to 3. Like credits_paid (method 7), it comes from the items
  // and not from the payments, so neither is a part of the `pay` sums.
  std::uint64_t advances = 0;
  std::uint64_t credits_paid = 0;
};
// (lowest taxation bit, operation 1-4) -> totals.
using Totals = std::map<std::pair<unsigned, unsigned>, OpTotals>;

struct GoodOp {
  // One common scale lets quantities of different points be added: 2.5 is held as 2500 and 0.25 as
  // 250, together 2750.
  std::uint64_t thousandths = 0;  // the quantity at 3 decimals
  unsigned point = 0;             // the finest point met
  std::uint64_t sum = 0;
};
// (name, method, subject) -> operation 1-4 -> totals. Names compare as unsigned bytes, like the
// report's keys.
struct ByteLess {
  bool operator()(const std::string& a, const std::string& b) const { return std::string_view(a) < b; }
};
using GoodKey = std::tuple<std::string, unsigned, unsigned>;
using Goods = std::map<GoodKey, std::map<unsigned, GoodOp>>;

// `totals` and `goods` cover every receipt counted; the two maps by cashier leave out receipts
// without a cashier's name.
struct ExpectedShift {
  std::uint32_t number = 0;
  std::uint32_t receipts = 0;
  Totals totals;
  std::map<std::string, Totals, ByteLess> cashiers;
  Goods goods;
  std::map<std::string, Goods, ByteLess> goods_by_cashier;
};

// Takes the first element with the tag. An absent tag and a value that le_value() can't read both
// give 0, so a caller can't tell them from a stored zero.
inline std::uint64_t element_value(const std::vector<sim::Element>& els, std::uint16_t tag) {
  for (const sim::Element& e : els)
    if (e.tag == tag) return sim::le_value(e.value).value_or(0);
  return 0;
}
// The stored bytes are read as cp866 and returned in cp1251, the encoding of the labels and of the
// generated names. An absent tag gives an empty string.
inline std::string element_text(const std::vector<sim::Element>& els, std::uint16_t tag) {
  for (const sim::Element& e : els)
    if (e.tag == tag) return cp866_to_cp1251(std::string(e.value.begin(), e.value.end()));
  return {};
}

// Works out the receipt's own totals and goods first, then merges the same figures into the shift
// and into its cashier, so the two views can't disagree.
inline void add_receipt(ExpectedShift& shift, const sim::StoredDocument& doc) {
  std::vector<sim::Element> els;
  sim::split_elements(doc.tlv, els);
  const unsigned operation = static_cast<unsigned>(element_value(els, 1054));
  const unsigned taxation = static_cast<unsigned>(element_value(els, 1055));
  // Finds the lowest of the six taxation bits: 0x01 gives 0, 0x06 gives 1, and 6 means none is
  // set.
  unsigned bit = 0;
  while (bit < 6 && !(taxation & (1u << bit))) ++bit;
  // Leaves before the shift is touched, so such a receipt isn't even counted. It also keeps the
  // map keys within the ranges that operation_label() and totals_lines() use.
  if (operation < 1 || operation > 4 || bit == 6) return;
  ++shift.receipts;
  const std::string cashier = element_text(els, 1021);
  OpTotals one;
  one.receipts = 1;
  static constexpr std::uint16_t kPay[5] = {1031, 1081, 1215, 1216, 1217};
  for (int p = 0; p < 5; ++p) one.pay[p] = element_value(els, kPay[p]);
  for (int v = 0; v < 6; ++v) one.vat[v] = element_value(els, static_cast<std::uint16_t>(1102 + v));
  Goods goods;
  for (const sim::Element& e : els) {
    if (e.tag != 1059) continue;
    std::vector<sim::Element> item;
    sim::split_elements(e.value, item);
    const unsigned method = static_cast<unsigned>(element_value(item, 1214));
    const std::uint64_t sum = element_value(item, 1043);
    if (method >= 1 && method <= 3) one.advances += sum;
    if (method == 7) one.credits_paid += sum;
    const std::string name = element_text(item, 1030);
    // An item without a name has already counted towards the advances or credits above; it is
    // missing only from the goods.
    if (name.empty()) continue;
    GoodOp& g = goods[{name, method, static_cast<unsigned>(element_value(item, 1212))}][operation];
    for (const sim::Element& c : item) {
      if (c.tag != 1023 || c.value.empty()) continue;
      // The first byte is the number of decimals and the rest the little-endian value, which is
      // scaled up to three decimals: point 1 and value 25 become 2500.
      const unsigned point = c.value[0];
      std::uint64_t v = sim::le_value(c.value.subspan(1)).value_or(0);
      for (unsigned k = point; k < 3; ++k) v *= 10;
      g.thousandths += v;
      if (point > g.point) g.point = point;
    }
    g.sum += sum;
  }
  auto merge = [&](Totals& into) {
    OpTotals& t = into[{bit, operation}];
    t.receipts += one.receipts;
    for (int p = 0; p < 5; ++p) t.pay[p] += one.pay[p];
    for (int v = 0; v < 6; ++v) t.vat[v] += one.vat[v];
    t.advances += one.advances;
    t.credits_paid += one.credits_paid;
  };
  merge(shift.totals);
  // An empty name would otherwise make a cashier of its own in the map.
  if (!cashier.empty()) merge(shift.cashiers[cashier]);
  auto merge_goods = [&](Goods& into) {
    for (const auto& [key, ops] : goods)
      for (const auto& [op, g] : ops) {
        GoodOp& t = into[key][op];
        t.thousandths += g.thousandths;
        t.sum += g.sum;
        // The finest point wins, so the printed sum loses no digit: 2.5 and 0.25 print as 2.75.
        if (g.point > t.point) t.point = g.point;
      }
  };
  merge_goods(shift.goods);
  if (!cashier.empty()) merge_goods(shift.goods_by_cashier[cashier]);
}

// The shifts of the archive in order, each with its receipts (types 3 and 4).
inline std::vector<ExpectedShift> expected_shifts(const std::vector<sim::StoredDocument>& documents) {
  // The documents must be in the order they were stored: a type 2 document starts a shift and the
  // receipts after it belong to that shift. Receipts before the first type 2 are left out.
  std::vector<ExpectedShift> shifts;
  for (const sim::StoredDocument& doc : documents) {
    if (doc.type == 2) {
      shifts.emplace_back();
      shifts.back().number = doc.shift;
    } else if ((doc.type == 3 || doc.type == 4) && !shifts.empty()) {
      add_receipt(shifts.back(), doc);
    }
  }
  return shifts;
}

// All the given shifts as one.
inline ExpectedShift summary_of(const std::vector<sim::StoredDocument>& documents, std::uint32_t first,
                                std::uint32_t last) {
  // `number` stays 0, as the result stands for several shifts.
  ExpectedShift all;
  bool in = false;
  for (const sim::StoredDocument& doc : documents) {
    // Decided only at a type 2 document and held until the next one, so receipts follow the shift
    // they were formed in. Both bounds are included.
    if (doc.type == 2) in = doc.shift >= first && doc.shift <= last;
    if (in && (doc.type == 3 || doc.type == 4)) add_receipt(all, doc);
  }
  return all;
}

// ---------------------------------------------------------------------------------------------
// The tape lines the totals give, at a width of 40 (every label and value fits one line)

inline constexpr std::size_t kTapeWidth = 40;

// Label and value must be cp1251, one byte to a column, and together no longer than 40 bytes: the
// subtraction is unsigned, and a longer pair would wrap it to a huge count. "КОЛ.ЧЕКОВ" and "12"
// get 29 spaces between them.
inline std::string tape_pair(const std::string& label, const std::string& value) {
  std::string line = label;
  line.append(kTapeWidth - label.size() - value.size(), ' ');
  return line + value;
}
inline std::string tape_left(const std::string& text) {
  return text + std::string(kTapeWidth - text.size(), ' ');
}
// The kopecks are padded to two digits: 1205 gives 12.05 and 5 gives 0.05.
inline std::string money(std::uint64_t kopecks) {
  std::string cents = std::to_string(kopecks % 100);
  return std::to_string(kopecks / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}
inline std::string quantity(const GoodOp& g) {
  std::uint64_t v = g.thousandths;
  // Undoes the scaling of add_receipt() down to the finest point met, so the division drops only
  // zeros: 2500 at point 1 becomes 25, printed as 2.5.
  for (unsigned k = g.point; k < 3; ++k) v /= 10;
  std::string digits = std::to_string(v);
  if (g.point == 0) return digits;
  // Makes sure a digit stands before the point: 50 thousandths at point 2 leave "5", which is
  // padded to "005" and printed as 0.05.
  if (digits.size() <= g.point) digits.insert(0, g.point + 1 - digits.size(), '0');
  digits.insert(digits.size() - g.point, ".");
  return digits;
}

// Takes 1 to 4; index 0 only fills the place before them. The strings are static, so the returned
// reference stays valid.
inline const std::string& operation_label(unsigned operation) {
  static const std::string kNames[5] = {"", cp1251_from_utf8("ПРИХОД"), cp1251_from_utf8("ВОЗВРАТ ПРИХОДА"),
                                        cp1251_from_utf8("РАСХОД"), cp1251_from_utf8("ВОЗВРАТ РАСХОДА")};
  return kNames[operation];
}

// The lines of a totals record, in print order.
inline std::vector<std::string> totals_lines(const Totals& totals) {
  static const char* const kTaxation[] = {"ОСН", "УСН доход", "УСН доход-расход", "ЕНВД", "ЕСХН", "Патент"};
  // Labels are converted before they are measured: in UTF-8 a Cyrillic letter takes two bytes, and
  // the padding would come out short.
  const auto cp = [](const char* utf8) { return cp1251_from_utf8(utf8); };
  std::vector<std::string> lines;
  const std::string rule(kTapeWidth, '~');
  for (unsigned t = 0; t < 6; ++t) {
    bool used = false;
    // A taxation system without receipts prints nothing, not even its rules.
    for (unsigned o = 1; o <= 4; ++o) used = used || totals.count({t, o});
    if (!used) continue;
    lines.push_back(tape_pair(cp("СНО"), cp(kTaxation[t])));
    lines.push_back(rule);
    for (unsigned o = 1; o <= 4; ++o) {
      const auto it = totals.find({t, o});
      if (it == totals.end()) continue;
      const OpTotals& b = it->second;
      // The amount beside the operation is the sum of the five payments, not of the items.
      std::uint64_t paid = 0;
      for (std::uint64_t p : b.pay) paid += p;
      lines.push_back(tape_pair(operation_label(o), money(paid)));
      lines.push_back(tape_pair(cp("КОЛ.ЧЕКОВ"), std::to_string(b.receipts)));
      // In the order of the tape, which differs from that of `pay`: the advances and credits taken
      // from the items stand between the payments. Zero sums are skipped below.
      const std::pair<const char*, std::uint64_t> sums[] = {
          {"СУММА НАЛИЧН.", b.pay[0]},
          {"СУММА БЕЗНАЛИЧ.", b.pay[1]},
          {"СУММА ВНЕСЁННЫХ АВАНСОВ", b.advances},
          {"СУММА ЗАЧЁТА АВАНСОВ", b.pay[2]},
          {"СУММА КРЕДИТОВ", b.pay[3]},
          {"СУММА ОПЛАЧЕННЫХ КРЕДИТОВ", b.credits_paid},
          {"СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ", b.pay[4]},
      };
      for (const auto& [label, value] : sums)
        if (value != 0) lines.push_back(tape_pair(cp(label), money(value)));
      lines.push_back(std::string(kTapeWidth, ' '));
      // 1105, 1104, 1103, 1107, 1102, 1106.
      const std::pair<const char*, unsigned> vat[] = {{"ОБОРОТ БЕЗ НДС", 3}, {"ОБОРОТ С НДС 0%", 2},
                                                      {"СУММА НДС 10%", 1},  {"СУМ.НДС 10/110", 5},
                                                      {"СУММА НДС 20%", 0},  {"СУМ.НДС 20/120", 4}};
      for (const auto& [label, index] : vat)
        if (b.vat[index] != 0) lines.push_back(tape_pair(cp(label), money(b.vat[index])));
    }
    lines.push_back(rule);
  }
  return lines;
}

// The lines of the goods, in key order.
inline std::vector<std::string> goods_lines(const Goods& goods) {
  // Holds pointers into `goods`, which has to stay unchanged while the lines are built.
  std::vector<std::pair<GoodKey, const std::map<unsigned, GoodOp>*>> sorted;
  for (const auto& [key, ops] : goods) sorted.push_back({key, &ops});
  // By name as unsigned bytes, then method, then subject, so one name sold with methods 1 and 4
  // gives two entries, method 1 first.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    const auto& [an, am, as] = a.first;
    const auto& [bn, bm, bs] = b.first;
    if (an != bn) return std::string_view(an) < std::string_view(bn);
    return std::tie(am, as) < std::tie(bm, bs);
  });
  std::vector<std::string> lines;
  for (const auto& [key, ops] : sorted) {
    lines.push_back(std::string(kTapeWidth, '.'));
    lines.push_back(tape_left(std::get<0>(key)));
    for (const auto& [op, g] : *ops) {
      // A good without a quantity still prints its sum.
      if (g.thousandths != 0) lines.push_back(tape_pair(cp1251_from_utf8("КОЛ-ВО"), quantity(g)));
      lines.push_back(tape_pair(operation_label(op), money(g.sum)));
    }
  }
  return lines;
}

// The name line of a cashier: "КАССИР" and the name when it begins with a space.
inline std::string cashier_line(const std::string& name) {
  // A name with a leading space goes to the right edge: " Сидоров" is 8 bytes and the label 6, so
  // 26 spaces part them. An empty name reads as a zero character here and gives a blank line.
  return name[0] == ' ' ? tape_pair(cp1251_from_utf8("КАССИР"), name) : tape_left(name);
}

}  // namespace fnstand::testing

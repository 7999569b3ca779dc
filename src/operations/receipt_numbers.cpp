/*
 * Turns typed decimal text into scaled integers and works out the cost, VAT, item split and
 * payment totals of a receipt. Text goes through decimal_from_text; the money and quantity readers
 * add a scale, a limit and their own last step. Typed digits are rounded half up, computed costs
 * and VAT half to even, with products formed in 128 bits. The payment functions work on one
 * PaymentTotals and keep cash plus the non-cash payments equal to the total, testing a change
 * before they write it.
 */
#include "operations/receipt_numbers.h"

#include <cstdio>

namespace fnstand {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

struct VatRow {
  unsigned rate;
  std::uint8_t code;  // 1199
  std::uint16_t receiptTag;
};

// The row position is the index callers pass, so the order must stay. Rates repeat: indexes 2 and
// 3 are both 10 percent but carry codes 2 and 4 and tags 1103 and 1107.
constexpr VatRow kVat[kVatRateCount] = {
    {0, 6, 1105}, {0, 5, 1104}, {10, 2, 1103}, {10, 4, 1107}, {20, 1, 1102}, {20, 3, 1106},
};

}  // namespace

ResultCode decimal_from_text(std::string_view text, unsigned scale, std::uint64_t max, std::uint64_t& out) {
  out = 0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  // Digits before the separator, after it up to `scale`, and the first one beyond for rounding.
  unsigned __int128 value = 0;
  bool any = false;
  bool over = false;
  for (; i < text.size() && digit(text[i]); ++i) {
    any = true;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    // Once past max the value is pinned at max + 1, so a long run of digits cannot overflow the
    // 128 bits.
    if (value > max) over = true;
    if (over) value = max + static_cast<unsigned __int128>(1);
  }
  unsigned fraction = 0;
  bool roundUp = false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    for (; i < text.size() && digit(text[i]); ++i) {
      any = true;
      if (fraction < scale) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        ++fraction;
      } else if (fraction == scale) {
        // The first digit beyond scale alone decides the rounding; raising fraction past scale
        // skips the rest. At scale 2, "12.345" gives 1234 and then 1235.
        roundUp = text[i] >= '5';
        ++fraction;
      }
    }
  }
  if (!any) return rc::Ok;
  // Missing places are filled with zeros: "12.5" at scale 2 is 125 here and becomes 1250.
  for (; fraction < scale; ++fraction) value *= 10;
  if (roundUp) value += 1;
  // The integer part alone may already be over; scaled it is compared against the scaled limit.
  unsigned __int128 limit = max;
  if (over || value > limit) return rc::BadParameters;
  out = static_cast<std::uint64_t>(value);
  return rc::Ok;
}

ResultCode money_from_text(std::string_view text, std::uint64_t& kopecks) {
  return decimal_from_text(text, 2, kMoneyMax, kopecks);
}

ResultCode quantity_from_text(std::string_view text, std::uint64_t& thousandths) {
  std::uint64_t micro = 0;
  thousandths = 0;
  const ResultCode r = decimal_from_text(text, 6, kQuantityMicroMax, micro);
  if (r != rc::Ok) return r;
  thousandths = round_half_up(micro, 1000);
  return rc::Ok;
}

ResultCode quantity_fvln_from_text(std::string_view text, FvlnValue& out) {
  std::uint64_t micro = 0;
  out = FvlnValue{};
  const ResultCode r = decimal_from_text(text, 6, kQuantityMicroMax, micro);
  if (r != rc::Ok) return r;
  std::uint8_t point = 6;
  // 1.5 starts as 1500000 with point 6 and ends as 15 with point 1. The test on point ends the
  // loop for a value of 0.
  while (point > 0 && micro % 10 == 0) {
    micro /= 10;
    --point;
  }
  out = FvlnValue{point, micro};
  return rc::Ok;
}

FvlnValue quantity_to_fvln(std::uint64_t thousandths) {
  std::uint64_t v = thousandths;
  std::uint8_t point = 3;
  while (point > 0 && v % 10 == 0) {
    v /= 10;
    --point;
  }
  return FvlnValue{point, v};
}

std::string money_text(std::uint64_t kopecks) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%02u", static_cast<unsigned long long>(kopecks / 100),
                static_cast<unsigned>(kopecks % 100));
  return buf;
}

std::uint64_t round_half_up(unsigned __int128 n, std::uint64_t d) {
  const unsigned __int128 q = n / d;
  const unsigned __int128 rem = n % d;
  return static_cast<std::uint64_t>(rem * 2 >= d ? q + 1 : q);
}

std::uint64_t round_half_even(unsigned __int128 n, std::uint64_t d) {
  const unsigned __int128 q = n / d;
  const unsigned __int128 rem = n % d;
  // On an exact tie an odd quotient goes up and an even one stays: 2500 / 1000 gives 2, 3500 /
  // 1000 gives 4.
  if (rem * 2 > d || (rem * 2 == d && (q & 1) != 0)) return static_cast<std::uint64_t>(q + 1);
  return static_cast<std::uint64_t>(q);
}

std::uint64_t item_cost(std::uint64_t thousandths, std::uint64_t price) {
  return round_half_even(static_cast<unsigned __int128>(thousandths) * price, 1000);
}

unsigned vat_rate(std::uint8_t index) {
  return index < kVatRateCount ? kVat[index].rate : 0;
}

std::uint8_t vat_code(std::uint8_t index) {
  return index < kVatRateCount ? kVat[index].code : 0;
}

std::uint16_t vat_receipt_tag(std::uint8_t index) {
  return index < kVatRateCount ? kVat[index].receiptTag : 0;
}

std::uint64_t vat_of_sum(std::uint64_t sum, std::uint8_t index) {
  const unsigned r = vat_rate(index);
  if (r == 0) return 0;
  // The sum already contains the VAT, hence the divisor 100 + r: 12000 at 20 percent holds 12000 ×
  // 20 / 120 = 2000.
  return round_half_even(static_cast<unsigned __int128>(sum) * r, 100 + r);
}

ItemSplit split_item(std::uint64_t q, std::uint64_t price, std::uint64_t cost, std::uint64_t vat,
                     std::uint8_t vat_index) {
  ItemSplit out;
  // Also keeps the division by q below from dividing by zero.
  if (q == 0) return out;
  using U = unsigned __int128;
  const std::uint64_t p = round_half_even(U{cost} * 1000, q);
  const std::uint64_t s = item_cost(q, p);
  const U target = U{cost} * 1000;  // price × quantity in kopeck-thousandths
  ItemPiece a;
  ItemPiece b;
  bool two = false;
  // The rounded price overshoots. Cost 1003 for 5000 thousandths gives p = 201 and s = 1005; then
  // aq = 1003000 - 5000 × 200 = 3000, so 3000 go at 201 and 2000 at 200. An overshoot of one
  // kopeck stays a single piece.
  if (s > cost + 1) {
    out.excess = s - cost;
    const U aq = target - U{q} * (p - 1);
    if (aq > 0 && aq < q) {
      a = {static_cast<std::uint64_t>(aq), p, 0, 0};
      b = {q - a.quantity, p - 1, 0, 0};
      two = true;
    }
  } else if (s < cost) {
    out.deficit = cost - s;
    // Thousandths that must cost one kopeck more. Cost 1000 for 3000 gives p = 333 and s = 999, so
    // aq = 1000000 - 999000 = 1000: 1000 go at 334 and 2000 at 333. As s < cost, q × p is below
    // target and the subtraction cannot wrap.
    const U aq = target - U{q} * p;
    if (aq > 0 && aq < q) {
      a = {static_cast<std::uint64_t>(aq), p + 1, 0, 0};
      b = {q - a.quantity, p, 0, 0};
      two = true;
    }
  }
  if (!two) {
    // One price gives the cost (or one kopeck above it): what is left over is measured against
    // the price the operator typed.
    const std::uint64_t entered = item_cost(q, price);
    out.excess = entered > cost ? entered - cost : 0;
    out.deficit = entered < cost ? cost - entered : 0;
    out.count = 1;
    out.pieces[0] = {q, p, cost, vat};
    return out;
  }
  a.cost = item_cost(a.quantity, a.price);
  b.cost = item_cost(b.quantity, b.price);
  a.vat = vat_of_sum(a.cost, vat_index);
  // The second piece takes what the first left of the given VAT, so the two are not rounded apart;
  // it stops at 0.
  b.vat = vat > a.vat ? vat - a.vat : 0;
  out.count = 2;
  out.pieces[0] = a;
  out.pieces[1] = b;
  return out;
}

std::uint64_t& payment_of(PaymentTotals& t, PaymentKind kind) {
  switch (kind) {
    case PaymentKind::Electronic:
      return t.electronic;
    case PaymentKind::Prepaid:
      return t.prepaid;
    case PaymentKind::Postpaid:
      return t.postpaid;
    case PaymentKind::Counter:
      break;
  }
  return t.counter;
}

bool add_item(PaymentTotals& t, std::uint64_t cost) {
  // Comparing with the limit less cost avoids a sum that could wrap.
  if (cost > kReceiptTotalMax || t.total > kReceiptTotalMax - cost) return false;
  const std::uint64_t total = t.total + cost;
  // The running total is what the items add up to: the operator's rounding is kept as it was.
  t.total = total;
  t.cash = total - t.non_cash();
  return true;
}

bool set_total(PaymentTotals& t, std::uint64_t a) {
  // total + rounding is the total before it was lowered, so lowering can be undone: 12345 set to
  // 12300 leaves rounding 45, and 12345 is then accepted again.
  if (a > t.total + t.rounding) return false;
  if (a / 100 != t.total / 100) return false;
  if (a < t.non_cash()) return false;
  t.rounding = t.rounding + t.total - a;
  t.total = a;
  t.cash = a - t.non_cash();
  return true;
}

bool set_payment(PaymentTotals& t, PaymentKind kind, std::uint64_t amount) {
  const std::uint64_t nonCash = t.non_cash();
  // Testing amount first keeps total - amount from wrapping. With a total of 10000 and 3000
  // already non-cash, 8000 is refused because 3000 > 2000.
  if (amount > t.total || nonCash > t.total - amount) return false;
  t.cash = t.total - (nonCash + amount);
  payment_of(t, kind) += amount;
  return true;
}

}  // namespace fnstand

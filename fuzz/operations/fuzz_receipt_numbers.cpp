// Field text through the receipt's money and quantity parsers, and what they give through the
// price recomputation and the running totals. The first byte picks the fields the rest of the
// input is split into ('\n' apart): quantity, price, cost, total, payment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "operations/receipt_numbers.h"

using namespace fnstand;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::uint64_t money(std::string_view text) {
  std::uint64_t v = 7;
  const ResultCode r = money_from_text(text, v);
  check(r == rc::Ok || r == rc::BadParameters);
  check(r == rc::Ok ? v <= kMoneyMax : v == 0);
  if (r == rc::Ok) {
    // What the field shows reads back as the same kopecks.
    std::uint64_t again = 0;
    check(money_from_text(money_text(v), again) == rc::Ok && again == v);
  }
  return v;
}

std::uint64_t quantity(std::string_view text) {
  std::uint64_t q = 7;
  FvlnValue f;
  const ResultCode r = quantity_from_text(text, q);
  const ResultCode rf = quantity_fvln_from_text(text, f);
  check(r == rf);
  if (r != rc::Ok) {
    check(q == 0 && f.value == 0);
    return 0;
  }
  check(f.point <= 6);
  // The FVLN and the thousandths are the same number, the thousandths rounded half up.
  unsigned __int128 micro = f.value;
  for (int i = f.point; i < 6; ++i) micro *= 10;
  check(micro <= kQuantityMicroMax);
  check(q == round_half_up(micro, 1000));
  const FvlnValue back = quantity_to_fvln(q);
  check(back.point <= 3);
  return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 5) {
    const std::size_t nl = input.find('\n', start);
    parts.push_back(input.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  parts.resize(5);
  const std::uint64_t q = quantity(parts[0]);
  const std::uint64_t price = money(parts[1]);
  const std::uint64_t cost = money(parts[2]);
  const std::uint64_t total = money(parts[3]);
  const std::uint64_t paid = money(parts[4]);

  for (std::uint8_t index = 0; index <= kVatRateCount; ++index) {
    const std::uint64_t vat = vat_of_sum(cost, index);
    check(vat <= cost);
    const ItemSplit s = split_item(q, price, cost, vat, index);
    check(q == 0 ? s.count == 0 : s.count == 1 || s.count == 2);
    if (s.count == 2) {
      const ItemPiece& a = s.pieces[0];
      const ItemPiece& b = s.pieces[1];
      check(a.quantity > 0 && b.quantity > 0 && a.quantity + b.quantity == q);
      check(a.price == b.price + 1);
      // Price × quantity of the two pieces is the cost; each piece's cost is rounded on its own.
      const unsigned __int128 exact = static_cast<unsigned __int128>(a.quantity) * a.price +
                                      static_cast<unsigned __int128>(b.quantity) * b.price;
      check(exact == static_cast<unsigned __int128>(cost) * 1000);
      const std::uint64_t sum = a.cost + b.cost;
      check(sum + 1 >= cost && sum <= cost + 1);
      check(a.vat + b.vat == vat || a.vat > vat);
    }
  }

  PaymentTotals t;
  if (add_item(t, cost) && add_item(t, price)) {
    check(t.cash + t.non_cash() == t.total);
    set_total(t, total);
    check(t.cash + t.non_cash() == t.total);
    set_payment(t, PaymentKind::Electronic, paid);
    check(t.cash + t.non_cash() == t.total);
    set_payment(t, PaymentKind::Counter, paid / 3);
    check(t.cash + t.non_cash() == t.total && t.non_cash() <= t.total);
  }
  return 0;
}

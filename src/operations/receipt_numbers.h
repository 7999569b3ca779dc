// The receipt's arithmetic: money and quantity text as the operator types it, the rounding the
// format prescribes, the VAT contained in a sum, the price recomputed from the cost (split into
// two items when no single price gives the cost) and the running totals with their payments.
// Everything is integer arithmetic in kopecks and thousandths; no value is ever cut to fit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tlv/tlv.h"

namespace fnstand {

// The most a money tag holds: a VLN of 6 bytes.
inline constexpr std::uint64_t kMoneyMax = (std::uint64_t{1} << 48) - 1;
// The most the 16h total holds: 5 bytes.
inline constexpr std::uint64_t kReceiptTotalMax = (std::uint64_t{1} << 40) - 1;
// The most a quantity holds in millionths: an FVLN of 8 bytes keeps 7 for the value.
inline constexpr std::uint64_t kQuantityMicroMax = (std::uint64_t{1} << 56) - 1;

// A leading decimal number of `text` ("12", "12.5", "12,50", ",5"; "," and "." alike whatever the
// locale; spaces before it skipped, anything after it ignored) scaled by 10^scale and rounded half
// up on the digits beyond. Text without a number (empty, "-1", "abc") is 0. A value above `max`
// is 475 and `out` is 0.
ResultCode decimal_from_text(std::string_view text, unsigned scale, std::uint64_t max, std::uint64_t& out);

// Kopecks of a money field (475 above kMoneyMax).
ResultCode money_from_text(std::string_view text, std::uint64_t& kopecks);
// Thousandths of a quantity field, rounded half up (475 when its millionths exceed
// kQuantityMicroMax).
ResultCode quantity_from_text(std::string_view text, std::uint64_t& thousandths);
// The quantity field as an FVLN: millionths rounded half up, trailing decimal zeros removed (at
// most six). 1 is {0, 1}, 1.5 is {1, 15}, 0.125 is {3, 125}.
ResultCode quantity_fvln_from_text(std::string_view text, FvlnValue& out);
// Thousandths as an FVLN, the same way.
FvlnValue quantity_to_fvln(std::uint64_t thousandths);

// "0.00".
std::string money_text(std::uint64_t kopecks);

// n / d rounded: half up, and half to even (d > 0).
std::uint64_t round_half_up(unsigned __int128 n, std::uint64_t d);
std::uint64_t round_half_even(unsigned __int128 n, std::uint64_t d);

// The cost of `thousandths` at `price`: round_half_even(q × price / 1000).
std::uint64_t item_cost(std::uint64_t thousandths, std::uint64_t price);

// VAT rate indexes of the "Чек" tab.
inline constexpr std::uint8_t kVatRateCount = 6;
// The rate in percent by index (0 for indexes 0 and 1, and for an index beyond the table).
unsigned vat_rate(std::uint8_t index);
// The tag 1199 code by index; 0 beyond the table.
std::uint8_t vat_code(std::uint8_t index);
// The receipt tag under which the rate's sum is written at closing; 0 beyond the table.
std::uint16_t vat_receipt_tag(std::uint8_t index);
// The VAT contained in `sum` at the rate of `index`: round_half_even(s × r / (100 + r)).
std::uint64_t vat_of_sum(std::uint64_t sum, std::uint8_t index);

struct ItemPiece {
  std::uint64_t quantity = 0;  // thousandths
  std::uint64_t price = 0;
  std::uint64_t cost = 0;
  std::uint64_t vat = 0;
};

struct ItemSplit {
  int count = 0;  // 0 when nothing can be sent (a quantity of 0)
  ItemPiece pieces[2];
  std::uint64_t excess = 0;
  std::uint64_t deficit = 0;
};

// The price recomputed from the cost so that price × quantity gives the cost exactly: one piece
// when a price does, else two pieces whose prices differ by one kopeck. A quantity of 0 gives
// count 0.
ItemSplit split_item(std::uint64_t thousandths, std::uint64_t price, std::uint64_t cost, std::uint64_t vat,
                     std::uint8_t vat_index);

// The window's running totals of the open receipt, in kopecks.
struct PaymentTotals {
  std::uint64_t cash = 0;  // total less the non-cash payments
  std::uint64_t electronic = 0;
  std::uint64_t prepaid = 0;
  std::uint64_t postpaid = 0;
  std::uint64_t counter = 0;
  std::uint64_t total = 0;
  std::uint64_t rounding = 0;  // how far the operator lowered the total

  std::uint64_t non_cash() const { return electronic + prepaid + postpaid + counter; }
};

enum class PaymentKind : std::uint8_t { Electronic = 1, Prepaid = 2, Postpaid = 3, Counter = 4 };

// An item piece the drive accepted: the total grows by its cost and the cash due follows.
// False, changing nothing, when the total would pass kReceiptTotalMax.
bool add_item(PaymentTotals& t, std::uint64_t cost);
// The operator's total: at most total + rounding, the same whole rubles, not below the non-cash
// payments. False changes nothing.
bool set_total(PaymentTotals& t, std::uint64_t amount);
// Adds `amount` to a non-cash payment; false, changing nothing, when the non-cash payments would
// pass the total.
bool set_payment(PaymentTotals& t, PaymentKind kind, std::uint64_t amount);
std::uint64_t& payment_of(PaymentTotals& t, PaymentKind kind);

}  // namespace fnstand

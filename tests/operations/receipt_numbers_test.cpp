// The receipt's arithmetic: the operator's money and quantity text, the rounding, the VAT
// contained in a sum, the price recomputed from the cost and the running totals.
#include <gtest/gtest.h>

#include <string>

#include "operations/receipt_numbers.h"

namespace fnstand {
namespace {

TEST(ReceiptNumbers, MoneyTextIsReadExactlyWithEitherSeparator) {
  struct Row {
    const char* text;
    ResultCode r;
    std::uint64_t kopecks;
  };
  const Row rows[] = {
      {"1.15", rc::Ok, 115},
      {"0.29", rc::Ok, 29},
      {"2.01", rc::Ok, 201},
      {"2,01", rc::Ok, 201},
      {"10", rc::Ok, 1000},
      {",5", rc::Ok, 50},
      {"0.005", rc::Ok, 1},
      {"0.0049", rc::Ok, 0},
      {"  7.1x", rc::Ok, 710},
      {"", rc::Ok, 0},
      {"abc", rc::Ok, 0},
      {"-3", rc::Ok, 0},
      {"1.999", rc::Ok, 200},
      {"2814749767106.55", rc::Ok, 281474976710655},
      // One kopeck past the 6-byte field, and far past it: refused, never cut.
      {"2814749767106.56", rc::BadParameters, 0},
      {"99999999999999999999999999", rc::BadParameters, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::uint64_t v = 12345;
    EXPECT_EQ(money_from_text(row.text, v), row.r);
    EXPECT_EQ(v, row.kopecks);
  }
}

TEST(ReceiptNumbers, QuantityTextInThousandthsAndAsFvln) {
  struct Row {
    const char* text;
    std::uint64_t thousandths;
    FvlnValue fvln;
  };
  const Row rows[] = {
      {"1", 1000, {0, 1}},
      {"1,5", 1500, {1, 15}},
      {"0.125", 125, {3, 125}},
      {"0,333", 333, {3, 333}},
      {"0.0005", 1, {4, 5}},
      {"2.5000001", 2500, {1, 25}},
      {"2.5000015", 2500, {6, 2500002}},
      {"0,0000004", 0, {0, 0}},
      {"120", 120000, {0, 120}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::uint64_t q = 0;
    FvlnValue f;
    EXPECT_EQ(quantity_from_text(row.text, q), rc::Ok);
    EXPECT_EQ(q, row.thousandths);
    EXPECT_EQ(quantity_fvln_from_text(row.text, f), rc::Ok);
    EXPECT_EQ(f, row.fvln);
  }
  EXPECT_EQ(quantity_to_fvln(1500), (FvlnValue{1, 15}));
  EXPECT_EQ(quantity_to_fvln(2000), (FvlnValue{0, 2}));
  std::uint64_t q = 0;
  EXPECT_EQ(quantity_from_text("100000000000", q), rc::BadParameters);
}

TEST(ReceiptNumbers, RoundingCostsAndVat) {
  EXPECT_EQ(round_half_even(25, 10), 2u);
  EXPECT_EQ(round_half_even(35, 10), 4u);
  EXPECT_EQ(round_half_even(26, 10), 3u);
  EXPECT_EQ(round_half_up(25, 10), 3u);
  EXPECT_EQ(round_half_up(24, 10), 2u);

  EXPECT_EQ(item_cost(1500, 1000), 1500u);  // 1,5 at 10.00
  EXPECT_EQ(item_cost(333, 100), 33u);      // 0,333 at 1.00
  // A price so large that q × price passes 64 bits still gives its cost.
  EXPECT_EQ(item_cost(100000000, 1000000000000u), 100000000000000000u);

  struct Row {
    std::uint64_t sum;
    std::uint8_t index;
    std::uint64_t vat;
  };
  const Row rows[] = {{12000, 4, 2000}, {11000, 3, 1000}, {5, 5, 1},        {12000, 0, 0},
                      {12000, 1, 0},    {11000, 2, 1000}, {12000, 5, 2000}, {12000, 6, 0}};
  for (const Row& row : rows) EXPECT_EQ(vat_of_sum(row.sum, row.index), row.vat) << int(row.index);
  EXPECT_EQ(vat_receipt_tag(0), 1105);
  EXPECT_EQ(vat_receipt_tag(5), 1106);
  EXPECT_EQ(vat_code(4), 1);
  EXPECT_EQ(money_text(1555), "15.55");
  EXPECT_EQ(money_text(5), "0.05");
}

TEST(ReceiptNumbers, PriceFromCostSplitsWhenNoPriceGivesIt) {
  // 3 pieces for 10.00: 3.33 gives 9.99, so one piece at 3.34 and two at 3.33.
  ItemSplit s = split_item(3000, 1000, 1000, vat_of_sum(1000, 4), 4);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.deficit, 1u);
  EXPECT_EQ(s.pieces[0].quantity, 1000u);
  EXPECT_EQ(s.pieces[0].price, 334u);
  EXPECT_EQ(s.pieces[0].cost, 334u);
  EXPECT_EQ(s.pieces[1].quantity, 2000u);
  EXPECT_EQ(s.pieces[1].price, 333u);
  EXPECT_EQ(s.pieces[1].cost, 666u);
  EXPECT_EQ(s.pieces[0].vat + s.pieces[1].vat, vat_of_sum(1000, 4));
  EXPECT_EQ(s.pieces[0].vat, vat_of_sum(334, 4));

  // 5 pieces for 10.03: 2.01 gives 10.05, two kopecks too many: three at 2.01, two at 2.00.
  s = split_item(5000, 100, 1003, 0, 0);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.excess, 2u);
  EXPECT_EQ(s.pieces[0].quantity, 3000u);
  EXPECT_EQ(s.pieces[0].price, 201u);
  EXPECT_EQ(s.pieces[1].quantity, 2000u);
  EXPECT_EQ(s.pieces[1].price, 200u);
  EXPECT_EQ(s.pieces[0].cost + s.pieces[1].cost, 1003u);

  // 3 pieces for 20.00: 6.67 gives 20.01, within the one kopeck a single price may be above.
  // What is left over is measured against the typed price (15.00 for the three).
  s = split_item(3000, 500, 2000, 0, 0);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.pieces[0].price, 667u);
  EXPECT_EQ(s.pieces[0].cost, 2000u);
  EXPECT_EQ(s.deficit, 500u);
  EXPECT_EQ(s.excess, 0u);
}

TEST(ReceiptNumbers, QuantityZeroIsNoItem) {
  EXPECT_EQ(split_item(0, 100, 100, 0, 0).count, 0);
}

TEST(ReceiptNumbers, TotalsFollowTheItemsThePaymentsAndTheRounding) {
  PaymentTotals t;
  ASSERT_TRUE(add_item(t, 1000));
  ASSERT_TRUE(add_item(t, 555));
  EXPECT_EQ(t.total, 1555u);
  EXPECT_EQ(t.cash, 1555u);

  EXPECT_TRUE(set_total(t, 1500));
  EXPECT_EQ(t.rounding, 55u);
  EXPECT_EQ(t.cash, 1500u);
  EXPECT_FALSE(set_total(t, 1499));  // the whole rubles change
  EXPECT_FALSE(set_total(t, 1556));  // above what the items add up to
  EXPECT_TRUE(set_total(t, 1555));
  EXPECT_EQ(t.rounding, 0u);
  EXPECT_EQ(t.total, 1555u);

  const PaymentTotals before = t;
  EXPECT_FALSE(set_payment(t, PaymentKind::Electronic, 2000));
  EXPECT_EQ(t.electronic, before.electronic);
  EXPECT_EQ(t.cash, before.cash);
  EXPECT_TRUE(set_payment(t, PaymentKind::Electronic, 555));
  EXPECT_EQ(t.cash, 1000u);
  EXPECT_TRUE(set_payment(t, PaymentKind::Counter, 1000));
  EXPECT_EQ(t.cash, 0u);
  EXPECT_FALSE(set_payment(t, PaymentKind::Prepaid, 1));
  // The total cannot go below the non-cash payments.
  EXPECT_FALSE(set_total(t, 1500));

  PaymentTotals big;
  EXPECT_TRUE(add_item(big, kReceiptTotalMax));
  EXPECT_FALSE(add_item(big, 1));
  EXPECT_EQ(big.total, kReceiptTotalMax);
}

}  // namespace
}  // namespace fnstand

// The tables of the non-fiscal shift reports, driven through whole passes the way the reports
// walk a shift again and again: every cashier and every good must come out exactly once, in
// ascending order, with the sums of its own receipts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "documents/sample_documents.h"
#include "documents/shift_totals.h"
#include "documents/tape.h"

namespace fnstand {
namespace {

using testing::build_tlv;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

ReceiptTotals receipt_of(const std::string& cashier, std::uint64_t cash, std::uint8_t operation = 1) {
  ReceiptTotals r;
  r.operation = operation;
  r.taxation = 0x01;
  r.cash = cash;
  std::copy(cashier.begin(), cashier.end(), r.cashier);
  return r;
}

// The cashier report's passes over one shift whose receipts are of `names` in that order; each
// receipt's cash is its position + 1. Returns the groups printed, " | " between passes, and the
// cash each printed entry summed.
std::string cashier_passes(const std::vector<std::string>& names,
                           std::map<std::string, std::uint64_t>& cash) {
  auto table = std::make_unique<CashierTable>();
  std::string bound;
  std::string groups;
  for (int pass = 0; pass < 20; ++pass) {
    table->restart(bound);
    for (std::size_t i = 0; i < names.size(); ++i) table->offer(receipt_of(names[i], i + 1));
    if (table->size() > 0 && !groups.empty()) groups += " | ";
    for (std::size_t s = 0; s < table->size(); ++s) {
      const CashierTable::Entry& e = table->entry(s);
      groups += (s ? " " : "") + std::string(e.name);
      cash[e.name] += e.totals.block[0][0].cash;
    }
    if (table->size() < CashierTable::kSlots) break;
    bound = std::string(table->greatest());
  }
  return groups;
}

TEST(CashierTable, EveryCashierIsPrintedOnceWithItsOwnReceipts) {
  struct Row {
    const char* receipts;
    const char* groups;  // slot order within each pass
  } rows[] = {
      {"A B C", "A B | C"},
      {"C B A", "A B | C"},
      // A replaces C; the greater of the two is then B, which AB replaces in turn.
      {"B C A AB", "AB A | B C"},
      {"D C B A E", "B A | D C | E"},
      {"E A D B C A E", "B A | C D | E"},
      {"A A A", "A"},
      {"B A", "B A"},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> names = words(row.receipts);
    std::map<std::string, std::uint64_t> cash;
    EXPECT_EQ(cashier_passes(names, cash), row.groups) << row.receipts;
    std::map<std::string, std::uint64_t> expected;
    for (std::size_t i = 0; i < names.size(); ++i) expected[names[i]] += i + 1;
    EXPECT_EQ(cash, expected) << row.receipts;
  }
}

TEST(CashierTable, AReceiptWithoutACashierBelongsToNoGroup) {
  std::map<std::string, std::uint64_t> cash;
  EXPECT_EQ(cashier_passes({"", "B", ""}, cash), "B");
}

TEST(ReceiptTotals, OnlyOperationsOneToFourAndATaxationSystemAreCounted) {
  struct Row {
    std::uint8_t operation, taxation;
    int block;  // taxation system of the block, -1 none
  } rows[] = {
      {1, 0x01, 0},  {4, 0x01, 0},    {2, 0x06, 1},  {3, 0x20, 5},  {0, 0x01, -1},
      {5, 0x01, -1}, {255, 0x01, -1}, {1, 0x00, -1}, {1, 0xC0, -1},
  };
  for (const Row& row : rows) {
    auto record = std::make_unique<TotalsRecord>();
    ReceiptTotals r = receipt_of("X", 100, row.operation);
    r.taxation = row.taxation;
    EXPECT_EQ(accumulate(*record, r), row.block >= 0) << int{row.operation} << " " << int{row.taxation};
    for (int t = 0; t < 6; ++t) {
      EXPECT_EQ(record->used[t], t == row.block);
      if (t == row.block) {
        EXPECT_EQ(record->block[t][row.operation - 1].cash, 100u);
      }
    }
  }
}

TEST(ReceiptTotals, DecodesPaymentsVatAndTheItemsAdvancesAndCredits) {
  // 1043 before and after 1214 inside the items: the item is taken when it ends.
  const std::vector<std::uint8_t> tlv = build_tlv([](TlvWriter& w) {
    const struct {
      std::uint8_t method;
      std::uint64_t sum;
      bool sum_first;
    } items[] = {{1, 100, false}, {3, 200, true}, {4, 400, false}, {7, 800, true}, {2, 1600, false}};
    for (const auto& i : items) {
      TlvWriter item;
      w.begin_stlv(1059, 64, item);
      if (i.sum_first) item.put_money(1043, i.sum);
      item.put_byte(1214, i.method);
      if (!i.sum_first) item.put_money(1043, i.sum);
      w.end_stlv(item);
    }
    w.put_byte(1054, 2);
    w.put_byte(1055, 0x04);
    testing::text(w, 1021, "Петров");
    w.put_money(1031, 11);
    w.put_money(1081, 22);
    w.put_money(1215, 33);
    w.put_money(1216, 44);
    w.put_money(1217, 55);
    for (std::uint16_t tag = 1102; tag <= 1107; ++tag) w.put_money(tag, tag - 1101u);
  });
  TlvReader reader;
  ASSERT_EQ(reader.open_memory(tlv.data(), static_cast<std::uint32_t>(tlv.size())), rc::Ok);
  ReceiptTotals r;
  ASSERT_EQ(decode_receipt_totals(reader, r), rc::Ok);
  reader.finish(rc::Ok);
  EXPECT_EQ(std::string(r.cashier), testing::cp("Петров"));
  EXPECT_EQ(r.advances, 1900u);
  EXPECT_EQ(r.credits_paid, 800u);

  auto record = std::make_unique<TotalsRecord>();
  ASSERT_TRUE(accumulate(*record, r));
  const OperationTotals& b = record->block[2][1];
  EXPECT_EQ(b.receipts, 1u);
  EXPECT_EQ(std::vector<std::uint64_t>({b.cash, b.electronic, b.prepayment, b.credit, b.other}),
            std::vector<std::uint64_t>({11, 22, 33, 44, 55}));
  // Print order 1105, 1104, 1103, 1107, 1102, 1106.
  EXPECT_EQ(std::vector<std::uint64_t>(b.vat, b.vat + 6), std::vector<std::uint64_t>({4, 3, 2, 6, 1, 5}));
}

GoodsItem good(const std::string& name, std::uint8_t method = 4, std::uint8_t subject = 1,
               FvlnValue quantity = {0, 1}, std::uint64_t sum = 100) {
  GoodsItem g;
  std::copy(name.begin(), name.end(), g.key.name);
  g.key.method = method;
  g.key.subject = subject;
  g.key.has_method = g.key.has_subject = true;
  g.quantity = quantity;
  g.sum = sum;
  return g;
}

TEST(GoodsTable, QuantitiesOfDifferentPointsAddExactly) {
  struct Row {
    std::vector<FvlnValue> added;
    FvlnValue total;
  } rows[] = {
      {{{1, 15}, {2, 25}}, {2, 175}}, {{{2, 25}, {1, 15}}, {2, 175}},   {{{0, 1}, {3, 5}, {1, 2}}, {3, 1205}},
      {{{1, 3}, {1, 4}}, {1, 7}},     {{{3, 1500}, {0, 2}}, {3, 3500}},
  };
  for (const Row& row : rows) {
    auto table = std::make_unique<GoodsTable>();
    table->restart(nullptr);
    for (const FvlnValue& q : row.added) table->offer(good("Чай", 4, 1, q), 3);
    ASSERT_EQ(table->size(), 1u);
    const GoodsTable::Entry& e = table->entry(0);
    EXPECT_EQ(FvlnValue({e.point[2], e.quantity[2]}), row.total) << row.added.size();
    EXPECT_EQ(e.sum[2], 100u * row.added.size());
  }
}

// The goods report's passes over `items` (each sold once as operation 1): the names printed per
// pass, in print order.
std::vector<std::vector<std::string>> goods_passes(const std::vector<GoodsItem>& items) {
  auto table = std::make_unique<GoodsTable>();
  std::vector<std::vector<std::string>> passes;
  GoodsKey bound;
  bool bounded = false;
  for (int pass = 0; pass < 20; ++pass) {
    table->restart(bounded ? &bound : nullptr);
    for (const GoodsItem& item : items) table->offer(item, 1);
    testing::TapeDevice tape;
    PrintContext print(&tape, 40);
    print.begin();
    table->print(print);
    print.end();
    std::vector<std::string> names;
    for (const std::string& line : tape.lines)
      if (line.rfind("Товар", 0) == 0) names.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    passes.push_back(names);
    if (!table->full()) break;
    bound = table->greatest();
    bounded = true;
  }
  return passes;
}

std::string numbered(int i) {
  return "Товар " + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

TEST(GoodsTable, SixtyGoodsComeOutAsFiftyThenTenEachGroupInOrder) {
  std::vector<GoodsItem> items;
  // Scrambled, each good twice.
  for (int k = 0; k < 120; ++k) items.push_back(good(testing::cp(numbered((k * 37) % 60))));
  const auto passes = goods_passes(items);
  ASSERT_EQ(passes.size(), 2u);
  ASSERT_EQ(passes[0].size(), 50u);
  ASSERT_EQ(passes[1].size(), 10u);
  std::vector<std::string> all = passes[0];
  all.insert(all.end(), passes[1].begin(), passes[1].end());
  for (int i = 0; i < 60; ++i) EXPECT_EQ(all[i], numbered(i));
}

TEST(GoodsTable, LongNamesFillTheTableBeforeFiftyGoods) {
  // 100-byte names: the table is full at 16 of them (1,616 bytes with their terminators).
  auto long_name = [](int i) {
    std::string name = testing::cp(numbered(i));
    name.erase(name.find(' '), 1);  // one word: the tape cuts it at the width
    name.resize(100, 'x');
    return name;
  };
  std::vector<GoodsItem> items;
  for (int k = 0; k < 40; ++k) items.push_back(good(long_name((k * 7) % 40)));
  const auto passes = goods_passes(items);
  ASSERT_EQ(passes.size(), 3u);
  std::vector<std::string> all;
  for (const auto& p : passes) {
    EXPECT_LE(p.size(), 16u);
    all.insert(all.end(), p.begin(), p.end());
  }
  ASSERT_EQ(all.size(), 40u);
  // The first tape line of each name.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(all[i], utf8_from_cp1251(long_name(i).substr(0, 40)));
}

TEST(GoodsTable, OneGoodUnderTwoMethodsIsTwoEntries) {
  auto table = std::make_unique<GoodsTable>();
  table->restart(nullptr);
  table->offer(good("Хлеб", 4), 1);
  table->offer(good("Хлеб", 1), 1);
  table->offer(good("Хлеб", 4), 2);
  table->offer(good("", 4), 1);  // no name: no entry
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ(table->entry(0).key.method, 4);
  EXPECT_EQ(table->entry(0).sum[0] + table->entry(0).sum[1], 200u);
  EXPECT_EQ(table->entry(1).key.method, 1);
}

}  // namespace
}  // namespace fnstand

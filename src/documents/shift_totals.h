// What the non-fiscal shift reports add up from the receipts they read back: the totals per
// taxation system and operation, the cashier table and the goods table. Every table has a fixed
// size: when the keys of a range do not fit, the report walks the same documents again for the
// next keys above the bound the last pass ended on, so memory stays the same however long the
// archive is. Nothing here talks to the drive; the receipts come through a TlvReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "documents/print_context.h"
#include "tlv/tlv.h"

namespace fnstand {

inline constexpr unsigned kTaxationSystems = 6;   // bits 0-5 of 1055
inline constexpr unsigned kReportOperations = 4;  // 1054: 1 приход .. 4 возврат расхода

// 1054 of a receipt; 0 and anything above 4 belong to no total.
inline bool report_operation(unsigned operation) {
  return operation >= 1 && operation <= kReportOperations;
}
// The operation of a correction receipt the short report counts: 1 and 3 only.
inline bool correction_operation(unsigned operation) {
  return operation == 1 || operation == 3;
}

// One operation's block of a totals record.
struct OperationTotals {
  std::uint32_t receipts = 0;
  std::uint64_t cash = 0;          // 1031
  std::uint64_t electronic = 0;    // 1081
  std::uint64_t prepayment = 0;    // 1215, the offset of advances
  std::uint64_t credit = 0;        // 1216
  std::uint64_t other = 0;         // 1217
  std::uint64_t vat[6] = {};       // 1105, 1104, 1103, 1107, 1102, 1106
  std::uint64_t advances = 0;      // 1043 of items of method 1-3
  std::uint64_t credits_paid = 0;  // 1043 of items of method 7
};

struct TotalsRecord {
  bool used[kTaxationSystems] = {};
  OperationTotals block[kTaxationSystems][kReportOperations];
  bool any() const;
};

// A receipt decoded for the totals (and for its cashier).
struct ReceiptTotals {
  static constexpr std::size_t kCashierMax = 64;
  std::uint8_t operation = 0;          // 1054
  std::uint8_t taxation = 0;           // 1055
  char cashier[kCashierMax + 1] = {};  // 1021
  std::uint64_t total = 0;             // 1020
  std::uint64_t cash = 0;
  std::uint64_t electronic = 0;
  std::uint64_t prepayment = 0;
  std::uint64_t credit = 0;
  std::uint64_t other = 0;
  std::uint64_t vat_tag[6] = {};  // 1102 .. 1107 in tag order
  std::uint64_t advances = 0;
  std::uint64_t credits_paid = 0;
  // The item being decoded; its hook moves the sum into advances or credits_paid.
  std::uint8_t item_method = 0;
  std::uint64_t item_sum = 0;

  // Whether the receipt belongs to a totals record: 1054 is 1-4 and 1055 names a system 0-5.
  bool countable() const;
};

// Reads the whole receipt from the reader's current element on; `out` is zeroed first.
ResultCode decode_receipt_totals(TlvReader& reader, ReceiptTotals& out);

// Adds a countable receipt into the block of its lowest taxation bit; false (nothing added) for
// one that is not countable.
bool accumulate(TotalsRecord& record, const ReceiptTotals& receipt);

// Each used taxation system with the blocks of its operations that counted a receipt.
void print_totals(PrintContext& ctx, const TotalsRecord& record);

// The two smallest cashier names above a bound, with their totals. A receipt of a name in the
// table adds to it; a new name takes a free slot or, when smaller than the greater of the two,
// that slot with an empty record. The greater one is found again after every change, so a
// later name is compared with the right one and none is skipped or printed twice.
class CashierTable {
 public:
  static constexpr std::size_t kSlots = 2;
  struct Entry {
    char name[ReceiptTotals::kCashierMax + 1] = {};
    TotalsRecord totals;
  };

  // Empties the table; only names above `bound` are taken from now on (empty: every name
  // but the empty one).
  void restart(std::string_view bound);
  // A countable receipt; false when its cashier is not taken in this pass.
  bool offer(const ReceiptTotals& receipt);

  std::size_t size() const { return count_; }
  const Entry& entry(std::size_t slot) const { return entries_[slot]; }
  // The greater name of a full table: the bound of the next pass.
  std::string_view greatest() const;

 private:
  void find_greatest();
  Entry entries_[kSlots];
  char bound_[ReceiptTotals::kCashierMax + 1] = {};
  std::size_t count_ = 0;
  std::size_t greatest_ = 0;
};

// The key of a good: its name as unsigned bytes over at most 128 characters, then the payment
// method (1214) and the subject (1212), numerically.
struct GoodsKey {
  static constexpr std::size_t kNameMax = 128;
  char name[kNameMax + 1] = {};
  std::uint8_t method = 0;
  std::uint8_t subject = 0;
  bool has_method = false;
  bool has_subject = false;
};
int compare(const GoodsKey& a, const GoodsKey& b);

// One item of a receipt (1059) as the goods table takes it.
struct GoodsItem {
  GoodsKey key;
  FvlnValue quantity;     // 1023
  std::uint64_t sum = 0;  // 1043
};

// At most 50 goods, and at most about 1,600 bytes of names, above a bound. Quantities of one
// good and operation are kept at the finest decimal point met, so 1.5 and 0.25 add up to 1.75
// whatever order they come in.
class GoodsTable {
 public:
  static constexpr std::size_t kSlots = 50;
  static constexpr std::size_t kNamesLimit = 1600;
  struct Entry {
    GoodsKey key;
    std::uint8_t point[kReportOperations] = {};
    std::uint64_t quantity[kReportOperations] = {};
    std::uint64_t sum[kReportOperations] = {};
  };

  // Empties the table; with a bound, only keys above it are taken.
  void restart(const GoodsKey* bound);
  // An item of a receipt of operation 1-4.
  void offer(const GoodsItem& item, unsigned operation);

  bool full() const { return full_; }
  std::size_t size() const { return count_; }
  const Entry& entry(std::size_t slot) const { return entries_[slot]; }
  const GoodsKey& greatest() const { return entries_[greatest_].key; }

  // The entries sorted by key, each with its operations that have a quantity or a sum; true
  // when anything was printed.
  bool print(PrintContext& ctx);

 private:
  void find_greatest();
  Entry entries_[kSlots];
  GoodsKey bound_;
  bool bounded_ = false;
  bool full_ = false;
  std::size_t count_ = 0;
  std::size_t names_ = 0;
  std::size_t greatest_ = 0;
};

// Feeds every item of the receipt (from the reader's current element on) to the table.
ResultCode decode_goods_items(TlvReader& reader, GoodsTable& table, unsigned operation);

}  // namespace fnstand

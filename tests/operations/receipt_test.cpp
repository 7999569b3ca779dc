// Receipts and correction receipts through the operation driver on the in-process virtual
// drive: what each format's item carries, the closing TLV and its VAT sums, the stream limit,
// cancelling at every stage, and the writer's state across failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "commands/documents.h"
#include "commands/queries.h"
#include "marking/marking_code.h"
#include "marking/marking_codes.h"
#include "marking/marking_steps.h"
#include "operations/driver_bench.h"
#include "operations/receipt.h"
#include "operations/receipt_numbers.h"
#include "operations/shifts.h"
#include "support/tlv_elements.h"
#include "tlv/tlv.h"

namespace fnstand {
namespace {

using testing::DriverBench;
using testing::today_at;
using testing::tlv::Elements;
using testing::tlv::elements;
using testing::tlv::number;
using testing::tlv::one;
using testing::tlv::text;
using testing::tlv::Value;

// The format a bench's virtual drive is registered in. It is fixed in the constructor of
// ReceiptBench, so a test that compares formats builds a new bench for each one.
enum class Format { Ffd105, Ffd11, Ffd12 };

// The format's code in tag 1209 (and registration_tlv's 1189).
std::uint8_t ffdOf(Format f) {
  // Ffd12 is the fall-through case: an enumerator added later would also get 4 until it has its
  // own branch here.
  return f == Format::Ffd105 ? 2 : f == Format::Ffd11 ? 3 : 4;
}

// A drive that is already registered and has an open shift, so a test can start with a receipt at
// once. item() and cash() build arguments that agree with each other, receipt() runs a whole open,
// add and close, and last() and items_of() decode what the drive stored. Tests of a failure call
// the BTD_ functions themselves and use only the builders.
struct ReceiptBench : DriverBench {
  explicit ReceiptBench(Format format = Format::Ffd12, bool checkDocuments = true,
                        std::uint8_t extraMode = 0) {
    // The steps build on one another: the registration needs an open drive, the shift needs a
    // registration, and a receipt needs the shift.
    open();
    RegistrationEnd end = testing::registration_end(today_at(9, 0));
    // Zero in the ordinary tests; the marked-goods test passes 0x10 so that the drive is
    // registered with that mode.
    end.extra_mode = extraMode;
    DocumentSign sign;
    EXPECT_EQ(testing::register_in_format(docs, ffdOf(format), end, sign), rc::Ok) << log();
    open_shift();
    DriverConfig c;
    c.checkDocuments = checkDocuments;
    EXPECT_EQ(BTD_Init(driver, c), rc::Ok) << log();
    // Drops the log of the setup, so that a search in log() finds only what the test itself
    // caused.
    clear_output();
  }

  // Every document a minute after the one before, from 10:00 on.
  DriveDateTime next() { return testing::add_minutes(today_at(10, 0), minutes++); }

  // Price is in kopecks and quantity in thousandths. Cost and VAT are worked out here as the
  // caller of the driver must do it: item(12000, 1000, 4) costs 12000 and contains 2000 of VAT. A
  // test that changes the cost afterwards must also see to the VAT, which is not worked out again;
  // with index 0 it is 0 either way.
  ReceiptItem item(std::uint64_t price, std::uint64_t thousandths = 1000, std::uint8_t vat = 0) {
    ReceiptItem it;
    it.name = "Товар"_cp;
    it.price = price;
    it.quantity = quantity_to_fvln(thousandths);
    it.cost = item_cost(thousandths, price);
    it.vat_index = vat;
    it.vat = vat_of_sum(it.cost, vat);
    it.vat_in_item = true;
    return it;
  }

  // Closing parameters paid wholly in cash. Total and cash are equal because the closing refuses
  // payments that do not add up to the total. A test with other payments overwrites them and keeps
  // their sum. Each call uses up one minute of the bench's clock.
  ReceiptCloseParams cash(std::uint64_t total, std::uint8_t operation = 1) {
    ReceiptCloseParams p;
    p.operation = operation;
    p.date_time = next();
    p.total = total;
    p.cash = total;
    p.taxation = 1;
    p.cashier = "Кассир"_cp;
    return p;
  }

  // One receipt of `items`, paid as `p` says; the stored document's elements.
  Elements receipt(const std::vector<ReceiptItem>& items, ReceiptCloseParams p) {
    // EXPECT is used although a failure makes the rest pointless: gtest's ASSERT macros return
    // without a value and do not compile in a function that returns Elements. After a failure here
    // last() decodes some earlier document, so the first message is the one to read.
    EXPECT_EQ(BTD_OpenTicket(driver, next()), rc::Ok) << log();
    for (const ReceiptItem& it : items) EXPECT_EQ(BTD_AddTicketItem(driver, it), rc::Ok) << log();
    // The caller built p, and took its time, before the opening above took a later one. A fresh
    // time keeps the closing from being dated before its own opening.
    p.date_time = next();
    ReceiptReport answer;
    EXPECT_EQ(BTD_CloseTicket(driver, p, answer), rc::Ok) << log();
    return last();
  }

  // Decodes the newest stored document, whatever its type. After a closing that failed, this is
  // the document before it.
  Elements last() { return elements(drive->state().documents.back().tlv); }
  // Elements may hold one tag many times, and each 1059 is one item, itself a block of TLV. The
  // tests index the result in the order the items were added, so the order of equal tags must be
  // kept.
  std::vector<Elements> items_of(const Elements& doc) {
    std::vector<Elements> out;
    for (auto [it, end] = doc.equal_range(1059); it != end; ++it) out.push_back(elements(it->second));
    return out;
  }
  // Goes up by one with each next() and is never set back, so dates only rise within a bench. The
  // call receipt(items, cash(n)) takes three: one in cash(), one for the opening and one for the
  // closing.
  int minutes = 0;
  // Asks the virtual drive and not the driver. The driver's own view is driver.receipt.is_open(),
  // and tests of a failure compare the two.
  bool drive_document_open() { return drive->state().open.kind != sim::DocKind::None; }
};

// Runs the operation types 1 to 4, each with another mix of payments, and checks that each payment
// arrives under its own tag.
TEST(ReceiptDriver, EveryOperationTypeWithItsPayments) {
  struct Row {
    std::uint8_t operation;
    std::uint64_t cash, electronic, prepaid, postpaid, counter;
  };
  // Each row must add up to 1555, the cost of the two items, for example 100 + 200 + 300 + 400 +
  // 555 in the last one. The five values there differ, so two swapped tags would show.
  const Row rows[] = {
      {1, 1555, 0, 0, 0, 0},
      {2, 0, 1555, 0, 0, 0},
      {3, 555, 1000, 0, 0, 0},
      {4, 100, 200, 300, 400, 555},
  };
  // One bench serves all rows, so each closing must also leave the driver ready for the next
  // opening.
  ReceiptBench b;
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.operation));
    // cash() sets the total to 1555; the lines below replace only the way it is paid.
    ReceiptCloseParams p = b.cash(1555, row.operation);
    p.cash = row.cash;
    p.electronic = row.electronic;
    p.prepaid = row.prepaid;
    p.postpaid = row.postpaid;
    p.counter = row.counter;
    const Elements doc = b.receipt({b.item(1000), b.item(555)}, p);
    const sim::StoredDocument& stored = b.drive->state().documents.back();
    EXPECT_EQ(stored.type, 3);
    EXPECT_EQ(stored.operation, row.operation);
    EXPECT_EQ(stored.total, 1555u);
    // The five payment tags are looked up in every row, including the ones that are zero: the tag
    // is present then too, and number() reads its empty value as 0.
    EXPECT_EQ(number(one(doc, 1031)), row.cash);
    EXPECT_EQ(number(one(doc, 1081)), row.electronic);
    EXPECT_EQ(number(one(doc, 1215)), row.prepaid);
    EXPECT_EQ(number(one(doc, 1216)), row.postpaid);
    EXPECT_EQ(number(one(doc, 1217)), row.counter);
    // A zero payment is written with length 0.
    if (row.cash == 0) {
      EXPECT_TRUE(one(doc, 1031).empty());
    }
    EXPECT_EQ(one(doc, 1021), text("Кассир"_cpv));
    EXPECT_EQ(one(doc, 1055), Value{1});
    EXPECT_EQ(b.items_of(doc).size(), 2u);
  }
  // At least one signal for each of the four receipts. It is a lower bound, so signals from the
  // setup do not matter.
  EXPECT_GE(b.exchange.signals, 4);
}

TEST(ReceiptDriver, EachVatRateIsSummedUnderItsOwnTag) {
  ReceiptBench b;
  // Rates 0 and 1 sum the costs; the others the VAT the items carry.
  std::vector<ReceiptItem> items;
  // The loop index is the VAT index, so the item at position i of the stored receipt has index i.
  // The two items after the loop repeat indexes 3 and 5, to show that sums are added up and not
  // overwritten.
  for (std::uint8_t i = 0; i < 6; ++i) items.push_back(b.item(12000, 1000, i));
  items.push_back(b.item(11000, 1000, 3));
  items.push_back(b.item(5, 1000, 5));
  // Six items at 12000, one at 11000 and one at 5 kopecks: 83005 in all.
  const Elements doc = b.receipt(items, b.cash(12000 * 6 + 11000 + 5));
  EXPECT_EQ(number(one(doc, 1105)), 12000u);
  EXPECT_EQ(number(one(doc, 1104)), 12000u);
  EXPECT_EQ(number(one(doc, 1103)), vat_of_sum(12000, 2));
  // The 1000 is the VAT contained in the second item of index 3, which costs 11000.
  EXPECT_EQ(number(one(doc, 1107)), vat_of_sum(12000, 3) + 1000);
  EXPECT_EQ(number(one(doc, 1102)), 2000u);
  // The item for 5 kopecks adds 1: a sixth of 5 is 0.83, which is rounded to a whole kopeck in the
  // item before the sums are added.
  EXPECT_EQ(number(one(doc, 1106)), 2000u + 1);
  const std::vector<Elements> its = b.items_of(doc);
  ASSERT_EQ(its.size(), 8u);
  // The position is the VAT index and the value is the code expected in tag 1199, so index 4 is
  // written as 1 and index 0 as 6. The index must not be written out as it stands.
  const std::uint8_t codes[] = {6, 5, 2, 4, 1, 3};
  for (std::uint8_t i = 0; i < 6; ++i) {
    EXPECT_EQ(one(its[i], 1199), Value{codes[i]});
    // Items of index 0 and 1 contain no VAT sum and so have no tag 1200; from index 2 on there is
    // exactly one.
    EXPECT_EQ(its[i].count(1200), i > 1 ? 1u : 0u) << int(i);
  }

  // Only the rates used appear: 0 and 4.
  const Elements two = b.receipt({b.item(100, 1000, 0), b.item(1200, 1000, 4)}, b.cash(1300));
  // All six tags are checked. The receipt before on this bench used every rate, so a sum that was
  // not reset at its closing would turn up here as an extra tag.
  for (std::uint16_t tag : {1102, 1103, 1104, 1105, 1106, 1107})
    EXPECT_EQ(two.count(tag), tag == 1105 || tag == 1102 ? 1u : 0u) << tag;
  EXPECT_EQ(number(one(two, 1105)), 100u);
  // 1200 contains 200, a sixth; the item for 100 goes into 1105 with its whole cost.
  EXPECT_EQ(number(one(two, 1102)), 200u);
}

// Three blocks, each with its own bench, because the format is settled at registration. The first
// also shows which values the driver turns down by itself.
TEST(ReceiptDriver, ItemPartsByFormat) {
  // A fractional item 1/3 on 1.2: quantity 1, unit 0, STLV 1291.
  {
    ReceiptBench b(Format::Ffd12);
    // item() gives a cost of 900 for one whole piece. A third of it costs 300, so the cost is
    // replaced below and the receipt's total counts 300.
    ReceiptItem frac = b.item(900);
    frac.fractional = true;
    frac.numerator = 1;
    frac.denominator = 3;
    frac.cost = 300;
    ReceiptItem excise = b.item(5000);
    excise.calc_object = 2;
    excise.excise = 700;
    ReceiptItem agent = b.item(100);
    agent.agent.kind = 0x10;  // ПОВЕРЕННЫЙ
    agent.agent.supplier_inn = "7707083893";
    agent.agent.supplier_phone = "+79990000000";
    ReceiptItem code = b.item(100);
    // Position 1 is filled and position 0 stays empty. The pair is a tag and its text, and it ends
    // up as tag 1321 inside the block 1163.
    code.product_codes[1] = {1321, "ABC-12"};
    code.calc_object = 30;  // only from format 1.2 on
    const Elements doc = b.receipt({frac, excise, agent, code}, b.cash(300 + 5000 + 100 + 100));
    const std::vector<Elements> its = b.items_of(doc);
    ASSERT_EQ(its.size(), 4u);
    // The first byte is the number of decimals and the rest is the number, so {0, 1} is 1. The
    // share of a third is not in the quantity but in the block 1291.
    EXPECT_EQ(one(its[0], 1023), (Value{0, 1}));
    EXPECT_EQ(one(its[0], 2108), Value{0});
    const Elements f = elements(one(its[0], 1291));
    EXPECT_EQ(one(f, 1293), Value{1});
    EXPECT_EQ(one(f, 1294), Value{3});
    EXPECT_EQ(number(one(its[1], 1229)), 700u);
    EXPECT_EQ(one(its[2], 1222), Value{0x10});
    // The ten digits are filled up with two spaces to the fixed width of twelve.
    EXPECT_EQ(one(its[2], 1226), text("7707083893  "));
    // Only fields of the supplier were filled in besides the kind, so the block 1224 is written
    // and 1223 is left out.
    EXPECT_EQ(its[2].count(1223), 0u);
    EXPECT_EQ(one(elements(one(its[2], 1224)), 1171), text("+79990000000"));
    EXPECT_EQ(one(elements(one(its[3], 1163)), 1321), text("ABC-12"));
    EXPECT_EQ(one(its[3], 1212), Value{30});

    // Refused before the drive sees them: the receipt goes on.
    ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok) << b.log();
    // The numerator must be at least 1 and less than the denominator: 3/3 would be a whole piece
    // and 0/3 nothing.
    for (auto [n, d] : {std::pair{3, 3}, std::pair{0, 3}}) {
      ReceiptItem bad = frac;
      bad.numerator = static_cast<std::uint64_t>(n);
      bad.denominator = static_cast<std::uint64_t>(d);
      EXPECT_EQ(BTD_AddTicketItem(b.driver, bad), rc::BadParameters) << n << "/" << d;
    }
    ReceiptItem bigObject = b.item(100);
    bigObject.calc_object = 34;
    EXPECT_EQ(BTD_AddTicketItem(b.driver, bigObject), rc::BadParameters);
    ReceiptItem tooMuch = b.item(100);
    // One kopeck above the limit. Only the price is changed, so the refusal is due to the price
    // and not to the cost.
    tooMuch.price = kMoneyMax + 1;
    EXPECT_EQ(BTD_AddTicketItem(b.driver, tooMuch), rc::BadParameters);
    // Opening writes no TLV into the drive's document, so it stays empty as long as no item has
    // been sent. This must be checked before the good item below is added.
    EXPECT_TRUE(b.drive->state().open.tlv.empty());
    ASSERT_EQ(BTD_AddTicketItem(b.driver, b.item(100)), rc::Ok);
    ReceiptReport answer;
    EXPECT_EQ(BTD_CloseTicket(b.driver, b.cash(100), answer), rc::Ok) << b.log();
  }
  // 1.1: calc object 30 is refused; a product code goes as 1162.
  {
    ReceiptBench b(Format::Ffd11);
    ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok) << b.log();
    ReceiptItem atnm = b.item(100);
    atnm.calc_object = 30;
    EXPECT_EQ(BTD_AddTicketItem(b.driver, atnm), rc::BadParameters);
    ReceiptItem code = b.item(100);
    // The length says how many of the raw bytes count. Tag 1162 must hold exactly these three, not
    // the whole array.
    code.code_len = 3;
    code.code_bytes[0] = 0x44;
    code.code_bytes[1] = 0x4D;
    code.code_bytes[2] = 0x01;
    ASSERT_EQ(BTD_AddTicketItem(b.driver, code), rc::Ok) << b.log();
    ReceiptReport answer;
    ASSERT_EQ(BTD_CloseTicket(b.driver, b.cash(100), answer), rc::Ok) << b.log();
    const std::vector<Elements> its = b.items_of(b.last());
    ASSERT_EQ(its.size(), 1u);
    EXPECT_EQ(one(its[0], 1162), (Value{0x44, 0x4D, 0x01}));
    // The unit 2108 was present in the item of format 1.2 above; an item of 1.1 must not have it.
    EXPECT_EQ(its[0].count(2108), 0u);
  }
  // 1.05 names its format in the receipt.
  {
    ReceiptBench b(Format::Ffd105);
    const Elements doc = b.receipt({b.item(100)}, b.cash(100));
    EXPECT_EQ(one(doc, 1209), Value{2});
  }
}

// Name and INN of the buyer go inside the block 1256 in format 1.2 and directly into the receipt
// in 1.1. Phone or e-mail goes under 1008 in both. Each branch also checks that the other format's
// form is absent.
TEST(ReceiptDriver, BuyerTagsByFormat) {
  for (Format f : {Format::Ffd11, Format::Ffd12}) {
    ReceiptBench b(f);
    ReceiptCloseParams p = b.cash(100);
    p.has_buyer = true;
    p.buyer.name = "Покупатель"_cp;
    p.buyer.inn = "500100732259";
    p.buyer.phone_email = "a@b.ru";
    const Elements doc = b.receipt({b.item(100)}, p);
    EXPECT_EQ(one(doc, 1008), text("a@b.ru"));
    if (f == Format::Ffd12) {
      EXPECT_EQ(doc.count(1227), 0u);
      const Elements buyer = elements(one(doc, 1256));
      EXPECT_EQ(one(buyer, 1227), text("Покупатель"_cpv));
      EXPECT_EQ(one(buyer, 1228), text("500100732259"));
    } else {
      EXPECT_EQ(doc.count(1256), 0u);
      EXPECT_EQ(one(doc, 1227), text("Покупатель"_cpv));
      EXPECT_EQ(one(doc, 1228), text("500100732259"));
    }
    // Without the check box only the phone or e-mail goes.
    p.has_buyer = false;
    // p is used a second time with its buyer fields still filled, so has_buyer alone decides
    // whether they are written.
    const Elements bare = b.receipt({b.item(100)}, p);
    EXPECT_EQ(one(bare, 1008), text("a@b.ru"));
    EXPECT_EQ(bare.count(1256) + bare.count(1227), 0u);
  }
}

// The same BTD_CloseTicket closes both kinds of receipt. The opening decides whether the
// correction fields are written: after BTD_OpenCorrectTicket they are, after BTD_OpenTicket they
// are ignored.
TEST(ReceiptDriver, CorrectionReceiptsCarryTheirBasis) {
  ReceiptBench b;
  for (std::uint8_t type : {0, 1}) {
    ASSERT_EQ(BTD_OpenCorrectTicket(b.driver, b.next()), rc::Ok) << b.log();
    ASSERT_EQ(BTD_AddTicketItem(b.driver, b.item(7000)), rc::Ok);
    ReceiptCloseParams p = b.cash(7000);
    p.correction.type = type;
    p.correction.basis_date = FnDateTime{2021, 11, 18, 10, 0};
    p.correction.basis_number = "номер 1"_cp;
    ReceiptReport answer;
    ASSERT_EQ(BTD_CloseTicket(b.driver, p, answer), rc::Ok) << b.log();
    // A correction receipt is stored as type 31, an ordinary one as type 3.
    EXPECT_EQ(b.drive->state().documents.back().type, 31);
    const Elements doc = b.last();
    EXPECT_EQ(one(doc, 1173), Value{type});
    const Elements basis = elements(one(doc, 1174));
    // The date is converted as if the clock time were UTC: midnight of that day is 1637193600,
    // plus 36000 seconds for ten hours. A shift by the local time zone would break this.
    EXPECT_EQ(number(one(basis, 1178)), 1637229600u);  // 18.11.2021 10:00
    EXPECT_EQ(one(basis, 1179), text("номер 1"_cpv));
    // The correction block is the first the closing writes, before the user name.
    std::vector<std::uint16_t> order;
    // Elements finds values by tag and does not tell the order of different tags, so the stored
    // bytes are walked once more with the reader.
    TlvReader r;
    const Value& bytes = b.drive->state().documents.back().tlv;
    ASSERT_EQ(r.open_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size())), rc::Ok);
    // After open_memory the reader already stands on the first element, so the tag is taken before
    // next() is called. A while loop would miss the first one.
    do order.push_back(r.tag());
    while (r.next() == rc::Ok);
    r.finish(rc::Ok);
    // Gives the position of a tag, or order.size() when it is missing. With 1173 missing the check
    // below fails, since no position lies beyond that.
    const auto at = [&](std::uint16_t tag) {
      return std::find(order.begin(), order.end(), tag) - order.begin();
    };
    EXPECT_EQ(at(1174), at(1173) + 1);
    EXPECT_EQ(at(1048), at(1174) + 1);
  }
  // An ordinary receipt closed with the correction fields filled carries none of them.
  ReceiptCloseParams p = b.cash(100);
  p.correction.type = 1;
  p.correction.basis_number = "номер 1"_cp;
  const Elements doc = b.receipt({b.item(100)}, p);
  EXPECT_EQ(doc.count(1173) + doc.count(1174), 0u);
}

// Adds items until the driver refuses one, then repeats the receipt with two items fewer. The
// first run finds the limit for the second, so the test does not depend on the exact size of an
// item.
TEST(ReceiptDriver, AReceiptFillsTheStreamToItsLimitAndNoFurther) {
  ReceiptBench b;
  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok) << b.log();
  ReceiptItem it = b.item(100);
  it.name = std::string(120, 'x');
  int accepted = 0;
  ResultCode r = rc::Ok;
  // The cap of 1000 only keeps the loop from running for ever if no limit were applied. In that
  // case r would still be Ok and the checks below would fail.
  while (r == rc::Ok && accepted < 1000) {
    r = BTD_AddTicketItem(b.driver, it);
    if (r == rc::Ok) ++accepted;
  }
  // Each item is 160 bytes or so: some three hundred fit, spread over fifty windows.
  EXPECT_GT(accepted, 250);
  // 51200 bytes at 160 each make 320 items, so 330 leaves a small margin above.
  EXPECT_LT(accepted, 330);
  EXPECT_EQ(r, rc::TlvEnd) << b.log();
  // The item past the limit cancelled the receipt in the drive and here.
  EXPECT_FALSE(b.drive_document_open());
  EXPECT_FALSE(b.driver.receipt.is_open());
  ReceiptReport answer;
  // The receipt is already gone, so there is nothing to close, and no separate cancel is needed.
  EXPECT_EQ(BTD_CloseTicket(b.driver, b.cash(100), answer), rc::DriveSequence);

  // A few items fewer leave room for the closing: everything reaches the drive.
  accepted -= 2;
  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok) << b.log();
  for (int i = 0; i < accepted; ++i) ASSERT_EQ(BTD_AddTicketItem(b.driver, it), rc::Ok) << i;
  // Each item costs 100, so the total must follow the number of items or the closing would be
  // refused.
  ReceiptCloseParams p = b.cash(100u * accepted);
  p.cashier.clear();
  ASSERT_EQ(BTD_CloseTicket(b.driver, p, answer), rc::Ok) << b.log();
  EXPECT_EQ(b.items_of(b.last()).size(), static_cast<std::size_t>(accepted));
  EXPECT_LE(b.drive->state().documents.back().tlv.size(), 51200u + 200);
}

// One bench goes through all stages, so each one also checks that the cancel before it left the
// drive and the driver usable.
TEST(ReceiptDriver, CancelAtEveryStage) {
  ReceiptBench b;
  // Nothing open: 06h alone, which the drive without a document refuses quietly or accepts.
  BTD_TermenateTicket(b.driver);
  EXPECT_FALSE(b.drive_document_open());

  // Just opened.
  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok);
  // The drive has a document from the opening on, even before the first item, so the cancel has to
  // reach it already at this stage.
  EXPECT_TRUE(b.drive_document_open());
  EXPECT_EQ(BTD_TermenateTicket(b.driver), rc::Ok) << b.log();
  EXPECT_FALSE(b.drive_document_open());
  EXPECT_EQ(BTD_AddTicketItem(b.driver, b.item(100)), rc::DriveSequence);

  // With items spread over several windows.
  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(BTD_AddTicketItem(b.driver, b.item(100)), rc::Ok);
  EXPECT_EQ(BTD_TermenateTicket(b.driver), rc::Ok) << b.log();
  EXPECT_FALSE(b.drive_document_open());

  // After a 16h the drive refused (a total above the items): the receipt stays open in both,
  // no item goes into the finished writer, and the cancel still reaches the drive.
  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok);
  ASSERT_EQ(BTD_AddTicketItem(b.driver, b.item(100)), rc::Ok);
  ReceiptReport answer;
  // Cash and total are both 200, so they pass the driver's own check of the payments; it is the
  // drive that compares the total with the item for 100.
  EXPECT_EQ(BTD_CloseTicket(b.driver, b.cash(200), answer), rc::DriveError) << b.log();
  EXPECT_TRUE(b.drive_document_open());
  EXPECT_TRUE(b.driver.receipt.is_open());
  EXPECT_EQ(BTD_AddTicketItem(b.driver, b.item(100)), rc::DriveSequence);
  // The right total does not rescue a receipt whose closing was refused. Cancelling is the way
  // out.
  EXPECT_EQ(BTD_CloseTicket(b.driver, b.cash(100), answer), rc::DriveError);
  EXPECT_EQ(BTD_TermenateTicket(b.driver), rc::Ok) << b.log();
  EXPECT_FALSE(b.drive_document_open());
  EXPECT_FALSE(b.driver.receipt.is_open());

  // The next receipt starts clean.
  const Elements doc = b.receipt({b.item(300, 1000, 4)}, b.cash(300));
  // 300 at index 4 contains 50, a sixth.
  EXPECT_EQ(number(one(doc, 1102)), 50u);
}

TEST(ReceiptDriver, OpeningOverAnOpenReceiptSendsNothing) {
  ReceiptBench b;
  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok);
  ASSERT_EQ(BTD_AddTicketItem(b.driver, b.item(100)), rc::Ok);
  // Only the length is used: what the log holds beyond it was written by the two refused openings.
  const std::string before = b.log();
  EXPECT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::DriveSequence);
  EXPECT_EQ(BTD_OpenCorrectTicket(b.driver, b.next()), rc::DriveSequence);
  const std::string after = b.log().substr(before.size());
  // Commands to the drive are logged with "Fisk Cmd", so none may appear in the new part.
  EXPECT_EQ(after.find("Fisk Cmd"), std::string::npos) << after;
  // The first receipt is whole: its item is still there at closing.
  ReceiptReport answer;
  ASSERT_EQ(BTD_CloseTicket(b.driver, b.cash(100), answer), rc::Ok) << b.log();
  EXPECT_EQ(b.items_of(b.last()).size(), 1u);
}

// Spoils one closing value at a time on the same open receipt. A refusal must leave the receipt
// open and unchanged, which the good closing at the end proves.
TEST(ReceiptDriver, ClosingChecksBeforeTheDrive) {
  ReceiptBench b;
  ReceiptReport answer;
  EXPECT_EQ(BTD_CloseTicket(b.driver, b.cash(100), answer), rc::DriveSequence);
  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok);
  ASSERT_EQ(BTD_AddTicketItem(b.driver, b.item(100)), rc::Ok);
  ReceiptCloseParams p = b.cash(100);
  p.operation = 0;
  EXPECT_EQ(BTD_CloseTicket(b.driver, p, answer), rc::BadParameters);
  p = b.cash(100);
  // The payments now make 99 against a total of 100.
  p.cash = 99;
  EXPECT_EQ(BTD_CloseTicket(b.driver, p, answer), rc::BadParameters);
  // Cash and total are both one above the limit, so they still agree and only the size is wrong.
  p = b.cash(kReceiptTotalMax + 1);
  EXPECT_EQ(BTD_CloseTicket(b.driver, p, answer), rc::BadParameters);
  // An earlier date than the receipt's last document.
  p = b.cash(100);
  p.date_time = today_at(8, 0);
  EXPECT_EQ(BTD_CloseTicket(b.driver, p, answer), rc::BadDateTime);
  // None of them touched the drive's receipt.
  EXPECT_EQ(BTD_CloseTicket(b.driver, b.cash(100), answer), rc::Ok) << b.log();
  // Closing must leave the link with its default timeout, whatever it used in between.
  EXPECT_EQ(b.link.timeout(), DriveLink::kDefaultTimeoutMs);
}

TEST(ReceiptDriver, AShiftOlderThanADayRefusesTheReceipt) {
  // With checkDocuments off, the age of the shift is still checked. The opening is dated 24 hours
  // and one minute after 09:05.
  ReceiptBench b(Format::Ffd12, false);
  EXPECT_EQ(BTD_OpenTicket(b.driver, testing::add_minutes(today_at(9, 5), 24 * 60 + 1)), rc::ShiftOver24h)
      << b.log();
  EXPECT_FALSE(b.driver.receipt.is_open());
}

// The marking code is verified and accepted in the drive before the receipt is opened, and its
// result then goes into the item. A plain item comes first, so that there is unsent data when the
// marked one arrives.
TEST(ReceiptDriver, AMarkedItemOnFormat12GoesThroughTheMarkedGoodsBlocks) {
  using namespace marking_test;
  ReceiptBench b(Format::Ffd12, true, 0x10);
  const std::string code =
      "01" + withCheckDigit("0460043993125") + "21" + "5'Nx7ld&Ai<*Y" + GS + "91EE10" + GS + "92" + tail88();
  MarkingCodeInfo info;
  // Fills info from the code's text. The type, the kind tag and the product identifier used below
  // all come from here.
  classifyMarkingCode(code, info);
  MarkingBox box;
  ASSERT_EQ(verifyInDrive(b.link, code, info, info.codeType, box), rc::Ok) << b.log();
  std::uint8_t accepted = 0;
  ASSERT_EQ(acceptCode(b.link, accepted), rc::Ok) << b.log();
  // The log searches below must not find lines written while the code was being verified.
  b.clear_output();

  ASSERT_EQ(BTD_OpenTicket(b.driver, b.next()), rc::Ok) << b.log();
  ASSERT_EQ(BTD_AddTicketItem(b.driver, b.item(500)), rc::Ok) << b.log();
  ReceiptItem marked = b.item(1000, 1000, 4);
  marked.has_mark = true;
  marked.mark_code = code;
  marked.mark_type = info.codeType;
  marked.product_id = info.ktText;
  marked.planned_status = 1;
  // The result the drive gave on acceptance is passed on unchanged; the end of the test pins it to
  // 0x02.
  marked.check_result = accepted;
  marked.product_codes[0] = {info.kindTag, info.ktText};
  ASSERT_EQ(BTD_AddTicketItem(b.driver, marked), rc::Ok) << b.log();
  ReceiptReport answer;
  ASSERT_EQ(BTD_CloseTicket(b.driver, b.cash(1500), answer), rc::Ok) << b.log();

  const std::string log = b.log();
  const std::size_t p1 = log.find("TLV параметр 1"_cp);
  const std::size_t p2 = log.find("TLV параметр 2"_cp);
  const std::size_t p3 = log.find("TLV параметр 3"_cp);
  ASSERT_NE(p1, std::string::npos) << log;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  // The plain item's window went to the drive before the marked item's blocks.
  EXPECT_LT(log.find("Send Doc"), p1);
  const Elements doc = b.last();
  // The drive's own check only: not a fully positive result.
  EXPECT_EQ(accepted, 0x02);
  EXPECT_EQ(one(doc, 2107), Value{1});
  // Only the marked item has index 4, so the sum is its VAT alone; the plain item of index 0 does
  // not count here.
  EXPECT_EQ(number(one(doc, 1102)), vat_of_sum(1000, 4));
}

}  // namespace
}  // namespace fnstand

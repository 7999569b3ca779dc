// Receipts formed by the register's sequences on the in-process virtual drive: what the drive
// checks at 16h (items against the total, payments, VAT sums), the 51,200-byte ceiling, and the
// counters (36h-39h and the shift-closing report) against the receipts formed, forwarded to the
// OFD test server's handler at the end.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/archive_commands.h"
#include "commands/counters.h"
#include "commands/drive_support.h"
#include "commands/exchange_commands.h"
#include "commands/marking_commands.h"
#include "commands/queries.h"
#include "commands/sequences.h"
#include "sim/inprocess/sim_link.h"
#include "sim/servers/servers.h"
#include "sim/virtual_drive.h"
#include "support/fake_clock.h"

namespace fnstand {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::today_at;
namespace servers = sim::servers;

// Item VAT codes (1199) and the receipt tags their sums go under.
enum Rate : std::uint8_t { Vat20 = 1, Vat10 = 2, Vat20_120 = 3, Vat10_110 = 4, Vat0 = 5, NoVat = 6 };
constexpr std::uint16_t kRateTag[7] = {0, 1102, 1103, 1106, 1107, 1104, 1105};
constexpr std::uint64_t kRatePercent[7] = {0, 20, 10, 20, 10, 0, 0};
// The counters' VAT positions (drive order 20 %, 10 %, 0 %, without, 20/120, 10/110) per code.
constexpr int kCounterVat[7] = {0, 0, 1, 4, 5, 2, 3};

// VAT contained in a sum, half to even (the register's vat_of_sum).
std::uint64_t vat_of(std::uint64_t sum, std::uint8_t rate) {
  const std::uint64_t r = kRatePercent[rate];
  if (r == 0) return 0;
  const std::uint64_t q = sum * r / (100 + r), rest = sum * r % (100 + r);
  return rest * 2 > 100 + r || (rest * 2 == 100 + r && q % 2) ? q + 1 : q;
}

struct Item {
  std::uint8_t rate = NoVat;  // 0: no 1199 at all
  std::uint64_t cost = 0;
  std::optional<std::uint64_t> vat{};  // 1200
  bool verdict = false;                // claims the drive's 2106
};

using VatTags = std::map<std::uint16_t, std::uint64_t>;

// The closing data of a receipt; the VAT tags are the register's (sum per rate) unless given.
struct Closing {
  std::uint64_t cash = 0, card = 0, prepaid = 0;
  std::uint64_t total = 0;
  std::uint8_t operation = 1;
  std::uint8_t missing_payment = 0;  // presence-mask bit of a payment tag left out
  std::optional<VatTags> vat_tags{};
  bool correction = false;
};

ResultCode write_item(TlvWriter& w, const Item& it, int index) {
  TlvWriter item;
  ResultCode r = w.begin_stlv(1059, 512, item);
  if (r == rc::Ok) r = item.put_ascii(1030, "Item " + std::to_string(index), 128);
  if (r == rc::Ok) r = item.put_money(1079, it.cost);
  if (r == rc::Ok) r = item.put_fvln(1023, FvlnValue{0, 1});
  if (r == rc::Ok) r = item.put_byte(1212, 1);
  if (r == rc::Ok) r = item.put_byte(1214, 4);
  if (r == rc::Ok) r = item.put_money(1043, it.cost);
  if (r == rc::Ok && it.rate) r = item.put_byte(1199, it.rate);
  if (r == rc::Ok && it.vat) r = item.put_money(1200, *it.vat);
  if (r == rc::Ok && it.verdict) r = item.put_byte(2106, 0x0F);
  if (r == rc::Ok) r = w.end_stlv(item);
  return r;
}

// The receipt tags as the register accumulates them: the cost at 0 % and without VAT, else the
// item's VAT (its 1200 when it has one).
std::map<std::uint16_t, std::uint64_t> register_vat(const std::vector<Item>& items) {
  std::map<std::uint16_t, std::uint64_t> tags;
  for (const Item& it : items) {
    if (!it.rate) continue;
    tags[kRateTag[it.rate]] +=
        kRatePercent[it.rate] == 0 ? it.cost : it.vat.value_or(vat_of(it.cost, it.rate));
  }
  return tags;
}

ResultCode write_closing(TlvWriter& w, const Closing& c, const std::vector<Item>& items) {
  ResultCode r = rc::Ok;
  if (c.correction) {
    r = w.put_byte(1173, 0);
    TlvWriter basis;
    if (r == rc::Ok) r = w.begin_stlv(1174, 64, basis);
    if (r == rc::Ok) r = basis.put_ascii(1179, "N 1", 32);
    if (r == rc::Ok) r = w.end_stlv(basis);
  }
  if (r == rc::Ok) r = w.put_ascii(1021, "Ivanov", 64);
  const std::pair<std::uint16_t, std::uint64_t> pays[5] = {
      {1031, c.cash}, {1081, c.card}, {1215, c.prepaid}, {1216, 0}, {1217, 0}};
  for (int i = 0; i < 5 && r == rc::Ok; ++i)
    if (!(c.missing_payment & (1 << i))) r = w.put_money(pays[i].first, pays[i].second);
  for (const auto& [tag, sum] : c.vat_tags.value_or(register_vat(items)))
    if (r == rc::Ok) r = w.put_money(tag, sum);
  if (r == rc::Ok) r = w.put_byte(1055, 1);
  return r;
}

// The bytes a content writes, through a writer on memory.
Bytes encoded(const TlvContent& content) {
  Bytes out(4096);
  TlvBuffer buffer{out.data(), static_cast<std::uint32_t>(out.size()), 0};
  TlvWriter w;
  EXPECT_EQ(w.open(memory_sink_io(buffer)), rc::Ok);
  EXPECT_EQ(w.finish(content(w)), rc::Ok);
  out.resize(buffer.size);
  return out;
}

struct Drive {
  explicit Drive(std::uint8_t extra_mode = 0) {
    sim::DriveIdentity id;
    drive = std::make_unique<sim::VirtualDrive>(sim::VirtualDrive::factory_state(id, wall()), wall);
    link.setLink(std::make_unique<sim::SimLink>(*drive, clock));
    EXPECT_EQ(link.open(), rc::Ok);
    DocumentSign sign;
    RegistrationEnd end = testing::registration_end(today_at(9, 0));
    end.extra_mode = extra_mode;
    EXPECT_EQ(RegisterFiscalA2(
                  ctx, 0, 4, end, [](TlvWriter& w) { return testing::registration_tlv(w, 4); }, sign),
              rc::Ok);
    ShiftReport shift;
    EXPECT_EQ(OpenShift(ctx, today_at(9, 5), testing::shift_open_tlv, shift), rc::Ok);
  }

  // Opens, adds the items and closes; the first failure is returned.
  // Receipts of one test follow each other a minute apart from 10:00.
  ResultCode receipt(const std::vector<Item>& items, const Closing& c, ReceiptReport& report) {
    const DriveDateTime at = today_at(10, minute++);
    ResultCode r = OpenReceipt(ctx, open, at, 4, c.correction);
    for (std::size_t i = 0; i < items.size() && r == rc::Ok; ++i)
      r = AddReceiptData(open, [&](TlvWriter& w) { return write_item(w, items[i], static_cast<int>(i)); });
    if (r == rc::Ok)
      r = CloseReceipt(
          ctx, open, [&](TlvWriter& w) { return write_closing(w, c, items); }, at, c.operation, c.total,
          report);
    return r;
  }
  // The drive's answer to the command that failed last.
  FnStatusRecord status() const { return link.lastStatus().get(StatusSlot::LastFailure); }

  sim::WallClock wall = sim::local_wall_clock();
  std::unique_ptr<sim::VirtualDrive> drive;
  StringOut log;
  fnstand::testing::FakeClock clock;
  DriveLink link{log, clock};
  DocumentContext ctx{link, log, {}};
  ReceiptDocument open;
  std::uint8_t minute = 0;
};

struct Row {
  const char* name;
  std::vector<Item> items;
  Closing closing;
  std::uint8_t status;  // 0: formed
  std::uint32_t error_data = 0;
};

TEST(ReceiptOnDrive, ChecksAtTheClosing) {
  const Row rows[] = {
      {"three rates paid in cash and by card",
       {{Vat20, 12000}, {Vat10, 5500}, {NoVat, 3000}},
       {.cash = 10500, .card = 10000, .total = 20500},
       0},
      {"every rate once, the items' own VAT sums",
       {{Vat20, 12000, 2000},
        {Vat10, 1100, 100},
        {Vat20_120, 600, 100},
        {Vat10_110, 1100, 100},
        {Vat0, 700},
        {NoVat, 5}},
       {.cash = 15505, .total = 15505},
       0},
      // 3 × 3.33 at 20 %: 0.56 each, 1.66 on the sum; a register may write either.
      {"VAT on the sum rather than per item",
       {{Vat20, 333}, {Vat20, 333}, {Vat20, 333}},
       {.cash = 999, .total = 999, .vat_tags = VatTags{{1102, 166}}},
       0},
      {"total rounded down within the rubles",
       {{NoVat, 1055}, {Vat20, 1000}},
       {.cash = 2000, .total = 2000},
       0},
      {"prepayment covering part", {{Vat10, 2200}}, {.cash = 200, .prepaid = 2000, .total = 2200}, 0},
      {"correction receipt of two rates",
       {{Vat20, 600}, {Vat0, 400}},
       {.cash = 1000, .total = 1000, .operation = 3, .correction = true},
       0},

      {"total above the items", {{NoVat, 1000}}, {.cash = 1001, .total = 1001}, 0x09},
      {"total a rouble below the items", {{NoVat, 1100}}, {.cash = 1000, .total = 1000}, 0x09},
      {"payments short of the total", {{NoVat, 1000}}, {.cash = 900, .total = 1000}, 0x09},
      {"card payment tag left out",
       {{NoVat, 1000}},
       {.cash = 1000, .total = 1000, .missing_payment = 0x02},
       0x0D,
       0x1D},
      {"prepayment and cash tags left out",
       {{NoVat, 1000}},
       {.cash = 1000, .total = 1000, .missing_payment = 0x05},
       0x0D,
       0x1A},
      {"20 % sum two kopecks over",
       {{Vat20, 12000}},
       {.cash = 12000, .total = 12000, .vat_tags = VatTags{{1102, 2002}}},
       0x09},
      {"20 % item booked under 10 %",
       {{Vat20, 12000}},
       {.cash = 12000, .total = 12000, .vat_tags = VatTags{{1103, 2000}}},
       0x3C},
      {"a rate no item has",
       {{NoVat, 1000}},
       {.cash = 1000, .total = 1000, .vat_tags = VatTags{{1105, 1000}, {1104, 0}}},
       0x09},
      {"sum without VAT other than the cost",
       {{NoVat, 1000}},
       {.cash = 1000, .total = 1000, .vat_tags = VatTags{{1105, 900}}},
       0x09},
      {"item VAT that is not in its cost", {{Vat20, 12000, 1000}}, {.cash = 12000, .total = 12000}, 0x09},
      {"item without its VAT code", {{0, 1000}}, {.cash = 1000, .total = 1000, .vat_tags = VatTags{}}, 0x3C},
      {"correction receipt with a wrong VAT sum",
       {{Vat10, 1100}},
       {.cash = 1100, .total = 1100, .vat_tags = VatTags{{1103, 110}}, .correction = true},
       0x09},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Drive d;
    ReceiptReport report;
    const ResultCode r = d.receipt(row.items, row.closing, report);
    const FnStatusRecord refusal = d.status();
    DocumentCounts counts;
    ASSERT_EQ(GetReqNumCnt(d.link, kCounterSetShift, counts), rc::Ok);
    FnStatus st;
    ASSERT_EQ(ReqStatus(d.link, st), rc::Ok);
    if (row.status == 0) {
      ASSERT_EQ(r, rc::Ok) << d.log.text();
      EXPECT_EQ(report.fd, 3u);
      EXPECT_EQ(st.document, 0);
      EXPECT_EQ(counts.receipts + counts.corrections, 1u);
      continue;
    }
    // The drive refused the closing: nothing counted, the receipt still open until cancelled.
    EXPECT_EQ(r, rc::DriveError);
    EXPECT_EQ(refusal.status, row.status);
    EXPECT_EQ(refusal.errorData, row.error_data);
    EXPECT_EQ(counts.receipts + counts.corrections, 0u);
    EXPECT_NE(st.document, 0);
    EXPECT_EQ(CancelReceipt(d.ctx, d.open), rc::Ok);
    ASSERT_EQ(ReqStatus(d.link, st), rc::Ok);
    EXPECT_EQ(st.document, 0);
    EXPECT_EQ(st.last_fd, 2u);
  }
}

TEST(ReceiptOnDrive, OnlyTheDriveGivesAnItemItsMarkingVerdict) {
  Drive d(0x10);  // marked goods registered
  ReceiptReport report;
  // A plain item claiming a checked code is refused at its block; the writer cancels the receipt.
  EXPECT_EQ(d.receipt({{NoVat, 1000, {}, true}}, {.cash = 1000, .total = 1000}, report), rc::DriveError);
  EXPECT_EQ(d.status().status, 0x0B);
  EXPECT_EQ(d.status().errorData, 2106u);
  FnStatus st;
  ASSERT_EQ(ReqStatus(d.link, st), rc::Ok);
  EXPECT_EQ(st.document, 0);
  // And a marked item with a code the drive never accepted does not get in either.
  ReceiptDocument receipt;
  ASSERT_EQ(OpenReceipt(d.ctx, receipt, today_at(10, 0), 4, false), rc::Ok);
  EXPECT_EQ(SendMarkedBlock(d.ctx, 1,
                            [](TlvWriter& w) {
                              TlvWriter code;
                              ResultCode r = w.begin_stlv(2007, 512, code);
                              if (r == rc::Ok) r = code.put_ascii(2000, "0104600439931256215Zb<tXF", 256);
                              if (r == rc::Ok) r = w.end_stlv(code);
                              return r;
                            }),
            rc::DriveError);
  EXPECT_EQ(d.status().status, 0x3E);  // a code the drive never checked
  EXPECT_EQ(CancelReceipt(d.ctx, receipt), rc::Ok);
}

// A receipt whose data is exactly the 51,200 bytes a receipt may hold, items streamed in
// 1024-byte windows: the drive takes it, counts it and its archive holds every item.
TEST(ReceiptOnDrive, ReceiptOfExactlyTheLargestSize) {
  Drive d;
  std::vector<Item> items;
  std::uint64_t total = 0;
  std::size_t items_size = 0;
  auto closing = [](std::uint64_t t) {
    Closing c;
    c.cash = c.total = t;
    return c;
  };
  auto closing_size = [&](const std::vector<Item>& its, std::uint64_t t) {
    return encoded([&](TlvWriter& w) { return write_closing(w, closing(t), its); }).size();
  };
  // Items of 10.00 while the next one and the closing still fit.
  while (true) {
    const Item next{NoVat, 1000};
    const std::size_t n =
        encoded([&](TlvWriter& w) { return write_item(w, next, static_cast<int>(items.size())); }).size();
    items.push_back(next);
    if (items_size + n + closing_size(items, total + 1000) > kReceiptLimit) {
      items.pop_back();
      break;
    }
    items_size += n;
    total += 1000;
  }
  auto item_size = [&](std::size_t i) {
    return encoded([&](TlvWriter& w) { return write_item(w, items[i], static_cast<int>(i)); }).size();
  };
  // The filler below needs five bytes at least (a header and one byte).
  while (items_size + closing_size(items, total) + 5 > kReceiptLimit) {
    items_size -= item_size(items.size() - 1);
    items.pop_back();
    total -= 1000;
  }
  const std::size_t used = items_size + closing_size(items, total);
  const Closing c = closing(total);
  ReceiptReport report;
  ASSERT_EQ(OpenReceipt(d.ctx, d.open, today_at(10, 0), 4, false), rc::Ok);
  for (std::size_t i = 0; i < items.size(); ++i)
    ASSERT_EQ(
        AddReceiptData(d.open, [&](TlvWriter& w) { return write_item(w, items[i], static_cast<int>(i)); }),
        rc::Ok);
  // The filler: an unknown tag the drive stores as it comes, as large as the room left.
  const std::size_t room = kReceiptLimit - used;
  ASSERT_EQ(AddReceiptData(
                d.open, [&](TlvWriter& w) { return w.put_ascii(30000, std::string(room - 4, 'f'), 1024); }),
            rc::Ok);
  ASSERT_EQ(CloseReceipt(
                d.ctx, d.open, [&](TlvWriter& w) { return write_closing(w, c, items); }, today_at(10, 5), 1,
                total, report),
            rc::Ok)
      << int(d.status().status);
  EXPECT_GT(items.size(), 500u);
  ASSERT_EQ(d.drive->state().documents.size(), 3u);
  const sim::StoredDocument& stored = d.drive->state().documents.back();
  // 1012 and 1040 ahead, the drive's own elements and 1077 after: everything the register sent.
  EXPECT_GT(stored.tlv.size(), kReceiptLimit);
  FullCounters shift;
  ASSERT_EQ(GetReqFullCnt(d.link, kCounterSetShift, shift), rc::Ok);
  EXPECT_EQ(shift.operation[0].total, total);
  EXPECT_EQ(shift.operation[0].vat[3], total);
}

// --- Counters against the receipts formed --------------------------------------------------

struct Formed {
  std::vector<Item> items;
  Closing closing;
};

// What the counters must hold after `receipts`, computed from what was sent.
FullCounters expected_counters(const std::vector<Formed>& receipts, std::uint16_t shift) {
  FullCounters c;
  c.shift_number = shift;
  for (const Formed& f : receipts) {
    const Closing& k = f.closing;
    if (k.correction) {
      ++c.corrections;
      ++c.correction[k.operation - 1].count;
      c.correction[k.operation - 1].total += k.total;
      continue;
    }
    ++c.receipts;
    DriveOperationBlock& op = c.operation[k.operation - 1];
    ++op.count;
    op.total += k.total;
    op.cash += k.cash;
    op.electronic += k.card;
    op.prepayment += k.prepaid;
    for (const auto& [tag, sum] : register_vat(f.items))
      for (int rate = 1; rate <= 6; ++rate)
        if (kRateTag[rate] == tag) op.vat[kCounterVat[rate]] += sum;
  }
  return c;
}

void expect_same(const FullCounters& got, const FullCounters& want, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.shift_number, want.shift_number);
  EXPECT_EQ(got.receipts, want.receipts);
  EXPECT_EQ(got.corrections, want.corrections);
  for (int o = 0; o < 4; ++o) {
    SCOPED_TRACE("operation " + std::to_string(o + 1));
    const DriveOperationBlock &g = got.operation[o], &w = want.operation[o];
    EXPECT_EQ(g.count, w.count);
    EXPECT_EQ(g.total, w.total);
    EXPECT_EQ(g.cash, w.cash);
    EXPECT_EQ(g.electronic, w.electronic);
    EXPECT_EQ(g.prepayment, w.prepayment);
    EXPECT_EQ(g.postpayment, w.postpayment);
    EXPECT_EQ(g.other, w.other);
    for (int v = 0; v < 6; ++v) EXPECT_EQ(g.vat[v], w.vat[v]) << "VAT position " << v;
    EXPECT_EQ(got.correction[o].count, want.correction[o].count);
    EXPECT_EQ(got.correction[o].total, want.correction[o].total);
  }
}

// A counters STLV (1194, 1157) read the way the published format lays it out; it carries no
// shift number, the report it sits in does.
FullCounters counters_from_stlv(const Bytes& v, std::uint16_t shift) {
  FullCounters c;
  c.shift_number = shift;
  auto children = [](const Bytes& b) {
    std::vector<std::pair<std::uint16_t, Bytes>> out;
    for (std::size_t at = 0; at + 4 <= b.size();) {
      const std::uint16_t tag = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
      const std::size_t n = b[at + 2] | (b[at + 3] << 8);
      out.emplace_back(
          tag, Bytes(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at + 4 + n)));
      at += 4 + n;
    }
    return out;
  };
  auto num = [](const Bytes& b) {
    std::uint64_t x = 0;
    for (std::size_t i = b.size(); i-- > 0;) x = (x << 8) | b[i];
    return x;
  };
  const std::uint16_t ops[4] = {1129, 1130, 1131, 1132};
  const std::uint16_t corr_ops[4] = {1145, 1232, 1146, 1233};
  // Counter VAT tags by drive position: 20 %, 10 %, 0 %, without, 20/120, 10/110.
  const std::uint16_t vat_tags[6] = {1139, 1140, 1143, 1183, 1141, 1142};
  for (const auto& [tag, value] : children(v)) {
    if (tag == 1134) c.receipts = static_cast<std::uint32_t>(num(value));
    for (int o = 0; o < 4; ++o) {
      if (tag != ops[o]) continue;
      DriveOperationBlock& b = c.operation[o];
      for (const auto& [t, x] : children(value)) {
        const std::uint64_t n = num(x);
        if (t == 1135) b.count = static_cast<std::uint32_t>(n);
        if (t == 1201) b.total = n;
        if (t == 1136) b.cash = n;
        if (t == 1138) b.electronic = n;
        if (t == 1218) b.prepayment = n;
        if (t == 1219) b.postpayment = n;
        if (t == 1220) b.other = n;
        for (int p = 0; p < 6; ++p)
          if (t == vat_tags[p]) b.vat[p] = n;
      }
    }
    if (tag != 1133) continue;
    for (const auto& [t, x] : children(value)) {
      if (t == 1144) c.corrections = static_cast<std::uint32_t>(num(x));
      for (int o = 0; o < 4; ++o)
        if (t == corr_ops[o])
          for (const auto& [u, y] : children(x)) {
            if (u == 1135) c.correction[o].count = static_cast<std::uint32_t>(num(y));
            if (u == 1201) c.correction[o].total = num(y);
          }
    }
  }
  return c;
}

// The top-level element `tag` of document `fd`, read with 45h and 46h.
Bytes element_of(Drive& d, std::uint32_t fd, std::uint16_t tag) {
  DocRoot root;
  EXPECT_EQ(GetReqDocRootTLV(d.link, fd, root), rc::Ok);
  StringOut trace;
  std::uint8_t buf[1024];
  std::size_t n = 0;
  while (GetReqDocNextTLV(d.link, trace, buf, sizeof buf, n) == rc::Ok) {
    if (n >= 4 && (buf[0] | (buf[1] << 8)) == tag) return Bytes(buf + 4, buf + n);
  }
  ADD_FAILURE() << "document " << fd << " has no " << tag;
  return {};
}

Bytes read_message(Drive& d) {
  std::uint16_t length = 0;
  EXPECT_EQ(OpenMsgToOFD(d.link, length), rc::Ok);
  Bytes m(length);
  for (std::size_t at = 0; at < length; at += kMessageBlockMax) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(kMessageBlockMax, length - at));
    EXPECT_EQ(SendMsgToOFD(d.link, static_cast<std::uint16_t>(at), n, m.data() + at, n), rc::Ok);
  }
  EXPECT_EQ(CloseMsgToOFD(d.link), rc::Ok);
  return m;
}

TEST(ReceiptOnDrive, CountersAgreeWithTheReceiptsFormed) {
  Drive d;
  const std::vector<Formed> receipts = {
      {{{Vat20, 12000}, {Vat10, 5500}, {NoVat, 3000}}, {.cash = 10500, .card = 10000, .total = 20500}},
      {{{Vat20_120, 600}, {Vat0, 444}}, {.card = 1044, .total = 1044, .operation = 2}},
      {{{Vat10_110, 1100}}, {.cash = 100, .prepaid = 1000, .total = 1100, .operation = 3}},
      {{{Vat20, 333}, {Vat20, 333}, {Vat20, 333}}, {.cash = 999, .total = 999, .operation = 4}},
      {{{NoVat, 1055}}, {.cash = 1000, .total = 1000}},  // rounded down
      {{{Vat20, 600}}, {.cash = 600, .total = 600, .operation = 1, .correction = true}},
      {{{Vat0, 250}}, {.card = 250, .total = 250, .operation = 4, .correction = true}},
  };
  for (const Formed& f : receipts) {
    ReceiptReport report;
    ASSERT_EQ(d.receipt(f.items, f.closing, report), rc::Ok) << d.log.text();
  }
  const FullCounters want = expected_counters(receipts, 1);
  FullCounters shift, life;
  ASSERT_EQ(GetReqFullCnt(d.link, kCounterSetShift, shift), rc::Ok);
  ASSERT_EQ(GetReqFullCnt(d.link, kCounterSetDrive, life), rc::Ok);
  expect_same(shift, want, "36h shift");
  expect_same(life, want, "36h drive");
  DocumentCounts counts;
  ASSERT_EQ(GetReqNumCnt(d.link, kCounterSetShift, counts), rc::Ok);
  EXPECT_EQ(counts.receipts, 5u);
  EXPECT_EQ(counts.corrections, 2u);
  for (int o = 0; o < 4; ++o) {
    EXPECT_EQ(counts.operation[o], want.operation[o].count);
    EXPECT_EQ(counts.correction[o], want.correction[o].count);
    OperationCounters86 one;
    ASSERT_EQ(GetReqOperCnt(d.link, kCounterSetShift, static_cast<std::uint8_t>(o + 1), one), rc::Ok);
    EXPECT_EQ(one.operation.total, want.operation[o].total);
    EXPECT_EQ(one.correction.total, want.correction[o].total);
  }
  // Every receipt still waits for the OFD: 39h counts receipts and corrections by operation.
  UnsentCounters unsent;
  ASSERT_EQ(GetReqUnsentCnt(d.link, unsent), rc::Ok);
  EXPECT_EQ(unsent.documents, 7u);
  EXPECT_EQ(unsent.operation[0].total, 20500u + 1000 + 600);
  EXPECT_EQ(unsent.operation[3].count, 2u);
  EXPECT_EQ(unsent.operation[3].total, 999u + 250);

  // The shift-closing report carries the same counters; the next shift starts from zero, the
  // drive's life totals do not.
  ShiftReport closed;
  ASSERT_EQ(CloseShift(d.ctx, today_at(11, 0), testing::cashier_tlv, closed), rc::Ok);
  expect_same(counters_from_stlv(element_of(d, closed.fd, 1194), closed.shift_number), shift,
              "1194 of the closing report");
  expect_same(counters_from_stlv(element_of(d, closed.fd, 1157), closed.shift_number), life,
              "1157 of the closing report");
  ShiftReport reopened;
  ASSERT_EQ(OpenShift(d.ctx, today_at(11, 5), testing::shift_open_tlv, reopened), rc::Ok);
  ASSERT_EQ(GetReqFullCnt(d.link, kCounterSetShift, shift), rc::Ok);
  expect_same(shift, expected_counters({}, 2), "36h of the next shift");
  ASSERT_EQ(GetReqFullCnt(d.link, kCounterSetDrive, life), rc::Ok);
  FullCounters life_want = want;
  life_want.shift_number = 2;
  expect_same(life, life_want, "36h drive after the shift");

  // Forwarded to the OFD test server, every document is accepted and the unsent counters empty.
  ASSERT_EQ(TCPStatus(d.link, true), rc::Ok);
  servers::OfdHandler ofd(servers::OfdConfig{});
  servers::Session session;
  MsgStatus st;
  int accepted = 0;
  while (true) {
    ASSERT_EQ(GetMsgStatus(d.link, st), rc::Ok);
    if (st.count == 0) break;
    const Bytes message = read_message(d);
    servers::ReceivedPacket record;
    servers::TransportHeader header;
    const std::string digits = "9999000000000001";
    std::copy(digits.begin(), digits.end(), header.drive_number.begin());
    const servers::Reply reply =
        ofd.handle(header, message, session, {}, static_cast<std::uint32_t>(d.wall()), record);
    ASSERT_EQ(reply.action, servers::Reply::Action::Answer);
    std::uint8_t answer[1024];
    std::size_t answered = 0;
    ASSERT_EQ(ReadMsgFromOFD(d.link, reply.body.data(), reply.body.size(), answer, sizeof answer, answered),
              rc::Ok);
    ASSERT_GE(answered, 1u);
    EXPECT_EQ(answer[0], 0);
    ASSERT_LT(++accepted, 20);
  }
  // Registration, two shift openings, one closing and the seven receipts.
  EXPECT_EQ(accepted, 11);
  ASSERT_EQ(GetReqUnsentCnt(d.link, unsent), rc::Ok);
  EXPECT_EQ(unsent.documents, 0u);
}

}  // namespace
}  // namespace fnstand

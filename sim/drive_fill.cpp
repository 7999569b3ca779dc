/*
 * Grows the archive of a simulated drive to a requested number of documents by sending it
 * commands, as a till would. `fill_archive` picks the next document from the drive's current
 * state, and `Filler` turns that choice into a begin command, data blocks where the document has
 * them, and an end command. Both work on the caller's drive and clock by reference, and the clock
 * is set before a document's commands go out. The first refused command stops the fill, and its
 * text is passed back in the result.
 */
#include "sim/drive_fill.h"

#include <cstdio>

#include "sim/drive_util.h"
#include "sim/sim_tlv.h"

namespace fnstand::sim {

namespace {

using namespace detail;

// Adding a day before the second modulus keeps times before the epoch in range: -1 becomes 86399,
// which is 23:59. Seconds are dropped.
DateTime date_time_of(std::int64_t seconds) {
  const Date d = date_from_seconds(seconds);
  const std::int64_t in_day = ((seconds % 86400) + 86400) % 86400;
  return {d[0], d[1], d[2], static_cast<std::uint8_t>(in_day / 3600),
          static_cast<std::uint8_t>(in_day / 60 % 60)};
}

Bytes dt_bytes(const DateTime& dt) {
  return Bytes(dt.begin(), dt.end());
}

// Pads on the right with spaces, so "7700000000" at width 12 gains two. Longer text is not cut and
// would shift every field after it.
void padded(Bytes& b, const char* text, std::size_t width) {
  const std::string s(text);
  b.insert(b.end(), s.begin(), s.end());
  b.resize(b.size() + (width > s.size() ? width - s.size() : 0), ' ');
}

// The closing data of a receipt: who sold it, where, and how it was paid (cash and card).
void payments(Bytes& b, std::uint64_t cash, std::uint64_t card) {
  TlvOut t(b);
  t.ascii(1048, "OOO Romashka");
  t.ascii(1021, "Ivanov");
  t.ascii(1009, "Moscow");
  t.ascii(1187, "Shop 1");
  t.vln(1215, 0);
  t.vln(1216, 0);
  t.vln(1217, 0);
  t.vln(1081, card);
  t.vln(1031, cash);
  t.vln(1105, cash + card);
  t.byte(1055, 1);
}

class Filler {
 public:
  Filler(VirtualDrive& drive, std::int64_t& clock) : drive_(drive), clock_(clock) {}

  // Callers chain calls with `&&`, so nothing is sent after a refusal and `error` keeps describing
  // the command that failed.
  bool run(std::uint8_t command, const Bytes& data) {
    const Answer a = drive_.execute(command, data);
    if (a.status == status::Ok) return true;
    char line[96];
    std::snprintf(line, sizeof line, "command %02Xh refused with status %02Xh after %zu documents", command,
                  a.status, drive_.state().documents.size());
    error = line;
    return false;
  }

  bool registration(std::int64_t at) {
    clock_ = at;
    const DateTime dt = date_time_of(at);
    const bool later = drive_.state().identity.profile != Profile::Fn105;
    Bytes tlv;
    TlvOut t(tlv);
    if (later) {
      t.byte(1189, drive_.state().identity.profile == Profile::Fn12 ? 4 : 3);
      t.ascii(1188, "1.0");
    }
    t.ascii(1048, "OOO Romashka");
    t.ascii(1021, "Ivanov");
    t.ascii(1009, "Moscow");
    t.ascii(1187, "Shop 1");
    t.ascii(1013, "00000000001234");
    t.ascii(1060, "www.nalog.gov.ru");
    t.ascii(1117, "shop@example.com");
    // These fields have no tags, so order and width matter: 5 bytes of date and time, 12, 20, then
    // 2 more. Later profiles add 1 and 12.
    Bytes end = dt_bytes(dt);
    padded(end, "7700000000", 12);
    padded(end, "0000000001012345", 20);
    // Taxation 1, autonomous mode (work mode bit 1): no document waits for the OFD.
    end.insert(end.end(), {0x01, 0x02});
    if (later) {
      end.push_back(0x10);
      padded(end, "000000000000", 12);
      const Bytes begin = drive_.state().identity.profile == Profile::Fn12 ? Bytes{0, 4} : Bytes{0};
      return run(0xA2, begin) && run(0x07, tlv) && run(0xA3, end);
    }
    return run(0x02, {0}) && run(0x07, tlv) && run(0x03, end);
  }

  bool open_shift(std::int64_t at) {
    clock_ = at;
    Bytes tlv;
    TlvOut t(tlv);
    t.ascii(1021, "Ivanov");
    return run(0x11, dt_bytes(date_time_of(at))) && run(0x07, tlv) && run(0x12, {});
  }

  bool close_shift(std::int64_t at) {
    clock_ = at;
    Bytes tlv;
    TlvOut(tlv).ascii(1021, "Ivanov");
    return run(0x13, dt_bytes(date_time_of(at))) && run(0x07, tlv) && run(0x14, {});
  }

  bool receipt(std::int64_t at, std::uint32_t n) {
    clock_ = at;
    const DateTime dt = date_time_of(at);
    const std::uint8_t operation = n % 7 == 6 ? 2 : 1;  // now and then a return
    const std::uint32_t items = 1 + n % 10;
    Bytes block;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < items; ++i) {
      // Prices depend only on n and i, so runs repeat exactly, and they stay within 100 to 99999.
      // Receipt n = 1 has two items, 137 and 1146, total 1283.
      const std::uint64_t price = 100 + (n * 37 + i * 1009) % 99900;
      total += price;
      Bytes item;
      TlvOut t(item);
      char name[32];
      std::snprintf(name, sizeof name, "Item %u", static_cast<unsigned>(i + 1));
      t.ascii(1030, name);
      t.vln(1079, price);
      const std::uint8_t quantity[2] = {0, 1};
      t.raw(1023, quantity);
      t.byte(1212, 1);
      t.byte(1214, 4);
      t.vln(1043, price);
      t.byte(1199, 6);
      TlvOut(block).raw(1059, item);
    }
    // Odd receipts are split, with the rounding remainder going to cash: 1283 gives card 641 and
    // cash 642, so the parts still add up to the total.
    const std::uint64_t card = n % 2 ? total / 2 : 0;
    payments(block, total - card, card);
    Bytes close = dt_bytes(dt);
    close.push_back(operation);
    // The total goes out as five bytes, lowest first: 1283 becomes 03 05 00 00 00.
    for (int i = 0; i < 5; ++i) close.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
    // A block carries at most 1024 bytes: ten items and the payments fit in two.
    if (!run(0x15, dt_bytes(dt))) return false;
    // Cuts only between whole top-level elements, so an item is never split across two blocks.
    // Each pass must fit at least one element, because `end` is what moves `at_byte` forward.
    for (std::size_t at_byte = 0; at_byte < block.size();) {
      std::size_t end = at_byte;
      std::vector<Element> elements;
      split_elements(std::span<const std::uint8_t>(block).subspan(at_byte), elements);
      for (const Element& e : elements) {
        if (end - at_byte + e.size() > kMaxBlock) break;
        end += e.size();
      }
      if (!run(0x07, Bytes(block.begin() + static_cast<std::ptrdiff_t>(at_byte),
                           block.begin() + static_cast<std::ptrdiff_t>(end))))
        return false;
      at_byte = end;
    }
    return run(0x16, close);
  }

  // Differs from a receipt in its begin command and its basis, a nested element; the end command
  // 0x16 is shared. The total is all cash, 19 for n = 9.
  bool correction(std::int64_t at, std::uint32_t n) {
    clock_ = at;
    const DateTime dt = date_time_of(at);
    const std::uint64_t total = 10 + n % 1000;
    Bytes block;
    TlvOut t(block);
    t.byte(1173, 0);
    Bytes basis;
    TlvOut(basis).ascii(1179, "N1");
    t.raw(1174, basis);
    payments(block, total, 0);
    Bytes close = dt_bytes(dt);
    close.push_back(1);
    for (int i = 0; i < 5; ++i) close.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
    return run(0x17, dt_bytes(dt)) && run(0x07, block) && run(0x16, close);
  }

  bool current_state(std::int64_t at) {
    clock_ = at;
    return run(0x18, dt_bytes(date_time_of(at))) && run(0x19, {});
  }

  std::string error;

 private:
  VirtualDrive& drive_;
  std::int64_t& clock_;
};

}  // namespace

// `documents` is the total wanted in the archive, not the number to add, so a drive already that
// full succeeds untouched. After a failure, `r.documents` still reports how many are stored.
FillResult fill_archive(VirtualDrive& drive, std::int64_t& clock, std::int64_t now, std::uint32_t documents) {
  FillResult r;
  const DriveState& s = drive.state();
  auto done = [&](bool ok) {
    r.ok = ok;
    r.documents = static_cast<std::uint32_t>(s.documents.size());
    return r;
  };
  // The loop counts a shift's documents from zero, so it has to start with no shift open.
  if (s.shift.open || s.open.kind != DocKind::None) {
    r.error = "the drive has a shift or a document open";
    return done(false);
  }
  if (s.documents.size() >= documents) return done(true);
  constexpr std::int64_t kStep = 60;
  // An empty drive is dated back from `now`, one minute per document: 100 documents start 6000
  // seconds earlier. Otherwise dating continues a minute after the last stored document and `now`
  // is not used.
  const std::int64_t left = static_cast<std::int64_t>(documents - s.documents.size());
  std::int64_t at =
      s.documents.empty() ? now - left * kStep : seconds_of(s.documents.back().date_time) + kStep;
  at -= at % 60;
  Filler f(drive, clock);
  auto fail = [&] {
    r.error = f.error;
    return done(false);
  };
  if (s.registrations.empty()) {
    if (!f.registration(at)) return fail();
    at += kStep;
  }
  // `n` varies the contents and restarts with each call. It advances together with `in_shift`, so
  // the correction falls on 9, 19, 29 and so on.
  std::uint32_t n = 0, in_shift = 0;
  // Nine receipts and a correction to a shift keep it far inside its 24 hours.
  while (s.documents.size() < documents) {
    const std::size_t remaining = documents - s.documents.size();
    bool ok;
    if (!s.shift.open) {
      // Opening a shift needs room for its closing too, so a lone last document is a state report
      // instead. With a shift open, the last place goes to closing it, so a completed fill leaves
      // no shift open.
      ok = remaining >= 2 ? f.open_shift(at) : f.current_state(at);
      in_shift = 0;
    } else if (remaining == 1 || in_shift == 10) {
      ok = f.close_shift(at);
    } else {
      ok = in_shift == 9 ? f.correction(at, n) : f.receipt(at, n);
      ++in_shift;
      ++n;
    }
    if (!ok) return fail();
    at += kStep;
  }
  return done(true);
}

}  // namespace fnstand::sim

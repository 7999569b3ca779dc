// Reading documents back (40h, 41h, 45h/46h) and handing them to the OFD (20h-26h).
#include <gtest/gtest.h>

#include <functional>

#include "ofd_support.h"
#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// Runs the simulated drive in-process through its numbered commands and compares the answer bytes
// with offsets worked out by hand and with the drive's own stored state. A fixture first fills the
// archive by issuing register commands in order, so the document numbers that the tests ask for
// depend on that order. The exchange tests take a queued message out, build an operator's answer
// from it and feed that back, then look at the queue, the confirmation and the warnings. Refusals
// are checked by status byte alongside the successful paths.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(le_of(Bytes(b.begin() + at, b.begin() + at + 4)));
}

// A drive with one of each document: registration, shift opening, receipt, correction,
// current-state report, shift closing, re-registration, all in format 1.2.
struct Archive : SimDrive {
  // The sequence fixes the FD numbers: registration is 1 and re-registration 7. Inserting or
  // reordering a document shifts the rows of the layout table and each test that asks for a
  // document by number.
  Archive() : SimDrive() {
    register_drive();
    open_shift(when(2026, 3, 1, 10, 0));
    receipt(when(2026, 3, 1, 10, 5), 4321, 2);
    ok(0x17, when(2026, 3, 1, 10, 10));
    ok(0x07, cat({tlv_byte(1173, 0), tlv(1174, tlv_text(1179, "N1")), SimDrive::payments(10, 0)}));
    ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 11), 1, 10));
    ok(0x18, when(2026, 3, 1, 12, 0));
    ok(0x19);
    close_shift(when(2026, 3, 1, 20, 0));
    // Mode 2 here makes a re-registration. The four bytes of 21h that end the A3h data below come
    // back as the last field of document 7, at offset 62.
    ok(0xA2, {2, 4});
    ok(0x07, SimDrive::registration_tlv());
    ok(0xA3, cat({when(2026, 3, 2, 9, 0),
                  padded("7700000000", 12),
                  padded("0000000001012345", 20),
                  {0x01, 0x00, 0x10},
                  padded("7704211201", 12),
                  le(0x21, 4)}));
  }
};

// The document number as commands take it: four bytes, low byte first, so fd(3) is 03 00 00 00.
Bytes fd(std::uint32_t n) {
  return le(n, 4);
}

// Each answer starts with the same 15 bytes: type, confirmation flag, 5 of date and time, 4 of FD
// number, 4 of fiscal sign. The table's sizes are 15 plus the tail: the receipt's tail is its type
// 02 and the sum 4321 = 10E1h in five bytes, low byte first, giving 21. The state report's tail
// holds 4, the number of documents before it, then 2026-03-01 09:00.
TEST(SimArchive, CompactLayoutsByType) {
  Archive d;
  struct Row {
    std::uint32_t fd;
    std::uint8_t type;
    std::size_t size;
    std::string tail;  // hex of the bytes after the 15-byte head, when short enough to state
  } rows[] = {
      {1, 1, 62, ""},
      {2, 2, 17, "01 00"},
      {3, 3, 21, "02 E1 10 00 00 00"},
      {4, 31, 21, "01 0A 00 00 00 00"},
      {5, 21, 24, "04 00 00 00 1A 03 01 09 00"},
      {6, 5, 17, "01 00"},
      {7, 11, 66, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fd);
    const Bytes a = d.ok(0x40, fd(r.fd));
    ASSERT_EQ(a.size(), r.size);
    EXPECT_EQ(a[0], r.type);
    EXPECT_EQ(a[1], 0);  // not confirmed by the OFD
    // FD numbers start at 1 and the stored list at 0, hence the minus one.
    const StoredDocument& doc = d.drive.state().documents[r.fd - 1];
    EXPECT_EQ(Bytes(a.begin() + 2, a.begin() + 7), Bytes(doc.date_time.begin(), doc.date_time.end()));
    EXPECT_EQ(u32_at(a, 7), r.fd);
    EXPECT_EQ(u32_at(a, 11), doc.fp);
    // An empty tail means not compared here, rather than expected to be empty. Document 7 is taken
    // apart below; for document 1 only the head and size are checked.
    if (!r.tail.empty()) {
      EXPECT_EQ(hex(Bytes(a.begin() + 15, a.end())), r.tail);
    }
  }
  // The fields follow each other without separators: 15 + 12 + 20 + 3 + 12 + 4 = 66. Short strings
  // are filled with spaces on the right up to their width.
  const Bytes reg = d.ok(0x40, fd(7));
  EXPECT_EQ(std::string(reg.begin() + 15, reg.begin() + 27), "7700000000  ");
  EXPECT_EQ(std::string(reg.begin() + 27, reg.begin() + 47), "0000000001012345    ");
  EXPECT_EQ(hex(Bytes(reg.begin() + 47, reg.begin() + 50)), "01 00 10");
  EXPECT_EQ(std::string(reg.begin() + 50, reg.begin() + 62), "7704211201  ");
  EXPECT_EQ(u32_at(reg, 62), 0x21u);
  // One past the last document and zero are both "no such document" (08h), while an argument of
  // two bytes instead of four is a bad parameter (09h).
  EXPECT_EQ(d.run(0x40, fd(8)).status, 0x08);
  EXPECT_EQ(d.run(0x40, fd(0)).status, 0x08);
  EXPECT_EQ(d.run(0x40, {1, 0}).status, 0x09);
  EXPECT_EQ(d.run(0x41, fd(3)).status, 0x08);  // no confirmation yet
}

// The old commands carry fewer fields: 15 + 12 + 20 + 2 = 49 for registration, one more byte for
// re-registration. The closing report has 47 = 15 + 32, though its request carried just one
// 20-byte string after the date.
TEST(SimArchive, ShortLayoutsOfTheOldFormat) {
  SimDrive d(test_identity(Profile::Fn105));
  d.ok(0x02, {0});
  d.ok(0x03, cat({when(2026, 3, 1, 9, 0), padded("7700000000", 12), padded("1", 20), {0x01, 0x00}}));
  EXPECT_EQ(d.ok(0x40, fd(1)).size(), 49u);
  d.ok(0x02, {2});
  d.ok(0x03, cat({when(2026, 3, 1, 9, 5), padded("7700000000", 12), padded("1", 20), {0x01, 0x00, 0x03}}));
  const Bytes rereg = d.ok(0x40, fd(2));
  ASSERT_EQ(rereg.size(), 50u);
  EXPECT_EQ(rereg[49], 3);
  d.ok(0x04);
  d.ok(0x05, cat({when(2026, 3, 1, 10, 0), padded("1", 20)}));
  EXPECT_EQ(d.ok(0x40, fd(3)).size(), 47u);
}

TEST(SimArchive, DocumentTlvElementByElement) {
  Archive d;
  const StoredDocument& doc = d.drive.state().documents[2];
  EXPECT_EQ(d.run(0x46).status, 0x08);  // nothing started
  // The answer to 45h announces the type (3) and the total TLV length, two bytes each; the
  // elements themselves come through 46h.
  const Bytes head = d.ok(0x45, fd(3));
  EXPECT_EQ(hex(head), hex(cat({le(3, 2), le(doc.tlv.size(), 2)})));
  Bytes all;
  int elements = 0;
  // 08h marks the end of the document and is the normal way out. Any other non-zero status fails
  // the assertion, so an error cannot keep the loop running.
  for (;;) {
    const Answer a = d.run(0x46);
    if (a.status == 0x08) break;
    ASSERT_EQ(a.status, 0);
    ASSERT_LE(a.data.size(), 1024u);
    all.insert(all.end(), a.data.begin(), a.data.end());
    ++elements;
    // The exchange thread's polls in between move no cursor.
    d.ok(0x20);
    d.ok(0x30);
    d.ok(0x40, fd(1));
  }
  EXPECT_TRUE(all == doc.tlv);
  // Equal bytes alone would also pass if elements were split or merged; the count shows that each
  // answer carried one top-level element.
  EXPECT_EQ(elements, static_cast<int>(top_level(doc.tlv).size()));
  EXPECT_EQ(d.run(0x46).status, 0x08);
  EXPECT_EQ(d.run(0x45, fd(99)).status, 0x08);
  // A new 45h starts over.
  d.ok(0x45, fd(1));
  EXPECT_EQ(top_level(d.ok(0x46))[0].tag, 1012);
}

// The message has a 32-byte header and then the document wrapped in tag 1, whose own tag and
// length take 4 bytes, hence the minimum of 36. In the header, bytes 9 to 16 hold the drive number
// and 17 to 19 the document number, high byte first. Opening the shift puts a second document in
// the queue, so one remains after the first is confirmed.
TEST(SimOfdExchange, MessageOutReceiptIn) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  Ofd ofd{d};
  // The first queued document is the registration report.
  const Bytes m = ofd.read_message();
  ASSERT_GE(m.size(), 36u);
  EXPECT_EQ(m[0] | (m[1] << 8), static_cast<int>(m.size()));
  EXPECT_EQ(m[2] | (m[3] << 8), Ofd::check_code(m));
  EXPECT_EQ(hex(Bytes(m.begin() + 4, m.begin() + 9)), "A5 01 01 00 00");
  EXPECT_EQ(hex(Bytes(m.begin() + 9, m.begin() + 20)), "99 99 00 00 00 00 00 01 00 00 01");
  const StoredDocument& doc = d.drive.state().documents[0];
  EXPECT_EQ(hex(Bytes(m.begin() + 32, m.end())), hex(tlv(1, doc.tlv)));
  EXPECT_EQ(d.ok(0x20)[0], 0x07);  // connected, queued, receipt awaited

  // The receipt carries two messages: 1067 is handed back to the register after the zero result
  // code, while 1068 stays in the drive and is looked for in the warnings further down.
  const Bytes answer =
      d.ok(0x26, Ofd::receipt(m, cat({Ofd::fields_for(d, 1, 0), tlv(1067, tlv_text(1019, "Hello")),
                                      tlv(1068, tlv_byte(1206, 0x20))})));
  EXPECT_EQ(hex(answer), hex(cat({{0}, tlv(1067, tlv_text(1019, "Hello"))})));
  // Confirmed: off the queue, visible to 41h and in the compact form.
  const Bytes q = d.ok(0x20);
  // Bit 04h, receipt awaited, has gone from the earlier 07h; the connection and the remaining
  // queue keep the other two bits set.
  EXPECT_EQ(q[0], 0x03);
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(u32_at(q, 4), 2u);
  const Bytes conf = d.ok(0x41, fd(1));
  // 5 bytes of date and time, 4 of FD number and the 18-byte operator's sign. 1A 03 01 0E 00 reads
  // 2026-03-01 14:00.
  ASSERT_EQ(conf.size(), 27u);
  EXPECT_EQ(hex(Bytes(conf.begin(), conf.begin() + 9)), "1A 03 01 0E 00 01 00 00 00");
  EXPECT_EQ(Bytes(conf.begin() + 9, conf.end()), Ofd::fpo(1, doc.fp));
  EXPECT_EQ(d.ok(0x40, fd(1))[1], 1);
  // The operator's "set-up required" shows in the warnings and goes into the next shift report.
  EXPECT_EQ(d.ok(0x30)[4] & 0x20, 0x20);
  const auto closing_els = [&] {
    d.close_shift(when(2026, 3, 1, 20, 0));
    return top_level(d.drive.state().documents.back().tlv);
  }();
  ASSERT_NE(find_tag(closing_els, 1206), nullptr);
  EXPECT_EQ(find_tag(closing_els, 1206)->value, Bytes{0x20});
}

// Each row spoils one thing in an otherwise acceptable receipt, so the code returned with status
// 20h can come from that fault alone.
TEST(SimOfdExchange, ReceiptChecks) {
  struct Row {
    const char* name;
    std::function<Bytes(const Bytes& m, const SimDrive& d)> body;
    std::uint8_t code;
  } rows[] = {
      {"shorter than a header", [](const Bytes&, const SimDrive&) { return Bytes(31, 0); }, 7},
      {"length field off by one",
       [](const Bytes& m, const SimDrive& d) {
         Bytes r = Ofd::receipt(m, Ofd::fields_for(d, 1));
         r[0] = static_cast<std::uint8_t>(r[0] + 1);
         return r;
       },
       7},
      {"check code wrong",
       [](const Bytes& m, const SimDrive& d) {
         Bytes r = Ofd::receipt(m, Ofd::fields_for(d, 1));
         // Changed after the receipt was built, so the stored code no longer matches the contents.
         // Rows that edit the header through the third argument expect other codes than 5, which
         // needs the check code to agree with the edited bytes.
         r[2] ^= 1;
         return r;
       },
       5},
      {"not an OFD message",
       [](const Bytes& m, const SimDrive& d) {
         return Ofd::receipt(m, Ofd::fields_for(d, 1), [](Bytes& r) { r[4] = 0xA5; });
       },
       2},
      {"answer code missing",
       [](const Bytes& m, const SimDrive& d) {
         const Bytes f = Ofd::fields_for(d, 1);
         // The five bytes cut off are one whole element, 4 of tag and length and 1 of value, so
         // the rest still parses.
         return Ofd::receipt(m, Bytes(f.begin(), f.end() - 5));
       },
       2},
      {"another drive",
       [](const Bytes& m, const SimDrive& d) {
         return Ofd::receipt(m, Ofd::fields_for(d, 1), [](Bytes& r) { r[16] = 0x02; });
       },
       4},
      {"another document",
       [](const Bytes& m, const SimDrive& d) {
         return Ofd::receipt(m, Ofd::fields_for(d, 1), [](Bytes& r) { r[19] = 2; });
       },
       3},
      {"wrong operator's sign",
       [](const Bytes& m, const SimDrive& d) {
         return Ofd::receipt(
             m, cat({tlv(1012, le(1772373600, 4)),
                     tlv(1078, Ofd::fpo(1, d.drive.state().documents[0].fp + 1)), tlv_byte(1022, 0)}));
       },
       1},
      {"another OFD",
       [](const Bytes& m, const SimDrive& d) {
         return Ofd::receipt(m, cat({Ofd::fields_for(d, 1), tlv_text(1017, "7705555555")}));
       },
       6},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new drive for each row keeps one refusal from affecting the next.
    SimDrive d;
    d.register_drive();
    Ofd ofd{d};
    const Bytes m = ofd.read_message();
    const Answer a = d.run(0x26, r.body(m, d));
    EXPECT_EQ(a.status, 0x20);
    EXPECT_EQ(hex(a.data), hex(Bytes{r.code}));
    EXPECT_EQ(d.ok(0x20)[2], 1);  // still queued, receipt still awaited
    EXPECT_EQ(d.ok(0x20)[0] & 0x04, 0x04);
  }
}

TEST(SimOfdExchange, ReadingOrder) {
  SimDrive d;
  EXPECT_EQ(d.run(0x22).status, 0x08);  // nothing queued
  d.register_drive();
  // With an empty queue the answer above was 08h although the line was down too; the missing
  // connection is reported only once there is something to send.
  EXPECT_EQ(d.run(0x22).status, 0x11);  // no transport connection
  d.ok(0x21, {1});
  EXPECT_EQ(d.run(0x21, {2}).status, 0x09);
  EXPECT_EQ(d.run(0x23, cat({le(0, 2), le(1, 2)})).status, 0x02);  // no reading
  EXPECT_EQ(d.run(0x25).status, 0x02);
  const Bytes len = d.ok(0x22);
  const std::size_t total = len[0] | (len[1] << 8);
  EXPECT_EQ(d.run(0x22).status, 0x02);  // already reading
  // Starts on the last byte and asks for two, one past the end of the message.
  EXPECT_EQ(d.run(0x23, cat({le(total - 1, 2), le(2, 2)})).status, 0x09);
  EXPECT_EQ(d.run(0x23, cat({le(0, 2), le(0, 2)})).status, 0x09);
  // Forty zero bytes are no valid receipt either, yet the answer is 02h and not 20h: the state is
  // checked before the contents.
  EXPECT_EQ(d.run(0x26, Bytes(40, 0)).status, 0x02);  // receipt before the reading ended
  d.ok(0x24);
  d.ok(0x24);  // cancelling twice is harmless
  EXPECT_EQ(d.ok(0x20)[1], 0);
}

TEST(SimOfdExchange, ConfirmingTheLastDocumentOfAClosedDrive) {
  SimDrive d;
  d.register_drive();
  d.ok(0x04);
  d.ok(0x05, cat({when(2026, 3, 1, 21, 0), padded("0000000001012345", 20)}));
  // Closing alone leads to phase 07h. 0Fh is reached only after both queued documents are
  // confirmed, and the queue is then empty.
  ASSERT_EQ(d.ok(0x30)[0], 0x07);
  Ofd ofd{d};
  // Messages leave the queue oldest first, so n has to rise in step with the readings for each
  // receipt to match its message.
  for (std::uint32_t n : {1u, 2u}) {
    const Bytes m = ofd.read_message();
    d.ok(0x26, Ofd::receipt(m, Ofd::fields_for(d, n, n == 2 ? 14 : 0)));
  }
  EXPECT_EQ(d.ok(0x30)[0], 0x0F);
  EXPECT_EQ(d.run(0x22).status, 0x08);
}

}  // namespace
}  // namespace fnstand::sim

namespace fnstand::sim {
namespace {

using namespace testing;

TEST(SimArchive, ExtendedReceiptLayout) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.ok(0x15, when(2026, 3, 1, 10, 5));
  const Bytes item =
      tlv(1059, cat({tlv_text(1030, "Milk"), tlv_vln(1079, 9000), tlv(1023, {0, 1}), tlv_byte(1212, 1),
                     tlv_byte(1214, 4), tlv_vln(1043, 9000), tlv_byte(1199, 1), tlv_vln(1200, 1500),
                     tlv(1163, tlv_text(1305, "02")), tlv_text(1162, "KT")}));
  d.ok(0x07,
       cat({item, tlv_text(1048, "OOO Romashka"), tlv_vln(1031, 4000), tlv_vln(1081, 5000), tlv_vln(1215, 0),
            tlv_vln(1216, 0), tlv_vln(1217, 0), tlv_vln(1102, 1500), tlv_byte(1055, 1),
            tlv(1256, cat({tlv_text(1227, "Buyer"), tlv_text(1228, "500100732259")}))}));
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 6), 1, 9000));
  const Bytes a = d.ok(0x50, fd(3));
  ASSERT_GE(a.size(), 105u);
  EXPECT_EQ(hex(Bytes(a.begin(), a.begin() + 3)), "01 01 03");
  // The time is that of the closing command, 10:06, not of the opening at 10:05.
  EXPECT_EQ(Bytes(a.begin() + 3, a.begin() + 8), when(2026, 3, 1, 10, 6));
  EXPECT_EQ(u32_at(a, 8), 3u);
  EXPECT_EQ(u32_at(a, 12), d.drive.state().documents[2].fp);
  EXPECT_EQ(hex(Bytes(a.begin() + 16, a.begin() + 22)), "01 28 23 00 00 00");
  EXPECT_EQ(le_of(Bytes(a.begin() + 34, a.begin() + 39)), 4000u);
  EXPECT_EQ(le_of(Bytes(a.begin() + 39, a.begin() + 44)), 5000u);
  // The six VAT sums take five bytes each from offset 59, so the fifth lies at 79 to 83 and the
  // block ends at 89, where the 16-byte name starts.
  EXPECT_EQ(le_of(Bytes(a.begin() + 59 + 4 * 5, a.begin() + 59 + 5 * 5)),
            1500u);  // 1102, fifth of the VAT sums
  EXPECT_EQ(std::string(a.begin() + 89, a.begin() + 105), "OOO Romashka    ");
  // The item as the compact printout reads it, then the receipt's own tags.
  const Bytes expected_item = tlv(1059, cat({tlv_text(1162, "KT"), tlv_text(1305, "02"), tlv_byte(1212, 1),
                                             tlv_byte(1214, 4), tlv(1023, {0, 1}), tlv_vln(1043, 9000)}));
  // Elements are picked and reordered: 1305 is lifted out of 1163 and 1228 out of 1256, while the
  // item's name, price and VAT fields are left out.
  EXPECT_EQ(hex(Bytes(a.begin() + 105, a.end())),
            hex(cat({expected_item, tlv_byte(1055, 1), tlv_text(1228, "500100732259")})));
  // Other documents: 00h and the long compact form.
  EXPECT_EQ(hex(d.ok(0x50, fd(2))), hex(cat({{0}, d.ok(0x40, fd(2))})));
  EXPECT_EQ(d.run(0x50, fd(9)).status, 0x08);
}

TEST(SimArchive, ExtendedReceiptStopsAtTheAnswerLimit) {
  SimDrive d;
  d.register_drive();
  d.open_shift(when(2026, 3, 1, 10, 0));
  d.ok(0x15, when(2026, 3, 1, 10, 5));
  std::uint64_t sum = 0;
  // Each item takes about 89 bytes in the answer, mostly its 60-character code. Twenty would need
  // some 1780, but after the 105-byte head 919 remain, room for about ten; the bounds below are
  // kept loose around that.
  for (int i = 0; i < 20; ++i) {
    const Bytes it =
        tlv(1059, cat({tlv_text(1030, "x"), tlv_text(1162, std::string(60, 'k')), tlv_byte(1212, 1),
                       tlv_byte(1214, 4), tlv(1023, {0, 1}), tlv_vln(1043, 100), tlv_byte(1199, 6)}));
    d.ok(0x07, it);
    sum += 100;
  }
  d.ok(0x07, SimDrive::payments(sum, 0));
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 10, 6), 1, sum));
  const Bytes a = d.ok(0x50, le(3, 4));
  EXPECT_LE(a.size(), 1024u);
  const auto els = top_level(Bytes(a.begin() + 105, a.end()));
  int items = 0;
  for (const auto& e : els) items += e.tag == 1059;
  EXPECT_GT(items, 5);
  EXPECT_LT(items, 20);

  // This drive has no documents at all, yet the answer is 01h and not 08h: the old profile does
  // not know the command.
  SimDrive old(test_identity(Profile::Fn105));
  EXPECT_EQ(old.run(0x50, le(1, 4)).status, 0x01);
}

}  // namespace
}  // namespace fnstand::sim

// Marking codes: the drive's own check (B1h), the request to the ISM and its answer (B5h, B6h),
// the table of accepted codes (B2h, B3h), marked items in a receipt (B7h) and the notification
// of sale it leaves for the ISM (BAh-BFh).
#include <gtest/gtest.h>

#include <functional>

#include "sim_support.h"

namespace fnstand::sim {
namespace {

using namespace testing;

// The ASCII group separator, which ends the serial and the 91 field, since the code itself carries
// no lengths for them.
constexpr std::uint8_t kGs = 0x1D;

// A code of type 4 with its crypto tail: GTIN, serial, AI 91 (key) and AI 92 (44 characters).
struct Code {
  Bytes bytes;
  std::uint8_t at91 = 0, at92 = 0;
  explicit Code(const std::string& key = "EE10", std::size_t tail = 44) {
    bytes = cat({text("0104600439931256"), text("21ABC123"), {kGs}});
    // Offsets point at the identifiers "91" and "92", not at the values after them. With the
    // default key the GTIN (16), serial (8) and separator put at91 at 25; six characters and
    // another separator put at92 at 32. They are single bytes, so both must stay below 256.
    at91 = static_cast<std::uint8_t>(bytes.size());
    bytes = cat({bytes, text("91" + key), {kGs}});
    at92 = static_cast<std::uint8_t>(bytes.size());
    bytes = cat({bytes, text("92" + std::string(tail, 'A'))});
  }
  // Builds the data of B1h: type, code length, the code, then the two offsets. The length byte
  // counts the code alone. Callers that want the offsets left out cut the last two bytes.
  Bytes b1h(std::uint8_t type = 4) const {
    return cat({{type, static_cast<std::uint8_t>(bytes.size())}, bytes, {at91, at92}});
  }
};

// A server body for this drive: header 2Ah, the container, the number in bytes 17-19.
Bytes server_body(std::uint8_t container, std::uint32_t number, const Bytes& fields,
                  const std::function<void(Bytes&)>& spoil = {}) {
  Bytes m = message_image("9999000000000001", 0x2A, container, number, fields);
  // An empty function tests as false, so without `spoil` the image stays as message_image made it.
  if (spoil) {
    spoil(m);
    // Length and check code are redone after the spoiling, so that only the intended field is
    // wrong and the drive cannot refuse the message for its checksum first. The length goes in
    // before message_crc reads the header.
    m[0] = static_cast<std::uint8_t>(m.size());
    m[1] = static_cast<std::uint8_t>(m.size() >> 8);
    const std::uint16_t crc = message_crc(m);
    m[2] = static_cast<std::uint8_t>(crc);
    m[3] = static_cast<std::uint8_t>(crc >> 8);
  }
  return m;
}

// The request's number goes both into the header and into 2001. With the default arguments the
// drive's own verdict 03 becomes 0F once this answer is taken.
Bytes ism_answer(std::uint32_t number, std::uint8_t processing = 0, std::uint8_t results = 0x0A) {
  return server_body(
      83, number,
      cat({tlv(2001, le(number, 4)), tlv_byte(2105, processing), tlv_byte(2005, results), tlv_byte(2109, 1),
           tlv_byte(2100, 4), tlv_text(2101, "0104600439931256"), tlv_byte(2102, 0)}));
}

struct Marking : SimDrive {
  // Every test on this fixture starts in a shift opened at 10:00, so the times it uses come after
  // that.
  Marking() {
    register_drive();
    open_shift(when(2026, 3, 1, 10, 0));
  }
  // Checks a code through the drive and the ISM and accepts it into the table; the 2106 value.
  std::uint8_t accept(const Code& code) {
    // The four commands must run in this order: the Refusals test shows B5h, B6h and B2h turned
    // down when the step before is absent.
    ok(0xB1, code.b1h());
    // The number stands in bytes 17 to 19, high byte first: 00 00 02 is 2. Reading it instead of
    // assuming 1 lets accept() be called repeatedly on one drive, as the unloading test does.
    const Bytes request = ok(0xB5, cat({when(2026, 3, 1, 10, 1), tlv_byte(2003, 1)}));
    const std::uint32_t number =
        static_cast<std::uint32_t>(request[17] << 16 | request[18] << 8 | request[19]);
    ok(0xB6, ism_answer(number));
    return ok(0xB2, {1}).at(0);
  }
  Bytes marked_item(const Code& code) {
    // The leading byte tells what B7h carries: 1 the code, 2 the item it belongs to, 3 data for
    // the notification. The item has to follow its code directly.
    ok(0xB7, cat({{1},
                  tlv(2007, cat({tlv(2000, code.bytes), tlv_byte(2100, 4), tlv_byte(2110, 1),
                                 tlv_text(2101, "0104600439931256")}))}));
    const Bytes item = SimDrive::item("Shoes", 500000, 500000);
    ok(0xB7, cat({{2}, item}));
    return item;
  }
};

TEST(SimMarking, CodeThroughDriveAndIsmIntoAReceiptAndANotification) {
  Marking d;
  const Code code;
  EXPECT_EQ(hex(d.ok(0xB0)), "01 00 05 00 00 00 00 00");  // no code; B1h and B3h allowed
  EXPECT_EQ(hex(d.ok(0xB1, code.b1h())), "03 00");        // checked by the drive, valid
  // The date given here returns in 2114 as seconds since 1970: 10:01 on 1 March 2026 is
  // 1772359260.
  const Bytes request = d.ok(0xB5, cat({when(2026, 3, 1, 10, 1), tlv_byte(2003, 1)}));
  EXPECT_EQ(hex(Bytes(request.begin() + 4, request.begin() + 6)), "A2 51");
  // The check code is in bytes 2 and 3, low byte first.
  EXPECT_EQ(request[2] | (request[3] << 8), message_crc(request));
  // The body begins after a 32-byte header. A fresh drive gives its first request the number 1,
  // which the fixed answers in this file rely on.
  EXPECT_EQ(hex(Bytes(request.begin() + 32, request.end())),
            hex(tlv(81, cat({tlv(2001, le(1, 4)), tlv(2000, code.bytes), tlv_byte(2100, 4),
                             tlv(2114, le(1772359260, 4)), tlv_byte(2003, 1)}))));
  EXPECT_EQ(d.ok(0xB5), request);  // asked again: the same request
  const Bytes answer = d.ok(0xB6, ism_answer(1));
  EXPECT_EQ(hex(answer), hex(cat({{0x0F},
                                  tlv(2114, le(1772359260, 4)),
                                  tlv_byte(2102, 0),
                                  tlv_byte(2100, 4),
                                  tlv_byte(2109, 1),
                                  tlv_text(2101, "0104600439931256"),
                                  tlv_byte(2105, 0),
                                  tlv_byte(2005, 0x0A)})));
  EXPECT_EQ(hex(d.ok(0xB2, {1})), "0F");
  EXPECT_EQ(d.ok(0xB0)[3], 1);  // one code in the table

  // The receipt: code, item, the notification's own data, payments.
  d.ok(0x15, when(2026, 3, 1, 11, 0));
  // An ordinary item may stand in the same receipt, as long as it does not come between a code and
  // its item.
  d.ok(0x07, SimDrive::item("Bag", 1000, 1000));
  const Bytes item = d.marked_item(code);
  d.ok(0xB7, cat({{3}, tlv_text(1009, "Moscow"), tlv_byte(1055, 1)}));
  EXPECT_EQ(d.ok(0xB0)[1], 1);  // a notification being formed
  EXPECT_EQ(d.ok(0xB0)[4], 1);
  // The payment covers both items: 1000 + 500000.
  d.ok(0x07, SimDrive::payments(501000, 0));
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 11, 1), 1, 501000));
  EXPECT_EQ(d.ok(0xB0)[3], 0);  // the code sold left the table
  // The stored item carries the drive's verdict as its last child.
  const auto els = top_level(d.drive.state().documents.back().tlv);
  const auto marked = top_level(els[3].value);
  EXPECT_EQ(els[3].tag, 1059);
  EXPECT_EQ(marked.back().tag, 2106);
  EXPECT_EQ(marked.back().value, Bytes{0x0F});

  // The notification waits for the ISM.
  const Bytes status = d.ok(0xBA);
  // Seventeen characters are six bytes in hex with the five spaces between them.
  EXPECT_EQ(hex(status).substr(0, 17), "00 01 00 01 00 00");
  // The five bytes from 7 on are the receipt's closing time, in the same form as the command's
  // date.
  EXPECT_EQ(Bytes(status.begin() + 7, status.begin() + 12), when(2026, 3, 1, 11, 1));
  const Bytes len = d.ok(0xBB);
  const std::size_t total = len[0] | (len[1] << 8);
  // The reading is already open, so starting it a second time is refused; the pieces below still
  // come from the first start.
  EXPECT_EQ(d.run(0xBB).status, 0x02);
  Bytes n;
  while (n.size() < total) {
    // Pieces of at most 100 bytes, the last one shorter: 250 bytes would be read as 100, 100 and
    // 50. The offset is what has been collected so far.
    const std::size_t k = std::min<std::size_t>(100, total - n.size());
    const Bytes part = d.ok(0xBC, cat({le(n.size(), 2), le(k, 2)}));
    n.insert(n.end(), part.begin(), part.end());
  }
  EXPECT_EQ(hex(Bytes(n.begin() + 4, n.begin() + 6)), "A2 52");
  const auto container = top_level(Bytes(n.begin() + 32, n.end()));
  ASSERT_EQ(container.size(), 1u);
  EXPECT_EQ(container[0].tag, 82);
  const auto fields = top_level(container[0].value);
  // 2002 is the notification's number and 1040 the receipt's document number: registration is 1,
  // the shift's opening 2, the receipt 3.
  EXPECT_EQ(le_of(find_tag(fields, 2002)->value), 1u);
  EXPECT_EQ(le_of(find_tag(fields, 1040)->value), 3u);
  // This address was never part of the receipt's own data here; it came through B7h with the
  // leading byte 3.
  EXPECT_EQ(find_tag(fields, 1009)->value, text("Moscow"));
  const auto sold = top_level(find_tag(fields, 2007)->value);
  EXPECT_EQ(find_tag(sold, 2000)->value, code.bytes);
  EXPECT_EQ(le_of(find_tag(sold, 1043)->value), 500000u);
  EXPECT_EQ(find_tag(sold, 2106)->value, Bytes{0x0F});
  (void)item;
  // BEh ends the reading, and the first status byte then turns to 2. The receipt below is taken in
  // that state.
  d.ok(0xBE);
  EXPECT_EQ(d.ok(0xBA)[0], 2);
  const Bytes receipt_fields =
      cat({tlv(1012, le(1772366460, 4)), tlv(2002, le(1, 4)), tlv_byte(2111, 0), tlv_byte(2006, 0)});
  // The container is 84 and the number 1 matches the notification that was read. The answer
  // repeats the time and both result bytes but not the number.
  EXPECT_EQ(hex(d.ok(0xBF, server_body(84, 1, receipt_fields))),
            hex(cat({tlv(1012, le(1772366460, 4)), tlv_byte(2111, 0), tlv_byte(2006, 0)})));
  // With the receipt taken, nothing is left waiting and the whole status is zero again.
  EXPECT_EQ(hex(d.ok(0xBA)), "00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(SimMarking, DrivesOwnCheckOfTheCode) {
  Marking d;
  struct Row {
    const char* name;
    Bytes request;
    std::string answer;
  } rows[] = {
      {"valid", Code().b1h(), "03 00"},
      {"key FFFF marks a fake", Code("FFFF").b1h(), "01 00"},
      {"tail too short", Code("EE10", 43).b1h(), "00 03"},
      {"type the drive does not check", Code().b1h(1), "00 01"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes req = r.request;
    // b1h() adds the offsets for any type, so they are cut here before sending.
    if (req[0] == 1) req.resize(req.size() - 2);  // no offsets for type 1
    EXPECT_EQ(hex(d.ok(0xB1, req)), r.answer);
  }
  // Rejected after the drive's own check: nothing enters the table.
  EXPECT_EQ(hex(d.ok(0xB2, {0})), "");
  // The table is still empty and the first status byte is back at 01, as on a drive that has seen
  // no code.
  EXPECT_EQ(d.ok(0xB0)[3], 0);
  EXPECT_EQ(d.ok(0xB0)[0], 1);
  // Accepted without asking the ISM: only the drive's verdict on the crypto part.
  d.ok(0xB1, Code().b1h());
  EXPECT_EQ(hex(d.ok(0xB2, {1})), "02");
}

// A code whose crypto tail is the one a drive holding `key` computes (type 4, or 2 for 88).
Code keyed(const Bytes& key, std::size_t tail = 44) {
  // The placeholder tail already has the wanted length, so the offsets are final and only the
  // characters after "92" have to be exchanged.
  Code c("EE10", tail);
  // The tail is computed over everything before the "92", the last separator included. The resize
  // then keeps those two characters and drops the placeholder.
  const Bytes head(c.bytes.begin(), c.bytes.begin() + c.at92);
  c.bytes.resize(c.at92 + 2u);
  c.bytes = cat({c.bytes, text(marking_crypto_tail(key, head, tail))});
  return c;
}

TEST(SimMarking, CryptoTailCheckedAgainstTheDrivesKey) {
  const Bytes key = {0x4B, 0x31, 0x00, 0xA5};
  // Thirty-two bytes in base64 make 44 characters with one '=' at the end, at index 43. The
  // 88-character tail has no padding at all.
  const std::string tail44 = marking_crypto_tail(key, text("0104600439931256"), 44);
  ASSERT_EQ(tail44.size(), 44u);
  EXPECT_EQ(tail44.find('='), 43u);
  EXPECT_EQ(marking_crypto_tail(key, text("0104600439931256"), 88).find('='), std::string::npos);

  Marking d;
  // From here on the tail is compared with one computed from this key. The plain Code() that
  // counted as valid in the previous test now answers 01 00.
  d.drive.set_mark_key(key);
  Code changed = keyed(key);
  // Index 19 falls inside the serial: the GTIN fills 0 to 15, "21" takes 16 and 17, and the serial
  // starts at 18, so ABC123 becomes AXC123.
  changed.bytes[19] = 'X';  // the serial, after the tail was made
  struct Row {
    const char* name;
    Bytes request;
    std::string answer;
  } rows[] = {
      {"its own key", keyed(key).b1h(), "03 00"},
      {"its own key, 88 characters", keyed(key, 88).b1h(2), "03 00"},
      {"another key", keyed({0x4B, 0x32, 0x00, 0xA5}).b1h(), "01 00"},
      {"serial changed", changed.b1h(), "01 00"},
      {"a tail of the right length only", Code().b1h(), "01 00"},
      {"88-character tail sent as type 4", keyed(key, 88).b1h(4), "00 03"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(hex(d.ok(0xB1, r.request)), r.answer);
  }

  // Without keys the drive checks nothing it would need them for; the other reasons come first.
  d.drive.set_mark_keys_absent(true);
  // Reason 2 stands for the absent keys. The next two checks show that a wrong tail length (3) and
  // an unchecked type (1) are still reported ahead of it.
  EXPECT_EQ(hex(d.ok(0xB1, keyed(key).b1h())), "00 02");
  EXPECT_EQ(hex(d.ok(0xB1, Code("EE10", 43).b1h())), "00 03");
  Bytes type3 = keyed(key).b1h(3);
  // As with type 1 above, the two offset bytes are not sent.
  type3.resize(type3.size() - 2);
  EXPECT_EQ(hex(d.ok(0xB1, type3)), "00 01");
  // Not checked: accepting it carries no positive crypto verdict.
  d.ok(0xB1, keyed(key).b1h());
  // The same decision gave 02 for a code that passed the drive's check.
  EXPECT_EQ(hex(d.ok(0xB2, {1})), "00");
}

TEST(SimMarking, Refusals) {
  // `setup` brings a fresh drive to the state in question, then one command must fail with the
  // given status. The request data is built before any drive exists, so answers use fixed numbers.
  struct Row {
    const char* name;
    std::function<void(Marking&)> setup;
    std::uint8_t cmd;
    Bytes data;
    std::uint8_t status;
    Bytes error_data;
  } rows[] = {
      {"request without a code",
       [](Marking&) {},
       0xB5,
       cat({when(2026, 3, 1, 10, 1), tlv_byte(2003, 1)}),
       0x33,
       {}},
      {"answer without a request",
       [](Marking& d) { d.ok(0xB1, Code().b1h()); },
       0xB6,
       ism_answer(1),
       0x33,
       {}},
      {"decision without a code", [](Marking&) {}, 0xB2, {1}, 0x33, {}},
      {"code type 6", [](Marking&) {}, 0xB1, Code().b1h(6), 0x09, {}},
      {"offsets missing",
       [](Marking&) {},
       0xB1,
       [] {
         Bytes b = Code().b1h();
         // Type 4 needs both offsets, and without them the command is refused as bad data.
         b.resize(b.size() - 2);
         return b;
       }(),
       0x09,
       {}},
      {"request without a planned status",
       [](Marking& d) { d.ok(0xB1, Code().b1h()); },
       0xB5,
       cat({when(2026, 3, 1, 10, 1), tlv_byte(2102, 0)}),
       0x3C,
       {}},
      {"answer to another request",
       [](Marking& d) {
         // The open request has number 1 and the answer says 2; the single error byte 3 names that
         // mismatch.
         d.ok(0xB1, Code().b1h());
         d.ok(0xB5, cat({when(2026, 3, 1, 10, 1), tlv_byte(2003, 1)}));
       },
       0xB6,
       ism_answer(2),
       0x20,
       {3}},
      {"answer for another drive",
       [](Marking& d) {
         // The answer fits the request in everything but the drive number, whose first byte is at
         // index 9. Its length and check code are correct, so the error byte is 4.
         d.ok(0xB1, Code().b1h());
         d.ok(0xB5, cat({when(2026, 3, 1, 10, 1), tlv_byte(2003, 1)}));
       },
       0xB6,
       server_body(83, 1, tlv(2001, le(1, 4)), [](Bytes& m) { m[9] = 0x12; }),
       0x20,
       {4}},
      {"item before its code",
       [](Marking& d) { d.ok(0x15, when(2026, 3, 1, 11, 0)); },
       0xB7,
       cat({{2}, SimDrive::item("Shoes", 1, 1)}),
       0x33,
       {}},
      {"plain data between a code and its item",
       [](Marking& d) {
         const Code c;
         d.accept(c);
         d.ok(0x15, when(2026, 3, 1, 11, 0));
         // The code is sent and its item is still owed, so an ordinary item through 07h is refused
         // at this point.
         d.ok(0xB7, cat({{1}, tlv(2007, tlv(2000, c.bytes))}));
       },
       0x07,
       SimDrive::item("Bag", 1, 1),
       0x33,
       {}},
      {"notification data before any item",
       [](Marking& d) { d.ok(0x15, when(2026, 3, 1, 11, 0)); },
       0xB7,
       cat({{3}, tlv_text(1009, "Moscow")}),
       0x33,
       {}},
      {"marked item outside a receipt",
       [](Marking&) {},
       0xB7,
       cat({{1}, tlv(2007, tlv(2000, Code().bytes))}),
       0x02,
       {}},
      {"notification reading with none waiting", [](Marking&) {}, 0xBB, {}, 0x08, {}},
      {"notification receipt without a reading", [](Marking&) {}, 0xBF, Bytes(40, 0), 0x02, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new drive for each row keeps one refusal from influencing the next.
    Marking d;
    r.setup(d);
    const Answer a = d.run(r.cmd, r.data);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(hex(a.data), hex(r.error_data));
  }
  // A registration without marked goods may not use the marking commands.
  SimDrive plain;
  // This drive is registered by hand because the Marking fixture registers one that permits the
  // marking commands.
  plain.ok(0xA2, {0, 4});
  plain.ok(0xA3, cat({when(2026, 3, 1, 9, 0),
                      padded("7700000000", 12),
                      padded("1", 20),
                      {0x01, 0x00, 0x00},
                      padded("7704211201", 12)}));
  EXPECT_EQ(plain.run(0xB1, Code().b1h()).status, 0x32);
  // The third status byte is the mask of permitted commands; it was 05 on the drive of the first
  // test.
  EXPECT_EQ(plain.ok(0xB0)[2], 0);  // nothing permitted
}

TEST(SimMarking, CancelledReceiptKeepsTheTableAndTheShiftReportCountsNotifications) {
  Marking d;
  const Code code;
  d.accept(code);
  d.ok(0x15, when(2026, 3, 1, 11, 0));
  d.marked_item(code);
  d.ok(0x06);
  // Cancelling empties the receipt's count of marked codes but leaves the accepted code in the
  // table, which is why marked_item() below works without a second accept().
  EXPECT_EQ(d.ok(0xB0)[3], 1);
  EXPECT_EQ(d.ok(0xB0)[4], 0);
  // Sold for real this time, and the notification is still unconfirmed at the shift's end.
  d.ok(0x15, when(2026, 3, 1, 11, 5));
  d.marked_item(code);
  d.ok(0x07, SimDrive::payments(500000, 0));
  d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 11, 6), 1, 500000));
  d.close_shift(when(2026, 3, 1, 20, 0));
  const auto closing = top_level(d.drive.state().documents.back().tlv);
  // One notification was formed and never confirmed. The cancelled receipt left none, otherwise
  // this would be 2.
  EXPECT_EQ(le_of(find_tag(closing, 2104)->value), 1u);
  EXPECT_EQ(d.ok(0xB0)[6], 1);
}

TEST(SimMarking, UnloadingNotificationsToAFile) {
  Marking d;
  EXPECT_EQ(d.run(0xD4, {0}).status, 0x02);  // no session
  for (int i = 0; i < 2; ++i) {
    // The loop sells two different codes, EE10 and EE11, in two receipts, which leaves
    // notifications 1 and 2.
    const Code code("EE1" + std::to_string(i));
    d.accept(code);
    d.ok(0x15, when(2026, 3, 1, 11, 10 + i));
    d.marked_item(code);
    d.ok(0x07, SimDrive::payments(500000, 0));
    d.ok(0x16, SimDrive::close_data(when(2026, 3, 1, 11, 10 + i), 1, 500000));
  }
  // A reference into the drive's own state, so it follows later changes; its elements are used
  // only before anything is deleted.
  const auto& kept = d.drive.state().notifications;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(hex(d.ok(0xD3, {1})), hex(cat({le(2, 2), le(1, 4), le(2, 2), le(1, 4)})));
  std::vector<Bytes> file;
  for (std::uint8_t which : {0, 1}) {
    const Bytes head = d.ok(0xD4, {which});
    const std::size_t length = head[0] | (head[1] << 8);
    // After the two length bytes comes the notification's number, 1 and then 2.
    EXPECT_EQ(le_of(Bytes(head.begin() + 2, head.end())), which + 1u);
    file.push_back(d.ok(0xD5, cat({le(0, 2), le(length, 2)})));
    EXPECT_EQ(file.back(), kept[which].bytes);
    // One byte further with the same length would run past the end, and the drive refuses it
    // instead of returning a shorter piece.
    EXPECT_EQ(d.run(0xD5, cat({le(1, 2), le(length, 2)})).status, 0x09);
  }
  EXPECT_EQ(d.run(0xD4, {1}).status, 0x08);  // past the last
  // Compare and delete: the checksum is the notification's own check code.
  const std::uint16_t check = static_cast<std::uint16_t>(file[0][2] | (file[0][3] << 8));
  // Both a wrong check code and a wrong number are refused without deleting anything: the correct
  // command after them still finds number 1 and leaves one notification, number 2.
  EXPECT_EQ(d.run(0xD6, cat({{1}, le(1, 4), le(check ^ 1, 2)})).status, 0x09);
  EXPECT_EQ(d.run(0xD6, cat({{1}, le(7, 4), le(check, 2)})).status, 0x09);
  EXPECT_EQ(hex(d.ok(0xD6, cat({{1}, le(1, 4), le(check, 2)}))), hex(cat({le(1, 2), le(2, 4)})));
  // With 0 the command deletes nothing and only reports the same remainder.
  EXPECT_EQ(hex(d.ok(0xD6, {0})), hex(cat({le(1, 2), le(2, 4)})));
  EXPECT_EQ(d.ok(0xBA)[1], 1);
  EXPECT_EQ(hex(d.ok(0xD3, {0})), hex(cat({le(1, 2), le(2, 4), le(1, 2), le(2, 4)})));
}

}  // namespace
}  // namespace fnstand::sim

// How the renderers meet bad and unusual input: short compact answers, too many items, malformed
// TLV, unknown codes, early dates, the receipt's second pass over a drive-like source, and the
// registration report of a 1.0 drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "documents/print_tables.h"
#include "documents/printouts.h"
#include "documents/sample_documents.h"
#include "documents/tape.h"

using namespace fnstand;
using namespace fnstand::testing;

namespace {

// Pairs a device that keeps what was printed with the context that prints to it. The context is
// given the address of device, so device is declared first and is constructed before ctx uses it.
// Each check builds a new Tape, so lines, rules and attributes start empty.
struct Tape {
  // begin() runs here, so a test can hand ctx to a renderer straight away. The default of 32
  // columns is what the expected strings with padding are laid out for.
  explicit Tape(int width = 32) : ctx(&device, width) { ctx.begin(); }
  TapeDevice device;
  PrintContext ctx;
};

// Opens the document from memory, renders it and closes the reader. A failure to open returns at
// once, before finish(). After that the renderer's own result is returned, so a test sees the code
// the rendering ended with. The number defaults to 1 because most callers do not look at it.
ResultCode render_memory(PrintContext& ctx, const std::vector<std::uint8_t>& doc, std::uint16_t type,
                         const Registration& reg, std::uint32_t number = 1) {
  TlvReader reader;
  ResultCode r = reader.open_memory(doc.data(), static_cast<std::uint32_t>(doc.size()));
  if (r != rc::Ok) return r;
  r = render_tlv_document(ctx, reader, reg, type, number);
  reader.finish(r);
  return r;
}

// Builds a plain compact answer of exactly n bytes with the document type in byte 0. The date goes
// in only when all five of its bytes fit, that is from n = 7 up, so very short answers can be
// built without writing past the end. The remaining bytes are 0x20.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t type) {
  std::vector<std::uint8_t> b(n, 0x20);
  if (n > 0) b[0] = type;
  if (n > 6) {
    b[2] = 24;  // 2024-03-15 10:30
    b[3] = 3;
    b[4] = 15;
    b[5] = 10;
    b[6] = 30;
  }
  return b;
}

// 50h receipt with items: flag byte, then the 88-byte fixed part and the items.
std::vector<std::uint8_t> ex_receipt(const std::vector<std::uint8_t>& items, bool with_text = false) {
  // Offsets here include the flag byte: the fixed part ends at 89, the optional text takes 89 to
  // 104, and items start at 89 or 105. a[1] announces the text and must agree with the 16 extra
  // bytes, or the items would be looked for at the wrong offset.
  std::vector<std::uint8_t> a(1 + 88 + (with_text ? 16 : 0), 0);
  a[0] = 1;
  a[1] = with_text ? 1 : 0;
  a[2] = 3;
  a[3] = 24, a[4] = 3, a[5] = 15, a[6] = 10, a[7] = 30;
  if (with_text) std::memset(a.data() + 89, 'A', 16);
  a.insert(a.end(), items.begin(), items.end());
  return a;
}

// Gives every item a different cost, 1.00 for the first, 2.00 for the second and so on, so that a
// printed amount shows which item it came from.
std::vector<std::uint8_t> items_tlv(unsigned count) {
  return build_tlv([count](TlvWriter& w) {
    for (unsigned i = 0; i < count; ++i) {
      TlvWriter item;
      w.begin_stlv(1059, 64, item);
      item.put_money(1043, 100 * (i + 1));
      w.end_stlv(item);
    }
  });
}

}  // namespace

// Every compact layout checks the answer's length before reading a field.
TEST(CompactDocument, ShortAnswersAre451AndPrintNothing) {
  struct Case {
    // The name is more than a label: the loop below searches it for "unknown" to decide whether an
    // Ok result should leave the tape empty.
    const char* name;
    bool ex;  // 50h instead of 40h
    std::vector<std::uint8_t> answer;
    // Neighbouring sizes pin each limit from both sides. A shift report fails at 16 bytes and
    // passes at 17, while the unknown type passes with 15, which is the common head alone.
    // Registration is chosen by length: exactly 49 bytes is the short form, and 48 is treated as a
    // long form that lacks bytes, since that needs 62.
    ResultCode result;
  } cases[] = {
      {"empty answer", false, {}, rc::FrameFormat},
      {"head cut short", false, bytes(14, 2), rc::FrameFormat},
      {"shift report without its number", false, bytes(16, 5), rc::FrameFormat},
      {"shift report complete", false, bytes(17, 5), rc::Ok},
      {"receipt without all of its total", false, bytes(20, 3), rc::FrameFormat},
      {"receipt complete", false, bytes(21, 3), rc::Ok},
      {"state report without the date", false, bytes(23, 21), rc::FrameFormat},
      {"state report complete", false, bytes(24, 21), rc::Ok},
      {"closing without all of the registration number", false, bytes(46, 6), rc::FrameFormat},
      {"closing complete", false, bytes(47, 6), rc::Ok},
      {"registration of 49 bytes", false, bytes(49, 1), rc::Ok},
      {"registration of 48 bytes reads as the long form", false, bytes(48, 1), rc::FrameFormat},
      {"registration long form cut short", false, bytes(61, 1), rc::FrameFormat},
      {"registration long form", false, bytes(62, 1), rc::Ok},
      {"re-registration of 50 bytes", false, bytes(50, 11), rc::Ok},
      {"re-registration long form without all of its reasons", false, bytes(65, 11), rc::FrameFormat},
      {"re-registration long form", false, bytes(66, 11), rc::Ok},
      {"unknown type prints nothing", false, bytes(15, 99), rc::Ok},
      {"50h empty", true, {}, rc::FrameFormat},
      {"50h plain document", true,
       [] {
         // A leading 0 marks a 50h answer that carries a plain document. The 40h layout then
         // follows, moved on by one byte.
         auto b = bytes(18, 5);
         b.insert(b.begin(), 0);
         return b;
       }(),
       rc::Ok},
      // The flag byte counts in the length that picks the form: 1 + 49 bytes is the long form.
      {"50h registration of 1 + 49 bytes", true,
       [] {
         auto b = bytes(49, 1);
         b.insert(b.begin(), 0);
         return b;
       }(),
       rc::FrameFormat},
      {"50h registration of 1 + 62 bytes", true,
       [] {
         // Here the answer is 63 bytes including the flag, enough for the long form, so the same
         // prefix that made the 49-byte document fail does no harm.
         auto b = bytes(62, 1);
         b.insert(b.begin(), 0);
         return b;
       }(),
       rc::Ok},
      {"50h receipt without all of its fixed part", true, std::vector<std::uint8_t>(88, 1), rc::FrameFormat},
      {"50h receipt with a text flag but no text", true,
       [] {
         // Without text the answer is 89 bytes. Setting a[1] afterwards promises 16 more, up to
         // 105, so the length check has to take the flag into account.
         auto a = ex_receipt({});
         a[1] = 1;
         return a;
       }(),
       rc::FrameFormat},
  };
  for (const Case& c : cases) {
    // Exactly sized, so reading one byte past the answer shows under the address sanitizer.
    const std::vector<std::uint8_t> answer = c.answer;
    Tape t;
    // Both renderers take a pointer and a length, so the size passed here is all they can know
    // about where the answer ends.
    const ResultCode r = c.ex ? render_compact_ex(t.ctx, answer.data(), answer.size())
                              : render_compact_document(t.ctx, answer.data(), answer.size());
    EXPECT_EQ(r, c.result) << c.name;
    // An unknown type is the one case that succeeds and still prints nothing. It is recognised by
    // its name, so renaming that case changes what is expected of it.
    if (c.result != rc::Ok || std::string(c.name).find("unknown") != std::string::npos)
      EXPECT_TRUE(t.device.lines.empty()) << c.name;
    else
      EXPECT_FALSE(t.device.lines.empty()) << c.name;
  }
}

TEST(CompactReceiptWithItems, TenItemsPrintAndTheEleventhIs451) {
  {
    Tape t;
    const auto answer = ex_receipt(items_tlv(10));
    EXPECT_EQ(render_compact_ex(t.ctx, answer.data(), answer.size()), rc::Ok);
    // 10.00 is the cost of the tenth item, 100 * 10 in hundredths. The ten costs add up to 55.00,
    // so this line can only come from the last item and shows that none was dropped.
    EXPECT_NE(t.device.text().find("СТОИМОСТЬ                  10.00"), std::string::npos);
  }
  {
    Tape t;
    const auto answer = ex_receipt(items_tlv(11));
    EXPECT_EQ(render_compact_ex(t.ctx, answer.data(), answer.size()), rc::FrameFormat);
    // An empty tape means the item count is checked before the first line goes out. Ten good items
    // followed by an error would otherwise leave part of a receipt on paper.
    EXPECT_TRUE(t.device.lines.empty());
  }
}

TEST(CompactReceiptWithItems, ItemsAreReadOnlyWithinTheAnswer) {
  struct Case {
    const char* name;
    // Tags and lengths are little-endian: 0x23, 0x04 is 0x0423, or 1059, and 0x13, 0x04 is 1043.
    // In the overlong case the item claims 0x40 = 64 bytes but only 4 follow. In the nine-byte
    // case the outer length 0x0D = 13 is right, 4 of header and 9 of value, so the money field
    // alone is at fault.
    std::vector<std::uint8_t> tail;  // the bytes after the fixed part
    ResultCode result;
  } cases[] = {
      {"no items at all", {}, rc::Ok},
      {"a tail shorter than a header reads as the end", {0x23, 0x04, 0x10}, rc::Ok},
      {"an item longer than the answer", {0x23, 0x04, 0x40, 0x00, 0x13, 0x04, 0x01, 0x00}, rc::TlvFormat},
      {"zero bytes after the last item",
       [] {
         auto b = items_tlv(1);
         // Eight zero bytes would read as two empty elements with tag 0. They have to count as the
         // end of the items, not as malformed data.
         b.resize(b.size() + 8, 0);
         return b;
       }(),
       rc::Ok},
      {"an item whose money is nine bytes",
       {0x23, 0x04, 0x0D, 0x00, 0x13, 0x04, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       rc::TlvFormat},
  };
  for (const Case& c : cases) {
    // The text is included, so the tail starts at offset 105 and these cases also cover skipping
    // the text before the items.
    const std::vector<std::uint8_t> answer = ex_receipt(c.tail, true);
    Tape t;
    EXPECT_EQ(render_compact_ex(t.ctx, answer.data(), answer.size()), c.result) << c.name;
    // Checks both directions at once: a failure must leave the tape empty and a success must print
    // something.
    EXPECT_EQ(t.device.lines.empty(), c.result != rc::Ok) << c.name;
  }
}

TEST(NameTables, UnknownCodesGiveAnEmptyText) {
  struct Case {
    const char* name;
    // The tables return their text in CP1251, so it is converted before being compared with the
    // UTF-8 strings written here.
    std::string_view (*lookup)(unsigned);
    unsigned code;
    std::string expected;  // UTF-8
  } cases[] = {
      {"ffd 4", ffd_version_name, 4, "1.2"},
      {"ffd 5", ffd_version_name, 5, ""},
      {"operation 0", operation_name, 0, ""},
      {"operation 4", operation_name, 4, "ВОЗВРАТ РАСХОДА"},
      {"operation 5", operation_name, 5, ""},
      {"reason 4", rereg_reason_name, 4, "Изменение настроек ККТ"},
      {"reason 200", rereg_reason_name, 200, ""},
      {"correction 1", correction_type_name, 1, "ПО ПРЕДПИСАНИЮ"},
      {"correction 2", correction_type_name, 2, ""},
      {"method 7", payment_method_name, 7, "ОПЛАТА КРЕДИТА"},
      {"method 8", payment_method_name, 8, ""},
      {"subject 25 ends in Latin C", subject_name, 25, "ВЗНОСЫ НА ОCC"},
      {"subject 32", subject_name, 32, "ТНМ"},
      {"subject 33", subject_name, 33, "ТМ"},
      {"subject 34", subject_name, 34, ""},
      {"subject 255", subject_name, 255, ""},
      {"unit 0", unit_name, 0, "ед."},
      {"unit 83", unit_name, 83, "Тбайт"},
      {"unit 1", unit_name, 1, ""},
      {"operator message 4 is empty", operator_message_name, 4, ""},
      {"operator message 6", operator_message_name, 6, "ОФД АННУЛИРОВАН"},
      {"agent 7", agent_name, 7, ""},
      {"work mode 6", work_mode_name, 6, "ТЕСТОВЫЙ РЕЖИМ"},
      {"extra mode 7", extra_mode_name, 7, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_from_cp1251(c.lookup(c.code)), c.expected) << c.name;
  // A Latin C is one byte in UTF-8 and a Cyrillic С is two, so the search passes over the Cyrillic
  // letter in the first word. The expected position is the prefix in bytes: 9 letters of 2 bytes
  // and 2 spaces, which is 20.
  EXPECT_EQ(utf8_from_cp1251(subject_name(25)).find("C"), std::string("ВЗНОСЫ НА О").size());

  // 1199: 1->4, 2->2, 3->5, 4->3, 5->1, 6->0, anything else 0.
  const unsigned rate[] = {0, 4, 2, 5, 3, 1, 0, 0};
  for (unsigned code = 0; code < 8; ++code) EXPECT_EQ(item_rate_index(code), rate[code]) << code;
  EXPECT_EQ(item_rate_index(255), 0u);
  // The rate mapping above yields 0 to 5, so 6 is the first index without a label.
  EXPECT_TRUE(item_rate_label(6, 2024).empty());
  EXPECT_TRUE(receipt_total_label(6, 2024).empty());
  // The result must be an empty C string and not a null pointer; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(counter_vat_format(6), "");
}

TEST(Receipt, UnknownCodesPrintTheirLabelsAlone) {
  const auto doc = build_tlv([](TlvWriter& w) {
    // Each code here lies outside its name table: the receipt must still print and return Ok,
    // because an unknown code is not a malformed document.
    w.put_byte(1054, 9);
    w.put_byte(1055, 0x80);
    w.put_byte(1173, 7);
    TlvWriter item;
    w.begin_stlv(1059, 128, item);
    text(item, 1030, "X");
    item.put_byte(1212, 40);
    item.put_byte(1214, 9);
    item.put_byte(1199, 9);
    item.put_byte(2108, 99);
    item.put_money(1043, 100);
    w.end_stlv(item);
    w.put_time(1012, FnDateTime{2024, 1, 1, 0, 0});
  });
  Tape t;
  Registration reg = sample_registration();
  EXPECT_EQ(render_memory(t.ctx, doc, 31, reg), rc::Ok);
  const std::string tape = t.device.text();
  // The line break directly after the label is what proves that no value was printed beside it.
  EXPECT_NE(tape.find("ТИП КОРРЕКЦИИ\n"), std::string::npos) << tape;
  // The item has neither quantity nor price, so both print as zero, while the cost of 100 prints
  // as 1.00.
  EXPECT_NE(tape.find("0 * 0.00 =1.00\n"), std::string::npos) << tape;  // unit 99 is empty
  // Rate code 9 maps to index 0, which must leave the whole VAT line out, not print a label
  // without a rate.
  EXPECT_EQ(tape.find("НДС"), std::string::npos) << tape;
  EXPECT_NE(tape.find("СНО\n"), std::string::npos) << tape;
}

TEST(TlvReports, MalformedDocumentPrintsNothing) {
  // 1040 is INT32: three value bytes are malformed.
  const std::vector<std::uint8_t> doc = {0x10, 0x04, 0x03, 0x00, 0x01, 0x02, 0x03};
  for (std::uint16_t type : {1, 11, 2, 5, 21, 6, 3, 31}) {
    Tape t;
    EXPECT_EQ(render_memory(t.ctx, doc, type, sample_registration()), rc::TlvFormat) << type;
    // The bad element stands at the top level, where it is found before any line is printed. A
    // fault inside an item is found later; see MalformedItemStopsAfterTheHeader.
    EXPECT_TRUE(t.device.lines.empty()) << type;
  }
  Tape t;
  // The bytes are the same malformed ones, yet the result is Ok: a type with no renderer ends
  // before the document's contents matter.
  EXPECT_EQ(render_memory(t.ctx, doc, 7, sample_registration()), rc::Ok);  // no renderer
  EXPECT_TRUE(t.device.lines.empty());
}

TEST(TlvReports, EarlyDateIsLeftOutAndTheRestPrinted) {
  const auto doc = build_tlv([](TlvWriter& w) {
    w.put_time(1012, FnDateTime{1999, 12, 31, 23, 59});
    w.put_int32(1038, 3);
    drive_identity(w, 5, 6);
  });
  Tape t;
  EXPECT_EQ(render_memory(t.ctx, doc, 2, sample_registration()), rc::Ok);
  const std::string tape = t.device.text();
  // Dates print with a two-digit year, so 31.12.99 would contain ".99".
  EXPECT_EQ(tape.find(".99"), std::string::npos) << tape;
  EXPECT_NE(tape.find("СМЕНА                          3\n"), std::string::npos) << tape;
  EXPECT_NE(tape.find("ФП                    0000000006\n"), std::string::npos) << tape;
}

TEST(TlvReports, ShiftCloseWithoutCountersHasNoRule) {
  const auto doc = build_tlv([](TlvWriter& w) {
    w.put_time(1012, FnDateTime{2024, 1, 1, 0, 0});
    w.put_int32(1038, 3);
    // The count of zero decides, not the presence of the date: 1098 is in the document and its
    // line must still be left out.
    w.put_int32(1097, 0);
    w.put_time(1098, FnDateTime{2024, 1, 1, 0, 0});
    drive_identity(w, 5, 6);
  });
  Tape t;
  EXPECT_EQ(render_memory(t.ctx, doc, 5, sample_registration()), rc::Ok);
  EXPECT_EQ(t.device.rules, 0);
  // No unsent documents: no "since" line.
  EXPECT_EQ(t.device.text().find("ФД НЕ ПЕРЕДАНЫ С"), std::string::npos);
}

TEST(Receipt, StandardRateLabelFollowsTheYear) {
  struct Case {
    unsigned year;
    const char* total_label;
    const char* item_label;
  } cases[] = {{2018, "СУММА НДС 18%", "НДС 18%"}, {2019, "СУММА НДС 20%", "НДС 20%"}};
  for (const Case& c : cases) {
    const auto doc = build_tlv([&c](TlvWriter& w) {
      TlvWriter item;
      w.begin_stlv(1059, 128, item);
      text(item, 1030, "X");
      item.put_byte(1199, 1);
      item.put_money(1200, 0);
      item.put_money(1043, 118);
      w.end_stlv(item);
      w.put_money(1102, 18);
      // The two dates are the last day of 2018 and the first of 2019, the closest pair around the
      // change of rate. 1012 also comes after the item, so the year has to be known before the
      // items are printed, which is why the document is gone through twice.
      w.put_time(1012, FnDateTime{static_cast<std::uint16_t>(c.year),
                                  c.year == 2018 ? std::uint8_t{12} : std::uint8_t{1},
                                  c.year == 2018 ? std::uint8_t{31} : std::uint8_t{1}, 0, 0});
    });
    Tape t;
    EXPECT_EQ(render_memory(t.ctx, doc, 3, sample_registration()), rc::Ok);
    const std::string tape = t.device.text();
    EXPECT_NE(tape.find(std::string(c.total_label) + "               0.18\n"), std::string::npos) << tape;
    // The breaks on both sides tie the match to a whole line, so the total's label, which contains
    // the same words, cannot satisfy it.
    EXPECT_NE(tape.find(std::string("\n") + c.item_label + "\n"), std::string::npos) << tape;  // 1200 is 0
  }
}

TEST(Receipt, AttributesAroundNamesAndTotal) {
  const auto doc = build_tlv([](TlvWriter& w) {
    for (int i = 0; i < 2; ++i) {
      TlvWriter item;
      w.begin_stlv(1059, 128, item);
      text(item, 1030, "X");
      w.end_stlv(item);
    }
    w.put_money(1020, 0);
  });
  Tape t;
  EXPECT_EQ(render_memory(t.ctx, doc, 3, sample_registration()), rc::Ok);
  // Each name switches attribute 2 on and back to 0, and the total does the same with 1, even when
  // it is zero. Two items show that the reset happens after each name and not once at the end.
  EXPECT_EQ(t.device.attributes, (std::vector<int>{2, 0, 2, 0, 1, 0}));
}

// Only a leading plus makes the contact a phone number. Digits without it, as in the third case,
// get the e-mail label.
TEST(Receipt, BuyerContactLabelFollowsItsFirstCharacter) {
  struct Case {
    const char* contact;
    const char* label;
  } cases[] = {{"+79161234567", "ТЕЛ. ПОКУПАТЕЛЯ"},
               {"a@b.ru", "ЭЛ. АДР. ПОКУПАТЕЛЯ"},
               {"89161234567", "ЭЛ. АДР. ПОКУПАТЕЛЯ"}};
  for (const Case& c : cases) {
    const auto doc = build_tlv([&c](TlvWriter& w) { text(w, 1008, c.contact); });
    Tape t(40);
    EXPECT_EQ(render_memory(t.ctx, doc, 3, sample_registration()), rc::Ok);
    EXPECT_NE(t.device.text().find(c.label), std::string::npos) << c.contact;
  }
}

namespace {

// Hands out one top-level element per call, whatever position is asked, as the drive's 46h
// does; a new root query (45h) starts the document again.
struct DriveLikeDocument {
  std::vector<std::vector<std::uint8_t>> elements;
  std::size_t next = 0;
  int restarts = 0;
  std::uint32_t restarted_number = 0;
  // What restart() returns. Tests set it to an error to make the second pass fail.
  ResultCode restart_result = rc::Ok;

  explicit DriveLikeDocument(const std::vector<std::uint8_t>& doc) {
    for (std::size_t i = 0; i + 4 <= doc.size();) {
      // An element is a 4-byte header plus the little-endian length held in its bytes 2 and 3. The
      // document must be well formed, as build_tlv produces it, because the length is taken as it
      // stands.
      const std::size_t n = 4 + (doc[i + 2] | doc[i + 3] << 8);
      elements.emplace_back(doc.begin() + static_cast<long>(i), doc.begin() + static_cast<long>(i + n));
      i += n;
    }
  }
  // The elements together are as long as the original document, which is the limit the reader is
  // given.
  std::uint32_t size() const {
    std::uint32_t n = 0;
    for (const auto& e : elements) n += static_cast<std::uint32_t>(e.size());
    return n;
  }
  static ResultCode source(void* user, std::uint32_t, std::uint8_t* window, std::uint32_t,
                           std::uint32_t& filled) {
    auto* d = static_cast<DriveLikeDocument*>(user);
    // Once the elements are used up the source gives NoData until restart() sets next back to 0. A
    // reader that just moved its position back would therefore get nothing.
    if (d->next >= d->elements.size()) return rc::NoData;
    const auto& e = d->elements[d->next++];
    std::memcpy(window, e.data(), e.size());
    filled = static_cast<std::uint32_t>(e.size());
    return rc::Ok;
  }
  static ResultCode restart(void* user, std::uint32_t number) {
    auto* d = static_cast<DriveLikeDocument*>(user);
    ++d->restarts;
    d->restarted_number = number;
    // The rewind happens even when an error is returned, so a failed restart can only be noticed
    // through its result.
    d->next = 0;
    return d->restart_result;
  }
};

std::vector<std::uint8_t> two_item_receipt() {
  return build_tlv([](TlvWriter& w) {
    w.put_byte(1054, 1);
    for (int i = 1; i <= 2; ++i) {
      TlvWriter item;
      w.begin_stlv(1059, 128, item);
      text(item, 1030, "Товар " + std::to_string(i));
      item.put_money(1079, 100 * i);
      // A quantity of 1 with no decimals. With the price of 100 the first item prints as 1 * 1.00
      // = 1.00, and no unit tag is given, so "ед." appears.
      item.put_fvln(1023, FvlnValue{0, 1});
      item.put_money(1043, 100 * i);
      w.end_stlv(item);
    }
    w.put_money(1020, 300);
    w.put_time(1012, FnDateTime{2024, 1, 1, 0, 0});
    drive_identity(w, 9, 10);
  });
}

}  // namespace

TEST(Receipt, SecondPassAsksTheDriveForTheDocumentAgain) {
  DriveLikeDocument drive(two_item_receipt());
  TlvIo io;
  io.source = DriveLikeDocument::source;
  // The reader and the restart callback share this one object. That is how a restart requested by
  // the renderer moves the data the reader receives next.
  io.user = &drive;
  io.limit = drive.size();
  TlvReader reader;
  ASSERT_EQ(reader.open(io), rc::Ok);
  Tape t;
  const ResultCode r = render_receipt(t.ctx, reader, sample_registration(), 9, false,
                                      DocumentRestart{DriveLikeDocument::restart, &drive});
  reader.finish(r);
  EXPECT_EQ(r, rc::Ok);
  // One restart for the whole receipt: the first pass uses the document as opened, and only the
  // pass that prints the items asks again, with the number passed to render_receipt.
  EXPECT_EQ(drive.restarts, 1);
  EXPECT_EQ(drive.restarted_number, 9u);
  const std::string tape = t.device.text();
  EXPECT_NE(tape.find("Товар 1\n               1ед. * 1.00 =1.00\n~"), std::string::npos) << tape;
  EXPECT_LT(tape.find("Товар 1"), tape.find("Товар 2"));
  EXPECT_NE(tape.find("ИТОГ                        3.00"), std::string::npos) << tape;
}

TEST(Receipt, FailedRestartEndsAfterTheHeader) {
  DriveLikeDocument drive(two_item_receipt());
  drive.restart_result = rc::LinkFailed;
  TlvIo io;
  io.source = DriveLikeDocument::source;
  io.user = &drive;
  io.limit = drive.size();
  TlvReader reader;
  ASSERT_EQ(reader.open(io), rc::Ok);
  Tape t;
  const ResultCode r = render_receipt(t.ctx, reader, sample_registration(), 9, false,
                                      DocumentRestart{DriveLikeDocument::restart, &drive});
  reader.finish(r);
  EXPECT_EQ(r, rc::LinkFailed);
  // The header and the owner's name are printed between the passes, so they are already on the
  // tape when the restart fails. The comparison is with the whole text, so no item or total may
  // follow.
  EXPECT_EQ(t.device.text(), "          Кассовый чек\n         ООО \"Ромашка\"\n");
}

TEST(Receipt, MalformedItemStopsAfterTheHeader) {
  const auto doc = build_tlv([](TlvWriter& w) {
    TlvWriter item;
    w.begin_stlv(1059, 128, item);
    // The item itself is well formed as a top-level element, so the first pass accepts it. The
    // wrong length shows only when the item's own fields are read in the second pass, after the
    // header is out.
    item.put_int16(1212, 1);  // a BYTE tag with two bytes
    w.end_stlv(item);
    w.put_money(1020, 100);
  });
  Tape t;
  EXPECT_EQ(render_memory(t.ctx, doc, 3, sample_registration()), rc::TlvFormat);
  EXPECT_EQ(t.device.text(), "          Кассовый чек\n         ООО \"Ромашка\"\n");
}

namespace {

// Answers the query with fixed values and remembers which document was asked for. The fields are
// filled in even when result is an error, so the caller has to go by the returned code.
struct FakeTotals : RegistrationQueries {
  ResultCode result = rc::Ok;
  std::uint32_t asked = 0;
  ResultCode fiscal_identity(std::uint32_t n, FiscalIdentity& out) override {
    asked = n;
    out.date = FnDateTime{2017, 7, 1, 12, 0};
    // The strings are padded with spaces to full width, 10 digits and 2 spaces here. The report
    // must drop the padding, or the number would not end at the right edge.
    std::strcpy(out.inn, "7709999999  ");
    std::strcpy(out.rnm, "0000000002000001    ");
    std::strcpy(out.fn_serial, "8710000100000001");
    // Differs from the 2 that is asked for, so the printed number can be traced to this answer and
    // not to the argument.
    out.document_number = 3;
    out.fiscal_sign = 42;
    out.work_mode = 0x02;
    out.taxation = 0x01;
    out.reason = 2;
    return result;
  }
};

}  // namespace

TEST(RegistrationReport, OnePointZeroDriveTakesTheIdentificationFromTheTotals) {
  // A 1.0 drive's report: no 1040, no 1077 of its own.
  const auto doc = build_tlv([](TlvWriter& w) {
    text(w, 1048, "ООО \"Ромашка\"");
    text(w, 1021, "Иванов И.И.");
  });
  {
    FakeTotals totals;
    Tape t;
    TlvReader reader;
    ASSERT_EQ(reader.open_memory(doc.data(), static_cast<std::uint32_t>(doc.size())), rc::Ok);
    EXPECT_EQ(render_registration_report(t.ctx, reader, sample_registration(), true, 2, &totals), rc::Ok);
    reader.finish(rc::Ok);
    // The number given to the renderer must reach the query unchanged.
    EXPECT_EQ(totals.asked, 2u);
    const std::string tape = t.device.text();
    // The document holds only two text fields, so these values come from the totals: reason 2
    // gives "Замена ОФД", taxation 0x01 "ОСН", work mode 0x02 the autonomous line, and sign 42 is
    // padded to ten digits.
    for (const char* line :
         {"ИЗМ. СВЕД. О ККТ      Замена ОФД\n", "СНО: ОСН\n", "         АВТОНОМН.РЕЖИМ\n", "01.07.17 12:00\n",
          "ИНН                   7709999999\n", "ФН              8710000100000001\n",
          "ФД                             3\n", "ФП                    0000000042\n"})
      EXPECT_NE(tape.find(line), std::string::npos) << line << tape;
  }
  {
    FakeTotals totals;
    totals.result = rc::DriveError;
    Tape t;
    TlvReader reader;
    ASSERT_EQ(reader.open_memory(doc.data(), static_cast<std::uint32_t>(doc.size())), rc::Ok);
    EXPECT_EQ(render_registration_report(t.ctx, reader, sample_registration(), true, 2, &totals),
              rc::DriveError);
    reader.finish(rc::Ok);
    // The totals are asked for before the first line is printed, so a failing query leaves no
    // half-finished report.
    EXPECT_TRUE(t.device.lines.empty());
  }
}

TEST(Confirmation, BlockLines) {
  Tape t;
  // 18 bytes make 36 hex digits. At 32 columns the first 16 bytes fill one line and the last two,
  // FF10, go on the next.
  const std::uint8_t sign[18] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0,
                                 0,    0,    0,    0,    0,    0,    0,    0xFF, 0x10};
  print_confirmation(t.ctx, FnDateTime{2024, 3, 15, 10, 31}, 127, sign);
  print_no_confirmation(t.ctx);
  // Compares the full text, padding included: a centred heading of 13 letters on 32 columns has 9
  // spaces before it.
  EXPECT_EQ(t.device.text(),
            "         Подтверждение\n"
            "ПОДТВЕРЖДЕНО ОФД  15.03.24 10:31\n"
            "ФД                           127\n"
            "ФПО\n"
            "0123456789ABCDEF0000000000000000\n"
            "FF10\n"  // under the left edge of the full line above
            "    НЕТ ПОДТВЕРЖДЕНИЯ ОТ ОФД\n");
}

/*
 * Runs a record through table-driven encoding and decoding. Receipt is the record; kEncode and
 * kDecode describe the same tree of tags, with offsets into it for the values, and an STLV row
 * opens a level that an End row closes. Encoding asks a row's filter whether to write it, while
 * decoding sets presence flags and calls a hook for each item. sample and sample_stream give one
 * receipt as a record and as hand-written bytes, so the encoder is compared with bytes it did not
 * make. Other cases use tables and streams that must fail.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/cp1251.h"
#include "codec_support.h"
#include "tlv/tlv.h"

using namespace fnstand;
using namespace fnstand::codec_test;

namespace {

// Rows reach the fields through offsetof, so the struct should stay standard-layout. Fields ending
// in _set are written by decoding only. Each text array is one byte longer than its rows allow,
// for the NUL: cashier has 65 for 64.
struct Receipt {
  std::uint8_t operation;
  std::uint8_t operation_set;
  char cashier[65];
  FnDateTime when;
  std::uint32_t number;
  std::uint8_t number_set;
  std::uint16_t keys;
  std::uint8_t keys_set;
  std::uint8_t sign[6];
  // one item, reused for every 1059
  char item_name[129];
  FvlnValue quantity;
  std::uint8_t quantity_set;
  std::uint64_t item_sum;
  // Input for the encode filter only; decoding reports an agent block in agent_set and leaves this
  // field alone.
  std::uint8_t has_agent;
  std::uint8_t agent_set;
  char supplier_phone[20];
  std::uint8_t item_set;
  // The hook writes through this pointer, so set it before decoding a stream that has a 1059.
  std::vector<std::string>* items;  // filled by the 1059 hook
};

// On an STLV row a false answer drops the whole block, here the 1171 inside it too.
bool with_agent(std::uint16_t, const void* record) {
  return static_cast<const Receipt*>(record)->has_agent != 0;
}
// The value doubles as its own presence mark, so keys of 0 are never written.
bool with_keys(std::uint16_t, const void* record) {
  return static_cast<const Receipt*>(record)->keys != 0;
}

// The columns are tag, type, size, offset and filter, and rows are written in this order. For VLN
// the size is an upper bound: 150000 has room for 6 bytes and goes out as F0 49 02. The first End
// closes 1224, so 1043 belongs to the item again; the second closes 1059 and the last one the
// table.
constexpr TlvEncodeRow kEncode[] = {
    {1054, TlvType::BYTE, 1, offsetof(Receipt, operation), nullptr},
    {1021, TlvType::ASCII, 64, offsetof(Receipt, cashier), nullptr},
    {1012, TlvType::TIME, 4, offsetof(Receipt, when), nullptr},
    {1059, TlvType::STLV, 512, 0, nullptr},
    {1030, TlvType::ASCII, 128, offsetof(Receipt, item_name), nullptr},
    {1023, TlvType::FVLN, 8, offsetof(Receipt, quantity), nullptr},
    {1224, TlvType::STLV, 128, 0, with_agent},
    {1171, TlvType::ASCII, 19, offsetof(Receipt, supplier_phone), nullptr},
    {0, TlvType::End, 0, 0, nullptr},
    {1043, TlvType::VLN, 6, offsetof(Receipt, item_sum), nullptr},
    {0, TlvType::End, 0, 0, nullptr},
    {1077, TlvType::ARRAY, 6, offsetof(Receipt, sign), nullptr},
    {1213, TlvType::INT16, 2, offsetof(Receipt, keys), with_keys},
    {1040, TlvType::INT32, 4, offsetof(Receipt, number), nullptr},
    {0, TlvType::End, 0, 0, nullptr},
};

// Has to run after the item's children are decoded, since it reads what they filled in. One set of
// fields serves every 1059, so name, phone and sum are cleared afterwards; otherwise an item
// without a 1171 would show the phone of the item before it.
void collect_item(std::uint16_t tag, void* record) {
  auto* r = static_cast<Receipt*>(record);
  r->items->push_back(std::to_string(tag) + ":" + r->item_name + "/" + std::to_string(r->quantity.point) +
                      "/" + std::to_string(r->quantity.value) + "/" + std::to_string(r->item_sum) + "/" +
                      r->supplier_phone);
  r->item_name[0] = '\0';
  r->supplier_phone[0] = '\0';
  r->item_sum = 0;
}

// The fourth column of a decode row has two uses: the capacity for ASCII and ARRAY, the offset of
// the presence flag for other values and for STLV. It is signed, hence the cast.
constexpr std::int32_t flag(std::size_t offset) {
  return static_cast<std::int32_t>(offset);
}

// A tag counts only at its own level: 1171 is known inside 1224 inside 1059 and nowhere else.
// ASCII and ARRAY rows, and those with kTlvNoFlag, leave no sign of whether the tag was there.
constexpr TlvDecodeRow kDecode[] = {
    {1054, TlvType::BYTE, offsetof(Receipt, operation), flag(offsetof(Receipt, operation_set)), nullptr},
    {1021, TlvType::ASCII, offsetof(Receipt, cashier), 64, nullptr},
    {1012, TlvType::TIME, offsetof(Receipt, when), kTlvNoFlag, nullptr},
    {1059, TlvType::STLV, 0, flag(offsetof(Receipt, item_set)), collect_item},
    {1030, TlvType::ASCII, offsetof(Receipt, item_name), 128, nullptr},
    {1023, TlvType::FVLN, offsetof(Receipt, quantity), flag(offsetof(Receipt, quantity_set)), nullptr},
    {1224, TlvType::STLV, 0, flag(offsetof(Receipt, agent_set)), nullptr},
    {1171, TlvType::ASCII, offsetof(Receipt, supplier_phone), 19, nullptr},
    {0, TlvType::End, 0, 0, nullptr},
    {1043, TlvType::VLN, offsetof(Receipt, item_sum), kTlvNoFlag, nullptr},
    {0, TlvType::End, 0, 0, nullptr},
    {1077, TlvType::ARRAY, offsetof(Receipt, sign), 6, nullptr},
    {1213, TlvType::INT16, offsetof(Receipt, keys), flag(offsetof(Receipt, keys_set)), nullptr},
    {1040, TlvType::INT32, offsetof(Receipt, number), flag(offsetof(Receipt, number_set)), nullptr},
    {0, TlvType::End, 0, 0, nullptr},
};

Receipt sample(bool agent, std::uint16_t keys) {
  // Zeroing leaves the presence flags clear and items null, which encoding does not mind.
  Receipt r{};
  r.operation = 1;
  std::strcpy(r.cashier, "Иванов"_cp);
  r.when = {2021, 11, 18, 9, 48};
  r.number = 25;
  r.keys = keys;
  const std::uint8_t sign[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  std::memcpy(r.sign, sign, 6);
  std::strcpy(r.item_name, "Ёлка"_cp);
  r.quantity = {3, 1000};
  r.item_sum = 150000;
  r.has_agent = agent ? 1 : 0;
  // Set even when there is no agent, so the phone would turn up in the stream if the filter let
  // the block through.
  std::strcpy(r.supplier_phone, "+79990001122");
  return r;
}

Bytes sample_stream(bool agent, bool keys) {
  // An empty Bytes adds nothing to the joined stream, so an absent part leaves no empty element
  // behind. The parts below follow the order of the kEncode rows; the number 25, for one, is 19 00
  // 00 00.
  const Bytes agent_block =
      agent ? element(1224, element(1171, Bytes{'+', '7', '9', '9', '9', '0', '0', '0', '1', '1', '2', '2'}))
            : Bytes{};
  return cat({
      hex("1E 04 01 00 01"),
      hex("FD 03 06 00 88 A2 A0 AD AE A2"),
      hex("F4 03 04 00 50 21 96 61"),
      element(1059, cat({hex("06 04 04 00 F0 AB AA A0"), hex("FF 03 03 00 03 E8 03"), agent_block,
                         hex("13 04 03 00 F0 49 02")})),
      hex("35 04 06 00 12 34 56 78 9A BC"),
      keys ? hex("BD 04 02 00 05 00") : Bytes{},
      hex("10 04 04 00 19 00 00 00"),
  });
}

TEST(CodecSchema, EncodeFollowsRowsAndFilters) {
  struct Case {
    const char* name;
    bool agent;
    std::uint16_t keys;
  };
  // The second case drops one whole level and one plain row; the rows after them must still come
  // out in their places.
  for (const Case& c : {Case{"all rows", true, 5}, Case{"filtered stlv and primitive", false, 0}}) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    TlvWriter w;
    ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
    EXPECT_EQ(w.encode(kEncode, sample(c.agent, c.keys)), rc::Ok);
    ASSERT_EQ(w.finish(rc::Ok), rc::Ok);
    // Compared as text, so a mismatch prints readable bytes.
    EXPECT_EQ(dump(sink.stream()), dump(sample_stream(c.agent, c.keys != 0)));
  }
}

TEST(CodecSchema, EncodeStopsAtTheFirstFailure) {
  {
    SCOPED_TRACE("stream limit passed: the document is not cut short silently");
    RecordingSink sink;
    TlvWriter w;
    // The first three rows take 5 + 10 + 8 = 23 bytes and the item needs 46 more, so the limit of
    // 30 is passed in the 1059.
    ASSERT_EQ(w.open(sink.io(30)), rc::Ok);
    EXPECT_EQ(w.encode(kEncode, sample(true, 5)), rc::TlvEnd);
    // Finishing with the failure returns it unchanged and runs the abort once.
    EXPECT_EQ(w.finish(rc::TlvEnd), rc::TlvEnd);
    EXPECT_EQ(sink.aborts, 1);
  }
  {
    SCOPED_TRACE("row outside the record");
    // Four bytes starting two before the end of the record would reach two bytes beyond it, so the
    // row is refused.
    const TlvEncodeRow rows[] = {{1040, TlvType::INT32, 4, sizeof(Receipt) - 2, nullptr},
                                 {0, TlvType::End, 0, 0, nullptr}};
    RecordingSink sink;
    TlvWriter w;
    ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
    EXPECT_EQ(w.encode(rows, sample(false, 0)), rc::TlvLogic);
    w.finish(rc::TlvLogic);
  }
  {
    SCOPED_TRACE("nested stlv not fitting the window");
    // The inner 1224 alone asks for 600 bytes, as much as the sink is opened with, which leaves no
    // room for the headers around it.
    const TlvEncodeRow rows[] = {
        {1059, TlvType::STLV, 1000, 0, nullptr}, {1224, TlvType::STLV, 600, 0, nullptr},
        {0, TlvType::End, 0, 0, nullptr},        {0, TlvType::End, 0, 0, nullptr},
        {1040, TlvType::INT32, 4, 0, nullptr},   {0, TlvType::End, 0, 0, nullptr}};
    RecordingSink sink;
    TlvWriter w;
    ASSERT_EQ(w.open(sink.io(10240, 600)), rc::Ok);
    EXPECT_EQ(w.encode(rows, sample(false, 0)), rc::TlvEnd);
    EXPECT_EQ(w.finish(rc::TlvEnd), rc::TlvEnd);
    // The failure has to come before the first block goes out.
    EXPECT_TRUE(sink.blocks.empty());
  }
}

TEST(CodecSchema, DecodeRoundTripSetsPresentFlags) {
  const Receipt in = sample(true, 5);
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
  ASSERT_EQ(w.encode(kEncode, in), rc::Ok);
  ASSERT_EQ(w.finish(rc::Ok), rc::Ok);
  // The reader works on these bytes where they lie, so they must stay until it has finished.
  const Bytes stream = sink.stream();

  std::vector<std::string> items;
  Receipt out{};
  out.items = &items;
  TlvReader r;
  ASSERT_EQ(r.open_memory(stream.data(), static_cast<std::uint32_t>(stream.size())), rc::Ok);
  EXPECT_EQ(r.decode(kDecode, out), rc::Ok);
  r.finish(rc::Ok);
  EXPECT_EQ(out.operation, 1);
  EXPECT_EQ(out.operation_set, 1);
  EXPECT_STREQ(out.cashier, "Иванов"_cp);
  EXPECT_EQ(out.when, in.when);
  EXPECT_EQ(out.number, 25u);
  EXPECT_EQ(out.number_set, 1);
  EXPECT_EQ(out.keys, 5);
  EXPECT_EQ(out.keys_set, 1);
  EXPECT_EQ(0, std::memcmp(out.sign, in.sign, 6));
  EXPECT_EQ(out.quantity, in.quantity);
  EXPECT_EQ(out.quantity_set, 1);
  EXPECT_EQ(out.item_set, 1);
  EXPECT_EQ(out.agent_set, 1);
  // The hook has cleared the name, phone and sum in the record, so the item is checked through the
  // text it stored.
  EXPECT_EQ(items,
            (std::vector<std::string>{std::string("1059:") + "Ёлка"_cp + "/3/1000/150000/+79990001122"}));

  // Without the optional rows their flags stay clear.
  const Bytes bare = sample_stream(false, false);
  Receipt out2{};
  out2.items = &items;
  // A finished reader can be opened again on other bytes.
  ASSERT_EQ(r.open_memory(bare.data(), static_cast<std::uint32_t>(bare.size())), rc::Ok);
  EXPECT_EQ(r.decode(kDecode, out2), rc::Ok);
  r.finish(rc::Ok);
  EXPECT_EQ(out2.keys_set, 0);
  EXPECT_EQ(out2.agent_set, 0);
  EXPECT_EQ(out2.item_set, 1);
}

// Names are given as code page 866 bytes; extra goes behind the quantity, inside the item.
Bytes item(const char* name_cp866_hex, const char* qty_hex, const Bytes& extra = {}) {
  return element(1059, cat({element(1030, hex(name_cp866_hex)), element(1023, hex(qty_hex)), extra}));
}

TEST(CodecSchema, DecodeHookSeesEveryItemInOrder) {
  // Three items among tags the schema does not know, and a nested-level tag (1171) met at the top
  // level, which belongs to no row of that level and is skipped.
  const Bytes stream = cat({
      hex("1E 04 01 00 02"),
      element(1171, hex("31 32")),
      item("95 AB A5 A1", "00 01", element(1162, hex("45 0D 00 01 02 03 04 05"))),
      element(9999, hex("AA BB CC")),
      item("8C AE AB AE AA AE", "03 DC 05", element(1043, hex("10 27"))),
      element(1260, element(1262, hex("30 33 30"))),
      item("F0 AB AA A0", "01 0F", element(1224, element(1171, hex("35")))),
      hex("10 04 04 00 07 00 00 00"),
  });
  std::vector<std::string> items;
  Receipt out{};
  out.items = &items;
  // The stream takes 121 bytes and its largest top-level element 30, so a window of 40 holds each
  // element but not the whole stream.
  for (std::uint32_t window : {1024u, 40u}) {
    SCOPED_TRACE(window);
    // The hook appends, so without this the second round would end with six items.
    items.clear();
    TlvReader r;
    ASSERT_EQ(r.open_memory(stream.data(), static_cast<std::uint32_t>(stream.size()), window), rc::Ok);
    EXPECT_EQ(r.decode(kDecode, out), rc::Ok);
    r.finish(rc::Ok);
    // 03 DC 05 is point 3 and 0x05DC = 1500, and 10 27 is 0x2710 = 10000. The first item has an
    // empty phone although a top-level 1171 with "12" came before it. The third has the sum 0,
    // because the hook cleared the 10000 of the second.
    EXPECT_EQ(items, (std::vector<std::string>{
                         std::string("1059:") + "Хлеб"_cp + "/0/1/0/",
                         std::string("1059:") + "Молоко"_cp + "/3/1500/10000/",
                         std::string("1059:") + "Ёлка"_cp + "/1/15/0/5",
                     }));
    EXPECT_EQ(out.operation, 2);
    EXPECT_EQ(out.number, 7u);
    EXPECT_STREQ(out.supplier_phone, "");  // the top-level 1171 was not decoded
  }
}

TEST(CodecSchema, DecodeFailuresAreTlvFormatErrors) {
  struct Case {
    const char* name;
    Bytes stream;
    ResultCode rc;
    std::size_t items;  // items consumed before the failure
  };
  // Errors that the reader alone reports as TlvLogic come out of decode as TlvFormat. An item that
  // fails never reaches the hook, while those before it stay counted. The item 23 04 20 00 claims
  // 32 bytes and 5 follow; in 23 04 05 00 the inner element needs 4 + 2 = 6 bytes of 5. A zero tag
  // is an end and no failure, so the item behind it is not read.
  const Case cases[] = {
      {"byte of two bytes", hex("1E 04 02 00 01 02"), rc::TlvFormat, 0},
      {"empty fvln inside an item", cat({item("41", "00 01"), element(1059, element(1023, {}))}),
       rc::TlvFormat, 1},
      {"item runs past the end", cat({item("41", "00 01"), hex("23 04 20 00 06 04 01 00 41")}), rc::TlvFormat,
       1},
      {"inner element past its item", cat({item("41", "00 01"), hex("23 04 05 00 06 04 02 00 41 42")}),
       rc::TlvFormat, 1},
      {"zero tag ends the data", cat({item("41", "00 01"), hex("00 00 00 00"), item("42", "00 01")}), rc::Ok,
       1},
      {"empty stream", {}, rc::Ok, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> items;
    Receipt out{};
    out.items = &items;
    TlvReader r;
    // For the empty stream the open finds no element, and decode must take that end as Ok.
    r.open_memory(c.stream.data(), static_cast<std::uint32_t>(c.stream.size()));
    EXPECT_EQ(r.decode(kDecode, out), c.rc);
    EXPECT_EQ(items.size(), c.items);
    r.finish(rc::Ok);
  }
  {
    SCOPED_TRACE("row outside the record");
    // The same overrun by two bytes as in the encode test, but reported as TlvFormat where encode
    // gives TlvLogic. These rows have no hook, so items may stay null.
    const TlvDecodeRow rows[] = {{1040, TlvType::INT32, sizeof(Receipt) - 2, kTlvNoFlag, nullptr},
                                 {0, TlvType::End, 0, 0, nullptr}};
    const Bytes stream = hex("10 04 04 00 07 00 00 00");
    Receipt out{};
    TlvReader r;
    r.open_memory(stream.data(), static_cast<std::uint32_t>(stream.size()));
    EXPECT_EQ(r.decode(rows, out), rc::TlvFormat);
    r.finish(rc::Ok);
  }
}

}  // namespace

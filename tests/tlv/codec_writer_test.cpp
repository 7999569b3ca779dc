/*
 * Drives a TlvWriter through whole documents and checks both its result codes and the exact bytes
 * and blocks its sink receives. Elements gather in a window, which goes to the sink when the next
 * element or nested container does not fit, on flush, or at finish; a failure code passed to
 * finish calls abort instead. RecordingSink keeps each accepted block, so tests can compare block
 * sizes as well as the joined stream. Expected bytes are spelled out in hex or built by element(),
 * not taken from the writer. Between begin_stlv and end_stlv the parent accepts no writes of its
 * own.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/cp1251.h"
#include "codec_support.h"
#include "tlv/tlv.h"

using namespace fnstand;
using namespace fnstand::codec_test;

namespace {

// Writes one element into a fresh writer and returns the put's result and the stream.
struct Encoded {
  ResultCode rc;
  Bytes bytes;
};

// finish(rc::Ok) has to succeed even after a refused put, so a rejected case also shows that the
// writer stays usable. The stream is read only after finish, because a short element stays in the
// window until then.
Encoded encode_one(const std::function<ResultCode(TlvWriter&)>& put) {
  RecordingSink sink;
  TlvWriter w;
  EXPECT_EQ(w.open(sink.io(10240)), rc::Ok);
  const ResultCode rc = put(w);
  EXPECT_EQ(w.finish(rc::Ok), rc::Ok);
  return {rc, sink.stream()};
}

struct EncodingCase {
  const char* name;
  std::function<ResultCode(TlvWriter&)> put;
  ResultCode rc;
  const char* expected;  // the whole stream
};

TEST(CodecWriter, EncodingsPerType) {
  // The expected value bytes 50 21 96 61 are 0x61962150 = 1637228880 in little-endian order, the
  // Unix time of 2021-11-18 09:48:00 taken as UTC. No time-zone shift is applied.
  const FnDateTime when{2021, 11, 18, 9, 48};
  // The last row passes this 3-byte array with a length of 0xFFFF, so it relies on the length
  // being refused before any value byte is read.
  const std::uint8_t raw[3] = {0xDE, 0xAD, 0x01};
  const char ten[] = "0123456789";
  // Values that are too wide are cut without an error: put_money drops bit 48 of (1ull << 48) | 7
  // and stores just 07, and put_ascii keeps three characters of five. Wrong capacities, types and
  // lengths are refused with TlvLogic instead.
  const EncodingCase cases[] = {
      {"byte", [](TlvWriter& w) { return w.put_byte(1055, 0x01); }, rc::Ok, "1F 04 01 00 01"},
      {"int16", [](TlvWriter& w) { return w.put_int16(1213, 0x1234); }, rc::Ok, "BD 04 02 00 34 12"},
      {"int32", [](TlvWriter& w) { return w.put_int32(1040, 25); }, rc::Ok, "10 04 04 00 19 00 00 00"},
      {"time keeps the minute, seconds 0", [&](TlvWriter& w) { return w.put_time(1012, when); }, rc::Ok,
       "F4 03 04 00 50 21 96 61"},
      {"vln zero has length 0", [](TlvWriter& w) { return w.put_vln(1020, 0); }, rc::Ok, "FC 03 00 00"},
      {"vln drops high zero bytes", [](TlvWriter& w) { return w.put_money(1020, 12345); }, rc::Ok,
       "FC 03 02 00 39 30"},
      {"vln keeps inner zero bytes", [](TlvWriter& w) { return w.put_vln(1020, 0x010000); }, rc::Ok,
       "FC 03 03 00 00 00 01"},
      {"vln full 8 bytes", [](TlvWriter& w) { return w.put_vln(1020, ~0ull); }, rc::Ok,
       "FC 03 08 00 FF FF FF FF FF FF FF FF"},
      {"money is cut to 6 bytes", [](TlvWriter& w) { return w.put_money(1020, (1ull << 48) | 7); }, rc::Ok,
       "FC 03 01 00 07"},
      {"vln capacity 9", [](TlvWriter& w) { return w.put_vln(1020, 1, 9); }, rc::TlvLogic, ""},
      {"fvln 1.000",
       [](TlvWriter& w) {
         // The first value byte is the number of decimals and the integer follows it, low byte
         // first: 1000 is 0x03E8, so the value is 03 E8 03 and its length is 3.
         return w.put_fvln(1023, {3, 1000});
       },
       rc::Ok, "FF 03 03 00 03 E8 03"},
      {"fvln 1.5",
       [](TlvWriter& w) {
         return w.put_fvln(1023, {1, 15});
       },
       rc::Ok, "FF 03 02 00 01 0F"},
      {"fvln zero keeps one integer byte",
       [](TlvWriter& w) {
         // Zero differs from put_vln, which writes no value bytes for it: here one 00 follows the
         // decimals byte, giving length 2.
         return w.put_fvln(1023, {3, 0});
       },
       rc::Ok, "FF 03 02 00 03 00"},
      {"fvln capacity counts the point byte",
       [](TlvWriter& w) {
         // Of the three bytes one goes to the decimals, which leaves two for the integer. 0x010203
         // therefore becomes 03 02; its high byte 01 is lost and the put still returns Ok.
         return w.put_fvln(1023, {0, 0x10203}, 3);
       },
       rc::Ok, "FF 03 03 00 00 03 02"},
      {"fvln capacity 0",
       [](TlvWriter& w) {
         return w.put_fvln(1023, {0, 1}, 0);
       },
       rc::TlvLogic, ""},
      {"fvln capacity 9",
       [](TlvWriter& w) {
         return w.put_fvln(1023, {0, 1}, 9);
       },
       rc::TlvLogic, ""},
      {"ascii empty is one zero byte", [](TlvWriter& w) { return w.put_ascii(1021, "", 64); }, rc::Ok,
       "FD 03 01 00 00"},
      {"ascii in cp866", [](TlvWriter& w) { return w.put_ascii(1030, "Ёлка №5"_cpv, 128); }, rc::Ok,
       "06 04 07 00 F0 AB AA A0 20 FC 35"},
      {"guillemets reach the drive as spaces",
       [](TlvWriter& w) { return w.put_ascii(1030, "«да»"_cpv, 128); }, rc::Ok, "06 04 04 00 20 A4 A0 20"},
      {"ascii cut to capacity", [](TlvWriter& w) { return w.put_ascii(1030, "Товар"_cpv, 3); }, rc::Ok,
       "06 04 03 00 92 AE A2"},
      {"ascii ends at NUL", [](TlvWriter& w) { return w.put_ascii(1030, std::string_view("ab\0cd", 5), 9); },
       rc::Ok, "06 04 02 00 61 62"},
      {"ascii field through put_field stops at the capacity",
       [&](TlvWriter& w) { return w.put_field(1030, TlvType::ASCII, ten, 4); }, rc::Ok,
       "06 04 04 00 30 31 32 33"},
      {"array exact count", [&](TlvWriter& w) { return w.put_array(1077, raw, 3); }, rc::Ok,
       "35 04 03 00 DE AD 01"},
      {"array empty", [&](TlvWriter& w) { return w.put_array(1077, nullptr, 0); }, rc::Ok, "35 04 00 00"},
      {"stlv is not a primitive", [&](TlvWriter& w) { return w.put_field(1059, TlvType::STLV, raw, 3); },
       rc::TlvLogic, ""},
      {"unknown type", [&](TlvWriter& w) { return w.put_field(1059, static_cast<TlvType>(12), raw, 3); },
       rc::TlvLogic, ""},
      {"value over FFFEh bytes", [&](TlvWriter& w) { return w.put_field(1077, TlvType::ARRAY, raw, 0xFFFF); },
       rc::TlvLogic, ""},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode_one(c.put);
    EXPECT_EQ(e.rc, c.rc);
    // Passing the expected text through hex and dump gives both sides the same spacing and letter
    // case, and a mismatch prints as readable bytes.
    EXPECT_EQ(dump(e.bytes), dump(hex(c.expected)));
  }
}

// Elements of 4 + n bytes with a recognisable value.
Bytes array_element(std::uint16_t tag, std::size_t n) {
  // The fill starts at the tag's low byte and counts up, wrapping at 256. Neighbouring tags get
  // shifted patterns (1100 starts at 4C, 1101 at 4D), so swapped or lost blocks show up in the
  // comparison.
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(tag + i);
  return element(tag, v);
}

// Skips the four header bytes of the built element and hands over only the value, so the writer
// has to produce the header itself. The result must equal array_element for the same tag and size.
ResultCode put_array_element(TlvWriter& w, std::uint16_t tag, std::size_t n) {
  const Bytes e = array_element(tag, n);
  return w.put_array(tag, e.data() + 4, static_cast<std::uint32_t>(n));
}

TEST(CodecWriter, FullWindowGoesToTheSinkBeforeTheElementThatDoesNotFit) {
  struct Case {
    const char* name;
    std::vector<std::size_t> values;  // value sizes written in turn
    std::vector<std::size_t> blocks;  // expected hand-overs
  };
  // Each element takes its value size plus 4 header bytes. Nine elements of 104 bytes make 936; a
  // tenth would reach 1040, past the 1024-byte window, so the 936 go out first. Elements are not
  // split across blocks: three of 1004 bytes make three blocks. A window filled to exactly 1024
  // waits for the next put or for finish.
  const Case cases[] = {
      {"exactly one window", {1020}, {1024}},
      {"two elements filling the window", {500, 516}, {1024}},
      {"ten 104-byte elements", std::vector<std::size_t>(10, 100), {936, 104}},
      {"one byte too many", {1020, 0}, {1024, 4}},
      {"three windows", {1000, 1000, 1000}, {1004, 1004, 1004}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    TlvWriter w;
    // The stream limit lies far above every total in the table, so only the window size decides
    // where blocks end.
    ASSERT_EQ(w.open(sink.io(51200)), rc::Ok);
    Bytes expected;
    std::uint16_t tag = 1100;
    for (std::size_t n : c.values) {
      ASSERT_EQ(put_array_element(w, tag, n), rc::Ok);
      // The tag moves on here, after the put, so the writer and the expected stream use the same
      // tag for each element.
      const Bytes e = array_element(tag++, n);
      expected.insert(expected.end(), e.begin(), e.end());
    }
    EXPECT_EQ(w.finish(rc::Ok), rc::Ok);
    EXPECT_EQ(sink.sizes(), c.blocks);
    EXPECT_EQ(dump(sink.stream()), dump(expected));
    EXPECT_EQ(w.delivered(), expected.size());
    EXPECT_EQ(sink.aborts, 0);
  }
}

TEST(CodecWriter, ElementLargerThanAWindowIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    bool flush_first;
  };
  for (const Case c :
       {Case{"after an explicit flush", true}, Case{"after the writer's own hand-over", false}}) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    TlvWriter w;
    ASSERT_EQ(w.open(sink.io(51200)), rc::Ok);
    ASSERT_EQ(w.put_byte(1055, 1), rc::Ok);
    if (c.flush_first) {
      std::uint32_t count = 0;
      ASSERT_EQ(w.flush(count), rc::Ok);
      EXPECT_EQ(count, 5u);
      EXPECT_EQ(w.flush(count), rc::Ok);  // nothing new: nothing handed over
      EXPECT_EQ(count, 0u);
    }
    // Without the explicit flush the writer first hands over the 5 pending bytes and only then
    // finds that the element exceeds even an empty window. A refused put can therefore still cause
    // a hand-over, and both cases end with blocks of 5 and 5.
    EXPECT_EQ(put_array_element(w, 1162, 1021), rc::TlvLogic);  // 1025 bytes in a 1024-byte window
    // The writer is still usable and the refused element left no trace in the window.
    ASSERT_EQ(w.put_byte(1054, 2), rc::Ok);
    EXPECT_EQ(w.finish(rc::Ok), rc::Ok);
    EXPECT_EQ(sink.sizes(), (std::vector<std::size_t>{5, 5}));
    EXPECT_EQ(dump(sink.stream()), "1F 04 01 00 01 1E 04 01 00 02");
  }
}

TEST(CodecWriter, StreamLimit) {
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(14)), rc::Ok);  // window = limit = 14
  EXPECT_EQ(w.window_size(), 14u);
  ASSERT_EQ(w.put_int32(1040, 7), rc::Ok);     // 8 bytes
  EXPECT_EQ(w.put_int16(1213, 1), rc::Ok);     // ends exactly at the limit
  EXPECT_EQ(w.put_byte(1055, 1), rc::TlvEnd);  // past it: nothing written, nothing handed over
  TlvWriter child;
  // A container needs at least its 4-byte header, and all 14 bytes are taken. The code is TlvEnd,
  // as for a plain element past the limit.
  EXPECT_EQ(w.begin_stlv(1059, 4, child), rc::TlvEnd);
  EXPECT_TRUE(sink.blocks.empty());
  EXPECT_EQ(w.finish(rc::Ok), rc::Ok);
  EXPECT_EQ(dump(sink.stream()), "10 04 04 00 07 00 00 00 BD 04 02 00 01 00");
}

TEST(CodecWriter, WriterIntoACallersBuffer) {
  std::uint8_t buf[16] = {};
  TlvBuffer out{buf, sizeof buf};
  TlvWriter w;
  ASSERT_EQ(w.open(memory_sink_io(out)), rc::Ok);
  ASSERT_EQ(w.put_int32(1040, 1), rc::Ok);
  ASSERT_EQ(w.put_vln(1020, 0x0201), rc::Ok);
  // The buffer holds 16 bytes and 8 + 6 = 14 are used, so another 8-byte element cannot fit. The
  // refusal leaves the earlier elements intact for finish.
  EXPECT_EQ(w.put_int32(1040, 1), rc::TlvEnd);  // the buffer's end is the stream limit
  EXPECT_EQ(out.size, 0u);                      // bytes arrive at finish
  EXPECT_EQ(w.finish(rc::Ok), rc::Ok);
  EXPECT_EQ(dump(buf, out.size), "10 04 04 00 01 00 00 00 FC 03 02 00 01 02");
}

TEST(CodecWriter, WithoutASinkAFullWindowIsAnError) {
  TlvIo io;
  io.limit = 100;
  io.window = 8;
  TlvWriter w;
  ASSERT_EQ(w.open(io), rc::Ok);
  ASSERT_EQ(w.put_int32(1040, 1), rc::Ok);
  // The first element filled the 8-byte window exactly, so this one needs a hand-over and no sink
  // was set. The code is TlvLogic rather than TlvEnd because the stream limit of 100 is still far
  // off.
  EXPECT_EQ(w.put_byte(1055, 1), rc::TlvLogic);
  EXPECT_EQ(w.finish(rc::Ok), rc::TlvLogic);  // the written bytes have nowhere to go
}

TEST(CodecWriter, FinishCodesAndAbort) {
  struct Case {
    const char* name;
    ResultCode code;
    int fail_call;  // the sink's failing hand-over, -1 for none
    ResultCode abort_result;
    ResultCode expected;
    int aborts;
    std::size_t blocks;
  };
  // Mismatch is treated as a cancel: finish returns whatever abort returned. For another failure
  // code the abort's result is dropped and the caller's code comes back. When the final hand-over
  // itself fails, finish does not call abort, so that is left to the caller.
  const Case cases[] = {
      {"success hands over the rest", rc::Ok, -1, rc::Ok, rc::Ok, 0, 1},
      {"failure aborts and keeps the code", rc::TlvLogic, -1, rc::DriveError, rc::TlvLogic, 1, 0},
      {"cancel returns the abort's result", rc::Mismatch, -1, rc::DriveError, rc::DriveError, 1, 0},
      {"accepted cancel", rc::Mismatch, -1, rc::Ok, rc::Ok, 1, 0},
      {"last window refused: the failure goes to the caller", rc::Ok, 0, rc::Ok, rc::LinkFailed, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    sink.fail_call = c.fail_call;
    sink.abort_result = c.abort_result;
    TlvWriter w;
    ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
    // One pending element makes the block count meaningful: 1 when finish hands the window over, 0
    // when it discards it or the sink refuses it.
    ASSERT_EQ(w.put_byte(1055, 1), rc::Ok);
    EXPECT_EQ(w.finish(c.code), c.expected);
    EXPECT_EQ(sink.aborts, c.aborts);
    EXPECT_EQ(sink.blocks.size(), c.blocks);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(w.finish(rc::TlvLogic), rc::TlvLogic);  // finished once: no second abort
    EXPECT_EQ(sink.aborts, c.aborts);
  }
}

TEST(CodecWriter, SinkFailureDuringAHandOverIsReturned) {
  RecordingSink sink;
  sink.fail_call = 0;
  sink.fail_code = rc::FrameCrc;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
  ASSERT_EQ(put_array_element(w, 1162, 1000), rc::Ok);
  // The 1004 pending bytes and this 104-byte element exceed the window, so the put triggers a
  // hand-over and returns the sink's code unchanged. The sink records nothing for a failed call,
  // which is why blocks stays empty.
  EXPECT_EQ(put_array_element(w, 1162, 100), rc::FrameCrc);
  EXPECT_EQ(w.finish(rc::FrameCrc), rc::FrameCrc);
  EXPECT_EQ(sink.aborts, 1);
  EXPECT_TRUE(sink.blocks.empty());
}

TEST(CodecWriter, EmptyDocumentHandsNothingOver) {
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
  EXPECT_EQ(w.finish(rc::Ok), rc::Ok);
  EXPECT_TRUE(sink.blocks.empty());
}

TEST(CodecWriter, NestedStlvGetsItsLength) {
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
  ASSERT_EQ(w.put_byte(1054, 1), rc::Ok);
  TlvWriter item, agent;
  // 512 is the room to reserve, not the length written. The finished length is what the children
  // really took: 9 + 9 + 7 = 25 bytes.
  ASSERT_EQ(w.begin_stlv(1059, 512, item), rc::Ok);
  EXPECT_EQ(item.depth(), 1u);
  ASSERT_EQ(item.put_ascii(1030, "Товар"_cpv, 128), rc::Ok);
  // agent has to be ended before item can write its next element, since an open child blocks its
  // parent.
  ASSERT_EQ(item.begin_stlv(1224, 128, agent), rc::Ok);
  ASSERT_EQ(agent.put_ascii(1171, "", 19), rc::Ok);
  ASSERT_EQ(item.end_stlv(agent), rc::Ok);
  ASSERT_EQ(item.put_fvln(1023, {3, 1000}), rc::Ok);
  ASSERT_EQ(w.end_stlv(item), rc::Ok);
  TlvWriter empty;
  ASSERT_EQ(w.begin_stlv(1223, 64, empty), rc::Ok);
  ASSERT_EQ(w.end_stlv(empty), rc::Ok);
  ASSERT_EQ(w.finish(rc::Ok), rc::Ok);
  const Bytes expected = cat({
      hex("1E 04 01 00 01"),
      element(1059, cat({hex("06 04 05 00 92 AE A2 A0 E0"), element(1224, hex("93 04 01 00 00")),
                         hex("FF 03 03 00 03 E8 03")})),
      hex("C7 04 00 00"),
  });
  EXPECT_EQ(dump(sink.stream()), dump(expected));
}

TEST(CodecWriter, StlvReserveAtTheTopHandsTheWindowOver) {
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(51200)), rc::Ok);
  ASSERT_EQ(put_array_element(w, 1162, 596), rc::Ok);  // 600 bytes used
  TlvWriter item;
  // The hand-over happens at begin, judged by the reserve and not by what the child later writes.
  // Once the container is open its header must stay in the window until end_stlv fills in the
  // length.
  ASSERT_EQ(w.begin_stlv(1059, 512, item), rc::Ok);  // 600 + 512 > 1024
  EXPECT_EQ(sink.sizes(), (std::vector<std::size_t>{600}));
  ASSERT_EQ(item.put_byte(1214, 4), rc::Ok);
  ASSERT_EQ(w.end_stlv(item), rc::Ok);
  ASSERT_EQ(w.finish(rc::Ok), rc::Ok);
  EXPECT_EQ(dump(sink.blocks.at(1)), "23 04 05 00 BE 04 01 00 04");
}

TEST(CodecWriter, NestedStlvThatDoesNotFitTheWindowFails) {
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(51200)), rc::Ok);
  TlvWriter item, agent;
  ASSERT_EQ(w.begin_stlv(1059, 1020, item), rc::Ok);
  ASSERT_EQ(put_array_element(item, 1162, 596), rc::Ok);
  EXPECT_EQ(item.begin_stlv(1223, 512, agent), rc::TlvEnd);  // depth 1 cannot hand over
  // item's header and its first element take 4 + 600 bytes; these 424 more would make 1028, over
  // the 1024-byte window. A plain element fails with TlvLogic here, while the nested begin above
  // gives TlvEnd.
  EXPECT_EQ(put_array_element(item, 1162, 420), rc::TlvLogic);
  // A failure code is accepted with item still open: the document is aborted and the code
  // returned. Finishing with Ok in that state is refused.
  EXPECT_EQ(w.finish(rc::TlvEnd), rc::TlvEnd);
  EXPECT_EQ(sink.aborts, 1);
  EXPECT_TRUE(sink.blocks.empty());
}

TEST(CodecWriter, OpenStlvGuardsTheParent) {
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
  // other is never opened, because its begin_stlv is refused, so it can stand for a writer that is
  // not the parent's child.
  TlvWriter item, other;
  ASSERT_EQ(w.begin_stlv(1059, 64, item), rc::Ok);
  ASSERT_EQ(item.put_byte(1214, 4), rc::Ok);
  // While the child is open the parent neither writes, nor begins, nor hands its header over.
  EXPECT_EQ(w.put_byte(1054, 1), rc::TlvLogic);
  EXPECT_EQ(w.begin_stlv(1059, 64, other), rc::TlvLogic);
  EXPECT_EQ(w.flush(), rc::TlvLogic);
  EXPECT_EQ(item.flush(), rc::TlvLogic);
  EXPECT_EQ(w.end_stlv(other), rc::TlvLogic);  // not its child
  // Finishing with the header still FFFFh would send an unfinished document.
  EXPECT_EQ(w.finish(rc::Ok), rc::TlvLogic);
  EXPECT_EQ(sink.aborts, 0);
  EXPECT_TRUE(sink.blocks.empty());
}

TEST(CodecWriter, EndedChildCannotWriteOrBeEndedAgain) {
  RecordingSink sink;
  TlvWriter w;
  ASSERT_EQ(w.open(sink.io(10240)), rc::Ok);
  TlvWriter item;
  ASSERT_EQ(w.begin_stlv(1059, 64, item), rc::Ok);
  ASSERT_EQ(w.end_stlv(item), rc::Ok);
  EXPECT_EQ(item.put_byte(1214, 4), rc::TlvLogic);
  // end_stlv releases the child, so a second call no longer finds it open. Neither refused call
  // disturbs the parent, which goes on to write its next element.
  EXPECT_EQ(w.end_stlv(item), rc::TlvLogic);
  ASSERT_EQ(w.put_byte(1054, 1), rc::Ok);
  ASSERT_EQ(w.finish(rc::Ok), rc::Ok);
  EXPECT_EQ(dump(sink.stream()), "23 04 00 00 1E 04 01 00 01");
}

TEST(CodecWriter, UnopenedWriterRefusesEverything) {
  TlvWriter w;
  TlvWriter child;
  EXPECT_EQ(w.put_byte(1054, 1), rc::TlvLogic);
  EXPECT_EQ(w.begin_stlv(1059, 4, child), rc::TlvLogic);
  EXPECT_EQ(w.flush(), rc::TlvLogic);
}

}  // namespace

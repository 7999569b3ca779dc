/*
 * Drives TlvReader through sound and broken input, from memory blocks and from a callback source.
 * An element is a two-byte tag and a two-byte length, low byte first, then the value: 1F 04 01 00
 * 01 is tag 1055 with one byte. Opening places the reader on the first element, next moves on, and
 * enter opens a child reader on the current value. A reader keeps the status that stopped it, so a
 * test may pass over the result of opening and look at a later call. walk turns a whole tree into
 * one line of text for comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "base/cp1251.h"
#include "codec_support.h"
#include "tlv/tlv.h"

using namespace fnstand;
using namespace fnstand::codec_test;

namespace {

// Walks a level, entering the tags of `stlv`, into "1059[1030 1023] 1020"; a failure other than
// the end of a level is appended as "!code".
ResultCode walk(TlvReader& r, const std::set<std::uint16_t>& stlv, std::string& out) {
  // Opening or entering has already placed the reader on its first element, or kept the reason why
  // not, so the walk starts from the status and not from next. The local rc does not hide rc::Ok:
  // a name before :: is looked up among namespaces and types only.
  ResultCode rc = r.status();
  bool first = true;
  while (rc == rc::Ok) {
    if (!first) out += ' ';
    first = false;
    out += std::to_string(r.tag());
    if (stlv.count(r.tag())) {
      TlvReader child;
      out += '[';
      // Three outcomes: a child to walk, an empty value that prints as [], or a failure that is
      // written here because no child walk ran to write it.
      rc = r.enter(child);
      if (rc == rc::Ok)
        rc = walk(child, stlv, out);
      else if (rc != rc::TlvEnd && rc != rc::TlvNoElement)
        out += "!" + std::to_string(rc);
      out += ']';
      // A failed child walk has already written its code, so the failure goes straight up and
      // "!342" appears once. The end of a child is no failure; the parent's next replaces it.
      if (rc != rc::TlvEnd && rc != rc::TlvNoElement) return rc;
    }
    rc = r.next();
  }
  if (rc != rc::TlvEnd && rc != rc::TlvNoElement) out += "!" + std::to_string(rc);
  return rc;
}

// The result of open_memory is left aside because walk starts from the kept status: a failed open
// gives just "!342". finish is expected to return Ok even after a walk that failed.
std::string walk_block(const Bytes& block, std::uint32_t window, ResultCode& rc) {
  TlvReader r;
  r.open_memory(block.data(), static_cast<std::uint32_t>(block.size()), window);
  std::string out;
  rc = walk(r, {1059, 1224, 3}, out);
  EXPECT_EQ(r.finish(rc::Ok), rc::Ok);
  return out;
}

TEST(CodecReader, BoundsOfLevelsAndElements) {
  struct Case {
    const char* name;
    const char* block;
    std::uint32_t window;
    const char* walked;
    ResultCode rc;  // what ended the top level
  };
  // Two rules run through the rows. Fewer than four bytes left, too few for a header, are a plain
  // end, while a value that passes its limit is TlvLogic. The limit may be the block, the
  // enclosing stlv or the window: 4 + 6 bytes fail in a window of 8, 4 + 4 fit. A zero tag ends
  // only its own level, so after an stlv that holds one the parent goes on to 1055.
  const Case cases[] = {
      {"empty block", "", 1024, "", rc::TlvEnd},
      {"header cut short", "1F 04 01", 1024, "", rc::TlvEnd},
      {"one element", "1F 04 01 00 01", 1024, "1055", rc::TlvEnd},
      {"two elements", "1F 04 01 00 01 FC 03 00 00", 1024, "1055 1020", rc::TlvEnd},
      {"value runs past the end", "1F 04 02 00 01", 1024, "!342", rc::TlvLogic},
      {"second value runs past the end", "1F 04 01 00 01 FC 03 03 00 01 02", 1024, "1055!342", rc::TlvLogic},
      {"open placeholder length", "23 04 FF FF 1F 04 01 00 01", 1024, "!342", rc::TlvLogic},
      {"zero tag ends the data", "1F 04 01 00 01 00 00 00 00 1F 04 01 00 01", 1024, "1055", rc::TlvNoElement},
      {"bytes short of a header after the data", "1F 04 01 00 01 AA BB", 1024, "1055", rc::TlvEnd},
      {"nested elements", "23 04 0A 00 1F 04 01 00 01 FC 03 01 00 05 FC 03 00 00", 1024,
       "1059[1055 1020] 1020", rc::TlvEnd},
      {"empty stlv", "23 04 00 00 1F 04 01 00 01", 1024, "1059[] 1055", rc::TlvEnd},
      {"zero tag inside an stlv", "23 04 04 00 00 00 00 00 1F 04 01 00 01", 1024, "1059[] 1055", rc::TlvEnd},
      {"inner value passes the stlv's end", "23 04 05 00 1F 04 02 00 01 02", 1024, "1059[!342]",
       rc::TlvLogic},
      {"inner header passes the stlv's end", "23 04 02 00 1F 04 1F 04 01 00 01", 1024, "1059[] 1055",
       rc::TlvEnd},
      {"stlv runs past the end", "23 04 10 00 1F 04 01 00 01", 1024, "!342", rc::TlvLogic},
      {"element larger than the window", "06 04 06 00 41 42 43 44 45 46", 8, "!342", rc::TlvLogic},
      {"element exactly the window", "06 04 04 00 41 42 43 44 1F 04 01 00 01", 8, "1030 1055", rc::TlvEnd},
      {"window smaller than a header", "1F 04 01 00 01", 3, "!342", rc::TlvLogic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultCode rc = 0;
    EXPECT_EQ(walk_block(hex(c.block), c.window, rc), c.walked);
    EXPECT_EQ(rc, c.rc);
  }
}

// The value of the current element read as `type`, as text.
std::string read_as(TlvReader& r, TlvType type, std::uint32_t capacity, ResultCode& rc) {
  // buf has to hold the text and its NUL, and bytes has to hold capacity + 1, since the array case
  // dumps one byte more than the field.
  char buf[64];
  std::uint8_t bytes[16];
  std::memset(bytes, 0xEE, sizeof bytes);
  std::uint8_t b = 0;
  std::uint16_t i16 = 0;
  std::uint32_t i32 = 0;
  std::uint64_t i64 = 0;
  FnDateTime d;
  FvlnValue f;
  switch (type) {
    case TlvType::BYTE:
      rc = r.get_byte(b);
      return std::to_string(b);
    case TlvType::INT16:
      rc = r.get_int16(i16);
      return std::to_string(i16);
    case TlvType::INT32:
      rc = r.get_int32(i32);
      return std::to_string(i32);
    case TlvType::TIME:
      rc = r.get_time(d);
      std::snprintf(buf, sizeof buf, "%u.%u.%u %u:%u", d.day, d.month, d.year, d.hour, d.minute);
      return buf;
    case TlvType::VLN:
      rc = r.get_vln(i64);
      return std::to_string(i64);
    case TlvType::FVLN:
      rc = r.get_fvln(f);
      return std::to_string(f.point) + "/" + std::to_string(f.value);
    case TlvType::ASCII:
      // With this fill a missing terminator shows as a tail of x, and the NUL in the last byte
      // still ends the string. The row with capacity 3 thus proves that a NUL follows the third
      // letter, so the capacity does not count it.
      std::memset(buf, 'x', sizeof buf);
      buf[sizeof buf - 1] = '\0';
      rc = r.get_ascii(buf, capacity);
      return buf;
    case TlvType::ARRAY:
      rc = r.get_field(TlvType::ARRAY, bytes, capacity);
      return dump(bytes, capacity + 1);  // one byte past the field shows it was not touched
    default:
      // Only the code matters here: the rows that come this way expect a failure, and their text
      // is not compared.
      rc = r.get_field(type, bytes, capacity);
      return "";
  }
}

TEST(CodecReader, ValuesByType) {
  struct Case {
    const char* name;
    const char* block;  // the whole block
    TlvType type;
    std::uint32_t capacity;
    ResultCode rc;
    std::string value;  // checked when rc is 0
  };
  // Fixed types need their exact size. VLN takes 0 to 8 bytes, FVLN a point byte and 0 to 8 more:
  // 03 E8 03 is point 3 and 0x03E8 = 1000. The time 50 21 96 61 is 0x61962150 = 1637228880
  // seconds; with 6B in front it is 27 seconds later, in the same minute. read_as passes the
  // capacity on for ASCII, ARRAY and its default case only.
  const Case cases[] = {
      {"byte", "1F 04 01 00 07", TlvType::BYTE, 1, rc::Ok, "7"},
      {"byte of 2 bytes", "1F 04 02 00 07 00", TlvType::BYTE, 1, rc::TlvLogic, ""},
      {"byte of 0 bytes", "1F 04 00 00", TlvType::BYTE, 1, rc::TlvLogic, ""},
      {"int16", "BD 04 02 00 34 12", TlvType::INT16, 2, rc::Ok, "4660"},
      {"int16 of 1 byte", "BD 04 01 00 34", TlvType::INT16, 2, rc::TlvLogic, ""},
      {"int32", "10 04 04 00 19 00 00 80", TlvType::INT32, 4, rc::Ok, "2147483673"},
      {"int32 of 3 bytes", "10 04 03 00 19 00 00", TlvType::INT32, 4, rc::TlvLogic, ""},
      {"time", "F4 03 04 00 50 21 96 61", TlvType::TIME, 4, rc::Ok, "18.11.2021 9:48"},
      {"time seconds are dropped", "F4 03 04 00 6B 21 96 61", TlvType::TIME, 4, rc::Ok, "18.11.2021 9:48"},
      {"time of 5 bytes", "F4 03 05 00 50 21 96 61 00", TlvType::TIME, 4, rc::TlvLogic, ""},
      {"vln of length 0", "FC 03 00 00", TlvType::VLN, 8, rc::Ok, "0"},
      {"vln", "FC 03 02 00 39 30", TlvType::VLN, 8, rc::Ok, "12345"},
      {"vln of 8 bytes", "FC 03 08 00 FF FF FF FF FF FF FF FF", TlvType::VLN, 8, rc::Ok,
       "18446744073709551615"},
      {"vln of 9 bytes", "FC 03 09 00 01 00 00 00 00 00 00 00 00", TlvType::VLN, 8, rc::TlvLogic, ""},
      {"fvln", "FF 03 03 00 03 E8 03", TlvType::FVLN, 9, rc::Ok, "3/1000"},
      {"fvln point only", "FF 03 01 00 02", TlvType::FVLN, 9, rc::Ok, "2/0"},
      {"fvln of 9 bytes", "FF 03 09 00 00 01 02 03 04 05 06 07 08", TlvType::FVLN, 9, rc::Ok,
       "0/578437695752307201"},
      {"fvln of 10 bytes", "FF 03 0A 00 00 01 02 03 04 05 06 07 08 09", TlvType::FVLN, 9, rc::TlvLogic, ""},
      {"fvln without its point byte", "FF 03 00 00", TlvType::FVLN, 9, rc::TlvLogic, ""},
      {"ascii from cp866", "06 04 07 00 F0 AB AA A0 20 FC 35", TlvType::ASCII, 64, rc::Ok, "Ёлка №5"_cp},
      {"ascii single zero byte is empty", "FD 03 01 00 00", TlvType::ASCII, 64, rc::Ok, ""},
      {"ascii of length 0", "FD 03 00 00", TlvType::ASCII, 64, rc::Ok, ""},
      {"ascii cut to the capacity", "06 04 07 00 F0 AB AA A0 20 FC 35", TlvType::ASCII, 3, rc::Ok, "Ёлк"_cp},
      {"ascii ends at NUL", "06 04 03 00 41 00 42", TlvType::ASCII, 64, rc::Ok, "A"},
      {"array clears the rest of the field", "35 04 03 00 01 02 03", TlvType::ARRAY, 5, rc::Ok,
       "01 02 03 00 00 EE"},
      {"array cut to the capacity", "35 04 03 00 01 02 03", TlvType::ARRAY, 2, rc::Ok, "01 02 EE"},
      {"stlv is no field", "23 04 00 00", TlvType::STLV, 4, rc::TlvLogic, ""},
      {"unknown type", "35 04 01 00 01", static_cast<TlvType>(10), 4, rc::TlvLogic, ""},
      {"value past the end of the block", "1F 04 04 00 01 02", TlvType::BYTE, 1, rc::TlvLogic, ""},
      {"nothing to read", "", TlvType::ARRAY, 4, rc::TlvEnd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = hex(c.block);
    TlvReader r;
    // Not checked, because two rows need an open that finds no element: the getter must then hand
    // back the kept status, TlvLogic for the value past the end and TlvEnd for the empty block.
    r.open_memory(block.data(), static_cast<std::uint32_t>(block.size()));
    ResultCode rc = 0;
    const std::string value = read_as(r, c.type, c.capacity, rc);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == rc::Ok) {
      EXPECT_EQ(value, c.value);
    }
    r.finish(rc::Ok);
  }
}

// A stream of many elements of varied sizes, with the value of each derived from its index.
Bytes many_elements(std::size_t count, std::vector<std::uint16_t>& sizes) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    // 37 and 301 share no factor, so the sizes 0 to 300 each come once in 301 elements, in jumps:
    // 0, 37, 74. With its header the largest takes 304 bytes.
    const auto n = static_cast<std::uint16_t>((i * 37) % 301);
    Bytes v(n);
    // Starting from i makes neighbours differ, so a value taken from the wrong element or offset
    // is noticed.
    for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<std::uint8_t>(i + k);
    const Bytes e = element(static_cast<std::uint16_t>(1000 + i % 2000), v);
    out.insert(out.end(), e.begin(), e.end());
    sizes.push_back(n);
  }
  return out;
}

TEST(CodecReader, MemoryBlockLongerThanTheWindow) {
  std::vector<std::uint16_t> sizes;
  const Bytes block = many_elements(400, sizes);
  ASSERT_GT(block.size(), 50000u);
  // The 400 elements take 61590 bytes. A window of 304 just holds the largest element, and 65536
  // covers the whole block at once.
  for (std::uint32_t window : {304u, 1024u, 4096u, 65536u}) {
    SCOPED_TRACE(window);
    TlvReader r;
    ASSERT_EQ(r.open_memory(block.data(), static_cast<std::uint32_t>(block.size()), window), rc::Ok);
    std::size_t i = 0;
    ResultCode rc = rc::Ok;
    // i advances together with next, so it has counted the last element when rc turns to TlvEnd.
    // The first check in the loop keeps sizes[i] in range if the reader runs on too long.
    for (; rc == rc::Ok; ++i, rc = r.next()) {
      ASSERT_LT(i, sizes.size());
      ASSERT_EQ(r.tag(), 1000 + i % 2000);
      ASSERT_EQ(r.length(), sizes[i]);
      const auto v = r.value();
      ASSERT_EQ(v.size(), sizes[i]);
      for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], static_cast<std::uint8_t>(i + k)) << i;
    }
    EXPECT_EQ(rc, rc::TlvEnd);
    EXPECT_EQ(i, sizes.size());
    // The reader stands at its end here, so rewinding has to clear that kept status as well as
    // move back.
    ASSERT_EQ(r.rewind(), rc::Ok);
    EXPECT_EQ(r.tag(), 1000);
    EXPECT_EQ(r.finish(rc::Ok), rc::Ok);
  }
}

// A reader over memory takes no copy of the block: its values are the caller's bytes, at
// every level and past the first window.
TEST(CodecReader, MemoryBlockIsReadWhereItLies) {
  std::vector<std::uint16_t> sizes;
  const Bytes block = cat({element(1059, cat({element(1030, hex("41 42")), element(1023, hex("03 E8 03"))})),
                           many_elements(20, sizes)});
  TlvReader r;
  ASSERT_EQ(r.open_memory(block.data(), static_cast<std::uint32_t>(block.size()), 304), rc::Ok);
  // Headers take 4 bytes: the 1059 value starts at 4 and the 1030 value inside it at 4 + 4 = 8.
  // That one is 2 bytes long, so the 1023 header is at 10 and its value at 14.
  EXPECT_EQ(r.value().data(), block.data() + 4);
  TlvReader item;
  ASSERT_EQ(r.enter(item), rc::Ok);
  EXPECT_EQ(item.value().data(), block.data() + 8);
  ASSERT_EQ(item.next(), rc::Ok);
  EXPECT_EQ(item.value().data(), block.data() + 14);
  // Where the next header must start: 4 + 13 = 17 after the first element. The length has to be
  // read before next moves the reader on.
  std::size_t at = 4 + r.length();
  // These 20 elements take 2896 bytes, so the loop goes far beyond the window of 304, and a copied
  // value would show as a foreign pointer.
  for (ResultCode rc = r.next(); rc == rc::Ok; rc = r.next()) {
    EXPECT_EQ(r.value().data(), block.data() + at + 4) << "element at " << at;
    at += 4 + r.length();
  }
  EXPECT_EQ(at, block.size());
  EXPECT_EQ(r.finish(rc::Ok), rc::Ok);
}

TEST(CodecReader, DocumentFileOverOneBlockWindow) {
  // 70 containers of about 1 KB, one after another as in a file of documents.
  Bytes file;
  // An item is 4 + 94 + 7 = 105 bytes, a container 4 + 1050 = 1054, and the 70 together 73780.
  for (int d = 0; d < 70; ++d) {
    Bytes body;
    for (int k = 0; k < 10; ++k)
      body = cat({body, element(1059, cat({element(1030, Bytes(90, static_cast<std::uint8_t>(d))),
                                           element(1023, hex("03 E8 03"))}))});
    file = cat({file, element(3, body)});
  }
  ASSERT_GT(file.size(), 65536u);
  ResultCode rc = 0;
  const std::string walked = walk_block(file, kTlvBlockWindow, rc);
  EXPECT_EQ(rc, rc::TlvEnd);
  // The expected text is put together without the reader: each container must show its ten items
  // wherever in the file it lies.
  std::string one = "3[";
  for (int k = 0; k < 10; ++k) one += k ? " 1059[1030 1023]" : "1059[1030 1023]";
  one += "]";
  std::string expected;
  for (int d = 0; d < 70; ++d) expected += (d ? " " : "") + one;
  EXPECT_EQ(walked, expected);
}

// A drive-like source: one element per call whatever the position, 344 when there is no more.
struct ElementSource {
  // Handed out one per call in this order. Fill it before calling io(), which adds up the sizes
  // for the limit.
  std::vector<Bytes> elements;
  std::size_t calls = 0;
  // The stream offset asked for by each call, failed calls included.
  std::vector<std::uint32_t> positions;
  std::size_t fail_at = 0;  // 1-based call that fails with LinkFailed
  // Makes the source claim one byte more than the window can hold.
  bool overfill = false;
  int aborts = 0;

  static ResultCode source(void* user, std::uint32_t position, std::uint8_t* window, std::uint32_t size,
                           std::uint32_t& filled) {
    auto* self = static_cast<ElementSource*>(user);
    // Counted and recorded before the first return, so tests see failed calls too.
    ++self->calls;
    self->positions.push_back(position);
    if (self->calls == self->fail_at) return rc::LinkFailed;
    if (self->overfill) {
      filled = size + 1;
      return rc::Ok;
    }
    // The call number picks the element, not the position: a reader that asks for the start again
    // gets the next one, or TlvEnd.
    const std::size_t index = self->calls - 1;
    if (index >= self->elements.size()) return rc::TlvEnd;
    const Bytes& e = self->elements[index];
    // An element goes out whole or not at all; the copy below relies on this check.
    if (e.size() > size) return rc::FrameFormat;
    std::memcpy(window, e.data(), e.size());
    filled = static_cast<std::uint32_t>(e.size());
    return rc::Ok;
  }
  static ResultCode abort(void* user) {
    ++static_cast<ElementSource*>(user)->aborts;
    // A code that source never returns, so a test can tell when finish passes on the abort's
    // result.
    return rc::DriveError;
  }
  TlvIo io() {
    TlvIo io;
    io.source = source;
    io.abort = abort;
    // The callbacks find this object through the pointer, so it must stay in place and outlive the
    // reader.
    io.user = this;
    io.window = 1024;
    for (const Bytes& e : elements) io.limit += static_cast<std::uint32_t>(e.size());
    return io;
  }
};

TEST(CodecReader, DriveSourceDeliversOneElementPerWindow) {
  ElementSource src;
  src.elements = {hex("11 04 04 00 05 00 00 00"),
                  element(1059, cat({hex("06 04 02 00 41 42"), hex("FF 03 02 00 00 01")})),
                  hex("FC 03 01 00 09")};
  TlvReader r;
  ASSERT_EQ(r.open(src.io()), rc::Ok);
  std::string walked;
  EXPECT_EQ(walk(r, {1059}, walked), rc::TlvEnd);
  EXPECT_EQ(walked, "1041 1059[1030 1023] 1020");
  EXPECT_EQ(src.calls, 3u);  // nothing asked past the limit
  // The elements take 8, 16 and 5 bytes, so they start at 0, 8 and 24. Entering 1059 cost no call,
  // as its children already lie in the window.
  EXPECT_EQ(src.positions, (std::vector<std::uint32_t>{0, 8, 24}));
  // Rewind asks for the start again even though the window holds stream bytes.
  ASSERT_EQ(r.rewind(), rc::TlvEnd);  // the source has nothing left: the drive's 344
  EXPECT_EQ(src.positions.back(), 0u);
  // The code handed to finish decides: Ok means no abort, even though the rewind just ended in
  // TlvEnd.
  EXPECT_EQ(r.finish(rc::Ok), rc::Ok);
  EXPECT_EQ(src.aborts, 0);
}

TEST(CodecReader, SourceFailures) {
  {
    SCOPED_TRACE("failure of a refill is returned and stays");
    ElementSource src;
    src.elements = {hex("1F 04 01 00 01"), hex("1F 04 01 00 02")};
    src.fail_at = 2;
    TlvReader r;
    ASSERT_EQ(r.open(src.io()), rc::Ok);
    // The second call to the source fails. From here on the kept LinkFailed answers each request,
    // and the count of 2 shows that the source is not asked again.
    EXPECT_EQ(r.next(), rc::LinkFailed);
    EXPECT_EQ(r.status(), rc::LinkFailed);
    std::uint8_t b;
    EXPECT_EQ(r.get_byte(b), rc::LinkFailed);
    EXPECT_EQ(r.next(), rc::LinkFailed);
    EXPECT_EQ(src.calls, 2u);
    // Ending with the link failure runs the abort but returns the failure itself, not the abort's
    // DriveError. The cancel in the next block does the opposite.
    EXPECT_EQ(r.finish(rc::LinkFailed), rc::LinkFailed);
    EXPECT_EQ(src.aborts, 1);
  }
  {
    SCOPED_TRACE("source claiming more than the window");
    ElementSource src;
    src.elements = {hex("1F 04 01 00 01")};
    src.overfill = true;
    TlvReader r;
    // 1025 bytes are claimed for a window of 1024, so the reader has to check the count before it
    // uses it.
    EXPECT_EQ(r.open(src.io()), rc::TlvLogic);
    EXPECT_EQ(r.finish(rc::Mismatch), rc::DriveError);  // cancel: the abort's result
  }
  {
    SCOPED_TRACE("source delivering less than its element");
    ElementSource src;
    // The second header announces 3 value bytes and only 1 comes: 5 bytes for an element of 7.
    // Asking again at the same position could go on for ever.
    src.elements = {hex("1F 04 01 00 01"), hex("FC 03 03 00 01")};
    TlvIo io = src.io();
    io.limit = 13;  // the stream is said to hold the whole second element
    TlvReader r;
    ASSERT_EQ(r.open(io), rc::Ok);
    EXPECT_EQ(r.next(), rc::TlvLogic);
    EXPECT_EQ(src.calls, 2u);  // no second refill at the same position
    r.finish(rc::Ok);
  }
}

TEST(CodecReader, ChildrenStayInsideTheirElement) {
  // The value of 1059 is bytes 4 to 8. The 1020 that starts at offset 9 belongs to the parent, so
  // the child must end before it.
  const Bytes block = hex("23 04 05 00 1F 04 01 00 01 FC 03 01 00 07");
  TlvReader r;
  ASSERT_EQ(r.open_memory(block.data(), static_cast<std::uint32_t>(block.size())), rc::Ok);
  TlvReader child, grandchild;
  ASSERT_EQ(r.enter(child), rc::Ok);
  EXPECT_EQ(child.depth(), 1u);
  // The limit counts from the start of the whole block, not of the child: 4 + 5 = 9.
  EXPECT_EQ(child.limit(), 9u);
  EXPECT_EQ(child.tag(), 1055);
  EXPECT_EQ(child.enter(grandchild), rc::TlvEnd);  // a BYTE entered: its value holds no header
  EXPECT_EQ(child.next(), rc::TlvEnd);
  // A child cannot be rewound. To read it again, rewind the parent and enter once more, as done
  // below.
  EXPECT_EQ(child.rewind(), rc::TlvLogic);
  ASSERT_EQ(r.next(), rc::Ok);
  EXPECT_EQ(r.tag(), 1020);
  // A child kept past its parent's finish reads nothing freed.
  ASSERT_EQ(r.rewind(), rc::Ok);
  ASSERT_EQ(r.enter(child), rc::Ok);
  r.finish(rc::Ok);
  std::uint8_t b = 0;
  // The bytes belong to the test's block, which is still there, and the child keeps its own place
  // in them.
  EXPECT_EQ(child.get_byte(b), rc::Ok);
  EXPECT_EQ(child.next(), rc::TlvEnd);
  EXPECT_EQ(child.finish(rc::TlvLogic), rc::TlvLogic);
}

// A reader that was never opened answers TlvLogic, yet finish returns the code it is given, so
// clean-up need not know whether an open took place.
TEST(CodecReader, UnopenedReaderRefusesEverything) {
  TlvReader r, child;
  std::uint8_t b;
  EXPECT_EQ(r.next(), rc::TlvLogic);
  EXPECT_EQ(r.enter(child), rc::TlvLogic);
  EXPECT_EQ(r.rewind(), rc::TlvLogic);
  EXPECT_EQ(r.get_byte(b), rc::TlvLogic);
  EXPECT_TRUE(r.value().empty());
  EXPECT_EQ(r.finish(rc::Ok), rc::Ok);
}

}  // namespace

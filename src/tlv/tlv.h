// The TLV codec: one streaming cursor that builds fiscal data (TlvWriter) and walks it
// (TlvReader), the table-driven encoding and decoding of plain records, the TIME conversions and
// the code pages of the drive wire.
//
// Element on the wire: tag (2 bytes LE), length (2 bytes LE), value (length bytes). An STLV's
// value is itself a sequence of elements. The length FFFFh never occurs in finished data (it marks
// an STLV still being written) and a tag of 0 where a header is expected means no more elements.
//
// The cursor holds one window of the stream at a time: documents go to the drive one 1024-byte
// window per "Send Doc" command, and come back one top-level element per drive command. Only an
// STLV still open (writer) or entered (reader) has to lie inside the current window.
//
// Results: 0; 2 (window allocation failed); 342 malformed data, wrong length for the type,
// element larger than the window or bad capacity; 343 no current element (empty level or zero
// tag); 344 end of data (past the limit or past the last element); 457 what decode reports instead
// of 342; 301 a cancel accepted by finish. A failure of a sink, source or abort is returned as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tlv/tlv_type.h"

namespace fnstand {

// Every date of the system; TIME values carry whole minutes.
struct FnDateTime {
  std::uint16_t year = 0;  // four digits
  std::uint8_t month = 0;  // 1-12
  std::uint8_t day = 0;    // 1-31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  bool operator==(const FnDateTime&) const = default;
};

// A fixed-point number: value / 10^point (quantities: 1.5 is point 1, value 15).
struct FvlnValue {
  std::uint8_t point = 0;
  std::uint64_t value = 0;
  bool operator==(const FvlnValue&) const = default;
};

// TIME: seconds since 1970-01-01 00:00 of the register's local clock, no time-zone conversion.
// Exact over the whole unsigned 32-bit range (up to 2106-02-07 06:28); seconds are dropped.
std::uint32_t seconds_from_date(const FnDateTime& date);
FnDateTime date_from_seconds(std::uint32_t seconds);

// Strings inside TLV travel in code page 866. Both convert up to n bytes and stop before the first
// NUL; they return the number of bytes converted and write no terminator (dst may equal src).
// Letters outside the Cyrillic alphabet that cp866 lacks, quotes and dashes become spaces.
std::size_t cp1251_to_cp866(char* dst, const char* src, std::size_t n);
std::size_t cp866_to_cp1251(char* dst, const char* src, std::size_t n);
std::string cp1251_to_cp866(std::string_view text);
std::string cp866_to_cp1251(std::string_view text);

// Window sizes used with the drive and with blocks in memory.
inline constexpr std::uint32_t kTlvDriveWindow = 1024;
inline constexpr std::uint32_t kTlvBlockWindow = 65536;

// Callbacks and limits of one cursor; copied into every child.
struct TlvIo {
  // Writer: takes count bytes of finished stream.
  using Sink = ResultCode (*)(void* user, const std::uint8_t* bytes, std::uint32_t count);
  // Reader: fills the window with the stream bytes that begin at `position` (at most
  // window_size of them) and sets `filled`. A drive source delivers its next element whatever
  // the position; a memory source copies from the position.
  using Source = ResultCode (*)(void* user, std::uint32_t position, std::uint8_t* window,
                                std::uint32_t window_size, std::uint32_t& filled);
  // Called when a cursor is finished with a failure (cancels the document in the drive).
  using Abort = ResultCode (*)(void* user);

  Sink sink = nullptr;
  Source source = nullptr;
  Abort abort = nullptr;
  void* user = nullptr;
  std::uint32_t limit = 0;  // writer: most bytes the stream may take; reader: its exact length
  std::uint32_t window = kTlvDriveWindow;
};

// A block in memory read through a TlvReader; this record and the bytes must outlive the reader.
struct TlvBlock {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};
// Reader io over a block: limit = block size, the given window (it may be smaller than the block).
TlvIo memory_source_io(const TlvBlock& block, std::uint32_t window = kTlvDriveWindow);

// A caller's buffer filled by a TlvWriter; `size` grows with every hand-over.
struct TlvBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t size = 0;
};
// Writer io into the free part of a buffer (limit = window), so the bytes arrive at finish.
TlvIo memory_sink_io(TlvBuffer& buffer);

namespace tlv_detail {
struct Window;  // the bytes shared by a cursor and its children
}

// The state of one writer or reader at one level of nesting. Positions are absolute stream
// offsets; children share the outermost cursor's window.
class TlvCursor {
 public:
  bool is_open() const { return window_ != nullptr; }
  std::uint16_t tag() const { return tag_; }        // current element (reader) / last written
  std::uint16_t length() const { return length_; }  // its value length
  std::uint32_t depth() const { return depth_; }
  std::uint32_t position() const { return position_; }   // header of the current element
  std::uint32_t next_position() const { return next_; }  // just after it
  std::uint32_t limit() const { return limit_; }
  std::uint32_t base() const { return base_; }  // stream position of the window's first byte
  std::uint32_t window_size() const { return window_size_; }
  std::uint32_t filled() const { return filled_; }

 protected:
  std::shared_ptr<tlv_detail::Window> window_;
  TlvIo io_{};
  std::uint32_t window_size_ = 0;
  std::uint32_t filled_ = 0;
  std::uint32_t base_ = 0;
  std::uint32_t position_ = 0;
  std::uint32_t next_ = 0;
  std::uint32_t limit_ = 0;
  std::uint32_t depth_ = 0;
  std::uint16_t tag_ = 0;
  std::uint16_t length_ = 0;
  bool armed_ = false;  // opened and not yet finished
};

// Schema rows. A row of type STLV opens a nested level whose rows follow it, up to a row of type
// End closing that level; the End row of the outermost level ends the table.
//
// Fields by type: BYTE, INT16, INT32 - integers of that width; TIME - FnDateTime; VLN -
// std::uint64_t; FVLN - FvlnValue; ASCII - cp1251 char array with a terminator; ARRAY - bytes.
struct TlvEncodeRow {
  std::uint16_t tag = 0;
  TlvType type = TlvType::End;
  // ASCII: most characters; VLN, FVLN: most value bytes (at most 8); ARRAY: exact byte count;
  // STLV: window bytes to reserve for the whole STLV.
  std::uint32_t capacity = 0;
  std::uint32_t offset = 0;  // source field in the record
  // The row (an STLV row: with its level) is written only when the filter is absent or true.
  bool (*filter)(std::uint16_t tag, const void* record) = nullptr;
};

inline constexpr std::int32_t kTlvNoFlag = -1;

struct TlvDecodeRow {
  std::uint16_t tag = 0;
  TlvType type = TlvType::End;
  std::uint32_t offset = 0;  // destination field in the record
  // ASCII: capacity in characters (the field has one more byte for the terminator); ARRAY:
  // capacity in bytes; other types: offset of a one-byte flag set to 1 when the tag is decoded,
  // or kTlvNoFlag.
  std::int32_t aux = kTlvNoFlag;
  // Called after each occurrence of the row's tag was decoded; a repeated tag (1059, one per
  // item) is decoded into the same fields each time, so the hook consumes them.
  void (*hook)(std::uint16_t tag, void* record) = nullptr;
};

template <class Row>
using TlvSchema = std::span<const Row>;

// A cursor opened with a sink.
class TlvWriter : public TlvCursor {
 public:
  // Allocates and zeroes a window of min(io.window, io.limit) bytes.
  ResultCode open(const TlvIo& io);

  // One primitive element; `source` points at the field of the type (see the schema rows).
  ResultCode put_field(std::uint16_t tag, TlvType type, const void* source, std::uint32_t capacity);
  ResultCode put_byte(std::uint16_t tag, std::uint8_t value);
  ResultCode put_int16(std::uint16_t tag, std::uint16_t value);
  ResultCode put_int32(std::uint16_t tag, std::uint32_t value);
  ResultCode put_time(std::uint16_t tag, const FnDateTime& value);
  ResultCode put_vln(std::uint16_t tag, std::uint64_t value, std::uint32_t capacity = 8);
  ResultCode put_money(std::uint16_t tag, std::uint64_t kopecks) { return put_vln(tag, kopecks, 6); }
  ResultCode put_fvln(std::uint16_t tag, const FvlnValue& value, std::uint32_t capacity = 8);
  // cp1251 text, cut to capacity and at its first NUL; an empty text is the single byte 00h.
  ResultCode put_ascii(std::uint16_t tag, std::string_view text, std::uint32_t capacity);
  ResultCode put_array(std::uint16_t tag, const void* bytes, std::uint32_t count);

  // Writes the header {tag, FFFFh} and makes `child` write the STLV's elements. `reserve` is the
  // most the STLV can grow to: the outermost writer hands its window over first when that much
  // does not fit. The parent is not used until end_stlv(child).
  ResultCode begin_stlv(std::uint16_t tag, std::uint32_t reserve, TlvWriter& child);
  ResultCode end_stlv(TlvWriter& child);

  // Writes the rows of the current level. A failure stops the walk and is returned (an element
  // past the stream limit is 344).
  ResultCode encode(TlvSchema<TlvEncodeRow> schema, const void* record, std::size_t record_size);
  template <class Record>
  ResultCode encode(TlvSchema<TlvEncodeRow> schema, const Record& record) {
    return encode(schema, &record, sizeof record);
  }

  // Outermost writer: hands the bytes written since the last hand-over to the sink now and starts
  // the next window at the current position; the writer stays open.
  ResultCode flush(std::uint32_t& count);
  ResultCode flush();

  // Code 0: hands over what is left and returns the sink's result; an STLV still open is 342 and
  // nothing is handed over. Neither failure calls abort: the caller cancels the document. Other
  // codes: calls abort and returns the code, except 301, which returns abort's own result (0
  // without an abort). The window is released in every case.
  ResultCode finish(ResultCode code);

  // Bytes handed to the sink since open.
  std::uint32_t delivered() const { return delivered_; }

 private:
  ResultCode make_room(std::uint32_t need, bool stlv);
  ResultCode hand_over(std::uint32_t& count);
  ResultCode encode_level(TlvSchema<TlvEncodeRow> schema, std::size_t first, const void* record,
                          std::size_t record_size);
  std::uint32_t delivered_ = 0;
};

// A cursor opened with a source.
class TlvReader : public TlvCursor {
 public:
  // Allocates a window of min(io.window, io.limit) bytes, fills it from the source and parses the
  // first element: the source's failure, 2, 342, 343 or 344. Whenever a header or an element of
  // the outermost level is not wholly among the window's valid bytes, the source is asked for a
  // new window starting at that element; an element larger than the window is 342.
  ResultCode open(const TlvIo& io);
  // A reader over a block in memory that the caller keeps alive until finish; the block may be
  // longer than the window. The bytes are read where they lie: nothing is allocated or copied,
  // and the window only bounds the part of the block an element must fit in, as above.
  ResultCode open_memory(const std::uint8_t* bytes, std::uint32_t size,
                         std::uint32_t window = kTlvDriveWindow);

  // The following element of this level: 344 at the end of the level, 343 at a zero tag.
  ResultCode next();
  // A child over the current element's value (depth + 1, limit = end of the element), its first
  // element parsed; an empty value gives 344.
  ResultCode enter(TlvReader& child);
  // Outermost reader: back to the start of the stream, refilled, first element parsed.
  ResultCode rewind();

  // 0 when there is a current element; otherwise the failure that left none.
  ResultCode status() const { return status_; }
  // The current element's value bytes (empty when there is none).
  std::span<const std::uint8_t> value() const;

  // Reads the current value into a field of the type. ASCII: `capacity` characters at most, the
  // destination has capacity + 1 bytes; ARRAY: the destination's `capacity` bytes are zeroed,
  // then the value (cut to capacity) copied in.
  ResultCode get_field(TlvType type, void* destination, std::uint32_t capacity);
  ResultCode get_byte(std::uint8_t& value);
  ResultCode get_int16(std::uint16_t& value);
  ResultCode get_int32(std::uint32_t& value);
  ResultCode get_time(FnDateTime& value);
  ResultCode get_vln(std::uint64_t& value);
  ResultCode get_fvln(FvlnValue& value);
  ResultCode get_ascii(char* text, std::uint32_t capacity);
  ResultCode get_ascii(std::string& text);  // the whole value

  // Reads every element of the current level into the record; unknown tags are skipped. The end
  // of the level is 0; malformed data is 457.
  ResultCode decode(TlvSchema<TlvDecodeRow> schema, void* record, std::size_t record_size);
  template <class Record>
  ResultCode decode(TlvSchema<TlvDecodeRow> schema, Record& record) {
    return decode(schema, &record, sizeof record);
  }

  // Releases the window; a code other than 0 calls abort (301 returns abort's result).
  ResultCode finish(ResultCode code);

 private:
  ResultCode open_with(const TlvIo& io, const TlvBlock* block);
  ResultCode refill(std::uint32_t position);
  ResultCode parse(std::uint32_t position);
  ResultCode decode_level(TlvSchema<TlvDecodeRow> schema, std::size_t first, void* record,
                          std::size_t record_size);
  ResultCode status_ = rc::TlvLogic;
  // The byte at stream position base_: the window's first, or the block's for open_memory.
  const std::uint8_t* view_ = nullptr;
  // open_memory's block, read in place (nullptr: the window is filled from the source).
  const std::uint8_t* borrowed_ = nullptr;
  std::uint32_t borrowed_size_ = 0;
  bool in_place_ = false;
};

}  // namespace fnstand

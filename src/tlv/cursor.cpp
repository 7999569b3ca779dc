#include <algorithm>
#include <cstring>
#include <new>

#include "tlv/tlv.h"

namespace fnstand {

namespace tlv_detail {

// The outermost cursor's window, shared with its children. A child that outlives its parent
// keeps the bytes alive, so a misused child reads stale data but never freed memory.
struct Window {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
  // Writer: the depth allowed to write. begin_stlv hands it to the child and end_stlv takes it
  // back, so the parent cannot overwrite or hand over an STLV header that is still open.
  std::uint32_t active_depth = 0;
  TlvBlock block;  // the block of open_memory, reached through io.user
};

}  // namespace tlv_detail

namespace {

using tlv_detail::Window;

constexpr std::uint16_t kOpenLength = 0xFFFF;  // placeholder of an STLV being written
constexpr std::uint32_t kMaxValue = 0xFFFE;

std::shared_ptr<Window> make_window(std::uint32_t size) {
  try {
    auto w = std::make_shared<Window>();
    w->bytes = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);  // zeroed
    w->size = size;
    return w;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint64_t get_le(const std::uint8_t* p, std::uint32_t n) {
  std::uint64_t v = 0;
  for (std::uint32_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void put_le(std::uint8_t* p, std::uint64_t v, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Bytes of v up to its highest non-zero byte, after cutting it to its lowest `cap` bytes.
std::uint32_t vln_size(std::uint64_t v, std::uint32_t cap) {
  if (cap < 8) v &= (std::uint64_t{1} << (8 * cap)) - 1;
  std::uint32_t n = 0;
  while (n < cap && (v >> (8 * n)) != 0) ++n;
  return n;
}

ResultCode memory_source(void* user, std::uint32_t position, std::uint8_t* window, std::uint32_t window_size,
                         std::uint32_t& filled) {
  const auto* block = static_cast<const TlvBlock*>(user);
  filled = 0;
  if (block == nullptr || position >= block->size) return rc::Ok;
  const std::uint32_t n = std::min(window_size, block->size - position);
  std::memcpy(window, block->data + position, n);
  filled = n;
  return rc::Ok;
}

ResultCode memory_sink(void* user, const std::uint8_t* bytes, std::uint32_t count) {
  auto* buffer = static_cast<TlvBuffer*>(user);
  if (buffer == nullptr || buffer->size > buffer->capacity || count > buffer->capacity - buffer->size)
    return rc::TlvLogic;
  std::memcpy(buffer->data + buffer->size, bytes, count);
  buffer->size += count;
  return rc::Ok;
}

}  // namespace

TlvIo memory_source_io(const TlvBlock& block, std::uint32_t window) {
  TlvIo io;
  io.source = memory_source;
  io.user = const_cast<TlvBlock*>(&block);
  io.limit = block.size;
  io.window = window;
  return io;
}

TlvIo memory_sink_io(TlvBuffer& buffer) {
  TlvIo io;
  io.sink = memory_sink;
  io.user = &buffer;
  io.limit = buffer.size <= buffer.capacity ? buffer.capacity - buffer.size : 0;
  io.window = io.limit;
  return io;
}

// ---------------------------------------------------------------------------------------------
// Writer

ResultCode TlvWriter::open(const TlvIo& io) {
  *this = TlvWriter();
  io_ = io;
  armed_ = true;
  limit_ = io.limit;
  window_size_ = std::min(io.window, io.limit);
  filled_ = window_size_;
  window_ = make_window(window_size_);
  if (!window_) return rc::NoMemory;
  return rc::Ok;
}

ResultCode TlvWriter::hand_over(std::uint32_t& count) {
  count = position_ - base_;
  if (count == 0) return rc::Ok;
  if (io_.sink == nullptr) return rc::TlvLogic;
  const ResultCode rc = io_.sink(io_.user, window_->bytes.get(), count);
  if (rc != rc::Ok) return rc;
  delivered_ += count;
  base_ = position_;
  return rc::Ok;
}

// Makes room for `need` bytes at the position. Only the outermost writer hands a full window
// over: a child's STLV header is still in the window and is rewritten by end_stlv.
ResultCode TlvWriter::make_room(std::uint32_t need, bool stlv) {
  const std::uint64_t used = position_ - base_;
  if (used + need <= window_size_) return rc::Ok;
  if (depth_ > 0) return stlv ? rc::TlvEnd : rc::TlvLogic;
  if (io_.sink == nullptr) return rc::TlvLogic;
  std::uint32_t count = 0;
  const ResultCode rc = hand_over(count);
  if (rc != rc::Ok) return rc;
  if (stlv) std::memset(window_->bytes.get(), 0, window_size_);
  return rc::Ok;
}

ResultCode TlvWriter::put_field(std::uint16_t tag, TlvType type, const void* source, std::uint32_t capacity) {
  if (!window_ || window_->active_depth != depth_ || source == nullptr) return rc::TlvLogic;
  std::uint8_t fixed[9];
  const std::uint8_t* value = fixed;
  std::uint32_t length = 0;
  const char* text = nullptr;
  switch (type) {
    case TlvType::BYTE:
      std::memcpy(fixed, source, 1);
      length = 1;
      break;
    case TlvType::INT16: {
      std::uint16_t v;
      std::memcpy(&v, source, sizeof v);
      put_le(fixed, v, 2);
      length = 2;
      break;
    }
    case TlvType::INT32: {
      std::uint32_t v;
      std::memcpy(&v, source, sizeof v);
      put_le(fixed, v, 4);
      length = 4;
      break;
    }
    case TlvType::TIME: {
      FnDateTime d;
      std::memcpy(&d, source, sizeof d);
      put_le(fixed, seconds_from_date(d), 4);
      length = 4;
      break;
    }
    case TlvType::VLN: {
      if (capacity > 8) return rc::TlvLogic;
      std::uint64_t v;
      std::memcpy(&v, source, sizeof v);
      length = vln_size(v, capacity);
      put_le(fixed, v, length);
      break;
    }
    case TlvType::FVLN: {
      if (capacity == 0 || capacity > 8) return rc::TlvLogic;
      FvlnValue f;
      std::memcpy(&f, source, sizeof f);
      const std::uint32_t n = std::max<std::uint32_t>(1, vln_size(f.value, capacity - 1));
      fixed[0] = f.point;
      put_le(fixed + 1, f.value, n);
      length = 1 + n;
      break;
    }
    case TlvType::ASCII:
      text = static_cast<const char*>(source);
      length = static_cast<std::uint32_t>(strnlen(text, capacity));
      if (length == 0) {
        fixed[0] = 0;
        text = nullptr;
        length = 1;
      }
      break;
    case TlvType::ARRAY:
      value = static_cast<const std::uint8_t*>(source);
      length = capacity;
      break;
    default:
      return rc::TlvLogic;
  }
  if (length > kMaxValue) return rc::TlvLogic;
  const std::uint32_t need = 4 + length;
  // Past the stream limit nothing is written and nothing is handed over.
  if (std::uint64_t{position_} + need > limit_) return rc::TlvEnd;
  ResultCode rc = make_room(need, false);
  if (rc != rc::Ok) return rc;
  // A full window has just been handed over: an element bigger than a whole window never fits.
  if (std::uint64_t{position_ - base_} + need > window_size_) return rc::TlvLogic;
  std::uint8_t* p = window_->bytes.get() + (position_ - base_);
  put16(p, tag);
  put16(p + 2, length);
  if (text != nullptr)
    cp1251_to_cp866(reinterpret_cast<char*>(p + 4), text, length);
  else
    std::memcpy(p + 4, value, length);
  tag_ = tag;
  length_ = static_cast<std::uint16_t>(length);
  position_ += need;
  next_ = position_;
  return rc::Ok;
}

ResultCode TlvWriter::put_byte(std::uint16_t tag, std::uint8_t value) {
  return put_field(tag, TlvType::BYTE, &value, 1);
}
ResultCode TlvWriter::put_int16(std::uint16_t tag, std::uint16_t value) {
  return put_field(tag, TlvType::INT16, &value, 2);
}
ResultCode TlvWriter::put_int32(std::uint16_t tag, std::uint32_t value) {
  return put_field(tag, TlvType::INT32, &value, 4);
}
ResultCode TlvWriter::put_time(std::uint16_t tag, const FnDateTime& value) {
  return put_field(tag, TlvType::TIME, &value, 4);
}
ResultCode TlvWriter::put_vln(std::uint16_t tag, std::uint64_t value, std::uint32_t capacity) {
  return put_field(tag, TlvType::VLN, &value, capacity);
}
ResultCode TlvWriter::put_fvln(std::uint16_t tag, const FvlnValue& value, std::uint32_t capacity) {
  return put_field(tag, TlvType::FVLN, &value, capacity);
}
ResultCode TlvWriter::put_ascii(std::uint16_t tag, std::string_view text, std::uint32_t capacity) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), capacity));
  if (n == 0) return put_field(tag, TlvType::ASCII, "", 0);
  return put_field(tag, TlvType::ASCII, text.data(), n);
}
ResultCode TlvWriter::put_array(std::uint16_t tag, const void* bytes, std::uint32_t count) {
  static const std::uint8_t none = 0;
  return put_field(tag, TlvType::ARRAY, count == 0 ? &none : bytes, count);
}

ResultCode TlvWriter::begin_stlv(std::uint16_t tag, std::uint32_t reserve, TlvWriter& child) {
  if (!window_ || window_->active_depth != depth_) return rc::TlvLogic;
  if (std::uint64_t{position_} + 4 > limit_) return rc::TlvEnd;
  ResultCode rc = make_room(std::max<std::uint32_t>(reserve, 4), true);
  if (rc != rc::Ok) return rc;
  if (std::uint64_t{position_ - base_} + 4 > window_size_) return rc::TlvLogic;
  std::uint8_t* p = window_->bytes.get() + (position_ - base_);
  put16(p, tag);
  put16(p + 2, kOpenLength);
  tag_ = tag;
  length_ = kOpenLength;
  child = *this;
  child.depth_ = depth_ + 1;
  child.position_ = position_ + 4;
  child.next_ = child.position_;
  child.tag_ = 0;
  child.length_ = 0;
  window_->active_depth = child.depth_;
  return rc::Ok;
}

ResultCode TlvWriter::end_stlv(TlvWriter& child) {
  if (!window_ || child.window_ != window_ || child.depth_ != depth_ + 1 ||
      window_->active_depth != child.depth_ || child.position_ < position_ + 4 || position_ < base_ ||
      std::uint64_t{position_ - base_} + 4 > window_size_)
    return rc::TlvLogic;
  const std::uint32_t length = child.position_ - position_ - 4;
  if (length >= kOpenLength) return rc::TlvLogic;
  put16(window_->bytes.get() + (position_ - base_) + 2, length);
  length_ = static_cast<std::uint16_t>(length);
  position_ = child.position_;
  next_ = position_;
  window_->active_depth = depth_;
  child.window_.reset();
  child.armed_ = false;
  return rc::Ok;
}

ResultCode TlvWriter::flush(std::uint32_t& count) {
  count = 0;
  if (!window_ || depth_ != 0 || window_->active_depth != 0) return rc::TlvLogic;
  return hand_over(count);
}

ResultCode TlvWriter::flush() {
  std::uint32_t count = 0;
  return flush(count);
}

ResultCode TlvWriter::finish(ResultCode code) {
  if (!armed_) return code;
  armed_ = false;
  if (depth_ > 0) {  // children share the window and need no finishing
    window_.reset();
    return code;
  }
  if (code == rc::Ok) {
    // A refused last window or an STLV left open (its header still FFFFh) is returned without
    // calling abort: the caller sees the failure and cancels the document itself.
    std::uint32_t count = 0;
    if (window_ && window_->active_depth != 0)
      code = rc::TlvLogic;
    else if (window_)
      code = hand_over(count);
    window_.reset();
    return code;
  }
  window_.reset();
  const ResultCode aborted = io_.abort != nullptr ? io_.abort(io_.user) : rc::Ok;
  return code == rc::Mismatch ? aborted : code;
}

// ---------------------------------------------------------------------------------------------
// Reader

ResultCode TlvReader::open(const TlvIo& io) {
  return open_with(io, nullptr);
}

ResultCode TlvReader::open_memory(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t window) {
  *this = TlvReader();
  const TlvBlock block{bytes, bytes == nullptr ? 0 : size};
  io_ = memory_source_io(block, window);
  io_.user = nullptr;  // the block is read in place, never through the source
  armed_ = true;
  limit_ = io_.limit;
  window_size_ = std::min(io_.window, io_.limit);
  // Every reader in memory shares one empty window: it only marks the reader open.
  static const std::shared_ptr<Window> in_place = make_window(0);
  if (!in_place) return status_ = rc::NoMemory;
  window_ = in_place;
  borrowed_ = block.data;
  borrowed_size_ = block.size;
  in_place_ = true;
  return parse(0);
}

ResultCode TlvReader::open_with(const TlvIo& io, const TlvBlock* block) {
  *this = TlvReader();
  io_ = io;
  armed_ = true;
  limit_ = io.limit;
  window_size_ = std::min(io.window, io.limit);
  window_ = make_window(window_size_);
  if (!window_) return status_ = rc::NoMemory;
  view_ = window_->bytes.get();
  if (block != nullptr) {
    window_->block = *block;
    io_.user = &window_->block;
  }
  return parse(0);
}

ResultCode TlvReader::refill(std::uint32_t position) {
  base_ = position;
  filled_ = 0;
  if (in_place_) {
    // The window moves over the block instead of taking a copy of it.
    const std::uint32_t at = std::min(position, borrowed_size_);
    filled_ = std::min(window_size_, borrowed_size_ - at);
    view_ = borrowed_ + at;
    return rc::Ok;
  }
  std::uint32_t filled = 0;
  const ResultCode rc = io_.source(io_.user, position, window_->bytes.get(), window_size_, filled);
  if (rc != rc::Ok) return rc;
  if (filled > window_size_) return rc::TlvLogic;
  filled_ = filled;
  // A source may leave the rest of the window as it was; zero bytes there read as the end.
  std::memset(window_->bytes.get() + filled, 0, window_size_ - filled);
  return rc::Ok;
}

// Parses the header at `position`. The outermost reader takes a new window from the source when
// the header or the element is not wholly among the valid bytes; a child never can, because a
// refill replaces the window its parent's element lies in.
ResultCode TlvReader::parse(std::uint32_t position) {
  position_ = position;
  next_ = position;
  tag_ = 0;
  length_ = 0;
  if (std::uint64_t{position} + 4 > limit_) return status_ = rc::TlvEnd;
  bool refilled = false;
  for (;;) {
    const bool header_in = position >= base_ && std::uint64_t{position - base_} + 4 <= filled_;
    if (header_in) {
      const std::uint8_t* p = view_ + (position - base_);
      tag_ = get16(p);
      length_ = get16(p + 2);
      if (tag_ == 0) return status_ = rc::TlvNoElement;
      if (length_ == kOpenLength) return status_ = rc::TlvLogic;
      const std::uint64_t end = std::uint64_t{position} + 4 + length_;
      if (end > limit_) return status_ = rc::TlvLogic;
      if (end - base_ <= filled_) {
        next_ = static_cast<std::uint32_t>(end);
        return status_ = rc::Ok;
      }
      if (base_ == position) return status_ = rc::TlvLogic;  // larger than a whole window
    }
    if (refilled || depth_ > 0 || io_.source == nullptr) return status_ = rc::TlvLogic;
    const ResultCode rc = refill(position);
    if (rc != rc::Ok) return status_ = rc;
    refilled = true;
  }
}

ResultCode TlvReader::next() {
  if (!window_) return rc::TlvLogic;
  if (status_ != rc::Ok) return status_;
  return parse(next_);
}

ResultCode TlvReader::enter(TlvReader& child) {
  if (!window_) return rc::TlvLogic;
  if (status_ != rc::Ok) return status_;
  child = *this;
  child.depth_ = depth_ + 1;
  child.limit_ = next_;
  return child.parse(position_ + 4);
}

ResultCode TlvReader::rewind() {
  if (!window_ || depth_ > 0) return rc::TlvLogic;
  base_ = 0;
  filled_ = 0;  // the source is asked again even when the window already holds position 0
  return parse(0);
}

std::span<const std::uint8_t> TlvReader::value() const {
  if (!window_ || status_ != rc::Ok) return {};
  return {view_ + (position_ - base_) + 4, length_};
}

ResultCode TlvReader::get_field(TlvType type, void* destination, std::uint32_t capacity) {
  if (!window_ || destination == nullptr) return rc::TlvLogic;
  if (status_ != rc::Ok) return status_;
  const std::uint8_t* v = view_ + (position_ - base_) + 4;
  const std::uint32_t n = length_;
  switch (type) {
    case TlvType::BYTE:
      if (n != 1) return rc::TlvLogic;
      std::memcpy(destination, v, 1);
      return rc::Ok;
    case TlvType::INT16: {
      if (n != 2) return rc::TlvLogic;
      const std::uint16_t x = get16(v);
      std::memcpy(destination, &x, sizeof x);
      return rc::Ok;
    }
    case TlvType::INT32: {
      if (n != 4) return rc::TlvLogic;
      const auto x = static_cast<std::uint32_t>(get_le(v, 4));
      std::memcpy(destination, &x, sizeof x);
      return rc::Ok;
    }
    case TlvType::TIME: {
      if (n != 4) return rc::TlvLogic;
      const FnDateTime d = date_from_seconds(static_cast<std::uint32_t>(get_le(v, 4)));
      std::memcpy(destination, &d, sizeof d);
      return rc::Ok;
    }
    case TlvType::VLN: {
      if (n > 8) return rc::TlvLogic;
      const std::uint64_t x = get_le(v, n);
      std::memcpy(destination, &x, sizeof x);
      return rc::Ok;
    }
    case TlvType::FVLN: {
      // The point byte is mandatory; an empty FVLN has no value to show.
      if (n == 0 || n > 9) return rc::TlvLogic;
      FvlnValue f;
      f.point = v[0];
      f.value = get_le(v + 1, n - 1);
      std::memcpy(destination, &f, sizeof f);
      return rc::Ok;
    }
    case TlvType::ASCII: {
      char* text = static_cast<char*>(destination);
      const std::size_t m = cp866_to_cp1251(text, reinterpret_cast<const char*>(v), std::min(n, capacity));
      text[m] = '\0';
      return rc::Ok;
    }
    case TlvType::ARRAY:
      // The whole field is cleared so a shorter value of a repeated tag leaves no bytes of the
      // previous one behind.
      std::memset(destination, 0, capacity);
      std::memcpy(destination, v, std::min(n, capacity));
      return rc::Ok;
    default:
      return rc::TlvLogic;
  }
}

ResultCode TlvReader::get_byte(std::uint8_t& value) {
  return get_field(TlvType::BYTE, &value, 1);
}
ResultCode TlvReader::get_int16(std::uint16_t& value) {
  return get_field(TlvType::INT16, &value, 2);
}
ResultCode TlvReader::get_int32(std::uint32_t& value) {
  return get_field(TlvType::INT32, &value, 4);
}
ResultCode TlvReader::get_time(FnDateTime& value) {
  return get_field(TlvType::TIME, &value, 4);
}
ResultCode TlvReader::get_vln(std::uint64_t& value) {
  return get_field(TlvType::VLN, &value, 8);
}
ResultCode TlvReader::get_fvln(FvlnValue& value) {
  return get_field(TlvType::FVLN, &value, 9);
}
ResultCode TlvReader::get_ascii(char* text, std::uint32_t capacity) {
  return get_field(TlvType::ASCII, text, capacity);
}
ResultCode TlvReader::get_ascii(std::string& text) {
  text.clear();
  if (!window_) return rc::TlvLogic;
  if (status_ != rc::Ok) return status_;
  const std::span<const std::uint8_t> v = value();
  text = cp866_to_cp1251(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  return rc::Ok;
}

ResultCode TlvReader::finish(ResultCode code) {
  if (!armed_) return code;
  armed_ = false;
  window_.reset();
  status_ = rc::TlvLogic;
  if (depth_ > 0 || code == rc::Ok) return code;
  const ResultCode aborted = io_.abort != nullptr ? io_.abort(io_.user) : rc::Ok;
  return code == rc::Mismatch ? aborted : code;
}

}  // namespace fnstand
